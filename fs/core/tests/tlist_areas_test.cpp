// Extents and shifted ranges handed over in the system's own lists.
#include <gtest/gtest.h>

#include "disk/containers.h"
#include "fs/core/areaenumerators.h"

namespace {

// {0, 4} covers blocks 0-3 and touches the 4-4 already in the vector, so they join to 0-4; {100,
// 8} becomes 100-107.
TEST(SystemLists, AddExtentsReadsATList) {
  Ref<TList<Extent>> list = TList<Extent>::create();
  list->append(Extent{100, 8});
  list->append(Extent{0, 4});
  BlockRangeVector v{{4, 4}};
  v.addExtents(list);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (BlockRange{0, 4}));
  EXPECT_EQ(v[1], (BlockRange{100, 107}));
}

// The range appended after creation must not appear: the total stays at 10 + 10 = 20 blocks and
// the walk ends after two ranges.
TEST(SystemLists, ListAreaEnumeratorCopiesATList) {
  Ref<TList<ShiftedRange>> list = TList<ShiftedRange>::create();
  list->append(ShiftedRange{{0, 9}, 3});
  list->append(ShiftedRange{{20, 29}, 0});
  Ref<ListAreaEnumerator> e = ListAreaEnumerator::createFrom(list);
  ASSERT_TRUE(e);
  list->append(ShiftedRange{{50, 59}, 1});  // the enumerator holds its own copy
  EXPECT_EQ(e->totalBlocks(), 20u);
  BlockRange r;
  ASSERT_TRUE(e->next(r));
  EXPECT_EQ(e->getResizeShift(0), 3u);
  ASSERT_TRUE(e->next(r));
  EXPECT_EQ(r, (BlockRange{20, 29}));
  EXPECT_FALSE(e->next(r));
}

}  // namespace
