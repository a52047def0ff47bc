// On-disk structures of FAT12/16/32 volumes: boot sector with its BIOS parameter block, the
// FAT32 FSInfo sector, short (8.3) and long-name directory entries. Every multi-byte field is
// little-endian and unaligned; read and write them with le::get16/get32/put16/put32 through the
// offsets below, never by casting a device buffer to these types.
#pragma once
#include <cstddef>

#include "basekit/basekit.h"

#pragma pack(push, 1)

// Boot sector (sector 0, and on FAT32 also the backup named by backupBootSector).
struct FatBootSector {
  u8 jump[3];            // 0x00
  u8 oemName[8];         // 0x03
  u8 bytesPerSector[2];  // 0x0B
  u8 sectorsPerCluster;  // 0x0D
  u8 reservedSectors[2]; // 0x0E
  u8 numFats;            // 0x10
  u8 rootEntries[2];     // 0x11  0 on FAT32
  u8 totalSectors16[2];  // 0x13  0: use totalSectors32
  u8 media;              // 0x15
  u8 sectorsPerFat16[2]; // 0x16  0: use the FAT32 field
  u8 sectorsPerTrack[2]; // 0x18
  u8 heads[2];           // 0x1A
  u8 hiddenSectors[4];   // 0x1C
  u8 totalSectors32[4];  // 0x20
  union {
    struct {               // FAT12/16 extended BPB
      u8 driveNumber;      // 0x24
      u8 reserved1;        // 0x25
      u8 extSignature;     // 0x26  0x29 when serial/label/type follow
      u8 serial[4];        // 0x27
      u8 label[11];        // 0x2B
      u8 fsType[8];        // 0x36
    } f16;
    struct {                 // FAT32 extended BPB
      u8 sectorsPerFat32[4]; // 0x24
      u8 extFlags[2];        // 0x28
      u8 version[2];         // 0x2A
      u8 rootCluster[4];     // 0x2C
      u8 fsInfoSector[2];    // 0x30
      u8 backupBootSector[2];// 0x32
      u8 reserved[12];       // 0x34
      u8 driveNumber;        // 0x40
      u8 reserved1;          // 0x41
      u8 extSignature;       // 0x42
      u8 serial[4];          // 0x43
      u8 label[11];          // 0x47
      u8 fsType[8];          // 0x52
    } f32;
  };
  u8 bootCode[420];      // 0x5A
  u8 signature[2];       // 0x1FE  55 AA
};
static_assert(sizeof(FatBootSector) == 512);
static_assert(offsetof(FatBootSector, bytesPerSector) == 0x0B);
static_assert(offsetof(FatBootSector, totalSectors32) == 0x20);
static_assert(offsetof(FatBootSector, f16.serial) == 0x27);
static_assert(offsetof(FatBootSector, f16.label) == 0x2B);
static_assert(offsetof(FatBootSector, f32.rootCluster) == 0x2C);
static_assert(offsetof(FatBootSector, f32.fsInfoSector) == 0x30);
static_assert(offsetof(FatBootSector, f32.serial) == 0x43);
static_assert(offsetof(FatBootSector, f32.label) == 0x47);
static_assert(offsetof(FatBootSector, f32.fsType) == 0x52);
static_assert(offsetof(FatBootSector, signature) == 0x1FE);

// FAT32 FSInfo sector (free-count hint; the FAT is the authority).
struct FatFsInfo {
  u8 leadSignature[4];   // 0x000  0x41615252
  u8 reserved1[480];     // 0x004
  u8 structSignature[4]; // 0x1E4  0x61417272
  u8 freeCount[4];       // 0x1E8  0xFFFFFFFF = not counted
  u8 nextFree[4];        // 0x1EC  0xFFFFFFFF = no hint
  u8 reserved2[12];      // 0x1F0
  u8 trailSignature[4];  // 0x1FC  00 00 55 AA
};
static_assert(sizeof(FatFsInfo) == 512);
static_assert(offsetof(FatFsInfo, structSignature) == 484);
static_assert(offsetof(FatFsInfo, freeCount) == 488);
static_assert(offsetof(FatFsInfo, nextFree) == 492);
static_assert(offsetof(FatFsInfo, trailSignature) == 508);

