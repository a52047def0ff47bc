// Restores that must fail cleanly: targets too small or failing, damaged and crafted images,
// cancels in the middle; and the post steps' table work (new entries, pruned tables, boot code).
#include <algorithm>
#include <filesystem>
#include <thread>

#include "../../../bootcode/tests/qemu_boot.h"
#include "fs/core/areaenumerators.h"
#include "restore_test_util.h"

using namespace restoretest;

namespace {

std::string writeTable(const std::string& disk, const std::string& table) {
  std::string script = disk + ".sfdisk", out;
  std::ofstream(script) << "label: dos\n" << table;
  int rc = fattest::run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q '" + disk + "' < '" + script + "'"}, &out);
  std::remove(script.c_str());
  return rc == 0 ? "" : out;
}

// Everything but [first, first + count) of the two disks is the same.
bool sameOutside(const std::string& a, const std::string& b, u64 first, u64 count) {
  if (a.size() != b.size()) return false;
  const size_t from = first * 512, to = (first + count) * 512;
  return a.compare(0, from, b, 0, from) == 0 && a.compare(to, std::string::npos, b, to, std::string::npos) == 0;
}

TEST(RestoreBounds, AnImageLargerThanTheFreeSpaceFailsAndLeavesTheNextPartitionAlone) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("gap", kFat));
  std::string target = blankDisk(scratch(host.dir, "target.img"), 300000);
  ASSERT_EQ(writeTable(target, "start=5096, size=50000, type=83\n"), "");
  putBytes(target, 5096 * 512, std::string(50000 * 512, '\x5A'));
  std::string before = slurp(target);
  Ref<CopyTask> t = restore(hostImage("gap"), media({diskMedium(target, 4096)}), restoreSettings("gap"));
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isFinished());
  // The FAT volume's blocks behind the gap's 1,000 sectors are lost: write errors, not writes.
  EXPECT_GT(t->targetWriteErrors(0), 0u) << counters(t);
  EXPECT_LE(t->targetSectorsWritten(0), 1000u);
  std::string after = slurp(target);
  EXPECT_TRUE(sameOutside(after, before, 4096, 1000)) << "a sector outside the gap changed";
  // A failed restore adds no table entry.
  EXPECT_EQ(partitions(target), "5096 50000 83\n");
}

// A target that begins at an extended boot record (here the extended partition's first) has no
// room: the chain stays as it was.
TEST(RestoreBounds, ATargetAtATableSectorIsNotWritten) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("ebr", kFat));
  std::string target = blankDisk(scratch(host.dir, "target.img"), 300000);
  ASSERT_EQ(writeTable(target, "start=2048, size=4096, type=83\nstart=8192, size=200000, type=5\n"
                               "start=10240, size=100000, type=83\n"), "");
  std::string before = slurp(target);
  Ref<CopyTask> t = restore(hostImage("ebr"), media({diskMedium(target, 8192)}), restoreSettings("ebr"));
  ASSERT_TRUE(t->isFinished());
  EXPECT_GT(t->targetWriteErrors(0), 0u);
  EXPECT_EQ(t->targetSectorsWritten(0), 0u);
  EXPECT_TRUE(slurp(target) == before);
}

TEST(RestoreBounds, ATargetWithoutSectorsOf512BytesIsRefused) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("bs4k", kFat));
  std::string path = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<FaultBlockDev> dev = fileDevice(path, true);
  dev->overrideBlockSize(4096);
  Ref<CopyTask> t = restore(hostImage("bs4k"), media({wholeMedium(Ref<BlockDev>(dev))}), restoreSettings("bs4k"));
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenTarget));
  EXPECT_EQ(dev->writeCalls(), 0u);
}

// The demo's image restored onto a good disk and onto one whose sectors first to last fail as
// the rule says.
struct GoodAndBad {
  HostDrive host;
  std::string good;
  Ref<FaultBlockDev> bad;
  Ref<CopyTask> t;
  GoodAndBad(const char* name, FaultBlockDev::Kind kind, u64 first, u64 last, i32 limit) {
    if (!backupToHost(name)) return;
    good = blankDisk(scratch(host.dir, "good.img"), kTotal);
    bad = fileDevice(blankDisk(scratch(host.dir, "bad.img"), kTotal), true);
    bad->addRule(kind, first, last);
    Ref<RestoreSettings> s = restoreSettings(name);
    s->setWriteErrorLimit(limit);
    t = restore(hostImage(name), media({diskMedium(good), wholeMedium(Ref<BlockDev>(bad))}), s);
  }
};

