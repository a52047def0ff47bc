// A hosted disk copy end to end: the controller over the real engine and the emulated Windows
// host with hostdisk publishing its drives. The source disk's volume C is in use by a writer that
// keeps changing it during the whole copy, so the locking reads the disk through shadow copies;
// the target must hold the volumes as they were at the shadow copy's instant (cmp) and be judged
// clean by fsck.fat and sfdisk.
#include <unistd.h>

#include "app/core/ports.h"
#include "app/devices/vss.h"
#include "fakes.h"
#include "hostedfixture.h"
#include "lib/gui/core/app.h"
#include "w32/host.h"

using I = TarvikAppInspector;

namespace {

constexpr u32 kRealSeconds = 300;  // a bound for a copy that never ends, not a measure

class HostedCopy : public hostedfx::HostedTest {
 protected:
  std::string moreDrives() override {
    target = host.image("target.img", 128 * 2048, "");
    return "disk 1 " + target + "\n";
  }
  std::string target;
};

// Chooses a disk copy of one host drive onto another, as the wizard leaves it at the start
// button, and confirms it; waits until the locking's completion has set up the copy or opened a
// lock-failure dialog.
void startDiskCopy(TarvikApp& app, FakeUi& ui, u32 source, u32 target) {
  I::srcKind(app) = ui.sourceKind = CopyKind::kDisk;
  I::dstKind(app) = ui.targetKind = CopyKind::kDisk;
  I::srcDevice(app) = static_cast<i32>(source);
  I::srcPartition(app) = -1;
  I::dstDevices(app) = TArray<u32>(1);
  I::dstDevices(app).at(0) = target;
  I::dstPartitions(app) = TArray<u32>(1);
  I::dstPartitions(app).at(0) = 0xFFFFFFFFu;
  I::step(app) = 4;
  {
    AppLock lock;
    app.checkVolumes();
    app.startCopy(true, true);
  }
  for (u32 i = 0; i < kRealSeconds * 100; ++i) {
    AppLock lock;
    if (I::task(app) || ui.count("openSourceLockFailedDialog") || ui.count("openTargetLockFailedDialog")) return;
    ::usleep(10000);
  }
}

i32 deviceNamed(const char* name) {
  for (u32 i = 0; i < DeviceManager::getDeviceCount(); ++i)
    if (DeviceManager::getDevice(i)->deviceName()->equals(name)) return static_cast<i32>(i);
  return -1;
}

}  // namespace

TEST_F(HostedCopy, ADiskWithAVolumeInUseIsCopiedAsItsShadowCopiesHoldIt) {
  ASSERT_FALSE(target.empty());
  ASSERT_EQ(DeviceManager::getPhysicalDriveCountW32(), 3u);
  ASSERT_EQ(DeviceManager::getDevice(1)->driveNumber(), 1u) << "the target";
  Ref<W32Host::Handle> busy = hostedfx::useVolume(hostedfx::C);
  ASSERT_TRUE(busy);
  Controller c(makeLumoraPort());
  TarvikApp& app = *c.app;
  FakeUi& ui = *c.ui;
  ui.options[CopyOption::kShadowCopyAllowed] = 1;
  // The free clusters at the end of C change all the time (its file system stays sound).
  hostedfx::VolumeWriter writer(busy, disk0.count[0] - 4096, 4096);
  u32 writesAtStart = 0;
  startDiskCopy(app, ui, 0, 1);
  {
    AppLock lock;
    ASSERT_TRUE(I::task(app)) << "no copy was set up";
    ASSERT_TRUE(I::shadowSource(app)) << "C is in use: the disk is read through shadow copies";
    ASSERT_TRUE(I::srcDisk(app)->blockDev().cast<VssDisk>());
    EXPECT_TRUE(ui.opened("openLockWaitDialog"));
    writesAtStart = writer.writes();
  }
  for (u32 i = 0; i < kRealSeconds * 20; ++i) {
    {
      AppLock lock;
      if (!ui.timer) break;
      app.timerTick();
    }
    ::usleep(50000);
  }
  u32 writesAtEnd = writer.writes();
  {
    AppLock lock;
    ASSERT_FALSE(ui.timer) << "the copy did not end";
    ASSERT_TRUE(I::task(app)->isFinished());
    EXPECT_EQ(I::task(app)->errorCode(), 0u);
    // What the copy report does hosted: the target's sector 0 written, the volumes released.
    app.updateDrivesW32();
  }
  writer.stop();
  ASSERT_FALSE(writer.failed());
  EXPECT_GT(writesAtEnd, writesAtStart) << "C changed while it was copied";
  // The shadow copy of C, as it was when the copy began, against the target's first partition.
  i32 shadow = deviceNamed("VSSC:");
  ASSERT_GE(shadow, 0);
  std::vector<u8> snapshot = readAll(DeviceManager::getDevice(static_cast<u32>(shadow)), 0, disk0.count[0]);
  ASSERT_FALSE(snapshot.empty());
  std::string snap = save("c-snapshot.img", snapshot);
  w32fx::Host::Disk copy = disk0;
  copy.path = target;
  std::string copied = host.extract(copy, 0, "c-copied.img");
  EXPECT_TRUE(same(snap, copied)) << "the target holds C as the shadow copy does";
  std::vector<u8> live(disk0.count[0] * 512);
  ASSERT_EQ(busy->read(0, static_cast<u32>(disk0.count[0]), live.data()), disk0.count[0]);
  EXPECT_FALSE(same(snap, save("c-live.img", live))) << "the live volume went on changing";
  EXPECT_TRUE(w32fx::run("/usr/sbin/fsck.fat -n " + w32fx::shq(copied)));
  EXPECT_TRUE(w32fx::run("/usr/sbin/sfdisk --verify " + w32fx::shq(target)));
  // The other volumes, shadowed too (the FAT32 rule shadows first), are the source's.
  for (u32 i = 1; i < 4; ++i)
    EXPECT_TRUE(same(host.extract(disk0, i, "src" + std::to_string(i)), host.extract(copy, i, "dst" + std::to_string(i))))
        << i;
  EXPECT_FALSE(DeviceManager::getDevice(static_cast<u32>(volumeIndex(hostedfx::D)))->isLocked()) << "released";
}

TEST_F(HostedCopy, ATargetDiskWithAVolumeInUseGetsTheLockFailureAndGivingUpLeavesNothingLocked) {
  Ref<W32Host::Handle> busy = hostedfx::useVolume(hostedfx::D);
  ASSERT_TRUE(busy);
  Controller c(makeLumoraPort());
  // The blank drive 1 onto drive 0, whose volumes C, D, E and F are locked for writing first.
  startDiskCopy(*c.app, *c.ui, 1, 0);
  AppLock lock;
  EXPECT_FALSE(I::task(*c.app)) << "no copy starts";
  EXPECT_TRUE(c.ui->opened("openTargetLockFailedDialog(D)"));
  EXPECT_TRUE(hostedfx::lockedByAnybody(hostedfx::C)) << "until the user gives up";
  // The dialog cancelled.
  c.app->releaseVolumeLocks();
  for (u32 letter : {hostedfx::C, hostedfx::E, hostedfx::F}) EXPECT_FALSE(hostedfx::lockedByAnybody(letter)) << letter;
  busy = nullptr;
  EXPECT_FALSE(hostedfx::lockedByAnybody(hostedfx::D));
}
