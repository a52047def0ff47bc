// The wizard's step logic against fakes of the wizard, the side panel, the dialogs and the
// engine: what each check lets through, which dialog explains a refusal, and what it leaves in
// the side panel and the options.
#include <tuple>

#include "app/fixup/bootrecordfixup.h"
#include "fakes.h"
#include "scanfixture.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

using I = TarvikAppInspector;

namespace {

// A disk of this many sectors is refused as too large, and one sector fewer is accepted. The tests
// below use both sides of the limit.
constexpr u64 k2p32 = 0x100000000ull;

// at() puts the app and the fake wizard on a step directly, without walking through the earlier
// ones. What those steps would have left behind, such as the source disk or the targets, each test
// sets by hand before calling next() or back(). DeviceManager is static, so its disks are dropped
// after each test.
class Steps : public ::testing::Test {
 protected:
  void TearDown() override { DeviceManager::reset(); }
  // Source kind, target kind and step as the wizard would have them.
  void at(u32 step, u32 srcKind, u32 dstKind) {
    I::step(app()) = step;
    I::srcKind(app()) = c.ui->sourceKind = srcKind;
    I::dstKind(app()) = c.ui->targetKind = dstKind;
  }
  TarvikApp& app() { return *c.app; }
  FakeUi& ui() { return *c.ui; }
  Controller c;
};

// In the checks below type 0 is the boot area, type 1 a data partition and type 2 a gap. Sizes are
// in sectors.
AreaInfo area(u32 type, u64 size, u64 tag = 0) {
  AreaInfo a;
  a.type = type;
  a.currentSize = size;
  a.tag = tag;
  return a;
}

Ref<TList<AreaInfo>> areas(std::initializer_list<AreaInfo> list) {
  Ref<TList<AreaInfo>> l = TList<AreaInfo>::create();
  for (const AreaInfo& a : list) l->append(a);
  return l;
}

}  // namespace

// Going back from step 0 is not an error: the step is shown again and its own side-panel row is
// cleared, as on a return from step 1.
TEST_F(Steps, BackAtStepZeroStaysThere) {
  at(0, 1, 1);
  ui().copyType = "1>1";
  app().back();
  EXPECT_EQ(I::step(app()), 0u);
  EXPECT_TRUE(ui().called("setStep(0)"));
  EXPECT_EQ(ui().currentStep, 0u);
  EXPECT_EQ(ui().copyType, "");
}

TEST_F(Steps, BackClearsTheRowOfTheStepReturnedTo) {
  struct Row {
    // Each step owns one row of the side panel, and returning to a step clears that row alone,
    // because the choice is about to be made again. Going from 3 to 2 empties the target and keeps
    // the source. A return to the source step also forgets the chosen image element.
    u32 from;
    u32 to;
  } rows[] = {{4, 3}, {3, 2}, {2, 1}, {1, 0}};
  for (const Row& r : rows) {
    at(r.from, 1, 1);
    ui().source = ui().target = ui().optionsText = ui().copyType = "x";
    I::srcElement(app()) = 2;
    app().back();
    EXPECT_EQ(I::step(app()), r.to);
    EXPECT_EQ(ui().step, r.to);
    EXPECT_EQ(ui().currentStep, r.to);
    EXPECT_EQ(ui().copyType, r.to == 0 ? "" : "x");
    EXPECT_EQ(ui().source, r.to == 1 ? "" : "x");
    EXPECT_EQ(ui().target, r.to == 2 ? "" : "x");
    EXPECT_EQ(ui().optionsText, r.to == 3 ? "" : "x");
    EXPECT_EQ(I::srcElement(app()), r.to == 1 ? -1 : 2);
  }
}

TEST_F(Steps, NextAfterTheCopyStepWrapsToZero) {
  at(4, 1, 1);
  EXPECT_TRUE(app().next(true));
  EXPECT_EQ(I::step(app()), 0u);
  EXPECT_EQ(ui().step, 0u);
}

TEST_F(Steps, CopyTypeWaitsForTheScanAndGoesOnWhenItIsDone) {
  at(0, 2, 3);
  // The device manager has not scanned: the wait dialog continues through scanFinished.
  EXPECT_FALSE(app().next(true));
  EXPECT_EQ(I::step(app()), 0u);
  EXPECT_TRUE(ui().opened("openScanWaitDialog"));
  EXPECT_TRUE(ui().called("releaseScreens"));
  ASSERT_TRUE(ui().scanContinuation);
  EXPECT_EQ(ui().copyType, "");
}

// Unlike Steps, this fixture comes with a device manager that can be started and really scans.
class StepsScanned : public scanfx::DeviceManagerTest {
 protected:
  Controller c;
};

