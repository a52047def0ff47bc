// The partition-handling chooser's sizes and answers, and the list-selection dialog.
#include "dialogs_fixture.h"
#include "partitionchoice_internal.h"
#include "svc/hid/keys.h"
#include "ui/dialogs/partitionchoice.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

// Checks how partition sizes are planned for one or more targets, and how the two dialogs built on
// area lists report their answers. planPartitionSizing() turns areas and target sizes into layout
// items; a test changes those items as a user would, and computeTargetSizes() writes one size per
// target back into the areas. The plan takes its limits from the areas, so it must be made again
// after an area changes. Areas count in sectors and items in MiB, 2048 sectors each. The dialog
// tests then compare the calls recorded by the app object.
constexpr u64 kMiB = 2048;

// A maximum of 0 means that the area cannot grow: its current size becomes its maximum too.
AreaInfo area(u32 type, u64 sectors, u64 maximum = 0, const char* fs = "FAT32") {
  AreaInfo a;
  a.type = type;
  a.currentSize = sectors;
  a.maximumSize = maximum ? maximum : sectors;
  a.fileSystemName = S(fs);
  a.name = S("DATA");
  return a;
}

Ref<TList<AreaInfo>> list(std::initializer_list<AreaInfo> areas) {
  Ref<TList<AreaInfo>> l = TList<AreaInfo>::create();
  for (const AreaInfo& a : areas) l->append(a);
  return l;
}

TArray<u64> sizes(std::initializer_list<u64> v) {
  TArray<u64> a;
  for (u64 x : v) a.append(x);
  return a;
}

// Returns one size per target for area k, in the order of the targets. The index is that of the
// area list, not of the layout items.
std::vector<u64> targetSizes(const Ref<TList<AreaInfo>>& areas, u32 k) {
  const AreaInfo a = areas->get(k);
  return std::vector<u64>(a.targetSizes.data(), a.targetSizes.data() + a.targetSizes.count());
}

TEST(PartitionSizing, TheOverheadAndTheFreeSpaceOfTheSmallestTarget) {
  Ref<TList<AreaInfo>> areas = list({area(kAreaBootArea, 63), area(kAreaDataPartition, 20971520, 100000000),
                                      area(kAreaGap, 5000), area(kAreaDataPartition, 62914560, 100000000, "")});
  const PartitionSizing s = planPartitionSizing(areas, sizes({104857600, 209715200}));
  // Every target loses the same 252 sectors, whatever its size, before anything is shared out.
  EXPECT_EQ(s.targetSectors.at(0), 104857600u - 252);
  EXPECT_EQ(s.targetSectors.at(1), 209715200u - 252);
  EXPECT_EQ(s.smallestTarget, 104857600u - 252);
  ASSERT_EQ(s.items->count(), 3u);
  EXPECT_EQ(s.items->get(0)->sizeMB, 10240u);
  // The items leave out the boot area and the gap, so the second item has to remember that it
  // stands for area 3.
  EXPECT_EQ(s.items->get(1)->areaIndex, 3);
  EXPECT_TRUE(s.items->get(1)->fileSystemName->equals("RAW"));
  Ref<LayoutItem> free = s.items->get(2);
  EXPECT_EQ(free->type, LayoutItem::kFreeSpace);
  EXPECT_EQ(free->areaIndex, -1);
  // 104857600 - 252 - 20971520 - 62914560 = 20971268 sectors, which is 10239 whole MiB. The gap is
  // not taken off; with its 5000 sectors the result would be 10237.
  EXPECT_EQ(free->sizeMB, 10239u);
  EXPECT_EQ(free->sourceMB, 0u);
}

// Shared setup for the size computation. The first partition has five sectors more than a whole
// number of MiB, which shows whether a size was kept exactly or rounded.
class Sizes : public ::testing::Test {
 protected:
  // Two data partitions of 10 and 30 GiB that can grow to 200 GiB, targets of 50 and 100 GiB.
  void SetUp() override {
    areas = list({area(kAreaBootArea, 63), area(kAreaDataPartition, 10240 * kMiB + 5, 200 * 1024 * kMiB),
                  area(kAreaDataPartition, 30720 * kMiB, 200 * 1024 * kMiB)});
    plan = planPartitionSizing(areas, sizes({50 * 1024 * kMiB, 100 * 1024 * kMiB}));
  }
  // Adds up the two data partitions on one target; the boot area at index 0 has no sizes to add.
  u64 sum(u32 target) {
    u64 n = 0;
    for (u32 k : {1u, 2u}) n += targetSizes(areas, k).at(target);
    return n;
  }
  // computeTargetSizes() writes its results into this list, so the tests read them here and not
  // from the plan.
  Ref<TList<AreaInfo>> areas;
  PartitionSizing plan;
};