TEST(RestoreWriteErrors, ATargetThatRefusesEveryWriteStopsAtTheLimitAndTheOtherIsWhole) {
  GoodAndBad run("limit", FaultBlockDev::kFailWrite, 0, kTotal - 1, 10);
  const Ref<CopyTask>& t = run.t;
  const Ref<FaultBlockDev>& bad = run.bad;
  ASSERT_TRUE(t && t->isFinished());
  EXPECT_EQ(t->targetWriteErrors(0), 0u);
  EXPECT_GE(t->targetWriteErrors(1), 10u);
  EXPECT_TRUE(t->targetFailed(1));
  // One refused run, then nothing more was sent to it.
  EXPECT_EQ(bad->writeCalls(), 1u);
  EXPECT_LE(t->targetWriteErrors(1), 0x40000u / 2 / 512);
  EXPECT_EQ(t->targetVerifyErrors(0) + t->targetVerifyReadErrors(0), 0u);
  std::string why;
  EXPECT_TRUE(demoDiskChecks(run.good, &why)) << why;
}

TEST(RestoreVerify, ADifferenceOnOneTargetCountsItsWholeStretchThere) {
  GoodAndBad run("verify", FaultBlockDev::kCorruptWrite, kFat + 1, kFat + 1, -1);
  const Ref<CopyTask>& t = run.t;
  ASSERT_TRUE(t && t->isFinished());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->targetVerifyErrors(0), 0u);
  EXPECT_GT(t->targetVerifyErrors(1), 1u);  // the run around the corrupt sector, not one block
  EXPECT_EQ(t->targetWriteErrors(1), 0u);
}

// The stream files of an image as the header names them.
std::string streamFile(const HostDrive& host, const char* image, u32 index) {
  Ref<CopySourceImage> src = hostImage(image);
  if (!src->reader()) return "";
  return host.folder + "/" + kImageFolder + "/" + text(sanitizeImageName(S(image))) + "/" +
         text(src->reader()->header()->stream(index)->name);
}

bool allZero(const std::string& path) {
  std::string b = slurp(path);
  return std::all_of(b.begin(), b.end(), [](char c) { return c == 0; });
}

TEST(RestoreDamaged, AMissingStreamFileFailsBeforeAnythingIsWritten) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("missing"));
  std::string f = streamFile(host, "missing", 2);
  ASSERT_FALSE(f.empty());
  ASSERT_EQ(std::remove(f.c_str()), 0);
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(hostImage("missing"), media({diskMedium(target)}), restoreSettings("missing"));
  ASSERT_TRUE(t->isFinished());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorImageDamaged));
  EXPECT_FALSE(t->copyDone());
  EXPECT_TRUE(allZero(target));
}

TEST(RestoreDamaged, ATruncatedStreamEndsTheRestoreThere) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("cut"));
  std::string f = streamFile(host, "cut", 2);  // the NTFS partition's
  ASSERT_FALSE(f.empty());
  std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(hostImage("cut"), media({diskMedium(target)}), restoreSettings("cut"));
  ASSERT_TRUE(t->isFinished());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorImageDamaged));
  EXPECT_FALSE(t->copyDone());
  EXPECT_FALSE(t->verifyDone());
  // Nothing behind the NTFS stream was written.
  std::string after = bytes(target, kExt, kTotal - kExt);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](char c) { return c == 0; }));
}

TEST(RestoreDamaged, ATruncatedStreamGetsNoPostStepOnAPartitionTarget) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("cutpart", kFat));
  std::string f = streamFile(host, "cutpart", 1);  // the FAT partition's
  ASSERT_FALSE(f.empty());
  std::filesystem::resize_file(f, std::filesystem::file_size(f) * 2 / 3);
  std::string target = blankDisk(scratch(host.dir, "target.img"), 300000);
  ASSERT_EQ(writeTable(target, "start=200000, size=50000, type=83\n"), "");
  std::string before = slurp(target);
  Ref<CopyTask> t = restore(hostImage("cutpart"), media({diskMedium(target, 4096)}), restoreSettings("cutpart"));
  ASSERT_TRUE(t->isFinished());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorImageDamaged));
  EXPECT_EQ(partitions(target), "200000 50000 83\n");  // no entry for a half-restored partition
  EXPECT_TRUE(sameOutside(slurp(target), before, 4096, 200000 - 4096));
}