TEST_F(StepsScanned, NextRescansAndTheScansEndShowsTheKindsAndMovesOn) {
  startUp();
  c.ui->sourceKind = 2;
  c.ui->targetKind = 3;
  // NEXT asks for a new scan; the wait dialog looks until it is done.
  EXPECT_FALSE(c.app->next(true));
  EXPECT_EQ(I::step(*c.app), 0u);
  EXPECT_TRUE(c.ui->opened("openScanWaitDialog"));
  EXPECT_TRUE(c.ui->called("releaseScreens"));
  ASSERT_TRUE(c.ui->scanContinuation);
  // The continuation is called by hand, in the place of the wait dialog. It must not run before
  // the scan is complete, or the check would have to wait again.
  DeviceManager::waitScanned();
  // The dialog's continuation runs the check again, without a rescan.
  c.ui->calls.clear();
  c.ui->scanContinuation->scanFinished();
  EXPECT_EQ(I::step(*c.app), 1u);
  EXPECT_EQ(I::srcKind(*c.app), 2u);
  EXPECT_EQ(I::dstKind(*c.app), 3u);
  EXPECT_EQ(c.ui->copyType, "2>3");
  EXPECT_EQ(c.ui->currentStep, 1u);
  EXPECT_TRUE(c.ui->called("setStep(1)"));
  EXPECT_FALSE(c.ui->called("releaseScreens"));
  EXPECT_EQ(c.ui->count("openScanWaitDialog"), 1u);
}

TEST_F(Steps, SourceRefusalsOpenTheirDialog) {
  // The size limit applies to disk and partition sources and not to images. A device number
  // missing from the list, 7 here, is treated like no choice. An image screen without a valid row
  // refuses silently, so the row without a dialog has to be told from success by ok.
  struct Row {
    u32 srcKind, dstKind;
    u64 blocks;
    i32 device;       // the wizard's choice (-1 none); the disk is device 0
    bool imageValid;  // the image screen has a valid row
    const char* dialog;  // null: accepted (or refused without a dialog when !ok)
    bool ok;
  } rows[] = {
      {1, 1, 1000, -1, true, "openNoSourceDiskDialog", false},
      {2, 2, 1000, -1, true, "openNoSourceDialog", false},
      {3, 1, 1000, -1, true, "openNoSourceDialog", false},
      {3, 1, 1000, 0, false, nullptr, false},
      {1, 1, k2p32, 0, true, "openDiskTooLargeDialog", false},
      {2, 2, k2p32, 0, true, "openDiskTooLargeDialog", false},
      {1, 1, k2p32 - 1, 0, true, nullptr, true},
      {2, 1, k2p32 - 1, 0, true, nullptr, true},
      {3, 1, k2p32, 0, true, nullptr, true},  // an image source is not limited
      {1, 2, 1000, 7, true, "openNoSourceDiskDialog", false},  // a device the list does not have
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.srcKind) + "/" + std::to_string(r.blocks) + "/" + std::to_string(r.device));
    // The list starts afresh for each row, so the one disk is device 0 again and -1 and 7 stay
    // wrong choices.
    DeviceManager::reset();
    addMemoryDisk(r.blocks);
    ui().dialogs.clear();
    at(1, r.srcKind, r.dstKind);
    ui().sourceDevice = r.device;
    ui().sourceImageValid = r.imageValid;
    ui().sourceImage = namedImage("backup.img");
    ui().sourceImageName = "backup.img";
    EXPECT_EQ(app().next(true), r.ok);
    EXPECT_EQ(I::step(app()), r.ok ? 2u : 1u);
    if (r.dialog) {
      EXPECT_EQ(ui().dialogs, std::vector<std::string>{r.dialog});
    } else {
      EXPECT_TRUE(ui().dialogs.empty());
    }
  }
}

TEST_F(Steps, SourceRowOfEachKind) {
  // This disk just takes the first place, so that the tested one has a number other than 0 and a
  // row text built with the wrong index would differ.
  addMemoryDisk(5000);
  u32 dev = addPartitionedDisk(100000, {{0x0C, 2048, 40000}, {0x07, 42048, 20000}});
  Ref<Disk> disk = DeviceManager::getDevice(dev);
  ASSERT_TRUE(disk && disk->partitionCount() >= 2);
  // The expected texts come from the same formatters as the app's, so the test checks which of
  // them is used for which kind and with which index, not their wording. An image source uses the
  // shorter titles and adds the file name without its extension, also when that is in capitals.
  struct Row {
    u32 kind;
    i32 partition;
    std::string expected;
  } rows[] = {
      {1, -1, "disk:" + text(formatDiskEntry(disk, dev))},
      {2, 1, "partition:" + text(formatDiskEntry(disk, dev)) + "|" + text(formatPartitionEntry(disk->partition(1), 1))},
      {3, 0, "several:" + text(formatDiskTitle(disk, dev)) + "|" + text(formatPartitionTitle(disk->partition(0), 0)) +
                 "|" + text(stripImgExtension(S("Monday.IMG")))},
  };
  for (const Row& r : rows) {
    at(1, r.kind, 1);
    ui().sourceDevice = static_cast<i32>(dev);
    ui().sourcePartition = r.partition;
    ui().sourceImageName = "Monday.IMG";
    EXPECT_TRUE(app().next(true));
    EXPECT_EQ(ui().source, r.expected);
    EXPECT_EQ(ui().currentStep, 2u);
    EXPECT_TRUE(sameObject(I::srcDisk(app()), disk));
    EXPECT_EQ(I::srcPartition(app()), r.partition);
  }
}

