// The partition layout bar: block widths from sizes and sizes from widths, resizing by drag and
// by keys, the proportional fit within each partition's maximum, and its picture.
#include <gtest/gtest.h>

#include "svc/hid/keys.h"
#include "ui/base/layoutbar.h"
#include "ui/text_ids.h"
#include "uitest.h"

using uitest::str;

namespace {

// One row of test data, in megabytes. The free space rows have a source of 0 and a maximum equal
// to their size.
struct It {
  u64 source, size, maximum;
  u32 type;
};
constexpr u32 kData = LayoutItem::kDataPartition, kFree = LayoutItem::kFreeSpace;

Ref<TVector<Ref<LayoutItem>>> items(std::initializer_list<It> list) {
  Ref<TVector<Ref<LayoutItem>>> v = TVector<Ref<LayoutItem>>::create();
  i32 k = 0;
  for (const It& i : list) {
    Ref<LayoutItem> item = LayoutItem::create();
    item->sourceMB = i.source;
    item->sizeMB = i.size;
    item->maximumMB = i.maximum;
    item->type = i.type;
    item->fileSystemName = S("RAW");
    // Counts the data partitions alone, while free space gets -1. Data, free, data gives 0, -1, 1,
    // so this index can differ from the place in the list.
    item->areaIndex = i.type == kData ? k++ : -1;
    v->append(item);
  }
  return v;
}

// A bar of that width over the items (not shown).
Ref<PartitionLayoutBar> bar(u32 width, std::initializer_list<It> list) {
  Ref<PartitionLayoutBar> b = PartitionLayoutBar::create(width, 32);
  b->setItems(items(list));
  return b;
}

// Copies the widths out, so a test can keep the state before a resize and compare it with the
// state after. Block i stands for item i, as in sizes() below.
std::vector<u64> widths(const Ref<PartitionLayoutBar>& b) {
  std::vector<u64> w;
  for (u32 i = 0; i < b->blocks()->count(); ++i) w.push_back(b->blocks()->get(i)->width);
  return w;
}
std::vector<u64> sizes(const Ref<PartitionLayoutBar>& b) {
  std::vector<u64> s;
  for (u32 i = 0; i < b->items()->count(); ++i) s.push_back(b->items()->get(i)->sizeMB);
  return s;
}

// Counts the notices of the bar, which lets a test tell a refused resize from one that was carried
// out.
class Changes : public Object, public virtual LayoutBarListener {
 public:
  void layoutChanged() override { ++count; }
  u32 count = 0;
};

class LayoutBar : public UiTest {};

TEST_F(LayoutBar, BlockWidthsAreSharesOfTheBar) {
  AppLock lock;
  struct Case {
    std::initializer_list<It> list;
    std::vector<u64> want;
  } cases[] = {
      // 400 pixels less the borders and two separators: 396.
      {{{1000, 1000, 1000, kData}, {3000, 3000, 3000, kData}, {0, 4000, 4000, kFree}}, {49, 148, 198}},
      // The smallest block is 10 pixels, taken out before the others share the rest.
      {{{1, 1, 1, kData}, {0, 100000, 100000, kFree}}, {10, 387}},
      {{{1, 1, 1, kData}, {1, 1, 1, kData}, {0, 100000, 100000, kFree}}, {10, 10, 376}},
      // Free space may be narrower.
      {{{100000, 100000, 100000, kData}, {0, 1, 1, kFree}}, {396, 0}},
      {{{0, 0, 0, kData}}, {10}},
  };
  // Shares are rounded down. In the first case 1000 of 8000 MB on 396 pixels is 49.5, so 49. Two
  // blocks have one separator and 397 pixels: less the smallest block of 10, 387 are left. The
  // single item of size 0 makes the total 0 and must still get its 10 pixels.
  for (const Case& k : cases) EXPECT_EQ(widths(bar(400, k.list)), k.want);
  Ref<PartitionLayoutBar> b = bar(400, {{1, 1, 50000, kData}, {0, 100000, 100000, kFree}});
  EXPECT_EQ(b->blocks()->get(0)->minWidth, 10u);
  // 50000 of 100001 MB on 397 pixels is 198.49, rounded down.
  EXPECT_EQ(b->blocks()->get(0)->maxWidth, 198u);
  b->reset();
  // The block is drawn 10 pixels wide, which by its share of the bar would be some 2500 MB. The
  // size must therefore come from the item and not from the width.
  EXPECT_EQ(sizes(b), (std::vector<u64>{1, 100000})) << "the 1 MiB partition keeps its size";
}

TEST_F(LayoutBar, GrowingTakesFreeSpaceAfterThenBefore) {
  AppLock lock;
  // Free space only before the block: its pixels are taken from there.
  Ref<PartitionLayoutBar> b = bar(400, {{0, 4000, 4000, kFree}, {1000, 1000, 5000, kData}, {3000, 3000, 3000, kData}});
  std::vector<u64> w0 = widths(b);
  b->resize(1, 20);
  std::vector<u64> w1 = widths(b);
  EXPECT_EQ(w1[1], w0[1] + 20);
  EXPECT_EQ(w1[0], w0[0] - 20);
  EXPECT_EQ(w1[2], w0[2]);
  EXPECT_GT(sizes(b)[1], 1000u);
  // Both sides: after it first.
  b = bar(400, {{0, 1000, 1000, kFree}, {1000, 1000, 8000, kData}, {0, 1000, 1000, kFree}, {10, 10, 10, kData}});
  w0 = widths(b);
  // Asks for five pixels more than the free block after it holds, so that block falls to 0 and the
  // remaining five come from the one before.
  b->resize(1, static_cast<i64>(w0[2]) + 5);
  w1 = widths(b);
  EXPECT_EQ(w1[2], 0u);
  EXPECT_EQ(w1[0], w0[0] - 5);
  // Never beyond the maximum, never more than the free space holds.
  b = bar(400, {{1000, 1000, 1100, kData}, {0, 4000, 4000, kFree}, {10, 10, 10, kData}});
  w0 = widths(b);
  // Far more than the bar is wide, so the maximum has to stop it: 1100 MB, although 4000 MB are
  // free.
  b->resize(0, 1000);
  EXPECT_EQ(widths(b)[0], b->blocks()->get(0)->maxWidth);
  EXPECT_LE(sizes(b)[0], 1100u);
}

TEST_F(LayoutBar, ShrinkingGivesThePixelsToTheLastFreeBlock) {
  AppLock lock;
  Ref<PartitionLayoutBar> b =
      bar(400, {{500, 1000, 5000, kData}, {0, 2000, 2000, kFree}, {1000, 1000, 1000, kData}, {0, 2000, 2000, kFree}});
  b->resize(0, 30);
  // Taken after the growth, so the shrinking is measured alone. The pixels do not go back to where
  // the growth took them from.
  std::vector<u64> w0 = widths(b);
  b->resize(0, -10);
  std::vector<u64> w1 = widths(b);
  EXPECT_EQ(w1[0], w0[0] - 10);
  EXPECT_EQ(w1[1], w0[1]) << "the nearer free block gets nothing";
  EXPECT_EQ(w1[3], w0[3] + 10);
  // Not below the source size; at the smallest width a partition is back at its source size.
  b->resize(0, -1000);
  EXPECT_EQ(widths(b)[0], b->blocks()->get(0)->minWidth);
  Ref<PartitionLayoutBar> small = bar(400, {{1, 1, 100000, kData}, {0, 100000, 100000, kFree}, {5, 5, 5, kData}});
  small->resize(0, 40);
  EXPECT_GT(sizes(small)[0], 1u);
  small->resize(0, -40);
  EXPECT_EQ(widths(small)[0], 10u);
  // Ten pixels are the least a block can have, yet they would stand for far more than 1 MB.
  // Reaching that width therefore sets the source size instead of converting the width.
  EXPECT_EQ(sizes(small)[0], 1u);
}

TEST_F(LayoutBar, BackAtItsReferenceWidthABlockKeepsItsExactSize) {
  AppLock lock;
  // The size differs from the source size on purpose. A pixel stands for about 13.5 MB here, so
  // the width alone could not give back exactly 1234; the size the bar was given has to be
  // remembered.
  Ref<PartitionLayoutBar> b = bar(400, {{1000, 1234, 5000, kData}, {0, 4000, 4000, kFree}, {10, 10, 10, kData}});
  b->resize(0, 17);
  EXPECT_NE(sizes(b)[0], 1234u);
  b->resize(0, -17);
  EXPECT_EQ(sizes(b)[0], 1234u);
}

TEST_F(LayoutBar, ResizesThatCannotHappenChangeNothing) {
  AppLock lock;
  Ref<Changes> changes = makeRef<Changes>();
  Ref<PartitionLayoutBar> b = bar(400, {{1000, 1000, 1000, kData}, {0, 4000, 4000, kFree}, {1000, 1000, 9000, kData}});
  b->setListener(changes);
  std::vector<u64> w = widths(b);
  b->resize(0, 10);   // at its maximum
  b->resize(0, -10);  // at its source size
  // This partition could grow to 9000 MB and has free space before it. Its place at the end is
  // what rules the resize out.
  b->resize(2, 10);   // the last block
  // The indices run from 0 to 2, so this one and the next lie outside on either side.
  b->resize(-1, 10);
  b->resize(7, 10);
  b->resize(1, 0);
  EXPECT_EQ(widths(b), w);
  EXPECT_EQ(changes->count, 0u);
  b->reset();
  b->fitProportionally();
  // One notice each from reset() and fitProportionally(), and none from the six refused calls.
  EXPECT_EQ(changes->count, 2u);
}

TEST_F(LayoutBar, FitProportionallyStaysWithinEveryMaximum) {
  AppLock lock;
  struct Case {
    std::initializer_list<It> list;
    std::vector<u64> want;
  } cases[] = {
      // 10 and 30 GiB that can grow, 40 GiB free: 250 and 750 per mille of 80 GiB.
      {{{10240, 10240, 1 << 20, kData}, {30720, 30720, 1 << 20, kData}, {0, 40960, 40960, kFree}}, {20480, 61440, 0}},
      // The first may grow to 12 GiB only: the surplus goes to the second.
      {{{10240, 10240, 12288, kData}, {30720, 30720, 1 << 20, kData}, {0, 40960, 40960, kFree}}, {12288, 69632, 0}},
      // Neither can take it all: what is left stays free.
      {{{10240, 10240, 12288, kData}, {30720, 30720, 32768, kData}, {0, 40960, 40960, kFree}}, {12288, 32768, 36864}},
      // A partition that cannot grow keeps its size.
      {{{10240, 10240, 10240, kData}, {30720, 30720, 1 << 20, kData}, {0, 40960, 40960, kFree}}, {10240, 71680, 0}},
  };
  // The sizes add up to 81920 MB in each case. In the second, the first partition's share of 20480
  // is cut to 12288 and the other 8192 raise 61440 to 69632. In the third both are capped, and
  // 81920 - 12288 - 32768 leaves 36864 free.
  for (const Case& k : cases) {
    Ref<PartitionLayoutBar> b = bar(400, k.list);
    b->fitProportionally();
    std::vector<u64> s = sizes(b);
    EXPECT_EQ(s, k.want);
    for (u32 i = 0; i < s.size(); ++i)
      if (b->items()->get(i)->type == kData) {
        EXPECT_LE(s[i], b->items()->get(i)->maximumMB);
      }
    // Undoes the fit: the first partition must return to its reference size, not to what the fit
    // gave it.
    b->reset();
    EXPECT_EQ(sizes(b)[0], b->items()->get(0)->referenceMB);
  }
}

TEST_F(LayoutBar, MoreThan32ItemsShowAMessageAndTakeNoInput) {
  AppLock lock;
  Ref<TVector<Ref<LayoutItem>>> many = TVector<Ref<LayoutItem>>::create();
  // One more than the limit. Each call of items() makes a new item, so the list does not hold the
  // same object 33 times.
  for (u32 i = 0; i < 33; ++i) many->append(items({{10, 10, 100, kData}})->get(0));
  Ref<PartitionLayoutBar> b = PartitionLayoutBar::create(400, 32);
  b->setItems(many);
  EXPECT_TRUE(b->hasTooManyItems());
  std::vector<u64> s = sizes(b);
  b->resize(0, 5);
  EXPECT_EQ(sizes(b), s);
  // A list that fits clears the state again; the bar need not be created anew.
  b->setItems(items({{10, 10, 100, kData}}));
  EXPECT_FALSE(b->hasTooManyItems());
}

TEST_F(LayoutBar, IndexLabelsAndHits) {
  AppLock lock;
  EXPECT_EQ(str(indexLabel(0)), "1");
  EXPECT_EQ(str(indexLabel(8)), "9");
  EXPECT_EQ(str(indexLabel(9)), "A");
  EXPECT_EQ(str(indexLabel(10)), "B");
  // The letters start at index 9, so 31 is the 22nd after A. It is also the last index a list of
  // 32 items has.
  EXPECT_EQ(str(indexLabel(31)), "W");
  // With widths of 49, 148 and 198, block 0 covers pixels 1 to 49, the separator is pixel 50 and
  // block 1 begins at 51.
  Ref<PartitionLayoutBar> b = bar(400, {{1000, 1000, 1000, kData}, {3000, 3000, 3000, kData}, {0, 4000, 4000, kFree}});
  EXPECT_EQ(b->hitTest(0, 5), -1) << "the border";
  EXPECT_EQ(b->hitTest(1, 5), 0);
  EXPECT_EQ(b->hitTest(49, 5), 0);
  EXPECT_EQ(b->hitTest(50, 5), -1) << "the separator";
  EXPECT_EQ(b->hitTest(51, 5), 1);
  EXPECT_EQ(b->hitTest(399, 5), -1);
  EXPECT_EQ(b->hitTest(-3, 5), -1);
}

TEST_F(LayoutBar, ADragMovesAtMost1024Pixels) {
  AppLock lock;
  // The bar is wide, the maximum large and the free block over 2900 pixels, so neither the maximum
  // nor a lack of space can stop the drag before the limit does.
  Ref<PartitionLayoutBar> b = bar(3000, {{1000, 1000, 1000000, kData}, {0, 100000, 100000, kFree}, {10, 10, 10, kData}});
  // A new bar is locked and would not follow the drag.
  b->setLocked(false);
  u64 w0 = widths(b)[0];
  // The press selects the block that the following drags resize.
  b->onEvent(MouseEv::create(MouseEv::kPressed, Point(5, 10), Point(), 0, 0));
  b->onEvent(MouseEv::create(MouseEv::kDragged, Point(5005, 10), Point(5000, 0), 0, 0));
  EXPECT_EQ(widths(b)[0], w0 + 1024);
  // The second point is the step since the last event. Ten pixels back take 10 off at once, 1024
  // to 1014, even though the pointer is still thousands of pixels away from where the capped drag
  // ended.
  b->onEvent(MouseEv::create(MouseEv::kDragged, Point(4995, 10), Point(-10, 0), 0, 0));
  EXPECT_EQ(widths(b)[0], w0 + 1014);
  b->setLocked(true);
  b->onEvent(MouseEv::create(MouseEv::kDragged, Point(5995, 10), Point(1000, 0), 0, 0));
  EXPECT_EQ(widths(b)[0], w0 + 1014) << "a locked bar only selects";
}

struct Shown {
  Ref<PartitionLayoutBar> bar;
  Ref<Changes> changes;
};

// Puts a bar in a box of its own into the frame's content, so several calls on one frame collect
// several bars. The listener is set once the items are in, so filling the bar is not counted.
Shown showBar(uitest::MainFrame& m, std::initializer_list<It> list) {
  AppLock lock;
  Shown s;
  s.bar = bar(400, list);
  s.changes = makeRef<Changes>();
  s.bar->setListener(s.changes);
  Ref<Container> box = Container::create(1, 0xFFFFE1);
  box->setInsets(10, 10, 10, 10);
  box->setLayout(VLayout::create());
  box->add(s.bar);
  m.content->add(box);
  m.frame->show();
  return s;
}

TEST_F(LayoutBar, ResizeByKeysAndDragOnTheScreen) {
  uitest::MainFrame m = uitest::mainFrame();
  Shown s = showBar(m, {{1000, 1000, 8000, kData}, {3000, 3000, 3000, kData}, {0, 4000, 4000, kFree}, {5, 5, 5, kData}});
  pump();
  Rect at = s.bar->component()->screenBounds();
  ASSERT_FALSE(at.isEmpty());
  // A click selects block 0 and gives the bar the focus.
  ASSERT_TRUE(GuiProbe::click(at.x + 10, at.y + 16));
  pump();
  EXPECT_EQ(s.bar->selectedIndex(), 0);
  EXPECT_TRUE(GuiProbe::hasFocus(s.bar->component()));
  EXPECT_EQ(s.changes->count, 1u);
  u64 w0 = widths(s.bar)[0];
  ASSERT_TRUE(GuiProbe::key(Key::kPadPlus));
  ASSERT_TRUE(GuiProbe::key(Key::kPadPlus));
  ASSERT_TRUE(GuiProbe::key(Key::kPadMinus));
  pump();
  // One pixel for each key: two up and one down leave one. The bar is still locked here, which
  // stops drags but not keys.
  EXPECT_EQ(widths(s.bar)[0], w0 + 1);
  // The selecting click and the three keys make four notices.
  EXPECT_EQ(s.changes->count, 4u);
  // The arrows move the selection, not beyond the ends.
  ASSERT_TRUE(GuiProbe::key(Key::kRight));
  ASSERT_TRUE(GuiProbe::key(Key::kRight));
  pump();
  EXPECT_EQ(s.bar->selectedIndex(), 2);
  // More presses than there are blocks, so the selection has to stop at index 3, and then at 0 on
  // the way back.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(GuiProbe::key(Key::kRight));
  pump();
  EXPECT_EQ(s.bar->selectedIndex(), 3);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(GuiProbe::key(Key::kLeft));
  pump();
  EXPECT_EQ(s.bar->selectedIndex(), 0);
  // A locked bar does not resize on a drag; an unlocked one does.
  u64 w1 = widths(s.bar)[0];
  ASSERT_TRUE(GuiProbe::press(at.x + 10, at.y + 16));
  ASSERT_TRUE(GuiProbe::move(at.x + 40, at.y + 16));
  ASSERT_TRUE(GuiProbe::release(at.x + 40, at.y + 16));
  pump();
  EXPECT_EQ(widths(s.bar)[0], w1);
  {
    AppLock lock;
    s.bar->setLocked(false);
  }
  ASSERT_TRUE(GuiProbe::press(at.x + 10, at.y + 16));
  ASSERT_TRUE(GuiProbe::move(at.x + 40, at.y + 16));
  ASSERT_TRUE(GuiProbe::release(at.x + 40, at.y + 16));
  pump();
  // From 10 to 40 is a step of 30 pixels, the same drag that changed nothing while the bar was
  // locked.
  EXPECT_EQ(widths(s.bar)[0], w1 + 30);
}

TEST_F(LayoutBar, PictureInTwoLanguages) {
  for (const char* lang : {"en", "de"}) {
    uitest::useLanguage(lang);
    uitest::MainFrame m = uitest::mainFrame();
    Shown fit = showBar(m, {{10240, 10240, 1 << 20, kData}, {30720, 30720, 30720, kData}, {0, 10239, 10239, kFree}});
    Shown grown = showBar(m, {{2000, 2000, 1 << 20, kData}, {100, 100, 100, kData}, {1, 1, 1 << 20, kData}, {0, 8000, 8000, kFree}});
    // The free block gets 1000 of 101000 MB on 386 pixels, which is 3 pixels. It is selected
    // below, so the picture shows a selection narrower than the smallest partition block.
    Shown narrow = showBar(m, {{100000, 100000, 100000, kData}, {0, 1000, 1000, kFree}, {200, 200, 200, kData}});
    Shown many;
    {
      AppLock lock;
      fit.bar->fitProportionally();
      grown.bar->resize(0, 60);
      grown.bar->select(2);
      narrow.bar->select(1);
      Ref<TVector<Ref<LayoutItem>>> list = TVector<Ref<LayoutItem>>::create();
      for (u32 i = 0; i < 33; ++i) list->append(items({{10, 10, 100, kData}})->get(0));
      // Put together by hand, because showBar() takes a list written out in the source and this
      // one is filled in a loop.
      many.bar = PartitionLayoutBar::create(400, 32);
      many.bar->setItems(list);
      Ref<Container> box = Container::create(1, 0xFFFFE1);
      box->setInsets(10, 10, 10, 10);
      box->setLayout(VLayout::create());
      box->add(many.bar);
      m.content->add(box);
    }
    shootAndCompare(std::string("layoutbar-") + lang + ".png", uitest::golden(std::string("layoutbar-") + lang + ".png"));
    // The frame of this language has to be gone before the next round builds its own.
    GuiProbe::reset();
  }
}

}  // namespace
