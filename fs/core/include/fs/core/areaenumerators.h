// General-purpose enumerators: a fixed array of ranges, a list of ranges each with its own resize
// shift, and the difference of two enumerators. None takes a lock; one thread at a time.
#pragma once
#include <vector>

#include "fs/core/blockrange.h"

// The ranges of A without every block that lies in a range of B. A and B must each yield
// ascending, non-overlapping ranges. Both are read from where they stand (neither is reset at
// creation); the object holds both for its life.
class MinusEnumerator : public Object, public virtual AreaEnumerator {
 public:
  // Null when either enumerator is null or memory runs out.
  [[nodiscard]] static Ref<MinusEnumerator> create(const Ref<AreaEnumerator>& a,
                                                   const Ref<AreaEnumerator>& b);
  MinusEnumerator(const Ref<AreaEnumerator>& a, const Ref<AreaEnumerator>& b);

  bool next(BlockRange& out) override;
  // Passes the flag to A, then to B, and starts over with B's first range.
  void reset(bool usedOnly) override;
  u32 getMaxGap() override;  // the smaller of A's and B's
  void setMaxGap(u32 gap) override;
  u64 getResizeShift(u64 newTotalBlocks) override;  // A's answer

 private:
  void readB();
  Ref<AreaEnumerator> a_;
  Ref<AreaEnumerator> b_;
  BlockRange remainder_ = BlockRange::none();
  BlockRange curB_ = BlockRange::none();
};

// A fixed, ordered array of ranges (its own copy).
class VectorAreaEnumerator : public Object, public virtual AreaEnumerator {
 public:
  [[nodiscard]] static Ref<VectorAreaEnumerator> create(const BlockRangeVector& ranges);
  explicit VectorAreaEnumerator(const BlockRangeVector& ranges) : ranges_(ranges) {}

  bool next(BlockRange& out) override;
  void reset(bool usedOnly) override;
  u32 getMaxGap() override { return 0; }
  void setMaxGap(u32) override {}
  u64 getResizeShift(u64) override { return 0; }

 private:
  BlockRangeVector ranges_;
  size_t cursor_ = 0;
};

// A list of ranges, each with its own resize shift (its own copy of the list).
class ListAreaEnumerator : public Object, public virtual AreaEnumerator {
 public:
  [[nodiscard]] static Ref<ListAreaEnumerator> create(const std::vector<ShiftedRange>& ranges);
  // From any list with count() and get(i) answering ShiftedRange records (TList<ShiftedRange>).
  // Null when the list is null or memory runs out.
  template <class L>
  [[nodiscard]] static Ref<ListAreaEnumerator> createFrom(const Ref<L>& list) {
    if (!list) return nullptr;
    std::vector<ShiftedRange> v;
    u32 n = list->count();
    v.reserve(n);
    for (u32 i = 0; i < n; ++i) v.push_back(list->get(i));
    return create(v);
  }
  explicit ListAreaEnumerator(const std::vector<ShiftedRange>& ranges) : ranges_(ranges) {}

  bool next(BlockRange& out) override;
  void reset(bool usedOnly) override;
  u32 getMaxGap() override { return 0; }
  void setMaxGap(u32) override {}
  // The shift of the range that next returned last (0 before the first); the argument is
  // ignored.
  u64 getResizeShift(u64) override { return shift_; }
  // The sum of the lengths of all ranges, whatever the cursor.
  u64 totalBlocks() const;

 private:
  std::vector<ShiftedRange> ranges_;
  size_t cursor_ = 0;
  u64 shift_ = 0;
};
