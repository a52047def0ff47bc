// Run lists (mapping pairs) and cluster transfers through them.
#include <cstring>

#include "ntfs_internal.h"

// Maps the virtual clusters (VCNs) of an attribute to clusters on the volume (LCNs), and moves
// data through that map. decode() fills runs_ from mapping pairs and encode() turns them back,
// while transfer() carries out both reads and writes. The runs are kept in VCN order without gaps,
// and total_ is the VCN just after the last one, so changes to the length must update both.
// setLength() takes and frees clusters through the volume bitmap; replaceUnit() and extendSparse()
// change the map alone.
Ref<NTFSRunList> NTFSRunList::createEmpty(const NTFSContext& ctx) {
  Ref<NTFSRunList> r = Ref<NTFSRunList>(new (std::nothrow) NTFSRunList());
  if (r) r->ctx_ = ctx;
  return r;
}

// Sets total_ to startVcn before decoding, because decode() accepts only an extent that begins at
// total_. A list may therefore begin past VCN 0.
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
  // Extents have to arrive in order and without a gap; a wrong start is refused before runs_
  // changes.
  if (startVcn != total_) return false;
  // The mapping pairs are read by the rules the volume layer uses too.
  ntfs::RunList list;
  if (!ntfs::decodeMappingPairs(pairs, size, ctx_.totalClusters, &list, nullptr, startVcn))
    return false;
  u64 vcn = startVcn;
  // The pairs store lengths, so each VCN is counted up from the start: runs of 5 and 3 clusters
  // from VCN 10 begin at 10 and 15, and total_ becomes 18.
  for (const ntfs::Run& r : list.runs) {
    NTFSRun run;
    run.vcn = vcn;
    run.length = r.length;
    run.sparse = r.sparse != 0;
    run.lcn = run.sparse ? 0 : r.lcn;
    runs_.push_back(run);
    vcn += r.length;
  }
  total_ = vcn;
  return true;
}

// Leaves out empty when encoding fails, so callers have to check for that before storing the
// result.
void NTFSRunList::encode(std::vector<u8>& out) const {
  ntfs::RunList list;
  for (const NTFSRun& r : runs_)
    list.runs.push_back(
        ntfs::Run{r.sparse ? ntfs::kNoLcn : r.lcn, r.length, r.sparse ? u8{1} : u8{0}});
  // At most 17 bytes a run, the end byte and the padding to 8 bytes.
  out.assign(runs_.size() * 17 + 16, 0);
  u32 used = 0;
  if (!ntfs::encodeMappingPairs(list, true, out.data(), static_cast<u32>(out.size()), &used))
    used = 0;
  out.resize(used);
}

// Returns the number of whole clusters moved, which is less than count at the end of the list, at
// a failed transfer or at a hole being written.
u64 NTFSRunList::transfer(u64 vcn, u64 count, u8* buf, bool writing) {
  if (runs_.empty() || vcn < runs_.front().vcn || vcn >= total_) return 0;
  if (count > total_ - vcn) count = total_ - vcn;
  u32 cs = ctx_.clusterSize;
  u64 done = 0;
  // Runs are in VCN order: find the one holding vcn by bisection.
  size_t lo = 0, hi = runs_.size();
  // With runs starting at 0, 5 and 12 and vcn 7, lo moves to 1, hi to 2, and run 1 is the one.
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
    // A hole reads as zeros. It has no clusters to write to, so writing stops there and the caller
    // has to allocate first.
    if (r.sparse) {
      if (writing) return done;
      std::memset(buf + done * cs, 0, n * cs);
      done += n;
      continue;
    }
    // For a run at VCN 10 and LCN 100 with 8 sectors per cluster, VCN 12 is sector (100 + 2) * 8 =
    // 816.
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
        // Counts only full clusters of a short transfer: 20 of 32 sectors at 8 per cluster give 2.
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
// The cast is only for the shared signature; when writing, transfer() returns at a hole before it
// would fill buf.
u64 NTFSRunList::write(u64 vcn, u64 count, const u8* buf) {
  return transfer(vcn, count, const_cast<u8*>(buf), true);
}

// Returns the length reached, which callers must compare with the one they asked for. A list that
// starts past VCN 0, or a context without a bitmap, leaves everything unchanged.
u64 NTFSRunList::setLength(u64 clusters, bool mftZone) {
  u64 base = runs_.empty() ? 0 : runs_.front().vcn;
  if (base != 0 || !ctx_.bitmap) return total_;
  if (clusters == total_) return total_;
  if (clusters < total_) {
    // Shrinks from the back: cutting runs of 10 and 6 clusters to 7 frees the second run and the
    // last 3 clusters of the first.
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
    // One call may return fewer clusters than asked for, so this repeats. Length 0 ends the
    // growth, and what was gained stays in the list.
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

// Lists the LCN of each of the 16 clusters from vcn0, with ~0 for a hole. False means the unit is
// not wholly inside the list, and then all entries are ~0.
bool NTFSRunList::unitMap(u64 vcn0, u64* lcns) const {
  for (u32 k = 0; k < 16; ++k) lcns[k] = ~0ull;
  if (runs_.empty() || vcn0 < runs_.front().vcn || vcn0 + 16 > total_) return false;
  for (const NTFSRun& r : runs_) {
    for (u64 v = r.vcn < vcn0 ? vcn0 : r.vcn; v < r.vcn + r.length && v < vcn0 + 16; ++v)
      lcns[v - vcn0] = r.sparse ? ~0ull : r.lcn + (v - r.vcn);
  }
  return true;
}

// Swaps the mapping of 16 clusters; the bitmap is not touched, so taking and freeing clusters is
// left to the caller.
void NTFSRunList::replaceUnit(u64 vcn0, const u64* lcns) {
  // Per-cluster form of the unit between the runs before and after it, then merged back.
  std::vector<NTFSRun> out;
  auto push = [&](const NTFSRun& r) { ntfs::appendRunMerged(out, r); };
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
    // A unit can overlap several runs, and placed makes sure it goes in once.
    if (!placed) {
      placeUnit();
    }
    if (end > vcn0 + 16) {
      NTFSRun tail = r;
      tail.vcn = vcn0 + 16;
      tail.length = end - (vcn0 + 16);
      // The tail keeps its own clusters: for a run of 40 at LCN 1000 from VCN 0 and a unit at 16,
      // it starts at VCN 32 and LCN 1032.
      if (!r.sparse) tail.lcn = r.lcn + (vcn0 + 16 - r.vcn);
      push(tail);
    }
  }
  if (!placed) {
    placeUnit();
  }
  runs_ = out;
}

// Grows the list by a hole without allocating clusters, and never shrinks it.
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
