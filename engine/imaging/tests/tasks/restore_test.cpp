// Round trips: images of the demo disk (FAT32, NTFS and, in an extended partition, ext4) made by
// the engine's backup and restored onto disks of the same size, onto a larger one with every
// partition grown, and into partitions; each target judged whole by the real tools (sfdisk, the
// file-system checkers, the files read back byte for byte, the boot area).
#include <sstream>

#include "restore_test_util.h"

using namespace restoretest;

namespace {

std::string demoChecks(const std::string& disk) {
  std::string why, boot;
  bool ok = demoDiskChecks(disk, &why);
  int rc = fattest::run({std::string(TARVIK_SOURCE_DIR) + "/tools/check-demo-boot", demoSource(), disk}, &boot);
  return ok && rc == 0 ? "" : why + boot;
}

struct Trip {
  const char* name;
  bool usedOnly, gaps, overlap;
};

void PrintTo(const Trip& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(RoundTrip, OntoADiskOfTheSameSizeTheToolsSeeTheSource) {
  const Trip& c = GetParam();
  HostDrive host;
  ASSERT_TRUE(backupToHost(c.name, Medium::kWholeDevice, c.usedOnly, c.gaps));
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(hostImage(c.name), media({diskMedium(target)}), restoreSettings(c.name, true, c.overlap));
  ASSERT_TRUE(t);
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseNone));
  EXPECT_EQ(t->sectorsDone(), t->sectorCount());
  EXPECT_EQ(partitions(target), partitions(demoSource()));
  EXPECT_EQ(demoChecks(target), "");
  if (!c.usedOnly && c.gaps) {
    EXPECT_TRUE(slurp(target) == slurp(demoSource()));  // every sector
  }
}

