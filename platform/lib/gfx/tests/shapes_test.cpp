/*
 * Checks of the pixel rules of points, sizes and rectangles, above all which edges belong to a
 * rectangle and when one counts as empty.
 */
#include <gtest/gtest.h>

#include "lib/gfx/shapes.h"

TEST(Shapes, RectContainsItsPixelsButNotItsRightAndBottomEdges) {
  Rect r(10, 20, 5, 3);
  EXPECT_TRUE(r.contains(Point(10, 20)));
  EXPECT_TRUE(r.contains(Point(14, 22)));
  EXPECT_FALSE(r.contains(Point(15, 22)));
  EXPECT_FALSE(r.contains(Point(14, 23)));
  EXPECT_FALSE(r.contains(Point(9, 20)));
  // A width of 0 leaves no pixel, so even the rectangle's own corner is outside.
  EXPECT_FALSE(Rect(0, 0, 0, 5).contains(Point(0, 0)));
}

TEST(Shapes, PointSubGivesThePointSeenFromAnother) {
  EXPECT_EQ(Point(7, 9).sub(Point(2, 10)), Point(5, -1));
  EXPECT_EQ(Point(7, 9).add(Point(2, 10)), Point(9, 19));
}

TEST(Shapes, NegativeSizesBecomeEmpty) {
  EXPECT_EQ(Dim(-3, 4), Dim(0, 4));
  EXPECT_TRUE(Rect(0, 0, -1, 5).isEmpty());
  // The width comes to 10 - 6 - 6 = -2, which must end as an empty rectangle.
  EXPECT_TRUE(Rect(0, 0, 10, 10).inset(6, 0, 6, 0).isEmpty());
}

TEST(Shapes, IntersectAndUnite) {
  Rect a(0, 0, 10, 10), b(5, 5, 10, 10);
  // Left and top are 5, right and bottom min(10, 15) = 10, so 5 by 5 remains.
  EXPECT_EQ(a.intersect(b), Rect(5, 5, 5, 5));
  EXPECT_TRUE(a.intersect(Rect(20, 20, 3, 3)).isEmpty());
  EXPECT_EQ(a.unite(b), Rect(0, 0, 15, 15));
  EXPECT_EQ(a.unite(Rect()), a);
  EXPECT_EQ(Rect().unite(b), b);
}
