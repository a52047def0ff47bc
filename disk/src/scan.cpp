// The partition table scan: the MBR, then the extended boot records wave by wave, then (builds
// with areas) the free gaps between partitions.
#include "disk/disk.h"
#include "disk/partition.h"
#include "log.h"

DISK_NS_BEGIN

namespace {
// A chain longer than this many table sectors is damaged (or loops through sectors that differ
// each time); real disks hold a few dozen logical partitions at most.
constexpr u32 kMaxTableSectors = 512;
#if DISK_AREAS
// Gaps of this many sectors or fewer are not worth listing.
constexpr u64 kMinGap = 128;
constexpr u64 kFirstUsableSector = 63;
#endif

struct TableSector {
  u64 sector;
  u64 base;  // the chain base its link entries count from
};
}  // namespace

bool Disk::readSector(u64 lba, u8* buf) {
  if (sectorSize_ == 0 || lba >= sectorCount_) return false;
  Mem::fill8(buf, 0, sectorBufferSize());
  return read(lba, 1, buf) == 1;
}

bool Disk::writeSector(u64 lba, const u8* buf) {
  if (sectorSize_ == 0 || lba >= sectorCount_) return false;
  return write(lba, 1, buf) == 1;
}

void Disk::scanPartitions(bool entriesOnly) {
  partitions_ = nullptr;
  if (!device_ || sectorCount_ == 0 || sectorSize_ == 0) return;
  partitions_ = TVector<Ref<Partition>>::create();
  if (!partitions_) return;
  scanTable(entriesOnly);
#if DISK_AREAS
  if (!entriesOnly) scanFreeAreas();
#endif
}

void Disk::scanTable(bool entriesOnly) {
  (void)entriesOnly;
  Ref<Disk> self(this);
  TArray<u8> buf;
  if (!buf.resize(sectorBufferSize())) return;
  TArray<u64> visited;
  TableSector wave[mbr::kSlots] = {{0, 0}};
  u32 waveCount = 1;
  u32 number = 0;
  while (waveCount) {
    TableSector next[mbr::kSlots];
    u32 nextCount = 0;
    for (u32 w = 0; w < waveCount; ++w) {
      const u64 t = wave[w].sector;
      const u64 base = wave[w].base;
      bool seen = false;
      for (u32 k = 0; k < visited.count(); ++k) seen = seen || visited.at(k) == t;
      if (seen) {
        disklog::line("disk: extended chain leads back to sector %llu, not followed",
                      static_cast<unsigned long long>(t));
        continue;
      }
      if (visited.count() >= kMaxTableSectors) {
        disklog::line("disk: more than %u table sectors, chain not followed further", kMaxTableSectors);
        return;
      }
      if (!visited.append(t)) return;
      if (!readSector(t, buf.data())) continue;
      if (!mbr::hasSignature(buf.data())) {
#if DISK_AREAS
        if (t == 0 && !entriesOnly) {
          Ref<Partition> whole = Partition::createArea(self, 0, 0, sectorCount_ - 1, mbr::kTypeWholeDisk, true);
          if (whole) partitions_->append(whole);
        }
#endif
        continue;
      }
      MbrEntry e[mbr::kSlots];
      u32 slot[mbr::kSlots];
      for (u32 i = 0; i < mbr::kSlots; ++i) {
        e[i] = mbr::readEntry(buf.data(), i);
        slot[i] = i;
      }
      for (u32 i = 0; i < mbr::kSlots; ++i)
        for (u32 j = i + 1; j < mbr::kSlots; ++j)
          if (e[j].startSector() < e[i].startSector()) {
            std::swap(e[i], e[j]);
            std::swap(slot[i], slot[j]);
          }
      if (t == 0) number = 0;
      for (u32 i = 0; i < mbr::kSlots; ++i) {
        if (!e[i].used()) continue;
        const u64 rel = e[i].startSector();
        if (!mbr::isExtendedType(e[i].type)) {
          Ref<Partition> p = Partition::create(self, number, e[i], t + rel, base, t, slot[i]);
          if (p) {
            ++number;
            partitions_->append(p);
          }
          continue;
        }
        // Link entries count from the chain base; the MBR's extended entries start chains of
        // their own, each with its own base.
        const u64 abs = base + rel;
        if (abs > 0xFFFFFFFFull) continue;
        const u64 chainBase = t == 0 ? abs : base;
        if (t == 0 || entriesOnly) {
          Ref<Partition> p = Partition::create(self, number, e[i], abs, t == 0 ? 0 : base, t, slot[i]);
          if (p) {
            ++number;
            // Listed where the engine needs them, and for the editing operations, which resize
            // and add extended entries.
            if (DISK_LIST_EXTENDED || entriesOnly) partitions_->append(p);
          }
        }
        if (abs < sectorCount_ && abs != t) {
          if (nextCount < mbr::kSlots) next[nextCount++] = {abs, chainBase};
          else disklog::line("disk: more than four links in one wave, sector %llu not followed",
                             static_cast<unsigned long long>(abs));
        }
      }
#if DISK_AREAS
      if (t == 0 && partitions_->count() == 0 && nextCount == 0 && !entriesOnly) {
        Ref<Partition> sf = Partition::createArea(self, 0, 0, sectorCount_ - 1, mbr::kTypeSuperfloppy, false);
        if (sf) partitions_->append(sf);
      }
#endif
    }
    if (number < 4) number = 4;
    for (u32 i = 0; i < nextCount; ++i) wave[i] = next[i];
    waveCount = nextCount;
  }
}

#if DISK_AREAS
void Disk::scanFreeAreas() {
  Ref<Disk> self(this);
  const u32 n = partitions_->count();
  TArray<Ref<Partition>> order;
  for (u32 i = 0; i < n; ++i) {
    Ref<Partition> p = partitions_->get(i);
    if (!p || p->isExtended()) continue;
    // Insertion after every partition of an equal start keeps the list order among equals.
    u32 at = order.count();
    while (at > 0 && order.at(at - 1)->start() > p->start()) --at;
    if (!order.resize(order.count() + 1)) return;
    for (u32 k = order.count() - 1; k > at; --k) order.at(k) = order.at(k - 1);
    order.at(at) = p;
  }
  const u64 last = sectorCount_ - 1;
  TArray<u64> gapFirst, gapLast;
  u64 nextFree = kFirstUsableSector;
  for (u32 i = 0; i < order.count(); ++i) {
    Ref<Partition> p = order.at(i);
    if (nextFree < p->start()) {
      (void)gapFirst.append(nextFree);
      (void)gapLast.append(p->start() - 1);
    }
    u64 end = p->start() + p->sectorCount();
    if (end > nextFree) nextFree = end;
  }
  if (order.count() == 0) {
    if (last >= kFirstUsableSector && last - kFirstUsableSector + 1 > kMinGap) {
      Ref<Partition> whole = Partition::createArea(self, partitions_->count(), 0, last, mbr::kTypeWholeDisk, true);
      if (whole) partitions_->append(whole);
    }
    return;
  }
  if (nextFree <= last) {
    (void)gapFirst.append(nextFree);
    (void)gapLast.append(last);
  }
  for (u32 i = 0; i < gapFirst.count() && i < gapLast.count(); ++i) {
    if (gapLast.at(i) - gapFirst.at(i) + 1 <= kMinGap) continue;
    Ref<Partition> a =
        Partition::createArea(self, partitions_->count(), gapFirst.at(i), gapLast.at(i), mbr::kTypeFree, true);
    if (a) partitions_->append(a);
  }
}
#endif

DISK_NS_END
