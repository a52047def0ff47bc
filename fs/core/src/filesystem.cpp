#include "fs/core/filesystem.h"

#include "engine/base/logger.h"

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
  if (count == 0) return nullptr;
  return create(0, count - 1);
}

bool RawFileSystem::next(BlockRange& out) {
  if (!pending_) {
    out = BlockRange::none();
    return false;
  }
  pending_ = false;
  if (last_ < first_) {  // an empty device
    out = BlockRange::none();
    return false;
  }
  out = BlockRange{first_, last_};
  return true;
}

void RawFileSystem::reset(bool) { pending_ = true; }

namespace {

// Constant-initialised: filled by registrars during static initialisation of any component,
// whatever the order.
FileSystemRegistryRow gRows[FileSystemRegistry::kSlotCount];

}  // namespace

bool FileSystemRegistry::add(u32 slot, const FileSystemRegistryRow& row) {
  if (slot >= kSlotCount || !row.recognize || !row.open) return false;
  FileSystemRegistryRow& r = gRows[slot];
  if (r.open) return r.open == row.open && r.recognize == row.recognize;
  r = row;
  return true;
}

const FileSystemRegistryRow* FileSystemRegistry::row(u32 slot) {
  if (slot >= kSlotCount || !gRows[slot].open) return nullptr;
  return &gRows[slot];
}

bool FileSystemRegistry::recognize(const u8* data, u32 length, FileSystemInfo* info) {
  if (!data || !info) return false;
  for (u32 s = 0; s < kSlotCount; ++s) {
    const FileSystemRegistryRow* r = row(s);
    if (r && r->recognize(data, length, info)) return true;
  }
  return false;
}

Ref<FileSystem> FileSystemRegistry::open(u32 slot, const Ref<BlockDev>& device) {
  const FileSystemRegistryRow* r = row(slot);
  if (!r || !device) return nullptr;
  return r->open(device);
}

namespace {

Ref<FileSystem> probeSlot(u32 slot, const Ref<BlockDev>& device) {
  const FileSystemRegistryRow* r = FileSystemRegistry::row(slot);
  if (!r) return nullptr;
  return r->probe ? r->probe(device) : r->open(device);
}

}  // namespace

Ref<FileSystem> FileSystem::detect(const Ref<BlockDev>& device) {
  if (!device) return nullptr;
  Logger::log(kLogInfo)->print("Probing for FAT...")->newline();
  if (Ref<FileSystem> fs = probeSlot(FileSystemRegistry::kFAT, device)) {
    static const char* const kNames[] = {"Detected FAT12", "Detected FAT16", "Detected FAT32"};
    i32 t = fs->getType();
    if (t >= 0 && t <= 2) Logger::log(kLogInfo)->print(kNames[t])->newline();
    return fs;
  }
  Logger::log(kLogInfo)->print("Probing for NTFS...")->newline();
  if (Ref<FileSystem> fs = probeSlot(FileSystemRegistry::kNTFS, device)) {
    Logger::log(kLogInfo)->print("Detected NTFS")->newline();
    return fs;
  }
  Logger::log(kLogInfo)->print("Probig for ext2/ext3...")->newline();
  if (Ref<FileSystem> fs = probeSlot(FileSystemRegistry::kExt, device)) {
    static const char* const kNames[] = {"Detected ext2", "Detected ext3", "Detected ext4"};
    i32 t = fs->getType();
    if (t >= 4 && t <= 6) Logger::log(kLogInfo)->print(kNames[t - 4])->newline();
    return fs;
  }
  Logger::log(kLogInfo)->print("Filesystem not recognized")->newline();
  u64 count = device->blockCount();
  // A device of no blocks gets an empty range (last below first), never [0, all ones].
  return count ? RawFileSystem::create(0, count - 1) : RawFileSystem::create(1, 0);
}

namespace {

const FileSystemType::Row kTypes[] = {
    {0, "FAT12", 0x01, 0x01}, {1, "FAT16", 0x06, 0x0E}, {2, "FAT32", 0x0B, 0x0C},
    {3, "NTFS", 0x07, 0x07},  {4, "Ext2", 0x83, 0x83},  {5, "Ext3", 0x83, 0x83},
    {6, "Ext4", 0x83, 0x83},  {-1, nullptr, 0, 0},
};

const FileSystemType::Row* findType(i32 type) {
  if (type < 0) return nullptr;
  for (const FileSystemType::Row* r = kTypes; r->id != -1; ++r)
    if (r->id == type) return r;
  return nullptr;
}

}  // namespace

const FileSystemType::Row* FileSystemType::table() { return kTypes; }

u32 FileSystemType::partitionType(i32 type, u64 sectors) {
  const Row* r = findType(type);
  if (!r) return 0;
  return sectors >= 0x1000000ull ? r->lbaType : r->chsType;
}

Ref<String> FileSystemType::name(i32 type) {
  const Row* r = findType(type);
  return String::create(r ? r->name : "");
}
