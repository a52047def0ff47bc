// Editing of the partition table and of the boot sectors that record a partition's place.
//
// Every operation here reads a whole sector, changes some bytes and writes it back; a sector whose
// read failed is never written, and an entry is only changed in a slot that still holds the
// entry the model was built from. Entries written here carry in their count the distance from the
// start to the designated last sector, and their end CHS addresses the last sector they cover
// (start + count - 1), so that they satisfy this system's own CHS check and other tools' alike.
#include "disk/disk.h"
#include "disk/partition.h"
#include "log.h"

// Builds that only read (logsave's) have none of it.
#if DISK_EDITING
DISK_NS_BEGIN

namespace {
constexpr u64 kMax32 = 0xFFFFFFFFull;
// Where the data of a logical partition starts in its extended boot record.
constexpr u64 kLogicalOffset = 32;

bool usableGeometry(u32 heads, u32 sectorsPerTrack) {
  return heads > 0 && heads <= 255 && sectorsPerTrack > 0 && sectorsPerTrack <= 63;
}

u64 lastSectorOf(const Ref<Partition>& p) { return p->start() + (p->sectorCount() ? p->sectorCount() - 1 : 0); }
}  // namespace

bool Disk::rangeIsFree(u64 first, u64 last, bool againstExtended, const Partition* except) {
  for (u32 i = 0; i < partitionCount(); ++i) {
    Ref<Partition> q = partition(i);
    if (!q || q.get() == except || q->isFreeSpace() || q->sectorCount() == 0) continue;
    if (q->isExtended() && !againstExtended) continue;
    if (first <= lastSectorOf(q) && q->start() <= last) return false;
  }
  return true;
}

bool Disk::rewriteChs(u32 cylinders, u32 heads, u32 sectorsPerTrack) {
  if (!usableGeometry(heads, sectorsPerTrack)) {
    disklog::line("disk: CHS rewrite refused for %u heads, %u sectors per track", heads, sectorsPerTrack);
    return false;
  }
  TArray<u8> buf;
  if (!buf.resize(sectorBufferSize()) || !readSector(0, buf.data()) || !mbr::hasSignature(buf.data())) {
    disklog::line("disk: sector 0 unreadable or no table, CHS not rewritten");
    return false;
  }
  bool changed = false;
  for (u32 i = 0; i < partitionCount(); ++i) {
    Ref<Partition> p = partition(i);
    // Areas have no entry in sector 0: their made-up entries must never reach slot 0.
    if (!p || p->isArea() || p->ptSector() != 0 || p->ptIndex() >= mbr::kSlots) continue;
    MbrEntry onDisk = mbr::readEntry(buf.data(), p->ptIndex());
    MbrEntry mine = p->entry();
    if (onDisk.type != mine.type || u64{onDisk.startSector()} != p->start()) {
      disklog::line("disk: slot %u of sector 0 no longer holds partition %u, left alone", p->ptIndex(), p->number());
      continue;
    }
    p->setChs(cylinders, heads, sectorsPerTrack, p->ptBase());
    mine = p->entry();
    Mem::copy(onDisk.startChs, mine.startChs, 3);
    Mem::copy(onDisk.endChs, mine.endChs, 3);
    mbr::writeEntry(buf.data(), p->ptIndex(), onDisk);
    changed = true;
  }
  return !changed || writeSector(0, buf.data());
}

bool Disk::resizePartition(u32 index, u64 newLast) {
  Ref<Partition> p = partition(index);
  if (!p || p->isArea()) return false;
  const u64 start = p->start();
  if (newLast <= start || newLast >= sectorCount_) return false;
  const u64 base = p->isExtended() ? p->ptBase() : p->ptSector();
  if (start < base || start - base > kMax32) return false;
  const u64 rel = start - base;
  const u64 newCount = newLast - start;
  if (newCount > kMax32) {
    disklog::line("disk: partition %u cannot reach sector %llu in a table entry", p->number(),
                  static_cast<unsigned long long>(newLast));
    return false;
  }
  if (!p->isExtended() && !rangeIsFree(start, start + newCount - 1, false, p.get())) {
    disklog::line("disk: partition %u would overlap another one, not resized", p->number());
    return false;
  }
  TArray<u8> buf;
  if (!buf.resize(sectorBufferSize()) || !readSector(p->ptSector(), buf.data()) || !mbr::hasSignature(buf.data())) {
    disklog::line("disk: table sector %llu unreadable, partition %u not resized",
                  static_cast<unsigned long long>(p->ptSector()), p->number());
    return false;
  }
  const u32 slot = p->ptIndex();
  if (slot >= mbr::kSlots) return false;
  MbrEntry e = mbr::readEntry(buf.data(), slot);
  if (e.type != p->entry().type || e.startSector() != rel) {
    disklog::line("disk: slot %u no longer holds partition %u, not resized", slot, p->number());
    return false;
  }
  e.setCount(static_cast<u32>(newCount));
  mbr::encodeChs(start + newCount - 1, geometry_.heads, geometry_.sectorsPerTrack, false, e.endChs);
  mbr::writeEntry(buf.data(), slot, e);
  if (!writeSector(p->ptSector(), buf.data())) return false;

  // The model follows the table: the old element goes first so that it does not collide with its
  // successor.
  partitions_->removeAt(index);
  Ref<Partition> np = Partition::create(Ref<Disk>(this), p->number(), e, start, p->ptBase(), p->ptSector(), slot);
  if (!np) {
    disklog::line("disk: resized partition %u could not be listed again", p->number());
    return false;
  }
  partitions_->insertAt(index, np);
  return true;
}

