#include "fs/core/sectormapper.h"

namespace {

u32 get16(const u8* p) { return le::get16(p); }
u32 get32(const u8* p) { return le::get32(p); }

// The FAT16 rows of the published disk-size table: the largest volume (in sectors) that uses
// each cluster size.
u32 fat16Limit(u32 sectorsPerCluster) {
  switch (sectorsPerCluster) {
    case 2: return 32680;
    case 4: return 262144;
    case 8: return 524288;
    case 16: return 1048576;
    case 32: return 2097152;
    case 64: return 4194304;
    default: return 0;
  }
}

u32 ceilDiv(u32 a, u32 b) { return a / b + (a % b ? 1 : 0); }

}  // namespace

Ref<SectorMapper> FATResizeMapper::create(u64 newSize, const u8* boot, u32 bootLength) {
  if (!boot || bootLength < 0x28) return nullptr;
  u32 bps = get16(boot + 0x0B);
  u32 spc = boot[0x0D];
  u32 reserved = get16(boot + 0x0E);
  u32 fats = boot[0x10];
  u32 rootEntries = get16(boot + 0x11);
  u32 total = get16(boot + 0x13);
  if (total == 0) total = get32(boot + 0x20);
  u32 spf = get16(boot + 0x16);
  if (spf == 0) spf = get32(boot + 0x24);
  u32 size = newSize >= 0x100000000ull ? 0xFFFFFFFFu : static_cast<u32>(newSize);

  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return nullptr;
  if (spc == 0 || (spc & (spc - 1)) != 0 || spc > 128) return nullptr;
  if (reserved == 0 || fats == 0) return nullptr;
  if (size / spc > 0x10000000u) return nullptr;
  if (size <= total) return nullptr;
  // A damaged geometry whose metadata runs past the volume would wrap the arithmetic below.
  u32 rootSectors = (rootEntries * 32 + bps - 1) / bps;
  u64 firstData64 = static_cast<u64>(reserved) + static_cast<u64>(fats) * spf + rootSectors;
  if (spf == 0 || firstData64 > total) return nullptr;

  Ref<FATResizeMapper> m(new (std::nothrow) FATResizeMapper());
  if (!m) return nullptr;
  m->sectorsPerCluster_ = spc;
  m->fatCount_ = fats;
  m->reserved_ = reserved;
  m->totalSectors_ = total;
  m->sectorsPerFat_ = spf;
  m->rootEntries_ = rootEntries;
  m->bytesPerSector_ = bps;
  m->newSize_ = size;
  m->firstDataSector_ = static_cast<u32>(firstData64);
  m->clusterCount_ = (total - m->firstDataSector_) / spc;

  u32 newSpf = spf;
  m->reservedGrowth_ = 0;
  m->newRootEntries_ = rootEntries;
  if (m->clusterCount_ >= 4085) {
    u32 limit = fat16Limit(spc);
    bool fat32 = m->clusterCount_ >= 0xFFF5 || (limit != 0 && size >= limit);
    if (fat32) {
      m->reservedGrowth_ = reserved < 32 ? 32 - reserved : 0;
      m->newRootEntries_ = 0;
      u32 base = reserved > 32 ? reserved : 32;
      u32 avail = size > base ? size - base : 0;
      newSpf = ceilDiv(avail, (256 * spc + fats) / 2);
    } else {
      u32 base = reserved + rootSectors;
      u32 avail = size > base ? size - base : 0;
      newSpf = ceilDiv(avail, 256 * spc + fats);
    }
  }
  m->fatGrowth_ = static_cast<i32>(newSpf - spf);
  return m;
}

u64 FATResizeMapper::map(u64 sector64) {
  u32 sector = sector64 >= 0x100000000ull ? 0xFFFFFFFFu : static_cast<u32>(sector64);
  u32 rootShrink =
      ((rootEntries_ - newRootEntries_) * 32 + bytesPerSector_ - 1) / bytesPerSector_;
  u32 fatEnd = reserved_ + fatCount_ * sectorsPerFat_;
  u32 shift = 0;
  if (sector >= firstDataSector_ || (rootEntries_ > 0 && sector >= fatEnd)) {
    shift = fatCount_ * static_cast<u32>(fatGrowth_) - rootShrink + reservedGrowth_;
  } else if (sector >= reserved_) {
    u32 k = (sector - reserved_) / sectorsPerFat_;
    shift = k * static_cast<u32>(fatGrowth_) + reservedGrowth_;
  }
  return static_cast<u64>(static_cast<i64>(static_cast<i32>(shift)));
}

Ref<SectorMapper> ConstantMapper::create(u64 value) {
  return Ref<SectorMapper>(new (std::nothrow) ConstantMapper(value));
}

Ref<SectorMapper> SumMapper::create(const Ref<SectorMapper>& a, const Ref<SectorMapper>& b) {
  if (!a && !b) return nullptr;
  if (!a) return b;
  if (!b) return a;
  return Ref<SectorMapper>(new (std::nothrow) SumMapper(a, b));
}
