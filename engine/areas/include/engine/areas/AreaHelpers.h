// Small questions the copy tasks, the copy sources, the boot-record fix-up and the volume
// information share: partition types, finding and ordering the partitions of a disk, the block
// device of a medium, an area by its tag, and the name matching of the file search.
#pragma once
#include <vector>

#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/medium.h"
#include "disk/partition.h"
#include "engine/areas/AreaInfo.h"
#include "svc/disk/blockdev.h"

// 0x05, 0x0F and 0x85: the containers of logical partitions.
bool isExtendedPartitionType(u32 type);

// True when any table entry of the disk has type 0x42 (a Windows dynamic disk, whose volumes the
// table does not describe); false for a null disk.
bool hasDynamicPartition(const Ref<Disk>& disk);

// The first partition, in the disk's order, whose entry starts at that sector; null when none
// does or the disk is null.
Ref<Partition> findPartition(const Ref<Disk>& disk, u64 startSector);

// Every partition of the disk by ascending start sector (equal starts in no defined order);
// empty for a null disk.
std::vector<Ref<Partition>> sortedPartitions(const Ref<Disk>& disk);

// The device a medium names: the whole device for a whole-device medium; else the partition of
// the device's table that starts at the medium's start, or (no such partition) the sectors from
// the medium's start to the device's end. Writes pass only when writable. Null for a null medium
// or device.
Ref<BlockDev> makeMediumDevice(const Ref<Medium>& medium, bool writable);

// Walks the list from the start copying each record into out; true at the first whose tag
// equals. False when none does or the list or out is null.
bool findAreaByTag(const Ref<TList<AreaInfo>>& areas, u64 tag, AreaInfo* out);

// Matches a name against a pattern in which '*' skips up to the first occurrence of the pattern's
// next character (no backtracking: "*.sys" matches "pagefile.sys" but not "page.file.sys"). A '*'
// at the end matches any rest that is not empty; a character after '*' that the rest of the name
// does not hold fails the match. Without case sensitivity both are compared in
// lower case. False when either is null.
bool wildcardMatch(const Ref<String>& name, const Ref<String>& pattern, bool caseSensitive);

// The pieces of text between separators, in order, with empty pieces left out ("/boot//bcd" at
// '/' gives "boot" and "bcd"). An empty list for a null or empty text; null only when memory runs
// out.
Ref<TList<Ref<String>>> splitString(const Ref<String>& text, char separator);
