// The on-disk structures of ext2/3/4 that this system reads: the superblock (at byte 1024 of the
// volume), the 32-byte group descriptor, the inode's fixed part and the extent-tree nodes. All
// fields are little-endian; read them with le::get16/le::get32 on the field's address.
#pragma once
#include <cstddef>

#include "basekit/basekit.h"

namespace ext2 {

inline constexpr u32 kSuperBlockOffset = 1024;
inline constexpr u32 kSuperBlockSize = 1024;
inline constexpr u16 kMagic = 0xEF53;
inline constexpr u32 kDynamicRevision = 1;
inline constexpr u32 kMaxLogBlockSize = 6;  // 64 KiB blocks
inline constexpr u32 kStateErrors = 2;

// Compatible features (s_feature_compat).
inline constexpr u32 kCompatHasJournal = 0x4;
// Incompatible features (s_feature_incompat).
inline constexpr u32 kIncompatFiletype = 0x2;
inline constexpr u32 kIncompatRecover = 0x4;
inline constexpr u32 kIncompatExtents = 0x40;
inline constexpr u32 kIncompat64Bit = 0x80;
inline constexpr u32 kIncompatMmp = 0x100;
inline constexpr u32 kIncompatFlexBg = 0x200;
// What this reader understands; any other incompatible feature refuses the volume.
inline constexpr u32 kIncompatKnown =
    kIncompatFiletype | kIncompatRecover | kIncompatExtents | kIncompatFlexBg;
// Features that make a volume ext4 for the type code.
inline constexpr u32 kIncompatExt4 = kIncompatExtents | kIncompat64Bit | kIncompatMmp |
                                     kIncompatFlexBg;
// Read-only compatible features (s_feature_ro_compat).
inline constexpr u32 kRoCompatSparseSuper = 0x1;
inline constexpr u32 kRoCompatGdtCsum = 0x10;
// With bigalloc a bitmap bit stands for a cluster of blocks, not a block.
inline constexpr u32 kRoCompatBigalloc = 0x200;
inline constexpr u32 kRoCompatMetadataCsum = 0x400;
// Compatible: reserved group-descriptor blocks follow each descriptor table copy.
inline constexpr u32 kCompatResizeInode = 0x10;
// Compatible: only two backup superblocks, named in s_backup_bgs.
inline constexpr u32 kCompatSparseSuper2 = 0x200;

// Group descriptor flags (bg_flags).
inline constexpr u16 kBgInodeUninit = 0x1;
inline constexpr u16 kBgBlockUninit = 0x2;

inline constexpr u32 kInodeFlagExtents = 0x80000;
inline constexpr u16 kExtentMagic = 0xF30A;
inline constexpr u32 kMaxExtentDepth = 5;
inline constexpr u32 kGroupDescSize = 32;
inline constexpr u32 kBadBlocksInode = 1;  // 1-based inode number

struct __attribute__((packed)) SuperBlock {
  u32 s_inodes_count;          // 0x00
  u32 s_blocks_count;          // 0x04
  u32 s_r_blocks_count;        // 0x08
  u32 s_free_blocks_count;     // 0x0C
  u32 s_free_inodes_count;     // 0x10
  u32 s_first_data_block;      // 0x14
  u32 s_log_block_size;        // 0x18
  u32 s_log_cluster_size;      // 0x1C
  u32 s_blocks_per_group;      // 0x20
  u32 s_clusters_per_group;    // 0x24
  u32 s_inodes_per_group;      // 0x28
  u32 s_mtime;                 // 0x2C
  u32 s_wtime;                 // 0x30
  u16 s_mnt_count;             // 0x34
  u16 s_max_mnt_count;         // 0x36
  u16 s_magic;                 // 0x38
  u16 s_state;                 // 0x3A
  u16 s_errors;                // 0x3C
  u16 s_minor_rev_level;       // 0x3E
  u32 s_lastcheck;             // 0x40
  u32 s_checkinterval;         // 0x44
  u32 s_creator_os;            // 0x48
  u32 s_rev_level;             // 0x4C
  u16 s_def_resuid;            // 0x50
  u16 s_def_resgid;            // 0x52
  u32 s_first_ino;             // 0x54
  u16 s_inode_size;            // 0x58
  u16 s_block_group_nr;        // 0x5A
  u32 s_feature_compat;        // 0x5C
  u32 s_feature_incompat;      // 0x60
  u32 s_feature_ro_compat;     // 0x64
  u8 s_uuid[16];               // 0x68
  char s_volume_name[16];      // 0x78
  char s_last_mounted[64];     // 0x88
  u32 s_algorithm_usage_bitmap;  // 0xC8
  u8 s_prealloc_blocks;        // 0xCC
  u8 s_prealloc_dir_blocks;    // 0xCD
  u16 s_reserved_gdt_blocks;   // 0xCE
  u8 s_journal_uuid[16];       // 0xD0
  u32 s_journal_inum;          // 0xE0
  u32 s_journal_dev;           // 0xE4
  u32 s_last_orphan;           // 0xE8
  u32 s_hash_seed[4];          // 0xEC
  u8 s_def_hash_version;       // 0xFC
  u8 s_jnl_backup_type;        // 0xFD
  u16 s_desc_size;             // 0xFE
  u8 s_rest0[0x24C - 0x100];   // 0x100
  u32 s_backup_bgs[2];         // 0x24C
  u8 s_rest1[kSuperBlockSize - 0x254];  // 0x254
};
static_assert(sizeof(SuperBlock) == kSuperBlockSize);
static_assert(offsetof(SuperBlock, s_magic) == 0x38);
static_assert(offsetof(SuperBlock, s_rev_level) == 0x4C);
static_assert(offsetof(SuperBlock, s_feature_incompat) == 0x60);
static_assert(offsetof(SuperBlock, s_volume_name) == 0x78);
static_assert(offsetof(SuperBlock, s_reserved_gdt_blocks) == 0xCE);
static_assert(offsetof(SuperBlock, s_desc_size) == 0xFE);
static_assert(offsetof(SuperBlock, s_backup_bgs) == 0x24C);

struct __attribute__((packed)) GroupDesc {
  u32 bg_block_bitmap;        // 0x00
  u32 bg_inode_bitmap;        // 0x04
  u32 bg_inode_table;         // 0x08
  u16 bg_free_blocks_count;   // 0x0C
  u16 bg_free_inodes_count;   // 0x0E
  u16 bg_used_dirs_count;     // 0x10
  u16 bg_flags;               // 0x12
  u8 bg_rest[kGroupDescSize - 0x14];  // 0x14
};
static_assert(sizeof(GroupDesc) == kGroupDescSize);
static_assert(offsetof(GroupDesc, bg_flags) == 0x12);

struct __attribute__((packed)) Inode {
  u16 i_mode;          // 0x00
  u16 i_uid;           // 0x02
  u32 i_size;          // 0x04
  u32 i_atime;         // 0x08
  u32 i_ctime;         // 0x0C
  u32 i_mtime;         // 0x10
  u32 i_dtime;         // 0x14
  u16 i_gid;           // 0x18
  u16 i_links_count;   // 0x1A
  u32 i_blocks;        // 0x1C
  u32 i_flags;         // 0x20
  u32 i_osd1;          // 0x24
  u32 i_block[15];     // 0x28: 12 direct, single (0x58), double (0x5C), triple (0x60) indirect
  u8 i_rest[128 - 0x64];  // 0x64
};
static_assert(sizeof(Inode) == 128);
static_assert(offsetof(Inode, i_flags) == 0x20);
static_assert(offsetof(Inode, i_block) == 0x28);

inline constexpr u32 kInodeBlockMapBytes = 60;  // i_block

struct __attribute__((packed)) ExtentHeader {
  u16 eh_magic;       // 0x0
  u16 eh_entries;     // 0x2
  u16 eh_max;         // 0x4
  u16 eh_depth;       // 0x6
  u32 eh_generation;  // 0x8
};
static_assert(sizeof(ExtentHeader) == 12);

struct __attribute__((packed)) ExtentIndex {
  u32 ei_block;    // 0x0 first logical block
  u32 ei_leaf_lo;  // 0x4 child node block
  u16 ei_leaf_hi;  // 0x8
  u16 ei_unused;   // 0xA
};
static_assert(sizeof(ExtentIndex) == 12);

struct __attribute__((packed)) ExtentLeaf {
  u32 ee_block;     // 0x0 first logical block
  u16 ee_len;       // 0x4 above 32768: an uninitialised extent of ee_len - 32768 blocks
  u16 ee_start_hi;  // 0x6
  u32 ee_start_lo;  // 0x8
};
static_assert(sizeof(ExtentLeaf) == 12);

}  // namespace ext2
