// AreaInfo: one area of a copy source (the boot area, a partition, a gap) as the analyses report
// it, and the record the interactive program hands back with the sizes it wants per target.
//
// The record crosses between the interactive program and lib.lumora by value inside
// TList<AreaInfo>, so both must see one layout and one behaviour: this header is the only
// declaration, its operations are defined here and need nothing but the containers and String,
// and it carries no build options.
#pragma once
#include "basekit/string.h"
#include "disk/containers.h"

enum AreaType : u32 {
  kAreaBootArea = 0,       // the sectors before the first partition (or an image's first stream)
  kAreaDataPartition = 1,  // a partition, or a partition stream of an image
  kAreaGap = 2,            // sectors between or after partitions, or any other image stream
};

struct AreaInfo {
  u64 currentSize = 0;      // sectors
  u64 minimumSize = 0;      // sectors
  u64 maximumSize = 0;      // sectors
  u64 hardMaximumSize = 0;  // sectors
  Ref<String> name;
  TArray<u8> serial;
  u32 flags = 0;  // 0x80: marked active in its table entry
  Ref<String> fileSystemName;
  u64 tag = 0;  // the first sector of a device area, the stream index of an image area
  TArray<u64> targetSizes;  // sectors, one per target; empty from the analyses
  u32 type = kAreaBootArea;

  static constexpr u32 kFlagActive = 0x80;

  AreaInfo() = default;
  AreaInfo(const AreaInfo& o);
  AreaInfo& operator=(const AreaInfo& o);
  ~AreaInfo() = default;

  // The tag only says where the area came from, so it takes no part; the names compare as
  // objects (the analyses share one String per area), not as texts.
  bool operator==(const AreaInfo& o) const;
};

inline AreaInfo::AreaInfo(const AreaInfo& o)
    : currentSize(o.currentSize),
      minimumSize(o.minimumSize),
      maximumSize(o.maximumSize),
      hardMaximumSize(o.hardMaximumSize),
      name(o.name),
      serial(o.serial),
      flags(o.flags),
      fileSystemName(o.fileSystemName),
      tag(o.tag),
      targetSizes(o.targetSizes),
      type(o.type) {}

inline AreaInfo& AreaInfo::operator=(const AreaInfo& o) {
  if (this == &o) return *this;
  currentSize = o.currentSize;
  minimumSize = o.minimumSize;
  maximumSize = o.maximumSize;
  hardMaximumSize = o.hardMaximumSize;
  name = o.name;
  serial = o.serial;
  flags = o.flags;
  fileSystemName = o.fileSystemName;
  tag = o.tag;
  targetSizes = o.targetSizes;
  type = o.type;
  return *this;
}

inline bool AreaInfo::operator==(const AreaInfo& o) const {
  return currentSize == o.currentSize && minimumSize == o.minimumSize &&
         maximumSize == o.maximumSize && hardMaximumSize == o.hardMaximumSize &&
         name == o.name && serial == o.serial && targetSizes == o.targetSizes &&
         flags == o.flags && fileSystemName == o.fileSystemName && type == o.type;
}
