/*
 * Converts between NTFS's on-disk encodings and values the volume layer can work with: mapping
 * pairs and run lists, update sequences in records, and the boot sector. The functions keep no
 * state between calls and work on the caller's buffers and lists. Decoding runs needs a cluster
 * count, which parseBootSector derives, so the geometry has to be known first. A record goes
 * through unprotectRecord before its contents are used and through protectRecord before it is
 * written. The decoders and parsers refuse bad input with false and a reason in *why; the encoding
 * side returns a plain false.
 */
#include "fs/ntfs/volume/ntfs_runs.h"

#include "basekit/mem.h"
#include "fs/ntfs/volume/ntfs_structures.h"

namespace ntfs {

u64 RunList::sum(bool countSparse, bool countNonSparse) const {
  u64 total = 0;
  for (const Run& r : runs) {
    // With both flags set the total is the number of VCNs the list covers; grow relies on that to
    // find how much $Bad must be extended.
    if (r.sparse ? countSparse : countNonSparse) total += r.length;
  }
  return total;
}

// A hole and a VCN past the last run both answer kNoLcn; isSparseAt tells the two apart.
u64 RunList::lcnOf(u64 vcn) const {
  u64 start = 0;
  for (const Run& r : runs) {
    // start never passes vcn, because a run is skipped only when it ends at or before vcn, so the
    // unsigned difference cannot wrap. With runs of 4 at LCN 100 and 3 at LCN 200, VCN 5 gives 200
    // + 1.
    if (vcn - start < r.length) return r.sparse ? kNoLcn : r.lcn + (vcn - start);
    start += r.length;
  }
  return kNoLcn;
}

bool RunList::isSparseAt(u64 vcn) const {
  u64 start = 0;
  for (const Run& r : runs) {
    if (vcn - start < r.length) return r.sparse != 0;
    start += r.length;
  }
  return false;
}

void RunList::merge() {
  std::vector<Run> out;
  for (const Run& r : runs) {
    if (r.length == 0) continue;
    if (!out.empty()) {
      Run& k = out.back();
      if (k.sparse && r.sparse) {
        k.length += r.length;
        continue;
      }
      // Real runs join only when the second starts where the first ends on the disk: 4 clusters at
      // 10 take in a run at 14, but not one at 15.
      if (!k.sparse && !r.sparse && k.lcn + k.length == r.lcn) {
        k.length += r.length;
        continue;
      }
    }
    out.push_back(r);
  }
  runs.swap(out);
}

// Keeps the first vcn clusters here and returns the rest. Cutting 10 clusters at LCN 100 at VCN 4
// leaves 4 at 100 and returns 6 at 104; a vcn at or past the end returns an empty list.
RunList RunList::cut(u64 vcn) {
  RunList tail;
  u64 start = 0;
  size_t i = 0;
  for (; i < runs.size(); ++i) {
    Run& r = runs[i];
    if (vcn - start < r.length) {
      u64 keep = vcn - start;
      // With keep 0 the cut falls on a run boundary: i stays on this run, and the loop below moves
      // it whole into the tail.
      if (keep > 0) {
        Run t = r;
        t.length = r.length - keep;
        if (!t.sparse) t.lcn = r.lcn + keep;
        r.length = keep;
        tail.runs.push_back(t);
        ++i;
      }
      break;
    }
    start += r.length;
  }
  for (size_t j = i; j < runs.size(); ++j) tail.runs.push_back(runs[j]);
  runs.resize(i);
  return tail;
}

// On failure out may hold the runs decoded before the bad pair, so it is of use only after true.
bool decodeMappingPairs(const u8* p, u32 len, u64 clusterCount, RunList* out, const char** why) {
  out->runs.clear();
  u32 pos = 0;
  i64 lcn = 0;
  u64 vcns = 0;
  while (true) {
    if (pos >= len) {
      *why = "mapping pairs run past their attribute";
      return false;
    }
    u8 header = p[pos++];
    if (header == 0) return true;
    u32 lenBytes = header & 0x0F;
    u32 offBytes = header >> 4;
    if (lenBytes == 0 || lenBytes > 8 || offBytes > 8) {
      *why = "mapping pair with an impossible field size";
      return false;
    }
    if (len - pos < lenBytes + offBytes) {
      *why = "mapping pairs run past their attribute";
      return false;
    }
    u64 length = 0;
    for (u32 i = 0; i < lenBytes; ++i) length |= static_cast<u64>(p[pos + i]) << (8 * i);
    pos += lenBytes;
    if (length == 0 || (length >> 63) != 0) {
      *why = "run of zero or negative length";
      return false;
    }
    // ~vcns is the room left below 2^64, so the addition to vcns further down cannot wrap.
    if (length > ~vcns) {
      *why = "runs longer than a 64-bit VCN";
      return false;
    }
    // A run starts out sparse, and a pair without an offset field stays so.
    Run r{kNoLcn, length, 1};
    if (offBytes > 0) {
      u64 raw = 0;
      for (u32 i = 0; i < offBytes; ++i) raw |= static_cast<u64>(p[pos + i]) << (8 * i);
      pos += offBytes;
      // Offsets are signed: the two bytes 00 80 become -32768. Eight bytes need no extension, and
      // a shift by 64 would be undefined.
      if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1) raw |= ~u64{0} << (8 * offBytes);
      // Signed addition without overflow: the sum is taken modulo 2^64 and judged as a value.
      u64 next = static_cast<u64>(lcn) + raw;
      // The base for the next offset moves even when the sum is kNoLcn, which matches prev in
      // encodeMappingPairs.
      lcn = static_cast<i64>(next);
      if (next != kNoLcn) {
        if (lcn < 0 || static_cast<u64>(lcn) >= clusterCount ||
            length > clusterCount - static_cast<u64>(lcn)) {
          *why = "run outside the volume";
          return false;
        }
        r.lcn = next;
        r.sparse = 0;
      }
    }
    vcns += length;
    out->runs.push_back(r);
  }
}

