// The cluster bitmap: a 32 KiB window over the $Bitmap data, allocation with the MFT zone.
#include <cstring>

#include "ntfs_internal.h"

Ref<NTFSBitmap> NTFSBitmap::create(const Ref<NTFSAttribute>& data, const NTFSContext& ctx,
                                   u64 zoneStart, u64 zoneEnd) {
  if (!data) return nullptr;
  // The bitmap must hold a bit for every cluster of the volume.
  if (data->dataSize() < (ctx.totalClusters + 7) / 8) return nullptr;
  Ref<NTFSBitmap> b = Ref<NTFSBitmap>(new (std::nothrow) NTFSBitmap());
  if (!b) return nullptr;
  b->data_ = data;
  b->ctx_ = ctx;
  b->ctx_.bitmap = nullptr;
  if (zoneEnd > ctx.totalClusters) zoneEnd = ctx.totalClusters;
  if (zoneStart > zoneEnd) zoneStart = zoneEnd;
  b->zoneStart_ = zoneStart;
  b->zoneEnd_ = zoneEnd;
  return b;
}

NTFSBitmap::~NTFSBitmap() { flush(); }

bool NTFSBitmap::flush() {
  if (!dirty_) return true;
  // A failed write keeps the window dirty and in place, to be written again later.
  if (data_->write(windowStart_, windowLen_, window_.data()) != windowLen_) return false;
  dirty_ = false;
  return true;
}

bool NTFSBitmap::cover(u64 c) {
  u64 byte = c / 8;
  if (windowStart_ != ~0ull && byte >= windowStart_ && byte < windowStart_ + windowLen_)
    return true;
  // A window that did not reach the volume is kept: moving on would lose its changes.
  if (!flush()) return false;
  u64 start = (byte / kWindowBytes) * kWindowBytes;
  u64 size = data_->dataSize();
  u32 len = static_cast<u32>(size - start < kWindowBytes ? size - start : kWindowBytes);
  window_.resize(kWindowBytes);
  if (data_->read(start, len, window_.data()) != len) {
    windowStart_ = ~0ull;
    windowLen_ = 0;
    failed_ = true;
    return false;
  }
  windowStart_ = start;
  windowLen_ = len;
  return true;
}

bool NTFSBitmap::get(u64 c, bool& used) {
  if (c >= ctx_.totalClusters) {
    used = true;
    return true;
  }
  if (!cover(c)) return false;
  used = (window_[c / 8 - windowStart_] >> (c % 8)) & 1;
  return true;
}

bool NTFSBitmap::set(u64 c, bool used) {
  if (c >= ctx_.totalClusters || !cover(c)) return false;
  u8& b = window_[c / 8 - windowStart_];
  if (used) b |= static_cast<u8>(1u << (c % 8)); else b &= static_cast<u8>(~(1u << (c % 8)));
  dirty_ = true;
  return true;
}

bool NTFSBitmap::free(u64 first, u64 count) {
  bool ok = true;
  for (u64 i = 0; i < count; ++i) ok = set(first + i, false) && ok;
  return ok;
}

bool NTFSBitmap::mark(u64 first, u64 count) {
  bool ok = true;
  for (u64 i = 0; i < count; ++i) ok = set(first + i, true) && ok;
  return ok;
}

bool NTFSBitmap::isFree(u64 first, u64 count) {
  for (u64 i = 0; i < count; ++i) {
    bool used;
    if (!get(first + i, used) || used) return false;
  }
  return true;
}

NTFSBitmap::Extent NTFSBitmap::findRun(u64 low, u64 high, u64 start, u64 count) {
  Extent best;
  best.first = ~0ull;
  if (high > ctx_.totalClusters) high = ctx_.totalClusters;
  if (start < low) start = low;
  u64 p = start;
  while (p < high) {
    if (p % 8 == 0 && high - p >= 8 && cover(p) && window_[p / 8 - windowStart_] == 0xFF) {
      p += 8;
      continue;
    }
    bool used;
    if (!get(p, used)) return Extent{~0ull, 0};
    if (used) {
      ++p;
      continue;
    }
    u64 q = p;
    while (q < high && q - p < count) {
      if (!get(q, used)) return Extent{~0ull, 0};
      if (used) break;
      ++q;
    }
    if (q - p == count) return Extent{p, count};
    if (q - p > best.length) best = Extent{p, q - p};
    p = q;
  }
  return best;
}

NTFSBitmap::Extent NTFSBitmap::allocate(u64 count, bool mftZone) {
  Extent e;
  if (count == 0 || failed_) return e;
  u64 total = ctx_.totalClusters;
  auto better = [&](const Extent& x) {
    if (x.length > e.length) e = x;
  };
  if (mftZone) {
    better(findRun(zoneStart_, total, zoneStart_, count));
    if (e.length < count) better(findRun(0, zoneStart_, 0, count));
  } else {
    // Next fit outside the zone, then the rest outside the zone, then the zone itself.
    u64 pos = nextFit_;
    if (pos >= zoneStart_ && pos < zoneEnd_) pos = zoneEnd_;
    if (pos >= total) pos = 0;
    if (pos >= zoneEnd_) {
      better(findRun(zoneEnd_, total, pos, count));
      if (e.length < count) better(findRun(0, zoneStart_, 0, count));
      if (e.length < count) better(findRun(zoneEnd_, pos, zoneEnd_, count));
    } else {
      better(findRun(0, zoneStart_, pos, count));
      if (e.length < count) better(findRun(zoneEnd_, total, zoneEnd_, count));
      if (e.length < count) better(findRun(0, pos, 0, count));
    }
    if (e.length == 0 && zoneEnd_ > zoneStart_) {
      // Only a full volume reaches into the zone; what is taken there leaves the zone for good.
      better(findRun(zoneStart_, zoneEnd_, zoneStart_, count));
      if (e.length > 0 && e.first < zoneEnd_) zoneEnd_ = e.first;
    }
  }
  if (e.length == 0 || e.first == ~0ull || e.first >= total || e.length > total - e.first)
    return Extent{};
  if (!mark(e.first, e.length)) {
    free(e.first, e.length);
    return Extent{};
  }
  if (!mftZone) nextFit_ = e.first + e.length;
  return e;
}

u64 NTFSBitmap::usedClusters() {
  // Whole bytes at a time; the bits past the last cluster are not counted.
  u64 used = 0, total = ctx_.totalClusters;
  for (u64 c = 0; c < total;) {
    if (c % 8 == 0 && total - c >= 8) {
      if (!cover(c)) return total;
      used += static_cast<u64>(__builtin_popcount(window_[c / 8 - windowStart_]));
      c += 8;
      continue;
    }
    bool u;
    if (!get(c, u)) return total;
    if (u) ++used;
    ++c;
  }
  return used;
}

u64 NTFSBitmap::freeClusters() { return ctx_.totalClusters - usedClusters(); }