TEST_F(Sizes, KeepGivesEveryTargetTheExactSizes) {
  computeTargetSizes(plan.items, areas, plan.targetSectors, plan.smallestTarget, false);
  // The plan holds whole MiB, yet the five odd sectors survive: without fitting, the size comes
  // from the area and not from the item.
  EXPECT_EQ(targetSizes(areas, 1), (std::vector<u64>{10240 * kMiB + 5, 10240 * kMiB + 5}));
  EXPECT_EQ(targetSizes(areas, 2), (std::vector<u64>{30720 * kMiB, 30720 * kMiB}));
  EXPECT_TRUE(targetSizes(areas, 0).empty()) << "the boot area gets no sizes";
}

TEST_F(Sizes, FitScalesLargerTargetsAndGivesWhatIsLeftToThePartitionsThatCanGrow) {
  // The user fitted the smallest target: the first partition took all the free space.
  plan.items->get(0)->sizeMB += plan.items->get(2)->sizeMB;
  plan.items->get(2)->sizeMB = 0;
  computeTargetSizes(plan.items, areas, plan.targetSectors, plan.smallestTarget, true);
  // A changed partition gets whole MiB (and, being the first that can grow, what the MiB leave
  // of the target); an unchanged one keeps its exact size on the smallest target.
  EXPECT_GE(targetSizes(areas, 1).at(0), plan.items->get(0)->sizeMB * kMiB);
  // The item now holds 10240 + 10239 = 20479 MiB. The target leaves 20480 MiB less 252 sectors
  // beside the second partition, which is 20479 MiB and 1796 sectors; the odd sectors go to this
  // partition.
  EXPECT_LT(targetSizes(areas, 1).at(0), plan.items->get(0)->sizeMB * kMiB + kMiB);
  EXPECT_EQ(targetSizes(areas, 2).at(0), 30720 * kMiB);
  // Both targets are filled to their last sector, never beyond.
  EXPECT_EQ(sum(0), plan.targetSectors.at(0));
  EXPECT_EQ(sum(1), plan.targetSectors.at(1));
  // On the larger target the second partition grows as well, although the user left it unchanged
  // on the smallest one.
  EXPECT_GT(targetSizes(areas, 2).at(1), 30720 * kMiB);
}

TEST_F(Sizes, NoSizeGoesBeyondTheAreasMaximumAndTheSurplusGoesToTheOthers) {
  // The second partition can grow by 1 GiB only.
  AreaInfo b = areas->get(2);
  b.maximumSize = 31744 * kMiB;
  // The area was read as a copy, so it has to be set back before the new plan can see the lower
  // maximum.
  areas->set(2, b);
  plan = planPartitionSizing(areas, sizes({50 * 1024 * kMiB, 100 * 1024 * kMiB}));
  // The user fitted the smallest target: the second grew a little, the first took the rest.
  plan.items->get(1)->sizeMB = 31000;
  // The second item took 31000 - 30720 = 280 MiB of the free space, so the first gets the
  // remaining 10239 - 280 = 9959 MiB.
  plan.items->get(0)->sizeMB += plan.items->get(2)->sizeMB - 280;
  plan.items->get(2)->sizeMB = 0;
  computeTargetSizes(plan.items, areas, plan.targetSectors, plan.smallestTarget, true);
  for (u32 t = 0; t < 2; ++t) {
    EXPECT_LE(targetSizes(areas, 2).at(t), 31744 * kMiB) << t;
    EXPECT_GE(targetSizes(areas, 1).at(t), 10240 * kMiB + 5) << t;
  }
  // On the larger target what the second could not take went to the first.
  EXPECT_EQ(targetSizes(areas, 2).at(1), 31744 * kMiB);
  EXPECT_EQ(sum(1), plan.targetSectors.at(1));
}

