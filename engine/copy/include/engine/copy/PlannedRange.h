// One range of source sectors to copy and where it goes on each target.
#pragma once
#include <set>
#include <vector>

#include "fs/core/blockrange.h"

// A target sector is the source sector plus the target's shift, modulo 2^64 (a shift can stand
// for a negative offset). kNoWrite as a shift means the range is not written to that target.
inline constexpr u64 kNoWrite = u64{1} << 63;

struct PlannedRange {
  BlockRange range;
  std::vector<u64> shifts;  // empty (every target at the same sectors) or one per target
  // Space no partition or file system holds (the gaps and the tail): a target too small for it
  // is cut there, which is no write error.
  bool unallocated = false;

  u64 shiftFor(u32 target) const { return target < shifts.size() ? shifts[target] : 0; }
  u64 length() const { return range.last - range.first + 1; }
};

// Ordered by the range (first, then last); a range equal to one present adds nothing.
struct PlannedRangeLess {
  bool operator()(const PlannedRange& a, const PlannedRange& b) const { return a.range < b.range; }
};
using PlannedRangeSet = std::set<PlannedRange, PlannedRangeLess>;
