/*
 * Looks up and orders the partitions of a disk, opens the block device a medium stands for, finds
 * areas by tag, and matches and splits the texts of the file search. Nothing is kept between
 * calls; results are counted references or go into the caller's record. makeMediumDevice relies on
 * findPartition, which accepts the null disk a failed scan leaves behind, so that case ends in the
 * same fallback as an unlisted start.
 */
#include "engine/areas/helpers.h"

#include "engine/layers/BlockDevShift.h"

bool isExtendedPartitionType(u32 type) { return mbr::isExtendedType(type); }

bool hasDynamicPartition(const Ref<Disk>& disk) {
  if (!disk) return false;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p && p->entry().type == mbr::kTypeDynamic) return true;
  }
  return false;
}

Ref<Partition> findPartition(const Ref<Disk>& disk, u64 startSector) {
  if (!disk) return nullptr;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p && p->start() == startSector) return p;
  }
  return nullptr;
}

// Sorts while inserting: each partition goes in at the place that keeps the vector ascending. With
// 4096 and 6144 already in, 2048 moves from position 2 down to 0. The comparison is strict, so a
// partition with an equal start goes behind the earlier one and the disk's order is kept.
Ref<TVector<Ref<Partition>>> sortedPartitions(const Ref<Disk>& disk) {
  if (!disk) return nullptr;
  Ref<TVector<Ref<Partition>>> v = TVector<Ref<Partition>>::create();
  if (!v) return nullptr;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (!p) continue;
    u32 at = v->count();
    while (at > 0 && v->get(at - 1)->start() > p->start()) --at;
    v->insertAt(at, p);
  }
  return v;
}

Ref<BlockDev> makeMediumDevice(const Ref<Medium>& medium, bool writable) {
  if (!medium || !medium->device) return nullptr;
  const Ref<BlockDev>& dev = medium->device;
  if (medium->start == Medium::kWholeDevice) return BlockDevShift::create(dev, writable, 0, ~0ull);
  Ref<Disk> disk = Disk::create(dev, S(""));
  Ref<Partition> p = findPartition(disk, medium->start);
  if (p) {
    Ref<BlockDev> shift = BlockDevShift::create(dev, writable, p->start(), p->sectorCount());
    // If the partition's range cannot be wrapped, control goes on to the device from the medium's
    // start to its end, as if no partition were listed there.
    if (shift) return shift;
  }
  return BlockDevShift::create(dev, writable, medium->start, ~0ull);
}

bool findAreaByTag(const Ref<TList<AreaInfo>>& areas, u64 tag, AreaInfo* out) {
  if (!areas || !out) return false;
  for (u32 i = 0; i < areas->count(); ++i) {
    *out = areas->get(i);
    // out doubles as the working copy: a match leaves the wanted record in it, and a search
    // without one leaves the last record.
    if (out->tag == tag) return true;
  }
  return false;
}

bool wildcardMatch(const Ref<String>& name, const Ref<String>& pattern, bool caseSensitive) {
  if (!name || !pattern) return false;
  // Folding both texts once up front lets the loop compare single characters without looking at
  // the case option again.
  Ref<String> n = caseSensitive ? name : name->lower();
  Ref<String> p = caseSensitive ? pattern : pattern->lower();
  if (!n || !p) return false;
  const u32 nl = n->length(), pl = p->length();
  u32 i = 0, j = 0;
  while (j < pl && i < nl) {
    const char c = p->charAt(j);
    if (c == '*') {
      // A '*' at the end takes the rest whatever it is; the loop condition guarantees that at
      // least one character is left, so "a*" does not match "a".
      if (j + 1 == pl) return true;
      const char next = p->charAt(j + 1);
      u32 at = n->indexOf(next, i);
      i = at == 0xFFFFFFFFu ? nl : at + 1;
      j += 2;
    } else {
      if (c != n->charAt(i)) return false;
      ++i;
      ++j;
    }
  }
  // Pattern and name must end together. "a*c" on "abcd" finds the 'c' at 2 and stops with i = 3 of
  // 4, so there is no match.
  return j == pl && i == nl;
}

Ref<TList<Ref<String>>> splitString(const Ref<String>& text, char separator) {
  if (!text) return nullptr;
  Ref<TList<Ref<String>>> pieces = TList<Ref<String>>::create();
  if (!pieces) return nullptr;
  u32 from = 0;
  const u32 len = text->length();
  // Including from == len is harmless: no separator is found there, at becomes len, no piece is
  // made and the loop ends. An empty text takes just this one pass and gives an empty list.
  while (from <= len) {
    u32 at = text->indexOf(separator, from);
    if (at == 0xFFFFFFFFu) at = len;
    if (at > from) {
      Ref<String> piece = text->substring(from, at - from);
      // A failure on any piece drops the whole list, so a caller never gets only some of the
      // pieces.
      if (!piece || !pieces->insertAt(pieces->count(), piece)) return nullptr;
    }
    from = at + 1;
  }
  return pieces;
}