bool Disk::createPartition(u32 mode) {
  if (mode > 2 || partitionCount() == 0) return false;
  Ref<Partition> ref;
  u32 maxNumber = 0;
  for (u32 i = 0; i < partitionCount(); ++i) {
    Ref<Partition> q = partition(i);
    if (!q || q->isArea()) continue;
    if (q->number() > maxNumber) maxNumber = q->number();
    if (mode == 1 && !q->isExtended()) continue;
    if (!ref || q->start() > ref->start()) ref = q;
  }
  if (!ref) {
    disklog::line("disk: no partition to add an entry behind (mode %u)", mode);
    return false;
  }
  // T: the table sector that receives the entry. Starts of listed entries are absolute, so a new
  // extended boot record goes where the last link points.
  const u64 T = mode == 2 ? ref->ptSector() : mode == 1 ? ref->start() : 0;
  // The MBR's extended partition that holds T's chain (for entries outside the MBR).
  Ref<Partition> outer;
  if (T != 0) {
    for (u32 i = 0; i < partitionCount(); ++i) {
      Ref<Partition> q = partition(i);
      if (q && !q->isArea() && q->isExtended() && q->ptSector() == 0 && q->start() <= T && T <= lastSectorOf(q))
        outer = q;
    }
    if (!outer) {
      disklog::line("disk: sector %llu lies in no extended partition, no entry added",
                    static_cast<unsigned long long>(T));
      return false;
    }
  }
  const u64 chainBase = outer ? outer->start() : 0;
  const u64 absStart = mode == 1 ? T + kLogicalOffset : ref->start() + ref->sectorCount();
  if (absStart + 1 >= sectorCount_) return false;
  u64 last = sectorCount_ - 1;
  if (outer && lastSectorOf(outer) < last) last = lastSectorOf(outer);
  if (absStart >= last) return false;
  u64 count = last - absStart;
  if (count > kMax32) count = kMax32;  // as much as an entry can describe
  // Link entries count from the chain base, data entries from their own table sector.
  const u64 rel = mode == 2 ? absStart - chainBase : absStart - T;
  if (rel > kMax32) {
    disklog::line("disk: a new entry at sector %llu does not fit a table entry", static_cast<unsigned long long>(absStart));
    return false;
  }
  const u64 newLast = absStart + count - 1;
  if (mode == 0 && !rangeIsFree(absStart, newLast, true, nullptr)) return false;
  if (mode == 1 && (!rangeIsFree(T, T, false, nullptr) || !rangeIsFree(absStart, newLast, false, nullptr))) {
    disklog::line("disk: a logical partition at sector %llu would overlap data, none added",
                  static_cast<unsigned long long>(T));
    return false;
  }
  if (mode == 2 && !rangeIsFree(absStart, absStart, false, nullptr)) return false;

  TArray<u8> buf;
  if (!buf.resize(sectorBufferSize()) || !readSector(T, buf.data())) {
    disklog::line("disk: sector %llu unreadable, no entry added", static_cast<unsigned long long>(T));
    return false;
  }
  u32 slot = mbr::kSlots;
  if (mode == 1) {
    Mem::fill8(buf.data() + mbr::kTableOffset, 0, 16 * mbr::kSlots);
    le::put16(buf.data() + mbr::kSignatureOffset, mbr::kSignature);
    slot = 0;
  } else {
    if (!mbr::hasSignature(buf.data())) return false;
    for (u32 i = 0; i < mbr::kSlots && slot == mbr::kSlots; ++i)
      if (mbr::readEntry(buf.data(), i).type == 0) slot = i;
    if (slot == mbr::kSlots) {
      disklog::line("disk: table sector %llu has no free slot", static_cast<unsigned long long>(T));
      return false;
    }
  }
  MbrEntry e{};
  e.type = mode == 2 ? 0x05 : 0x0E;
  e.setStart(static_cast<u32>(rel));
  e.setCount(static_cast<u32>(count));
  mbr::encodeChs(absStart, geometry_.heads, geometry_.sectorsPerTrack, false, e.startChs);
  mbr::encodeChs(newLast, geometry_.heads, geometry_.sectorsPerTrack, false, e.endChs);
  mbr::writeEntry(buf.data(), slot, e);
  if (!writeSector(T, buf.data())) return false;

  const u32 number = T != 0 ? (maxNumber + 1 < 4 ? 4 : maxNumber + 1) : slot;
  Ref<Partition> np = Partition::create(Ref<Disk>(this), number, e, absStart, T != 0 ? chainBase : 0, T, slot);
  if (!np) {
    disklog::line("disk: new entry in sector %llu could not be listed", static_cast<unsigned long long>(T));
    return false;
  }
  if (number >= 4) {
    partitions_->append(np);
  } else {
    u32 at = 0;
    while (at < partitionCount() && partition(at) && partition(at)->isPrimary()) ++at;
    partitions_->insertAt(at, np);
  }
  return true;
}