// An image made by hand: the demo's boot area, a FAT partition stream whose blocks run on past the
// volume (1,000 blocks of 0xEE, and 8 more at block 2^40), and the demo's NTFS stream right behind
// the volume.
bool craftImage(const HostDrive& host, const char* name) {
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  Ref<ImageWriter> w = f ? f->createImage(sanitizeImageName(S(name)), false) : nullptr;
  Ref<FileBlockDev> demo = FileBlockDev::create(S(demoSource().c_str()), false);
  Ref<MemBlockDev> fat = MemBlockDev::create(512, (u64{1} << 40) + 8);
  if (!w || !demo || !fat) return false;
  std::vector<u8> b(kFatSize * 512);
  if (demo->read(kFat, kFatSize, b.data()) != kFatSize || fat->write(0, kFatSize, b.data()) != kFatSize) return false;
  std::vector<u8> ee(1000 * 512, 0xEE);
  if (fat->write(kFatSize, 1000, ee.data()) != 1000 || fat->write(u64{1} << 40, 8, ee.data()) != 8) return false;
  BlockRangeVector boot, part, ntfs;
  boot.push_back(BlockRange{0, kFat - 1});
  part.push_back(BlockRange{0, kFatSize + 999});
  part.push_back(BlockRange{u64{1} << 40, (u64{1} << 40) + 7});
  ntfs.push_back(BlockRange{0, kNtfsSize - 1});
  return !writeStream(w, Ref<BlockDev>(demo), VectorAreaEnumerator::create(boot), 0, 0).empty() &&
         !writeStream(w, Ref<BlockDev>(fat), VectorAreaEnumerator::create(part), kFat, 2, true, 0).empty() &&
         !writeStream(w, Ref<BlockDev>(demo), VectorAreaEnumerator::create(ntfs), kNtfs, 2).empty();
}

bool holdsMarkerSector(const std::string& path) {
  std::string d = slurp(path), ee(512, '\xEE');
  for (size_t at = 0; at + 512 <= d.size(); at += 512)
    if (d.compare(at, 512, ee) == 0) return true;
  return false;
}

TEST(RestoreDamaged, BlocksPastTheirAreaAreCountedAndNeverWrittenOntoAWholeDrive) {
  HostDrive host;
  ASSERT_TRUE(craftImage(host, "crafted"));
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(hostImage("crafted"), media({diskMedium(target)}), restoreSettings("crafted"));
  ASSERT_TRUE(t->isFinished());
  EXPECT_EQ(t->targetWriteErrors(0), 1008u) << counters(t);
  EXPECT_FALSE(holdsMarkerSector(target));
  // The NTFS stream's area holds the NTFS volume, not what the FAT stream carried past its end.
  EXPECT_TRUE(bytes(target, kNtfs, kNtfsSize) == bytes(demoSource(), kNtfs, kNtfsSize));
}

TEST(RestoreDamaged, BlocksPastTheirAreaNeverReachTheNextPartitionOfAPartitionTarget) {
  HostDrive host;
  ASSERT_TRUE(craftImage(host, "crafted2"));
  std::string target = blankDisk(scratch(host.dir, "target.img"), 400000);
  const u64 start = 4096, next = start + kFatSize + 500;
  ASSERT_EQ(writeTable(target, "start=" + std::to_string(next) + ", size=100000, type=83\n"), "");
  putBytes(target, next * 512, std::string(100000 * 512, '\x5A'));
  std::string before = slurp(target);
  Ref<CopyTask> t = restore(hostImage("crafted2"), media({diskMedium(target, start)}), restoreSettings("crafted2"));
  ASSERT_TRUE(t->isFinished());
  EXPECT_EQ(t->targetWriteErrors(0), 508u) << counters(t);  // 500 of the 0xEE blocks fit in the gap
  EXPECT_TRUE(sameOutside(slurp(target), before, start, next - start));
  EXPECT_EQ(partitions(target), std::to_string(next) + " 100000 83\n");
}

