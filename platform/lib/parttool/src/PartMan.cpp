#include "parttool/PartMan.h"

namespace {
constexpr u64 k32 = 0xFFFFFFFFull;       // largest value of a table field
constexpr u64 kFirstBeyond32 = 1ull << 32;  // first sector no entry can name
constexpr u32 kMaxBlockSize = 1u << 20;
constexpr u8 kLinkType = 0x05;
// Below this many cylinders an extended partition can still be reached through CHS.
constexpr u64 kChsCylinders = 1024;

bool isExtended(u8 t) { return t == 0x05 || t == 0x0F || t == 0x85; }
}  // namespace

Ref<PartMan> PartMan::create(const Ref<BlockDev>& target, u64 firstStart, u32 sectorsPerTrack,
                             u32 heads) {
  if (!target) return nullptr;
  if (sectorsPerTrack < 1 || sectorsPerTrack > 63 || heads < 1 || heads > 255) return nullptr;
  u32 bs = target->blockSize();
  u64 n = target->blockCount();
  if (bs < mbr::kTableBytes || bs > kMaxBlockSize || n < 2) return nullptr;
  Ref<PartMan> m(new (std::nothrow) PartMan());
  if (!m) return nullptr;
  m->dev_ = target;
  m->blockSize_ = bs;
  m->blocks_ = n;
  m->sectorsPerTrack_ = sectorsPerTrack;
  m->heads_ = heads;
  m->cylinder_ = u64{sectorsPerTrack} * heads;
  m->firstStart_ = firstStart ? firstStart : sectorsPerTrack;
  m->nextFree_ = m->firstStart_;
  return m;
}

u64 PartMan::alignUp(u64 sector) const {
  u64 r = sector % cylinder_;
  if (!r) return sector;
  u64 add = cylinder_ - r;
  return sector > ~u64{0} - add ? ~u64{0} : sector + add;
}

u32 PartMan::candidates(u64 out[2]) const {
  // The very first partition (or the extended partition holding it) starts where the source's
  // did; later ones prefer a cylinder boundary.
  if (parts_.count() == 0) {
    out[0] = firstStart_;
    return 1;
  }
  out[0] = alignUp(nextFree_);
  if (out[0] == nextFree_) return 1;
  out[1] = nextFree_;
  return 2;
}

bool PartMan::placeAt(bool primary, u64 candidate, u64* start, u64* ebr, u64* room) const {
  if (primary) {
    if (slotsUsed_ >= mbr::kSlots) return false;
    if (candidate >= kFirstBeyond32 || candidate >= blocks_) return false;
    u64 r = blocks_ - candidate;
    *start = candidate;
    *ebr = 0;
    *room = r < k32 ? r : k32;
    return *room > 0;
  }
  if (ext_ == kExtendedClosed || logicals_ >= kMaxLogicals) return false;
  u64 extStart = extStart_;
  if (ext_ == kNoExtended) {
    if (slotsUsed_ >= mbr::kSlots || candidate >= kFirstBeyond32) return false;
    extStart = candidate;
  }
  if (candidate > blocks_ || blocks_ - candidate <= sectorsPerTrack_) return false;
  u64 s = candidate + sectorsPerTrack_;
  // The extended partition's count, from its start to this partition's last sector, must fit.
  if (s - extStart >= k32) return false;
  u64 r = blocks_ - s;
  u64 extRoom = k32 - (s - extStart);
  if (r > extRoom) r = extRoom;
  if (r > k32) r = k32;
  *start = s;
  *ebr = candidate;
  *room = r;
  return r > 0;
}

u64 PartMan::largestSize(bool primary) {
  u64 c[2];
  u32 n = candidates(c);
  u64 best = 0;
  for (u32 i = 0; i < n; ++i) {
    u64 s, e, room;
    if (placeAt(primary, c[i], &s, &e, &room) && room > best) best = room;
  }
  return best;
}

