// The NTFS structures that the volume layer and the driver both read, parsed here once and by one
// set of rules: the boot sector, the update-sequence protection (fix-ups) of FILE records and
// INDX blocks, and the run lists (mapping pairs) of non-resident attributes. Free of devices.
#pragma once
#include <vector>

#include "basekit/types.h"

namespace ntfs {

inline constexpr u64 kNoLcn = 0xFFFFFFFFFFFFFFFFull;

#pragma pack(push, 1)
// One run of clusters, VCN-ordered inside its list; a sparse run has no clusters on disk.
struct Run {
  u64 lcn;
  u64 length;
  u8 sparse;
};
#pragma pack(pop)
static_assert(sizeof(Run) == 17);

// Appends a run to a VCN-ordered list, joining it to the last run: sparse ones always, others
// when the last ends where it starts. Runs of length 0 are dropped. R has lcn, length and sparse.
template <class R>
void appendRunMerged(std::vector<R>& out, const R& r) {
  if (r.length == 0) return;
  if (!out.empty()) {
    R& k = out.back();
    if ((k.sparse && r.sparse) || (!k.sparse && !r.sparse && k.lcn + k.length == r.lcn)) {
      k.length += r.length;
      return;
    }
  }
  out.push_back(r);
}

class RunList {
 public:
  std::vector<Run> runs;

  // Total length of the runs chosen by the two flags.
  u64 sum(bool countSparse, bool countNonSparse) const;
  // The LCN holding vcn; kNoLcn in a sparse run or beyond the end.
  u64 lcnOf(u64 vcn) const;
  // The sparse flag of the run holding vcn; false beyond the end.
  bool isSparseAt(u64 vcn) const;
  // Joins neighbours: sparse ones always, others when the first ends where the second starts.
  void merge();
  // Removes and returns the runs from vcn on; a run holding vcn is split.
  RunList cut(u64 vcn);
};

// Update sequences protect every 512 bytes of a multi-sector record, whatever the sector size.
inline constexpr u32 kFixupStride = 512;

// Runs may describe at most this many VCNs (sparse ones included), counted from VCN 0.
inline constexpr u64 kMaxVcns = u64{1} << 62;

// Decodes the mapping pairs in [p, p + len) of an extent that starts at startVcn. Lengths and
// offsets take up to 8 bytes each; the offsets are signed. A pair without offset bytes, or one
// whose LCN comes to all ones, is a sparse run. Every run must have a non-zero length, every run
// with clusters must lie inside the volume's clusterCount clusters (cluster 0, which $Boot's
// data starts at, included), the list must end with its 0 byte inside len, and the runs may not
// reach past kMaxVcns. False (with a reason when why is given) on damage, never reading past len.
bool decodeMappingPairs(const u8* p, u32 len, u64 clusterCount, RunList* out,
                        const char** why = nullptr, u64 startVcn = 0);

// Encodes runs as mapping pairs, padded with zeros to a multiple of 8 bytes counted from out.
// sparseWithoutOffset: sparse runs get no offset bytes (NTFS 3.0 and later); otherwise they are
// written at LCN all ones. False when the encoding does not fit into cap bytes.
bool encodeMappingPairs(const RunList& list, bool sparseWithoutOffset, u8* out, u32 cap,
                        u32* used);

// Checks and removes the update-sequence protection of a record or index block of size bytes
// (a multiple of 512) in place: every 512-byte stride must end with the sequence number, and the
// array's entries are put back. The array must have exactly size / 512 + 1 entries and lie, at an
// even offset from 0x28 on, in the first stride before that stride's protected last two bytes.
// False (with a reason when why is given) otherwise, or when a stride ends wrong (a torn write).
bool unprotectRecord(u8* rec, u32 size, const char** why = nullptr);
// Protects a record for writing: the sequence number in the array advances (never to 0 or
// 0xFFFF), each stride's last two bytes move into the array and are replaced by it. False when
// the array breaks the rules above (the record is left unchanged then).
bool protectRecord(u8* rec, u32 size);
// The bytes [offset, offset + length) of a record's update-sequence array (0, 0 when the header
// is too short): what differs between a block as read and the same block as written.
void updateSequenceArea(const u8* rec, u32 size, u32* offset, u32* length);

// The geometry read from a boot sector.
struct Geometry {
  u32 bytesPerSector = 0;
  u32 sectorsPerCluster = 0;
  u32 clusterBytes = 0;
  u32 recordSize = 0;
  u32 indexBlockSize = 0;  // as the boot sector states it; each index root names its own
  u64 totalSectors = 0;    // S
  u64 clusterCount = 0;    // C = S / sectors per cluster
  u64 mftLcn = 0;
  u64 mftMirrLcn = 0;
  u64 serial = 0;
};

// Validates an NTFS boot sector in layers: signature, sector size (a power of two from 256 to
// 4096), the cluster-size encodings (1..128 or 2^n up to 2 MiB), the record-size and index-block
// size bytes in both forms (a power of two from 512 to 64 KiB), then the volume's own size (at
// least 16 clusters) and the $MFT and $MFTMirr clusters inside it (never cluster 0, the boot
// sector's). False with a reason (when why is given); g is filled only on success.
bool parseBootSector(const u8* b, u32 len, Geometry* g, const char** why = nullptr);
// True when a device of blockCount blocks of blockSize bytes holds the volume: its sectors are
// the device's blocks and every cluster lies on the device.
bool geometryFitsDevice(const Geometry& g, u32 blockSize, u64 blockCount,
                        const char** why = nullptr);

}  // namespace ntfs
