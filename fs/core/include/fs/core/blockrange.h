// Block ranges and the enumerator interface through which every "which blocks hold data" answer
// travels: file systems, fixed range sets, differences of two sets and ranges with their own
// resize shift. Block numbers are blocks of the device the enumerator describes (for a file
// system: sectors of the device that holds the volume).
//
// Enumerators take no locks: one thread at a time uses an enumerator.
#pragma once
#include <vector>

#include "basekit/basekit.h"

// Two inclusive block numbers. Both all ones is the no-range value.
struct BlockRange {
  static constexpr u64 kNone = 0xFFFFFFFFFFFFFFFFull;
  u64 first = kNone;
  u64 last = kNone;

  static constexpr BlockRange none() { return BlockRange{kNone, kNone}; }
  constexpr bool isNone() const { return first == kNone && last == kNone; }
  // Ordered by first, then by last.
  constexpr bool operator<(const BlockRange& o) const {
    return first != o.first ? first < o.first : last < o.last;
  }
  constexpr bool operator==(const BlockRange& o) const {
    return first == o.first && last == o.last;
  }
};

// One extent of a file as the volume information reports it.
struct Extent {
  u64 start = 0;  // first sector
  u64 count = 0;  // sectors
  // The system's lists compare value records by value.
  constexpr bool operator==(const Extent&) const = default;
};

// One element of a ListAreaEnumerator: a range and the number of blocks it moves by when its
// file system is resized.
struct ShiftedRange {
  BlockRange range;
  u64 shift = 0;
  constexpr bool operator==(const ShiftedRange&) const = default;
};

// A sequence of ranges in ascending order. Implementations derive from Object and virtually from
// this interface; every file system is one (FileSystem derives from it).
class AreaEnumerator : public virtual RefCount {
 public:
  // The next range in ascending order into out; false at the end (out is then unspecified for
  // file systems, unchanged for the fixed-range enumerators).
  virtual bool next(BlockRange& out) = 0;
  // Restarts the sequence. For file systems usedOnly selects the used areas (true) or the whole
  // extent (false); enumerators over fixed ranges ignore it.
  virtual void reset(bool usedOnly) = 0;
  // The largest run of free allocation units that may lie inside one returned range.
  virtual u32 getMaxGap() = 0;
  virtual void setMaxGap(u32 gap) = 0;
  // How many blocks the range returned last moves when the file system is resized to
  // newTotalBlocks blocks (two's complement for a move towards the start).
  virtual u64 getResizeShift(u64 newTotalBlocks) {
    (void)newTotalBlocks;
    return 0;
  }

 protected:
  ~AreaEnumerator() override = default;
};

// An ordered growable array of ranges.
class BlockRangeVector : public std::vector<BlockRange> {
 public:
  using std::vector<BlockRange>::vector;

  // Sorts ascending and merges ranges that overlap or touch; afterwards no two ranges overlap or
  // touch.
  void coalesce();

  // Appends [start, start + count - 1] for each extent of the list in list order, then
  // coalesces. A null or empty list changes nothing. L is any list with count() and get(i)
  // answering Extent records by value (TList<Extent> and the like).
  template <class L>
  void addExtents(const Ref<L>& list) {
    if (!list) return;
    u32 n = list->count();
    if (n == 0) return;
    for (u32 i = 0; i < n; ++i) {
      Extent e = list->get(i);
      push_back(BlockRange{e.start, e.start + e.count - 1});
    }
    coalesce();
  }
};
