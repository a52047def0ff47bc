// The restore's mapper for a FAT volume that is restored into a larger partition and then grown:
// by how many sectors each stored sector moves. It reads the geometry from the boot sector and
// takes the new layout from the same plan as FATFileSystem::resize and getResizeShift.
#pragma once
#include "fs/core/sectormapper.h"
#include "fs/fat/fat_resizeplan.h"

class FATResizeMapper : public Object, public virtual SectorMapper {
 public:
  // bootSector holds bootLength bytes (at least 90). Null when they are no FAT boot sector whose
  // layout can exist, when the new size is not above the total, or when the new size gives more
  // than 0x10000000 clusters. A volume that the resize would not grow (FAT12, sizes past 2^32 - 1
  // sectors, FAT16 cluster sizes without a table row) maps every sector to 0, as the resize then
  // leaves everything in place.
  [[nodiscard]] static Ref<SectorMapper> create(u64 newSize, const u8* bootSector,
                                                u32 bootLength = 512);
  u64 map(u64 sector) override;

 private:
  FATResizeMapper() = default;
  FatGeometry geo_;
  FatResizePlan plan_;
  bool grows_ = false;
};
