// Sector mappers: by how many sectors a stored sector moves when an image is restored into a
// larger partition. Results are two's-complement u64 values (a move towards the start wraps).
// The FAT volume's mapper (FATResizeMapper) lives with the FAT code, fs/fat/fat_resizemapper.h.
#pragma once
#include "basekit/basekit.h"

class SectorMapper : public virtual RefCount {
 public:
  virtual u64 map(u64 sector) = 0;

 protected:
  ~SectorMapper() override = default;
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
