// The texts of sizes, durations, speeds and the names of disks, partitions and host volumes, in
// the program's few fixed forms. Every function answers a new text and keeps no state. The
// digit-group separator is language text 0, the decimal separator text 574.
//
// Some forms line columns up in the program's proportional fonts with special characters, which
// the fonts give these widths: 0x80 one pixel, a blank followed by 0xA0 the width of a digit,
// 0xA0 alone the width of the group separator.
//
// Sizes in MiB of a device or partition are its bytes (block count x block size) divided by
// 1,048,576 and rounded up to whole MiB (DeviceManager::sizeMB).
//
// Threads: any (the language table and the device list are read as they stand).
#pragma once
#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "svc/display/font.h"

// Numbers.
// (a x b) / c, unsigned; all ones when the quotient does not fit in 64 bits, 0 for c = 0.
u64 mulDiv64(u64 a, u64 b, u64 c);
// The decimal digits with the group separator before every group of three counted from the right.
Ref<String> formatGrouped(u64 value);
// The MiB of 512-byte sectors, rounded up, grouped.
Ref<String> formatSectorsMB(u64 sectors);
// The MiB of blockCount blocks of blockSize bytes, rounded up, grouped, and " MB".
Ref<String> formatSizeMB(u64 blockCount, u32 blockSize);
// 512-byte sectors as MB (rounded up) below 9,999 MiB, else as GB (rounded up); grouped, then a
// blank and the unit.
Ref<String> formatSizeUnit(u64 sectors);
// KiB per second: below 4,096 grouped with " KB/s", else MB/s with one decimal.
Ref<String> formatSpeed(u32 kibPerSecond);
// mm:ss, or h:mm:ss once there are hours (each field at least two digits).
Ref<String> formatHms(u64 seconds);

// Devices (a device's name is its BlockDev name, left out when it has none; index is its
// device-list index, shown from 1).
// "#" index " " name " (" MiB " MB)"
Ref<String> formatDiskEntry(const Ref<Disk>& device, u32 index);
// "#" index " " name " "
Ref<String> formatDiskTitle(const Ref<Disk>& device, u32 index);
// name " (" MiB " MB)"
Ref<String> formatDiskNameSize(const Ref<Disk>& device);
// name " "
Ref<String> formatDiskName(const Ref<Disk>& device);
// The row of a device list whose rows line up: the number against count, the bus, the size
// against the largest MiB of the list (smallest is not used), the name.
Ref<String> formatDiskRow(const Ref<Disk>& device, u32 index, u32 count, u64 smallestMB, u64 largestMB);
// A host volume: "Volume " letter ": " label part, file-system part and " (" MiB " MB)".
Ref<String> formatVolumeEntry(const Ref<Disk>& volume);

// Partitions (name: the partition's BlockDev name; index shown from 1).
// "#" index " " name " (" MiB " MB)"
Ref<String> formatPartitionEntry(const Ref<Partition>& partition, u32 index);
// "#" index " " name
Ref<String> formatPartitionTitle(const Ref<Partition>& partition, u32 index);
// The row of a partition list whose rows line up, with the label already padded by the caller.
Ref<String> formatPartitionRow(const Ref<Partition>& partition, u32 index, u32 count,
                               u64 smallestMB, u64 largestMB, const Ref<String>& paddedLabel);

// Lists of 0-based indexes, shown from 1.
TArray<u32> sortAscending(const TArray<u32>& values);
// "#a, #b, ..." of the sorted values.
Ref<String> formatIndexList(const TArray<u32>& values);
// Text 62 (one) or 63 (several), " " and the index list.
Ref<String> formatDiskList(const TArray<u32>& devices);
// Text 60 (one) or 61 (several), " " and the index list.
Ref<String> formatPartitionList(const TArray<u32>& partitions);
// "#device:partition, ..." in the given order (pairs up to the shorter array).
Ref<String> formatIndexPairList(const TArray<u32>& devices, const TArray<u32>& partitions);
// Text 60 (one device) or 61, " " and the pair list.
Ref<String> formatDiskPartitionList(const TArray<u32>& devices, const TArray<u32>& partitions);
// The drive letters of the devices (sorted), "C:, E:"; a device without a letter is left out.
Ref<String> formatDriveLetterList(const TArray<u32>& devices);
// The number of different values; 1 for an empty array.
u32 countDistinct(const TArray<u32>& values);

// Texts.
// The text filled with 0x80 (one pixel each) to width pixels of the font, the filler in front
// (the text ends at the right edge) or behind; a text as wide or wider is answered unchanged.
Ref<String> padText(const Ref<String>& text, const Ref<Font>& font, u32 width, bool inFront);
// The text without a last ".IMG" (in any case) when something stands before it.
Ref<String> stripImgExtension(const Ref<String>& text);
