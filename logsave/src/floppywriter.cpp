/*
 * Stores a file on a FAT12 floppy with one FAT copy, the root directory and one data sector held
 * in memory. floppyFindFile and floppyCreateFile reload both tables from the disk; floppyWriteByte
 * then fills the sector and links clusters in memory only. The chain and the size reach the disk
 * when floppyClose writes the tables, also when a failed byte ends the file. The order is
 * therefore open, create, write, close, and a created file that is not closed stays an empty entry
 * on the disk.
 */
#include "floppywriter.h"

#include "fs/fat/fat_file.h"
#include "fs/fat/fat_geometry.h"
#include "fs/fat/fat_structs.h"
#include "svc/floppy/floppy.h"

namespace {
constexpr u64 kFat1Sector = 1;
constexpr u64 kFat2Sector = 10;
constexpr u64 kRootSector = 19;
constexpr u64 kDiskSectors = 2880;
constexpr u16 kEndOfChain = 0xFFF;
constexpr u8 kAttrArchive = 0x20;

// Cluster n lives at sector n + 31.
u64 clusterSector(u32 n) { return u64{n} + 31; }

// Copies at most 11 bytes and leaves blanks in the rest: "AB" gives "AB" and nine blanks, a null
// name eleven. Case and points are not converted, so the caller passes the directory form.
void nameBytes(const char* name, u8 out[FloppyWriter::kNameBytes]) {
  Mem::fill8(out, ' ', FloppyWriter::kNameBytes);
  for (u32 i = 0; name && i < FloppyWriter::kNameBytes && name[i]; ++i) out[i] = static_cast<u8>(name[i]);
}
}  // namespace

bool FloppyWriter::floppyOpen(const Ref<String>& serviceName) {
  return floppyOpen(serviceName ? FloppyDrives::open(serviceName) : nullptr);
}

bool FloppyWriter::floppyOpen(const Ref<BlockDev>& device) {
  // Replaces the buffers and clears open_ without writing anything, so a file still open has to be
  // closed before.
  fat_.assign(kFatSectors * kSectorBytes, 0);
  root_.assign(kRootSectors * kSectorBytes, 0);
  sector_.assign(kSectorBytes, 0);
  initialised_ = true;
  open_ = false;
  device_ = device;
  if (!device_) {
    floppyFreeBuffers();
    return fail(kFloppyNoDevice);
  }
  if (!checkLayout()) {
    device_ = nullptr;
    floppyFreeBuffers();
    return false;
  }
  return true;
}

bool FloppyWriter::checkLayout() {
  if (device_->blockSize() != kSectorBytes || device_->blockCount() < kDiskSectors) return fail(kFloppyNotFormatted);
  u8 boot[kSectorBytes];
  if (device_->read(0, 1, boot) != 1) return fail(kFloppyReadFailed);
  FatGeometry g;
  // Exactly the layout this writer addresses; anything else is another file system.
  const bool floppy = g.parse(boot, sizeof boot) && g.type == 0 && g.bytesPerSector == kSectorBytes &&
                      g.sectorsPerCluster == 1 && g.reservedSectors == kFat1Sector && g.numFats == 2 &&
                      g.sectorsPerFat == kFatSectors && g.rootEntries == kRootEntries && g.totalSectors == kDiskSectors;
  return floppy || fail(kFloppyNotFormatted);
}

void FloppyWriter::floppyFreeBuffers() {
  // Swapping with an empty vector gives the memory back, which clear() need not do. The device
  // stays referenced, but the empty fat_ makes usable() false.
  std::vector<u8>().swap(fat_);
  std::vector<u8>().swap(root_);
  std::vector<u8>().swap(sector_);
  open_ = false;
}

bool FloppyWriter::readTables() {
  const bool root = device_->read(kRootSector, kRootSectors, root_.data()) == kRootSectors;
  const bool fat = device_->read(kFat1Sector, kFatSectors, fat_.data()) == kFatSectors;
  return root && fat;
}

