// Area sets: building, sorting, merging, subtracting and walking ranges.
#include <gtest/gtest.h>

#include <vector>

#include "fs/core/areaenumerators.h"

namespace {

using Ranges = std::vector<BlockRange>;

// The cap bounds the number of next() calls, so an enumerator that never reports its end fails a
// comparison instead of hanging the test.
Ranges drain(AreaEnumerator& e, u32 cap = 1000) {
  Ranges out;
  BlockRange r;
  while (cap-- && e.next(r)) out.push_back(r);
  return out;
}

Ref<AreaEnumerator> vec(const Ranges& r) {
  return VectorAreaEnumerator::create(BlockRangeVector(r.begin(), r.end()));
}

struct MinusCase {
  const char* name;
  Ranges a, b, expect;
};

class MinusTable : public ::testing::TestWithParam<MinusCase> {};

TEST_P(MinusTable, YieldsTheRangesOfAWithoutB) {
  const MinusCase& c = GetParam();
  Ref<MinusEnumerator> m = MinusEnumerator::create(vec(c.a), vec(c.b));
  ASSERT_TRUE(m);
  EXPECT_EQ(drain(*m), c.expect);
  BlockRange r;
  // The walk has ended inside drain(), so this extra call checks that an exhausted enumerator
  // keeps answering false.
  EXPECT_FALSE(m->next(r));
  // After reset the same ranges come again.
  m->reset(true);
  EXPECT_EQ(drain(*m), c.expect);
}

// Both ends of a range belong to it, so 0-99 without 10-19 and 30-39 leaves 0-9, 20-29 and 40-99.
// In SpanTwoARanges one B range cuts two A ranges: 5-24 takes the end of 0-9 and the start of
// 20-29, so a B range must stay current after the first A range it touches. ManyCoveredInARow
// drops five A ranges within one next() call before 10-12 is trimmed to 11-12.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinusTable,
    ::testing::Values(
        MinusCase{"TwoHoles", {{0, 99}}, {{10, 19}, {30, 39}}, {{0, 9}, {20, 29}, {40, 99}}},
        MinusCase{"CoveredRangeDropped", {{10, 19}, {200, 210}}, {{0, 100}}, {{200, 210}}},
        MinusCase{"SpanTwoARanges", {{0, 9}, {20, 29}}, {{5, 24}}, {{0, 4}, {25, 29}}},
        MinusCase{"EmptyB", {{0, 9}, {20, 29}}, {}, {{0, 9}, {20, 29}}},
        MinusCase{"EmptyA", {}, {{0, 9}}, {}},
        MinusCase{"BBeforeASkipped", {{100, 199}}, {{0, 9}, {20, 29}, {150, 150}},
                  {{100, 149}, {151, 199}}},
        MinusCase{"ManyCoveredInARow",
                  {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 12}},
                  {{0, 10}},
                  {{11, 12}}},
        MinusCase{"TrimStartAndEnd", {{10, 20}}, {{5, 12}, {18, 30}}, {{13, 17}}},
        MinusCase{"ExactEdges", {{10, 20}}, {{10, 10}, {20, 20}}, {{11, 19}}},
        MinusCase{"BAfterA", {{0, 5}}, {{6, 9}}, {{0, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A holds 200000 single blocks 0, 2, 4 up to 399998, all covered by B, and then 400000-400001. The
// first next() has to pass over all of them; doing that with one nested call per dropped range
// could exhaust the stack.
TEST(MinusEnumerator, ManyCoveredRangesDoNotNest) {
  BlockRangeVector a;
  for (u64 i = 0; i < 200000; ++i) a.push_back({2 * i, 2 * i});
  a.push_back({400000, 400001});
  Ref<MinusEnumerator> m = MinusEnumerator::create(VectorAreaEnumerator::create(a),
                                                   vec({{0, 399999}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(drain(*m), (Ranges{{400000, 400001}}));
}

// Creation takes the inputs where they stand. The first range of A is already consumed here, so
// only 20-29 is left to come out; a reset inside create() would bring 0-9 back.
TEST(MinusEnumerator, DoesNotResetItsInputsAtCreation) {
  Ref<AreaEnumerator> a = vec({{0, 9}, {20, 29}});
  BlockRange r;
  ASSERT_TRUE(a->next(r));  // A stands behind its first range
  Ref<MinusEnumerator> m = MinusEnumerator::create(a, vec({}));
  EXPECT_EQ(drain(*m), (Ranges{{20, 29}}));
}

// A stub input that yields no ranges. It records the gap it is given, and its shift of n + 7 makes
// a forwarded getResizeShift() call recognisable.
class GapEnum : public Object, public virtual AreaEnumerator {
 public:
  explicit GapEnum(u32 g) : gap(g) {}
  bool next(BlockRange&) override { return false; }
  void reset(bool) override {}
  u32 getMaxGap() override { return gap; }
  void setMaxGap(u32 g) override { gap = g; }
  u64 getResizeShift(u64 n) override { return n + 7; }
  u32 gap;
};

// Of the gaps 300 and 0xFFFFFFFF the smaller is reported, while setting a gap hands the value to
// both inputs. The shift 17 is 10 + 7, so it was computed by an input. A null A makes create()
// answer null.
TEST(MinusEnumerator, GapIsTheSmallerAndShiftIsA) {
  Ref<GapEnum> a = makeRef<GapEnum>(300);
  Ref<GapEnum> b = makeRef<GapEnum>(0xFFFFFFFFu);
  Ref<MinusEnumerator> m = MinusEnumerator::create(a, b);
  EXPECT_EQ(m->getMaxGap(), 300u);
  m->setMaxGap(5);
  EXPECT_EQ(a->gap, 5u);
  EXPECT_EQ(b->gap, 5u);
  EXPECT_EQ(m->getResizeShift(10), 17u);
  EXPECT_FALSE(MinusEnumerator::create(nullptr, b));
}

struct CoalesceCase {
  const char* name;
  Ranges in, expect;
};

class CoalesceTable : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(CoalesceTable, SortsAndMerges) {
  BlockRangeVector v(GetParam().in.begin(), GetParam().in.end());
  v.coalesce();
  EXPECT_EQ(Ranges(v.begin(), v.end()), GetParam().expect);
}

// Ranges that merely touch are merged as well: 0-3, 4-4 and 5-9 become 0-9, while 22-25 vanishes
// inside 20-30. EndOfSpace joins two touching ranges just below kNone, where arithmetic on the
// block after the last one comes close to wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoalesceTable,
    ::testing::Values(
        CoalesceCase{"Mixed", {{5, 9}, {0, 3}, {4, 4}, {20, 30}, {22, 25}}, {{0, 9}, {20, 30}}},
        CoalesceCase{"Empty", {}, {}},
        CoalesceCase{"Apart", {{10, 11}, {0, 1}}, {{0, 1}, {10, 11}}},
        CoalesceCase{"SameFirst", {{3, 4}, {3, 9}, {3, 3}}, {{3, 9}}},
        CoalesceCase{"EndOfSpace",
                     {{BlockRange::kNone - 1, BlockRange::kNone - 1}, {0, BlockRange::kNone - 2}},
                     {{0, BlockRange::kNone - 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A list with count() and get(i), as the system's own lists offer.
template <class T>
class TinyList : public Object {
 public:
  u32 count() const { return static_cast<u32>(items.size()); }
  // An index past the end gives a default-made T instead of reading outside the vector.
  T get(u32 i) const { return i < items.size() ? items[i] : T{}; }
  std::vector<T> items;
};

// An extent is a start and a length: {100, 8} is 100-107 and {108, 2} is 108-109, which join to
// 100-109. {6, 1} is block 6 alone and extends 0-5 to 0-6. The result is sorted although the
// vector was not.
TEST(BlockRangeVector, AddExtentsAppendsAndCoalesces) {
  BlockRangeVector v{{200, 210}, {0, 5}};
  Ref<TinyList<Extent>> list = makeRef<TinyList<Extent>>();
  list->items = {{100, 8}, {108, 2}, {6, 1}};
  v.addExtents(list);
  EXPECT_EQ(Ranges(v.begin(), v.end()), (Ranges{{0, 6}, {100, 109}, {200, 210}}));
}

TEST(BlockRangeVector, AddExtentsOfNullOrEmptyListChangesNothing) {
  BlockRangeVector v{{200, 210}, {0, 5}};
  v.addExtents(Ref<TinyList<Extent>>());
  v.addExtents(makeRef<TinyList<Extent>>());
  EXPECT_EQ(Ranges(v.begin(), v.end()), (Ranges{{200, 210}, {0, 5}}));  // not even sorted
}

TEST(VectorAreaEnumerator, WalksResetsAndLeavesOutUnchangedAtEnd) {
  Ref<VectorAreaEnumerator> e = VectorAreaEnumerator::create({{1, 2}, {5, 5}});
  EXPECT_EQ(drain(*e), (Ranges{{1, 2}, {5, 5}}));
  // A value that no range in the list has, so that a write to the output at the end would show.
  BlockRange r{7, 7};
  EXPECT_FALSE(e->next(r));
  EXPECT_EQ(r, (BlockRange{7, 7}));
  e->reset(false);
  EXPECT_EQ(drain(*e), (Ranges{{1, 2}, {5, 5}}));
  EXPECT_EQ(e->getMaxGap(), 0u);
  // The gap setting has no effect on this enumerator: it stays 0 after being set to 9.
  e->setMaxGap(9);
  EXPECT_EQ(e->getMaxGap(), 0u);
  EXPECT_EQ(e->getResizeShift(100), 0u);
}

// The shift belongs to the range that next() returned last, and the block number passed in does
// not matter, as 12345 shows. The total of 10 + 10 + 1 = 21 blocks does not depend on the position
// of the walk. A null list gives no enumerator.
TEST(ListAreaEnumerator, EachRangeCarriesItsShift) {
  Ref<TinyList<ShiftedRange>> list = makeRef<TinyList<ShiftedRange>>();
  list->items = {{{0, 9}, 0}, {{10, 19}, 5}, {{40, 40}, ~0ull}};
  Ref<ListAreaEnumerator> e = ListAreaEnumerator::createFrom(list);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getResizeShift(0), 0u);  // before the first range
  EXPECT_EQ(e->totalBlocks(), 21u);
  BlockRange r;
  std::vector<u64> shifts;
  while (e->next(r)) shifts.push_back(e->getResizeShift(12345));
  EXPECT_EQ(shifts, (std::vector<u64>{0, 5, ~0ull}));
  r = {3, 3};
  EXPECT_FALSE(e->next(r));
  EXPECT_EQ(r, (BlockRange{3, 3}));
  EXPECT_EQ(e->totalBlocks(), 21u);
  e->reset(true);
  EXPECT_EQ(drain(*e), (Ranges{{0, 9}, {10, 19}, {40, 40}}));
  EXPECT_FALSE(ListAreaEnumerator::createFrom(Ref<TinyList<ShiftedRange>>()));
}

// A range with only one field at kNone is still an ordinary range. Ordering compares the first
// block and then, between equal first blocks, the last one.
TEST(BlockRange, NoneNeedsBothFieldsAllOnes) {
  EXPECT_TRUE(BlockRange::none().isNone());
  EXPECT_FALSE((BlockRange{BlockRange::kNone, 0}).isNone());
  EXPECT_FALSE((BlockRange{0, BlockRange::kNone}).isNone());
  EXPECT_TRUE((BlockRange{1, 5}) < (BlockRange{2, 0}));
  EXPECT_TRUE((BlockRange{1, 4}) < (BlockRange{1, 5}));
  EXPECT_FALSE((BlockRange{1, 5}) < (BlockRange{1, 5}));
}

}  // namespace
