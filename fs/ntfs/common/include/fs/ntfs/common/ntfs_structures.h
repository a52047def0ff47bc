// The on-disk structures of NTFS, defined once for every part that reads or writes them (the
// volume layer, the driver and the shared parsers): the boot sector, FILE records and their
// attributes, $ATTRIBUTE_LIST entries, the values of $FILE_NAME, $STANDARD_INFORMATION and
// $VOLUME_INFORMATION, and the directory index (entries, nodes, $INDEX_ROOT and INDX blocks).
//
// Every multi-byte field is little-endian and is read and written through le::get/put at the
// offsets below; the structures pin those offsets and the sizes, never host byte order. Damaged
// input is checked by the readers, never by these definitions.
#pragma once
#include <cstddef>

#include "basekit/types.h"

namespace ntfs {

#pragma pack(push, 1)

// Sector 0 of the volume; its backup lies in the sector after the last one totalSectors counts.
struct BootSector {
  u8 jump[3];                  // 0x00
  u8 oemId[8];                 // 0x03 "NTFS    "
  u8 bytesPerSector[2];        // 0x0B
  u8 sectorsPerCluster;        // 0x0D 1..128, or 2^(256 - value) for values above 0xF0
  u8 reservedSectors[2];       // 0x0E
  u8 unused1[5];               // 0x10
  u8 mediaDescriptor;          // 0x15
  u8 unused2[2];               // 0x16
  u8 sectorsPerTrack[2];       // 0x18
  u8 heads[2];                 // 0x1A
  u8 hiddenSectors[4];         // 0x1C
  u8 unused3[8];               // 0x20
  u8 totalSectors[8];          // 0x28 sectors of the volume, without the backup boot sector
  u8 mftLcn[8];                // 0x30 first cluster of $MFT
  u8 mftMirrLcn[8];            // 0x38 first cluster of $MFTMirr
  i8 clustersPerRecord;        // 0x40 clusters when > 0, else a record of 2^-value bytes
  u8 unused4[3];               // 0x41
  i8 clustersPerIndexBlock;    // 0x44 same encoding as 0x40
  u8 unused5[3];               // 0x45
  u8 serial[8];                // 0x48 volume serial number
  u8 checksum[4];              // 0x50
  u8 bootCode[426];            // 0x54
  u8 endMarker[2];             // 0x1FE 0x55 0xAA
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, oemId) == 0x03);
static_assert(offsetof(BootSector, bytesPerSector) == 0x0B);
static_assert(offsetof(BootSector, sectorsPerCluster) == 0x0D);
static_assert(offsetof(BootSector, sectorsPerTrack) == 0x18);
static_assert(offsetof(BootSector, heads) == 0x1A);
static_assert(offsetof(BootSector, totalSectors) == 0x28);
static_assert(offsetof(BootSector, mftLcn) == 0x30);
static_assert(offsetof(BootSector, mftMirrLcn) == 0x38);
static_assert(offsetof(BootSector, clustersPerRecord) == 0x40);
static_assert(offsetof(BootSector, clustersPerIndexBlock) == 0x44);
static_assert(offsetof(BootSector, serial) == 0x48);
static_assert(offsetof(BootSector, endMarker) == 0x1FE);

// The header of a FILE record. The update-sequence array follows at usaOffset; the attributes
// start at firstAttribute and end with the type kEnd.
struct RecordHeader {
  u8 magic[4];                 // 0x00 "FILE"
  u8 usaOffset[2];             // 0x04 byte offset of the update-sequence array
  u8 usaCount[2];              // 0x06 entries: the sequence number plus one per 512-byte stride
  u8 logSequence[8];           // 0x08
  u8 sequenceNumber[2];        // 0x10
  u8 linkCount[2];             // 0x12
  u8 firstAttribute[2];        // 0x14
  u8 flags[2];                 // 0x16 kRecInUse, kRecDirectory
  u8 bytesInUse[4];            // 0x18
  u8 bytesAllocated[4];        // 0x1C
  u8 baseRecord[8];            // 0x20 file reference of the base record, 0 for a base record
  u8 nextAttributeId[2];       // 0x28
  u8 padding[2];               // 0x2A
  u8 recordNumber[4];          // 0x2C
};
static_assert(sizeof(RecordHeader) == 0x30);

