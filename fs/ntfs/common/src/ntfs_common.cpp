/*
 * Turns on-disk NTFS structures into checked values and back: packed run lists, the
 * update-sequence protection of multi-sector records, and the geometry in a boot sector. Decoding
 * rejects a run outside the given cluster count before storing it, and the encoder follows the
 * same running LCN, so its output decodes to the same runs. Records are meant to be unprotected
 * after reading and protected again just before writing, both through one bounds check. Checks
 * that can give a reason do so through an optional message pointer. A geometry is filled in only
 * once the whole boot sector has passed, and can then be compared with the device.
 */
#include "fs/ntfs/common/ntfs_common.h"

#include <algorithm>
#include <cstddef>

#include "basekit/mem.h"
#include "fs/ntfs/common/ntfs_structures.h"

namespace ntfs {

u64 RunList::sum(bool countSparse, bool countNonSparse) const {
  u64 total = 0;
  for (const Run& r : runs) {
    if (r.sparse ? countSparse : countNonSparse) total += r.length;
  }
  return total;
}

// Walks the runs with start as the VCN of the current one. The loop moves on only when vcn - start
// is at least the run's length, so the unsigned subtraction never wraps. A hole and a VCN past the
// last run both give kNoLcn; isSparseAt tells them apart.
u64 RunList::lcnOf(u64 vcn) const {
  u64 start = 0;
  for (const Run& r : runs) {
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
  for (const Run& r : runs) appendRunMerged(out, r);
  runs.swap(out);
}

// Keeps the VCNs below vcn here and returns the rest. A VCN inside a run splits it: cutting a run
// of 7 after 2 leaves 2 and moves 5. On a run boundary keep is 0 and the whole run moves; past the
// end the list is unchanged and the tail is empty.
RunList RunList::cut(u64 vcn) {
  RunList tail;
  u64 start = 0;
  size_t i = 0;
  for (; i < runs.size(); ++i) {
    Run& r = runs[i];
    if (vcn - start < r.length) {
      u64 keep = vcn - start;
      if (keep > 0) {
        Run t = r;
        t.length = r.length - keep;
        // A hole has no position to advance, so its second half keeps kNoLcn from the copy.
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

namespace {
bool fail(const char** why, const char* text) {
  if (why) *why = text;
  return false;
}
}  // namespace

// Each pair is a header byte (low nibble: length bytes, high nibble: offset bytes), then the
// length and a signed offset from the previous LCN. startVcn shifts no run; it only counts against
// the kMaxVcns limit. On failure out may hold the runs decoded so far, so callers must go by the
// result.
bool decodeMappingPairs(const u8* p, u32 len, u64 clusterCount, RunList* out, const char** why,
                        u64 startVcn) {
  out->runs.clear();
  if (startVcn > kMaxVcns) return fail(why, "runs past the largest VCN");
  u32 pos = 0;
  i64 lcn = 0;
  u64 vcns = startVcn;
  while (true) {
    if (!p || pos >= len) return fail(why, "mapping pairs run past their attribute");
    u8 header = p[pos++];
    if (header == 0) return true;
    u32 lenBytes = header & 0x0F;
    u32 offBytes = header >> 4;
    if (lenBytes == 0 || lenBytes > 8 || offBytes > 8)
      return fail(why, "mapping pair with an impossible field size");
    // pos is at most len here, so the subtraction cannot wrap, and the two field loops below need
    // no further checks.
    if (len - pos < lenBytes + offBytes) return fail(why, "mapping pairs run past their attribute");
    u64 length = 0;
    for (u32 i = 0; i < lenBytes; ++i) length |= static_cast<u64>(p[pos + i]) << (8 * i);
    pos += lenBytes;
    if (length == 0 || (length >> 63) != 0) return fail(why, "run of zero or negative length");
    if (length > kMaxVcns - vcns) return fail(why, "runs past the largest VCN");
    // Starts as a hole. Without offset bytes it stays one, and lcn is left alone, so the next
    // offset counts from the last run that had one.
    Run r{kNoLcn, length, 1};
    if (offBytes > 0) {
      u64 raw = 0;
      for (u32 i = 0; i < offBytes; ++i) raw |= static_cast<u64>(p[pos + i]) << (8 * i);
      pos += offBytes;
      // Sign extension: the single byte 0xE0 becomes -0x20. Eight bytes already fill the value,
      // and shifting by 64 would be undefined.
      if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1) raw |= ~u64{0} << (8 * offBytes);
      // Signed addition without overflow: the sum is taken modulo 2^64 and judged as a value.
      u64 next = static_cast<u64>(lcn) + raw;
      lcn = static_cast<i64>(next);
      if (next != kNoLcn) {
        // The order matters: once lcn is known to lie below clusterCount, the subtraction cannot
        // wrap, whereas lcn + length could.
        if (lcn < 0 || static_cast<u64>(lcn) >= clusterCount ||
            length > clusterCount - static_cast<u64>(lcn))
          return fail(why, "run outside the volume");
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
  // Example: 0x80 fits one byte but has its top bit set, so it takes two, 0x80 0x00.
  u32 n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  if (n < 8 && ((v >> (8 * n - 1)) & 1)) ++n;
  return n;
}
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

// Writes the pairs that decodeMappingPairs reads. With sparseWithoutOffset a hole gets no offset
// field and prev stays; otherwise it is written as a step to kNoLcn, from which the next offset
// counts, just as in the decoder. On false, used is not set and out may be partly written.
bool encodeMappingPairs(const RunList& list, bool sparseWithoutOffset, u8* out, u32 cap,
                        u32* used) {
  u32 pos = 0;
  u64 prev = 0;
  for (const Run& r : list.runs) {
    u32 lb = unsignedBytes(r.length);
    u32 ob = 0;
    i64 off = 0;
    if (r.sparse && sparseWithoutOffset) {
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
// The array's offset and count when they follow the rules (see the header).
bool usaBounds(const u8* rec, u32 size, u32* off, u32* count) {
  if (!rec || size < kFixupStride || size % kFixupStride != 0) return false;
  *off = le::get16(rec + 4);
  *count = le::get16(rec + 6);
  // One entry for the sequence number plus one per stride: 3 for 1024 bytes, 9 for 4096. The array
  // must end before the last two bytes of the first stride, or replacing those bytes would
  // overwrite the array itself.
  return *count == size / kFixupStride + 1 && (*off & 1) == 0 && *off >= 0x28 &&
         *off + 2 * *count <= kFixupStride - 2;
}
}  // namespace

bool unprotectRecord(u8* rec, u32 size, const char** why) {
  u32 off, count;
  if (!usaBounds(rec, size, &off, &count)) return fail(why, "update-sequence array out of bounds");
  u16 usn = le::get16(rec + off);
  // Every stride is compared before anything is restored, so a mismatch leaves the record as it
  // was read.
  for (u32 i = 1; i < count; ++i) {
    if (le::get16(rec + i * kFixupStride - 2) != usn)
      return fail(why, "update sequence mismatch (torn record)");
  }
  for (u32 i = 1; i < count; ++i) Mem::copy(rec + i * kFixupStride - 2, rec + off + 2 * i, 2);
  return true;
}

// Expects the plain form. On a record already protected, the stride ends hold the sequence number,
// which would be saved over the real bytes.
bool protectRecord(u8* rec, u32 size) {
  u32 off, count;
  if (!usaBounds(rec, size, &off, &count)) return false;
  u16 usn = static_cast<u16>(le::get16(rec + off) + 1);
  // 0xFFFE steps to 0xFFFF and 0xFFFF wraps to 0; both become 1.
  if (usn == 0 || usn == 0xFFFF) usn = 1;
  le::put16(rec + off, usn);
  for (u32 i = 1; i < count; ++i) {
    Mem::copy(rec + off + 2 * i, rec + i * kFixupStride - 2, 2);
    le::put16(rec + i * kFixupStride - 2, usn);
  }
  return true;
}

// Only locates the array, clipped to the record, without the rules of usaBounds: offset 0x30 and
// count 9 give 18 bytes. Both results are 0 when there is no record, it is too short for the two
// fields, or the offset lies outside it.
void updateSequenceArea(const u8* rec, u32 size, u32* offset, u32* length) {
  *offset = *length = 0;
  if (!rec || size < 8) return;
  u32 off = le::get16(rec + 4), count = le::get16(rec + 6);
  if (off >= size) return;
  *offset = off;
  *length = std::min<u32>(2 * count, size - off);
}

namespace {
bool powerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

namespace {
// A size byte of the boot sector (record or index block): clusters when positive, 2^-v bytes
// when negative; a power of two from 512 to 64 KiB, else 0.
u64 sizeFromByte(u8 byte, u64 clusterBytes) {
  i8 v = static_cast<i8>(byte);
  u64 size = 0;
  if (v < 0) {
    u32 shift = static_cast<u32>(-static_cast<i32>(v));
    // 0xF6 is -10 and gives 1024 bytes. The range check also keeps the shift defined for a byte
    // such as 0x80, which would ask for 128.
    if (shift >= 9 && shift <= 16) size = u64{1} << shift;
  } else if (v > 0) {
    size = clusterBytes * static_cast<u64>(v);
  }
  return powerOfTwo(size) && size >= 512 && size <= 65536 ? size : 0;
}
}  // namespace

bool parseBootSector(const u8* b, u32 len, Geometry* g, const char** why) {
  // 0x50 is the end of the serial number, the last field read below.
  if (!b || len < 0x50) return fail(why, "boot data too short");
  if (!Mem::equal(b + offsetof(BootSector, oemId), "NTFS    ", 8))
    return fail(why, "no NTFS signature");
  u32 bps = le::get16(b + offsetof(BootSector, bytesPerSector));
  if (!powerOfTwo(bps) || bps < 256 || bps > 4096)
    return fail(why, "bytes per sector not a power of two from 256 to 4096");
  u8 spcByte = b[offsetof(BootSector, sectorsPerCluster)];
  u32 spc = 0;
  if (spcByte >= 1 && spcByte <= 0x80) {
    if (!powerOfTwo(spcByte)) return fail(why, "sectors per cluster not a power of two");
    spc = spcByte;
  } else if (spcByte > 0xF0) {
    spc = 1u << (256u - spcByte);  // 2^1 .. 2^15
  } else {
    return fail(why, "sectors per cluster field invalid");
  }
  u64 clusterBytes = u64{spc} * bps;
  if (clusterBytes > (u64{2} << 20)) return fail(why, "clusters larger than 2 MiB");
  u64 recordSize = sizeFromByte(b[offsetof(BootSector, clustersPerRecord)], clusterBytes);
  if (!recordSize) return fail(why, "file-record size out of range");
  u64 indexSize = sizeFromByte(b[offsetof(BootSector, clustersPerIndexBlock)], clusterBytes);
  if (!indexSize) return fail(why, "index-block size out of range");
  u64 total = le::get64(b + offsetof(BootSector, totalSectors));
  // Rounds down, so a partial cluster at the end is not counted: 20479 sectors at 8 per cluster
  // give 2559 clusters.
  u64 clusters = total / spc;
  if (clusters < 16) return fail(why, "volume too small");
  u64 mft = le::get64(b + offsetof(BootSector, mftLcn));
  u64 mirr = le::get64(b + offsetof(BootSector, mftMirrLcn));
  // Rounds up: a 1024-byte record in 4 KiB clusters still needs one whole cluster, an 8 KiB record
  // needs two.
  u64 recordClusters = (recordSize + clusterBytes - 1) / clusterBytes;
  if (mft == 0 || mft >= clusters || recordClusters > clusters - mft)
    return fail(why, "$MFT cluster outside the volume");
  if (mirr == 0 || mirr >= clusters || recordClusters > clusters - mirr)
    return fail(why, "$MFTMirr cluster outside the volume");
  g->bytesPerSector = bps;
  g->sectorsPerCluster = spc;
  g->clusterBytes = static_cast<u32>(clusterBytes);
  g->recordSize = static_cast<u32>(recordSize);
  g->indexBlockSize = static_cast<u32>(indexSize);
  g->totalSectors = total;
  g->clusterCount = clusters;
  g->mftLcn = mft;
  g->mftMirrLcn = mirr;
  g->serial = le::get64(b + offsetof(BootSector, serial));
  return true;
}

bool geometryFitsDevice(const Geometry& g, u32 blockSize, u64 blockCount, const char** why) {
  if (g.bytesPerSector != blockSize) return fail(why, "sector size differs from the device's");
  // Dividing the device size avoids the overflow that multiplying the cluster count could cause.
  // sectorsPerCluster must not be 0, which a successful parseBootSector ensures.
  if (g.clusterCount > blockCount / g.sectorsPerCluster)
    return fail(why, "volume larger than its device");
  return true;
}

}  // namespace ntfs
