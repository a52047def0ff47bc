/*
 * Turns an MBR table entry or a plain sector range into a Partition and passes its transfers on to
 * the disk. Both factories check the range, fill in the fields and probe for a volume last,
 * because the probe reads through the finished partition. The disk is reached through a weak
 * reference that each call locks anew, so a partition that outlives its disk answers 0 or null.
 * Transfers are placed by start_ and sectorCount_, not by the 32-bit numbers in the entry.
 */
#include "disk/partition.h"

#include "disk/medium.h"
#include "disk/parttypes.h"
#include "log.h"

DISK_NS_BEGIN

Ref<Partition> Partition::create(const Ref<Disk>& disk, u32 number, const MbrEntry& entry, u64 start,
                                 u64 ptBase, u64 ptSector, u32 ptIndex) {
  if (!disk) return nullptr;
  // A table entry counts from its own table, so the CHS check needs a copy with the absolute
  // start. It runs before the count is shortened below, since the end CHS belongs to the count as
  // the table gives it.
  MbrEntry absolute = entry;
  absolute.setStart(static_cast<u32>(start));
  const bool mismatch = disk->deviceType() == kBusIde && !chsFits(absolute, disk->geometry());
  const u64 diskSectors = disk->blockCount();
  if (start >= diskSectors) return nullptr;
  u64 count = entry.sectorCount();
#if DISK_LBA32
  // This build addresses partitions with 32-bit sector numbers only.
  if (start > 0xFFFFFFFFull || start + count > diskSectors || start + count > 0x100000000ull) return nullptr;
#endif
  // An entry that runs past the disk is shortened, not refused: start 900 and count 200 on a disk
  // of 1000 sectors leave 100. With DISK_LBA32 the test above has already refused it.
  if (start + count > diskSectors) count = diskSectors - start;
  Ref<Partition> p(new (std::nothrow) Partition());
  if (!p) return nullptr;
  p->entry_ = entry;
  p->entry_.setStart(static_cast<u32>(start));
  p->entry_.setCount(static_cast<u32>(count));
  p->disk_ = disk;
  p->sectorCount_ = count;
  p->number_ = number;
  p->start_ = start;
  p->ptBase_ = ptBase;
  p->ptSector_ = ptSector;
  p->ptIndex_ = ptIndex;
  // An extended entry encloses its logical partitions, so it takes no part in the overlap test on
  // either side. Only partitions listed so far are compared, which means that the earlier of two
  // overlapping entries is kept.
  if (!p->isExtended()) {
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
      Ref<Partition> q = disk->partition(i);
      // Free areas are space to be used, not partitions to be kept apart from.
      if (!q || q->isExtended() || q->isFreeSpace()) continue;
      if (p->overlaps(q)) return nullptr;
    }
  }
  if (mismatch) p->setModified();
  p->probeVolume();
  return p;
}

// Both ends are inclusive, so a disk of 1000 sectors is covered by 0 to 999. Unlike create(), this
// makes no overlap test; the caller has to pick a range that is really unoccupied.
Ref<Partition> Partition::createArea(const Ref<Disk>& disk, u32 number, u64 first, u64 last, u8 type,
                                     bool freeSpace) {
  if (!disk || last < first || last >= disk->blockCount()) return nullptr;
#if DISK_LBA32
  if (last > 0xFFFFFFFFull) return nullptr;
#endif
  Ref<Partition> p(new (std::nothrow) Partition());
  if (!p) return nullptr;
  const u64 span = last - first;
  p->entry_.type = type;
  // The made-up entry carries the low bits only; start() and sectorCount() hold the area.
  p->entry_.setStart(static_cast<u32>(first));
  p->entry_.setCount(span > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(span));
  p->disk_ = disk;
  p->sectorCount_ = span + 1;
  p->number_ = number;
  p->start_ = first;
  p->area_ = true;
  p->freeSpace_ = freeSpace;
  p->probeVolume();
  return p;
}

