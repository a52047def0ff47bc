// The copy and retry passes: every planned range read once and written to all targets, reads of
// the next chunk overlapping the writes of the previous one.
#include <algorithm>
#include <cstring>

#include "copylog.h"
#include "engine/copy/MultiLumoraTaskSkip.h"

namespace {
// The chunk whose writes are still in flight.
struct Pending {
  bool valid = false;
  u64 pos = 0;
  u32 count = 0;
  u32 offset = 0;
  const PlannedRange* range = nullptr;
  std::vector<u32> expected;  // per target; 0 = not written
};
}  // namespace

void MultiLumoraTaskSkip::copy() {
  if (state_ == kStateCopy) copyPass();
  if (state_ == kStateRetry) retryPass();
  if (state_ != kStateCopy && state_ != kStateRetry) countUnwritable();
}

void MultiLumoraTaskSkip::copyPass() {
  const u32 n = targetCount();
  const u32 bs = sourceDev_->blockSize();
  Ref<PMem> mem = acquireTransferMemory(2 * std::max<u32>(requestedBuffer_, 4096), 8192, 4096);
  u32 half = mem ? (mem->size() / 2) & ~4095u : 0;
  if (!mem || bs == 0 || half < bs) {
    clog(3)->print("No transfer memory for the copy")->newline();
    state_ = kStateEnding;
    return;
  }
  attachMemory(mem, false);
  bufferBytes_ = half;
  const u32 chunkMax = half / bs;

  Ref<AsyncBlockDev> src;
  std::vector<Ref<AsyncBlockDev>> dst;
  if (!startAsync(&src, &dst, false)) {
    state_ = kStateEnding;
    return;
  }

  sectorCount_ = plannedTotal_.load();
  sectorsDone_ = 0;
  readErrors_ = 0;
  for (u32 t = 0; t < n; ++t) counters_[t].writeErrors = 0;
  retry_.clear();

  Pending prev;
  prev.expected.assign(n, 0);
  u32 h = 0;

  // Collects the writes of the previous chunk and accounts for them.
  auto account = [&](Pending& p) {
    for (u32 t = 0; t < n; ++t) {
      u32 expected = p.expected[t];
      if (!expected) continue;
      TargetCounters& c = counters_[t];
      u64 shift = p.range->shiftFor(t);
      u32 done = dst[t]->waitWrite();
      c.sectorsWritten += done;
      c.position = p.pos + shift + done;
      if (done == expected) continue;
      if (retryBadBlocks_) {
        c.writeErrors += expected - done;
        retry_.insert(PlannedRange{BlockRange{p.pos, p.pos + expected - 1}, p.range->shifts});
      } else {
        // Moved again by halves; only what stays unwritten counts as errors.
        u32 got = moveSplit(targetDevs_[t], mem, p.pos, expected, shift, p.offset, 3, true);
        if (got > done) c.sectorsWritten += got - done;
        c.writeErrors += expected - std::max(got, done);
      }
      if (c.writeErrors >= writeErrorLimit_)
        clog(4)->print("Reaching write error limit at ")->hex()->print(c.writeErrors.load())->newline();
    }
  };

  auto anyLive = [&] {
    for (u32 t = 0; t < n; ++t)
      if (targetLive(t)) return true;
    return false;
  };
  bool cancelled = false;
  bool noTarget = false;
  for (const PlannedRange& r : plan_) {
    const u64 len = r.length();
    for (u64 off = 0; off < len;) {
      // Nothing is read for targets that are all gone.
      if (!anyLive()) {
        noTarget = true;
        break;
      }
      if (!waitWhilePaused()) {
        cancelled = true;
        break;
      }
      throttleStep();
      u32 count = static_cast<u32>(std::min<u64>(len - off, chunkMax));
      u64 pos = r.range.first + off;
      u32 memOff = h * half;
      if (!src->startRead(pos, count, memOff)) {
        cancelled = true;
        break;
      }
      if (!overlapIo_) src->wait();
      if (prev.valid) {
        account(prev);
        sectorsDone_ += prev.count;
      }
      u32 got = src->waitRead();
      if (got < count) {
        if (retryBadBlocks_) {
          readErrors_ += count;
          retry_.insert(PlannedRange{BlockRange{pos, pos + count - 1}, r.shifts});
          // What this chunk did not read is zeros until the retry pass replaces it; the half
          // still holds an older chunk's sectors there.
          std::memset(mem->address() + memOff + u64{got} * bs, 0, u64{count - got} * bs);
        } else {
          u32 again = moveSplit(sourceDev_, mem, pos, count, 0, memOff, 3, false);
          readErrors_ += count - std::max(again, got);
        }
      }
      prev.valid = true;
      prev.pos = pos;
      prev.count = count;
      prev.offset = memOff;
      prev.range = &r;
      for (u32 t = 0; t < n; ++t) {
        prev.expected[t] = 0;
        if (!dst[t] || !targetLive(t)) continue;
        u64 shift = r.shiftFor(t);
        if (shift == kNoWrite) continue;
        u64 total = targetDevs_[t]->blockCount();
        u64 at = pos + shift;
        if (at >= total) continue;
        u32 cnt = static_cast<u32>(std::min<u64>(count, total - at));
        if (!dst[t]->startWrite(at, cnt, memOff)) continue;
        if (!overlapIo_) dst[t]->wait();
        prev.expected[t] = cnt;
      }
      off += count;
      h ^= 1;
    }
    if (cancelled || noTarget) break;
  }

  if (prev.valid) {
    account(prev);
    if (!cancelled) sectorsDone_ += prev.count;
  }
  // The device threads end before the memory they use is detached.
  unregisterAllAsync();
  detachMemory();
  if (cancelled) return;  // the state stays at the copy pass

  clog(1)->print("Verify: ")->print(verify_)->newline();
  postStepNeeded_ = resize_;
  copyDone_ = true;
  if (!anyLive()) state_ = kStateEnding;
  else if (retryBadBlocks_ && !retry_.empty()) state_ = kStateRetry;
  else state_ = nextStateAfterCopy();
}