inline constexpr u32 kRecUsaOffset = 0x04, kRecUsaCount = 0x06, kRecLsn = 0x08,
                     kRecSequence = 0x10, kRecLinks = 0x12, kRecAttrOffset = 0x14,
                     kRecFlags = 0x16, kRecBytesInUse = 0x18, kRecBytesAlloc = 0x1C,
                     kRecBase = 0x20, kRecNextId = 0x28, kRecNumber = 0x2C;
static_assert(offsetof(RecordHeader, usaOffset) == kRecUsaOffset);
static_assert(offsetof(RecordHeader, usaCount) == kRecUsaCount);
static_assert(offsetof(RecordHeader, logSequence) == kRecLsn);
static_assert(offsetof(RecordHeader, sequenceNumber) == kRecSequence);
static_assert(offsetof(RecordHeader, linkCount) == kRecLinks);
static_assert(offsetof(RecordHeader, firstAttribute) == kRecAttrOffset);
static_assert(offsetof(RecordHeader, flags) == kRecFlags);
static_assert(offsetof(RecordHeader, bytesInUse) == kRecBytesInUse);
static_assert(offsetof(RecordHeader, bytesAllocated) == kRecBytesAlloc);
static_assert(offsetof(RecordHeader, baseRecord) == kRecBase);
static_assert(offsetof(RecordHeader, nextAttributeId) == kRecNextId);
static_assert(offsetof(RecordHeader, recordNumber) == kRecNumber);
inline constexpr u16 kRecInUse = 0x0001, kRecDirectory = 0x0002;

// The part common to both attribute forms.
struct AttributeHeader {
  u8 type[4];                  // 0x00 kEnd closes the record's attributes
  u8 length[4];                // 0x04 whole attribute, a multiple of 8
  u8 nonResident;              // 0x08 0 resident, 1 non-resident
  u8 nameLength;               // 0x09 in UTF-16 units
  u8 nameOffset[2];            // 0x0A
  u8 flags[2];                 // 0x0C kAttrFlagCompressed, kAttrFlagEncrypted, kAttrFlagSparse
  u8 instance[2];              // 0x0E
};
static_assert(sizeof(AttributeHeader) == 0x10);

// A value held in the record itself.
struct ResidentAttribute {
  AttributeHeader header;      // 0x00
  u8 valueLength[4];           // 0x10
  u8 valueOffset[2];           // 0x14
  u8 indexed;                  // 0x16 1 when a directory index holds the value ($FILE_NAME)
  u8 reserved;                 // 0x17
};
static_assert(sizeof(ResidentAttribute) == 0x18);

// A value in clusters, described by the mapping pairs at mappingPairsOffset.
struct NonResidentAttribute {
  AttributeHeader header;      // 0x00
  u8 lowestVcn[8];             // 0x10 first VCN of this extent
  u8 highestVcn[8];            // 0x18 last VCN of this extent; -1 for an attribute without clusters
  u8 mappingPairsOffset[2];    // 0x20
  u8 compressionUnit[2];       // 0x22 log2 of the clusters per compression unit
  u8 reserved[4];              // 0x24
  u8 allocatedSize[8];         // 0x28
  u8 dataSize[8];              // 0x30
  u8 initializedSize[8];       // 0x38
  // 0x40: the compressed size, present when the compression unit is not 0 (a 0x48-byte header)
};
static_assert(sizeof(NonResidentAttribute) == 0x40);

inline constexpr u32 kAttrType = 0x00, kAttrLength = 0x04, kAttrNonResident = 0x08,
                     kAttrNameLength = 0x09, kAttrNameOffset = 0x0A, kAttrFlags = 0x0C,
                     kAttrId = 0x0E, kAttrValueLength = 0x10, kAttrValueOffset = 0x14,
                     kAttrIndexed = 0x16, kAttrStartVcn = 0x10, kAttrLastVcn = 0x18,
                     kAttrRunsOffset = 0x20, kAttrCompUnit = 0x22, kAttrAllocSize = 0x28,
                     kAttrDataSize = 0x30, kAttrInitSize = 0x38, kAttrCompSize = 0x40;
