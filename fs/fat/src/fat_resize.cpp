// Enlarging FAT16 and FAT32 volumes in place after a copy placed their areas with the shifts
// that getResizeShift predicted; a FAT16 volume that outgrows its cluster-size row becomes FAT32.
#include <vector>

#include "fat_log.h"
#include "fs/fat/fat_dir.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_resizeplan.h"
#include "fs/fat/fat_structs.h"

using namespace fat;

bool FATFileSystem::getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
  const u64 total = geo_.totalSectors;
  // Independent of the mount mode and the device: a copy asks the source what the target will do.
  bool can = geo_.type != 0 &&
             (geo_.type == 2 || fat16RowLimit(geo_.sectorsPerCluster) != 0);
  // Volumes are never shrunk: the smallest size is the current one.
  u64 hard = static_cast<u64>(geo_.sectorsPerCluster) * 0x10000000ull;
  if (hard > 0xFFFFFFFFull) hard = 0xFFFFFFFFull;
  u64 max = static_cast<u64>(geo_.sectorsPerCluster) * 0x4000000ull;
  if (max > hard) max = hard;
  if (minimum) *minimum = total;
  if (maximum) *maximum = can ? max : total;
  if (hardMaximum) *hardMaximum = can ? hard : total;
  return can;
}

u64 FATFileSystem::getResizeShift(u64 t) {
  MonLock l(*mon_);
  FatResizePlan p;
  if (!planFatResize(geo_, t, p)) return 0;
  if (lastPos_ >= 3 && lastPos_ <= 258) return fatCopyShift(geo_, p, lastPos_ - 3);
  if (lastPos_ == 259 || lastPos_ == 260) return fatDataShift(geo_, p);
  return 0;
}

bool FATFileSystem::zeroFatTails(u64 newSpf, u32 oldClusters, u32 entryBytes, u32* done,
                                 u32* total) {
  const u32 bps = geo_.bytesPerSector;
  std::vector<u8> zero(static_cast<size_t>(bps) * 16, 0), sec(bps);
  const u64 off = (static_cast<u64>(oldClusters) + 2) * entryBytes;
  const u64 perCopy = newSpf - off / bps;
  if (total) *total = static_cast<u32>(perCopy * geo_.numFats);
  u64 written = 0;
  for (u32 i = 0; i < geo_.numFats; ++i) {
    u64 base = geo_.reservedSectors + i * newSpf, s = base + off / bps;
    const u64 end = base + newSpf;
    if (off % bps) {
      if (dev_->read(s, 1, sec.data()) != 1) return false;
      Mem::fill8(sec.data() + off % bps, 0, bps - off % bps);
      if (dev_->write(s, 1, sec.data()) != 1) return false;
      ++s;
      ++written;
    }
    while (s < end) {
      u32 n = end - s < 16 ? static_cast<u32>(end - s) : 16;
      if (dev_->write(s, n, zero.data()) != n) return false;
      s += n;
      written += n;
      if (done) *done = static_cast<u32>(written);
    }
  }
  return true;
}

bool FATFileSystem::resize(u64 t, u32* done, u32* total) {
  MonLock l(*mon_);
  FatResizePlan p;
  if (readOnly_ || !planFatResize(geo_, t, p)) {
    log(3, "Resize refused");
    return false;
  }
  if (t > dev_->blockCount()) {
    log(3, "Resize beyond the end of the device refused");
    return false;
  }
  logNum(1, "New FAT size: ", p.spf);
  // Nothing cached may be written over the new layout.
  if (!flushLocked()) return false;
  data_->drop();
  bool ok;
  if (p.convert) ok = convertToFat32(t, done, total);
  else if (geo_.type == 1) ok = growFat16(t, done, total);
  else ok = growFat32(t, done, total);
  if (!ok) log(3, "Resize failed");
  return ok;
}

namespace {
// Geometry after growth to t sectors with FAT size f and cluster count c.
void applyGrowth(FatGeometry& g, u64 t, u64 f, u32 c) {
  g.totalSectors = t;
  g.sectorsPerFat = f;
  g.firstDataSector = g.reservedSectors + g.numFats * f + g.rootDirSectors;
  g.clusterCount = c;
}
}  // namespace