void Partition::probeVolume() {
#if DISK_VOLUME_DATA
  // Cleared first, so a skipped or failed probe leaves no data of an earlier volume behind.
  volume_ = VolumeData();
  if (entry_.type == mbr::kTypeFree || entry_.type == mbr::kTypeWholeDisk) return;
  VolumeData v;
  // The probe gets the partition itself as a block device and sees sector 0 as the partition's
  // first. The factories still hold their own reference here, so the temporary one is not the last
  // to go.
  if (DiskServices::current()->probeVolume(Ref<BlockDev>(this), &v)) volume_ = v;
#endif
}

MbrEntry Partition::entry() { return entry_; }

bool Partition::overlaps(const Ref<Partition>& other) {
  if (!other || other.get() == this) return false;
  Ref<String> a = diskName(), b = other->diskName();
  // Disks are told apart by name, not by object. If either name is missing, the partitions count
  // as not overlapping.
  if (!a || !b || a->compare(*b) != 0) return false;
  // Empty partitions leave here because the inclusive ends below subtract 1, which would wrap for
  // a start of 0. Start 63 with 100 sectors ends at 162, so a neighbour starting at 163 does not
  // overlap.
  if (sectorCount_ == 0 || other->sectorCount_ == 0) return false;
  const u64 s1 = start_, e1 = start_ + sectorCount_ - 1;
  const u64 s2 = other->start_, e2 = other->start_ + other->sectorCount_ - 1;
  return (s1 >= s2 && s1 <= e2) || (s2 >= s1 && s2 <= e1);
}

// Tells whether the CHS fields of an entry can describe its linear sectors under at least one
// plausible geometry. Start and end are judged separately and may match with different head
// counts. An end that is not checked cannot make the entry fail.
bool Partition::chsFits(const MbrEntry& e, const DiskGeometry& g) {
  const u32 spt = g.sectorsPerTrack, h = g.heads;
  if (spt == 0 || h == 0) return true;  // nothing to compare with
  auto value = [](const u8* c) { return u32{c[0]} | (u32{c[1]} << 8) | (u32{c[2]} << 16); };
  const u32 sv = value(e.startChs), ev = value(e.endChs);
  bool checkStart = true, checkEnd = true;
  // The head is packed in the low byte, so 0xFFFF0F is head 15, sector 63, cylinder 1023. The
  // values listed here switch off the comparison for their end instead of counting as a mismatch.
  if (sv == 0xFFFF0F || sv == 0xFFFF0E || sv == 0xFFC100 || sv == 0xFFFFFF) checkStart = false;
  if (sv == 0xEFFF0F && ev == 0xFFFFEF) checkStart = false;
  if (ev == 0xFFFF0F || ev == 0xFFFF0E || ev == 0xFFFFFF) checkEnd = false;
  const u32 heads[7] = {h % 256, 16, 255, (2 * h) % 256, (4 * h) % 256, (8 * h) % 256, (16 * h) % 256};
  auto split = [](const u8* c, u32* cyl, u32* head, u32* sec) {
    *head = c[0];
    *sec = c[1] & 0x3F;
    *cyl = c[2] | ((u32{c[1]} & 0xC0) << 2);
  };
  const u32 start = e.startSector(), count = e.sectorCount();
  bool startFits = false, endFits = false;
  if (checkStart) {
    u32 c, hd, s;
    split(e.startChs, &c, &hd, &s);
    // The field has ten bits for the cylinder, so larger ones are tried by adding multiples of
    // 1024: a stored 76 may mean 1100. For a simple match take 16 heads, 63 sectors per track and
    // CHS 0/1/1, which give (0 * 16 + 1) * 63 + 1 - 1 = 63.
    const u32 cyls[8] = {c, 1022, 1023, c + 1024, c + 2048, c + 4096, c + 8192, c + 16384};
    for (u32 H : heads)
      for (u32 C : cyls)
        if ((C * H + hd) * spt + s - 1 == start) startFits = true;
  }
  if (checkEnd) {
    u32 c, hd, s;
    split(e.endChs, &c, &hd, &s);
    const u32 cyls[10] = {c, 2 * c, 4 * c, 1022, 1023, c + 1024, c + 2048, c + 4096, c + 8192, c + 16384};
    for (u32 H : heads)
      for (u32 C : cyls)
        if ((C * H + hd) * spt + s - 1 == start + count - 1) endFits = true;
  }
  return !((checkStart && !startFits) || (checkEnd && !endFits));
}

