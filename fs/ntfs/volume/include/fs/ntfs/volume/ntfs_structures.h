// On-disk structures of an NTFS volume as the volume layer reads them: the boot sector, the
// FILE record header, the attribute headers (resident and non-resident) and the entries of an
// $ATTRIBUTE_LIST. Every multi-byte field is little-endian and read through le::get16/32/64 on
// the byte arrays below; the structures pin offsets and sizes, never host byte order.
#pragma once
#include <cstddef>

#include "basekit/mem.h"
#include "basekit/types.h"
#include "fs/ntfs/common/ntfs_common.h"  // kFixupStride

namespace ntfs {

#pragma pack(push, 1)

// Sector 0 of the volume, and its backup in the sector after the last one counted in
// totalSectors.
struct BootSector {
  u8 jump[3];                 // 0x00
  u8 oemId[8];                // 0x03 "NTFS    "
  u8 bytesPerSector[2];       // 0x0B
  u8 sectorsPerCluster;       // 0x0D 1..128, or 2^(256 - value) for values above 0xF0
  u8 reservedSectors[2];      // 0x0E
  u8 unused1[5];              // 0x10
  u8 mediaDescriptor;         // 0x15
  u8 unused2[2];              // 0x16
  u8 sectorsPerTrack[2];      // 0x18
  u8 heads[2];                // 0x1A
  u8 hiddenSectors[4];        // 0x1C
  u8 unused3[8];              // 0x20
  u8 totalSectors[8];         // 0x28 sectors of the volume, without the backup boot sector
  u8 mftLcn[8];               // 0x30 first cluster of $MFT
  u8 mftMirrLcn[8];           // 0x38 first cluster of $MFTMirr
  u8 clustersPerRecord;       // 0x40 signed: > 0 clusters, < 0 record of 2^-value bytes
  u8 unused4[3];              // 0x41
  u8 clustersPerIndexBlock;   // 0x44 same encoding as 0x40
  u8 unused5[3];              // 0x45
  u8 serial[8];               // 0x48 volume serial number
  u8 checksum[4];             // 0x50
  u8 bootCode[426];           // 0x54
  u8 endMarker[2];            // 0x1FE 0x55 0xAA
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, bytesPerSector) == 0x0B);
static_assert(offsetof(BootSector, sectorsPerCluster) == 0x0D);
static_assert(offsetof(BootSector, sectorsPerTrack) == 0x18);
static_assert(offsetof(BootSector, heads) == 0x1A);
static_assert(offsetof(BootSector, totalSectors) == 0x28);
static_assert(offsetof(BootSector, mftLcn) == 0x30);
static_assert(offsetof(BootSector, clustersPerRecord) == 0x40);
static_assert(offsetof(BootSector, serial) == 0x48);

// The header of a FILE record. The update-sequence array follows at usaOffset; the attributes
// start at firstAttribute and end with the type 0xFFFFFFFF.
struct RecordHeader {
  u8 magic[4];                // 0x00 "FILE"
  u8 usaOffset[2];            // 0x04 byte offset of the update-sequence array
  u8 usaCount[2];             // 0x06 entries: the sequence number plus one per 512-byte stride
  u8 logSequence[8];          // 0x08
  u8 sequenceNumber[2];       // 0x10
  u8 linkCount[2];            // 0x12
  u8 firstAttribute[2];       // 0x14
  u8 flags[2];                // 0x16 0x0001 in use, 0x0002 directory
  u8 bytesInUse[4];           // 0x18
  u8 bytesAllocated[4];       // 0x1C
  u8 baseRecord[8];           // 0x20 file reference of the base record, 0 for a base record
  u8 nextAttributeId[2];      // 0x28
  u8 padding[2];              // 0x2A
  u8 recordNumber[4];         // 0x2C
};
static_assert(sizeof(RecordHeader) == 48);
static_assert(offsetof(RecordHeader, usaOffset) == 0x04);
static_assert(offsetof(RecordHeader, firstAttribute) == 0x14);
static_assert(offsetof(RecordHeader, bytesInUse) == 0x18);
static_assert(offsetof(RecordHeader, baseRecord) == 0x20);

// The part common to both attribute forms.
struct AttributeHeader {
  u8 type[4];                 // 0x00 0xFFFFFFFF ends the record's attributes
  u8 length[4];               // 0x04 whole attribute, a multiple of 8
  u8 nonResident;             // 0x08 0 resident, 1 non-resident
  u8 nameLength;              // 0x09 in UTF-16 units
  u8 nameOffset[2];           // 0x0A
  u8 flags[2];                // 0x0C
  u8 instance[2];             // 0x0E
};
static_assert(sizeof(AttributeHeader) == 16);

