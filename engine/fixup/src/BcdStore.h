// The Windows boot configuration store "/Boot/BCD": a registry hive whose device records name a
// partition by the disk signature and the partition's byte offset on the disk. After a copy the
// target disk has a new signature and its partitions may start elsewhere; these rewrite the
// references in place. The hive's keys and values are not parsed: its cells are walked and the
// device records recognised by their size (96 bytes) and three fixed words.
//
// Hive layout (little-endian): a 4096-byte header block starting with "regf" whose u32 at 0x28
// is the length of the bins that follow it; bins of a multiple of 4096 bytes, each starting with
// "hbin" and its own length at +8, with cells from +32 on; a cell starts with a signed 32-bit
// size (negative when in use) whose absolute value is the cell's length, the size word
// included. A hive in which any of this does not hold is damaged and is never changed.
#pragma once
#include "ntfs/driver/ntfs_driver.h"

enum HivePatch : u32 {
  kHiveUnchanged = 0,  // not a hive, or no record matched
  kHiveChanged = 1,    // at least one record matched and was rewritten
  kHiveDamaged = 2,    // the hive's structure does not hold: nothing was changed
};

// Rewrites the matching device records of the hive image in memory. A record matches when its
// signature equals oldSignature (0: any) and its offset equals oldOffset (0: any); it then gets
// newSignature, becomes a boot-device record when newSignature is 0, and gets newOffset unless
// that is 0. Nothing outside [bytes, bytes + length) is touched.
HivePatch patchHive(u8* bytes, u32 length, u32 oldSignature, u32 newSignature, u64 oldOffset,
                    u64 newOffset);
// The same, answering whether anything was changed.
bool patchBcdHive(u8* bytes, u32 length, u32 oldSignature, u32 newSignature, u64 oldOffset,
                  u64 newOffset);

enum BcdRewrite : u32 {
  kBcdMissing = 0,    // the volume has no "/Boot/BCD" that opens
  kBcdRewritten = 1,  // read whole; every change (if any) written back and flushed
  kBcdFailed = 2,     // present but too large, unreadable, damaged or not written back
};

// Opens "/Boot/BCD" exclusively on the mounted volume, reads it whole, patches it and, when a
// record changed, writes it back from position 0 and flushes the volume. A file of 512 KiB or
// more is left unchanged.
BcdRewrite rewriteBcdFile(const Ref<NTFSFileSys>& fs, u32 oldSignature, u32 newSignature,
                          u64 oldOffset, u64 newOffset);
