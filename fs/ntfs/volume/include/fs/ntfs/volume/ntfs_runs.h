// Run lists of non-resident attributes, the update-sequence protection of multi-sector records
// and the checks of an NTFS boot sector: the pure parts of the volume layer, free of devices.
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

// Decodes the mapping pairs in [p, p + len). Lengths and offsets take up to 8 bytes each; the
// offsets are signed. Every run must have a non-zero length, and every run with clusters must
// lie inside the volume's clusterCount clusters. False (with a reason) on damage, never reading
// past len.
bool decodeMappingPairs(const u8* p, u32 len, u64 clusterCount, RunList* out, const char** why);

// Encodes runs as mapping pairs, padded with zeros to a multiple of 8 bytes counted from out.
// sparseWithoutOffset: sparse runs get no offset bytes (NTFS 3.0 and later); otherwise they are
// written at LCN all ones. False when the encoding does not fit into cap bytes.
bool encodeMappingPairs(const RunList& list, bool sparseWithoutOffset, u8* out, u32 cap,
                        u32* used);

// Checks and removes the update-sequence protection of a record of size bytes in place: every
// 512-byte stride must end with the sequence number, and the array's entries are put back. A
// record whose array is absent (offset or count zero, count 1) is taken as it stands. False when
// the array lies outside the record, its count exceeds size / 512 + 1, or a stride ends wrong.
bool unprotectRecord(u8* rec, u32 size, const char** why);
// Protects a record for writing: the sequence number in the array advances (never to 0), each
// stride's last two bytes move into the array and are replaced by it. False when the array does
// not fit the record (the record is left unchanged then).
bool protectRecord(u8* rec, u32 size);

// The geometry read from a boot sector.
struct Geometry {
  u32 bytesPerSector = 0;
  u32 sectorsPerCluster = 0;
  u32 clusterBytes = 0;
  u32 recordSize = 0;
  u64 totalSectors = 0;  // S
  u64 clusterCount = 0;  // C = S / sectors per cluster
  u64 mftLcn = 0;
  u64 mftMirrLcn = 0;  // not checked here: only read when $MFT itself fails
};

// Validates an NTFS boot sector in layers: signature, sector size (a power of two from 256 to
// 4096), the cluster-size encodings (1..128 or 2^n up to 2 MiB), the record-size byte in both
// forms (a power of two from 512 to 64 KiB), then the volume's own size and the $MFT cluster
// inside it. False with a reason; g is filled only on success.
bool parseBootSector(const u8* b, u32 len, Geometry* g, const char** why);

}  // namespace ntfs