struct ResidentAttribute {
  AttributeHeader header;     // 0x00
  u8 valueLength[4];          // 0x10
  u8 valueOffset[2];          // 0x14
  u8 residentFlags;           // 0x16
  u8 reserved;                // 0x17
};
static_assert(sizeof(ResidentAttribute) == 0x18);
static_assert(offsetof(ResidentAttribute, valueLength) == 0x10);
static_assert(offsetof(ResidentAttribute, valueOffset) == 0x14);

struct NonResidentAttribute {
  AttributeHeader header;     // 0x00
  u8 lowestVcn[8];            // 0x10
  u8 highestVcn[8];           // 0x18 -1 for an attribute without clusters
  u8 mappingPairsOffset[2];   // 0x20
  u8 compressionUnit[2];      // 0x22
  u8 reserved[4];             // 0x24
  u8 allocatedSize[8];        // 0x28
  u8 dataSize[8];             // 0x30
  u8 initializedSize[8];      // 0x38
};
static_assert(sizeof(NonResidentAttribute) == 0x40);
static_assert(offsetof(NonResidentAttribute, lowestVcn) == 0x10);
static_assert(offsetof(NonResidentAttribute, highestVcn) == 0x18);
static_assert(offsetof(NonResidentAttribute, mappingPairsOffset) == 0x20);
static_assert(offsetof(NonResidentAttribute, allocatedSize) == 0x28);
static_assert(offsetof(NonResidentAttribute, dataSize) == 0x30);
static_assert(offsetof(NonResidentAttribute, initializedSize) == 0x38);

// One entry of an $ATTRIBUTE_LIST value: where one extent of an attribute lives.
struct AttributeListEntry {
  u8 type[4];                 // 0x00
  u8 length[2];               // 0x04 whole entry, a multiple of 8
  u8 nameLength;              // 0x06
  u8 nameOffset;              // 0x07
  u8 lowestVcn[8];            // 0x08
  u8 fileReference[8];        // 0x10 low 48 bits record number, high 16 bits sequence number
  u8 instance[2];             // 0x18
};
static_assert(sizeof(AttributeListEntry) == 0x1A);
static_assert(offsetof(AttributeListEntry, lowestVcn) == 0x08);
static_assert(offsetof(AttributeListEntry, fileReference) == 0x10);

// The value of $FILE_NAME up to the name itself.
struct FileNameValue {
  u8 parent[8];               // 0x00
  u8 times[32];               // 0x08
  u8 allocatedSize[8];        // 0x28
  u8 dataSize[8];             // 0x30
  u8 fileAttributes[4];       // 0x38
  u8 reparse[4];              // 0x3C
  u8 nameLength;              // 0x40 in UTF-16 units
  u8 nameSpace;               // 0x41
};                            // 0x42 the name
static_assert(sizeof(FileNameValue) == 0x42);

// The value of $VOLUME_INFORMATION.
struct VolumeInformationValue {
  u8 reserved[8];             // 0x00
  u8 majorVersion;            // 0x08
  u8 minorVersion;            // 0x09
  u8 flags[2];                // 0x0A
};
static_assert(sizeof(VolumeInformationValue) == 12);

#pragma pack(pop)

// Attribute types the volume layer uses.
enum AttributeType : u32 {
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrVolumeName = 0x60,
  kAttrVolumeInformation = 0x70,
  kAttrData = 0x80,
  kAttrEnd = 0xFFFFFFFFu,
};

// Well-known record numbers.
enum WellKnownRecord : u64 {
  kRecordMft = 0,
  kRecordMftMirr = 1,
  kRecordVolume = 3,
  kRecordBitmap = 6,
  kRecordBadClus = 8,
};

// Names of the system files and streams the volume layer looks up (UTF-16 units).
inline constexpr u16 kNameVolume[] = {'$', 'V', 'o', 'l', 'u', 'm', 'e'};
inline constexpr u16 kNameBitmap[] = {'$', 'B', 'i', 't', 'm', 'a', 'p'};
inline constexpr u16 kNameBadClus[] = {'$', 'B', 'a', 'd', 'C', 'l', 'u', 's'};
inline constexpr u16 kNameBad[] = {'$', 'B', 'a', 'd'};

inline constexpr u16 kRecordInUse = 0x0001;

}  // namespace ntfs
