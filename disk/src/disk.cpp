/*
 * Represents one disk on top of a BlockDev: build collects its bus type, size and CHS geometry and
 * scans its partitions, after which transfers, texts and flags are passed on to the device. In
 * hosted builds where Sys::info(40) is not zero, the host describes the disk through the device's
 * firmware and controller texts, which readHostInfo splits up first because bus type, name and
 * disk matching rest on them. In that mode a write to sector 0 stays in sectorZero_, and reads of
 * sector 0 are served from there once it has been written; commitSectorZero carries it to the
 * device. zeroLock_ guards that copy and memoryLock_ guards memory_, and the two are not held
 * together.
 */
#include "disk/disk.h"

#include "basekit/sys.h"
#include "disk/partition.h"
#include "disk/services.h"
#include "disk/tokenizer.h"
#include "log.h"
#include "textio/strconv.h"

DISK_NS_BEGIN

namespace {
// The CHS layout given to disks whose geometry the bus does not report: the usual LBA
// translation, so that CHS fields written for them agree with other tools'.
constexpr u32 kDefaultHeads = 255;
constexpr u32 kDefaultSectorsPerTrack = 63;
// What an IDE disk whose identify data does not answer is given.
constexpr u32 kIdeFallbackHeads = 16;
constexpr u32 kIdeFallbackSectorsPerTrack = 63;

bool startsWith(const Ref<String>& s, const char* prefix) { return s && s->startsWith(prefix); }

#if DISK_HOSTED
// A number of the host information. Text without digits (a missing line, a blank, a bare
// prefix) is no number: read as 0 it would name drive 'A' or a physical disk 0.
bool hostNumber(const Ref<String>& text, u32* out, u32 base = 0) {
  // With base 0 a prefix picks the number base, so a two-character text such as "0x" is a prefix
  // without digits and is refused. Clearing bit 0x20 folds lower case onto upper case. A given
  // base skips this test.
  if (!text || text->length() == 0) return false;
  if (base == 0 && text->length() == 2 && text->charAt(0) == '0') {
    char c = static_cast<char>(text->charAt(1) & ~0x20);
    if (c == 'X' || c == 'O' || c == 'B') return false;
  }
  u32 v = 0;
  if (!(base ? StrConv::num(text, &v, base) : StrConv::num(text, &v))) return false;
  *out = v;
  return true;
}
#endif
}  // namespace

Ref<Disk> Disk::create(const Ref<String>& name) {
  // A null name gives a null device, which the other create then answers with null.
  Ref<BlockDev> dev = name ? BlockDev::create(name) : nullptr;
  return create(dev, name);
}

Ref<Disk> Disk::create(const Ref<BlockDev>& device, const Ref<String>& name) {
  Ref<Disk> d(new (std::nothrow) Disk());
  if (!d) return nullptr;
  d->build(device, name);
  if (!d->device_) return nullptr;
#if DISK_HOSTED
  // A disk without sectors is refused when running natively but accepted in hosted mode, where the
  // host's texts still describe it.
  if (!d->hosted_ && d->sectorCount_ == 0) return nullptr;
#else
  if (Sys::info(40) == 0 && d->sectorCount_ == 0) return nullptr;
#endif
  return d;
}

Disk::~Disk() = default;

// The order matters: host texts come before the bus type, which reads pciTexts_[0]; bus type and
// sector count come before readGeometry, which branches on the one and divides the other. The
// partition scan runs last, on a disk whose fields are filled in.
void Disk::build(const Ref<BlockDev>& device, const Ref<String>& name) {
  // The scan hands out references to this disk; keep it alive until it is done.
  lockRef();
  device_ = device;
  name_ = name;
#if DISK_HOSTED
  hosted_ = Sys::info(40) != 0;
  if (hosted_ && device_) readHostInfo();
#endif
  detectBusType();
  if (device_) {
    sectorCount_ = device_->blockCount();
    sectorSize_ = device_->blockSize();
  }
#if DISK_HOSTED
  (void)sectorZero_.resize(sectorBufferSize());
#endif
  readGeometry();
  if (device_) scanPartitions(false);
  // The Ref held in create still counts, so dropping this count does not end the disk.
  unlockRef();
}

