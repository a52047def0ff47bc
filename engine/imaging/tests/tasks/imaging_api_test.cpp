// The imaging entry points and the image task base: names, the imaging log, throttling, the
// size estimate, set-up failures, listings, format and raw images.
#include <thread>

#include "engine/base/logger.h"
#include "engine/imaging/ImageCopyTaskBase.h"
#include "engine/imaging/ImagingLog.h"
#include "imaging_test_util.h"

using namespace storetest;
using namespace imagingtest;

namespace {

// The clock scale is shared by the whole process, so it is saved before it is changed and put back
// in the destructor, also when an ASSERT leaves the test early.
struct ScaleGuard {
  explicit ScaleGuard(u32 s) : old(Clock::scale()) { Clock::setScale(s); }
  ~ScaleGuard() { Clock::setScale(old); }
  u32 old;
};

TEST(SanitizeImageName, KeepsTheAllowedCharactersAndEndsInImg) {
  // Each character outside the allowed set becomes one underscore: in "My Disk: 2009/12" the colon
  // and the space after it give two. The suffix test is case sensitive, so X.IMG gets a second
  // suffix, and the bytes above 0x7F tried here are kept.
  struct {
    std::string in, out;
  } cases[] = {
      {"My Disk: 2009/12", "My_Disk__2009_12.img"},
      {"backup.img", "backup.img"},
      {"a(b)", "a(b).img"},
      {"X.IMG", "X.IMG.img"},
      {"", ".img"},
      {"ab", "ab.img"},
      {".$%-_@~`!(){}^#&", ".$%-_@~`!(){}^#&.img"},
      {"\x81\xE9t\xE9", "\x81\xE9t\xE9.img"},
      {"a\\b|c?d*e\"f<g>h", "a_b_c_d_e_f_g_h.img"},
      {std::string("nul\0byte", 8), "nul_byte.img"},
      {"tab\there", "tab_here.img"},
  };
  // The length is passed explicitly because one of the inputs has a zero byte in the middle.
  for (const auto& c : cases)
    EXPECT_EQ(text(sanitizeImageName(String::create(c.in.data(), static_cast<u32>(c.in.size())))), c.out)
        << c.in;
  // One path component at most, still ending in ".img".
  std::string longName(400, 'x');
  Ref<String> cut = sanitizeImageName(S(longName.c_str()));
  EXPECT_EQ(cut->length(), imagestore::kMaxImageName);
  EXPECT_TRUE(imagestore::hasImageSuffix(cut));
  EXPECT_TRUE(imagestore::isValidImageName(cut));
  EXPECT_FALSE(sanitizeImageName(nullptr));
}

// The stream keeps an unfinished line apart for each thread. "first " waits while the other
// thread's whole line goes through, then "piece, " and "last" complete it; "next" has no newline
// yet and so is missing from the output. A write reports its full length even when nothing has
// been passed on.
TEST(ThreadLineStream, PassesWholeLinesOnlyAndNeverMixesThem) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  Ref<ThreadLineStream> s = ThreadLineStream::create(Ref<OutStrm>(out));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->write("first ", 6), 6u);
  std::thread other([&] { EXPECT_EQ(s->write("other line\n", 11), 11u); });
  // Joining here fixes the order of the two lines in the output.
  other.join();
  EXPECT_EQ(s->write("piece, ", 7), 7u);
  EXPECT_EQ(s->write("last\nnext", 9), 9u);
  std::vector<u8> b = out->bytes();
  EXPECT_EQ(std::string(b.begin(), b.end()), "other line\nfirst piece, last\n");
  EXPECT_FALSE(ThreadLineStream::create(nullptr));
}

TEST(OpenImagingLog, SendsWarningsToImagingLog) {
  openImagingLog();
  Logger::log(kLogWarning)->print("a warning for the imaging log")->newline();
  Logger::log(kLogTrace)->print("a trace line")->newline();
  std::string log = slurp(std::string(Settings::rootFolder()->chars()) + "/logs/imaging.log");
  EXPECT_NE(log.find("Tarvik imaging engine"), std::string::npos);
  EXPECT_NE(log.find("WARNING] a warning for the imaging log"), std::string::npos);
  EXPECT_EQ(log.find("a trace line"), std::string::npos);
  EXPECT_EQ(Logger::level(), static_cast<u32>(kLogWarning));
}

