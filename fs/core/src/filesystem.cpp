/*
 * Supplies the fallback answers for file systems without resizing or labels, a one-range
 * enumerator for unrecognised ones, and lookups in the type table. The raw enumerator hands out
 * its range once, tracked by a flag that reset sets again.
 */
#include "fs/core/filesystem.h"

bool FileSystemBase::getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
  u64 total = getTotalBlocks();
  if (minimum) *minimum = total;
  if (maximum) *maximum = total;
  if (hardMaximum) *hardMaximum = total;
  return false;
}

Ref<String> FileSystemBase::getLabel() { return String::create(""); }

Ref<FileSystem> RawFileSystem::create(u64 first, u64 last) {
  return Ref<FileSystem>(new (std::nothrow) RawFileSystem(first, last));
}

Ref<FileSystem> RawFileSystem::create(const Ref<BlockDev>& device) {
  if (!device) return nullptr;
  u64 count = device->blockCount();
  // Without this check count - 1 would wrap to the highest block number.
  if (count == 0) return nullptr;
  return create(0, count - 1);
}

bool RawFileSystem::next(BlockRange& out) {
  if (!pending_) {
    out = BlockRange::none();
    return false;
  }
  pending_ = false;
  // The ends are inclusive, so last one below first means zero blocks: (5, 4) yields no range.
  if (last_ < first_) {  // an empty device
    out = BlockRange::none();
    return false;
  }
  out = BlockRange{first_, last_};
  return true;
}

void RawFileSystem::reset(bool) { pending_ = true; }

namespace {

const FileSystemType::Row kTypes[] = {
    {0, "FAT12", 0x01, 0x01}, {1, "FAT16", 0x06, 0x0E}, {2, "FAT32", 0x0B, 0x0C},
    {3, "NTFS", 0x07, 0x07},  {4, "Ext2", 0x83, 0x83},  {5, "Ext3", 0x83, 0x83},
    {6, "Ext4", 0x83, 0x83},  {-1, nullptr, 0, 0},
};

const FileSystemType::Row* findType(i32 type) {
  if (type < 0) return nullptr;
  // Stops at the end row before comparing it, so its null name is never returned.
  for (const FileSystemType::Row* r = kTypes; r->id != -1; ++r)
    if (r->id == type) return r;
  return nullptr;
}

}  // namespace

const FileSystemType::Row* FileSystemType::table() { return kTypes; }

u32 FileSystemType::partitionType(i32 type, u64 sectors) {
  const Row* r = findType(type);
  if (!r) return 0;
  // FAT16 with 0xFFFFFF sectors gives 0x06, with 0x1000000 gives 0x0E.
  return sectors >= 0x1000000ull ? r->lbaType : r->chsType;
}

Ref<String> FileSystemType::name(i32 type) {
  const Row* r = findType(type);
  return String::create(r ? r->name : "");
}