// Fills geometry_ in the order sectors per track, cylinders, heads. IDE disks are asked through
// their identify block; other buses get a layout computed from the sector count.
void Disk::readGeometry() {
  if (busType_ == kBusIde) {
    // Set before anything can fail, so that each early return below leaves a geometry whose
    // factors are not zero.
    geometry_ = {kIdeFallbackSectorsPerTrack, 1, kIdeFallbackHeads};
    if (!device_) return;
    TArray<u8> buf;
    if (!buf.resize(sectorBufferSize())) return;
    if (device_->read(kIdentifyBlock, 1, buf.data()) != 1) return;
    // The byte offsets 2, 6 and 12 are the 16-bit identify words 1, 3 and 6: cylinders, heads and
    // sectors per track.
    u32 cyl = le::get16(buf.data() + 2);
    u32 heads = le::get16(buf.data() + 6);
    u32 spt = le::get16(buf.data() + 12);
    // Identify words that no CHS arithmetic can use keep the fallback.
    if (cyl == 0 || heads == 0 || heads > 255 || spt == 0 || spt > 63) {
      disklog::line("disk: identify geometry %u/%u/%u unusable, using 63/1/16", spt, cyl, heads);
      return;
    }
    geometry_ = {spt, cyl, heads};
    return;
  }
  // One cylinder is 255 * 63 = 16065 sectors, so 1000000 sectors give 62 cylinders and the
  // remainder is dropped. A disk smaller than one cylinder still gets 1, and the upper clamp keeps
  // the cast to u32 from wrapping.
  u64 cyl = sectorCount_ / (u64{kDefaultHeads} * kDefaultSectorsPerTrack);
  if (cyl == 0) cyl = 1;
  if (cyl > 0xFFFFFFFFull) cyl = 0xFFFFFFFFull;
  geometry_ = {kDefaultSectorsPerTrack, static_cast<u32>(cyl), kDefaultHeads};
}

void Disk::detectBusType() {
  // IDE is the answer when nothing below matches, and it also sends readGeometry to the identify
  // block.
  busType_ = kBusIde;
#if DISK_HOSTED
  if (hosted_) {
    if (!device_) return;
    Ref<String> c = device_->controller();
    // Field 0 of the host's controller text names the bus.
    Ref<String> first = pciTexts_[0] ? pciTexts_[0] : c;
    Ref<String> u = first ? first->upper() : nullptr;
    if (!u) return;
    if (u->equals("USB")) busType_ = kBusUsb;
    else if (u->equals("SCSI")) busType_ = kBusScsi;
    else if (u->equals("1394") || u->equals("FW")) busType_ = kBus1394;
    return;
  }
#endif
  if (startsWith(name_, "SCSI")) busType_ = kBusScsi;
  else if (startsWith(name_, "IDE")) busType_ = kBusIde;
  else if (startsWith(name_, "USB")) busType_ = kBusUsb;
  else if (startsWith(name_, "FW")) busType_ = kBus1394;
  else if (startsWith(name_, "AHCI")) busType_ = kBusAhci;
}

Ref<Partition> Disk::partition(u32 i) { return partitions_ ? partitions_->get(i) : nullptr; }
u32 Disk::partitionCount() { return partitions_ ? partitions_->count() : 0; }
DiskGeometry Disk::geometry() { return geometry_; }
Ref<BlockDev> Disk::blockDev() { return device_; }
Ref<String> Disk::deviceName() { return name_; }

u32 Disk::deviceType() {
#if DISK_HOSTED
  // A dynamic disk answers 5 in place of its bus type, or 6 when it is a logical volume of the
  // host.
  if (dynamic_ && hosted_ && isLogical()) return 6;
#endif
  if (dynamic_) return 5;
  return busType_;
}

