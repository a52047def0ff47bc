// The volume layer's names over the shared NTFS structures (fs/ntfs/common/ntfs_structures.h):
// the attribute types and well-known records it looks for, and the names of the system files and
// streams it finds by name.
#pragma once
#include "basekit/mem.h"  // le::get/put, which read the fields
#include "basekit/types.h"
#include "fs/ntfs/common/ntfs_common.h"  // kFixupStride
#include "fs/ntfs/common/ntfs_structures.h"

namespace ntfs {

// Attribute types the volume layer uses.
enum AttributeType : u32 {
  kAttrAttributeList = kAttributeList,
  kAttrFileName = kFileName,
  kAttrVolumeName = kVolumeName,
  kAttrVolumeInformation = kVolumeInformation,
  kAttrData = kData,
  kAttrEnd = kEnd,
};

// Well-known record numbers.
enum WellKnownRecord : u64 {
  kRecordMft = kRecMft,
  kRecordMftMirr = kRecMftMirr,
  kRecordVolume = kRecVolume,
  kRecordBitmap = kRecBitmap,
  kRecordBadClus = kRecBadClus,
};

// Names of the system files and streams the volume layer looks up (UTF-16 units).
inline constexpr u16 kNameVolume[] = {'$', 'V', 'o', 'l', 'u', 'm', 'e'};
inline constexpr u16 kNameBitmap[] = {'$', 'B', 'i', 't', 'm', 'a', 'p'};
inline constexpr u16 kNameBadClus[] = {'$', 'B', 'a', 'd', 'C', 'l', 'u', 's'};
inline constexpr u16 kNameBad[] = {'$', 'B', 'a', 'd'};

}  // namespace ntfs
