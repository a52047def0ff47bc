// FAT32FileSystem::format: a new, empty FAT32 volume.
#include "fat_log.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_structs.h"
#include "lib/rng/random.h"

using namespace fat;

namespace {
constexpr u32 kBuf = 65536;
constexpr u32 kReserved = 32;
constexpr char kNoLabel[] = "NO NAME    ";
static_assert(sizeof(kNoLabel) == 12);

u32 fat32ClusterSize(u64 sectors) {
  if (sectors < 66600) return 0;
  if (sectors < 532480) return 1;
  if (sectors < 16777216) return 8;
  if (sectors < 33554432) return 16;
  if (sectors < 67108864) return 32;
  return 64;
}

// The generator seeds itself from the system's entropy when made.
u32 randomSerial() {
  Ref<RandomInt> r = Random::create();
  return r ? r->next(0xFFFFFFFFu) : 0;
}

// Attaches a transfer buffer for the duration of a format and detaches it on every path.
class AttachedMem {
 public:
  AttachedMem(const Ref<BlockDev>& dev, const Ref<PMem>& mem) : dev_(dev) {
    ok_ = mem && dev->setMemory(mem);
  }
  ~AttachedMem() {
    if (ok_) dev_->setMemory(nullptr);
  }
  bool ok() const { return ok_; }

 private:
  Ref<BlockDev> dev_;
  bool ok_ = false;
};

// Writes count sectors of zeros from the (zeroed) buffer starting at first.
bool zeroSectors(const Ref<BlockDev>& dev, u64 first, u64 count) {
  while (count) {
    u32 n = count < kBuf / 512 ? static_cast<u32>(count) : kBuf / 512;
    if (dev->writeMem(first, n, 0) != n) return false;
    first += n;
    count -= n;
  }
  return true;
}
}  // namespace

bool FAT32FileSystem::format(const Ref<BlockDev>& dev, const Ref<String>& label, bool forceFat32,
                             u32 maximumSectors) {
  if (!dev) return false;
  // The layout below is counted in 512-byte sectors; on other sector sizes it would not match
  // the boot sector it writes.
  if (dev->blockSize() != 512) {
    logNum(3, "FAT32 format needs 512-byte sectors; block size: ", dev->blockSize());
    return false;
  }
  u64 count = dev->blockCount();
  u64 sectors = count <= 0xFFFFFFFFull && count <= maximumSectors ? count : maximumSectors;
  if (!forceFat32 && sectors < 4194304) {
    log(3, "Volume fits FAT16; FAT32 format refused");
    return false;
  }
  u32 spc = fat32ClusterSize(sectors);
  if (spc == 0) {
    log(3, "Volume too small for FAT32");
    return false;
  }
  u64 spf = (sectors - kReserved + (spc * 128ull + 1) - 1) / (spc * 128ull + 1);
  u64 clusters = (sectors - kReserved - 2 * spf) / spc;
  if (clusters < 65525 || clusters > 0x0FFFFFF5) {
    log(3, "FAT32 layout impossible for this size");
    return false;
  }
  log(1, "Creating PMem, size = 65536");
  Ref<PMem> mem = PMem::create(kBuf);
  AttachedMem attach(dev, mem);
  if (!attach.ok()) {
    log(3, "Couldn't attach format buffer");
    return false;
  }
  u8* b = mem->address();
  Mem::fill8(b, 0, 16384);
  b[0] = 0xEB;
  b[1] = 0x3E;
  b[2] = 0x90;
  Mem::copy(b + 3, "Tarvik", 6);
  le::put16(b + kBpsOff, 512);
  b[kSpcOff] = static_cast<u8>(spc);
  le::put16(b + kResOff, kReserved);
  b[kNumFatsOff] = 2;
  b[kMediaOff] = 0xF8;
  le::put16(b + kSptOff, 63);
  le::put16(b + kHeadsOff, 255);
  le::put32(b + kTot32Off, static_cast<u32>(sectors));
  le::put32(b + kSpf32Off, static_cast<u32>(spf));
  le::put32(b + kRootClusOff, 2);
  le::put16(b + kFsInfoOff, 1);
  le::put16(b + kBackupBootOff, 6);
  b[0x40] = 0x80;
  b[0x42] = 0x29;
  le::put32(b + kSerial32Off, randomSerial());
  u32 ll = label ? label->length() : 0;
  if (ll > 11) ll = 11;
  // A volume without a label carries "NO NAME" in its boot sector; zeros there are no valid
  // label, and checkers offer to remove them.
  if (ll)
    Mem::copy(b + kLabel32Off, label->chars(), ll);
  else
    Mem::copy(b + kLabel32Off, kNoLabel, 11);
  Mem::copy(b + kFsType32Off, "FAT32   ", 8);
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  Mem::copy(b + 6 * 512, b, 512);
  u8* fi = b + 512;
  le::put32(fi, kFsInfoLeadSig);
  le::put32(fi + kFsInfoStructOff, kFsInfoStructSig);
  le::put32(fi + kFsInfoFreeOff, static_cast<u32>(clusters - 1));
  le::put32(fi + kFsInfoNextOff, 3);
  fi[510] = 0x55;
  fi[511] = 0xAA;
  if (dev->writeMem(0, kReserved, 0) != kReserved) return false;

  Mem::fill8(b, 0, kBuf);
  for (u32 k = 0; k < 2; ++k)
    if (!zeroSectors(dev, kReserved + k * spf + 1, spf - 1)) return false;
  const u64 rootSector = kReserved + 2 * spf;
  if (!zeroSectors(dev, rootSector, spc)) return false;
  if (ll) {
    Mem::fill8(b, ' ', 11);
    Mem::copy(b, label->chars(), ll);
    b[kDirAttrOff] = kAttrLabel;
    FATDirBase::stampNew(b);
    bool ok = dev->writeMem(rootSector, 1, 0) == 1;
    Mem::fill8(b, 0, 32);
    if (!ok) return false;
  }
  le::put32(b, 0x0FFFFFF8);
  le::put32(b + 4, 0x0FFFFFFF);
  le::put32(b + 8, 0x0FFFFFF8);
  for (u32 k = 0; k < 2; ++k)
    if (dev->writeMem(kReserved + k * spf, 1, 0) != 1) return false;
  return true;
}