void Disk::visitPartitions() {
  for (u32 i = 0; i < partitionCount(); ++i) {
    Ref<Partition> p = partition(i);
    if (p) (void)p->entry();
  }
}

// cylinderOf, headOf and sectorOf split one LBA between them. With 255 heads and 63 sectors, LBA
// 20000 is cylinder 1 with 3935 sectors left over, which is head 62 and sector 30. A zero geometry
// gives 0, 0 and 1 instead of a division by zero.
u32 Disk::cylinderOf(u64 lba) const {
  u64 perCyl = u64{geometry_.heads} * geometry_.sectorsPerTrack;
  if (!perCyl) return 0;
  // The quotient must fit u32, so larger addresses are treated as the last 32-bit one.
  if (lba > 0xFFFFFFFFull) lba = 0xFFFFFFFFull;
  return static_cast<u32>(lba / perCyl);
}
u32 Disk::headOf(u64 lba) const {
  u64 perCyl = u64{geometry_.heads} * geometry_.sectorsPerTrack;
  if (!perCyl) return 0;
  return static_cast<u32>((lba % perCyl) / geometry_.sectorsPerTrack);
}
u32 Disk::sectorOf(u64 lba) const {
  u64 perCyl = u64{geometry_.heads} * geometry_.sectorsPerTrack;
  if (!perCyl) return 1;
  // CHS sectors count from 1, unlike cylinders and heads.
  return static_cast<u32>((lba % perCyl) % geometry_.sectorsPerTrack) + 1;
}

#if DISK_LIST_EXTENDED
Ref<Partition> Disk::partitionAtSector(u64 sector) {
  for (u32 i = 0; i < partitionCount(); ++i) {
    Ref<Partition> p = partition(i);
    if (p && p->start() == sector) return p;
  }
  return nullptr;
}
#endif

// ---- transfers ----

#if DISK_HOSTED
u32 Disk::read(u64 lba, u32 count, void* buf) {
  if (!device_) return 0;
  // Transfers that do not begin at sector 0, or that are empty or have no buffer, go to the device
  // unchanged.
  if (!hosted_ || lba != 0 || count == 0 || !buf) return device_->read(lba, count, buf);
  {
    std::lock_guard<std::mutex> g(zeroLock_);
    // The lock stays held during this device read, so a first write to sector 0 cannot slip in
    // between the test and the read.
    if (!sectorZeroWritten_) return device_->read(lba, count, buf);
    Mem::copy(buf, sectorZero_.data(), sectorSize_);
  }
  if (count == 1) return 1;
  // The answer counts sectors from the start of the request: the one from the copy plus what the
  // device moved. For 8 sectors with the device delivering 5 of the remaining 7, it is 6.
  return 1 + device_->read(1, count - 1, static_cast<u8*>(buf) + sectorSize_);
}

// In hosted mode sector 0 goes into sectorZero_ and counts as written although the device has not
// received it; the sectors behind it go to the device at once.
u32 Disk::write(u64 lba, u32 count, const void* buf) {
  if (!device_) return 0;
  if (!hosted_ || lba != 0 || count == 0 || !buf) return device_->write(lba, count, buf);
  {
    std::lock_guard<std::mutex> g(zeroLock_);
    Mem::copy(sectorZero_.data(), buf, sectorSize_);
    sectorZeroWritten_ = true;
  }
  if (count == 1) return 1;
  return 1 + device_->write(1, count - 1, static_cast<const u8*>(buf) + sectorSize_);
}

