// The partition table scan: the MBR, then the extended boot records wave by wave, then (builds
// with areas) the free gaps between partitions.
#include <algorithm>
#include <utility>
#include <vector>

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
  // The link entry that named the sector (for the log and the rejection record).
  u64 from = 0;
  u32 slot = 0;
  u64 count = 0;
};
}  // namespace

void Disk::reject(u64 tableSector, u32 slot, u64 start, u64 count, const char* reason) {
  disklog::line("disk: entry %u of table sector %llu (start %llu, %llu sectors) rejected: %s", slot,
                static_cast<unsigned long long>(tableSector), static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(count), reason);
  RejectedEntry r;
  r.tableSector = tableSector;
  r.slot = slot;
  r.start = start;
  r.count = count;
  r.reason = reason;
  (void)rejected_.append(r);
}

bool Disk::insideDataPartition(u64 sector) {
  for (u32 i = 0; i < partitionCount(); ++i) {
    Ref<Partition> q = partition(i);
    if (!q || q->isArea() || q->isExtended() || q->sectorCount() == 0) continue;
    if (sector >= q->start() && sector - q->start() < q->sectorCount()) return true;
  }
  return false;
}

bool Disk::readSector(u64 lba, u8* buf) {
  if (sectorSize_ == 0 || lba >= sectorCount_) return false;
  Mem::fill8(buf, 0, sectorBufferSize());
  return read(lba, 1, buf) == 1;
}

#if DISK_EDITING
bool Disk::writeSector(u64 lba, const u8* buf) {
  if (sectorSize_ == 0 || lba >= sectorCount_) return false;
  // A table sector inside a partition's data would overwrite that data.
  if (lba != 0 && insideDataPartition(lba)) {
    disklog::line("disk: sector %llu lies inside a partition, no table written there",
                  static_cast<unsigned long long>(lba));
    return false;
  }
  return write(lba, 1, buf) == 1;
}
#endif

void Disk::scanPartitions(bool entriesOnly) {
  partitions_ = nullptr;
  (void)rejected_.resize(0);
  (void)tableSectors_.resize(0);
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
  TableSector wave[mbr::kSlots] = {{0, 0, 0, 0, 0}};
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
        reject(wave[w].from, wave[w].slot, t, wave[w].count, "the chain leads back to an earlier table sector");
        continue;
      }
      if (visited.count() >= kMaxTableSectors) {
        reject(wave[w].from, wave[w].slot, t, wave[w].count, "the chain holds too many table sectors");
        return;
      }
      if (t != 0 && insideDataPartition(t)) {
        reject(wave[w].from, wave[w].slot, t, wave[w].count, "the link points into a listed partition");
        continue;
      }
      if (!visited.append(t)) return;
      if (t != 0) (void)tableSectors_.append(t);
      if (!readSector(t, buf.data())) {
        if (t != 0) reject(wave[w].from, wave[w].slot, t, wave[w].count, "its table sector cannot be read");
        continue;
      }
      if (!mbr::hasSignature(buf.data())) {
        if (t != 0) reject(wave[w].from, wave[w].slot, t, wave[w].count, "its table sector has no signature");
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
        const u64 rel = e[i].startSector();
        const bool link = mbr::isExtendedType(e[i].type);
        if (!e[i].used()) {
          if (e[i].type != 0 && e[i].sectorCount() != 0)
            reject(t, slot[i], link ? base + rel : t + rel, e[i].sectorCount(), "its status byte is neither 0x00 nor 0x80");
          continue;
        }
        if (!link) {
          Ref<Partition> p = Partition::create(self, number, e[i], t + rel, base, t, slot[i]);
          if (p) {
            ++number;
            partitions_->append(p);
          } else if (e[i].sectorCount() != 0) {
            reject(t, slot[i], t + rel, e[i].sectorCount(),
                   t + rel >= sectorCount_ ? "it starts beyond the disk" : "it overlaps a listed partition");
          }
          continue;
        }
        // Link entries count from the chain base; the MBR's extended entries start chains of
        // their own, each with its own base.
        const u64 abs = base + rel;
        if (abs > 0xFFFFFFFFull) {
          reject(t, slot[i], abs, e[i].sectorCount(), "the link reaches beyond 32-bit sectors");
          continue;
        }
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
        const char* notFollowed = abs >= sectorCount_ ? "the link points beyond the disk"
                                  : abs == t             ? "the link points at its own table sector"
                                  : insideDataPartition(abs) ? "the link points into a listed partition"
                                  : nextCount >= mbr::kSlots ? "more than four links in one wave"
                                                             : nullptr;
        if (notFollowed) reject(t, slot[i], abs, e[i].sectorCount(), notFollowed);
        else next[nextCount++] = {abs, chainBase, t, slot[i], e[i].sectorCount()};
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
  // The used space: every data partition and every table sector of the chains (a free area
  // over an extended boot record would invite a write that cuts the chain).
  std::vector<std::pair<u64, u64>> used;  // first sector, sector count
  for (u32 i = 0; i < order.count(); ++i) used.push_back({order.at(i)->start(), order.at(i)->sectorCount()});
  for (u32 i = 0; i < tableSectors_.count(); ++i) used.push_back({tableSectors_.at(i), 1});
  std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const u64 last = sectorCount_ - 1;
  TArray<u64> gapFirst, gapLast;
  u64 nextFree = kFirstUsableSector;
  for (const auto& u : used) {
    if (nextFree < u.first) {
      (void)gapFirst.append(nextFree);
      (void)gapLast.append(u.first - 1);
    }
    u64 end = u.first + u.second;
    if (end > nextFree) nextFree = end;
  }
  // Areas are numbered after every table partition, so that no area shares a number with one.
  u32 number = partitions_->count();
  for (u32 i = 0; i < n; ++i) {
    Ref<Partition> p = partitions_->get(i);
    if (p && p->number() >= number) number = p->number() + 1;
  }
  if (used.empty()) {
    if (last >= kFirstUsableSector && last - kFirstUsableSector + 1 > kMinGap) {
      Ref<Partition> whole = Partition::createArea(self, number, 0, last, mbr::kTypeWholeDisk, true);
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
    Ref<Partition> a = Partition::createArea(self, number, gapFirst.at(i), gapLast.at(i), mbr::kTypeFree, true);
    if (!a) continue;
    partitions_->append(a);
    ++number;
  }
}
#endif

DISK_NS_END
