#include "fs/fat/fat_resizeplan.h"

#include "fs/fat/fat_structs.h"

namespace {
// FAT16 cluster-size rows {sector limit (exclusive), sectors per cluster}.
struct SizeRow {
  u64 limit;
  u32 spc;
};
constexpr SizeRow kFat16Rows[] = {{32680, 2},    {262144, 4},   {524288, 8},
                                  {1048576, 16}, {2097152, 32}, {4194304, 64}};

u64 ceilDiv(u64 a, u64 b) { return (a + b - 1) / b; }
}  // namespace

u64 fat16RowLimit(u32 spc) {
  for (const SizeRow& r : kFat16Rows)
    if (r.spc == spc) return r.limit;
  return 0;
}

bool planFatResize(const FatGeometry& g, u64 t, FatResizePlan& p) {
  if ((g.type != 1 && g.type != 2) || t <= g.totalSectors || t > 0xFFFFFFFFull) return false;
  const u64 s = g.sectorsPerCluster, n = g.numFats, bps = g.bytesPerSector;
  if (s == 0 || n == 0 || bps == 0 || t / s > 0x10000000ull) return false;
  // FAT32 layout with the reserved area r.
  auto fat32 = [&](u32 r, FatResizePlan& q) {
    if (t <= r) return false;
    u64 f = ceilDiv(t - r, ((bps / 2) * s + n) / 2);
    if (g.type == 2 && f < g.sectorsPerFat) f = g.sectorsPerFat;  // tables never shrink
    if (t <= r + n * f) return false;
    u64 c = (t - r - n * f) / s;
    if (c < 65525 || c > 0x0FFFFFF5ull || FatGeometry::entriesIn(f, g.bytesPerSector, 2) < c + 2)
      return false;
    q = {g.type == 1, f, r, 0, static_cast<u32>(c)};
    return true;
  };
  if (g.type == 2) {
    return fat32(g.reservedSectors, p) && p.clusters >= g.clusterCount &&
           p.spf >= g.sectorsPerFat;
  }
  u64 limit = fat16RowLimit(g.sectorsPerCluster);
  if (!limit) return false;  // cluster sizes outside the table are not grown
  const u64 d = g.rootDirSectors;
  FatResizePlan f16;
  bool f16ok = false;
  if (t > g.reservedSectors + d) {
    u64 f = ceilDiv(t - g.reservedSectors - d, (bps / 2) * s + n);
    if (f < g.sectorsPerFat) f = g.sectorsPerFat;
    u64 meta = g.reservedSectors + n * f + d;
    if (t > meta) {
      u64 c = (t - meta) / s;
      f16ok = c >= 4085 && c <= 65524 && f <= 0xFFFF &&
              FatGeometry::entriesIn(f, g.bytesPerSector, 1) >= c + 2;
      f16 = {false, f, g.reservedSectors, g.rootEntries, static_cast<u32>(c)};
    }
  }
  FatResizePlan f32;
  bool f32ok = fat32(g.reservedSectors < 32 ? 32 : g.reservedSectors, f32);
  // Past the row's limit the volume becomes FAT32, but only when that gives a real FAT32 (at
  // least 65,525 clusters); FAT16 keeps going while its cluster count allows.
  if (t >= limit && f32ok) p = f32;
  else if (f16ok) p = f16;
  else if (f32ok) p = f32;
  else return false;
  return p.spf >= g.sectorsPerFat;
}

u64 fatCopyShift(const FatGeometry& g, const FatResizePlan& p, u64 k) {
  return k * (p.spf - g.sectorsPerFat) + (static_cast<u64>(p.reserved) - g.reservedSectors);
}

u64 fatDataShift(const FatGeometry& g, const FatResizePlan& p) {
  u64 newRoot = (static_cast<u64>(p.rootEntries) * fat::kDirEntrySize + g.bytesPerSector - 1) /
                g.bytesPerSector;
  return fatCopyShift(g, p, g.numFats) + newRoot - g.rootDirSectors;
}