u32 Disk::readMem(u64 lba, u32 count, u32 offset) {
  if (!device_) return 0;
  bool cached;
  {
    std::lock_guard<std::mutex> g(zeroLock_);
    cached = sectorZeroWritten_;
  }
  // While sector 0 has not been written, the device holds the current content and can serve the
  // whole request.
  if (!hosted_ || lba != 0 || count == 0 || !cached) return device_->readMem(lba, count, offset);
  Ref<PMem> mem;
  {
    std::lock_guard<std::mutex> g(memoryLock_);
    // Taking a reference under the lock keeps this memory alive even if setMemory replaces it
    // during the transfer.
    mem = memory_;
  }
  // Widening to u64 matters: offset 0xFFFFFE00 plus 512 would wrap to 0 in u32 and pass the test.
  if (!mem || u64{offset} + sectorSize_ > mem->size()) return 0;
  // The device fills the part behind the first sector without zeroLock_ held; the lock is then
  // taken just for the copy.
  u32 rest = count > 1 ? device_->readMem(1, count - 1, offset + sectorSize_) : 0;
  std::lock_guard<std::mutex> g(zeroLock_);
  Mem::copy(mem->address() + offset, sectorZero_.data(), sectorSize_);
  return 1 + rest;
}

u32 Disk::writeMem(u64 lba, u32 count, u32 offset) {
  if (!device_) return 0;
  if (!hosted_ || lba != 0 || count == 0) return device_->writeMem(lba, count, offset);
  Ref<PMem> mem;
  {
    std::lock_guard<std::mutex> g(memoryLock_);
    mem = memory_;
  }
  if (!mem || u64{offset} + sectorSize_ > mem->size()) return 0;
  {
    std::lock_guard<std::mutex> g(zeroLock_);
    Mem::copy(sectorZero_.data(), mem->address() + offset, sectorSize_);
    sectorZeroWritten_ = true;
  }
  if (count == 1) return 1;
  return 1 + device_->writeMem(1, count - 1, offset + sectorSize_);
}

bool Disk::setMemory(const Ref<PMem>& mem) {
  {
    std::lock_guard<std::mutex> g(memoryLock_);
    // Kept here besides being given to the device, because readMem and writeMem copy sector 0 to
    // and from it themselves. It is stored even when the device refuses it.
    memory_ = mem;
  }
  return device_ && device_->setMemory(mem);
}

// Writes the held sector 0 to the device. True also when there is nothing to commit: outside
// hosted mode, without a device, or before any write to sector 0. The written flag stays set, so
// later reads of sector 0 still come from the copy.
bool Disk::commitSectorZero() {
  if (!hosted_ || !device_) return true;
  TArray<u8> copy;
  {
    std::lock_guard<std::mutex> g(zeroLock_);
    if (!sectorZeroWritten_) return true;
    // Copied under the lock and written after it is released, so that readers do not wait for the
    // device.
    copy = sectorZero_;
  }
  // A copy shorter than a sector, as after a failed allocation, must not reach the disk.
  if (copy.count() < sectorSize_) return false;
  return device_->write(0, 1, copy.data()) == 1;
}
#else
u32 Disk::read(u64 lba, u32 count, void* buf) { return device_ ? device_->read(lba, count, buf) : 0; }
u32 Disk::write(u64 lba, u32 count, const void* buf) {
  return device_ ? device_->write(lba, count, buf) : 0;
}
u32 Disk::readMem(u64 lba, u32 count, u32 offset) {
  return device_ ? device_->readMem(lba, count, offset) : 0;
}
u32 Disk::writeMem(u64 lba, u32 count, u32 offset) {
  return device_ ? device_->writeMem(lba, count, offset) : 0;
}
bool Disk::setMemory(const Ref<PMem>& mem) { return device_ && device_->setMemory(mem); }
#endif

// ---- texts and flags ----

