// AreaInfo: one area of a copy source (a boot area, a partition, a gap) as the analyses report it.
// A plain value record that crosses between the interactive program and lib.lumora inside
// TList<AreaInfo>; it is header-only so that both are built from this one declaration alike.
#pragma once
#include "basekit/string.h"
#include "disk/containers.h"

enum AreaType : u32 { kAreaBoot = 0, kAreaPartition = 1, kAreaGap = 2 };

struct AreaInfo {
  static constexpr u32 kFlagActive = 0x80;

  u64 currentSize = 0;  // sectors
  u64 minimumSize = 0;
  u64 maximumSize = 0;
  u64 hardMaximumSize = 0;
  Ref<String> name;           // volume label, "Boot Area", "Gap", "Trailing sectors" or "RAW"
  TArray<unsigned char> serial;  // as the file system gives it; empty for gaps
  u32 flags = 0;              // kFlagActive when the table entry is marked active
  Ref<String> fileSystemName;  // empty when no file system was found
  u64 tag = 0;                // first sector of a device area, stream index of an image area
  TArray<unsigned long long> targetSizes;  // one per target, in sectors
  u32 type = kAreaBoot;       // AreaType

  // Copies share the texts (counted) and copy both arrays.
  // Equal when everything but the tag is: the texts as the same objects, the arrays element by
  // element.
  bool operator==(const AreaInfo& o) const {
    return currentSize == o.currentSize && minimumSize == o.minimumSize && maximumSize == o.maximumSize &&
           hardMaximumSize == o.hardMaximumSize && name == o.name && serial == o.serial && flags == o.flags &&
           fileSystemName == o.fileSystemName && targetSizes == o.targetSizes && type == o.type;
  }
};