// Restores the fat-partition image with a slow throttle and aborts it once it is in phase.
void abortIn(u32 phase, bool verify) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("cancel", kFat));
  std::string target = blankDisk(scratch(host.dir, "target.img"), 300000);
  ASSERT_EQ(writeTable(target, "start=200000, size=50000, type=83\n"), "");
  Ref<RestoreSettings> s = restoreSettings("cancel", verify, true, 0x4000);
  Ref<CopyTask> t = ImagingCopyTask::restoreImage(Ref<CopySource>(hostImage("cancel")),
                                                  media({diskMedium(target, 4096)}), s);
  ASSERT_TRUE(t);
  t->setThrottle(20, 0);
  t->start();
  for (u32 i = 0; i < 20000 && !(t->status() == phase && t->sectorsDone() > 200) && !t->isFinished(); ++i)
    ::usleep(1000);
  ASSERT_EQ(t->status(), phase) << "the restore was not caught in its phase";
  t->pause();
  ::usleep(20000);
  t->abort();
  EXPECT_TRUE(t->isFinished());
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseNone));
  EXPECT_FALSE(t->verifyDone());
  EXPECT_EQ(t->copyDone(), phase == kPhaseVerifying);
  // No post step after an abort: the partition got no table entry.
  EXPECT_EQ(partitions(target), "200000 50000 83\n");
}

TEST(RestoreCancel, DuringTheCopyStopsBeforeThePostSteps) { abortIn(kPhaseCopying, false); }
TEST(RestoreCancel, DuringTheVerifyStopsBeforeThePostSteps) { abortIn(kPhaseVerifying, true); }

// The entry a partition target in free space gets, on disks of up to 2^32 sectors and beyond.
struct EntryCase {
  const char* name;
  u64 start;         // the target's first sector
  u64 other;         // the partition in slot 0 (behind the target, or before it)
  bool nextActive;
  u64 disk;
  bool entry;        // an entry is made
  u8 chs[3];
  u8 status;
  u64 count;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class NewPrimary : public ::testing::TestWithParam<EntryCase> {};

TEST_P(NewPrimary, TakesTheFreeSlotWithItsPlaceAndSize) {
  const EntryCase& c = GetParam();
  HostDrive host;
  ASSERT_TRUE(backupToHost("primary", kFat));
  Ref<MemBlockDev> disk = MemBlockDev::create(512, c.disk);
  std::vector<u8> mbr(512, 0);
  MbrEntry e{};
  e.status = c.nextActive ? 0x80 : 0;
  e.type = 0x83;
  e.setStart(static_cast<u32>(c.other));
  e.setCount(100000);
  mbr::writeEntry(mbr.data(), 0, e);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  ASSERT_EQ(disk->write(0, 1, mbr.data()), 1u);
  Ref<CopyTask> t = restore(hostImage("primary"), media({mediumAt(Ref<BlockDev>(disk), c.start)}),
                            restoreSettings("primary", false));
  EXPECT_TRUE(clean(t)) << counters(t);
  ASSERT_EQ(disk->read(0, 1, mbr.data()), 1u);
  MbrEntry got = mbr::readEntry(mbr.data(), 1);
  if (!c.entry) {
    EXPECT_EQ(got.type, 0u);
  } else {
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.startChs[0], c.chs[0]);
    EXPECT_EQ(got.startChs[1], c.chs[1]);
    EXPECT_EQ(got.startChs[2], c.chs[2]);
    EXPECT_EQ(got.type, 0x0Bu);  // the restored file system's: FAT32
    EXPECT_EQ(got.endChs[0], 0xFEu);
    EXPECT_EQ(got.endChs[1], 0xFFu);
    EXPECT_EQ(got.endChs[2], 0xFFu);
    EXPECT_EQ(got.startSector(), c.start);
    EXPECT_EQ(got.sectorCount(), c.count);
  }
  // The volume is there either way.
  std::vector<u8> boot(512);
  ASSERT_EQ(disk->read(c.start, 1, boot.data()), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(boot.data()) + 0x52, 5), "FAT32");
}