bool Disk::arrangePartitions(bool addPartition, u64 newLast) {
  scanPartitions(true);
  bool ok = true;
  if (!addPartition) {
    u32 lastIndex = 0xFFFFFFFFu;
    for (u32 i = 0; i < partitionCount(); ++i) {
      Ref<Partition> q = partition(i);
      if (!q || q->isExtended()) continue;
      if (lastIndex == 0xFFFFFFFFu || q->start() >= partition(lastIndex)->start()) lastIndex = i;
    }
    if (lastIndex == 0xFFFFFFFFu) return false;
    Ref<Partition> last = partition(lastIndex);
    if (last->isLogical()) {
      for (u32 i = 0; i < partitionCount(); ++i) {
        Ref<Partition> q = partition(i);
        if (!q || !q->isExtended()) continue;
        bool contains = q->start() <= last->start() && lastSectorOf(q) >= lastSectorOf(last);
#if DISK_RESIZE_EVERY_MBR_EXTENDED
        contains = contains || q->ptSector() == 0;
#endif
        if (contains) ok = resizePartition(i, newLast) && ok;
      }
    }
    ok = ok && resizePartition(lastIndex, newLast);
  } else {
    u32 primaries = 0, extended0 = 0;
    for (u32 i = 0; i < partitionCount(); ++i) {
      Ref<Partition> q = partition(i);
      if (!q) continue;
      if (q->isPrimary()) ++primaries;
      if (q->isExtended() && q->ptSector() == 0) ++extended0;
    }
    if (primaries >= 4) return false;
    if (primaries + extended0 >= 4) {
      Ref<Partition> el3 = partition(3);
      if (!el3 || !el3->isExtended()) return false;
      for (u32 i = 0; i < partitionCount(); ++i) {
        Ref<Partition> q = partition(i);
        if (q && q->isExtended() && q->start() >= el3->start() && lastSectorOf(q) <= lastSectorOf(el3))
          ok = resizePartition(i, newLast) && ok;
      }
      ok = ok && createPartition(2) && createPartition(1);
    } else {
      ok = createPartition(0);
    }
  }
  scanPartitions(false);
  return ok;
}

// ---- boot sectors ----

namespace {
bool isPowerOfTwo(u32 v) { return v && !(v & (v - 1)); }

bool looksLikeFat(const u8* b) {
  const u32 bps = le::get16(b + 0x0B);
  return (b[0] == 0xEB || b[0] == 0xE9) && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) &&
         isPowerOfTwo(b[0x0D]) && le::get16(b + 0x0E) >= 1 && (b[0x10] == 1 || b[0x10] == 2) &&
         (le::get16(b + 0x16) != 0 || le::get32(b + 0x24) != 0);
}

// Cluster count of a FAT layout with that many sectors; false when the layout leaves no data.
bool fatClusters(const u8* b, u64 totalSectors, u64* clusters) {
  const u64 bps = le::get16(b + 0x0B);
  const u64 fatSize = le::get16(b + 0x16) ? le::get16(b + 0x16) : le::get32(b + 0x24);
  const u64 rootSectors = (u64{le::get16(b + 0x11)} * 32 + bps - 1) / bps;
  const u64 meta = le::get16(b + 0x0E) + u64{b[0x10]} * fatSize + rootSectors;
  if (totalSectors <= meta) return false;
  *clusters = (totalSectors - meta) / b[0x0D];
  return true;
}

