// Sector mappers: by how many sectors a stored sector moves when an image is restored into a
// larger partition. Results are two's-complement u64 values (a move towards the start wraps).
#pragma once
#include "basekit/basekit.h"

class SectorMapper : public virtual RefCount {
 public:
  virtual u64 map(u64 sector) = 0;

 protected:
  ~SectorMapper() override = default;
};

// A FAT16/32 volume that grows: its FATs (and, when it becomes FAT32, its reserved area) grow,
// so everything behind them moves.
class FATResizeMapper : public Object, public virtual SectorMapper {
 public:
  // bootSector holds at least 512 bytes (bootLength tells how many). Null when the boot sector
  // does not describe a FAT geometry this mapper handles, or the new size does not grow it.
  [[nodiscard]] static Ref<SectorMapper> create(u64 newSize, const u8* bootSector,
                                                u32 bootLength = 512);
  u64 map(u64 sector) override;

 private:
  FATResizeMapper() = default;
  u32 sectorsPerCluster_ = 0, fatCount_ = 0, reserved_ = 0, totalSectors_ = 0,
      sectorsPerFat_ = 0, rootEntries_ = 0, bytesPerSector_ = 0;
  u32 newSize_ = 0;
  u32 clusterCount_ = 0, firstDataSector_ = 0;
  i32 fatGrowth_ = 0;
  u32 reservedGrowth_ = 0;
  u32 newRootEntries_ = 0;
};

class ConstantMapper : public Object, public virtual SectorMapper {
 public:
  [[nodiscard]] static Ref<SectorMapper> create(u64 value);
  explicit ConstantMapper(u64 value) : value_(value) {}
  u64 map(u64) override { return value_; }

 private:
  u64 value_;
};

class SumMapper : public Object, public virtual SectorMapper {
 public:
  // Null when both are null, the other one when one is null, else their sum.
  [[nodiscard]] static Ref<SectorMapper> create(const Ref<SectorMapper>& a,
                                                const Ref<SectorMapper>& b);
  SumMapper(const Ref<SectorMapper>& a, const Ref<SectorMapper>& b) : a_(a), b_(b) {}
  u64 map(u64 sector) override { return a_->map(sector) + b_->map(sector); }

 private:
  Ref<SectorMapper> a_, b_;
};