INSTANTIATE_TEST_SUITE_P(Demo, RoundTrip,
                         ::testing::Values(Trip{"used_gaps", true, true, true},
                                           Trip{"used_gaps_serial", true, true, false},
                                           Trip{"used_nogaps", true, false, true},
                                           Trip{"all_sectors", false, true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// The image on a FAT32 volume of a disk-image file, of the container format or raw: the restore
// reads it through the volume and writes nothing there.
class RestoreFrom : public ::testing::TestWithParam<bool> {};

TEST_P(RestoreFrom, AFat32VolumeThatStaysAsItWas) {
  const bool raw = GetParam();
  FatDisk store("restore-store", 200);
  ASSERT_TRUE(store.ok);
  Ref<FileBlockDev> dev = FileBlockDev::create(S(store.img.path.c_str()), true);
  Ref<Medium> storeMedium = mediumAt(Ref<BlockDev>(dev), FatDisk::kStart);
  Ref<BackupSettings> bs = settings("onfat");
  bs->setRawImage(raw);
  Ref<CopyTask> b = ImagingCopyTask::createImage(demoMedium(), media({storeMedium}), bs);
  ASSERT_TRUE(runToEnd(b));
  ASSERT_TRUE(b->copyDone());
  dev = nullptr;
  b = nullptr;
  std::string before = slurp(store.img.path);
  Ref<FileBlockDev> ro = FileBlockDev::create(S(store.img.path.c_str()), false);
  Ref<CopySourceImage> image = CopySourceImage::create(mediumAt(Ref<BlockDev>(ro), FatDisk::kStart), S("onfat.img"));
  ASSERT_TRUE(image->reader());
  TempDir dir("fat");
  std::string target = blankDisk(scratch(dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(image, media({diskMedium(target)}), restoreSettings("onfat.img"));
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_TRUE(t->verifyDone());
  if (raw) {
    EXPECT_TRUE(slurp(target) == slurp(demoSource()));
  } else {
    EXPECT_EQ(demoChecks(target), "");
  }
  t = nullptr;
  image = nullptr;
  ro = nullptr;
  EXPECT_TRUE(slurp(store.img.path) == before) << "the store changed";
  std::string why;
  EXPECT_TRUE(store.clean(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestoreFrom, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "raw" : "container"); });

// Two targets at once, the second larger: both get the image's layout.
TEST(RestoreTwo, TargetsOfDifferentSizesBothReceiveTheImage) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("two"));
  std::string a = blankDisk(scratch(host.dir, "a.img"), kTotal);
  std::string b = blankDisk(scratch(host.dir, "b.img"), kTotal * 3 / 2);
  // A buffer size that is no multiple of 4,096: the windows are cut to whole pages, never overlapping.
  Ref<CopyTask> t = restore(hostImage("two"), media({diskMedium(a), diskMedium(b)}),
                            restoreSettings("two", true, true, 0x30000 + 1000));
  EXPECT_TRUE(clean(t, 2)) << counters(t);
  EXPECT_EQ(t->targetSectorsWritten(0), t->targetSectorsWritten(1));
  EXPECT_EQ(t->sectorsDone(), t->sectorCount());  // each source block counted once
  EXPECT_EQ(demoChecks(a), "");
  EXPECT_EQ(demoChecks(b), "");
}

// Sizes for a larger disk as the interactive program's resize plan gives them: every partition
// scaled by the disk sizes, within its limits.
Ref<TList<AreaInfo>> grown(const Ref<CopySourceImage>& image, u64 from, u64 to) {
  Ref<TList<AreaInfo>> areas = image->areas();
  for (u32 i = 0; areas && i < areas->count(); ++i) {
    AreaInfo a = areas->get(i);
    if (a.type != kAreaDataPartition) continue;
    a.targetSizes.resize(1);
    u64 s = a.currentSize * to / from;
    a.targetSizes.at(0) = s > a.maximumSize ? a.maximumSize : s;
    areas->set(i, a);
  }
  return areas;
}

u32 le32(const std::string& b, size_t at) {
  return static_cast<u8>(b[at]) | static_cast<u8>(b[at + 1]) << 8 | static_cast<u8>(b[at + 2]) << 16 |
         static_cast<u32>(static_cast<u8>(b[at + 3])) << 24;
}

// The demo's image restored with grown sizes onto a disk half as large again (its path in
// *target); the medium names the disk for resize2fs when asked.
Ref<CopyTask> restoreGrown(const HostDrive& host, const char* name, bool named, std::string* target) {
  if (!backupToHost(name)) return nullptr;
  const u64 size = kTotal * 3 / 2;
  *target = blankDisk(scratch(host.dir, "target.img"), size);
  Ref<CopySourceImage> image = hostImage(name);
  Ref<RestoreSettings> s = restoreSettings(name);
  s->setAreas(grown(image, kTotal, size));
  Ref<Medium> m = diskMedium(*target);
  if (!named) m->text = nullptr;
  return restore(image, media({m}), s);
}

TEST(RestoreGrown, EveryPartitionAndItsFileSystemFillTheLargerDisk) {
  HostDrive host;
  std::string target;
  Ref<CopyTask> t = restoreGrown(host, "grow", true, &target);
  ASSERT_TRUE(t);
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_EQ(demoChecks(target), "");
  // Each partition is larger than the source's, and its file system fills it.
  std::string table = partitions(target);
  unsigned long long fatStart = 0, fatSize = 0, ntfsStart = 0, ntfsSize = 0, extStart = 0, extSize = 0, logStart = 0,
                     logSize = 0;
  ASSERT_EQ(std::sscanf(table.c_str(), "%llu %llu %*s %llu %llu %*s %llu %llu %*s %llu %llu", &fatStart, &fatSize,
                        &ntfsStart, &ntfsSize, &extStart, &extSize, &logStart, &logSize),
            8)
      << table;
  EXPECT_GT(fatSize, kFatSize);
  EXPECT_GT(ntfsSize, kNtfsSize);
  EXPECT_GT(logSize, kLogSize);
  EXPECT_EQ(le32(bytes(target, fatStart, 1), 0x20), fatSize);                  // FAT32 total sectors
  EXPECT_EQ(le32(bytes(target, ntfsStart, 1), 0x28) + 1, ntfsSize);            // NTFS: the backup boot sector behind
  EXPECT_EQ(u64{le32(bytes(target, logStart + 2, 1), 4)} * 2, logSize);        // ext: 1 KiB blocks
}

// The sizes of a disk's data partitions, one a line in table order (the extended partition left
// out: a new layout gives it a size of its own).
std::string dataSizes(const std::string& disk) {
  std::istringstream in(partitions(disk));
  std::string line, out;
  while (std::getline(in, line)) {
    unsigned long long start = 0, size = 0;
    char type[8] = {};
    if (std::sscanf(line.c_str(), "%llu %llu %7[0-9a-f]", &start, &size, type) != 3) continue;
    if (std::string(type) != "5" && std::string(type) != "f") out += std::to_string(size) + "\n";
  }
  return out;
}

// The sizes kept, as the partition-handling chooser hands them on (every data partition its own
// size), onto a blank disk of the source's size, disks a little larger and one half as large
// again: each partition keeps its size and its file system, and the target is restored whole.
// Where a layout of its own would leave a partition short, the target gets the image's layout.
struct Kept {
  const char* name;
  u64 sectors;
  bool imageLayout;
};

void PrintTo(const Kept& c, std::ostream* os) { *os << c.name; }

class RestoreKept : public ::testing::TestWithParam<Kept> {};

TEST_P(RestoreKept, EveryPartitionKeepsItsSizeAndTheToolsSeeTheSource) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("kept"));
  std::string target = blankDisk(scratch(host.dir, "target.img"), GetParam().sectors);
  Ref<CopySourceImage> image = hostImage("kept");
  Ref<RestoreSettings> s = restoreSettings("kept");
  s->setAreas(grown(image, kTotal, kTotal));
  Ref<CopyTask> t = restore(image, media({diskMedium(target)}), s);
  ASSERT_TRUE(t);
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(dataSizes(target), dataSizes(demoSource()));
  if (GetParam().imageLayout) {
    EXPECT_EQ(partitions(target), partitions(demoSource()));
  }
  EXPECT_EQ(demoChecks(target), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, RestoreKept,
                         ::testing::Values(Kept{"same_size", kTotal, true},
                                           Kept{"larger_by_4_MiB", kTotal + 4 * 2048, true},
                                           Kept{"larger_by_8_MiB", kTotal + 8 * 2048, false},
                                           Kept{"larger_by_half", kTotal * 3 / 2, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A FAT16 volume grown on restore: its sectors are placed with the FAT growth (the sector mapper)
// and the volume is then resized in place.
TEST(RestoreGrown, AFat16VolumeMovesBehindItsLargerFats) {
  HostDrive host;
  std::string disk = blankDisk(scratch(host.dir, "fat16.img"), 60000);
  std::string out;
  std::string script = scratch(host.dir, "fat16.sfdisk");
  std::ofstream(script) << "label: dos\nstart=2048, size=40000, type=6\n";
  ASSERT_EQ(fattest::run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q '" + disk + "' < '" + script + "'"}, &out), 0) << out;
  ASSERT_EQ(fattest::run({"/usr/sbin/mkfs.vfat", "-F", "16", "-s", "4", "--offset=2048", disk, "20000"}, &out), 0) << out;
  std::string file = scratch(host.dir, "data.bin"), back = scratch(host.dir, "back.bin");
  ASSERT_EQ(fattest::run({"/bin/sh", "-c", "head -c 3000000 /dev/urandom > '" + file + "'"}, &out), 0);
  const std::string drive = disk + "@@" + std::to_string(2048 * 512);
  ASSERT_EQ(fattest::run({"/usr/bin/mcopy", "-i", drive, file, "::/data.bin"}, &out, {"MTOOLS_SKIP_CHECK=1"}), 0) << out;
  Ref<FileBlockDev> src = FileBlockDev::create(S(disk.c_str()), false);
  Ref<BackupSettings> bs = settings("fat16", false);
  Ref<CopyTask> b = ImagingCopyTask::createImageW32(mediumAt(Ref<BlockDev>(src), Medium::kWholeDevice),
                                                    drives(HostDrive::kDrive), bs);
  ASSERT_TRUE(runToEnd(b) && b->copyDone());
  std::string target = blankDisk(scratch(host.dir, "target.img"), 120000);
  Ref<CopySourceImage> image = hostImage("fat16");
  Ref<RestoreSettings> s = restoreSettings("fat16");
  Ref<TList<AreaInfo>> areas = image->areas();
  for (u32 i = 0; i < areas->count(); ++i) {
    AreaInfo a = areas->get(i);
    if (a.type != kAreaDataPartition) continue;
    a.targetSizes.resize(1);
    a.targetSizes.at(0) = 90000;
    areas->set(i, a);
  }
  s->setAreas(areas);
  Ref<CopyTask> t = restore(image, media({diskMedium(target)}), s);
  EXPECT_TRUE(clean(t)) << counters(t);
  std::string table = partitions(target);
  unsigned long long start = 0, size = 0;
  ASSERT_EQ(std::sscanf(table.c_str(), "%llu %llu", &start, &size), 2) << table;
  EXPECT_GE(size, 90000u);
  std::string boot = bytes(target, start, 1);
  EXPECT_EQ(static_cast<u8>(boot[0x13]) | static_cast<u8>(boot[0x14]) << 8, 0);  // no 16-bit total
  EXPECT_EQ(le32(boot, 0x20), size);
  fattest::Image part("fat16part");
  std::ofstream(part.path, std::ios::binary) << bytes(target, start, size);
  std::string why;
  EXPECT_TRUE(part.fsckClean(&why)) << why;
  ASSERT_EQ(fattest::run({"/usr/bin/mcopy", "-n", "-i", part.path, "::/data.bin", back}, &out, {"MTOOLS_SKIP_CHECK=1"}), 0)
      << out;
  EXPECT_TRUE(slurp(back) == slurp(file));
}

// One partition of an image restored into a partition of another disk: only that partition's
// sectors change.
TEST(RestorePartition, IntoAPartitionOfAnotherDiskTouchesNothingElse) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("fatpart", kFat));
  std::string target = blankDisk(scratch(host.dir, "target.img"), 200000);
  std::string script = scratch(host.dir, "t.sfdisk"), out;
  std::ofstream(script) << "label: dos\nstart=4096, size=" << kFatSize << ", type=c\nstart=100000, size=50000, type=83\n";
  ASSERT_EQ(fattest::run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q '" + target + "' < '" + script + "'"}, &out), 0) << out;
  putBytes(target, 100000 * 512, std::string(50000 * 512, '\x5A'));
  std::string before = slurp(target);
  Ref<CopyTask> t = restore(hostImage("fatpart"), media({diskMedium(target, 4096)}), restoreSettings("fatpart"));
  EXPECT_TRUE(clean(t)) << counters(t);
  std::string after = slurp(target);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.compare(0, 4096 * 512, before, 0, 4096 * 512) == 0) << "the sectors before the partition changed";
  const size_t end = (4096 + kFatSize) * 512;
  EXPECT_TRUE(after.compare(end, std::string::npos, before, end, std::string::npos) == 0) << "sectors behind it changed";
  fattest::Image part("fatpart");
  std::ofstream(part.path, std::ios::binary) << bytes(target, 4096, kFatSize);
  std::string why, got, want;
  EXPECT_TRUE(part.fsckClean(&why)) << why;
  ASSERT_TRUE(part.mcopyOut("/random.bin", &got));
  fattest::Image src("fatsrc");
  std::ofstream(src.path, std::ios::binary) << bytes(demoSource(), kFat, kFatSize);
  ASSERT_TRUE(src.mcopyOut("/random.bin", &want));
  EXPECT_TRUE(got == want);
}

// Into free space: the partition gets a primary entry up to the next partition, active when no
// other is, of the restored file system's type.
TEST(RestorePartition, IntoFreeSpaceGetsAPrimaryEntryUpToTheNextPartition) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("free", kFat));
  std::string target = blankDisk(scratch(host.dir, "target.img"), 300000);
  std::string script = scratch(host.dir, "t.sfdisk"), out;
  std::ofstream(script) << "label: dos\nstart=200000, size=50000, type=83\n";
  ASSERT_EQ(fattest::run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q '" + target + "' < '" + script + "'"}, &out), 0) << out;
  Ref<CopyTask> t = restore(hostImage("free"), media({diskMedium(target, 4096)}), restoreSettings("free"));
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_EQ(partitions(target), "200000 50000 83\n4096 195904 b*\n");
  std::string why;
  EXPECT_EQ(fattest::run({"/usr/sbin/sfdisk", "--verify", target}, &why), 0) << why;
  fattest::Image part("freepart");
  std::ofstream(part.path, std::ios::binary) << bytes(target, 4096, kFatSize);
  EXPECT_TRUE(part.fsckClean(&why)) << why;
}

TEST(RestoreRaw, ARawImageRestoresSectorForSector) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("raw", Medium::kWholeDevice, true, true, true));
  std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
  Ref<CopyTask> t = restore(hostImage("raw"), media({diskMedium(target)}), restoreSettings("raw"));
  EXPECT_TRUE(clean(t)) << counters(t);
  EXPECT_TRUE(slurp(target) == slurp(demoSource()));
}

// The stream index of the image's stream that starts there.
u32 streamAt(const Ref<CopySourceImage>& image, u64 start) {
  Ref<ImageReader> r = image->reader();
  for (u32 i = 0; r && i < r->streamCount(); ++i)
    if (r->header()->stream(i)->start == start) return i;
  return 0xFFFFFFFFu;
}

// One partition of a whole-disk image onto a whole drive: the table keeps that partition alone.
TEST(RestoreSelected, TheTableKeepsOnlyTheRestoredPartition) {
  HostDrive host;
  ASSERT_TRUE(backupToHost("sel"));
  struct {
    u64 start;
    const char* table;
  } cases[] = {
      {kNtfs, "83968 32768 7\n"},
      {kLog, "116736 36864 5\n118784 34816 83\n"},
  };
  for (const auto& c : cases) {
    std::string target = blankDisk(scratch(host.dir, "target.img"), kTotal);
    Ref<CopySourceImage> image = hostImage("sel");
    image->setPartition(streamAt(image, c.start));
    Ref<CopyTask> t = restore(image, media({diskMedium(target)}), restoreSettings("sel"));
    EXPECT_TRUE(clean(t)) << counters(t);
    EXPECT_EQ(partitions(target), c.table);
    std::string why;
    EXPECT_EQ(fattest::run({"/usr/sbin/sfdisk", "--verify", target}, &why), 0) << why;
  }
}

// An ext volume cannot be grown without the device's name for resize2fs: the restore says so in
// its error code, and the other file systems are grown all the same.
TEST(RestoreGrown, AnExtVolumeWithoutDeviceNameFailsTheResizeOnly) {
  HostDrive host;
  std::string target;
  Ref<CopyTask> t = restoreGrown(host, "noname", false, &target);
  ASSERT_TRUE(t && t->isFinished());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorResize));
  EXPECT_EQ(t->writeErrors() + t->verifyErrors(), 0u);
  std::string table = partitions(target);
  unsigned long long fatStart = 0, fatSize = 0;
  ASSERT_EQ(std::sscanf(table.c_str(), "%llu %llu", &fatStart, &fatSize), 2) << table;
  EXPECT_EQ(le32(bytes(target, fatStart, 1), 0x20), fatSize);
}

}  // namespace