Ref<String> Disk::controller() {
#if DISK_HOSTED
  if (hosted_) return pciTexts_[0] ? pciTexts_[0] : S("");
#endif
  return device_ ? device_->controller() : nullptr;
}
Ref<String> Disk::channel() { return device_ ? device_->channel() : nullptr; }
Ref<String> Disk::device() { return device_ ? device_->device() : nullptr; }
Ref<String> Disk::lun() { return device_ ? device_->lun() : nullptr; }
Ref<String> Disk::serial() { return device_ ? device_->serial() : nullptr; }
Ref<String> Disk::vendor() { return device_ ? device_->vendor() : nullptr; }
Ref<String> Disk::firmware() {
#if DISK_HOSTED
  if (hosted_) return hostLine(0);
#endif
  return device_ ? device_->firmware() : nullptr;
}
u32 Disk::flagMask() { return device_ ? device_->flagMask() : 0; }
u32 Disk::flags() { return device_ ? device_->flags() : 0; }
u32 Disk::setFlags(u32 value) { return device_ ? device_->setFlags(value) : 0; }
u32 Disk::maxTransfer() { return device_ ? device_->maxTransfer() : 0; }

bool Disk::isLocked() { return (flags() & kFlagLock) != 0; }
void Disk::lock() {
  // setFlags takes the whole flag value, so the present flags are merged in to keep the others as
  // they are.
  if (!isLocked()) (void)setFlags(flags() | kFlagLock);
}
void Disk::unlock() {
  if (isLocked()) (void)setFlags(flags() & ~static_cast<u32>(kFlagLock));
}
// Here and in dismount the flag is passed alone, without the present flags.
void Disk::update() { (void)setFlags(kFlagUpdate); }
void Disk::dismount() { (void)setFlags(kFlagDismount); }

// A logical volume is named from its label and letter: label "Data" with drive number 2 gives
// "Data (C:)". An empty or "N/A" label is replaced by a bracketed text, numbers from 26 up show
// '?', and " - DYN" is added when the first physical disk under it is dynamic. Other disks use the
// device's own name.
Ref<String> Disk::name() {
#if DISK_HOSTED
  if (hosted_ && isLogical()) {
    Ref<String> label = hostLine(7);
    if (!label || label->length() == 0 || label->equals("N/A")) {
      Ref<String> t = DiskServices::current()->text(344);
      label = S("[")->append(t)->append("]");
    }
    const char letter = driveNumber_ < 26 ? static_cast<char>('A' + driveNumber_) : '?';
    char tail[8] = {' ', '(', letter, ':', ')', 0};
    Ref<String> n = label->append(tail);
    Ref<Disk> phys = physicalDisk();
    if (phys && phys->isDynamic()) n = n->append(" - DYN");
    return n;
  }
#endif
  return device_ ? device_->name() : nullptr;
}

// ---- host information ----

#if DISK_HOSTED
void Disk::readHostInfo() {
  Ref<StringTokenizer> lines = StringTokenizer::create(device_->firmware());
  // A blank line in the middle still uses up its index, so the lines after it keep their places.
  // Missing lines at the end become empty texts, while missing controller fields stay null and are
  // tested by their readers.
  for (u32 i = 0; i < 11; ++i) {
    Ref<String> l = StringTokenizer::next(lines, '\n');
    hostTexts_[i] = l ? l : S("");
  }
  Ref<StringTokenizer> fields = StringTokenizer::create(device_->controller());
  for (u32 i = 0; i < 7; ++i) pciTexts_[i] = StringTokenizer::next(fields, '/');

  u32 v;
  // Lines that hold no number leave the member at the value it had.
  if (hostNumber(hostTexts_[3], &v)) driveNumber_ = v;
  if (hostNumber(hostTexts_[8], &v)) freeMB_ = v;
  if (hostNumber(hostTexts_[9], &v)) sizeMB_ = v;
  if (hostNumber(hostTexts_[10], &v)) driveType_ = v;
  // Blanks separate the physical-disk numbers; runs of blanks separate nothing.
  Ref<StringTokenizer> nums = StringTokenizer::create(hostTexts_[2]);
  while (Ref<String> tok = StringTokenizer::next(nums, ' ')) {
    if (tok->length() == 0) continue;
    u32 n = 0xFFFFFFFFu;
    // A token that is no number is still listed, as unknown, so that the numbers after it keep
    // their index. "0 x 2" gives 0, 0xFFFFFFFF, 2.
    if (!hostNumber(tok, &n)) n = 0xFFFFFFFFu;
    if (!physicalDisks_.append(n)) break;
  }
}

