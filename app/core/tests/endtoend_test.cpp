// The controller end to end over the real engine: the wizard's answers and the dialogs of a copy
// run are the test's (FakeUi), everything else is the program's own — the step checks, the
// analysis, the set-up, lib.lumora's copy, the one-second ticks, the end-of-copy chain and the
// boot-record fix-up with its own dialogs on the headless screen. What was written is judged
// by the real tools: sfdisk --verify, fsck.fat -n, ntfsfix -n, e2fsck -fn, cmp, and the demo
// files read back by mcopy, ntfscat and debugfs (tools/check-demo-*).
#include <unistd.h>

#include <filesystem>

#include "app/fixup/bootrecordfixup.h"
#include "disk/partition.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "fakes.h"
#include "fixtures.h"
#include "guitest.h"
#include "imaging_test_util.h"
#include "ui/base/resources.h"

using I = TarvikAppInspector;

namespace {

constexpr u32 kAll = 0xFFFFFFFFu;
constexpr u32 kRealSeconds = 300;  // a bound for a copy that never ends, not a measure

TArray<u32> list(std::initializer_list<u32> items) {
  TArray<u32> a;
  for (u32 i : items) a.append(i);
  return a;
}

std::string tool(const char* name) { return std::string(TARVIK_SOURCE_DIR) + "/tools/" + name; }

u64 fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// A sparse blank disk image of that many bytes.
bool blank(const std::string& path, u64 bytes) {
  std::remove(path.c_str());
  std::ofstream(path, std::ios::binary).close();
  return ::truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

// The first bytes of both files are the same (cmp, the real one).
bool sameStart(const std::string& a, const std::string& b, u64 bytes, std::string* out) {
  return fattest::run({"/usr/bin/cmp", "-n", std::to_string(bytes), a, b}, out) == 0;
}

class EndToEnd : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    source = imagingtest::demoSource();
    AppLock lock;
    loadResources();
    // The main frame, where the fix-up opens its wait dialog and the report.
    ui().frame = Frame::create(S("Tarvik"), Frame::kDecorated);
    ui().frame->setSize(640, 480);
    ui().frame->show();
  }
  void TearDown() override {
    ui().frame = nullptr;
    DeviceManager::reset();
    GuiTest::TearDown();
  }
  TarvikApp& app() { return *c.app; }
  FakeUi& ui() { return *c.ui; }

  static u32 addImage(const std::string& path, bool writable, const char* name) {
    Ref<FileBlockDev> d = FileBlockDev::create(S(path.c_str()), writable);
    EXPECT_TRUE(d) << path;
    return d ? DeviceManager::addDevice(Disk::create(Ref<BlockDev>(d), S(name))) : kAll;
  }
  // The index of the partition of the device that starts at that sector.
  static i32 partitionAt(u32 device, u64 start) {
    Ref<Disk> d = DeviceManager::getDevice(device);
    for (u32 i = 0; d && i < d->partitionCount(); ++i) {
      Ref<Partition> p = d->partition(i);
      if (p && !p->isFreeSpace() && !p->isArea() && p->start() == start) return static_cast<i32>(i);
    }
    ADD_FAILURE() << "no partition at " << start;
    return -1;
  }

  // The wizard's steps 1 to 3 as a user fills them in, each through the controller's own check;
  // then the copy's confirmation, answered yes. The partition-handling chooser, where it is
  // offered, is answered "keep the partitions as they are".
  void chooseAndStart(u32 srcKind, i32 srcDevice, i32 srcPartition, u32 dstKind, const TArray<u32>& targets,
                      const TArray<u32>& partitions) {
    I::step(app()) = 1;
    I::srcKind(app()) = ui().sourceKind = srcKind;
    I::dstKind(app()) = ui().targetKind = dstKind;
    ui().sourceDevice = srcDevice;
    ui().sourcePartition = srcPartition;
    AppLock lock;
    // An image target: the wizard moves on to the targets itself once the size estimate is in.
    bool moved = app().next(true);
    ASSERT_TRUE(moved || (dstKind == CopyKind::kImage && I::step(app()) == 2)) << "the source was refused";
    ASSERT_EQ(I::step(app()), 2u);
    ui().targetDevices = targets;
    ui().targetPartitions = partitions;
    ASSERT_TRUE(app().next(true)) << "the target was refused";
    ui().options[CopyOption::kVerify] = 1;
    ui().answers["openPartitionHandlingDialog"] = [](TarvikApp& a) { a.setResizeChoice(false, nullptr, false); };
    ui().answers["openCopyConfirmDialog"] = [](TarvikApp& a) { a.startCopy(true, true); };
    ASSERT_TRUE(app().next(true)) << "the options were refused";
    ASSERT_EQ(I::step(app()), 4u);
    app().requestCopy();
    ui().answer(app());
    ASSERT_TRUE(ui().opened("openCopyConfirmDialog"));
    ASSERT_TRUE(I::task(app())) << "no copy was set up";
    ASSERT_TRUE(ui().timer);
  }

