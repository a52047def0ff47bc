// PartMan: lays out a new MBR partition table on a target, one partition after another in the
// order asked, and writes it on commit. Primary partitions take MBR slots; logical partitions go
// into one extended partition, each behind its own extended boot record, one track before its
// data. Partitions start on track boundaries of the given layout (except the first, which starts
// right behind the boot sectors), and the CHS fields follow the layout's heads and sectors.
//
// One thread at a time; nothing is written before commit.
#pragma once
#include "basekit/object.h"
#include "svc/disk/blockdev.h"

class PartMan : public Object {
 public:
  // A manager for target whose first bootSectors sectors hold the boot area. Null when the target
  // is null or too small, or the layout has no heads or sectors (sectors per track 1 to 63, heads
  // 1 to 255).
  [[nodiscard]] static Ref<PartMan> create(const Ref<BlockDev>& target, u64 bootSectors, u32 sectorsPerTrack,
                                           u32 heads);

  // The most sectors a new primary (true) or logical (false) partition can still get; 0 when
  // none can be added.
  u64 maxSize(bool primary);
  // Lays out the next partition of size sectors. False when it does not fit (nothing changes).
  bool addPartition(u64 size, u8 type, bool primary, bool active);
  u32 partitionCount() const { return count_; }
  // The index-th partition laid out: its first sector and size. False when there is none.
  bool partition(u32 index, u64* start, u64* size) const;
  // Writes the table: the extended boot records first, then sector 0, whose boot code (bytes
  // before the table) is kept. False when a sector could not be read or written, or the written
  // table does not read back as laid out.
  bool commit();

 private:
  PartMan() = default;
  struct Part {
    u64 start, size;
    u64 ebr;  // the extended boot record of a logical partition, else 0
    u8 type;
    bool primary, active;
  };
  static constexpr u32 kMaxParts = 128;
  // Where the next partition of that kind would start (its EBR for a logical one), and whether
  // it may be added at all.
  bool place(bool primary, u64* ebr, u64* start);
  u64 alignUp(u64 s) const { return (s + spt_ - 1) / spt_ * spt_; }
  u32 slotsUsed() const;

  Ref<BlockDev> dev_;
  u64 sectors_ = 0;
  u64 next_ = 0;
  u32 spt_ = 63, heads_ = 255;
  Part parts_[kMaxParts] = {};
  u32 count_ = 0;
  bool hasExtended_ = false;
  bool extendedClosed_ = false;
};
