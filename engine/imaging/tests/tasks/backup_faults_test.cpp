// Image backups that meet trouble: unreadable source sectors, a target that fills up or fails
// its writes, pause and resume, abort in every phase, and the swap and hibernation files of an
// NTFS source.
#include <chrono>
#include <filesystem>
#include <set>

#include "disk/disk.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/volinfo/volumeinfo.h"
#include "imaging_test_util.h"

using namespace storetest;
using namespace imagingtest;

namespace {

constexpr u64 kFat = 2048, kFatSize = 81920, kTotal = 155648;

Ref<FileBlockDev> demoDevice() { return FileBlockDev::create(S(demoSource().c_str()), false); }

// Absolute sectors of a file of the demo disk's FAT32 partition.
std::vector<u64> fileSectors(const char* path) {
  Ref<BlockDev> part = BlockDevSlice::create(Ref<BlockDev>(demoDevice()), false, kFat, kFatSize);
  Ref<VolumeInfo> v = VolumeInfo::createFromDevice(part);
  Ref<TList<Extent>> ex = v ? v->findFiles(S(path), nullptr) : nullptr;
  std::vector<u64> out;
  for (u32 i = 0; ex && i < ex->count(); ++i)
    for (u64 k = 0; k < ex->get(i).count; ++k) out.push_back(kFat + ex->get(i).start + k);
  return out;
}

Bytes sectorOf(const Ref<BlockDev>& d, u64 s) {
  Bytes b(512);
  d->read(s, 1, b.data());
  return b;
}

// The blocks the image holds for the stream at start (later copies replace earlier ones).
std::map<u64, Bytes> streamAt(const Ref<ImageReader>& r, u64 start, u32 type) {
  u32 i = r ? r->findStream(start, type) : 0xFFFFFFFFu;
  return i == 0xFFFFFFFFu ? std::map<u64, Bytes>() : decodeStream(r->openStream(i));
}

struct BadSectors {
  std::vector<u64> lasting, passing;  // unreadable for ever / for the first read only
};

// random.bin's sectors 10-12 never read; 50 and 51 fail once.
BadSectors badSectorsOfRandomBin() {
  std::vector<u64> s = fileSectors("/random.bin");
  EXPECT_GT(s.size(), 100u);
  BadSectors b;
  if (s.size() > 100) b = {{s[10], s[11], s[12]}, {s[50], s[51]}};
  return b;
}

Ref<FaultBlockDev> faultySource(const BadSectors& bad) {
  Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(demoDevice()));
  for (u64 s : bad.lasting) f->addRule(FaultBlockDev::kFailRead, s, s);
  for (u64 s : bad.passing) f->addRule(FaultBlockDev::kFailRead, s, s, 1);
  return f;
}

class UnreadableSource : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(UnreadableSource, TheImageHoldsWhatCouldBeReadAndZerosWhereNothingCould) {
  auto [retry, verify] = GetParam();
  BadSectors bad = badSectorsOfRandomBin();
  ASSERT_FALSE(bad.lasting.empty());
  Ref<FaultBlockDev> src = faultySource(bad);
  HostDrive host;
  Ref<BackupSettings> s = settings("bad", verify);
  s->setRetryBadBlocks(retry);
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(wholeMedium(Ref<BlockDev>(src)), drives(HostDrive::kDrive), s);
  ASSERT_TRUE(runToEnd(t));
  EXPECT_TRUE(t->copyDone());
  EXPECT_EQ(t->errorCode(), 0u);
  // Exactly the sectors that never read are lost, in the write phase and again in the verify.
  EXPECT_EQ(t->readErrors(), bad.lasting.size());
  if (verify) {
    EXPECT_TRUE(t->verifyDone());
    EXPECT_EQ(t->verifyErrors(), 0u);  // no false mismatch for what the source cannot give
    EXPECT_EQ(t->verifyReadErrors(), 0u);
  }
  Ref<ImageReader> r = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive)->openImage(S("bad.img"));
  std::map<u64, Bytes> blocks = streamAt(r, kFat, 1);
  Ref<BlockDev> clean = demoDevice();
  for (u64 x : bad.lasting) {
    ASSERT_TRUE(blocks.count(x - kFat));
    EXPECT_EQ(blocks[x - kFat], Bytes(512, 0)) << x;
  }
  for (u64 x : bad.passing) {
    ASSERT_TRUE(blocks.count(x - kFat));
    EXPECT_EQ(blocks[x - kFat], sectorOf(clean, x)) << x;  // read again, and stored
  }
}

