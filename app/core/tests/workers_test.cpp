// The drive-information and format workers over the real engine, on disk images made and judged
// by the real tools.
#include <chrono>
#include <fstream>
#include <thread>

#include "app/core/workers.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "fakes.h"
#include "fat_test_util.h"
#include "lib/gui/core/app.h"
#include "ui/wizard/listeners.h"

namespace {

// Polls every 5 ms and gives up at the deadline, so a worker that hangs fails its test instead of
// blocking the run. The condition is called many times and must not change what it looks at.
bool waitFor(const std::function<bool()>& done, u32 seconds = 120) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A disk image with one partition of type c at sector 2048 (sizes in MiB).
struct PartitionedImage {
  fattest::Image img;
  // A constructor cannot return a failure, so each test asserts this before it uses the image. It
  // is true only when every requested step succeeded.
  bool ok = false;
  PartitionedImage(const char* tag, u32 mib, u32 partitionMib, bool withFat) : img(tag) {
    if (!img.create(static_cast<u64>(mib) << 20)) return;
    std::string script = img.path + ".sfdisk";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before sfdisk reads it. The size is in sectors: 40 MiB are 81,920. The start takes up the
    // first MiB, so the image must be larger than the partition by at least that much.
    std::ofstream(script) << "label: dos\nstart=2048, size=" << partitionMib * 2048 << ", type=c\n";
    std::string out;
    ok = fattest::run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q '" + img.path + "' < '" + script + "'"}, &out) == 0;
    ::unlink(script.c_str());
    // One sector per cluster keeps a 40 MiB partition at roughly 80,000 clusters, above the 65,525
    // that FAT32 needs; two sectors per cluster would fall below it.
    if (ok && withFat) ok = img.mkfs({"-F", "32", "-s", "1", "-n", "SOURCE"}, 2048, partitionMib * 1024);
  }
  // Returns the index in the device list, which is the form in which FormatWorker takes its
  // targets.
  u32 addToList(const char* name) {
    Ref<FileBlockDev> f = FileBlockDev::create(S(img.path.c_str()), true);
    return DeviceManager::addDevice(Disk::create(Ref<BlockDev>(f), S(name)));
  }
};

// The callback may run on another thread than the test that polls, hence the atomics. The lock
// state is stored before the count goes up, so a test that sees the count also sees a valid lock
// state.
class InfoListener : public Object, public virtual DriveInfoListener {
 public:
  void driveInfoReady() override {
    locked = App::getApp()->isLockedByCurrent();
    ++calls;
  }
  std::atomic<bool> locked{false};
  std::atomic<u32> calls{0};
};

class Workers : public ::testing::Test {
 protected:
  // The hosted switch and the device list are process-wide. Restoring them here also covers a test
  // that an ASSERT ended early, and the next test starts with an empty list.
  void TearDown() override {
    Sys::setHostedForTest(false);
    DeviceManager::reset();
  }
};

}  // namespace

TEST_F(Workers, FormatsAPartitionTargetAsFat32) {
  PartitionedImage disk("format", 48, 40, false);
  ASSERT_TRUE(disk.ok);
  u32 dev = disk.addToList("IDE000");
  TArray<u32> targets, partitions;
  targets.append(dev);
  partitions.append(0);
  Ref<FormatWorker> w = FormatWorker::create(targets, partitions);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->getTargetCount(), 1u);
  EXPECT_EQ(w->getTargets(), targets);
  EXPECT_EQ(w->getPartitions(), partitions);
  ASSERT_TRUE(waitFor([&] { return w->isDone(); }));
  EXPECT_TRUE(w->isFormatted(0));
  EXPECT_FALSE(w->isLockFailed(0));
  EXPECT_FALSE(w->isFormatted(1));  // past the targets
  EXPECT_FALSE(w->isLockFailed(1));
  // The worker and the device list are let go of before the outside tools open the image.
  w = nullptr;
  DeviceManager::reset();
  std::string why;
  if (!disk.img.fsckClean(&why, 2048 * 512)) {
    // The formatter's empty label is all we accept hearing of.
    EXPECT_NE(why.find("Label '' stored in boot sector is not valid"), std::string::npos) << why;
    // No files and a single cluster in use, the root directory: the new file system is empty.
    EXPECT_NE(why.find("0 files, 1/"), std::string::npos) << why;
  }
  EXPECT_NE(disk.img.minfo(2048 * 512).find("FAT32"), std::string::npos);
  // The table is the table sfdisk wrote.
  std::string out;
  EXPECT_EQ(fattest::run({"/usr/sbin/sfdisk", "--verify", disk.img.path}, &out), 0) << out;
}

