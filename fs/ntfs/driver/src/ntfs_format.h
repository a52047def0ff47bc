// On-disk structures of NTFS as the driver reads and writes them. Every field is reached through
// the le:: accessors at the offsets below; the structs only pin the layout and sizes.
#pragma once
#include <cstddef>

#include "basekit/basekit.h"
#include "fs/ntfs/common/ntfs_common.h"  // boot sector, fix-ups and run lists; kFixupStride

namespace ntfs {

// Boot sector (first sector of the volume).
struct BootSector {
  u8 jump[3];               // 0x00
  char oem[8];              // 0x03 "NTFS    "
  u8 bytesPerSector[2];     // 0x0B
  u8 sectorsPerCluster;     // 0x0D (values above 0x80 are a negative shift: 2^-v)
  u8 reserved0[0x28 - 0x0E];
  u8 totalSectors[8];       // 0x28
  u8 mftCluster[8];         // 0x30
  u8 mirrCluster[8];        // 0x38
  i8 recordSize;            // 0x40 clusters when > 0, else 2^-v bytes
  u8 reserved1[3];
  i8 indexBlockSize;        // 0x44
  u8 reserved2[3];
  u8 serial[8];             // 0x48
  u8 checksum[4];           // 0x50
  u8 code[426];             // 0x54
  u8 signature[2];          // 0x1FE 55 AA
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, totalSectors) == 0x28);
static_assert(offsetof(BootSector, recordSize) == 0x40);
static_assert(offsetof(BootSector, serial) == 0x48);

// FILE record header.
struct RecordHeader {
  char magic[4];            // 0x00 "FILE"
  u8 usaOffset[2];          // 0x04
  u8 usaCount[2];           // 0x06 entries, the first being the update sequence number
  u8 lsn[8];                // 0x08
  u8 sequence[2];           // 0x10
  u8 linkCount[2];          // 0x12
  u8 attrOffset[2];         // 0x14
  u8 flags[2];              // 0x16 1 in use, 2 directory
  u8 bytesInUse[4];         // 0x18
  u8 bytesAllocated[4];     // 0x1C
  u8 baseRecord[8];         // 0x20
  u8 nextAttrId[2];         // 0x28
  u8 align[2];              // 0x2A
  u8 recordNumber[4];       // 0x2C
};
static_assert(sizeof(RecordHeader) == 0x30);

inline constexpr u32 kRecUsaOffset = 0x04, kRecUsaCount = 0x06, kRecLsn = 0x08,
                     kRecSequence = 0x10, kRecLinks = 0x12, kRecAttrOffset = 0x14,
                     kRecFlags = 0x16, kRecBytesInUse = 0x18, kRecBytesAlloc = 0x1C,
                     kRecBase = 0x20, kRecNextId = 0x28, kRecNumber = 0x2C;
inline constexpr u16 kRecInUse = 1, kRecDirectory = 2;

// Attribute record header (common part, then resident or non-resident form).
struct AttrHeader {
  u8 type[4];               // 0x00
  u8 length[4];             // 0x04
  u8 nonResident;           // 0x08
  u8 nameLength;            // 0x09 UTF-16 units
  u8 nameOffset[2];         // 0x0A
  u8 flags[2];              // 0x0C 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
  u8 id[2];                 // 0x0E
};
static_assert(sizeof(AttrHeader) == 0x10);
struct ResidentAttr {
  AttrHeader h;
  u8 valueLength[4];        // 0x10
  u8 valueOffset[2];        // 0x14
  u8 indexed;               // 0x16
  u8 reserved;              // 0x17
};
static_assert(sizeof(ResidentAttr) == 0x18);
struct NonResidentAttr {
  AttrHeader h;
  u8 startVcn[8];           // 0x10
  u8 lastVcn[8];            // 0x18
  u8 runsOffset[2];         // 0x20
  u8 compressionUnit[2];    // 0x22 log2 clusters per unit
  u8 reserved[4];           // 0x24
  u8 allocatedSize[8];      // 0x28
  u8 dataSize[8];           // 0x30
  u8 initializedSize[8];    // 0x38
  // 0x40: compressed size, present when the compression unit is not 0 (header of 0x48 bytes)
};
static_assert(sizeof(NonResidentAttr) == 0x40);

inline constexpr u32 kAttrType = 0x00, kAttrLength = 0x04, kAttrNonResident = 0x08,
                     kAttrNameLength = 0x09, kAttrNameOffset = 0x0A, kAttrFlags = 0x0C,
                     kAttrId = 0x0E, kAttrValueLength = 0x10, kAttrValueOffset = 0x14,
                     kAttrIndexed = 0x16, kAttrStartVcn = 0x10, kAttrLastVcn = 0x18,
                     kAttrRunsOffset = 0x20, kAttrCompUnit = 0x22, kAttrAllocSize = 0x28,
                     kAttrDataSize = 0x30, kAttrInitSize = 0x38, kAttrCompSize = 0x40;
