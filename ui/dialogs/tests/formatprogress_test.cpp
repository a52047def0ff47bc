// The format progress dialog over the real format worker: it waits, then shows what was
// formatted and what not, and reads the formatted devices again; and the scan-wait dialog.
#include "app/devices/devicemanager.h"
#include "dialogs_fixture.h"
#include "fixtures.h"
#include "formatprogress_internal.h"
#include "ui/base/format.h"
#include "ui/dialogs/dialogs.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

class FormatProgress : public DialogsTest {
 protected:
  // A disk of the list with one FAT-sized partition; writes to it fail when broken.
  u32 addTarget(bool broken) {
    images.push_back(std::make_unique<fx::TempFile>("format"));
    EXPECT_TRUE(fx::makeTable(images.back()->path, 200000, "label: dos\nstart=2048, size=190000, type=c\n"));
    Ref<FaultBlockDev> dev = FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(S(images.back()->path.c_str()), true)));
    if (broken) dev->addRule(FaultBlockDev::kFailWrite, 2048, 200000);
    return DeviceManager::addDevice(Disk::create(Ref<BlockDev>(dev), S("Target")));
  }
  // Waits (on the platform clock, sped up) until the worker is done and the result is shown.
  void waitForResult() {
    Clock::setScale(100);
    for (u32 i = 0; i < 3000 && !GuiProbe::isEnabled(GuiProbe::find(t(TextId::kFormatClose).c_str())); ++i) {
      Clock::sleep(100);
      pump();
    }
    Clock::setScale(1);
  }
  std::vector<std::unique_ptr<fx::TempFile>> images;
};

TEST_F(FormatProgress, ThreeTargetsWithTheMiddleOneFailing) {
  TArray<u32> targets, partitions;
  for (bool broken : {false, true, false}) {
    targets.append(addTarget(broken));
    partitions.append(0);
  }
  Ref<Disk> before[3];
  for (u32 i = 0; i < 3; ++i) before[i] = DeviceManager::getDevice(targets.at(i));
  {
    AppLock lock;
    openFormatProgressDialog(FormatWorker::create(targets, partitions));
  }
  pump();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kFormatWaiting).c_str()));
  EXPECT_FALSE(GuiProbe::isEnabled(GuiProbe::find(t(TextId::kFormatClose).c_str())));
  waitForResult();
  ASSERT_TRUE(GuiProbe::isEnabled(GuiProbe::find(t(TextId::kFormatClose).c_str())));
  auto pairs = [&](std::initializer_list<u32> which) {
    TArray<u32> d, p;
    for (u32 i : which) {
      d.append(targets.at(i));
      p.append(0);
    }
    return t(TextId::kFormatList) + utf8(formatIndexPairList(d, p));
  };
  EXPECT_TRUE(GuiProbe::find(t(TextId::kFormatDoneSome).c_str()));
  EXPECT_TRUE(GuiProbe::find(pairs({0, 2}).c_str()));
  EXPECT_TRUE(GuiProbe::find(t(TextId::kFormatFailedSome).c_str()));
  EXPECT_TRUE(GuiProbe::find(pairs({1}).c_str()));
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-format.png").c_str()));
  // The formatted devices were read again (new entries), the failed one not.
  EXPECT_FALSE(sameObject(DeviceManager::getDevice(targets.at(0)), before[0]));
  EXPECT_TRUE(sameObject(DeviceManager::getDevice(targets.at(1)), before[1]));
  EXPECT_FALSE(sameObject(DeviceManager::getDevice(targets.at(2)), before[2]));
  std::string out;
  fx::TempFile vol("vol");
  ASSERT_TRUE(fx::run("dd if=" + fx::shq(images[0]->path) + " of=" + fx::shq(vol.path) +
                      " bs=512 skip=2048 count=190000 status=none"));
  // A FAT32 volume that mtools reads (the engine's format leaves the label field empty, which
  // fsck.fat would only mend, so mtools judges here).
  EXPECT_NE(fx::capture("minfo -i " + fx::shq(vol.path) + " :: 2>&1").find("FAT32"), std::string::npos);
  EXPECT_TRUE(fx::run("mdir -i " + fx::shq(vol.path) + " :: >/dev/null 2>&1"));
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kFormatClose).c_str())));
  pump();
  EXPECT_FALSE(GuiProbe::find(t(TextId::kFormatClose).c_str()));
}

TEST_F(FormatProgress, OneTargetThatFailsIsNotReadAgain) {
  TArray<u32> targets, partitions;
  targets.append(addTarget(true));
  partitions.append(0);
  Ref<Disk> before = DeviceManager::getDevice(targets.at(0));
  {
    AppLock lock;
    openFormatProgressDialog(FormatWorker::create(targets, partitions));
  }
  waitForResult();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kFormatFailedOne).c_str()));
  EXPECT_TRUE(GuiProbe::find(t(TextId::kFormatFailedHint).c_str()));
  EXPECT_TRUE(sameObject(DeviceManager::getDevice(targets.at(0)), before));
}

// The scan-wait dialog closes at its first tick once the scan is done and goes on once.
class Continuation : public Object, public virtual ScanListener {
 public:
  std::atomic<u32> calls{0};
  void scanFinished() override { ++calls; }
};

TEST_F(FormatProgress, TheScanWaitDialogGoesOnOnceTheScanIsDone) {
  Ref<Continuation> c = makeRef<Continuation>();
  ASSERT_TRUE(DeviceManager::isScanned());
  {
    AppLock lock;
    openScanWaitDialog(frame, c);
  }
  pump();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kScanLine1).c_str()));
  GuiProbe::key(0x01);  // Escape does nothing: the dialog stays until the scan is done
  pump();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kScanLine1).c_str()));
  EXPECT_EQ(c->calls.load(), 0u);
  Clock::setScale(100);
  for (u32 i = 0; i < 100 && !c->calls.load(); ++i) {
    Clock::sleep(100);
    pump();
  }
  Clock::sleep(3000);
  pump();
  Clock::setScale(1);
  EXPECT_EQ(c->calls.load(), 1u);
  EXPECT_FALSE(GuiProbe::find(t(TextId::kScanLine1).c_str()));
}

}  // namespace
}  // namespace dlgtest