TEST_F(Workers, AFormatThatFailsIsReportedAndTheNextTargetStillFormatted) {
  // Its 2 MiB are 4,096 sectors, so even one-sector clusters stay far below the FAT32 minimum.
  PartitionedImage small("tiny", 4, 2, false);  // too small for FAT32
  PartitionedImage good("good", 48, 40, false);
  ASSERT_TRUE(small.ok && good.ok);
  TArray<u32> targets, partitions;
  targets.append(small.addToList("IDE000"));
  targets.append(good.addToList("IDE001"));
  // The arrays run in parallel: entry i is the partition index on target i, so two zeros name the
  // first partition of each disk.
  partitions.append(0);
  partitions.append(0);
  Ref<FormatWorker> w = FormatWorker::create(targets, partitions);
  ASSERT_TRUE(w && waitFor([&] { return w->isDone(); }));
  EXPECT_FALSE(w->isFormatted(0));
  EXPECT_TRUE(w->isFormatted(1));
  // A format that fails is kept apart from a drive that could not be locked.
  EXPECT_FALSE(w->isLockFailed(0));
}

TEST_F(Workers, HostedAPhysicalDriveIsNeverFormatted) {
  PartitionedImage disk("hosted", 48, 40, false);
  ASSERT_TRUE(disk.ok);
  TArray<u32> targets, partitions;
  targets.append(disk.addToList("IDE000"));
  partitions.append(0);
  std::ifstream before(disk.img.path, std::ios::binary);
  std::string original((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  // Switched on only after the image has been read, and off again only when the worker is done, so
  // the worker's whole run is hosted.
  Sys::setHostedForTest(true);
  Ref<FormatWorker> w = FormatWorker::create(targets, partitions);
  ASSERT_TRUE(w && waitFor([&] { return w->isDone(); }));
  Sys::setHostedForTest(false);
  EXPECT_TRUE(w->isLockFailed(0));
  EXPECT_FALSE(w->isFormatted(0));
  std::ifstream after(disk.img.path, std::ios::binary);
  std::string now((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  // Compared as a bool so that a mismatch does not print two 48 MiB strings.
  EXPECT_TRUE(now == original);
}

TEST_F(Workers, TheFormatQuestionsAnswerStartsTheWorkerAndItsDialog) {
  Controller c;
  PartitionedImage disk("startformat", 48, 40, false);
  ASSERT_TRUE(disk.ok);
  TArray<u32> targets, partitions;
  targets.append(disk.addToList("IDE000"));
  partitions.append(0);
  c.app->setFormatTargets(targets, partitions);
  EXPECT_EQ(TarvikAppInspector::formatTargets(*c.app), targets);
  EXPECT_EQ(TarvikAppInspector::formatPartitions(*c.app), partitions);
  // Setting the targets only stores them; this call creates the worker and opens the dialog.
  c.app->startFormat();
  EXPECT_EQ(c.ui->dialogs, std::vector<std::string>{"openFormatProgressDialog"});
  // The worker runs to its end; the dialog would poll it.
  Ref<FormatWorker> w = TarvikAppInspector::formatWorker(*c.app);
  ASSERT_TRUE(w && waitFor([&] { return w->isDone(); }));
  EXPECT_TRUE(w->isFormatted(0));
}

TEST_F(Workers, DriveInformationTakesBothEstimatesAndTellsTheWizardUnderTheLock) {
  PartitionedImage disk("info", 48, 40, true);
  ASSERT_TRUE(disk.ok);
  std::string file = disk.img.path + ".data";
  ASSERT_TRUE(fattest::writeHostFile(file, fattest::pattern(3 << 20, 7)));
  ASSERT_TRUE(disk.img.mcopyIn(file, "::data.bin", 2048 * 512));
  ::unlink(file.c_str());
  Ref<FileBlockDev> f = FileBlockDev::create(S(disk.img.path.c_str()), false);
  Ref<BlockDev> dev(f);
  Ref<InfoListener> listener = makeRef<InfoListener>();
  Ref<DriveInfoWorker> w = DriveInfoWorker::start(dev, Ref<DriveInfoListener>(listener));
  ASSERT_TRUE(w);
  // Waits for the callback rather than for isDone, so the next check shows that the worker already
  // counts as done when it tells its listener.
  ASSERT_TRUE(waitFor([&] { return listener->calls.load() == 1; }));
  EXPECT_TRUE(w->isDone());
  EXPECT_TRUE(listener->locked);
  Ref<Medium> m = makeRef<Medium>(dev, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  // The expected values are computed afresh from the same device, so the test depends on no fixed
  // byte counts.
  EXPECT_EQ(w->getEstimate1(), ImagingCopyTask::estimateImageSize(m, true, false));
  EXPECT_EQ(w->getEstimate2(), ImagingCopyTask::estimateImageSize(m, false, true));
  EXPECT_LT(w->getEstimate1(), w->getEstimate2());  // used areas only: far less than every sector
  // A marker value: a lookup that finds nothing must leave the output untouched.
  u64 value = 77;
  EXPECT_FALSE(w->lookup(0, 0, &value));
  EXPECT_EQ(value, 77u);
}

TEST_F(Workers, DriveInformationWithoutAListenerIsDoneAllTheSame) {
  Ref<MemBlockDev> m = MemBlockDev::create(512, 20000);
  Ref<DriveInfoWorker> w = DriveInfoWorker::start(Ref<BlockDev>(m), nullptr);
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return w->isDone(); }));
  // A null output pointer is accepted when nothing is found.
  EXPECT_FALSE(w->lookup(1, 2, nullptr));
}
