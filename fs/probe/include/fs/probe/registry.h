// The table of recognisers and the probe's file systems, named here explicitly: FAT, NTFS and
// ext, in that order. Linking fs_probe links each of them.
#pragma once
#include "fs/core/filesystem.h"

// Looks only at the given bytes; true when they are this file system's boot data (info filled).
using FileSystemRecognizeFn = bool (*)(const u8* data, u32 length, FileSystemInfo* info);
// Null when the device does not hold this file system.
using FileSystemOpenFn = Ref<FileSystem> (*)(const Ref<BlockDev>& device);

struct FileSystemRegistryRow {
  FileSystemRecognizeFn recognize = nullptr;
  FileSystemOpenFn open = nullptr;
  const char* name = nullptr;  // "FAT", "NTFS", "Ext"
};

class FileSystemRegistry {
 public:
  // The rows, in recognition and probe order.
  enum Slot : u32 { kFAT = 0, kNTFS = 1, kExt = 2, kSlotCount = 3 };

  // The constant table: the three rows, then a row of nulls.
  static const FileSystemRegistryRow* table();
  // The row of a slot; null when out of range.
  static const FileSystemRegistryRow* row(u32 slot);
  // Each row's recogniser in table order with the same arguments; true at the first that
  // accepts. False for a null data pointer or info.
  static bool recognize(const u8* data, u32 length, FileSystemInfo* info);
  // The slot's open function on the device; null when out of range or for a null device.
  static Ref<FileSystem> open(u32 slot, const Ref<BlockDev>& device);
};