static_assert(offsetof(AttributeHeader, type) == kAttrType);
static_assert(offsetof(AttributeHeader, length) == kAttrLength);
static_assert(offsetof(AttributeHeader, nonResident) == kAttrNonResident);
static_assert(offsetof(AttributeHeader, nameLength) == kAttrNameLength);
static_assert(offsetof(AttributeHeader, nameOffset) == kAttrNameOffset);
static_assert(offsetof(AttributeHeader, flags) == kAttrFlags);
static_assert(offsetof(AttributeHeader, instance) == kAttrId);
static_assert(offsetof(ResidentAttribute, valueLength) == kAttrValueLength);
static_assert(offsetof(ResidentAttribute, valueOffset) == kAttrValueOffset);
static_assert(offsetof(ResidentAttribute, indexed) == kAttrIndexed);
static_assert(offsetof(NonResidentAttribute, lowestVcn) == kAttrStartVcn);
static_assert(offsetof(NonResidentAttribute, highestVcn) == kAttrLastVcn);
static_assert(offsetof(NonResidentAttribute, mappingPairsOffset) == kAttrRunsOffset);
static_assert(offsetof(NonResidentAttribute, compressionUnit) == kAttrCompUnit);
static_assert(offsetof(NonResidentAttribute, allocatedSize) == kAttrAllocSize);
static_assert(offsetof(NonResidentAttribute, dataSize) == kAttrDataSize);
static_assert(offsetof(NonResidentAttribute, initializedSize) == kAttrInitSize);
static_assert(sizeof(NonResidentAttribute) == kAttrCompSize);
inline constexpr u16 kAttrFlagCompressed = 0x0001, kAttrFlagEncrypted = 0x4000,
                     kAttrFlagSparse = 0x8000;

// Attribute types.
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

// One entry of an $ATTRIBUTE_LIST value: where one extent of an attribute lives.
struct AttributeListEntry {
  u8 type[4];                  // 0x00
  u8 length[2];                // 0x04 whole entry, a multiple of 8
  u8 nameLength;               // 0x06
  u8 nameOffset;               // 0x07
  u8 lowestVcn[8];             // 0x08
  u8 fileReference[8];         // 0x10 low 48 bits record number, high 16 bits sequence number
  u8 instance[2];              // 0x18
};
static_assert(sizeof(AttributeListEntry) == 0x1A);
static_assert(offsetof(AttributeListEntry, lowestVcn) == 0x08);
static_assert(offsetof(AttributeListEntry, fileReference) == 0x10);

// The value of $FILE_NAME up to the name itself (also the key of a directory index entry).
struct FileNameValue {
  u8 parent[8];                // 0x00 record (48 bits) and sequence (16 bits)
  u8 creationTime[8];          // 0x08
  u8 modificationTime[8];      // 0x10
  u8 mftChangeTime[8];         // 0x18
  u8 accessTime[8];            // 0x20
  u8 allocatedSize[8];         // 0x28
  u8 realSize[8];              // 0x30
  u8 fileFlags[4];             // 0x38 kFileFlagDirectory and the file attribute flags
  u8 reparse[4];               // 0x3C
  u8 nameLength;               // 0x40 in UTF-16 units
  u8 nameSpace;                // 0x41 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  // 0x42: the name, UTF-16LE
};
static_assert(sizeof(FileNameValue) == 0x42);
inline constexpr u32 kFnParent = 0x00, kFnCreation = 0x08, kFnModification = 0x10,
                     kFnMftChange = 0x18, kFnAccess = 0x20, kFnAllocSize = 0x28,
                     kFnRealSize = 0x30, kFnFlags = 0x38, kFnReparse = 0x3C,
                     kFnNameLength = 0x40, kFnNameSpace = 0x41, kFnName = 0x42;
static_assert(offsetof(FileNameValue, parent) == kFnParent);
static_assert(offsetof(FileNameValue, creationTime) == kFnCreation);
static_assert(offsetof(FileNameValue, modificationTime) == kFnModification);
static_assert(offsetof(FileNameValue, mftChangeTime) == kFnMftChange);
static_assert(offsetof(FileNameValue, accessTime) == kFnAccess);
static_assert(offsetof(FileNameValue, allocatedSize) == kFnAllocSize);
static_assert(offsetof(FileNameValue, realSize) == kFnRealSize);
static_assert(offsetof(FileNameValue, fileFlags) == kFnFlags);
static_assert(offsetof(FileNameValue, reparse) == kFnReparse);
static_assert(offsetof(FileNameValue, nameLength) == kFnNameLength);
static_assert(offsetof(FileNameValue, nameSpace) == kFnNameSpace);
static_assert(sizeof(FileNameValue) == kFnName);
inline constexpr u32 kFileFlagDirectory = 0x10000000;