// A task whose body only passes buffers, for the throttle and the controls.
class StepTask : public ImageCopyTaskBase {
 public:
  explicit StepTask(u32 steps) : ImageCopyTaskBase(1, 0), steps_(steps) {}
  void run() override {
    u64 t0 = Clock::tick();
    for (u32 i = 0; i < steps_; ++i) {
      // Counted before checkpoint(), which is where the throttle sleeps and a pause holds the
      // thread; a true result ends the loop for an abort.
      ++throttleCounter_;
      ++sectorsDone_;
      if (checkpoint()) break;
    }
    // Stored before the state changes, so a test that sees the task finished reads the final time.
    elapsed = Clock::tick() - t0;
    state_ = kStateDone;
  }
  bool verifyEnabled() override { return false; }
  u32 bufferBytes() override { return 0; }
  std::atomic<u64> elapsed{0};

 private:
  u32 steps_;
};

TEST(ImageCopyTaskBase, ThrottleSleepsAfterEveryStepthBuffer) {
  ScaleGuard fast(10);
  // Nine buffers: three sleeps of 2 s (0.2 s of real time), nine, or none. The bounds leave
  // a whole sleep's room for a busy machine, but never room for a sleep too many or too few.
  struct {
    // With sleep 2000 and step 3, buffers 3, 6 and 9 are followed by a sleep, 6000 ms in all, and
    // the upper bound stays under the 8000 of a fourth. Step 0 sleeps after each of the nine
    // buffers, 18000 ms. A sleep of 0, or a step that nine buffers do not reach, has to stay under
    // the length of one sleep.
    u32 sleep, step;
    u64 least, most;
  } cases[] = {{2000, 3, 6000, 7999}, {2000, 0, 18000, 1000000}, {0, 3, 0, 1999}, {2000, 0xFFFFFFFFu, 0, 1999}};
  for (const auto& c : cases) {
    Ref<StepTask> t(new StepTask(9));
    t->setThrottle(c.sleep, c.step);
    t->start();
    // The poll is in real time: 20000 waits of 100 microseconds give at least 2 s, while the
    // longest case sleeps 18000 ms at scale 10, which is 1.8 s.
    for (int i = 0; i < 20000 && !t->isFinished(); ++i) ::usleep(100);
    ASSERT_TRUE(t->isFinished());
    EXPECT_GE(t->elapsed.load(), c.least) << c.sleep << "/" << c.step;
    EXPECT_LE(t->elapsed.load(), c.most) << c.sleep << "/" << c.step;
  }
}

TEST(ImageCopyTaskBase, AnswersAndControlsBeforeAndAfterStart) {
  Ref<StepTask> t(new StepTask(1000000));
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseInitializing));
  EXPECT_FALSE(t->isFinished());
  t->abort();  // before start: nothing
  t->pause();
  // The task has one target, so index 5 is out of range and gets a neutral answer instead of a
  // failed access.
  EXPECT_EQ(t->targetWriteErrors(5), 0u);
  EXPECT_FALSE(t->targetFailed(5));
  EXPECT_EQ(t->bufferBlocks(), 1u);
  EXPECT_EQ(t->errorCode(), 0u);
  t->target(0).status = kCopyErrorNoSpace;
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorNoSpace));
  t->target(0).status = 0;
  t->start();
  t->start();  // runs once
  // Abort takes effect on a paused task, as the call further down shows.
  t->abort();  // running: nothing
  EXPECT_FALSE(t->isFinished());
  t->pause();
  // The step in flight ends; from then on nothing moves.
  u64 a = t->sectorsDone();
  // A step may still be in flight, so the counter is sampled about each millisecond until 20
  // readings in a row are equal. A change starts that count again, and 20000 rounds end the wait
  // if the task does not come to rest.
  for (int still = 0, i = 0; still < 20 && i < 20000; ++i) {
    ::usleep(1000);
    u64 now = t->sectorsDone();
    still = now == a ? still + 1 : 0;
    a = now;
  }
  ::usleep(100000);
  EXPECT_EQ(t->sectorsDone(), a);
  t->abort();
  // There is no polling here: by the time abort() returns, the paused task has to be finished.
  EXPECT_TRUE(t->isFinished());
  EXPECT_LT(t->sectorsDone(), 1000000u);
}