  // The window system's one-second timer, ticked until the copy has ended (it stops then).
  void tickToEnd() {
    for (u32 i = 0; i < kRealSeconds * 20; ++i) {
      {
        AppLock lock;
        if (!ui().timer) return;
        app().timerTick();
      }
      ::usleep(50000);
    }
  }
  // The same; true when the copy ended without asking anything on the way.
  bool runCopy() {
    tickToEnd();
    AppLock lock;
    EXPECT_FALSE(ui().timer) << "the copy did not end";
    EXPECT_EQ(ui().count("openCopyErrorDialog"), 0u);
    Ref<CopyTask> t = I::task(app());
    return !ui().timer && t && t->isFinished() && t->errorCode() == 0 && ui().count("openCopyErrorDialog") == 0;
  }

  // The fix-up's job has run and its report is open.
  bool waitForFixup() {
    for (u32 i = 0; i < kRealSeconds * 100; ++i) {
      {
        AppLock lock;
        if (!app().bootRecordFixup()->isRunning()) return true;
      }
      ::usleep(10000);
    }
    return false;
  }

  static void judge(const std::string& disk, bool bootAreaAsSource, const std::string& source) {
    std::string out;
    EXPECT_TRUE(imagingtest::demoDiskChecks(disk, &out)) << out;
    if (bootAreaAsSource) {
      EXPECT_EQ(fattest::run({tool("check-demo-boot"), source, disk}, &out), 0) << out;
    }
  }

  Controller c{makeLumoraPort()};
  std::string source;
};

}  // namespace