#if DISK_TYPE_NAMES
namespace {
Ref<String> hexType(u8 type) {
  static const char digits[] = "0123456789ABCDEF";
  char t[3] = {digits[type >> 4], digits[type & 15], 0};
  return S(t);
}
}  // namespace

Ref<String> Partition::typeName() {
  const u8 type = entry_.type;
  const char* row = findPartitionTypeName(type);
  Ref<String> n;
#if DISK_LANGUAGE_TEXTS
  Ref<DiskServices> svc = DiskServices::current();
  if (row) n = type == mbr::kTypeFree ? svc->text(90) : type == mbr::kTypeWholeDisk ? svc->text(91) : S(row);
  else n = svc->text(92)->append(" ")->append(hexType(type))->append("h");
  if (!isExtended() && type != mbr::kTypeFree && type != mbr::kTypeWholeDisk && type != mbr::kTypeSuperfloppy)
    n = n->append(" ")->append(svc->text(isLogical() ? 93 : 94));
#else
  if (row) n = S(row);
  else n = S("Partition type: ")->append(hexType(type))->append("h");
  // Primary or logical has no meaning for extended entries and made-up areas, so these get the
  // bare name.
  if (!isExtended() && type != mbr::kTypeFree && type != mbr::kTypeWholeDisk && type != mbr::kTypeSuperfloppy)
    n = n->append(isLogical() ? " logcial partition" : " primary partition");
  if (modified_) n = S("!")->append(n);
#endif
  return n;
}

// Works from the type byte alone, without a partition, so it can add neither the primary or
// logical suffix nor the mark for a modified entry.
Ref<String> partitionTypeName(u8 type) {
  const char* row = findPartitionTypeName(type);
  if (!row) return S("unknown");
#if DISK_LANGUAGE_TEXTS
  if (type == mbr::kTypeFree) return DiskServices::current()->text(90);
  if (type == mbr::kTypeWholeDisk) return DiskServices::current()->text(91);
#endif
  return S(row);
}
#endif

#if DISK_EDITING
void Partition::setChs(u32 cylinders, u32 heads, u32 sectorsPerTrack, u64 base) {
  (void)cylinders;
  if (heads == 0 || sectorsPerTrack == 0) return;
  const bool capFF = !DISK_CHS_CAP_1023;
  const u64 first = start_ + base;
  // An empty partition ends on its first sector; count - 1 would wrap.
  const u64 last = first + (sectorCount_ ? sectorCount_ - 1 : 0);
  mbr::encodeChs(first, heads, sectorsPerTrack, capFF, entry_.startChs);
  mbr::encodeChs(last, heads, sectorsPerTrack, capFF, entry_.endChs);
}
#endif

u32 Partition::diskType() {
  Ref<Disk> d = disk_.lock();
  return d ? d->deviceType() : 0;
}

Ref<String> Partition::diskName() {
  Ref<Disk> d = disk_.lock();
  return d ? d->deviceName() : nullptr;
}

// ---- transfers ----

u32 Partition::clip(u64 lba, u32 count) const {
  if (lba >= sectorCount_) return 0;
#if DISK_LBA32
  if (lba > 0xFFFFFFFFull) return 0;
#endif
  // Requests that run over the end are shortened, so callers must compare the result with what
  // they asked for. With 1000 sectors, lba 990 and count 32 give 10.
  return sectorCount_ - lba < count ? static_cast<u32>(sectorCount_ - lba) : count;
}