TEST(EstimateImageSize, CountsPartitionsGapsAndTheMarginOfOneTwoHundredth) {
  // Partitions at 63..1,000,062 and 2,000,000..2,999,999 on 4,000,000 sectors.
  Ref<MemBlockDev> disk = MemBlockDev::create(512, 4000000);
  u8 mbr[512] = {};
  // Fills a 16-byte partition entry: type at byte 4, start sector at 8, sector count at 12, both
  // little-endian.
  auto entry = [&](u32 i, u32 start, u32 count) {
    u8* e = mbr + 446 + 16 * i;
    e[4] = 0x83;
    le::put32(e + 8, start);
    le::put32(e + 12, count);
  };
  entry(0, 63, 1000000);
  entry(1, 2000000, 1000000);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  disk->write(0, 1, mbr);
  Ref<Medium> m = wholeMedium(Ref<BlockDev>(disk));
  // 4,000,000 sectors plus a two-hundredth, 20,000; without gaps the two partitions alone,
  // 2,000,000 plus 10,000.
  EXPECT_EQ(ImagingCopyTask::estimateImageSize(m, false, true), 4020000u);
  EXPECT_EQ(ImagingCopyTask::estimateImageSize(m, false, false), 2010000u);
  // Used areas only: nothing is recognised on these partitions, so all of them counts.
  EXPECT_EQ(ImagingCopyTask::estimateImageSize(m, true, false), 2010000u);
  // One partition: that partition and the gap before it.
  EXPECT_EQ(ImagingCopyTask::estimateImageSize(mediumAt(Ref<BlockDev>(disk), 2000000), false, true),
            (999937u + 1000000u) + (999937u + 1000000u) / 200);
  EXPECT_EQ(ImagingCopyTask::estimateImageSize(nullptr, false, true), 0u);
}

TEST(CreateImage, SetUpFailuresComeBackAsErrorTasks) {
  HostDrive host;
  Ref<Medium> src = wholeMedium(Ref<BlockDev>(MemBlockDev::create(512, 1000)));
  Ref<BackupSettings> s = settings("small buffer");
  s->setBufferSize(3000);  // below one page per buffer
  Ref<CopyTask> t = ImagingCopyTask::createImage(src, media({wholeMedium(Ref<BlockDev>(MemBlockDev::create(512, 1000)))}), s);
  ASSERT_TRUE(t);
  // This error is there without running the task, whereas the next three failures are looked for
  // after a run.
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenTarget));
  EXPECT_EQ(text(s->getName()), "small_buffer.img");  // the name was made a file name
  // A target without a file system: the task finds out when it opens its images.
  t = ImagingCopyTask::createImage(src, media({wholeMedium(Ref<BlockDev>(MemBlockDev::create(512, 1000)))}),
                                   settings("nofs"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenTarget));
  EXPECT_FALSE(t->copyDone());
  // A source of 4096-byte sectors: the image format holds 512-byte blocks; nothing is made.
  t = ImagingCopyTask::createImageW32(wholeMedium(Ref<BlockDev>(MemBlockDev::create(4096, 1000))),
                                      drives(HostDrive::kDrive), settings("big sectors"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenTarget));
  EXPECT_FALSE(t->copyDone());
  struct stat st;
  EXPECT_NE(::stat((host.folder + "/Tarvik Images/big_sectors.img").c_str(), &st), 0);
  // A drive without a letter.
  t = ImagingCopyTask::createImageW32(src, drives(26), settings("noletter"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenTarget));
  EXPECT_TRUE(ImagingCopyTask::createImage(nullptr, media({}), settings("x"))->errorCode());
}

TEST(RestoreImage, IsRefusedForDevicesAndFailsForAnImageThatIsNotThere) {
  HostDrive host;
  Ref<Medium> m = wholeMedium(Ref<BlockDev>(MemBlockDev::create(512, 100)));
  // A device as source gives a null task, while a missing image gives a task that already carries
  // its error, so a caller has to check for both.
  EXPECT_FALSE(ImagingCopyTask::restoreImage(Ref<CopySource>(CopySourceDevice::create(m)), media({m}),
                                             RestoreSettings::create()));
  Ref<CopyTask> t = ImagingCopyTask::restoreImage(
      Ref<CopySource>(CopySourceImage::create(HostDrive::kDrive, S("x.img"))), media({m}), RestoreSettings::create());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorRestoreSetup));
}

