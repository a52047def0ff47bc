// PartMan: lays out a new MBR partition table on a target disk, one partition after another in
// the order they are asked for, and writes it when told. The copy and the restore use it for
// targets whose partitions get new sizes: they ask how large the next partition can be, add it,
// read back where it went, and commit once the data has been written.
//
// Layout: the first partition starts at the first start given (the source's), every later one on
// a cylinder boundary of the heads x sectors-per-track layout when it fits there, else right
// behind the previous one. Primaries take the slots of the MBR in order; logical partitions go
// into one extended partition, each behind its own extended boot record, which sits on the
// boundary with the logical one track behind it. A primary asked after logical partitions closes
// the extended partition; no logical one can follow. Every entry must fit the table's 32-bit
// fields: nothing is laid out from sector 2^32 on, no count exceeds 2^32 - 1, and the extended
// partition as a whole must stay within 2^32 - 1 sectors.
//
// All numbers are sectors of the target's block size. Nothing is written before commit.
// Threads: one thread at a time (the manager keeps no lock).
#pragma once
#include "basekit/object.h"
#include "disk/containers.h"
#include "disk/mbr.h"
#include "svc/disk/blockdev.h"

class PartMan : public Object {
 public:
  static constexpr u32 kMaxLogicals = 256;

  // Null when the target is null, has fewer than two sectors or a block size below 512 bytes (the
  // table needs 512), or the geometry is outside 1-63 sectors per track and 1-255 heads. A first
  // start of 0 means the first track (the MBR keeps sector 0).
  [[nodiscard]] static Ref<PartMan> create(const Ref<BlockDev>& target, u64 firstStart,
                                           u32 sectorsPerTrack = 63, u32 heads = 255);

  // The largest count a new primary (true) or logical (false) partition can still get; 0 when
  // none can be added (no slot left, the extended partition closed, the disk full).
  u64 largestSize(bool primary);
  u64 maxSize(bool primary) { return largestSize(primary); }

  // Lays out the next partition of that many sectors. False (nothing laid out) when it does not
  // fit, the type is empty (0) or an extended type, or no slot is left.
  [[nodiscard]] bool addPartition(u64 sectors, u8 type, bool primary, bool active);

  u32 partitionCount() { return parts_.count(); }
  // The index-th partition laid out, in the order added; false when there is none (or an out
  // pointer is null).
  bool partition(u32 index, u64* start, u64* size);

  // Writes the extended boot records, then the MBR: the four entries and the signature replace
  // bytes 446-511 of the target's sector 0, which otherwise stays as it is (the boot code and
  // disk signature a copy put there). False when sector 0 cannot be read (then nothing is
  // written) or a write fails.
  [[nodiscard]] bool commit();

  ~PartMan() override = default;

 private:
  PartMan() = default;

  struct Laid {
    u64 start = 0;
    u64 size = 0;
    u64 ebr = 0;  // logical partitions: the sector of their extended boot record
    u8 type = 0;
    bool primary = false;
    bool active = false;
  };
  enum ExtState : u32 { kNoExtended, kExtendedOpen, kExtendedClosed };

  // Where a partition of that kind would go: start (and the boot record of a logical one) and the
  // largest count it could have there. False when it cannot go anywhere.
  bool placeAt(bool primary, u64 candidate, u64* start, u64* ebr, u64* room) const;
  // The places to try, best first; answers how many (at most two).
  u32 candidates(u64 out[2]) const;
  u64 alignUp(u64 sector) const;
  void fillEntry(MbrEntry* e, bool active, u8 type, u64 first, u64 last, u64 relStart) const;
  u8 extendedType() const;
  u64 lastLogicalEnd() const;

  Ref<BlockDev> dev_;
  u32 blockSize_ = 0;
  u64 blocks_ = 0;
  u64 firstStart_ = 0;
  u32 sectorsPerTrack_ = 63;
  u32 heads_ = 255;
  u64 cylinder_ = 63 * 255;
  TArray<Laid> parts_;
  u64 nextFree_ = 0;  // first sector behind everything laid out
  u32 slotsUsed_ = 0;
  u32 logicals_ = 0;
  ExtState ext_ = kNoExtended;
  u64 extStart_ = 0;
  u32 extSlot_ = 0;
};
