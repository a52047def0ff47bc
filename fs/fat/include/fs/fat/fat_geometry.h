// The layout of a FAT volume as its boot sector describes it, checked field by field before any
// arithmetic depends on it.
#pragma once
#include "basekit/basekit.h"

struct FatGeometry {
  u32 bytesPerSector = 0;
  u32 sectorsPerCluster = 0;
  u32 reservedSectors = 0;
  u32 numFats = 0;
  u32 rootEntries = 0;
  u64 totalSectors = 0;
  u64 sectorsPerFat = 0;
  u64 rootDirSectors = 0;
  u64 firstDataSector = 0;
  u32 clusterCount = 0;
  i32 type = -1;  // 0 FAT12, 1 FAT16, 2 FAT32
  u8 media = 0;

  // Parses and checks the boot data (at least 90 bytes). False, with the reason in *why when
  // given, for a boot sector that is not a FAT volume or whose layout cannot exist: a sector size
  // other than 512-4096 as a power of two, a cluster size not a power of two up to 128 sectors,
  // no reserved sectors, no FAT, a FAT or total size of 0, metadata that does not fit in the
  // total, no clusters, a FAT too small for its clusters, a root directory that does not fit the
  // FAT width.
  [[nodiscard]] bool parse(const u8* boot, u32 length, const char** why = nullptr);

  u64 clusterToSector(u32 n) const {
    return (static_cast<u64>(n) - 2) * sectorsPerCluster + firstDataSector;
  }
  u32 clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  // Type from a cluster count: below 4085 FAT12, below 65525 FAT16, else FAT32.
  static i32 typeFor(u64 clusters) { return clusters < 4085 ? 0 : clusters < 65525 ? 1 : 2; }
  // How many FAT entries sectors sectors of FAT hold at the width of type.
  static u64 entriesIn(u64 sectors, u32 bps, i32 type) {
    u64 bytes = sectors * bps;
    return type == 0 ? bytes * 2 / 3 : type == 1 ? bytes / 2 : bytes / 4;
  }
};
