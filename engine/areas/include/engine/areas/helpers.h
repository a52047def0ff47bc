// Partition and area helpers of the engine: partition types, finding and ordering the partitions
// of a disk, the block device of a Medium, areas by tag, and the text helpers of the file search.
#pragma once
#include "disk/disk.h"
#include "disk/medium.h"
#include "disk/partition.h"
#include "engine/areas/areainfo.h"

bool isExtendedPartitionType(u32 type);
// Whether any partition of the disk is a Windows dynamic-disk partition (type 0x42).
bool hasDynamicPartition(const Ref<Disk>& disk);
// The first partition, in the disk's order, that starts at the sector; null when none does.
Ref<Partition> findPartition(const Ref<Disk>& disk, u64 startSector);
// Every partition of the disk by ascending start; equal starts keep the disk's order. Null when
// the disk is null or memory runs out.
Ref<TVector<Ref<Partition>>> sortedPartitions(const Ref<Disk>& disk);
// The device a medium stands for: the whole device, the partition that starts at the medium's
// start, or (when no partition starts there) the device from that sector to its end. Null when
// the medium has no device.
Ref<BlockDev> makeMediumDevice(const Ref<Medium>& medium, bool writable);
// Copies each area into out in turn and answers true at the first whose tag matches; false when
// none does or the list or out is null.
bool findAreaByTag(const Ref<TList<AreaInfo>>& areas, u64 tag, AreaInfo* out);
// Matches name against a pattern where '*' skips to the next occurrence of the character after
// it (no backtracking); a '*' at the end matches the rest.
bool wildcardMatch(const Ref<String>& name, const Ref<String>& pattern, bool caseSensitive);
// The non-empty pieces of text between separators, in order. Null when text is null or memory runs
// out.
Ref<TList<Ref<String>>> splitString(const Ref<String>& text, char separator);
