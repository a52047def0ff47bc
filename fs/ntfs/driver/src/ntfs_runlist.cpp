// Run lists (mapping pairs) and cluster transfers through them.
#include <cstring>

#include "ntfs_internal.h"

Ref<NTFSRunList> NTFSRunList::createEmpty(const NTFSContext& ctx) {
  Ref<NTFSRunList> r = Ref<NTFSRunList>(new (std::nothrow) NTFSRunList());
  if (r) r->ctx_ = ctx;
  return r;
}

Ref<NTFSRunList> NTFSRunList::create(const NTFSContext& ctx, const u8* pairs, u32 size,
                                     u64 startVcn, bool compressed) {
  Ref<NTFSRunList> r = createEmpty(ctx);
  if (!r) return nullptr;
  r->compressed_ = compressed;
  r->total_ = startVcn;
  if (!r->decode(pairs, size, startVcn)) return nullptr;
  return r;
}

bool NTFSRunList::appendExtent(const u8* pairs, u32 size, u64 startVcn) {
  return decode(pairs, size, startVcn);
}

bool NTFSRunList::decode(const u8* pairs, u32 size, u64 startVcn) {
  if (startVcn != total_) return false;
  std::vector<NTFSRun> runs;
  u64 vcn = startVcn;
  i64 lcn = 0;
  u32 p = 0;
  while (p < size) {
    u8 h = pairs[p];
    if (h == 0) break;
    u32 l = h & 0x0F, o = h >> 4;
    // Field sizes beyond 8 bytes cannot be held; a length field is never empty.
    if (l < 1 || l > 8 || o > 8 || size - p < 1 + l + o) return false;
    u64 len = 0;
    for (u32 i = 0; i < l; ++i) len |= static_cast<u64>(pairs[p + 1 + i]) << (8 * i);
    // A run with clusters fits on the volume; a sparse one may describe far more.
    if (len == 0 || len > (1ull << 56) || (o != 0 && len > ctx_.totalClusters)) return false;
    NTFSRun run;
    run.vcn = vcn;
    run.length = len;
    if (o == 0) {
      run.sparse = true;
    } else {
      u64 off = 0;
      for (u32 i = 0; i < o; ++i) off |= static_cast<u64>(pairs[p + 1 + l + i]) << (8 * i);
      if (o < 8 && (off >> (8 * o - 1)) & 1) off |= ~0ull << (8 * o);
      i64 d = static_cast<i64>(off);
      if ((d > 0 && lcn > INT64_MAX - d) || (d < 0 && lcn < INT64_MIN - d)) return false;
      lcn += d;
      // Every cluster of the run lies on the volume (cluster 0 holds the boot sector).
      if (lcn <= 0 || static_cast<u64>(lcn) > ctx_.totalClusters - len) return false;
      run.lcn = static_cast<u64>(lcn);
    }
    if (vcn > (1ull << 62) - len) return false;
    vcn += len;
    runs.push_back(run);
    p += 1 + l + o;
  }
  for (const NTFSRun& r : runs) runs_.push_back(r);
  total_ = vcn;
  return true;
}

namespace {
u32 signedBytes(i64 v) {
  u32 n = 1;
  while (n < 8) {
    i64 lo = -(static_cast<i64>(1) << (8 * n - 1));
    i64 hi = (static_cast<i64>(1) << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    ++n;
  }
  return n;
}
}  // namespace

void NTFSRunList::encode(std::vector<u8>& out) const {
  out.clear();
  i64 prev = 0;
  for (const NTFSRun& r : runs_) {
    u32 l = signedBytes(static_cast<i64>(r.length));
    u32 o = 0;
    i64 off = 0;
    if (!r.sparse) {
      off = static_cast<i64>(r.lcn) - prev;
      o = signedBytes(off);
      prev = static_cast<i64>(r.lcn);
    }
    out.push_back(static_cast<u8>((o << 4) | l));
    for (u32 i = 0; i < l; ++i) out.push_back(static_cast<u8>(r.length >> (8 * i)));
    for (u32 i = 0; i < o; ++i) out.push_back(static_cast<u8>(static_cast<u64>(off) >> (8 * i)));
  }
  out.push_back(0);
}

u64 NTFSRunList::transfer(u64 vcn, u64 count, u8* buf, bool writing) {
  if (runs_.empty() || vcn < runs_.front().vcn || vcn >= total_) return 0;
  if (count > total_ - vcn) count = total_ - vcn;
  u32 cs = ctx_.clusterSize;
  u64 done = 0;
  // Runs are in VCN order: find the one holding vcn by bisection.
  size_t lo = 0, hi = runs_.size();
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (runs_[mid].vcn <= vcn) lo = mid; else hi = mid;
  }
  for (size_t i = lo; i < runs_.size() && done < count; ++i) {
    const NTFSRun& r = runs_[i];
    u64 at = vcn + done;
    if (at < r.vcn || at >= r.vcn + r.length) break;
    u64 n = r.vcn + r.length - at;
    if (n > count - done) n = count - done;
    if (r.sparse) {
      if (writing) return done;
      std::memset(buf + done * cs, 0, n * cs);
      done += n;
      continue;
    }
    u64 sector = (r.lcn + (at - r.vcn)) * ctx_.sectorsPerCluster;
    u64 left = n * ctx_.sectorsPerCluster;
    u8* p = buf + done * cs;
    while (left > 0) {
      u32 step = left > 2048 ? 2048 : static_cast<u32>(left);
      IoBuffer io;
      io.data = p;
      u32 got = writing ? ctx_.storage->write(sector, step, io, -1)
                        : ctx_.storage->read(sector, step, io, -1);
      if (got != step) {
        return done + (n * ctx_.sectorsPerCluster - left + got) / ctx_.sectorsPerCluster;
      }
      left -= step;
      sector += step;
      p += static_cast<u64>(step) * ctx_.bytesPerSector;
    }
    done += n;
  }
  return done;
}