void MultiLumoraTaskSkip::retryPass() {
  const u32 n = targetCount();
  const u32 bs = sourceDev_->blockSize();
  Ref<PMem> mem = acquireTransferMemory(2 * std::max<u32>(requestedBuffer_, 4096), 8192, 4096);
  if (!mem || bs == 0 || mem->size() < bs) {
    clog(3)->print("No transfer memory for the retry pass")->newline();
    state_ = kStateEnding;
    return;
  }
  attachMemory(mem, false);

  const u64 kept = sectorsDone_;
  sectorsDone_ = 0;
  // The copy pass's counts stand until this pass has replaced them: a retry that is aborted
  // leaves them as they were, never at 0 over sectors that were not written.
  u64 readErrors = 0;
  std::vector<u64> writeErrors(n, 0);
  // A target that reached its limit in the copy pass missed the rest of the copy: it stays
  // failed and keeps its count. The others count only what the retry cannot write.
  std::vector<bool> live(n);
  for (u32 t = 0; t < n; ++t) live[t] = targetLive(t);
  u64 total = 0;
  for (const PlannedRange& r : retry_) total += r.length();
  sectorCount_ = total;
  const u32 maxPiece = std::min<u32>(256, mem->size() / bs);

  for (const PlannedRange& r : retry_) {
    const u64 len = r.length();
    for (u64 off = 0; off < len;) {
      if (!waitWhilePaused()) {
        detachMemory();
        sectorCount_ = kept;
        sectorsDone_ = kept;
        return;  // the state stays at the retry pass
      }
      u32 piece = static_cast<u32>(std::min<u64>(len - off, maxPiece));
      u64 pos = r.range.first + off;
      u32 got = moveSplit(sourceDev_, mem, pos, piece, 0, 0, 3, false);
      readErrors += piece - got;
      for (u32 t = 0; t < n; ++t) {
        if (!live[t] || writeErrors[t] >= writeErrorLimit_) continue;
        u64 shift = r.shiftFor(t);
        if (shift == kNoWrite) continue;
        u64 tcount = targetDevs_[t]->blockCount();
        u64 at = pos + shift;
        if (at >= tcount) continue;
        u32 cnt = static_cast<u32>(std::min<u64>(piece, tcount - at));
        u32 w = moveSplit(targetDevs_[t], mem, pos, cnt, shift, 0, 3, true);
        writeErrors[t] += cnt - w;
        counters_[t].sectorsWritten += w;
      }
      sectorsDone_ += piece;
      off += piece;
    }
  }
  detachMemory();
  readErrors_ = readErrors;
  for (u32 t = 0; t < n; ++t)
    if (live[t]) counters_[t].writeErrors = writeErrors[t];
  sectorCount_ = plannedTotal_.load();
  sectorsDone_ = kept;
  state_ = nextStateAfterCopy();
}

// Planned sectors that lie beyond a target's end were not written there: a target too small for
// the partitions and file systems reports them as write errors instead of ending short in
// silence. Unallocated space beyond its end is only cut, and the log says so.
void MultiLumoraTaskSkip::countUnwritable() {
  const u32 n = targetCount();
  for (u32 t = 0; t < n; ++t) {
    if (counters_[t].excluded || !targetDevs_[t]) continue;
    u64 total = targetDevs_[t]->blockCount();
    u64 lost = 0, cut = 0;
    for (const PlannedRange& r : plan_) {
      u64 shift = r.shiftFor(t);
      if (shift == kNoWrite) continue;
      u64 first = r.range.first + shift, last = r.range.last + shift;
      if (last < total) continue;
      (r.unallocated ? cut : lost) += first >= total ? last - first + 1 : last - total + 1;
    }
    if (cut)
      clog(1)->print("Target ")->print(t)->print(" ends before the source: ")->print(cut)
          ->print(" unallocated sectors beyond its end not copied")->newline();
    if (!lost) continue;
    counters_[t].writeErrors += lost;
    clog(3)->print("Target too small: ")->print(lost)->print(" sectors not written to target ")
        ->print(t)->newline();
  }
}