// Short (8.3) directory entry.
struct FatDirEntry {
  u8 name[8];            // 0x00  0x00 end, 0xE5 deleted, 0x05 stands for 0xE5
  u8 ext[3];             // 0x08
  u8 attributes;         // 0x0B
  u8 ntReserved;         // 0x0C
  u8 createTenths;       // 0x0D
  u8 createTime[2];      // 0x0E
  u8 createDate[2];      // 0x10
  u8 accessDate[2];      // 0x12
  u8 firstClusterHigh[2];// 0x14
  u8 writeTime[2];       // 0x16
  u8 writeDate[2];       // 0x18
  u8 firstClusterLow[2]; // 0x1A
  u8 fileSize[4];        // 0x1C
};
static_assert(sizeof(FatDirEntry) == 32);
static_assert(offsetof(FatDirEntry, attributes) == 11);
static_assert(offsetof(FatDirEntry, firstClusterHigh) == 20);
static_assert(offsetof(FatDirEntry, firstClusterLow) == 26);
static_assert(offsetof(FatDirEntry, fileSize) == 28);

// Long-name directory entry: 13 UTF-16 units of the name, preceding its short entry.
struct FatLfnEntry {
  u8 ordinal;            // 0x00  1 nearest the short entry; 0x40 marks the last piece
  u8 name1[10];          // 0x01  units 0-4
  u8 attributes;         // 0x0B  0x0F
  u8 type;               // 0x0C  0
  u8 checksum;           // 0x0D  of the short name
  u8 name2[12];          // 0x0E  units 5-10
  u8 firstCluster[2];    // 0x1A  0
  u8 name3[4];           // 0x1C  units 11-12
};
static_assert(sizeof(FatLfnEntry) == 32);
static_assert(offsetof(FatLfnEntry, checksum) == 13);
static_assert(offsetof(FatLfnEntry, name2) == 14);
static_assert(offsetof(FatLfnEntry, name3) == 28);

#pragma pack(pop)

namespace fat {
// Byte offsets of the fields used through le:: accessors.
inline constexpr u32 kBpsOff = 0x0B, kSpcOff = 0x0D, kResOff = 0x0E, kNumFatsOff = 0x10,
                     kRootEntOff = 0x11, kTot16Off = 0x13, kMediaOff = 0x15, kSpf16Off = 0x16,
                     kSptOff = 0x18, kHeadsOff = 0x1A, kHiddenOff = 0x1C, kTot32Off = 0x20,
                     kSpf32Off = 0x24, kSerial16Off = 0x27, kLabel16Off = 0x2B,
                     kRootClusOff = 0x2C, kFsInfoOff = 0x30, kBackupBootOff = 0x32,
                     kSerial32Off = 0x43, kLabel32Off = 0x47, kFsType32Off = 0x52;
inline constexpr u32 kFsInfoLeadSig = 0x41615252, kFsInfoStructSig = 0x61417272;
inline constexpr u32 kFsInfoFreeOff = 488, kFsInfoNextOff = 492, kFsInfoStructOff = 484;
// Short-entry offsets.
inline constexpr u32 kDirAttrOff = 11, kDirCTenthsOff = 13, kDirCTimeOff = 14, kDirCDateOff = 16,
                     kDirADateOff = 18, kDirClusHiOff = 20, kDirWTimeOff = 22, kDirWDateOff = 24,
                     kDirClusLoOff = 26, kDirSizeOff = 28;
inline constexpr u8 kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                    kAttrLabel = 0x08, kAttrDir = 0x10, kAttrLfn = 0x0F;
// Byte offsets of the 13 name units of a long-name entry.
inline constexpr u8 kLfnUnitOff[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
inline constexpr u32 kDirEntrySize = 32;
// Cluster-count thresholds that decide the FAT width.
inline constexpr u32 kMaxFat12Clusters = 4084, kMaxFat16Clusters = 65524;
}  // namespace fat