u64 NTFSRunList::read(u64 vcn, u64 count, u8* buf) { return transfer(vcn, count, buf, false); }
u64 NTFSRunList::write(u64 vcn, u64 count, const u8* buf) {
  return transfer(vcn, count, const_cast<u8*>(buf), true);
}

u64 NTFSRunList::setLength(u64 clusters, bool mftZone) {
  u64 base = runs_.empty() ? 0 : runs_.front().vcn;
  if (base != 0 || !ctx_.bitmap) return total_;
  if (clusters == total_) return total_;
  if (clusters < total_) {
    while (!runs_.empty()) {
      NTFSRun& r = runs_.back();
      if (r.vcn >= clusters) {
        if (!r.sparse) ctx_.bitmap->free(r.lcn, r.length);
        runs_.pop_back();
        continue;
      }
      u64 keep = clusters - r.vcn;
      if (keep < r.length) {
        if (!r.sparse) ctx_.bitmap->free(r.lcn + keep, r.length - keep);
        r.length = keep;
      }
      break;
    }
    total_ = clusters;
    return total_;
  }
  // Growth extends the final run when the new clusters follow it, else appends a run.
  while (total_ < clusters) {
    NTFSBitmap::Extent e = ctx_.bitmap->allocate(clusters - total_, mftZone);
    if (e.length == 0) break;
    if (!runs_.empty() && !runs_.back().sparse &&
        runs_.back().lcn + runs_.back().length == e.first) {
      runs_.back().length += e.length;
    } else {
      NTFSRun r;
      r.vcn = total_;
      r.length = e.length;
      r.lcn = e.first;
      runs_.push_back(r);
    }
    total_ += e.length;
  }
  return total_;
}

bool NTFSRunList::unitMap(u64 vcn0, u64* lcns) const {
  for (u32 k = 0; k < 16; ++k) lcns[k] = ~0ull;
  if (runs_.empty() || vcn0 < runs_.front().vcn || vcn0 + 16 > total_) return false;
  for (const NTFSRun& r : runs_) {
    for (u64 v = r.vcn < vcn0 ? vcn0 : r.vcn; v < r.vcn + r.length && v < vcn0 + 16; ++v)
      lcns[v - vcn0] = r.sparse ? ~0ull : r.lcn + (v - r.vcn);
  }
  return true;
}

void NTFSRunList::replaceUnit(u64 vcn0, const u64* lcns) {
  // Per-cluster form of the unit between the runs before and after it, then merged back.
  std::vector<NTFSRun> out;
  auto push = [&](NTFSRun r) {
    if (r.length == 0) return;
    if (!out.empty()) {
      NTFSRun& b = out.back();
      if (b.sparse && r.sparse) {
        b.length += r.length;
        return;
      }
      if (!b.sparse && !r.sparse && b.lcn + b.length == r.lcn) {
        b.length += r.length;
        return;
      }
    }
    out.push_back(r);
  };
  bool placed = false;
  auto placeUnit = [&]() {
    for (u32 k = 0; k < 16; ++k)
      push(NTFSRun{vcn0 + k, 1, lcns[k] == ~0ull ? 0 : lcns[k], lcns[k] == ~0ull});
    placed = true;
  };
  for (const NTFSRun& r : runs_) {
    u64 end = r.vcn + r.length;
    if (end <= vcn0 || r.vcn >= vcn0 + 16) {
      if (r.vcn >= vcn0 + 16 && !placed) {
        placeUnit();
      }
      push(r);
      continue;
    }
    if (r.vcn < vcn0) {
      NTFSRun head = r;
      head.length = vcn0 - r.vcn;
      push(head);
    }
    if (!placed) {
      placeUnit();
    }
    if (end > vcn0 + 16) {
      NTFSRun tail = r;
      tail.vcn = vcn0 + 16;
      tail.length = end - (vcn0 + 16);
      if (!r.sparse) tail.lcn = r.lcn + (vcn0 + 16 - r.vcn);
      push(tail);
    }
  }
  if (!placed) {
    placeUnit();
  }
  runs_ = out;
}

void NTFSRunList::extendSparse(u64 clusters) {
  if (clusters <= total_) return;
  if (!runs_.empty() && runs_.back().sparse) {
    runs_.back().length += clusters - total_;
  } else {
    runs_.push_back(NTFSRun{total_, clusters - total_, 0, true});
  }
  total_ = clusters;
}

u64 NTFSRunList::storedClusters() const {
  u64 n = 0;
  for (const NTFSRun& r : runs_) n += r.sparse ? 0 : r.length;
  return n;
}