TEST_F(Steps, AnImageTargetStartsTheEstimateOfTheSourceAndWaitsForIt) {
  u32 dev = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  Ref<Disk> disk = DeviceManager::getDevice(dev);
  struct Row {
    u32 kind;
    i32 partition;
    bool partitionDevice;
  } rows[] = {{1, -1, false}, {2, 0, true}};
  for (const Row& r : rows) {
    at(1, r.kind, 3);
    ui().sourceDevice = static_cast<i32>(dev);
    ui().sourcePartition = r.partition;
    ui().calls.clear();
    // Here next() returns false although the step has moved on. A caller cannot take false as
    // "still on the old step"; the wizard is shown step 2 later, when the estimate arrives.
    EXPECT_FALSE(app().next(true));
    // The step moves on; the wizard shows it once the estimate is in.
    EXPECT_EQ(I::step(app()), 2u);
    EXPECT_FALSE(ui().called("setStep(2)"));
    EXPECT_TRUE(ui().called("startDriveInfo"));
    // The estimate covers what will be copied: the partition's own device for a partition source,
    // the whole disk otherwise.
    Ref<BlockDev> expected = r.partitionDevice ? Ref<BlockDev>(disk->partition(0)) : Ref<BlockDev>(disk);
    EXPECT_TRUE(sameObject(ui().driveInfoDevice, expected));
  }
}

TEST_F(Steps, RestoreOntoPartitionsAsksForTheElementOnlyWhenThereAreSeveral) {
  u32 dev = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  // Only areas of type 1 count as elements. {0, 1, 2} has one and goes straight on, {0, 1, 2, 1}
  // has two and asks. Boot areas and gaps do not add to the number.
  struct Row {
    std::vector<u32> types;
    bool asks;
  } rows[] = {
      {{0, 1}, false},
      {{0, 1, 2}, false},
      {{0, 1, 2, 1}, true},
      {{0, 1, 1, 1}, true},
  };
  for (const Row& r : rows) {
    Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
    for (u32 t : r.types) list->append(area(t, 100));
    c.engine->imageAreas = list;
    c.engine->analyses.clear();
    ui().dialogs.clear();
    at(1, 3, 2);
    ui().sourceDevice = static_cast<i32>(dev);
    ui().sourcePartition = 0;
    ui().sourceImage = namedImage("Backup.img");
    EXPECT_EQ(app().next(true), !r.asks);
    EXPECT_EQ(ui().opened("openElementChoiceDialog"), r.asks);
    // The image on the partition's volume: the medium starts at the partition's first sector.
    EXPECT_EQ(c.engine->analyses, std::vector<std::string>{"image:2048:Backup.img"});
    // While the question is open, and also when none was needed, no element is set, which stands
    // for the whole image.
    EXPECT_EQ(I::srcElement(app()), -1);
  }
}

TEST_F(Steps, ChoosingTheSecondElementGoesOnWithIt) {
  u32 dev = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  // An element's index counts the type 1 areas and skips the boot area: index 0 is the one with
  // tag 1, index 1 the one with tag 2.
  c.engine->imageAreas = areas({area(0, 63), area(1, 100, 1), area(1, 200, 2)});
  at(1, 3, 2);
  ui().sourceDevice = static_cast<i32>(dev);
  ui().sourcePartition = 0;
  ui().sourceImage = namedImage("Backup.img");
  EXPECT_FALSE(app().next(true));
  ASSERT_TRUE(ui().choiceAreas);
  // Cancelled: nothing happens.
  app().selectSrcImageElement(ElementChoice{});
  EXPECT_EQ(I::step(app()), 1u);
  ElementChoice second;
  second.index = 1;
  second.area = area(1, 200, 2);
  // The list is emptied so that the check at the end shows that the accepted choice goes on to the
  // next step without reading the image a second time.
  c.engine->analyses.clear();
  app().selectSrcImageElement(second);
  EXPECT_EQ(I::srcElement(app()), 1);
  EXPECT_EQ(I::srcElementArea(app()).tag, 2u);
  EXPECT_EQ(I::step(app()), 2u);
  EXPECT_TRUE(c.engine->analyses.empty());  // chosen: not analysed again
}

TEST_F(Steps, AnUnreadableImageGivesTheRestoreErrorNeverACrash) {
  u32 dev = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  // A null list is how the engine says that it could not read the image, as opposed to an empty
  // list.
  c.engine->imageAreas = nullptr;
  at(1, 3, 2);
  ui().sourceDevice = static_cast<i32>(dev);
  ui().sourcePartition = 0;
  ui().sourceImage = namedImage("Broken.img");
  EXPECT_FALSE(app().next(true));
  EXPECT_EQ(I::step(app()), 1u);
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openCopyErrorDialog(80001003,3,2)"});
  // The dialog's answer (the fatal form leads to finishCheck) starts no end-of-copy chain.
  app().finishCheck();
  EXPECT_EQ(ui().dialogs.size(), 1u);
  EXPECT_FALSE(app().bootRecordFixup()->targetsWiped());
  EXPECT_FALSE(app().bootRecordFixup()->isRunning());
}

