/*
 * Answers questions about a disk's partitions, turns a medium into a block device, and holds the
 * text matching and splitting of the file search. The functions keep no state and treat null
 * arguments as ordinary input. makeMediumDevice builds on findPartition: it scans the medium's
 * device into a Disk, looks up the partition at the medium's start, and wraps that range in a
 * BlockDevShift.
 */
#include "engine/areas/AreaHelpers.h"

#include <algorithm>

#include "engine/layers/BlockDevShift.h"

bool isExtendedPartitionType(u32 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool hasDynamicPartition(const Ref<Disk>& disk) {
  if (!disk) return false;
  u32 n = disk->partitionCount();
  for (u32 i = 0; i < n; ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p && p->entry().type == mbr::kTypeDynamic) return true;
  }
  return false;
}

Ref<Partition> findPartition(const Ref<Disk>& disk, u64 startSector) {
  if (!disk) return nullptr;
  u32 n = disk->partitionCount();
  for (u32 i = 0; i < n; ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p && p->start() == startSector) return p;
  }
  return nullptr;
}

std::vector<Ref<Partition>> sortedPartitions(const Ref<Disk>& disk) {
  std::vector<Ref<Partition>> v;
  if (!disk) return v;
  u32 n = disk->partitionCount();
  v.reserve(n);
  for (u32 i = 0; i < n; ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p) v.push_back(p);
  }
  // The sort is stable, so partitions with equal starts stay in the order the disk lists them.
  std::stable_sort(v.begin(), v.end(),
                   [](const Ref<Partition>& a, const Ref<Partition>& b) { return a->start() < b->start(); });
  return v;
}

Ref<BlockDev> makeMediumDevice(const Ref<Medium>& medium, bool writable) {
  if (!medium || !medium->device) return nullptr;
  const Ref<BlockDev>& dev = medium->device;
  // An all-ones count stands for everything up to the end of the device, so no size has to be
  // worked out here.
  if (medium->start == Medium::kWholeDevice) return BlockDevShift::create(dev, writable, 0, ~u64{0});
  Ref<Disk> disk = Disk::create(dev, S(""));
  // A failed scan needs no check of its own: findPartition answers null for a null disk, and the
  // fallback below then applies. It also applies when the partition's range cannot be wrapped.
  if (Ref<Partition> p = findPartition(disk, medium->start)) {
    if (Ref<BlockDev> shift = BlockDevShift::create(dev, writable, p->start(), p->entry().sectorCount()))
      return shift;
  }
  return BlockDevShift::create(dev, writable, medium->start, ~u64{0});
}

bool findAreaByTag(const Ref<TList<AreaInfo>>& areas, u64 tag, AreaInfo* out) {
  if (!areas || !out) return false;
  u32 n = areas->count();
  for (u32 i = 0; i < n; ++i) {
    *out = areas->get(i);
    // The record is already in out when its tag is compared, so after a failed search out holds
    // the last record of the list, not its earlier content.
    if (out->tag == tag) return true;
  }
  return false;
}

bool wildcardMatch(const Ref<String>& nameIn, const Ref<String>& patternIn, bool caseSensitive) {
  if (!nameIn || !patternIn) return false;
  Ref<String> name = caseSensitive ? nameIn : nameIn->lower();
  Ref<String> pattern = caseSensitive ? patternIn : patternIn->lower();
  if (!name || !pattern) return false;
  const u32 nameLen = name->length();
  const u32 patLen = pattern->length();
  u32 i = 0, j = 0;
  while (j < patLen && i < nameLen) {
    char pc = pattern->charAt(j);
    if (pc == '*') {
      if (j + 1 == patLen) return true;
      // A character the rest of the name lacks cannot be matched: running to the end and
      // calling that a match would let "*x" select every name.
      u32 at = name->indexOf(pattern->charAt(j + 1), i);
      if (at >= nameLen) return false;
      // Both the '*' and the character after it are used up here. For "swap*.sys" on
      // "swapfile.sys" the '*' is met at i = 4, the '.' is found at 8, and matching goes on with
      // "sys" at i = 9, j = 6.
      i = at + 1;
      j += 2;
    } else {
      if (pc != name->charAt(i)) return false;
      ++i;
      ++j;
    }
  }
  // Both texts must be used up: "ab" on "abc" stops with i = 2 of 3. An empty name never enters
  // the loop, so even "*" fails on it.
  return j == patLen && i == nameLen;
}

Ref<TList<Ref<String>>> splitString(const Ref<String>& text, char separator) {
  Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
  if (!list || !text) return list;
  const u32 len = text->length();
  u32 from = 0;
  while (from < len) {
    u32 at = text->indexOf(separator, from);
    // When no separator is left, indexOf gives a position beyond the text; cutting it to len makes
    // the rest the last piece.
    if (at > len) at = len;
    if (at > from) {
      Ref<String> piece = text->substring(from, at - from);
      if (!piece) return nullptr;
      u32 before = list->count();
      list->append(piece);
      // An unchanged count is how a failed append shows; the whole list is given up so that no
      // caller takes a partial one for complete.
      if (list->count() == before) return nullptr;
    }
    // Steps over the separator. In "/boot//bcd" the separators at 0 and 6 sit right at from, so
    // they yield no piece; after "bcd" from becomes 11, past the length of 10, and the loop ends.
    from = at + 1;
  }
  return list;
}