bool FATFileSystem::growFat16(u64 t, u32* done, u32* total) {
  FatResizePlan p;
  if (!planFatResize(geo_, t, p)) return false;
  const u32 oldC = geo_.clusterCount;
  for (u32 i = 0; i < tables_.size(); ++i)
    tables_[i]->setDomain(geo_.reservedSectors + i * p.spf, geo_.reservedSectors + (i + 1) * p.spf);
  if (!zeroFatTails(p.spf, oldC, 2, done, total)) return false;
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  le::put16(boot.data() + kTot16Off, t < 0x10000 ? static_cast<u16>(t) : 0);
  le::put16(boot.data() + kSpf16Off, static_cast<u16>(p.spf));
  le::put32(boot.data() + kTot32Off, t < 0x10000 ? 0 : static_cast<u32>(t));
  if (!writeBoot(boot, 0)) return false;
  applyGrowth(geo_, t, p.spf, p.clusters);
  if (freeCache_ != ~0ull) freeCache_ += static_cast<u64>(p.clusters - oldC) * geo_.sectorsPerCluster;
  root_ = FATRootDir::create(this, geo_.reservedSectors + geo_.numFats * p.spf,
                             geo_.rootEntries * kDirEntrySize);
  return root_ != nullptr;
}

bool FATFileSystem::growFat32(u64 t, u32* done, u32* total) {
  FatResizePlan p;
  if (!planFatResize(geo_, t, p)) return false;
  const u32 oldC = geo_.clusterCount;
  // The free count must come from the old table, before the layout changes.
  getFreeBlocks();
  for (u32 i = 0; i < tables_.size(); ++i)
    tables_[i]->setDomain(geo_.reservedSectors + i * p.spf, geo_.reservedSectors + (i + 1) * p.spf);
  if (!zeroFatTails(p.spf, oldC, 4, done, total)) return false;
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  const std::vector<u8> old = boot;
  le::put16(boot.data() + kTot16Off, 0);
  le::put32(boot.data() + kTot32Off, static_cast<u32>(t));
  le::put32(boot.data() + kSpf32Off, static_cast<u32>(p.spf));
  u64 newFree = freeCache_ + static_cast<u64>(p.clusters - oldC) * geo_.sectorsPerCluster;
  changed_ = true;
  if (fsInfoSector_ &&
      !writeFsInfoLocked(static_cast<u32>(newFree / geo_.sectorsPerCluster), 0xFFFFFFFFu))
    return false;
  // The backup boot sector follows only where it really is one (same parameters as sector 0).
  u32 bk = le::get16(old.data() + kBackupBootOff);
  if (bk >= 1 && bk < geo_.reservedSectors && bk != fsInfoSector_) {
    std::vector<u8> b(blockSize_);
    if (dev_->read(bk, 1, b.data()) != 1) return false;
    if (Mem::equal(b.data(), old.data(), 90) && !writeBoot(boot, bk)) return false;
  }
  if (!writeBoot(boot, 0)) return false;
  applyGrowth(geo_, t, p.spf, p.clusters);
  freeCache_ = newFree;
  nextFree_ = ~0u;
  return true;
}