TEST_F(Steps, TargetRefusalsOpenTheirDialog) {
  u32 small = addMemoryDisk(1000, 512, "IDE000");
  u32 big = addMemoryDisk(k2p32, 512, "IDE001");
  u32 justBelow = addMemoryDisk(k2p32 - 1, 512, "IDE010");
  // Kinds 2 and 3 need a partition as well as a device, so a device alone is refused. The missing
  // choice has its own dialog for disks and a common one for the other two kinds. The size limit
  // is lifted for an image source here too.
  struct Row {
    u32 srcKind, dstKind;
    std::vector<u32> devices, partitions;
    bool imageValid, imageOk;
    u32 imageCode;
    const char* dialog;
    bool ok;
  } rows[] = {
      {1, 1, {}, {}, true, true, 0, "openNoTargetDiskDialog", false},
      {1, 2, {}, {}, true, true, 0, "openNoTargetDialog", false},
      {1, 3, {}, {}, true, true, 0, "openNoTargetDialog", false},
      {1, 2, {small}, {}, true, true, 0, "openNoTargetDialog", false},
      {1, 3, {small}, {0}, false, true, 0, nullptr, false},
      {1, 3, {small}, {0}, true, false, 4098, "openImageTargetErrorDialog(4098)", false},
      {1, 1, {big}, {}, true, true, 0, "openDiskTooLargeDialog", false},
      // Every target is checked, not only the first.
      {1, 1, {small, big}, {}, true, true, 0, "openDiskTooLargeDialog", false},
      {1, 1, {small, justBelow}, {}, true, true, 0, nullptr, true},
      {3, 1, {big}, {}, true, true, 0, nullptr, true},
      {1, 1, {99}, {}, true, true, 0, "openNoTargetDiskDialog", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.dstKind) + "/" + std::to_string(r.devices.size()));
    ui().dialogs.clear();
    at(2, r.srcKind, r.dstKind);
    // The source step is not run in this test, so the disk it would have left is put in by hand.
    I::srcDisk(app()) = DeviceManager::getDevice(small);
    ui().targetDevices = TArray<u32>();
    // The arrays are built anew for each row, since the wizard's choice is a full list and not an
    // addition to the last one.
    for (u32 d : r.devices) ui().targetDevices.append(d);
    ui().targetPartitions = TArray<u32>();
    for (u32 p : r.partitions) ui().targetPartitions.append(p);
    ui().targetImageValid = r.imageValid;
    ui().imageTargetOk = r.imageOk;
    ui().imageTargetCode = r.imageCode;
    EXPECT_EQ(app().next(true), r.ok);
    EXPECT_EQ(I::step(app()), r.ok ? 3u : 2u);
    if (r.dialog)
      EXPECT_EQ(ui().dialogs, std::vector<std::string>{r.dialog});
    else
      EXPECT_TRUE(ui().dialogs.empty());
  }
}

TEST_F(Steps, TargetRowOfOneAndOfSeveralTargets) {
  u32 d0 = addPartitionedDisk(100000, {{0x0C, 2048, 40000}, {0x07, 42048, 20000}}, 512, "IDE000");
  u32 d1 = addPartitionedDisk(100000, {{0x0C, 2048, 40000}}, 512, "IDE001");
  Ref<Disk> disk0 = DeviceManager::getDevice(d0);
  // Two target disks or partitions give a summary in place of a name. Partitions of one disk are
  // listed under that disk; partitions of two disks are listed under a count, "2" and the word for
  // disks.
  struct Row {
    u32 kind;
    std::vector<u32> devices, partitions;
    std::string expected;
  } rows[] = {
      {1, {d0}, {}, "disk:" + text(formatDiskEntry(disk0, d0))},
      {1, {d0, d1}, {}, "disk:" + text(formatDiskList(TArray<u32>()))},
      {2, {d0}, {1}, "partition:" + text(formatDiskEntry(disk0, d0)) + "|" + text(formatPartitionEntry(disk0->partition(1), 1))},
      {3, {d0}, {0}, "several:" + text(formatDiskTitle(disk0, d0)) + "|" + text(formatPartitionTitle(disk0->partition(0), 0)) + "|store"},
      {2, {d0, d0}, {0, 1}, ""},
      {2, {d0, d1}, {1, 0}, ""},
  };
  // The rows are not const because the texts of the rows with two targets need the arrays built in
  // the loop. The placeholders in the table are replaced before the comparison.
  for (Row& r : rows) {
    at(2, 1, r.kind);
    I::srcDisk(app()) = DeviceManager::getDevice(d1);
    TArray<u32> devices, partitions;
    for (u32 d : r.devices) devices.append(d);
    for (u32 p : r.partitions) partitions.append(p);
    ui().targetDevices = devices;
    ui().targetPartitions = partitions;
    ui().targetImageName = "store.img";
    ASSERT_TRUE(app().next(true));
    if (r.kind == 1 && r.devices.size() == 2) r.expected = "disk:" + text(formatDiskList(devices));
    if (r.kind == 2 && r.devices.size() == 2 && r.devices[0] == r.devices[1])
      r.expected = "partition:" + text(formatDiskEntry(disk0, d0)) + "|" + text(formatPartitionList(partitions));
    if (r.kind == 2 && r.devices.size() == 2 && r.devices[0] != r.devices[1])
      r.expected = "partition:" + text(StrConv::str(2u)->append(" ")->append(uiText(TextId::kCommonDisks))) + "|" +
                   text(formatDiskPartitionList(devices, partitions));
    EXPECT_EQ(ui().target, r.expected);
    EXPECT_EQ(ui().currentStep, 3u);
    // The app keeps one partition entry per device even where the wizard gave none: the first row
    // has one disk and no partition and still ends with one entry. Later steps can therefore use
    // one index for both arrays.
    EXPECT_EQ(I::dstPartitions(app()).count(), r.devices.size());
  }
}