INSTANTIATE_TEST_SUITE_P(RetryAndVerify, UnreadableSource,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// ---- Targets that do not take the image -----------------------------------------------------------

TEST(BackupTarget, ThatFillsUpEndsFailedWithTheWriteCode) {
  // A FAT volume whose free space lies in short runs between files: its used areas take the
  // runs in, so the image is larger than the estimate (used space). A target whose room lies
  // between the two passes the check and fills up.
  fattest::Image src("fragmented");
  ASSERT_TRUE(src.create(40 << 20));
  ASSERT_TRUE(src.mkfs({"-F", "32", "-s", "1"}));
  {
    Ref<FATFileSystem> fs = FATFileSystem::mount(fattest::openDev(src.path, true));
    ASSERT_TRUE(fs && fs->openDir(S("/d"), 11));
    std::string data = fattest::pattern(12288, 4);  // 24 clusters: less than the largest gap
    for (u32 i = 0; i < 600; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/d/%c%04u", i % 2 ? 'b' : 'a', i);
      ASSERT_TRUE(fattest::writeAll(fs, name, data));
    }
  }
  std::string out;
  ASSERT_EQ(fattest::run({"/usr/bin/mdel", "-i", src.path, "::/d/a*"}, &out, {"MTOOLS_SKIP_CHECK=1"}), 0) << out;
  Ref<Medium> source = wholeMedium(fattest::openDev(src.path, false));
  u64 estimate = ImagingCopyTask::estimateImageSize(source, true, true);
  HostDrive host;
  Ref<CopyTask> probe = ImagingCopyTask::createImageW32(source, drives(HostDrive::kDrive), settings("probe", false));
  ASSERT_TRUE(runToEnd(probe) && probe->copyDone());
  u64 bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(host.folder + "/Tarvik Images/probe.img"))
    bytes += std::filesystem::file_size(e.path());
  u64 need = estimate + estimate / 200;
  ASSERT_GT(bytes / 512, need + 64) << "the image fits its estimate";
  fattest::Image img("full");
  ASSERT_TRUE(img.create(64 << 20));
  ASSERT_TRUE(img.mkfs({"-F", "16", "-s", "4"}));
  {
    // A hog file leaves room between the estimate and the image.
    Ref<FATFileSystem> fs = FATFileSystem::mount(fattest::openDev(img.path, true));
    u64 free = fs->getFreeBlocks();
    u64 room = need + (bytes / 512 - need) / 2;
    ASSERT_GT(free, room);
    std::string hog((free - room) * 512, '\0');
    ASSERT_TRUE(fattest::writeAll(fs, "/hog", hog));
  }
  Ref<FileBlockDev> dev = FileBlockDev::create(S(img.path.c_str()), true);
  Ref<CopyTask> t = ImagingCopyTask::createImage(source, media({wholeMedium(Ref<BlockDev>(dev))}), settings("full"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_FALSE(t->copyDone());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorImageWrite));
  t = nullptr;
  dev = nullptr;
  std::string why;
  EXPECT_TRUE(img.fsckClean(&why)) << why;
}

TEST(BackupTarget, ThatFailsWritesNeverEndsInSuccess) {
  Ref<Medium> source = wholeMedium(Ref<BlockDev>(demoDevice()));
  fattest::Image pristine("failing");
  ASSERT_TRUE(pristine.create(40 << 20));
  ASSERT_TRUE(pristine.mkfs({"-F", "32", "-s", "1"}));
  auto backup = [&](u64 budget, u64* written) -> Ref<CopyTask> {
    std::filesystem::copy_file(pristine.path, pristine.path + ".w", std::filesystem::copy_options::overwrite_existing);
    Ref<FaultBlockDev> dev = fileDevice(pristine.path + ".w", true);
    dev->setWriteBudget(budget);
    Ref<CopyTask> t = ImagingCopyTask::createImage(source, media({wholeMedium(Ref<BlockDev>(dev))}), settings("w", false));
    EXPECT_TRUE(runToEnd(t));
    *written = dev->sectorsWritten();
    return t;
  };
  u64 all = 0;
  Ref<CopyTask> clean = backup(0, &all);
  ASSERT_TRUE(clean->copyDone());
  u32 failures = 0;
  // The last write is the buffer over the FAT32 free-count hint, when the volume is let go: a cut
  // inside it may leave a whole image; any cut before it may not.
  for (u64 budget : {all / 10, all / 2, all - all / 10, all - 600, all - 2, all - 1}) {
    u64 w = 0;
    Ref<CopyTask> t = backup(budget, &w);
    if (!t->copyDone()) {
      EXPECT_NE(t->errorCode(), 0u) << budget;
      ++failures;
      continue;
    }
    // Success is reported only for an image that is whole on the medium.
    Ref<FaultBlockDev> dev = fileDevice(pristine.path + ".w", false);
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(Ref<BlockDev>(dev), false);
    std::string disk = pristine.path + ".disk", why;
    ASSERT_TRUE(reconstruct(f->openImage(S("w.img")), disk, kTotal)) << budget;
    EXPECT_TRUE(demoDiskChecks(disk, &why)) << budget << why;
    std::filesystem::remove(disk);
  }
  EXPECT_GE(failures, 4u);
  std::filesystem::remove(pristine.path + ".w");
}