u32 Partition::read(u64 lba, u32 count, void* buf) {
  u32 n = clip(lba, count);
  Ref<Disk> d = disk_.lock();
  if (!n || !d || !buf) return 0;
  return d->read(start_ + lba, n, buf);
}

u32 Partition::write(u64 lba, u32 count, const void* buf) {
  u32 n = clip(lba, count);
  Ref<Disk> d = disk_.lock();
  if (!n || !d || !buf) return 0;
  return d->write(start_ + lba, n, buf);
}

u32 Partition::memTransfer(u64 lba, u32 count, u32 offset, bool toDisk) {
  u32 n = clip(lba, count);
  Ref<Disk> d = disk_.lock();
  if (!n || !d) return 0;
  Ref<PMem> mem;
  {
    // The lock covers only the copying of the reference. A long transfer therefore does not hold
    // up setMemory(), and the local reference keeps the memory alive if it is replaced meanwhile.
    std::lock_guard<std::mutex> g(memLock_);
    mem = mem_;
  }
  return transferThroughMemory(Ref<BlockDev>(d), mem, start_ + lba, n, offset, toDisk);
}

u32 Partition::readMem(u64 lba, u32 count, u32 offset) { return memTransfer(lba, count, offset, false); }
u32 Partition::writeMem(u64 lba, u32 count, u32 offset) { return memTransfer(lba, count, offset, true); }

bool Partition::setMemory(const Ref<PMem>& mem) {
  std::lock_guard<std::mutex> g(memLock_);
  mem_ = mem;
  return true;
}

u32 Partition::blockSize() {
  Ref<Disk> d = disk_.lock();
  return d ? d->blockSize() : 0;
}

#define DISK_FORWARD_DISK(fn)       \
  Ref<String> Partition::fn() {     \
    Ref<Disk> d = disk_.lock();     \
    return d ? d->fn() : nullptr;   \
  }
// These strings come from the block device beneath the disk, so there are two links that can be
// missing, and either one gives null.
#define DISK_FORWARD_DEVICE(fn)                         \
  Ref<String> Partition::fn() {                         \
    Ref<Disk> d = disk_.lock();                         \
    Ref<BlockDev> dev = d ? d->blockDev() : nullptr;    \
    return dev ? dev->fn() : nullptr;                   \
  }
DISK_FORWARD_DISK(controller)
DISK_FORWARD_DISK(firmware)
DISK_FORWARD_DEVICE(channel)
DISK_FORWARD_DEVICE(device)
DISK_FORWARD_DEVICE(lun)
DISK_FORWARD_DEVICE(serial)
DISK_FORWARD_DEVICE(vendor)
#undef DISK_FORWARD_DISK
#undef DISK_FORWARD_DEVICE

Ref<String> Partition::name() {
#if DISK_TYPE_NAMES
  return typeName();
#else
  Ref<Disk> d = disk_.lock();
  Ref<BlockDev> dev = d ? d->blockDev() : nullptr;
  return dev ? dev->name() : nullptr;
#endif
}

u32 Partition::flagMask() {
  Ref<Disk> d = disk_.lock();
  return d ? d->flagMask() : 0;
}
u32 Partition::flags() {
  Ref<Disk> d = disk_.lock();
  return d ? d->flags() : 0;
}
// The flags belong to the disk, so a value set through one partition goes to the disk that its
// other partitions share.
u32 Partition::setFlags(u32 value) {
  Ref<Disk> d = disk_.lock();
  return d ? d->setFlags(value) : 0;
}
u32 Partition::maxTransfer() {
  Ref<Disk> d = disk_.lock();
  return d ? d->maxTransfer() : 0;
}

DISK_NS_END
