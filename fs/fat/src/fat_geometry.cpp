/*
 * Decodes a FAT boot sector into the volume's layout and rejects values that contradict each
 * other. parse fills the fields as it goes, so after a failure they are partly set and must not be
 * used.
 */
#include "fs/fat/fat_geometry.h"

#include "fs/fat/fat_structs.h"

namespace {
bool fail(const char** why, const char* text) {
  if (why) *why = text;
  return false;
}
}  // namespace

bool FatGeometry::parse(const u8* b, u32 length, const char** why) {
  using namespace fat;
  if (!b || length < 90) return fail(why, "boot data too short");
  bytesPerSector = le::get16(b + kBpsOff);
  if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
      bytesPerSector != 4096)
    return fail(why, "bytes per sector");
  sectorsPerCluster = b[kSpcOff];
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8.
  if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0)
    return fail(why, "sectors per cluster");
  reservedSectors = le::get16(b + kResOff);
  if (reservedSectors == 0) return fail(why, "reserved sectors");
  numFats = b[kNumFatsOff];
  if (numFats == 0) return fail(why, "number of FATs");
  rootEntries = le::get16(b + kRootEntOff);
  media = b[kMediaOff];
  // The 16-bit fields come first; zero there means that the value is in the 32-bit field.
  totalSectors = le::get16(b + kTot16Off);
  if (totalSectors == 0) totalSectors = le::get32(b + kTot32Off);
  if (totalSectors == 0) return fail(why, "total sectors");
  sectorsPerFat = le::get16(b + kSpf16Off);
  if (sectorsPerFat == 0) sectorsPerFat = le::get32(b + kSpf32Off);
  if (sectorsPerFat == 0) return fail(why, "sectors per FAT");
  // Rounds up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes.
  rootDirSectors = (static_cast<u64>(rootEntries) * kDirEntrySize + bytesPerSector - 1) /
                   bytesPerSector;
  firstDataSector = reservedSectors + numFats * sectorsPerFat + rootDirSectors;
  if (firstDataSector >= totalSectors) return fail(why, "metadata exceeds total sectors");
  u64 clusters = (totalSectors - firstDataSector) / sectorsPerCluster;
  if (clusters == 0) return fail(why, "no clusters");
  if (clusters > 0x0FFFFFF5ull) return fail(why, "too many clusters");
  clusterCount = static_cast<u32>(clusters);
  // The cluster count alone decides the FAT width; the root directory checks below then have to
  // agree with it.
  type = typeFor(clusters);
  if (type == 2 && rootEntries != 0) return fail(why, "fixed root directory on FAT32");
  if (type != 2 && rootEntries == 0) return fail(why, "no root directory");
  // The two extra entries are numbers 0 and 1, which belong to no cluster.
  if (entriesIn(sectorsPerFat, bytesPerSector, type) < clusters + 2)
    return fail(why, "FAT too small for its clusters");
  return true;
}