namespace {
// Bytes needed for v as an unsigned field whose top bit stays clear (the decoder reads lengths
// unsigned, but a set top bit of a 8-byte length would be negative).
u32 unsignedBytes(u64 v) {
  u32 n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  // A set top bit takes one byte more: 127 fits in one, 200 needs two.
  if (n < 8 && ((v >> (8 * n - 1)) & 1)) ++n;
  return n;
}
// Smallest two's complement width: -128 fits in one byte, 128 needs two. Width 8 is reached
// without a test, which would overflow the shift.
u32 signedBytes(i64 v) {
  u32 n = 1;
  while (n < 8) {
    i64 lo = -(i64{1} << (8 * n - 1));
    i64 hi = (i64{1} << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    ++n;
  }
  return n;
}
}  // namespace

// Example: 16 clusters at LCN 1000, then 8 at 990, become 21 10 E8 03 and 11 08 F6, the second
// offset being -10. When false is returned, out may be partly written.
bool encodeMappingPairs(const RunList& list, bool sparseWithoutOffset, u8* out, u32 cap,
                        u32* used) {
  u32 pos = 0;
  u64 prev = 0;
  for (const Run& r : list.runs) {
    u32 lb = unsignedBytes(r.length);
    u32 ob = 0;
    i64 off = 0;
    if (r.sparse && sparseWithoutOffset) {
      // prev stays put, so the next real run is measured from the last real one.
      ob = 0;
    } else {
      u64 lcn = r.sparse ? kNoLcn : r.lcn;
      off = static_cast<i64>(lcn - prev);
      ob = signedBytes(off);
      prev = lcn;
    }
    if (pos >= cap || cap - pos < 1 + lb + ob) return false;
    out[pos++] = static_cast<u8>(ob << 4 | lb);
    for (u32 i = 0; i < lb; ++i) out[pos++] = static_cast<u8>(r.length >> (8 * i));
    for (u32 i = 0; i < ob; ++i) out[pos++] = static_cast<u8>(static_cast<u64>(off) >> (8 * i));
  }
  // The terminating zero, then padding to a multiple of 8.
  u32 end = (pos + 1 + 7) & ~7u;
  if (end > cap) return false;
  Mem::fill8(out + pos, 0, end - pos);
  *used = end;
  return true;
}

namespace {
bool usaBounds(const u8* rec, u32 size, u32* off, u32* count) {
  if (size < sizeof(RecordHeader)) return false;
  *off = le::get16(rec + 4);
  *count = le::get16(rec + 6);
  return true;
}
}  // namespace

bool unprotectRecord(u8* rec, u32 size, const char** why) {
  u32 off, count;
  if (!usaBounds(rec, size, &off, &count)) {
    *why = "record shorter than its header";
    return false;
  }
  // The count includes the sequence number itself, so 0 or 1 leaves no stride to restore.
  if (off == 0 || count <= 1) return true;
  if ((off & 1) != 0 || off < 0x28 || static_cast<u64>(off) + 2u * count > size ||
      count - 1 > size / kFixupStride) {
    *why = "update-sequence array outside the record";
    return false;
  }
  u16 usn = le::get16(rec + off);
  // All strides are compared before the first is restored, so a torn record is refused with its
  // bytes unchanged.
  for (u32 i = 1; i < count; ++i) {
    if (le::get16(rec + i * kFixupStride - 2) != usn) {
      *why = "update sequence mismatch (torn record)";
      return false;
    }
  }
  for (u32 i = 1; i < count; ++i) {
    Mem::copy(rec + i * kFixupStride - 2, rec + off + 2 * i, 2);
  }
  return true;
}

bool protectRecord(u8* rec, u32 size) {
  u32 off, count;
  if (!usaBounds(rec, size, &off, &count)) return false;
  if (off == 0 || count <= 1) return true;
  if ((off & 1) != 0 || off < 0x28 || static_cast<u64>(off) + 2u * count > size ||
      count - 1 > size / kFixupStride) {
    return false;
  }
  u16 usn = static_cast<u16>(le::get16(rec + off) + 1);
  // After 0xFFFF the number goes on at 1, skipping 0.
  if (usn == 0) usn = 1;
  le::put16(rec + off, usn);
  for (u32 i = 1; i < count; ++i) {
    // The stride's own two bytes must be saved in the array before the sequence number replaces
    // them.
    Mem::copy(rec + off + 2 * i, rec + i * kFixupStride - 2, 2);
    le::put16(rec + i * kFixupStride - 2, usn);
  }
  return true;
}

namespace {
bool powerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

// *g is filled only after the last check, so a refusal leaves it as it was.
bool parseBootSector(const u8* b, u32 len, Geometry* g, const char** why) {
  if (len < 0x50) {
    *why = "boot data too short";
    return false;
  }
  if (!Mem::equal(b + 3, "NTFS    ", 8)) {
    *why = "no NTFS signature";
    return false;
  }
  u32 bps = le::get16(b + 0x0B);
  if (!powerOfTwo(bps) || bps < 256 || bps > 4096) {
    *why = "bytes per sector not a power of two from 256 to 4096";
    return false;
  }
  u8 spcByte = b[0x0D];
  u32 spc = 0;
  if (spcByte >= 1 && spcByte <= 0x80) {
    if (!powerOfTwo(spcByte)) {
      *why = "sectors per cluster not a power of two";
      return false;
    }
    spc = spcByte;
  } else if (spcByte > 0xF0) {
    // Values above 0xF0 are negative powers of two: 0xF4 gives a shift of 12, or 4096 sectors.
    u32 shift = 256u - spcByte;  // 1..15
    spc = 1u << shift;
  } else {
    *why = "sectors per cluster field invalid";
    return false;
  }
  u64 clusterBytes = u64{spc} * bps;
  if (clusterBytes > (u64{2} << 20)) {
    *why = "clusters larger than 2 MiB";
    return false;
  }
  // A negative value is a power of two in bytes (0xF6 is -10, so 1024), a positive one a number of
  // clusters. Zero leaves recordSize 0, which the power-of-two test refuses.
  i8 cpr = static_cast<i8>(b[0x40]);
  u64 recordSize = 0;
  if (cpr < 0) {
    u32 shift = static_cast<u32>(-static_cast<i32>(cpr));
    if (shift < 9 || shift > 16) {
      *why = "file-record size out of range";
      return false;
    }
    recordSize = u64{1} << shift;
  } else if (cpr > 0) {
    recordSize = clusterBytes * static_cast<u64>(cpr);
  }
  if (!powerOfTwo(recordSize) || recordSize < 512 || recordSize > 65536) {
    *why = "file-record size out of range";
    return false;
  }
  u64 total = le::get64(b + 0x28);
  // Sectors that do not fill a last cluster are not counted.
  u64 clusters = total / spc;
  if (clusters < 16) {
    *why = "volume too small";
    return false;
  }
  u64 mft = le::get64(b + 0x30);
  if (mft >= clusters || (recordSize / clusterBytes) > clusters - mft) {
    *why = "$MFT cluster outside the volume";
    return false;
  }
  g->bytesPerSector = bps;
  g->sectorsPerCluster = spc;
  g->clusterBytes = static_cast<u32>(clusterBytes);
  g->recordSize = static_cast<u32>(recordSize);
  g->totalSectors = total;
  g->clusterCount = clusters;
  g->mftLcn = mft;
  g->mftMirrLcn = le::get64(b + 0x38);
  return true;
}

}  // namespace ntfs