TEST_F(Sizes, WhenNothingCanGrowApplyDoesNotScale) {
  for (u32 k : {1u, 2u}) {
    AreaInfo a = areas->get(k);
    a.maximumSize = a.currentSize;
    areas->set(k, a);
  }
  plan = planPartitionSizing(areas, sizes({50 * 1024 * kMiB, 100 * 1024 * kMiB}));
  // The free space counts as growing; without it nothing grows.
  plan.items->get(2)->sizeMB = plan.items->get(2)->maximumMB;
  computeTargetSizes(plan.items, areas, plan.targetSectors, plan.smallestTarget, true);
  // Fitting is asked for, but the result is the same as when the sizes are kept: exact and equal
  // on both targets.
  EXPECT_EQ(targetSizes(areas, 1), (std::vector<u64>{10240 * kMiB + 5, 10240 * kMiB + 5}));
}

TEST_F(Sizes, ATargetAlreadyOverfullGetsNoRemainder) {
  // More than the larger target holds: the sizes stand, nothing is added.
  plan.items->get(2)->sizeMB = 90000;
  // 10240 + 30720 + 90000 = 130960 MiB is more than the 102400 MiB of the larger target.
  computeTargetSizes(plan.items, areas, plan.targetSectors, plan.smallestTarget, true);
  const std::vector<u64> first = targetSizes(areas, 1);
  computeTargetSizes(plan.items, areas, plan.targetSectors, plan.smallestTarget, true);
  EXPECT_EQ(targetSizes(areas, 1), first) << "sizes are replaced, not appended to";
  // Two runs over two targets must leave two sizes; appending would leave four.
  EXPECT_EQ(targetSizes(areas, 1).size(), 2u);
}

class Chooser : public DialogsTest {};

TEST_F(Chooser, OpensInTheFitModeAndAnswersEachButton) {
  const Ref<TList<AreaInfo>> areas = list({area(kAreaBootArea, 63), area(kAreaDataPartition, 20480, 1000000)});
  struct Row {
    const char* button;
    const char* call;
  };
  // Declining to resize and cancelling both hand over no areas; only the last argument, 1 for
  // cancelled, tells them apart. Escape counts as cancel.
  const Row rows[] = {{"apply", "setResizeChoice(1,areas,0)"},
                      {"no resize", "setResizeChoice(0,null,0)"},
                      {"cancel", "setResizeChoice(0,null,1)"},
                      {"escape", "setResizeChoice(0,null,1)"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.button);
    // Clears the recorded calls, so that each button is judged by its own answer.
    app->clear();
    {
      AppLock lock;
      openPartitionHandlingDialog(frame, areas, sizes({200000, 400000}), 2);
    }
    pump();
    Ref<PartitionHandlingDialog> d = partitionHandlingDialog();
    ASSERT_TRUE(d);
    // Mode 1 is chosen when the dialog opens, so Apply in the first row answers without any mode
    // being clicked.
    EXPECT_TRUE(d->modeButton(1)->isChecked());
    const std::string name = r.button;
    if (name == "apply") GuiProbe::click(GuiProbe::find(t(TextId::kSizesApply).c_str()));
    else if (name == "no resize") GuiProbe::click(GuiProbe::find(t(TextId::kSizesNoResize).c_str()));
    else if (name == "cancel") GuiProbe::click(GuiProbe::find(t(TextId::kSizesCancel).c_str()));
    else GuiProbe::key(Key::kEscape);
    pump();
    EXPECT_EQ(app->calls(), std::vector<std::string>{r.call});
    EXPECT_FALSE(d->dialog()->isVisible());
    if (name == "apply") {
      ASSERT_TRUE(app->lastAreas);
      // One size for each of the two targets shows that the sizes were computed before the areas
      // were handed over.
      EXPECT_EQ(targetSizes(app->lastAreas, 1).size(), 2u);
    }
  }
}

TEST_F(Chooser, TheManualModeShowsItsHint) {
  const Ref<TList<AreaInfo>> areas = list({area(kAreaDataPartition, 20480, 1000000), area(kAreaDataPartition, 40960)});
  {
    AppLock lock;
    openPartitionHandlingDialog(frame, areas, sizes({200000}), 1);
  }
  pump();
  Ref<PartitionHandlingDialog> d = partitionHandlingDialog();
  ASSERT_TRUE(GuiProbe::click(d->modeButton(2)));
  pump();
  EXPECT_EQ(utf8(d->hint()->text()), t(TextId::kSizesManualHint));
  // In this mode the bar cannot be changed; mode 2 locks it and shows the hint.
  EXPECT_TRUE(d->bar()->isLocked());
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-partitionsizes.png").c_str()));
  ASSERT_TRUE(GuiProbe::click(d->modeButton(0)));
  pump();
  EXPECT_EQ(utf8(d->hint()->text()), "");
  // Changing the mode is not an answer: nothing is reported until a button or Escape closes the
  // dialog.
  EXPECT_TRUE(app->calls().empty());
}