TEST(BackupTarget, TwoTargetsWhereTheSecondIsTooSmallWriteNothing) {
  FatDisk big("big", 120);
  fattest::Image small("small");
  ASSERT_TRUE(big.ok && small.create(4 << 20) && small.mkfs({}));
  Ref<FileBlockDev> a = FileBlockDev::create(S(big.img.path.c_str()), true);
  Ref<FileBlockDev> b = FileBlockDev::create(S(small.path.c_str()), true);
  Ref<CopyTask> t = ImagingCopyTask::createImage(
      wholeMedium(Ref<BlockDev>(demoDevice())),
      media({mediumAt(Ref<BlockDev>(a), FatDisk::kStart), wholeMedium(Ref<BlockDev>(b))}), settings("two"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorNoSpace));
  EXPECT_FALSE(t->copyDone());
  EXPECT_EQ(t->targetSectorsWritten(0), 0u);
  t = nullptr;
  a = b = nullptr;
  EXPECT_EQ(big.mdir("/Tarvik Images").find("two.img"), std::string::npos);  // nothing on either
}

// ---- Pause, resume and abort -------------------------------------------------------------------

bool waitFor(const Ref<CopyTask>& t, u32 phase, u32 ms = 20000) {
  for (u32 i = 0; i < ms; ++i) {
    if (t->status() == phase) return true;
    if (t->isFinished()) return false;
    ::usleep(1000);
  }
  return false;
}

// Whether the task's counter stays unchanged for a second at a stretch within 30 s.
bool comesToRest(const Ref<CopyTask>& t) {
  u64 last = t->sectorsDone();
  u32 still = 0;
  for (u32 i = 0; i < 3000; ++i) {
    ::usleep(10000);
    u64 now = t->sectorsDone();
    still = now == last ? still + 1 : 0;
    last = now;
    if (still >= 100) return true;
  }
  return false;
}

TEST(BackupControl, PauseStopsTheTransferAndResumeGoesOn) {
  HostDrive host;
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(wholeMedium(Ref<BlockDev>(demoDevice())),
                                                    drives(HostDrive::kDrive), settings("paused"));
  t->setThrottle(20, 0);  // 20 ms after every buffer: slow enough to watch
  t->start();
  ASSERT_TRUE(waitFor(t, kPhaseCopying));
  // The first buffer is through (the image file is made), so every later one is quick.
  for (int i = 0; i < 20000 && t->sectorsDone() == 0 && !t->isFinished(); ++i) ::usleep(1000);
  ASSERT_GT(t->sectorsDone(), 0u);
  for (int round = 0; round < 2; ++round) {
    t->pause();
    // The buffer in flight ends, however loaded the machine: the counter comes to rest (a worker
    // that went on would move it every few tens of milliseconds) and then stays there.
    ASSERT_TRUE(comesToRest(t)) << round;
    u64 a = t->sectorsDone();
    ::usleep(500000);
    EXPECT_EQ(t->sectorsDone(), a) << round;
    EXPECT_FALSE(t->isFinished());
    t->resume();
    if (round == 0) {
      t->resume();  // a resume without a waiting worker must not let the next pause slip
      ::usleep(50000);
    }
  }
  for (int i = 0; i < 60000 && !t->isFinished(); ++i) ::usleep(1000);
  ASSERT_TRUE(t->isFinished());
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(t->verifyDone());
}

class AbortIn : public ::testing::TestWithParam<u32> {};

TEST_P(AbortIn, AbortEndsTheTaskPromptly) {
  BadSectors bad = badSectorsOfRandomBin();
  Ref<FaultBlockDev> src = faultySource(bad);  // so that there is a second pass
  HostDrive host;
  Ref<BackupSettings> s = settings("abort");
  s->setRetryBadBlocks(true);
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(wholeMedium(Ref<BlockDev>(src)), drives(HostDrive::kDrive), s);
  t->setThrottle(30, 0);
  t->start();
  ASSERT_TRUE(waitFor(t, GetParam())) << "phase " << GetParam() << " never came";
  t->pause();
  auto before = std::chrono::steady_clock::now();
  t->abort();
  for (int i = 0; i < 5000 && !t->isFinished(); ++i) ::usleep(1000);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_TRUE(t->isFinished());
  EXPECT_LT(secs, 5.0);
  EXPECT_FALSE(t->copyDone() && GetParam() != kPhaseVerifying);
  EXPECT_FALSE(t->verifyDone());
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseNone));
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, AbortIn,
                         ::testing::Values(kPhaseInitializing, kPhaseCopying, kPhaseSecondPass,
                                           kPhaseVerifying),
                         [](const auto& i) { return "phase" + std::to_string(i.param); });