// Reads a controller field as hexadecimal, so "10" gives 16. A missing or unreadable field gives
// 0, the same as a field that holds 0.
u32 Disk::pciField(u32 i) const {
  u32 v = 0;
  if (i < 7 && pciTexts_[i] && hostNumber(pciTexts_[i], &v, 16)) return v;
  return 0;
}

u32 Disk::physicalDiskNumber(u32 i) const {
  return i < physicalDisks_.count() ? physicalDisks_.at(i) : 0xFFFFFFFFu;
}

bool Disk::isLogical() const { return hosted_ && hostLine(1)->equals("logical"); }

bool Disk::sameDisk(const Ref<Disk>& other) const {
  if (!other) return false;
  // Only known numbers match: disks whose numbers are unknown (every native disk) are never
  // taken for one another.
  constexpr u32 kUnknown = 0xFFFFFFFFu;
  bool a = isLogical(), b = other->isLogical();
  // Two disks of the same kind compare by drive number. For a volume that number is its letter's
  // index and for a drive its physical number, so a mixed pair must go through the volume's list
  // of physical disks: a volume on disks 0 and 1 matches drive 1.
  if (a == b) return driveNumber_ != kUnknown && driveNumber_ == other->driveNumber_;
  const Disk* vol = a ? this : other.get();
  const Disk* drv = a ? other.get() : this;
  if (drv->driveNumber_ == kUnknown) return false;
  for (u32 i = 0; i < vol->physicalDiskCount(); ++i)
    if (vol->physicalDiskNumber(i) == drv->driveNumber_) return true;
  return false;
}

// Looks at the first listed physical disk alone, so a volume spread over several disks answers
// with that one. Null for disks that are not volumes and when the number is unknown.
Ref<Disk> Disk::physicalDisk() const {
  if (!isLogical() || physicalDiskCount() == 0) return nullptr;
  u32 n = physicalDiskNumber(0);
  if (n == 0xFFFFFFFFu) return nullptr;
  return DiskServices::current()->findPhysicalDriveW32(n);
}

bool Disk::hasDriveLetter() const {
  if (!hosted_ || !isLogical() || driveNumber_ >= 26) return false;
  Ref<String> path = hostLine(4);
  char c = path->charAt(0);
  return c == static_cast<char>('A' + driveNumber_) || c == static_cast<char>('a' + driveNumber_);
}

bool Disk::hasLetteredVolume() {
  if (!hosted_ || isLogical()) return false;
  Ref<DiskServices> svc = DiskServices::current();
  u32 n = svc->getVolumeCountW32();
  for (u32 i = 0; i < n; ++i) {
    Ref<Disk> v = svc->getVolumeW32(i);
    if (!v || !v->hasDriveLetter()) continue;
    for (u32 k = 0; k < v->physicalDiskCount(); ++k)
      if (v->physicalDiskNumber(k) == driveNumber_) return true;
  }
  return false;
}
#endif

#if DISK_LANGUAGE_TEXTS
Ref<String> driveTypeText(u32 driveType, bool alternate) {
  u32 id;
  switch (driveType) {
    case 2: id = 386; break;
    case 4: id = 387; break;
    case 5: id = 388; break;
    case 3: id = 389; break;
    default: id = 385; break;
  }
  // Each alternate text lies five above its plain one: drive type 3 gives 389 or 394, and unlisted
  // types give 385 or 390.
  if (alternate) id = id == 385 ? 390 : id + 5;
  return DiskServices::current()->text(id);
}
#endif

DISK_NS_END