bool FloppyWriter::writeTables() {
  // Every write is made even when one fails, so that as much as possible agrees.
  bool ok = device_->write(kFat1Sector, kFatSectors, fat_.data()) == kFatSectors;
  // The write stands before "&& ok", since the other order would skip it after an earlier failure.
  ok = device_->write(kFat2Sector, kFatSectors, fat_.data()) == kFatSectors && ok;
  ok = device_->write(kRootSector, kRootSectors, root_.data()) == kRootSectors && ok;
  return ok;
}

u16 FloppyWriter::floppyGetFat12(u32 n) const {
  if (n < kFirstCluster || n > kLastCluster || fat_.empty()) return kEndOfChain;
  // Two entries share three bytes. Entry 2 starts at byte 3 and is the low 12 bits of bytes 3 and
  // 4; entry 3 starts at byte 4 and is the high 12 bits of bytes 4 and 5. The last, 2,848, ends at
  // byte 4,273 of 4,608.
  const u32 off = n + n / 2;
  const u32 word = fat_[off] | (u32{fat_[off + 1]} << 8);
  return static_cast<u16>((n & 1) ? word >> 4 : word & 0xFFF);
}

bool FloppyWriter::floppySetFat12(u32 n, u16 value) {
  if (n < kFirstCluster || n > kLastCluster || fat_.empty()) return false;
  const u32 off = n + n / 2;
  u32 word = fat_[off] | (u32{fat_[off + 1]} << 8);
  value &= 0xFFF;
  word = (n & 1) ? (word & 0x000F) | (u32{value} << 4) : (word & 0xF000) | value;
  fat_[off] = static_cast<u8>(word);
  fat_[off + 1] = static_cast<u8>(word >> 8);
  return true;
}

u16 FloppyWriter::floppyFindFreeCluster() const {
  for (u32 n = kFirstCluster; n <= kLastCluster; ++n)
    if (floppyGetFat12(n) == 0) return static_cast<u16>(n);
  return 0;
}

bool FloppyWriter::floppyReadCluster(u32 n) {
  if (n < kFirstCluster || n > kLastCluster || !device_ || sector_.empty()) return false;
  return device_->read(clusterSector(n), 1, sector_.data()) == 1;
}

bool FloppyWriter::floppyWriteCluster(u32 n) {
  if (n < kFirstCluster || n > kLastCluster || !device_ || sector_.empty()) return false;
  return device_->write(clusterSector(n), 1, sector_.data()) == 1;
}

bool FloppyWriter::floppyFindFile(const char* name) {
  if (!initialised_) return fail(kFloppyNoDevice);
  if (open_) return fail(device_ ? kFloppyFileOpen : kFloppyNoDevice);
  if (!usable()) return fail(kFloppyNoDevice);
  if (!readTables()) return fail(kFloppyReadFailed);
  u8 want[kNameBytes];
  nameBytes(name, want);
  for (u32 i = 0; i < kRootEntries; ++i) {
    if (!Mem::equal(root_.data() + i * 32, want, kNameBytes)) continue;
    entryIndex_ = i;
    open_ = true;
    foundOnly_ = true;
    byteCount_ = 0;
    position_ = 0;
    // An empty file has first cluster 0, which floppyReadCluster refuses; the lookup succeeds all
    // the same.
    current_ = le::get16(entry() + fat::kDirClusLoOff);
    previous_ = 0;
    (void)floppyReadCluster(current_);
    return true;
  }
  return fail(kFloppyNotFound);
}

