// The verify: every planned range read back from every target and compared with the source,
// sector by sector. The whole transfer memory is attached to every device and each one reads into
// its own region by byte offset, so devices that share one disk never disturb each other.
#include <algorithm>
#include <cstring>

#include "copylog.h"
#include "engine/copy/MultiLumoraTaskSkip.h"

void MultiLumoraTaskSkip::verify() {
  if (state_ != kStateVerify) return;
  const u32 n = targetCount();
  const u32 bs = sourceDev_->blockSize();
  const u64 regions = 2 * (u64{n} + 1);
  u32 want = static_cast<u32>(std::min<u64>(regions * requestedBuffer_, 0x300000));
  u32 minimum = static_cast<u32>(std::min<u64>(regions * 4096, 0x300000));
  Ref<PMem> mem = acquireTransferMemory(std::max(want, minimum), minimum, 4096);
  u32 bb = mem ? static_cast<u32>((mem->size() / regions) & ~u64{4095}) : 0;
  if (!mem || bs == 0 || bb < bs) {
    clog(3)->print("No transfer memory for the verify")->newline();
    state_ = resize_ ? kStatePost : kStateEnding;
    return;
  }
  memory_ = mem;
  bufferBytes_ = bb;
  const u32 chunkMax = bb / bs;
  auto region = [&](u32 k, u32 half) { return static_cast<u32>(u64{k} * 2 * bb + u64{half} * bb); };

  for (u32 t = 0; t < n; ++t) {
    counters_[t].verifyErrors = 0;
    counters_[t].verifyReadErrors = 0;
  }
  attachMemory(mem, true);
  Ref<AsyncBlockDev> src;
  std::vector<Ref<AsyncBlockDev>> dst;
  if (!startAsync(&src, &dst, true)) {
    state_ = resize_ ? kStatePost : kStateEnding;
    return;
  }
  sectorCount_ = plannedTotal_.load();
  sectorsDone_ = 0;

  auto verified = [&](u32 t) {
    return dst[t] && targetLive(t) && counters_[t].verifyReadErrors.load() < writeErrorLimit_;
  };

  struct Chunk {
    bool valid = false;
    u64 pos = 0;
    u32 count = 0;
    u32 half = 0;
    const PlannedRange* range = nullptr;
    std::vector<u32> expected;  // per target; 0 = no read-back started
  };
  Chunk prev;
  prev.expected.assign(n, 0);
  u32 h = 0;
  // Which sectors of the previous chunk the source and a target gave (1) or not (0).
  std::vector<u8> srcOk(chunkMax, 0), dstOk(chunkMax, 0);

  // The source read of the previous chunk, collected; a short one is read again by halves, as
  // the copy does, so that only sectors that stay unreadable go uncompared.
  auto collectSource = [&](const Chunk& p, u32 got) {
    if (got >= p.count) {
      std::fill(srcOk.begin(), srcOk.begin() + p.count, 1);
      return;
    }
    moveSplit(sourceDev_, mem, p.pos, p.count, 0, region(0, p.half), 3, false, srcOk.data());
  };

  // Collects every read-back of the previous chunk and, unless cancelled, compares it with the
  // source. A sector that the source or the target cannot give counts as a verify read error
  // of the target: it was not verified.
  auto settle = [&](Chunk& p, bool compare) {
    for (u32 t = 0; t < n; ++t) {
      u32 expected = p.expected[t];
      if (!expected) continue;
      u32 got = dst[t]->waitRead();
      if (!compare) continue;
      if (got >= expected) std::fill(dstOk.begin(), dstOk.begin() + expected, 1);
      else moveSplit(targetDevs_[t], mem, p.pos + p.range->shiftFor(t), expected, 0, region(t + 1, p.half), 3, false, dstOk.data());
      TargetCounters& c = counters_[t];
      const u8* a = mem->address() + region(0, p.half);
      const u8* b = mem->address() + region(t + 1, p.half);
      for (u32 s = 0; s < expected; ++s) {
        if (!srcOk[s] || !dstOk[s]) ++c.verifyReadErrors;
        else if (std::memcmp(a + u64{s} * bs, b + u64{s} * bs, bs) != 0) ++c.verifyErrors;
      }
    }
  };

  bool cancelled = false;
  bool srcPending = false;
  for (const PlannedRange& r : plan_) {
    bool any = false;
    for (u32 t = 0; t < n; ++t) any = any || verified(t);
    if (!any) break;
    const u64 len = r.length();
    for (u64 off = 0; off < len;) {
      if (!waitWhilePaused()) {
        cancelled = true;
        break;
      }
      throttleStep();
      u32 srcGotPrev = srcPending ? src->waitRead() : 0;
      srcPending = false;
      if (prev.valid) collectSource(prev, srcGotPrev);
      u32 count = static_cast<u32>(std::min<u64>(len - off, chunkMax));
      u64 pos = r.range.first + off;
      if (src->startRead(pos, count, region(0, h))) {
        srcPending = true;
        if (!overlapIo_) src->wait();
      }
      Chunk cur;
      cur.valid = true;
      cur.pos = pos;
      cur.count = count;
      cur.half = h;
      cur.range = &r;
      cur.expected.assign(n, 0);
      // The previous chunk's read-backs are collected before this chunk's start on the same
      // device (one transfer per device at a time).
      if (prev.valid) settle(prev, true);
      for (u32 t = 0; t < n; ++t) {
        if (!verified(t)) continue;
        u64 shift = r.shiftFor(t);
        if (shift == kNoWrite) continue;
        u64 total = targetDevs_[t]->blockCount();
        u64 at = pos + shift;
        if (at >= total) continue;
        u32 cnt = static_cast<u32>(std::min<u64>(count, total - at));
        if (!dst[t]->startRead(at, cnt, region(t + 1, h))) continue;
        if (!overlapIo_) dst[t]->wait();
        cur.expected[t] = cnt;
      }
      if (prev.valid) sectorsDone_ += prev.count;
      prev = cur;
      off += count;
      h ^= 1;
    }
    if (cancelled) break;
  }
  if (prev.valid) {
    u32 srcGot = srcPending ? src->waitRead() : 0;
    if (!cancelled) collectSource(prev, srcGot);
    settle(prev, !cancelled);
    if (!cancelled) sectorsDone_ += prev.count;
  }
  unregisterAllAsync();
  detachMemory();
  if (cancelled) return;  // the state stays at the verify
  verifyDone_ = true;
  state_ = resize_ ? kStatePost : kStateEnding;
}