// ---- Swap and hibernation files -----------------------------------------------------------------

// A disk with one NTFS partition at 2048 holding /pagefile.sys and /hiberfil.sys.
struct NtfsDisk {
  TempDir dir{"ntfsdisk"};
  std::string path;
  static constexpr u64 kStart = 2048, kSize = 40960;
  bool ok = false;
  NtfsDisk() {
    path = dir.path + "/disk.img";
    std::string part = dir.path + "/part.img", script = dir.path + "/sfdisk", out;
    std::ofstream(script) << "label: dos\nstart=2048, size=40960, type=7\n";
    std::string page = ntfstest::writeHostFile("page", ntfstest::pattern(600000, 1));
    std::string hp = ntfstest::writeHostFile("hib", ntfstest::pattern(500000, 2));
    std::string keep = ntfstest::writeHostFile("keep", ntfstest::pattern(200000, 3));
    int rc = fattest::run({"/bin/sh", "-c",
                           "truncate -s 22M '" + path + "' && /usr/sbin/sfdisk -q '" + path + "' < '" +
                               script + "' && truncate -s 20M '" + part + "' && /usr/sbin/mkntfs -F -f -Q -q -p 2048 '" +
                               part + "' && /usr/sbin/ntfscp -q -f '" + part + "' '" + page + "' pagefile.sys && " +
                               "/usr/sbin/ntfscp -q -f '" + part + "' '" + keep + "' keep.bin && " +
                               "/usr/sbin/ntfscp -q -f '" + part + "' '" + hp + "' hiberfil.sys && " +
                               "dd if='" + part + "' of='" + path + "' bs=512 seek=2048 conv=notrunc status=none"},
                          &out);
    for (const std::string& f : {page, hp, keep}) std::remove(f.c_str());
    ok = rc == 0;
    if (!ok) ADD_FAILURE() << out;
  }
};

class SwapFiles : public ::testing::TestWithParam<bool> {};

TEST_P(SwapFiles, AreLeftOutOfTheImageAndTheRestIsWhole) {
  NtfsDisk disk;
  ASSERT_TRUE(disk.ok);
  std::set<u64> excluded, kept;
  u64 hiberfil = 0;
  {
    Ref<FileBlockDev> plain = FileBlockDev::create(S(disk.path.c_str()), false);
    Ref<VolumeInfo> v = VolumeInfo::createFromDevice(
        BlockDevSlice::create(Ref<BlockDev>(plain), false, NtfsDisk::kStart, NtfsDisk::kSize));
    ASSERT_TRUE(v);
    for (const char* f : {"/pagefile.sys", "/hiberfil.sys", "/keep.bin"}) {
      Ref<TList<Extent>> ex = v->findFiles(S(f), nullptr);
      ASSERT_TRUE(ex && ex->count() > 0) << f;
      if (std::string(f) == "/hiberfil.sys") hiberfil = ex->get(0).start;
      for (u32 i = 0; i < ex->count(); ++i)
        for (u64 k = 0; k < ex->get(i).count; ++k)
          (std::string(f) == "/keep.bin" ? kept : excluded).insert(ex->get(i).start + k);
    }
  }
  if (GetParam()) {
    // Hibernated: the hibernation file begins with "hibr".
    std::fstream f(disk.path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((NtfsDisk::kStart + hiberfil) * 512));
    f.write("hibr", 4);
  }
  Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), false);
  Ref<BlockDev> part = BlockDevSlice::create(Ref<BlockDev>(dev), false, NtfsDisk::kStart, NtfsDisk::kSize);
  HostDrive host;
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(wholeMedium(Ref<BlockDev>(dev)), drives(HostDrive::kDrive), settings("swap"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->verifyErrors() + t->verifyReadErrors(), 0u);
  std::map<u64, Bytes> blocks = streamAt(
      ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive)->openImage(S("swap.img")), NtfsDisk::kStart, 1);
  ASSERT_FALSE(blocks.empty());
  u32 inExcluded = 0;
  for (const auto& [b, data] : blocks) {
    if (excluded.count(b)) ++inExcluded;
    EXPECT_EQ(data, sectorOf(part, b)) << b;
  }
  // The files of a hibernated volume are not opened (nothing may be taken from a volume in that
  // state): its swap files stay in the image, which is exact all the same.
  if (!GetParam()) {
    EXPECT_EQ(inExcluded, 0u);
  } else {
    EXPECT_EQ(inExcluded, excluded.size());
  }
  for (u64 b : kept) EXPECT_TRUE(blocks.count(b)) << b;  // an ordinary file is all there
  EXPECT_TRUE(blocks.count(0));                          // and the boot sector
}

INSTANTIATE_TEST_SUITE_P(Ntfs, SwapFiles, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "hibernated" : "plain"; });

}  // namespace