TEST_F(Steps, SectorRangeEnds) {
  u32 src = addMemoryDisk(10000, 512, "IDE000");
  u32 t1 = addMemoryDisk(1000, 512, "IDE001");
  u32 t2 = addMemoryDisk(2000, 512, "IDE010");
  // Both ends count, so the last valid sector is the size minus one: 9999 for 10000 sectors. A
  // range of one sector, 7..7, is fine, and one whose end lies before its start is not.
  struct Row {
    bool source;  // range 1 (option 16) or range 2 (option 24)
    u64 first, last;
    bool ok;
  } rows[] = {
      {true, 0, 9999, true},  {true, 0, 10000, false}, {true, 5, 4, false}, {true, 9999, 9999, true},
      {true, 7, 7, true},
      // The targets' range must fit the smallest target (1000 sectors), not the largest.
      {false, 0, 999, true},  {false, 0, 1000, false}, {false, 0, 1999, false}, {false, 10, 9, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.first) + ".." + std::to_string(r.last));
    ui().dialogs.clear();
    at(3, 1, 1);
    I::srcDisk(app()) = DeviceManager::getDevice(src);
    I::dstDevices(app()) = TArray<u32>();
    I::dstDevices(app()).append(t1);
    I::dstDevices(app()).append(t2);
    I::dstPartitions(app()) = TArray<u32>(2);
    // With all the options at 0 and one range switched on, a refusal can only come from the range
    // under test.
    for (u32& o : ui().options) o = 0;
    ui().options[r.source ? CopyOption::kSourceRange : CopyOption::kTargetRange] = 1;
    (r.source ? ui().range1 : ui().range2)[0] = r.first;
    (r.source ? ui().range1 : ui().range2)[1] = r.last;
    EXPECT_EQ(app().next(true), r.ok);
    EXPECT_EQ(ui().opened("openSizeRangeDialog"), !r.ok);
    if (r.ok) {
      // An accepted range is stored in the app's own fields, which is where setupCopy() finds it
      // when it builds the windows.
      EXPECT_EQ(r.source ? I::srcRangeFirst(app()) : I::dstRangeFirst(app()), r.first);
      EXPECT_EQ(r.source ? I::srcRangeLast(app()) : I::dstRangeLast(app()), r.last);
      EXPECT_EQ(ui().currentStep, 4u);
    }
  }
}

TEST_F(Steps, PartitionSourceRangeIsCheckedAgainstThePartition) {
  u32 src = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  at(3, 2, 1);
  I::srcDisk(app()) = DeviceManager::getDevice(src);
  I::srcPartition(app()) = 0;
  I::dstDevices(app()).append(addMemoryDisk(100000, 512, "IDE001"));
  ui().options[CopyOption::kSourceRange] = 1;
  ui().range1[0] = 0;
  // The numbers are relative to the partition, which has 40000 sectors, so 40000 is one too many
  // although the disk has 100000. The next try with 39999 needs no reset, as the refusal left the
  // step where it was.
  ui().range1[1] = 40000;
  EXPECT_FALSE(app().next(true));
  ui().range1[1] = 39999;
  EXPECT_TRUE(app().next(true));
}

TEST(CanResizeExt, OneBootAreaAndOneDataPartition) {
  Ref<TList<AreaInfo>> list = areas({area(0, 63), area(1, 1000), area(2, 5000)});
  // 63 + 63 (boot area) + 1000 + 63 (data partition) = 1,189; the gap counts nothing.
  EXPECT_FALSE(TarvikApp::canResizeExt(list, 1189));
  // The size has to exceed the sum: 1189 itself is too small and 1190 is enough. The empty list
  // below needs the fixed 63 alone and so passes from 64 on. A missing list is refused whatever
  // the size.
  EXPECT_TRUE(TarvikApp::canResizeExt(list, 1190));
  EXPECT_FALSE(TarvikApp::canResizeExt(nullptr, ~u64{0}));
  EXPECT_TRUE(TarvikApp::canResizeExt(TList<AreaInfo>::create(), 64));
  EXPECT_FALSE(TarvikApp::canResizeExt(TList<AreaInfo>::create(), 63));
}