u32 fatBits(u64 clusters) { return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32; }
}  // namespace

bool Partition::adjustBSOffset(bool patch) {
  (void)patch;
  return patchBootSector(false);
}

bool Partition::adjustBSGeometry(bool patch) {
  (void)patch;
  return patchBootSector(true);
}

bool Partition::patchBootSector(bool geometry) {
  Ref<Disk> d = disk_.lock();
  if (!d || area_ || start_ > kMax32) return false;
  const u32 bs = d->blockSize();
  TArray<u8> buf;
  if (!buf.resize(d->sectorBufferSize()) || read(0, 1, buf.data()) != 1) {
    disklog::line("disk: boot sector of partition %u unreadable, not changed", number_);
    return false;
  }
  u8* b = buf.data();
  const bool ntfs = Mem::equal(b + 3, "NTFS    ", 8);
  const bool fat = !ntfs && looksLikeFat(b);
  if (!mbr::hasSignature(b) || (!ntfs && !fat)) {
    disklog::line("disk: partition %u holds no FAT or NTFS boot sector, not changed", number_);
    return false;
  }
  le::put32(b + 0x1C, static_cast<u32>(start_));
  if (geometry && fat) {
    const u64 bps = le::get16(b + 0x0B);
    const u64 total = sectorCount_ * bs / bps;
    const u64 oldTotal = le::get16(b + 0x13) ? le::get16(b + 0x13) : le::get32(b + 0x20);
    u64 oldClusters = 0, newClusters = 0;
    const bool fat32 = le::get16(b + 0x16) == 0;
    if (total > kMax32 || !fatClusters(b, total, &newClusters)) return false;
    // The type comes from the recorded size when that is sound, else from the new one.
    const u32 bits = fat32 ? 32 : fatClusters(b, oldTotal, &oldClusters) ? fatBits(oldClusters) : fatBits(newClusters);
    const u64 fatSize = fat32 ? le::get32(b + 0x24) : le::get16(b + 0x16);
    const u64 entries = fatSize * bps * 8 / bits;
    // The tables must already hold every cluster of the new size, and the count must not cross
    // into another FAT type: otherwise the volume was not resized to this size.
    if (newClusters + 2 > entries || (!fat32 && fatBits(newClusters) != bits) || (fat32 && newClusters < 65525)) {
      disklog::line("disk: FAT of partition %u does not cover %llu sectors, size not written", number_,
                    static_cast<unsigned long long>(total));
      return false;
    }
    if (!fat32 && total < 0x10000) {
      le::put16(b + 0x13, static_cast<u16>(total));
      le::put32(b + 0x20, 0);
    } else {
      le::put16(b + 0x13, 0);
      le::put32(b + 0x20, static_cast<u32>(total));
    }
  }
  // The backup boot sector must keep agreeing with the primary, or checkers (and the volume's own
  // repair) take the stale copy: FAT32 names its place, NTFS keeps it in the volume's last sector.
  u64 backup = 0;
  if (fat && le::get16(b + 0x16) == 0) {
    const u32 at = le::get16(b + 0x32);
    if (at != 0 && at != 0xFFFF && at < le::get16(b + 0x0E)) backup = u64{at} * le::get16(b + 0x0B) / bs;
  } else if (ntfs) {
    const u64 bps = le::get16(b + 0x0B);
    const u64 total = le::get64(b + 0x28);
    if (bps && total <= sectorCount_ * bs / bps) backup = total * bps / bs;
  }
  TArray<u8> copy;
  bool patchBackup = false;
  if (backup != 0 && backup < sectorCount_ && copy.resize(buf.count()) && read(backup, 1, copy.data()) == 1 &&
      Mem::equal(copy.data() + 3, b + 3, 8) && mbr::hasSignature(copy.data())) {
    Mem::copy(copy.data() + 0x0B, b + 0x0B, 0x24 - 0x0B);  // the BPB fields this patch may change
    patchBackup = true;
  }
  if (write(0, 1, b) != 1) return false;
  if (patchBackup && write(backup, 1, copy.data()) != 1) {
    disklog::line("disk: backup boot sector of partition %u not updated", number_);
    return false;
  }
  return true;
}

DISK_NS_END
#endif
