/*
 * Wraps another block device and makes its transfers fail, fall short or carry corrupted data,
 * counting what gets through. A transfer is first trimmed under the lock: by the short-transfer
 * cap, then by the failing rules, and for writes by the budget. The inner device is called with
 * the lock released, and the lock is taken again to add the blocks it reports.
 */
#include <cstring>
#include <vector>

#include "svc/disk/devices.h"

Ref<FaultBlockDev> FaultBlockDev::create(const Ref<BlockDev>& inner) {
  if (!inner) return nullptr;
  Ref<FaultBlockDev> d(new (std::nothrow) FaultBlockDev());
  if (d) d->inner_ = inner;
  return d;
}

void FaultBlockDev::addRule(Kind kind, u64 first, u64 last, u32 remaining) {
  std::lock_guard<std::mutex> g(lock_);
  rules_.push_back(Rule{kind, first, last, remaining});
}

void FaultBlockDev::clearRules() {
  std::lock_guard<std::mutex> g(lock_);
  rules_.clear();
}

void FaultBlockDev::setShortReads(u32 n) {
  std::lock_guard<std::mutex> g(lock_);
  shortReads_ = n;
}

void FaultBlockDev::setShortWrites(u32 n) {
  std::lock_guard<std::mutex> g(lock_);
  shortWrites_ = n;
}

void FaultBlockDev::overrideBlockSize(u32 size) {
  std::lock_guard<std::mutex> g(lock_);
  sizeOverridden_ = true;
  sizeOverride_ = size;
}

// The budget is measured against sectorsWritten_, so sectors written before this call count too,
// and resetCounters makes the full amount available again. A value of 0 sets no limit.
void FaultBlockDev::setWriteBudget(u64 sectors) {
  std::lock_guard<std::mutex> g(lock_);
  writeBudget_ = sectors;
}

u64 FaultBlockDev::readCalls() {
  std::lock_guard<std::mutex> g(lock_);
  return readCalls_;
}
u64 FaultBlockDev::writeCalls() {
  std::lock_guard<std::mutex> g(lock_);
  return writeCalls_;
}
u64 FaultBlockDev::sectorsRead() {
  std::lock_guard<std::mutex> g(lock_);
  return sectorsRead_;
}
u64 FaultBlockDev::sectorsWritten() {
  std::lock_guard<std::mutex> g(lock_);
  return sectorsWritten_;
}
void FaultBlockDev::resetCounters() {
  std::lock_guard<std::mutex> g(lock_);
  readCalls_ = writeCalls_ = sectorsRead_ = sectorsWritten_ = 0;
}

u32 FaultBlockDev::blockSize() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (sizeOverridden_) return sizeOverride_;
  }
  return inner_->blockSize();
}

u64 FaultBlockDev::blockCount() { return inner_->blockCount(); }

// Returns how many blocks precede the first one covered by a rule of this kind, or count if none
// is. For lba 10, count 8 and a rule over 13 to 20, the result is 3. The caller holds lock_ and
// passes a nonzero count.
u32 FaultBlockDev::firstBadLocked(Kind kind, u64 lba, u32 count, bool consume) {
  u32 good = count;
  for (Rule& r : rules_) {
    if (r.kind != kind) continue;
    u64 end = lba + count - 1;
    if (r.last < lba || r.first > end) continue;
    u64 firstHit = r.first > lba ? r.first : lba;
    u32 before = static_cast<u32>(firstHit - lba);
    if (before < good) good = before;
  }
  if (consume && good < count) {
    for (auto it = rules_.begin(); it != rules_.end();) {
      bool hit = it->kind == kind && !(it->last < lba || it->first > lba + count - 1);
      // One failing transfer uses up a hit on every overlapping rule of the kind, not just the one
      // that set the cut. A rule added with remaining 0 never expires.
      if (hit && it->remaining > 0 && --it->remaining == 0) it = rules_.erase(it);
      else ++it;
    }
  }
  return good;
}

u32 FaultBlockDev::read(u64 lba, u32 count, void* buf) {
  u32 n = count;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++readCalls_;
    if (count == 0) return 0;
    if (shortReads_ && n > shortReads_) n = shortReads_;
    if (lba != kIdentifyBlock) {
      u32 good = firstBadLocked(kFailRead, lba, n, true);
      if (good < n) n = good;
    }
  }
  u32 done = n ? inner_->read(lba, n, buf) : 0;
  std::lock_guard<std::mutex> g(lock_);
  sectorsRead_ += done;
  return done;
}

u32 FaultBlockDev::write(u64 lba, u32 count, const void* buf) {
  u32 n = count;
  std::vector<u8> copy;
  const void* src = buf;
  // Asked before the lock is taken, because blockSize() locks the same non-recursive mutex.
  u32 bs = blockSize();
  {
    std::lock_guard<std::mutex> g(lock_);
    ++writeCalls_;
    if (count == 0 || lba == kIdentifyBlock) return 0;
    if (shortWrites_ && n > shortWrites_) n = shortWrites_;
    u32 good = firstBadLocked(kFailWrite, lba, n, true);
    if (good < n) n = good;
    if (writeBudget_) {
      // With a budget of 10 and 8 sectors already written, a write of 5 is cut to 2.
      u64 left = writeBudget_ > sectorsWritten_ ? writeBudget_ - sectorsWritten_ : 0;
      if (left < n) n = static_cast<u32>(left);
    }
    if (n && bs) {
      for (const Rule& r : rules_) {
        if (r.kind != kCorruptWrite || r.last < lba || r.first > lba + n - 1) continue;
        if (copy.empty()) {
          // The caller's data is const, so the first matching rule makes a copy and later rules
          // alter that same copy.
          copy.assign(static_cast<const u8*>(buf), static_cast<const u8*>(buf) + u64{n} * bs);
          src = copy.data();
        }
        u64 from = r.first > lba ? r.first : lba;
        u64 to = r.last < lba + n - 1 ? r.last : lba + n - 1;
        for (u64 s = from; s <= to; ++s) copy[(s - lba) * bs] ^= 0xFF;
      }
    }
  }
  u32 done = n ? inner_->write(lba, n, src) : 0;
  std::lock_guard<std::mutex> g(lock_);
  sectorsWritten_ += done;
  return done;
}