TEST_F(Steps, DefaultOptions) {
  // Seven is a value that no default uses, so it marks the options that setDefaultOptions() leaves
  // alone.
  for (u32& o : ui().options) o = 7;
  app().setDefaultOptions();
  // The options missing from this table must keep what the user had. In both groups of access
  // flags, 9 to 15 and 17 to 23, the last one is off by default and the other six are on.
  std::map<u32, u32> expected = {{2, 0},  {4, 1},  {5, 1},  {6, 1},  {26, 0}, {9, 1},  {10, 1}, {11, 1},
                                 {12, 1}, {13, 1}, {14, 1}, {15, 0}, {17, 1}, {18, 1}, {19, 1}, {20, 1},
                                 {21, 1}, {22, 1}, {23, 0}};
  for (u32 id = 0; id < CopyOption::kCount; ++id)
    EXPECT_EQ(ui().options[id], expected.count(id) ? expected[id] : 7u) << id;
}

TEST_F(Steps, OptionsForTheDevicesTakeTheirFlagsAndSizes) {
  // The third argument says which flags the device supports, the fourth which are on. The source
  // supports 0x1, 0x2, 0x200 and 0x1000000 and has the first and last on, so four boxes are
  // enabled and two of those are ticked.
  Ref<scanfx::FlagDev> sdev = scanfx::FlagDev::create(512, 8000, 0x1 | 0x2 | 0x200 | 0x1000000, 0x1 | 0x1000000);
  Ref<scanfx::FlagDev> tdev = scanfx::FlagDev::create(512, 3000, 0x4 | 0x8, 0x8);
  u32 s = DeviceManager::addDevice(Disk::create(Ref<BlockDev>(sdev), S("IDE000")));
  u32 t = DeviceManager::addDevice(Disk::create(Ref<BlockDev>(tdev), S("IDE001")));
  u32 t2 = addMemoryDisk(2000, 512, "IDE010");
  at(2, 1, 1);
  I::srcDevice(app()) = static_cast<i32>(s);
  I::srcDisk(app()) = DeviceManager::getDevice(s);
  I::dstDevices(app()).append(t);
  I::dstDevices(app()).append(t2);
  app().updateOptionsForDevices();
  // The positions stand for the same flags in both groups: 0 is 0x1, 1 is 0x2, 2 is 0x4, 3 is 0x8,
  // 4 is 0x200 and 6 is 0x1000000. An option whose flag is unsupported is both off and disabled.
  const u32 srcOn[] = {1, 0, 0, 0, 0, 0, 1}, srcEnabled[] = {1, 1, 0, 0, 1, 0, 1};
  const u32 dstOn[] = {0, 0, 0, 1, 0, 0, 0}, dstEnabled[] = {0, 0, 1, 1, 0, 0, 0};
  for (u32 k = 0; k < 7; ++k) {
    EXPECT_EQ(ui().options[9 + k], srcOn[k]) << k;
    EXPECT_EQ(ui().enabled[9 + k], srcEnabled[k] != 0) << k;
    EXPECT_EQ(ui().options[17 + k], dstOn[k]) << k;
    EXPECT_EQ(ui().enabled[17 + k], dstEnabled[k] != 0) << k;
  }
  // The proposed range is the whole device with its end included, so 8000 sectors give 7999. For
  // the targets the smaller one sets the end, since a range up to 2999 would run past the disk of
  // 2000.
  EXPECT_EQ(ui().range1[1], 7999u);
  EXPECT_EQ(ui().range2[1], 1999u);  // the smallest target
  EXPECT_EQ(ui().options[CopyOption::kScreenSetting5], 1u);
  EXPECT_EQ(ui().options[CopyOption::kCopyGaps], 1u);
  EXPECT_FALSE(ui().enabled[CopyOption::kCopyGaps]);
  EXPECT_FALSE(ui().enabled[CopyOption::kWriteErrorLimitOn]);
  // The source as the first target, or one target twice: option 5 off.
  I::dstDevices(app()) = TArray<u32>();
  // The function is called again on the same app, so option 5 must be switched off actively; the
  // call before has left it on.
  I::dstDevices(app()).append(s);
  app().updateOptionsForDevices();
  EXPECT_EQ(ui().options[CopyOption::kScreenSetting5], 0u);
  I::dstDevices(app()) = TArray<u32>();
  I::dstDevices(app()).append(t);
  I::dstDevices(app()).append(t);
  app().updateOptionsForDevices();
  EXPECT_EQ(ui().options[CopyOption::kScreenSetting5], 0u);
}

