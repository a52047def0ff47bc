/*
 * Works out which file system a device or a block of boot data holds. There are two separate
 * paths: recognize walks a constant table and looks only at the bytes it is given, while detect
 * opens the device with each file system in turn and logs every step. Both try FAT, NTFS and ext
 * in that order and stop at the first success. detect does not go through the table, so a further
 * file system has to be added in both places. If nothing matches, detect returns a raw file system
 * over the whole device.
 */
#include "fs/probe/registry.h"

#include "engine/base/logger.h"
#include "fs/ext/ext2filesystem.h"
#include "fs/fat/fat_file.h"  // with the FAT volume and the classes its header uses
#include "fs/ntfs/volume/ntfs_volume.h"

namespace {

// The rows are indexed by Slot, so their order must follow the enum. The null row at the end is
// what stops the loop in recognize.
const FileSystemRegistryRow kRows[FileSystemRegistry::kSlotCount + 1] = {
    {&FATFileSystem::recognize, &FATFileSystem::open, "FAT"},
    {&NTFSFileSystem::recognize, &NTFSFileSystem::open, "NTFS"},
    {&EXT2FileSystem::recognize, &EXT2FileSystem::open, "Ext"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const FileSystemRegistryRow* FileSystemRegistry::table() { return kRows; }

const FileSystemRegistryRow* FileSystemRegistry::row(u32 slot) {
  // The null row exists at index 3 but is not a slot, so row(3) gives null.
  return slot < kSlotCount ? &kRows[slot] : nullptr;
}

bool FileSystemRegistry::recognize(const u8* data, u32 length, FileSystemInfo* info) {
  if (!data || !info) return false;
  for (const FileSystemRegistryRow* r = kRows; r->recognize; ++r)
    if (r->recognize(data, length, info)) return true;
  return false;
}

Ref<FileSystem> FileSystemRegistry::open(u32 slot, const Ref<BlockDev>& device) {
  const FileSystemRegistryRow* r = row(slot);
  if (!r || !device) return nullptr;
  return r->open(device);
}

Ref<FileSystem> FileSystem::detect(const Ref<BlockDev>& device) {
  if (!device) return nullptr;
  Logger::log(kLogInfo)->print("Probing for FAT...")->newline();
  if (Ref<FileSystem> fs = FATFileSystem::open(device)) {
    static const char* const kNames[] = {"Detected FAT12", "Detected FAT16", "Detected FAT32"};
    i32 t = fs->getType();
    // Guards the array index; a type outside it only loses the log line, and the file system is
    // still returned.
    if (t >= 0 && t <= 2) Logger::log(kLogInfo)->print(kNames[t])->newline();
    return fs;
  }
  Logger::log(kLogInfo)->print("Probing for NTFS...")->newline();
  if (Ref<FileSystem> fs = NTFSFileSystem::open(device)) {
    Logger::log(kLogInfo)->print("Detected NTFS")->newline();
    return fs;
  }
  // The probe test searches the log for this exact text, so the two must change together.
  Logger::log(kLogInfo)->print("Probig for ext2/ext3...")->newline();
  if (Ref<FileSystem> fs = EXT2FileSystem::open(device)) {
    static const char* const kNames[] = {"Detected ext2", "Detected ext3", "Detected ext4"};
    i32 t = fs->getType();
    // Ext types start at 4, so type 6 picks kNames[2], "Detected ext4".
    if (t >= 4 && t <= 6) Logger::log(kLogInfo)->print(kNames[t - 4])->newline();
    return fs;
  }
  Logger::log(kLogInfo)->print("Filesystem not recognized")->newline();
  u64 count = device->blockCount();
  // A device of no blocks gets an empty range (last below first), never [0, all ones].
  return count ? RawFileSystem::create(0, count - 1) : RawFileSystem::create(1, 0);
}
