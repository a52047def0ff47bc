// The layout a FAT16 or FAT32 volume takes when it grows, and how far each of its areas moves.
// The resize, its getResizeShift and the restore's FATResizeMapper all take their numbers from
// here, so that a copy or a restore places every sector where the resize expects it.
#pragma once
#include "fs/fat/fat_geometry.h"

struct FatResizePlan {
  bool convert = false;  // FAT16 becomes FAT32
  u64 spf = 0;           // new sectors per FAT
  u32 reserved = 0;      // new reserved sectors
  u32 rootEntries = 0;   // new fixed root entries (0 on FAT32)
  u32 clusters = 0;      // new cluster count
};

// The FAT16 table row's size limit (exclusive) for a cluster size; 0 when it has no row.
u64 fat16RowLimit(u32 sectorsPerCluster);

// The layout after growth to t sectors. False when the volume is not grown: FAT12, t not above
// the total or above 2^32 - 1, too many clusters, a FAT16 cluster size without a table row, or no
// valid FAT16 or FAT32 layout. A FAT16 volume becomes FAT32 from its row's limit on, but only
// when FAT32 then gets at least 65,525 clusters; sizes use the real bytes per sector.
bool planFatResize(const FatGeometry& g, u64 t, FatResizePlan& p);

// The move (two's complement) of FAT copy k under the plan, and of everything behind the FATs
// (the fixed root directory, the data region, the end). The reserved area never moves.
u64 fatCopyShift(const FatGeometry& g, const FatResizePlan& p, u64 k);
u64 fatDataShift(const FatGeometry& g, const FatResizePlan& p);
