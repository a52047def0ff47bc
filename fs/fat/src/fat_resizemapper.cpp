/*
 * Tells a copier how many sectors further each sector of a FAT volume must land, so that a later
 * resize finds its areas in place.
 */
#include "fs/fat/fat_resizemapper.h"

Ref<SectorMapper> FATResizeMapper::create(u64 newSize, const u8* boot, u32 bootLength) {
  FatGeometry g;
  if (!boot || !g.parse(boot, bootLength)) return nullptr;
  if (newSize <= g.totalSectors || newSize / g.sectorsPerCluster > 0x10000000ull) return nullptr;
  Ref<FATResizeMapper> m(new (std::nothrow) FATResizeMapper());
  if (!m) return nullptr;
  m->geo_ = g;
  // A size that cannot be planned still yields a mapper; its map() then returns 0 everywhere.
  m->grows_ = planFatResize(g, newSize, m->plan_);
  return m;
}

u64 FATResizeMapper::map(u64 sector) {
  // The reserved area stays put. Behind it, k counts FAT copies; k at or past numFats means root
  // directory or data.
  if (!grows_ || sector < geo_.reservedSectors) return 0;
  u64 k = (sector - geo_.reservedSectors) / geo_.sectorsPerFat;
  return k < geo_.numFats ? fatCopyShift(geo_, plan_, k) : fatDataShift(geo_, plan_);
}
