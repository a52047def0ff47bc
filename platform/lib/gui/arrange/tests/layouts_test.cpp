/*
 * Runs the row and column layouts on real component trees and compares the results with sizes
 * worked out by hand. The first test goes through a table: each case builds a box with its
 * children, lays it out and checks every child's bounds. The second asks a row and a column for
 * their sizes without placing anything. Both hold the application lock throughout, as component
 * operations need it off the event thread.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/gui/arrange/layouts.h"
#include "lib/gui/core/app.h"

namespace {
Ref<Comp> fixed(i32 w, i32 h) {
  Ref<Comp> c = Comp::create();
  c->setPreferredSize(Dim(w, h));
  // Half the preferred size, rounded down, gives children something to yield when space is short.
  c->setMinimumSize(Dim(w / 2, h / 2));
  return c;
}

struct Child {
  Dim pref;
  u32 stretch;
  Edges margins;
};

struct Case {
  const char* what;
  bool row;
  Dim size;
  Edges insets;
  Point gaps;
  // The numeric codes of Comp::setAlign: 3 and 5 are centre and middle, 2 and 6 right and bottom,
  // 0 fill.
  u32 alignH, alignV;
  std::vector<Child> kids;
  // One rectangle per entry of kids, in the same order; the check indexes both lists together.
  std::vector<Rect> want;
};
}  // namespace

TEST(Layouts, RowsAndColumnsPlaceTheirChildren) {
  AppLock l;
  // In the margins case the first child starts at x 1, is 20 - 2 - 4 = 14 high and ends at 11; its
  // right margin of 3 puts the second at 14. In the centred case 100 - 30 = 70 pixels are spare,
  // so the line starts at 35.
  const Case cases[] = {
      {"row at preferred sizes, gap and insets", true, Dim(100, 20), {2, 3, 0, 0}, Point(4, 0), 0, 0,
       {{Dim(10, 5), 0, {}}, {Dim(20, 8), 0, {}}},
       {Rect(2, 3, 10, 17), Rect(16, 3, 20, 17)}},
      {"row: spare space to the stretching children by weight", true, Dim(100, 10), {}, Point(0, 0), 0, 0,
       {{Dim(10, 5), 1, {}}, {Dim(10, 5), 0, {}}, {Dim(10, 5), 3, {}}},
       {Rect(0, 0, 27, 10), Rect(27, 0, 10, 10), Rect(37, 0, 63, 10)}},
      {"row centred, children at their heights in the middle", true, Dim(100, 20), {}, Point(0, 0), 3, 5,
       {{Dim(10, 6), 0, {}}, {Dim(20, 10), 0, {}}},
       {Rect(35, 7, 10, 6), Rect(45, 5, 20, 10)}},
      {"row to the right, at the bottom", true, Dim(100, 20), {}, Point(0, 0), 2, 6,
       {{Dim(10, 6), 0, {}}},
       {Rect(90, 14, 10, 6)}},
      {"margins keep space around a child", true, Dim(100, 20), {}, Point(0, 0), 0, 0,
       {{Dim(10, 6), 0, {1, 2, 3, 4}}, {Dim(10, 6), 0, {}}},
       {Rect(1, 2, 10, 14), Rect(14, 0, 10, 20)}},
      {"column with gap, children fill the width", false, Dim(50, 100), {1, 1, 1, 1}, Point(0, 5), 0, 0,
       {{Dim(10, 10), 0, {}}, {Dim(20, 20), 0, {}}},
       {Rect(1, 1, 48, 10), Rect(1, 16, 48, 20)}},
      {"column: a short space takes from what children can give", false, Dim(30, 20), {}, Point(0, 0), 0, 0,
       {{Dim(10, 20), 0, {}}, {Dim(10, 20), 0, {}}},
       {Rect(0, 0, 30, 10), Rect(0, 10, 30, 10)}},
      {"column at the bottom, left-aligned children", false, Dim(50, 100), {}, Point(0, 0), 1, 6,
       {{Dim(10, 10), 0, {}}},
       {Rect(0, 90, 10, 10)}},
  };
  for (const Case& c : cases) {
    Ref<Comp> box = Comp::create();
    if (c.row) box->setLayout(HLayout::create());
    else box->setLayout(VLayout::create());
    box->setInsets(c.insets.left, c.insets.top, c.insets.right, c.insets.bottom);
    box->setGaps(c.gaps.x, c.gaps.y);
    box->setAlign(c.alignH, c.alignV);
    std::vector<Ref<Comp>> kids;
    for (const Child& k : c.kids) {
      Ref<Comp> ch = fixed(k.pref.w, k.pref.h);
      ch->setStretch(k.stretch);
      ch->setMargins(k.margins.left, k.margins.top, k.margins.right, k.margins.bottom);
      box->add(ch);
      kids.push_back(ch);
    }
    box->setBounds(Rect(0, 0, c.size.w, c.size.h));
    // The box belongs to no frame, so no repaint would lay it out; the bounds must be set first,
    // as the inner area comes from them.
    box->doLayout();
    for (size_t i = 0; i < kids.size(); ++i) {
      Rect got = kids[i]->bounds(), want = c.want[i];
      EXPECT_TRUE(got == want) << c.what << ": child " << i << " at " << got.x << "," << got.y << " "
                               << got.w << "x" << got.h << ", want " << want.x << "," << want.y << " "
                               << want.w << "x" << want.h;
    }
  }
}

TEST(Layouts, PreferredSizesAddUpAlongTheLineAndTakeTheLargestAcross) {
  AppLock l;
  Ref<Comp> row = Comp::create();
  row->setLayout(HLayout::create());
  row->setGaps(3, 0);
  row->setInsets(1, 2, 3, 4);
  // Two border edges add one pixel each, one to the width and one to the height, on top of the
  // insets.
  row->setBorder(0, Comp::kEdgeLeft | Comp::kEdgeBottom);
  row->add(fixed(10, 5));
  row->add(fixed(20, 9));
  Ref<Comp> hidden = fixed(100, 100);
  // Its 100 by 100 would dominate both sums below if hidden children were counted.
  hidden->setVisible(false);
  row->add(hidden);
  EXPECT_TRUE(row->preferredSize() == Dim(1 + 1 + 10 + 3 + 20 + 3, 2 + 9 + 4 + 1));
  // Only the children's sizes halve: 9 / 2 rounds down to 4 for the height, while gap, insets and
  // border stay whole.
  EXPECT_TRUE(row->minimumSize() == Dim(1 + 1 + 5 + 3 + 10 + 3, 2 + 4 + 4 + 1));
  Ref<Comp> col = Comp::create();
  col->setLayout(VLayout::create());
  col->setGaps(0, 2);
  col->add(fixed(10, 5));
  col->add(fixed(20, 9));
  // The width is the larger of 10 and 20, the height 5 + 2 + 9 = 16.
  EXPECT_TRUE(col->preferredSize() == Dim(20, 16));
}