inline constexpr u16 kAttrFlagCompressed = 0x0001, kAttrFlagEncrypted = 0x4000,
                     kAttrFlagSparse = 0x8000;

enum AttrType : u32 {
  kStandardInformation = 0x10,
  kAttributeList = 0x20,
  kFileName = 0x30,
  kVolumeName = 0x60,
  kVolumeInformation = 0x70,
  kData = 0x80,
  kIndexRoot = 0x90,
  kIndexAllocation = 0xA0,
  kBitmap = 0xB0,
  kEnd = 0xFFFFFFFF,
};

// $ATTRIBUTE_LIST entry.
struct AttrListEntry {
  u8 type[4];               // 0x00
  u8 length[2];             // 0x04
  u8 nameLength;            // 0x06
  u8 nameOffset;            // 0x07
  u8 startVcn[8];           // 0x08
  u8 reference[8];          // 0x10
  u8 id[2];                 // 0x18
};
static_assert(sizeof(AttrListEntry) == 0x1A);

// $FILE_NAME value (also the key of a directory index entry).
struct FileNameValue {
  u8 parent[8];             // 0x00 record (48 bits) and sequence (16 bits)
  u8 creationTime[8];       // 0x08
  u8 modificationTime[8];   // 0x10
  u8 mftChangeTime[8];      // 0x18
  u8 accessTime[8];         // 0x20
  u8 allocatedSize[8];      // 0x28
  u8 realSize[8];           // 0x30
  u8 fileFlags[4];          // 0x38
  u8 reparse[4];            // 0x3C
  u8 nameLength;            // 0x40
  u8 nameSpace;             // 0x41 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  // 0x42: name, UTF-16LE
};
static_assert(sizeof(FileNameValue) == 0x42);
inline constexpr u32 kFnParent = 0x00, kFnCreation = 0x08, kFnModification = 0x10,
                     kFnMftChange = 0x18, kFnAccess = 0x20, kFnAllocSize = 0x28,
                     kFnRealSize = 0x30, kFnFlags = 0x38, kFnReparse = 0x3C,
                     kFnNameLength = 0x40, kFnNameSpace = 0x41, kFnName = 0x42;
inline constexpr u32 kFileFlagDirectory = 0x10000000;

// $STANDARD_INFORMATION value (times as in $FILE_NAME, then the file attribute flags).
inline constexpr u32 kSiCreation = 0x00, kSiModification = 0x08, kSiMftChange = 0x10,
                     kSiAccess = 0x18, kSiFlags = 0x20;

// Index entry.
struct IndexEntryHeader {
  u8 reference[8];          // 0x00
  u8 length[2];             // 0x08
  u8 keyLength[2];          // 0x0A
  u8 flags[2];              // 0x0C 1 has a child node, 2 last entry
  u8 reserved[2];           // 0x0E
};
static_assert(sizeof(IndexEntryHeader) == 0x10);
inline constexpr u16 kEntryHasChild = 1, kEntryLast = 2;

// Index node header (inside $INDEX_ROOT after its 16-byte head, and at 0x18 of an INDX block).
struct IndexNodeHeader {
  u8 entriesOffset[4];      // 0x00 from the node header
  u8 indexLength[4];        // 0x04 bytes in use from the node header
  u8 allocatedSize[4];      // 0x08
  u8 flags;                 // 0x0C 1: the node's entries have children
  u8 reserved[3];
};
static_assert(sizeof(IndexNodeHeader) == 0x10);

// $INDEX_ROOT value head.
struct IndexRootHead {
  u8 indexedType[4];        // 0x00 0x30
  u8 collation[4];          // 0x04 1 file names
  u8 blockSize[4];          // 0x08 bytes per index block
  u8 clustersPerBlock;      // 0x0C clusters, or 512-byte units when a block is below a cluster
  u8 reserved[3];
  // 0x10 node header
};
static_assert(sizeof(IndexRootHead) == 0x10);

// INDX block header.
struct IndexBlockHeader {
  char magic[4];            // 0x00 "INDX"
  u8 usaOffset[2];          // 0x04
  u8 usaCount[2];           // 0x06
  u8 lsn[8];                // 0x08
  u8 vcn[8];                // 0x10
  // 0x18 node header
};
static_assert(sizeof(IndexBlockHeader) == 0x18);

// Well-known records.
inline constexpr u32 kRecMft = 0, kRecMftMirr = 1, kRecLogFile = 2, kRecVolume = 3,
                     kRecRoot = 5, kRecBitmap = 6, kRecUpCase = 10, kRecFirstUser = 24;

}  // namespace ntfs