TEST_F(Steps, ClearingSectorThreeIsOfferedForADiskCopyWhoseSourceHasData) {
  // Three things are needed for the offer: a disk source, a disk target and a byte other than zero
  // in sector 3 of the source. Rows three and four have the byte and fail on the kinds.
  struct Row {
    u32 srcKind, dstKind, blockSize;
    u32 offset;  // where in sector 3 a byte is set; all ones for none
    bool offered;
  } rows[] = {
      {1, 1, 512, 100, true},     {1, 1, 512, 0xFFFFFFFFu, false}, {2, 2, 512, 100, false},
      {1, 2, 512, 100, false},
      // A byte past the first 512 of a 4096-byte sector counts as well.
      {1, 1, 4096, 3000, true},   {1, 1, 4096, 0xFFFFFFFFu, false},
  };
  for (const Row& r : rows) {
    DeviceManager::reset();
    Ref<MemBlockDev> m;
    u32 s = addMemoryDisk(1000, r.blockSize, "IDE000", &m);
    if (r.offset != 0xFFFFFFFFu) {
      std::vector<u8> sector(r.blockSize, 0);
      sector[r.offset] = 0x5A;
      m->write(3, 1, sector.data());
    }
    at(2, r.srcKind, r.dstKind);
    I::srcDisk(app()) = DeviceManager::getDevice(s);
    I::dstDevices(app()) = TArray<u32>();
    I::dstDevices(app()).append(addMemoryDisk(1000, r.blockSize, "IDE001"));
    // The option starts switched on, so the 0 expected below shows that it is turned off each
    // time, also when it is offered. The user has to choose it anew for every pair of devices.
    ui().options[CopyOption::kClearSector3] = 1;
    app().updateOptionsForDevices();
    EXPECT_EQ(ui().enabled[CopyOption::kClearSector3], r.offered) << r.blockSize << "/" << r.offset;
    EXPECT_EQ(ui().options[CopyOption::kClearSector3], 0u);
  }
}

TEST_F(Steps, ModeSummary) {
  auto item = [](u32 key, bool on) {
    return text(uiText(key)) + "=" + text(uiText(on ? TextId::kCommonOn : TextId::kCommonOff));
  };
  // The fourth entry has two sources. With a disk or partition target it follows option 26, as in
  // the first two rows; with an image target it follows the image screen's switch, and option 26
  // is ignored. A restore has no fourth entry, whatever both say.
  struct Row {
    u32 srcKind, dstKind;
    u32 o0, o1, o2, o26;
    bool toggle;
    int fourth;  // -1 none, 0 off, 1 on
  } rows[] = {
      {1, 1, 1, 0, 1, 1, false, 1}, {1, 1, 0, 1, 0, 0, true, 0}, {1, 3, 0, 0, 0, 0, true, 1},
      {3, 1, 1, 1, 1, 1, true, -1}, {2, 3, 0, 0, 1, 1, false, 0},
  };
  for (const Row& r : rows) {
    at(3, r.srcKind, r.dstKind);
    ui().options[0] = r.o0, ui().options[1] = r.o1, ui().options[2] = r.o2, ui().options[26] = r.o26;
    ui().imageOption = r.toggle;
    app().updateModeSummary();
    std::string expected = item(TextId::kSummaryVelocan, r.o0) + "  |  " + item(TextId::kSummaryGuardel, r.o1) +
                           "  |  " + item(TextId::kOptionVerify, r.o2);
    if (r.fourth >= 0) expected += "  |  " + item(TextId::kSummaryLumora, r.fourth == 1);
    EXPECT_EQ(ui().optionsText, expected);
  }
}

TEST_F(Steps, AnalysisOfADeviceSourceOffersTheChooserWhenTheAreasFit) {
  u32 src = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  u32 t1 = addMemoryDisk(200000, 512, "IDE001");
  u32 t2 = addMemoryDisk(150000, 512, "IDE010");
  // The areas must fit the smallest target with a sector to spare. With 147825 data sectors the
  // sum is 63 + 2048 + 147825 + 63 = 149999, below 150000, so the chooser opens. One sector more
  // makes it 150000 and it does not.
  struct Row {
    u64 dataSize;
    bool offered;
  } rows[] = {{150000 - 63 - 2048 - 63 - 1, true}, {150000 - 63 - 2048 - 63, false}};
  for (const Row& r : rows) {
    ui().dialogs.clear();
    c.engine->analyses.clear();
    c.engine->deviceAreas = areas({area(0, 2048), area(1, r.dataSize)});
    at(3, 2, 1);
    I::srcDevice(app()) = static_cast<i32>(src);
    I::srcPartition(app()) = 0;
    I::dstDevices(app()) = TArray<u32>();
    I::dstDevices(app()).append(t1);
    I::dstDevices(app()).append(t2);
    I::dstPartitions(app()) = TArray<u32>(2);
    // Both rows move on. Areas that are too big for a resize do not stop the copy, they just take
    // away the chooser.
    EXPECT_TRUE(app().next(true));
    EXPECT_EQ(c.engine->analyses, std::vector<std::string>{"device:2048"});
    EXPECT_EQ(ui().opened("openPartitionHandlingDialog(2)"), r.offered);
    if (r.offered) {
      ASSERT_EQ(ui().handlingSizes.count(), 2u);
      EXPECT_EQ(ui().handlingSizes.at(0), 200000u);
      EXPECT_EQ(ui().handlingSizes.at(1), 150000u);
    }
    // Opening the chooser decides nothing yet. The flag changes when the answer comes in through
    // setResizeChoice().
    EXPECT_FALSE(I::resizeFs(app()));
  }
}

