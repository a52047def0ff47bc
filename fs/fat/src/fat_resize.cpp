#include "fat_log.h"
#include "fs/fat/fat_file.h"

bool FATFileSystem::getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
  if (minimum) *minimum = geo_.totalSectors;
  if (maximum) *maximum = geo_.totalSectors;
  if (hardMaximum) *hardMaximum = geo_.totalSectors;
  return false;
}
bool FATFileSystem::resize(u64, u32*, u32*) { return false; }
u64 FATFileSystem::getResizeShift(u64) { return 0; }