// Does not look for an entry of the same name, so the caller asks floppyFindFile first.
bool FloppyWriter::floppyCreateFile(const char* name) {
  if (!usable()) return fail(kFloppyNoDevice);
  if (open_) return fail(kFloppyFileOpen);
  if (!readTables()) return fail(kFloppyReadFailed);
  u32 free = kRootEntries;
  for (u32 i = 0; i < kRootEntries && free == kRootEntries; ++i)
    if (root_[i * 32] == 0x00 || root_[i * 32] == 0xE5) free = i;
  if (free == kRootEntries) return fail(kFloppyRootFull);
  // Clusters are taken as bytes come; a disk without any is refused at once all the same.
  if (floppyFindFreeCluster() == 0) return fail(kFloppyDiskFull);
  entryIndex_ = free;
  u8* e = entry();
  Mem::fill8(e, 0, 32);
  nameBytes(name, e);
  e[fat::kDirAttrOff] = kAttrArchive;
  // The clock is read once per file, the time first.
  const u16 time = FATFileSystem::fatTime();
  const u16 date = FATFileSystem::fatDate();
  le::put16(e + fat::kDirWTimeOff, time);
  le::put16(e + fat::kDirWDateOff, date);
  if (!writeTables()) return fail(kFloppyWriteFailed);
  open_ = true;
  foundOnly_ = false;
  byteCount_ = 0;
  position_ = 0;
  current_ = previous_ = 0;
  Mem::fill8(sector_.data(), 0, kSectorBytes);
  return true;
}

void FloppyWriter::setFirstCluster(u16 cluster) { le::put16(entry() + fat::kDirClusLoOff, cluster); }

void FloppyWriter::dropCurrentCluster() {
  (void)floppySetFat12(current_, 0);
  if (previous_) (void)floppySetFat12(previous_, kEndOfChain);
  else setFirstCluster(0);
  // Just one step back is known, which is enough because the callers end the file right after.
  current_ = previous_;
  previous_ = 0;
}

bool FloppyWriter::endEarly(u32 code) {
  const bool closed = floppyClose();
  // Stored after the close, which may have set a code itself; a close that fails outranks the
  // reason passed in.
  lastError_ = closed ? code : kFloppyWriteFailed;
  return false;
}

bool FloppyWriter::floppyWriteByte(u8 byte) {
  if (!open_ || foundOnly_ || sector_.empty()) return fail(kFloppyNotWriting);
  // A cluster is taken for the first byte and then when a byte follows a full sector: byte 513
  // claims the second, while 512 bytes keep one. The first is recorded in the directory entry, a
  // later one in its predecessor's FAT entry. Marking the new one as the end keeps the next search
  // from finding it free.
  if (current_ == 0 || (position_ == 0 && byteCount_ > 0)) {
    const u16 c = floppyFindFreeCluster();
    if (!c) return endEarly(kFloppyDiskFull);
    if (current_ == 0) setFirstCluster(c);
    else (void)floppySetFat12(current_, c);
    (void)floppySetFat12(c, kEndOfChain);
    previous_ = current_;
    current_ = c;
    Mem::fill8(sector_.data(), 0, kSectorBytes);
  }
  sector_[position_++] = byte;
  ++byteCount_;
  if (position_ < kSectorBytes) return true;
  position_ = 0;
  if (floppyWriteCluster(current_)) return true;
  // Takes the lost sector out of the size and the chain before closing. position_ is already 0, so
  // floppyClose writes just the tables. A failure at byte 1,024 leaves 512 bytes in one cluster.
  byteCount_ -= kSectorBytes;
  dropCurrentCluster();
  return endEarly(kFloppyWriteFailed);
}

bool FloppyWriter::floppyClose() {
  if (!open_) return fail(kFloppyNotWriting);
  open_ = false;
  if (foundOnly_) return true;
  foundOnly_ = true;
  bool ok = true;
  // The partial sector goes out before the tables that refer to it. If it fails, its bytes leave
  // the size: of 700 bytes with 188 in the buffer, 512 remain.
  if (position_ > 0 && !floppyWriteCluster(current_)) {
    byteCount_ -= position_;
    dropCurrentCluster();
    ok = false;
  }
  position_ = 0;
  le::put32(entry() + fat::kDirSizeOff, byteCount_);
  ok = writeTables() && ok;
  return ok || fail(kFloppyWriteFailed);
}
