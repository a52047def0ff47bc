/*
 * Subtracts one ascending range sequence from another in a single merged pass, and replays stored
 * arrays of ranges through a cursor. The subtraction keeps a pending B range and at most one
 * split-off piece of an A range between calls, so each call resumes where the last one stopped.
 */
#include "fs/core/areaenumerators.h"

#include <algorithm>

#include "engine/base/logger.h"

Ref<MinusEnumerator> MinusEnumerator::create(const Ref<AreaEnumerator>& a,
                                             const Ref<AreaEnumerator>& b) {
  if (!a || !b) return nullptr;
  return makeRef<MinusEnumerator>(a, b);
}

// Reads one range ahead, so construction already consumes B's first range.
MinusEnumerator::MinusEnumerator(const Ref<AreaEnumerator>& a, const Ref<AreaEnumerator>& b)
    : a_(a), b_(b) {
  readB();
}

void MinusEnumerator::readB() {
  // The end of B must overwrite curB_: an enumerator may leave it unchanged there, and the skip
  // loop in next would then spin on the old range.
  if (!b_ || !b_->next(curB_)) curB_ = BlockRange::none();
}

bool MinusEnumerator::next(BlockRange& out) {
  if (!a_) return false;
  for (;;) {
    // Step 1: the next A range (the split-off remainder first).
    if (!remainder_.isNone()) {
      out = remainder_;
      remainder_ = BlockRange::none();
    } else if (!a_->next(out)) {
      return false;
    }
    bool dropped = false;
    for (;;) {
      // Skip B ranges that end before out.
      while (!curB_.isNone() && curB_.last < out.first) readB();
      if (curB_.isNone() || curB_.first > out.last) return true;
      const BlockRange b = curB_;
      if (b.first <= out.first && b.last >= out.last) {
        // curB_ stays, since it may cover the following A ranges too.
        dropped = true;  // covered entirely: take the next A range without nesting
        break;
      }
      // B lies strictly inside, so neither the + 1 nor the - 1 can wrap. A 10-20 less B 13-15
      // returns 10-12 and keeps 16-20 for the next call.
      if (out.first < b.first && out.last > b.last) {
        remainder_ = BlockRange{b.last + 1, out.last};
        out.last = b.first - 1;
        return true;
      }
      // A 10-20 less B 5-12 leaves 13-20, which goes round again because the next B range may cut
      // it as well.
      if (b.first <= out.first && b.last < out.last) {
        out.first = b.last + 1;
      } else if (out.first < b.first && b.last >= out.last) {
        out.last = b.first - 1;
      } else {
        Logger::log(kLogError)->print("MinusEnumerator crappy")->newline();
        return true;
      }
    }
    if (!dropped) return true;
  }
}

void MinusEnumerator::reset(bool usedOnly) {
  if (a_) a_->reset(usedOnly);
  if (b_) b_->reset(usedOnly);
  // The leftover belongs to the abandoned pass. B must be reset before readB fetches its first
  // range again.
  remainder_ = BlockRange::none();
  readB();
}

u32 MinusEnumerator::getMaxGap() {
  u32 a = a_ ? a_->getMaxGap() : 0;
  u32 b = b_ ? b_->getMaxGap() : 0;
  return std::min(a, b);
}

void MinusEnumerator::setMaxGap(u32 gap) {
  if (a_) a_->setMaxGap(gap);
  if (b_) b_->setMaxGap(gap);
}

u64 MinusEnumerator::getResizeShift(u64 newTotalBlocks) {
  return a_ ? a_->getResizeShift(newTotalBlocks) : 0;
}

Ref<VectorAreaEnumerator> VectorAreaEnumerator::create(const BlockRangeVector& ranges) {
  return makeRef<VectorAreaEnumerator>(ranges);
}

bool VectorAreaEnumerator::next(BlockRange& out) {
  if (cursor_ >= ranges_.size()) return false;
  out = ranges_[cursor_++];
  return true;
}

void VectorAreaEnumerator::reset(bool) { cursor_ = 0; }

Ref<ListAreaEnumerator> ListAreaEnumerator::create(const std::vector<ShiftedRange>& ranges) {
  return makeRef<ListAreaEnumerator>(ranges);
}

bool ListAreaEnumerator::next(BlockRange& out) {
  if (cursor_ >= ranges_.size()) return false;
  out = ranges_[cursor_].range;
  shift_ = ranges_[cursor_].shift;
  ++cursor_;
  return true;
}

void ListAreaEnumerator::reset(bool) { cursor_ = 0; }

u64 ListAreaEnumerator::totalBlocks() const {
  u64 sum = 0;
  // Both ends are inclusive, hence the + 1: 10-19 counts 10 blocks.
  for (const ShiftedRange& r : ranges_) sum += r.range.last - r.range.first + 1;
  return sum;
}
