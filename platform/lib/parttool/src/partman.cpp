#include "lib/parttool/partman.h"

#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/mbr.h"
#include "disk/partition.h"

namespace {
constexpr u64 kMax32 = 0xFFFFFFFFull;
constexpr u8 kExtendedType = 0x0F;
}  // namespace

Ref<PartMan> PartMan::create(const Ref<BlockDev>& target, u64 bootSectors, u32 sectorsPerTrack, u32 heads) {
  if (!target || sectorsPerTrack == 0 || sectorsPerTrack > 63 || heads == 0 || heads > 255) return nullptr;
  if (target->blockSize() == 0) return nullptr;
  Ref<PartMan> m(new (std::nothrow) PartMan());
  if (!m) return nullptr;
  m->dev_ = target;
  m->sectors_ = target->blockCount();
  m->spt_ = sectorsPerTrack;
  m->heads_ = heads;
  m->next_ = bootSectors ? bootSectors : sectorsPerTrack;
  if (m->next_ >= m->sectors_) return nullptr;
  return m;
}

u32 PartMan::slotsUsed() const {
  u32 n = hasExtended_ ? 1 : 0;
  for (u32 i = 0; i < count_; ++i) n += parts_[i].primary;
  return n;
}

bool PartMan::place(bool primary, u64* ebr, u64* start) {
  if (count_ >= kMaxParts) return false;
  // The first partition starts right behind the boot area; later ones on a track boundary.
  const u64 at = count_ == 0 ? next_ : alignUp(next_);
  if (primary) {
    if (slotsUsed() >= mbr::kSlots) return false;
    *ebr = 0;
    *start = at;
  } else {
    if (extendedClosed_ || (!hasExtended_ && slotsUsed() >= mbr::kSlots)) return false;
    *ebr = at;
    *start = at + spt_;
  }
  return *start < sectors_ && *start <= kMax32;
}

u64 PartMan::maxSize(bool primary) {
  u64 ebr, start;
  if (!place(primary, &ebr, &start)) return 0;
  u64 room = sectors_ - start;
  // Every sector of an entry must be addressable with 32 bits.
  if (start + room > kMax32 + 1) room = kMax32 + 1 - start;
  return room;
}

bool PartMan::addPartition(u64 size, u8 type, bool primary, bool active) {
  if (size == 0 || type == 0 || mbr::isExtendedType(type) || size > maxSize(primary)) return false;
  u64 ebr, start;
  if (!place(primary, &ebr, &start)) return false;
  if (primary && hasExtended_) extendedClosed_ = true;
  if (!primary) hasExtended_ = true;
  parts_[count_++] = {start, size, ebr, type, primary, active};
  next_ = start + size;
  return true;
}

bool PartMan::partition(u32 index, u64* start, u64* size) const {
  if (index >= count_ || !start || !size) return false;
  *start = parts_[index].start;
  *size = parts_[index].size;
  return true;
}

bool PartMan::commit() {
  const u32 bs = dev_->blockSize();
  TArray<u8> buf;
  if (!buf.resize(bs > mbr::kTableBytes ? bs : mbr::kTableBytes)) return false;
  u8* b = buf.data();
  auto makeEntry = [&](u8 type, bool active, u64 first, u64 count, u64 base) {
    MbrEntry e{};
    e.status = active ? 0x80 : 0;
    e.type = type;
    e.setStart(static_cast<u32>(first - base));
    e.setCount(static_cast<u32>(count));
    mbr::encodeChs(first, heads_, spt_, false, e.startChs);
    mbr::encodeChs(first + count - 1, heads_, spt_, false, e.endChs);
    return e;
  };
  // The extended partition runs from the first EBR to the end of the last logical partition.
  u64 extFirst = 0, extLast = 0;
  u32 logicals[kMaxParts];
  u32 nLogical = 0;
  for (u32 i = 0; i < count_; ++i) {
    if (parts_[i].primary) continue;
    if (nLogical == 0) extFirst = parts_[i].ebr;
    extLast = parts_[i].start + parts_[i].size - 1;
    logicals[nLogical++] = i;
  }
  // Extended boot records first: sector 0 then never points at a chain that is not there yet.
  for (u32 k = 0; k < nLogical; ++k) {
    const Part& p = parts_[logicals[k]];
    Mem::fill8(b, 0, buf.count());
    mbr::writeEntry(b, 0, makeEntry(p.type, p.active, p.start, p.size, p.ebr));
    if (k + 1 < nLogical) {
      const Part& n = parts_[logicals[k + 1]];
      mbr::writeEntry(b, 1, makeEntry(kExtendedType, false, n.ebr, n.start + n.size - n.ebr, extFirst));
    }
    le::put16(b + mbr::kSignatureOffset, mbr::kSignature);
    if (dev_->write(p.ebr, 1, b) != 1) return false;
  }
  // Sector 0 keeps its boot code; a sector that cannot be read is not rewritten.
  Mem::fill8(b, 0, buf.count());
  if (dev_->read(0, 1, b) != 1) return false;
  Mem::fill8(b + mbr::kTableOffset, 0, 16 * mbr::kSlots);
  u32 slot = 0;
  bool extendedWritten = false;
  for (u32 i = 0; i < count_; ++i) {
    const Part& p = parts_[i];
    if (p.primary) {
      mbr::writeEntry(b, slot++, makeEntry(p.type, p.active, p.start, p.size, 0));
    } else if (!extendedWritten) {
      mbr::writeEntry(b, slot++, makeEntry(kExtendedType, false, extFirst, extLast - extFirst + 1, 0));
      extendedWritten = true;
    }
  }
  le::put16(b + mbr::kSignatureOffset, mbr::kSignature);
  if (dev_->write(0, 1, b) != 1) return false;

  // Read the table back through the disk model: every partition must be where it was laid out.
  Ref<Disk> disk = Disk::create(dev_, S(""));
  if (!disk) return false;
  for (u32 i = 0; i < count_; ++i) {
    Ref<Partition> q = disk->partitionAtSector(parts_[i].start);
    if (!q || q->sectorCount() != parts_[i].size || q->entry().type != parts_[i].type) return false;
  }
  return true;
}