INSTANTIATE_TEST_SUITE_P(
    Places, NewPrimary,
    ::testing::Values(
        EntryCase{"low", 2048, 1002048, false, 25000000, true, {0x00, 0x21, 0x02}, 0x80, 1000000},
        // Past cylinder 1023 of the 16-head layout the start is "beyond CHS"; the active
        // partition elsewhere keeps its flag.
        EntryCase{"cylinder_1024", 1032192, 2032192, true, 25000000, true, {0xFE, 0xFF, 0xFF}, 0x00, 1000000},
        EntryCase{"high", 20000000, 21000000, true, 25000000, true, {0xFE, 0xFF, 0xFF}, 0x00, 1000000},
        // The last sector stays below 2^32.
        EntryCase{"near_2_32", 0xFFF00000ull, 2048, false, 0x100100000ull, true, {0xFE, 0xFF, 0xFF}, 0x80, 0x100000},
        // No entry can start at 2^32 or later; the volume is restored all the same.
        EntryCase{"past_2_32", 0x100000800ull, 2048, false, 0x100200000ull, false, {0, 0, 0}, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// A table of keep-sets over primary and logical layouts, judged by sfdisk.
struct PruneCase {
  const char* name;
  const char* layout;
  std::set<u64> keep;
  const char* table;  // what sfdisk lists afterwards
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class Prune : public ::testing::TestWithParam<PruneCase> {};

constexpr char kPrimaries[] =
    "start=2048, size=4096, type=83\nstart=6144, size=4096, type=c\nstart=10240, size=4096, type=7\n";
constexpr char kLogicals[] =
    "start=2048, size=4096, type=83\nstart=8192, size=40000, type=5\nstart=10240, size=4096, type=83\n"
    "start=16384, size=4096, type=7\nstart=22528, size=4096, type=c\n";

TEST_P(Prune, KeepsTheRestoredPartitionsOnly) {
  const PruneCase& c = GetParam();
  TempDir dir("prune");
  std::string disk = blankDisk(scratch(dir, "disk.img"), 60000);
  ASSERT_EQ(writeTable(disk, c.layout), "");
  Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.c_str()), true);
  std::vector<u8> s0(512);
  ASSERT_EQ(dev->read(0, 1, s0.data()), 1u);
  EXPECT_TRUE(ImageRestoreTask::pruneTableEntries(c.keep, s0.data() + 446, Ref<BlockDev>(dev)));
  ASSERT_EQ(dev->write(0, 1, s0.data()), 1u);
  dev = nullptr;
  EXPECT_EQ(partitions(disk), c.table);
  std::string why;
  if (std::string(c.table).size()) {
    EXPECT_EQ(fattest::run({"/usr/sbin/sfdisk", "--verify", disk}, &why), 0) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Prune,
    ::testing::Values(
        PruneCase{"primaries_all", kPrimaries, {2048, 6144, 10240},
                  "2048 4096 83\n6144 4096 c\n10240 4096 7\n"},
        PruneCase{"primaries_middle", kPrimaries, {6144}, "6144 4096 c\n"},
        PruneCase{"primaries_outer", kPrimaries, {2048, 10240}, "2048 4096 83\n10240 4096 7\n"},
        PruneCase{"primaries_none", kPrimaries, {}, ""},
        PruneCase{"logicals_all", kLogicals, {2048, 10240, 16384, 22528},
                  "2048 4096 83\n8192 40000 5\n10240 4096 83\n16384 4096 7\n22528 4096 c\n"},
        PruneCase{"logicals_none_kept", kLogicals, {2048}, "2048 4096 83\n"},
        PruneCase{"first_logical", kLogicals, {10240}, "8192 40000 5\n10240 4096 83\n"},
        PruneCase{"middle_logical", kLogicals, {16384}, "8192 40000 5\n16384 4096 7\n"},
        PruneCase{"outer_logicals", kLogicals, {2048, 10240, 22528},
                  "2048 4096 83\n8192 40000 5\n10240 4096 83\n22528 4096 c\n"},
        PruneCase{"last_logical", kLogicals, {22528}, "8192 40000 5\n22528 4096 c\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// A chain whose last link leads back to its first record: the walk ends, and what it found is
// pruned as usual.
TEST(PruneChain, ALinkBackToAnEarlierRecordEndsTheWalk) {
  TempDir dir("loop");
  std::string disk = blankDisk(scratch(dir, "disk.img"), 60000);
  ASSERT_EQ(writeTable(disk, kLogicals), "");
  Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.c_str()), true);
  // The third record (before the logical at 22528) links back to the extended partition's start.
  std::vector<u8> rec(512);
  u64 third = 0;
  for (u64 s = 16384; s < 22528 && !third; ++s) {
    ASSERT_EQ(dev->read(s, 1, rec.data()), 1u);
    if (mbr::hasSignature(rec.data()) && mbr::readEntry(rec.data(), 0).type == 0x0C) third = s;
  }
  ASSERT_NE(third, 0u);
  MbrEntry link = mbr::readEntry(rec.data(), 0);
  link.type = 0x05;
  link.setStart(0);
  mbr::writeEntry(rec.data(), 1, link);
  ASSERT_EQ(dev->write(third, 1, rec.data()), 1u);
  std::vector<u8> s0(512);
  ASSERT_EQ(dev->read(0, 1, s0.data()), 1u);
  EXPECT_TRUE(ImageRestoreTask::pruneTableEntries({10240, 22528}, s0.data() + 446, Ref<BlockDev>(dev)));
  ASSERT_EQ(dev->write(0, 1, s0.data()), 1u);
  dev = nullptr;
  EXPECT_EQ(partitions(disk), "8192 40000 5\n10240 4096 83\n22528 4096 c\n");
}

struct TrimCase {
  const char* name;
  std::vector<u64> minimum, asked, want;
  bool shortOfRoom;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RaisesTooSmallAreasAtTheCostOfTheOthers) {
  const TrimCase& c = GetParam();
  Ref<TList<AreaInfo>> areas = TList<AreaInfo>::create();
  for (size_t i = 0; i < c.minimum.size(); ++i) {
    AreaInfo a;
    a.minimumSize = c.minimum[i];
    a.currentSize = c.minimum[i];
    a.tag = i;
    a.targetSizes.resize(1);
    a.targetSizes.at(0) = c.asked[i];
    areas->append(a);
  }
  std::vector<bool> shortOfRoom;
  ImageRestoreTask::trimTargetSizes(areas, 1, &shortOfRoom);
  std::vector<u64> got;
  for (u32 i = 0; i < areas->count(); ++i) got.push_back(areas->get(i).targetSizes.at(0));
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(!shortOfRoom.empty() && shortOfRoom[0], c.shortOfRoom);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Trim,
    ::testing::Values(
        TrimCase{"fits", {100, 100}, {200, 300}, {200, 300}, false},
        // 500,000 asked where 800,000 are needed: the others give 300,000 in list order.
        TrimCase{"raised", {1000, 800000, 1000, 1000}, {101000, 500000, 250000, 100000},
                 {1000, 800000, 50000, 100000}, false},
        TrimCase{"first_come", {1000, 800000, 1000}, {200000, 500000, 400000}, {1000, 800000, 299000}, false},
        // Not enough room in the others: the sizes stay, the target is short of room.
        TrimCase{"short", {1000, 800000, 1000}, {2000, 500000, 2000}, {2000, 500000, 2000}, true}),
    [](const auto& i) { return std::string(i.param.name); });

// An image of a disk without table whose first sector is the test boot sector, restored with an
// area list onto a blank disk: the new table's master boot record gets the boot code, which
// starts the partition's sector once it is marked active.
TEST(RestoreBootCode, AnEmptyMasterBootRecordGetsBootCodeThatStartsTheActivePartition) {
  HostDrive host;
  std::string volume = blankDisk(scratch(host.dir, "volume.img"), 8192);
  std::string marker = slurp(TARVIK_TEST_BOOT_SECTOR);
  ASSERT_EQ(marker.size(), 512u);
  putBytes(volume, 0, marker);
  putBytes(volume, 512 * 100, std::string(512 * 50, '\x33'));
  Ref<FileBlockDev> src = FileBlockDev::create(S(volume.c_str()), false);
  Ref<CopyTask> b = ImagingCopyTask::createImageW32(mediumAt(Ref<BlockDev>(src), Medium::kWholeDevice),
                                                    drives(HostDrive::kDrive), settings("bootcode", false));
  ASSERT_TRUE(runToEnd(b) && b->copyDone());
  std::string target = blankDisk(scratch(host.dir, "target.img"), 40000);
  Ref<CopySourceImage> image = hostImage("bootcode");
  Ref<TList<AreaInfo>> areas = image->areas();
  ASSERT_EQ(areas->count(), 1u);
  Ref<RestoreSettings> s = restoreSettings("bootcode");
  s->setAreas(areas);
  Ref<CopyTask> t = restore(image, media({diskMedium(target)}), s);
  EXPECT_TRUE(clean(t)) << counters(t);
  Ref<EmbFile> code = EmbFile::open(S("__bootload.mbr.13.com"));
  ASSERT_TRUE(code);
  std::string sector0 = bytes(target, 0, 1);
  EXPECT_TRUE(sector0.compare(0, code->size(), std::string(reinterpret_cast<const char*>(code->data()), code->size())) == 0);
  EXPECT_EQ(sector0.substr(510), "\x55\xAA");
  std::string table = partitions(target);
  unsigned long long start = 0, size = 0;
  ASSERT_EQ(std::sscanf(table.c_str(), "%llu %llu", &start, &size), 2) << table;
  EXPECT_TRUE(bytes(target, start, 8192) == slurp(volume));
  if (::access(qemuboot::kQemu, X_OK) != 0) GTEST_SKIP() << qemuboot::kQemu << " is not installed: the disk is not booted";
  bool started = false;
  std::string shown = qemuboot::boot(target, "No active partition", &started);
  if (!started) GTEST_SKIP() << "qemu did not boot here: " << shown;
  EXPECT_NE(shown.find("No active partition"), std::string::npos) << shown;
  std::string out;
  ASSERT_EQ(fattest::run({"/usr/sbin/sfdisk", "-q", "--activate", target, "1"}, &out), 0) << out;
  shown = qemuboot::boot(target, std::string(qemuboot::kMarker) + "80", &started);
  EXPECT_NE(shown.find(std::string(qemuboot::kMarker) + "80"), std::string::npos) << shown;
}

// A master boot record that holds a table but no boot code is left as the image had it.
TEST(RestoreBootCode, ATableWithoutBootCodeStaysWithout) {
  HostDrive host;
  std::string source = scratch(host.dir, "source.img");
  std::filesystem::copy_file(demoSource(), source);
  putBytes(source, 0, std::string(440, '\0'));
  Ref<FileBlockDev> src = FileBlockDev::create(S(source.c_str()), false);
  Ref<CopyTask> b = ImagingCopyTask::createImageW32(mediumAt(Ref<BlockDev>(src), Medium::kWholeDevice),
                                                    drives(HostDrive::kDrive), settings("nocode", false));
  ASSERT_TRUE(runToEnd(b) && b->copyDone());
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(hostImage("nocode"), media({diskMedium(target)}), restoreSettings("nocode"));
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_EQ(bytes(target, 0, 1).substr(0, 440), std::string(440, '\0'));
}

// The plan with an area list: the boot area at sector 0, no gap or table-sector stream, each
// partition laid out anew one behind the other from the end of the boot area.
TEST(RestorePlan, WithAnAreaListTheTargetGetsNewPartitionsBehindTheBootArea) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("plan"));
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal * 2);
  Ref<CopySourceImage> image = hostImage("plan");
  Ref<RestoreSettings> s = restoreSettings("plan");
  s->setAreas(image->areas());
  Ref<CopyTask> task = restore(image, media({diskMedium(target)}), s);
  Ref<ImageRestoreTask> t = task.cast<ImageRestoreTask>();
  ASSERT_TRUE(t);
  EXPECT_TRUE(clean(task)) << counters(task);
  std::vector<std::pair<u64, u64>> placed;
  for (const ImageRestoreTask::RestorePlanEntry& e : t->restorePlan())
    placed.push_back({e.streamStart, e.areas[0].copied ? e.areas[0].start : ~u64{0}});
  // Boot area, FAT, NTFS, ext4 (the gaps and the table sector are not planned).
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0], std::make_pair(u64{0}, u64{0}));
  EXPECT_EQ(placed[1], std::make_pair(kFat, kFat));  // behind the boot area's 2,048 sectors
  EXPECT_GT(placed[2].second, kFat + kFatSize - 1);
  EXPECT_GT(placed[3].second, placed[2].second + kNtfsSize - 1);
  std::string why;
  EXPECT_TRUE(demoDiskChecks(target, &why)) << why;
}

}  // namespace