// $STANDARD_INFORMATION value: the times as in $FILE_NAME, then the file attribute flags.
inline constexpr u32 kSiCreation = 0x00, kSiModification = 0x08, kSiMftChange = 0x10,
                     kSiAccess = 0x18, kSiFlags = 0x20;

// The value of $VOLUME_INFORMATION.
struct VolumeInformationValue {
  u8 reserved[8];              // 0x00
  u8 majorVersion;             // 0x08
  u8 minorVersion;             // 0x09
  u8 flags[2];                 // 0x0A
};
static_assert(sizeof(VolumeInformationValue) == 12);
static_assert(offsetof(VolumeInformationValue, flags) == 0x0A);

// The head of one directory index entry; the key ($FILE_NAME value) follows at 0x10, and the
// child node's VCN takes the entry's last 8 bytes when it has one.
struct IndexEntryHeader {
  u8 reference[8];             // 0x00
  u8 length[2];                // 0x08
  u8 keyLength[2];             // 0x0A
  u8 flags[2];                 // 0x0C kEntryHasChild, kEntryLast
  u8 reserved[2];              // 0x0E
};
static_assert(sizeof(IndexEntryHeader) == 0x10);
static_assert(offsetof(IndexEntryHeader, length) == 0x08);
static_assert(offsetof(IndexEntryHeader, keyLength) == 0x0A);
static_assert(offsetof(IndexEntryHeader, flags) == 0x0C);
inline constexpr u16 kEntryHasChild = 1, kEntryLast = 2;

// Index node header (inside $INDEX_ROOT after its 16-byte head, and at 0x18 of an INDX block).
struct IndexNodeHeader {
  u8 entriesOffset[4];         // 0x00 from the node header
  u8 indexLength[4];           // 0x04 bytes in use from the node header
  u8 allocatedSize[4];         // 0x08
  u8 flags;                    // 0x0C 1: the node's entries have children
  u8 reserved[3];              // 0x0D
};
static_assert(sizeof(IndexNodeHeader) == 0x10);
static_assert(offsetof(IndexNodeHeader, indexLength) == 0x04);
static_assert(offsetof(IndexNodeHeader, flags) == 0x0C);

// The head of the $INDEX_ROOT value.
struct IndexRootHead {
  u8 indexedType[4];           // 0x00 kFileName
  u8 collation[4];             // 0x04 1 file names
  u8 blockSize[4];             // 0x08 bytes per index block
  u8 clustersPerBlock;         // 0x0C clusters, or 512-byte units when a block is below a cluster
  u8 reserved[3];              // 0x0D
  // 0x10: the node header
};
static_assert(sizeof(IndexRootHead) == 0x10);
static_assert(offsetof(IndexRootHead, blockSize) == 0x08);
static_assert(offsetof(IndexRootHead, clustersPerBlock) == 0x0C);

// The header of an INDX block.
struct IndexBlockHeader {
  u8 magic[4];                 // 0x00 "INDX"
  u8 usaOffset[2];             // 0x04
  u8 usaCount[2];              // 0x06
  u8 logSequence[8];           // 0x08
  u8 vcn[8];                   // 0x10
  // 0x18: the node header
};
static_assert(sizeof(IndexBlockHeader) == 0x18);
static_assert(offsetof(IndexBlockHeader, usaOffset) == kRecUsaOffset);
static_assert(offsetof(IndexBlockHeader, usaCount) == kRecUsaCount);
static_assert(offsetof(IndexBlockHeader, vcn) == 0x10);

#pragma pack(pop)

// Well-known record numbers.
inline constexpr u32 kRecMft = 0, kRecMftMirr = 1, kRecLogFile = 2, kRecVolume = 3,
                     kRecRoot = 5, kRecBitmap = 6, kRecBadClus = 8, kRecUpCase = 10,
                     kRecFirstUser = 24;

}  // namespace ntfs