TEST_F(Steps, AnalysisOfAnImageSourceKeepsTheChosenElementOnly) {
  u32 src = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  u32 t = addPartitionedDisk(400000, {{0x0C, 2048, 300000}}, 512, "IDE001");
  c.engine->imageAreas = areas({area(0, 63), area(1, 100, 10), area(2, 5), area(1, 200, 11), area(1, 300, 12)});
  at(3, 3, 2);
  I::srcDevice(app()) = static_cast<i32>(src);
  I::srcPartition(app()) = 0;
  // Element 1 is the second area of type 1, with the boot area and the gap skipped: the tags 10,
  // 11 and 12 are elements 0, 1 and 2. The chooser must get that area alone, since nothing else
  // will be written.
  I::srcElement(app()) = 1;
  I::dstDevices(app()).append(t);
  I::dstPartitions(app()).append(0);
  ui().sourceImage = namedImage("Week.img");
  EXPECT_TRUE(app().next(true));
  EXPECT_EQ(c.engine->analyses, std::vector<std::string>{"image:2048:Week.img"});
  ASSERT_TRUE(ui().handlingAreas);
  ASSERT_EQ(ui().handlingAreas->count(), 1u);
  EXPECT_EQ(ui().handlingAreas->get(0).tag, 11u);
  // For a partition target the room is the partition's 300000 sectors, not the disk's 400000.
  EXPECT_EQ(ui().handlingSizes.at(0), 300000u);
}

TEST_F(Steps, AnUnreadableImageAtTheAnalysisKeepsTheOptionsStep) {
  u32 src = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  c.engine->imageAreas = nullptr;
  at(3, 3, 1);
  I::srcDevice(app()) = static_cast<i32>(src);
  I::srcPartition(app()) = 0;
  I::dstDevices(app()).append(addMemoryDisk(100000, 512, "IDE001"));
  I::dstPartitions(app()).append(0xFFFFFFFFu);
  ui().sourceImage = namedImage("Gone.img");
  // Unlike areas that do not fit, an image that cannot be read does stop the step, so that the
  // user can go back and choose another. The dialog carries the same code as at the source step.
  EXPECT_FALSE(app().next(true));
  EXPECT_EQ(I::step(app()), 3u);
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openCopyErrorDialog(80001003,3,1)"});
}

// The analysis serves the resize question, which makes no sense when the target is a file, so the
// engine is not asked at all.
TEST_F(Steps, AnImageTargetIsNotAnalysed) {
  u32 src = addPartitionedDisk(100000, {{0x0C, 2048, 40000}});
  at(3, 1, 3);
  I::srcDevice(app()) = static_cast<i32>(src);
  I::dstDevices(app()).append(addPartitionedDisk(100000, {{0x0C, 2048, 40000}}, 512, "IDE001"));
  I::dstPartitions(app()).append(0);
  EXPECT_TRUE(app().next(true));
  EXPECT_TRUE(c.engine->analyses.empty());
  EXPECT_FALSE(ui().opened("openPartitionHandlingDialog"));
}

TEST_F(Steps, ResizeChoice) {
  at(4, 1, 1);
  Ref<TList<AreaInfo>> list = areas({area(1, 10)});
  app().setResizeChoice(true, list, false);
  EXPECT_TRUE(I::resizeFs(app()));
  EXPECT_TRUE(I::resizeChosen(app()));
  EXPECT_TRUE(sameObject(I::resizeAreas(app()), list));
  app().setResizeChoice(false, nullptr, false);
  EXPECT_FALSE(I::resizeFs(app()));
  EXPECT_FALSE(I::resizeChosen(app()));
  // Cancelling overrides the other two arguments: although a resize and a list are passed, both
  // are dropped, and the step falls from 4 back to 3.
  app().setResizeChoice(true, list, true);  // cancelled: back to the options
  EXPECT_FALSE(I::resizeFs(app()));
  EXPECT_FALSE(I::resizeAreas(app()));
  EXPECT_EQ(I::step(app()), 3u);
}

// restart() has to undo three things at once: the device list, the app's choice with its task, and
// what the screens show. The test fills each of them first, so that a part left out would be seen.
// The kinds return to disk to disk, and -1 stands for no device or partition.
TEST_F(Steps, ResetAndRestart) {
  addMemoryDisk(1000);
  at(3, 2, 3);
  I::srcDevice(app()) = 0;
  I::dstDevices(app()).append(0);
  I::task(app()) = Ref<CopyTask>(newFakeTask());
  app().restart();
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u);
  EXPECT_EQ(I::step(app()), 0u);
  EXPECT_EQ(I::srcKind(app()), 1u);
  EXPECT_EQ(I::dstKind(app()), 1u);
  EXPECT_EQ(I::srcDevice(app()), -1);
  EXPECT_EQ(I::srcPartition(app()), -1);
  EXPECT_EQ(I::dstDevices(app()).count(), 0u);
  EXPECT_FALSE(I::task(app()));
  for (const char* call : {"releaseScreens", "setStep(0)", "setSourceDevice(-1)", "setTargetDevice(-1)",
                           "setSourcePartition(-1)", "setTargetPartition(-1)", "setCopyKinds(1,1,0)"})
    EXPECT_TRUE(ui().called(call)) << call;
  EXPECT_EQ(ui().currentStep, 0u);
  EXPECT_EQ(ui().options[CopyOption::kProgressFlag], 1u);
}