bool FATFileSystem::convertToFat32(u64 t, u32* done, u32* total) {
  FatResizePlan p;
  if (!planFatResize(geo_, t, p) || !p.convert) return false;
  const u32 bps = geo_.bytesPerSector, n = geo_.numFats, s = geo_.sectorsPerCluster;
  const u32 oldC = geo_.clusterCount, r = p.reserved;
  const u64 f = p.spf, d = geo_.rootDirSectors;
  logNum(1, "new_clustercount: ", p.clusters);
  // Where the copy placed the old root directory and the old FAT copy 0.
  std::vector<u8> root(static_cast<size_t>(d) * bps), oldFat(static_cast<size_t>(geo_.sectorsPerFat) * bps);
  if (dev_->read(r + n * f - d, static_cast<u32>(d), root.data()) != d) return false;
  if (dev_->read(r, static_cast<u32>(geo_.sectorsPerFat), oldFat.data()) != geo_.sectorsPerFat)
    return false;
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  const u8 media = boot[kMediaOff];
  // The new table in memory: 16-bit values widened; ends, bad and reserved marks keep meaning.
  std::vector<u32> fat(static_cast<size_t>(p.clusters) + 2, 0);
  fat[0] = 0x0FFFFF00u | media;
  fat[1] = 0x0FFFFFFFu;
  u32 used = 0;
  for (u32 c = 2; c <= oldC + 1; ++c) {
    u32 v = le::get16(oldFat.data() + 2 * c);
    if (v == 0) continue;
    if (v >= 0xFFF0) v |= 0x0FFF0000u;
    else if (v < 2 || v > oldC + 1) v = 0x0FFFFFF8u;  // a link off the volume ends its chain
    fat[c] = v;
    ++used;
  }
  // The root directory moves into a chain of its own.
  const u32 cb = bps * s;
  u32 rootClusters = static_cast<u32>((d * bps + cb - 1) / cb);
  if (!rootClusters) rootClusters = 1;
  std::vector<u32> rootChain;
  for (u32 c = 2; c <= p.clusters + 1 && rootChain.size() < rootClusters; ++c)
    if (fat[c] == 0) rootChain.push_back(c);
  if (rootChain.size() < rootClusters) {
    log(3, "No room for the root directory");
    return false;
  }
  for (size_t k = 0; k < rootChain.size(); ++k)
    fat[rootChain[k]] = k + 1 < rootChain.size() ? rootChain[k + 1] : 0x0FFFFFF8u;
  used += rootClusters;
  const u64 dataStart = r + static_cast<u64>(n) * f;
  // Root directory contents first (into free clusters), then the tables, the FSInfo and the
  // backup boot sector; sector 0 last, so that the volume changes type only when all is there.
  std::vector<u8> clus(cb);
  for (u32 k = 0; k < rootClusters; ++k) {
    Mem::fill8(clus.data(), 0, cb);
    u64 from = static_cast<u64>(k) * cb;
    if (from < root.size()) Mem::copy(clus.data(), root.data() + from, std::min<u64>(cb, root.size() - from));
    u64 sec = dataStart + static_cast<u64>(rootChain[k] - 2) * s;
    if (dev_->write(sec, s, clus.data()) != s) return false;
  }
  const u32 chunk = 256;
  std::vector<u8> buf(static_cast<size_t>(chunk) * bps);
  if (total) *total = static_cast<u32>(f * n);
  u64 written = 0;
  for (u32 k = 0; k < n; ++k) {
    for (u64 sec = 0; sec < f; sec += chunk) {
      u32 cnt = f - sec < chunk ? static_cast<u32>(f - sec) : chunk;
      Mem::fill8(buf.data(), 0, buf.size());
      u64 e0 = sec * (bps / 4), e1 = std::min<u64>(fat.size(), e0 + cnt * (bps / 4));
      for (u64 e = e0; e < e1; ++e) le::put32(buf.data() + (e - e0) * 4, fat[e]);
      if (dev_->write(r + k * f + sec, cnt, buf.data()) != cnt) {
        logNum(4, "Write error while updating FAT. # of errors: ", cnt);
        return false;
      }
      written += cnt;
      if (done) *done = static_cast<u32>(written);
    }
  }
  std::vector<u8> fsi(bps, 0);
  le::put32(fsi.data(), kFsInfoLeadSig);
  le::put32(fsi.data() + kFsInfoStructOff, kFsInfoStructSig);
  le::put32(fsi.data() + kFsInfoFreeOff, p.clusters - used);
  le::put32(fsi.data() + kFsInfoNextOff, 0xFFFFFFFFu);
  fsi[510] = 0x55;
  fsi[511] = 0xAA;
  if (dev_->write(1, 1, fsi.data()) != 1) return false;
  std::vector<u8> nb = boot;
  le::put16(nb.data() + kResOff, static_cast<u16>(r));
  le::put16(nb.data() + kRootEntOff, 0);
  le::put16(nb.data() + kTot16Off, 0);
  le::put16(nb.data() + kSpf16Off, 0);
  le::put32(nb.data() + kTot32Off, static_cast<u32>(t));
  u8 ext[26];
  Mem::copy(ext, boot.data() + 0x24, 26);  // drive, reserved, signature, serial, label, type
  Mem::fill8(nb.data() + 0x24, 0, 0x5A - 0x24);
  le::put32(nb.data() + kSpf32Off, static_cast<u32>(f));
  le::put32(nb.data() + kRootClusOff, rootChain[0]);
  le::put16(nb.data() + kFsInfoOff, 1);
  le::put16(nb.data() + kBackupBootOff, 6);
  Mem::copy(nb.data() + 0x40, ext, 3 + 4 + 11);
  Mem::copy(nb.data() + kFsType32Off, "FAT32   ", 8);
  logNum(1, "First cluster of root dir: ", rootChain[0]);
  if (dev_->write(6, 1, nb.data()) != 1) return false;
  if (dev_->write(0, 1, nb.data()) != 1) return false;
  // This object described the FAT16 volume: it must be mounted again to be used.
  geo_.totalSectors = t;
  readOnly_ = true;
  root_ = nullptr;
  return true;
}