bool PartMan::addPartition(u64 sectors, u8 type, bool primary, bool active) {
  if (!sectors || !type || isExtended(type)) return false;
  u64 c[2];
  u32 n = candidates(c);
  for (u32 i = 0; i < n; ++i) {
    u64 s, e, room;
    if (!placeAt(primary, c[i], &s, &e, &room) || sectors > room) continue;
    Laid p;
    p.start = s;
    p.size = sectors;
    p.ebr = e;
    p.type = type;
    p.primary = primary;
    p.active = active;
    if (!parts_.append(p)) return false;
    if (primary) {
      if (ext_ == kExtendedOpen) ext_ = kExtendedClosed;
      ++slotsUsed_;
    } else {
      if (ext_ == kNoExtended) {
        ext_ = kExtendedOpen;
        extStart_ = e;
        extSlot_ = slotsUsed_++;
      }
      ++logicals_;
    }
    nextFree_ = s + sectors;
    return true;
  }
  return false;
}

bool PartMan::partition(u32 index, u64* start, u64* size) {
  if (index >= parts_.count() || !start || !size) return false;
  *start = parts_.at(index).start;
  *size = parts_.at(index).size;
  return true;
}

void PartMan::fillEntry(MbrEntry* e, bool active, u8 type, u64 first, u64 last, u64 relStart) const {
  Mem::fill8(e, 0, sizeof *e);
  e->status = active ? 0x80 : 0x00;
  e->type = type;
  // CHS always names the absolute sectors; past cylinder 1023 it reads as the last cylinder.
  mbr::encodeChs(first, heads_, sectorsPerTrack_, false, e->startChs);
  mbr::encodeChs(last, heads_, sectorsPerTrack_, false, e->endChs);
  e->setStart(static_cast<u32>(relStart));
  e->setCount(static_cast<u32>(last - first + 1));
}

u64 PartMan::lastLogicalEnd() const {
  u64 end = 0;
  for (u32 i = 0; i < parts_.count(); ++i)
    if (!parts_.at(i).primary) end = parts_.at(i).start + parts_.at(i).size - 1;
  return end;
}

u8 PartMan::extendedType() const {
  return lastLogicalEnd() < kChsCylinders * cylinder_ ? 0x05 : 0x0F;
}

bool PartMan::commit() {
  if (!dev_) return false;
  TArray<u8> mbrSector, ebrSector;
  if (!mbrSector.resize(blockSize_) || !ebrSector.resize(blockSize_)) return false;
  // Sector 0 is read before anything is written: a target that cannot be read gets no table.
  u8* mbrBuf = mbrSector.data();
  if (dev_->read(0, 1, mbrBuf) != 1) return false;

  // Extended boot records first: until the MBR is written the target's old table stays whole.
  TArray<u32> logical;  // indexes into parts_, in chain order
  for (u32 i = 0; i < parts_.count(); ++i)
    if (!parts_.at(i).primary && !logical.append(i)) return false;
  u8* buf = ebrSector.data();
  for (u32 k = 0; k < logical.count(); ++k) {
    const Laid& p = parts_.at(logical.at(k));
    Mem::fill8(buf, 0, blockSize_);
    MbrEntry e;
    fillEntry(&e, p.active, p.type, p.start, p.start + p.size - 1, p.start - p.ebr);
    mbr::writeEntry(buf, 0, e);
    if (k + 1 < logical.count()) {
      // The link names the next record relative to the extended partition and reaches to the
      // end of the partition behind it.
      const Laid& next = parts_.at(logical.at(k + 1));
      fillEntry(&e, false, kLinkType, next.ebr, next.start + next.size - 1, next.ebr - extStart_);
      mbr::writeEntry(buf, 1, e);
    }
    le::put16(buf + mbr::kSignatureOffset, mbr::kSignature);
    if (dev_->write(p.ebr, 1, buf) != 1) return false;
  }

  Mem::fill8(mbrBuf + mbr::kTableOffset, 0, 16 * mbr::kSlots);
  u32 slot = 0;
  for (u32 i = 0; i < parts_.count(); ++i) {
    const Laid& p = parts_.at(i);
    if (!p.primary) continue;
    if (ext_ != kNoExtended && slot == extSlot_) ++slot;
    MbrEntry e;
    fillEntry(&e, p.active, p.type, p.start, p.start + p.size - 1, p.start);
    mbr::writeEntry(mbrBuf, slot++, e);
  }
  if (ext_ != kNoExtended) {
    MbrEntry e;
    fillEntry(&e, false, extendedType(), extStart_, lastLogicalEnd(), extStart_);
    mbr::writeEntry(mbrBuf, extSlot_, e);
  }
  le::put16(mbrBuf + mbr::kSignatureOffset, mbr::kSignature);
  return dev_->write(0, 1, mbrBuf) == 1;
}