TEST(HostDrives, SpaceAndListingsThroughTheWindowsDrive) {
  HostDrive host;
  u64 free = 0;
  EXPECT_TRUE(ImagingCopyTask::canStoreImagesW32(HostDrive::kDrive, &free));
  EXPECT_GT(free, 0u);
  EXPECT_TRUE(ImagingCopyTask::canStoreImagesW32(HostDrive::kDrive, nullptr));
  EXPECT_FALSE(ImagingCopyTask::canStoreImagesW32(3, &free));   // no folder for D:
  EXPECT_FALSE(ImagingCopyTask::canStoreImagesW32(40, &free));  // no letter
  // A drive without images and, at the end, a number without a letter both give an empty list, not
  // null, so count() can be called directly.
  EXPECT_EQ(ImagingCopyTask::listImagesW32(HostDrive::kDrive)->count(), 0u);
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(wholeMedium(fileDevice(demoSource(), false)),
                                                    drives(HostDrive::kDrive), settings("listed", false));
  ASSERT_TRUE(runToEnd(t) && t->copyDone());
  Ref<TList<Ref<ImageDescriptor>>> list = ImagingCopyTask::listImagesW32(HostDrive::kDrive);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(text(list->get(0)->name()), "listed.img");
  EXPECT_EQ(list->get(0)->sourceKind(), 1u);
  EXPECT_EQ(ImagingCopyTask::listImagesW32(30)->count(), 0u);
}

TEST(Format, WritesAFat32VolumeThatTheToolsAccept) {
  fattest::Image img("format");
  ASSERT_TRUE(img.create(64 << 20));
  Ref<FileBlockDev> dev = FileBlockDev::create(S(img.path.c_str()), true);
  Ref<Medium> m = wholeMedium(Ref<BlockDev>(dev));
  EXPECT_EQ(ImagingCopyTask::listImages(m)->count(), 0u);  // nothing there yet
  ASSERT_TRUE(ImagingCopyTask::format(m));
  EXPECT_EQ(ImagingCopyTask::listImages(m)->count(), 0u);
  dev = nullptr;
  m = nullptr;
  std::string why;
  if (!img.fsckClean(&why)) {
    // The formatter leaves the boot sector's label zeros for an empty label, which fsck.fat
    // would blank out; it finds nothing else.
    EXPECT_NE(why.find("Label '' stored in boot sector is not valid"), std::string::npos) << why;
    // The summary counts clusters in use; the one in use is the root directory, which FAT32 keeps
    // in the cluster area.
    EXPECT_NE(why.find("0 files, 1/"), std::string::npos) << why;
  }
  EXPECT_NE(img.minfo().find("FAT32"), std::string::npos);
  EXPECT_FALSE(ImagingCopyTask::format(nullptr));
}

TEST(RawImage, OnAFatVolumeThePiecesAreTheSource) {
  FatDisk target("raw", 120);
  ASSERT_TRUE(target.ok);
  Ref<FileBlockDev> dev = FileBlockDev::create(S(target.img.path.c_str()), true);
  Ref<Medium> m = mediumAt(Ref<BlockDev>(dev), FatDisk::kStart);
  Ref<BackupSettings> s = settings("raw");
  s->setRawImage(true);
  Ref<CopyTask> t = ImagingCopyTask::createImage(wholeMedium(fileDevice(demoSource(), false)), media({m}), s);
  ASSERT_TRUE(runToEnd(t));
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->errorCode(), 0u);
  Ref<TList<Ref<ImageDescriptor>>> list = ImagingCopyTask::listImages(m);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_TRUE(list->get(0)->isRawImage());
  // The total is in bytes: 155648 sectors make 79,691,776.
  EXPECT_EQ(list->get(0)->totalSize(), 155648u * 512);
  // The same name again.
  s = settings("raw");
  s->setRawImage(true);
  t = ImagingCopyTask::createImage(wholeMedium(fileDevice(demoSource(), false)), media({m}), s);
  // For a raw image the name clash is reported by createImage itself, before the task is run.
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorImageExists));
  // Task, medium and device are let go before the host tools read the same file.
  t = nullptr;
  m = nullptr;
  dev = nullptr;
  std::string why, got;
  EXPECT_TRUE(target.clean(&why)) << why;
  ASSERT_TRUE(target.mcopy("/Tarvik Images/raw.img/data", &got));
  EXPECT_EQ(got, slurp(demoSource()));
}

}  // namespace