TEST_F(EndToEnd, ADiskCopyToTwoTargetsWithVerifyThenTheRecommendedFixup) {
  fx::TempFile t1("target1"), t2("target2");
  const u64 size = fileSize(source);
  ASSERT_GT(size, 0u);
  ASSERT_TRUE(blank(t1.path, size));
  ASSERT_TRUE(blank(t2.path, size / 512 * 3 / 2 * 512));
  u32 s = addImage(source, false, "IDE000");
  u32 a = addImage(t1.path, true, "IDE001");
  u32 b = addImage(t2.path, true, "IDE010");
  chooseAndStart(CopyKind::kDisk, static_cast<i32>(s), -1, CopyKind::kDisk, list({a, b}), list({kAll, kAll}));
  ASSERT_TRUE(runCopy());
  Ref<CopyReport> r = I::report(app());
  EXPECT_TRUE(r->copyDone);
  EXPECT_TRUE(r->verifyEnabled);
  EXPECT_TRUE(r->verifyDone);
  EXPECT_EQ(r->readErrors + r->writeErrors + r->verifyErrors, 0u);
  ASSERT_EQ(r->targetCount, 2u);
  for (u32 i = 0; i < 2; ++i) EXPECT_GE(r->targetSectorsWritten.at(i), size / 512) << i;
  // A clean copy asks the boot-record question; nothing else was asked.
  EXPECT_EQ(ui().dialogs.back(), "openBootRecordQuestion");
  EXPECT_EQ(ui().count("openWipeTargetQuestion"), 0u);

  // Before the fix-up: every sector of the source on both targets.
  std::string out;
  EXPECT_TRUE(sameStart(source, t1.path, size, &out)) << out;
  EXPECT_TRUE(sameStart(source, t2.path, size, &out)) << out;
  judge(t1.path, true, source);
  judge(t2.path, true, source);

  // The recommended fix-up: its job runs behind the wait dialog and leads to the report.
  {
    AppLock lock;
    app().applyMbrSettings(false, false);
  }
  ASSERT_TRUE(waitForFixup());
  // The report over the main frame, for a person to look at.
  shootAndCompare("endtoend-copy-report.png");
  ASSERT_EQ(r->fixupDone.count(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_TRUE(r->fixupAsked.at(i).changeMBRWinIDAndBCD);
    EXPECT_TRUE(r->fixupDone.at(i).changeMBRWinIDAndBCD) << i;
  }
  // The targets are still whole disks with every file, each with a disk signature of its own.
  judge(t1.path, false, source);
  judge(t2.path, false, source);
  std::string sig0 = fattest::readHostBytes(source, 440, 4), sig1 = fattest::readHostBytes(t1.path, 440, 4),
              sig2 = fattest::readHostBytes(t2.path, 440, 4);
  EXPECT_NE(sig1, sig0);
  EXPECT_NE(sig2, sig0);
  EXPECT_NE(sig1, sig2);
  // The boot code before the signature stays the source's.
  EXPECT_EQ(fattest::readHostBytes(t1.path, 0, 440), fattest::readHostBytes(source, 0, 440));
}

TEST_F(EndToEnd, ABackupToAnImageAndItsRestore) {
  // The store: one FAT32 partition of 64 MiB.
  fattest::Image store("store");
  fx::TempFile restored("restored");
  ASSERT_TRUE(fx::makeTable(store.path, 2048 + 131072, "start=2048, size=131072, type=c\n"));
  ASSERT_TRUE(store.mkfs({"-F", "32", "-n", "STORE"}, 2048, 65536));
  u32 s = addImage(source, false, "IDE000");
  u32 st = addImage(store.path, true, "IDE001");
  i32 fat = partitionAt(st, 2048);
  ASSERT_GE(fat, 0);

  // The backup: used areas only, with verify.
  ui().targetImageName = "demo backup";
  ui().imageOption = true;
  chooseAndStart(CopyKind::kDisk, static_cast<i32>(s), -1, CopyKind::kImage, list({st}),
                 list({static_cast<u32>(fat)}));
  EXPECT_EQ(ui().count("openPartitionHandlingDialog"), 0u);  // an image target is not analysed
  ASSERT_TRUE(runCopy());
  EXPECT_TRUE(I::report(app())->copyDone);
  EXPECT_TRUE(I::report(app())->verifyDone);
  // An image target goes straight to the report.
  EXPECT_EQ(ui().dialogs.back(), "openCopyStatusReport");
  std::string out;
  EXPECT_TRUE(store.fsckClean(&out, 2048 * 512)) << out;
  Ref<TList<Ref<ImageDescriptor>>> images;
  {
    Ref<Disk> d = DeviceManager::getDevice(st);
    Ref<Partition> p = d ? d->partition(static_cast<u32>(fat)) : nullptr;
    ASSERT_TRUE(p);
    images = ImagingCopyTask::listImages(makeRef<Medium>(Ref<BlockDev>(p), kAll, kAll, nullptr));
  }
  ASSERT_TRUE(images);
  ASSERT_EQ(images->count(), 1u);
  Ref<ImageDescriptor> image = images->get(0);
  // As the image screens show it: the file name, a disk image, its disk's size up to the end of
  // the last partition (the demo disk's ends at 153,600 of 155,648 sectors).
  EXPECT_EQ(text(image->name()), "demo_backup.img");
  EXPECT_EQ(image->sourceKind(), 1u);
  EXPECT_FALSE(image->isRawImage());
  EXPECT_GE(image->diskSize(1), 153600u);
  EXPECT_LE(image->diskSize(1), fileSize(source) / 512);

  // The same name again: the backup job refuses it before it makes an image (the image exists,
  // a code with the top bit set), and the copy ends with the error dialog; the store is as it was.
  {
    AppLock lock;
    app().resetWizard();
  }
  ui().dialogs.clear();
  const std::string before = store.path + ".before";
  std::filesystem::copy_file(store.path, before, std::filesystem::copy_options::overwrite_existing);
  chooseAndStart(CopyKind::kDisk, static_cast<i32>(s), -1, CopyKind::kImage, list({st}),
                 list({static_cast<u32>(fat)}));
  tickToEnd();
  EXPECT_FALSE(ui().timer);
  EXPECT_EQ(ui().dialogs.back(), "openCopyErrorDialog(80001002,1,3)");
  EXPECT_FALSE(I::report(app())->copyDone);
  {
    AppLock lock;
    app().finishCheck();  // the dialog's answer
  }
  EXPECT_EQ(ui().dialogs.back(), "openCopyStatusReport");
  EXPECT_TRUE(sameStart(before, store.path, fileSize(before), &out)) << out;
  EXPECT_EQ(fileSize(before), fileSize(store.path));
  std::remove(before.c_str());

  // Its restore onto a blank disk of the source's size, with verify, as a new copy of the same
  // session; the boot-record question answered "no fix-up".
  {
    AppLock lock;
    app().resetWizard();
  }
  ui().dialogs.clear();
  ui().answers.clear();
  ASSERT_TRUE(blank(restored.path, fileSize(source)));
  u32 t = addImage(restored.path, true, "IDE010");
  ui().sourceImage = image;
  ui().sourceImageName = text(image->name());
  chooseAndStart(CopyKind::kImage, static_cast<i32>(st), fat, CopyKind::kDisk, list({t}), list({kAll}));
  ASSERT_TRUE(runCopy());
  EXPECT_TRUE(I::report(app())->copyDone);
  EXPECT_TRUE(I::report(app())->verifyDone);
  EXPECT_EQ(ui().dialogs.back(), "openBootRecordQuestion");
  {
    AppLock lock;
    app().applyMbrSettings(false, true);
  }
  EXPECT_FALSE(app().bootRecordFixup()->isRunning());
  EXPECT_EQ(I::report(app())->fixupAsked.count(), 0u);
  judge(restored.path, true, source);
  // The image holds the used areas, the restore writes them where they were: the rest of the
  // blank disk is as blank as the source's unused sectors.
  EXPECT_TRUE(sameStart(source, restored.path, fileSize(source), &out)) << out;
}