class ElementChoiceTest : public DialogsTest {
 protected:
  // Opens the dialog under the lock, releases the lock and lets the events run before the dialog
  // is looked up.
  Ref<ElementChoiceDialog> open(const Ref<TList<AreaInfo>>& areas) {
    {
      AppLock lock;
      openElementChoiceDialog(frame, areas, app);
    }
    pump();
    return elementChoiceDialog();
  }
};

TEST_F(ElementChoiceTest, RowsCountTheDataPartitionsAndOkReportsTheChosenOne) {
  Ref<TList<AreaInfo>> areas = list({area(kAreaBootArea, 63), area(kAreaDataPartition, 4096, 0, "FAT32"),
                                      area(kAreaGap, 100), area(kAreaDataPartition, 8192, 0, "NTFS"),
                                      area(kAreaDataPartition, 2048, 0, "")});
  Ref<ElementChoiceDialog> d = open(areas);
  ASSERT_TRUE(d);
  const std::vector<std::string> rows = GuiProbe::rows(d->list());
  ASSERT_EQ(rows.size(), 3u);
  // Rows are numbered from 1 over the data partitions alone, and sizes are in MiB: 4096 sectors /
  // 2048 = 2.
  EXPECT_EQ(rows[0], "#1 " + t(TextId::kCommonPartition) + " (FAT32) 2 MB");
  EXPECT_EQ(rows[1], "#2 " + t(TextId::kCommonPartition) + " (NTFS) 4 MB");
  EXPECT_EQ(rows[2], "#3 " + t(TextId::kCommonPartition) + " () 1 MB");
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-elementchoice.png").c_str()));
  // One step down reaches the second row, so the list must start with its first row selected.
  GuiProbe::key(Key::kDown);
  pump();
  ASSERT_TRUE(GuiProbe::click(d->okButton()));
  pump();
  // The answer counts data partitions from 0: 1 is the row shown as #2, although that area has
  // index 3 in the list. The size checked next confirms which area was handed over.
  EXPECT_EQ(app->calls(), std::vector<std::string>{"selectSrcImageElement(1)"});
  EXPECT_EQ(app->lastChoice.area.currentSize, 8192u);
  EXPECT_FALSE(d->dialog()->isVisible());
}

TEST_F(ElementChoiceTest, CancelEscapeAndTheCloseBoxReportNothingChosen) {
  Ref<TList<AreaInfo>> areas = list({area(kAreaDataPartition, 4096)});
  for (u32 way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    app->clear();
    Ref<ElementChoiceDialog> d = open(areas);
    if (way == 0) GuiProbe::click(d->cancelButton());
    else if (way == 1) GuiProbe::key(Key::kEscape);
    else {
      AppLock lock;
      // Asks the window itself to close, as its close box does; this is a direct call, so it is
      // made under the AppLock.
      d->dialog()->frame()->requestClose();
    }
    pump();
    EXPECT_EQ(app->calls(), std::vector<std::string>{"selectSrcImageElement(-1)"});
    // Besides the index of -1, the choice handed over carries an area of size 0 and nothing from
    // the list.
    EXPECT_EQ(app->lastChoice.area.currentSize, 0u);
    EXPECT_FALSE(d->dialog()->isVisible());
  }
}

TEST_F(ElementChoiceTest, WithoutARowOkIsDisabled) {
  // A boot area gives no row, so this list has nothing that could be chosen.
  Ref<ElementChoiceDialog> d = open(list({area(kAreaBootArea, 63)}));
  EXPECT_FALSE(GuiProbe::isEnabled(d->okButton()));
  GuiProbe::click(d->okButton());
  pump();
  EXPECT_TRUE(app->calls().empty());
  {
    AppLock lock;
    // Goes round the disabled button to reach the handler itself, which must check for a row on
    // its own and leave the dialog open.
    d->okButton()->setEnabled(true);
    d->okButton()->activate();  // even so, nothing is handed on without a row
  }
  pump();
  EXPECT_TRUE(app->calls().empty());
  EXPECT_TRUE(d->dialog()->isVisible());
}

}  // namespace
}  // namespace dlgtest
