// Size, resize, serial number, label and bad clusters of an NTFS volume.
#include <algorithm>
#include <atomic>

#include "basekit/codepage.h"
#include "fs/ntfs/volume/ntfs_structures.h"
#include "fs/ntfs/volume/ntfs_volume.h"
#include "ntfs_log.h"

using namespace ntfs;
using namespace ntfsvol;

namespace {
constexpr u64 kMaxSectors = u64{1} << 39;

// The caller polls the progress counters from another thread.
void progress(u32* p, u64 v) {
  if (p) std::atomic_ref<u32>(*p).store(static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)),
                                        std::memory_order_relaxed);
}

// Sets or clears the bits [first, first + count) that fall into buf, whose bit 0 is bit base.
void applyBits(u8* buf, u64 base, u64 bits, u64 first, u64 count, bool set) {
  if (count == 0) return;
  u64 lo = std::max(first, base);
  u64 hi = std::min(first + count, base + bits);
  for (u64 b = lo; b < hi; ++b) {
    u64 i = b - base;
    if (set) {
      buf[i / 8] = static_cast<u8>(buf[i / 8] | (1u << (i % 8)));
    } else {
      buf[i / 8] = static_cast<u8>(buf[i / 8] & ~(1u << (i % 8)));
    }
  }
}
}  // namespace

u64 NTFSFileSystem::getTotalBlocks() {
  // Sectors 0 to S: the volume and its backup boot sector.
  return boot_->totalSectors() + 1;
}

u64 NTFSFileSystem::minimumBlocks() {
  // Dropping the last cluster is possible only when the bitmap shows it free.
  u64 c = boot_->clusterCount();
  u64 s = boot_->sectorsPerCluster();
  if (c > 16 && !isClusterUsed(c - 1)) return c * s;
  return getTotalBlocks();
}

bool NTFSFileSystem::getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
  if (minimum) *minimum = minimumBlocks();
  if (maximum) *maximum = kMaxSectors;
  if (hardMaximum) *hardMaximum = ~u64{0};
  return true;
}

bool NTFSFileSystem::getSerial(void* buffer, u32 size) {
  if (!buffer || size != 8) return false;
  const Ref<BlockDev>& dev = boot_->device();
  std::vector<u8> sector(dev->blockSize());
  if (dev->read(0, 1, sector.data()) != 1) {
    logText(kError, "NTFS: boot sector unreadable for the serial number");
    return false;
  }
  Mem::copy(buffer, sector.data() + 0x48, 8);
  return true;
}

bool NTFSFileSystem::writeBootField(u32 offset, const void* bytes, u32 len) {
  if (boot_->writeBytes(bytes, len, 0, offset) != len) return false;
  // The backup boot sector carries the same fields: the format's checkers compare the two, and a
  // volume repaired from the backup keeps them.
  const Ref<BlockDev>& dev = boot_->device();
  u64 backup = boot_->totalSectors();
  if (backup >= dev->blockCount()) return true;
  std::vector<u8> sector(dev->blockSize());
  if (dev->read(backup, 1, sector.data()) != 1 || !Mem::equal(sector.data() + 3, "NTFS    ", 8)) {
    logText(kWarning, "NTFS: no backup boot sector to keep in step");
    return true;
  }
  Mem::copy(sector.data() + offset, bytes, len);
  if (dev->write(backup, 1, sector.data()) != 1) {
    logText(kError, "NTFS: backup boot sector not written");
    return false;
  }
  boot_->dropBuffer();
  return true;
}

bool NTFSFileSystem::setSerial(const void* buffer, u32 size) {
  if (!buffer || size != 8) return false;
  if (!writeBootField(0x48, buffer, 8)) {
    logText(kError, "NTFS: serial number not written");
    return false;
  }
  return true;
}

bool NTFSFileSystem::setGeometry(u32 heads, u32 sectorsPerTrack, u32) {
  u8 v[4];
  le::put16(v, static_cast<u16>(sectorsPerTrack));
  le::put16(v + 2, static_cast<u16>(heads));
  if (!writeBootField(0x18, v, 4)) {
    logText(kError, "NTFS: geometry not written");
    return false;
  }
  return true;
}

Ref<String> NTFSFileSystem::getLabel() {
  Ref<NTFSVolRecord> r = readRecord(kRecordVolume);
  Ref<NTFSVolAttribute> a = r ? r->attribute(kAttrVolumeName) : nullptr;
  if (!a || a->nonResident()) return S("");
  // UTF-16 on the volume, the project code page here; a label ends at its first 0 unit.
  u32 units = a->valueLength() / 2;
  std::vector<u16> text;
  for (u32 i = 0; i < units; ++i) {
    u16 u = le::get16(a->value() + 2 * i);
    if (u == 0) break;
    text.push_back(u);
  }
  Ref<String> label = CodePage::fromUtf16(text.data(), static_cast<u32>(text.size()));
  return label ? label : S("");
}

bool NTFSFileSystem::clearBadBlocks() {
  const Geometry& g = boot_->geometry();
  Ref<NTFSVolRecord> rec = readRecord(badRec_->number());
  Ref<NTFSVolAttribute> bad = rec ? rec->attribute(kAttrData, kNameBad, 4) : nullptr;
  // Only a list held whole in its record is rewritten; extents elsewhere would be left behind.
  const RunList* listed = bad && bad->isComplete(g.clusterCount, g.clusterBytes) &&
                                  !rec->hasAttribute(kAttrAttributeList)
                              ? bad->runs(g.clusterCount)
                              : nullptr;
  if (!listed) {
    logText(kError, "NTFS: $BadClus unreadable");
    return false;
  }
  const RunList old = *listed;  // setRuns replaces the attribute's own list
  RunList fresh;
  fresh.runs.push_back(Run{kNoLcn, g.clusterCount, 1});
  if (!bad->setRuns(fresh, version_ >= 0x300, g.clusterBytes)) return false;
  bad->setSizes(g.clusterCount * g.clusterBytes, 0);
  std::vector<u8> probe;
  if (!rec->serialise(probe)) {
    logText(kError, "NTFS: $BadClus record cannot take the new run list");
    return false;
  }
  for (const Run& r : old.runs) {
    if (r.sparse) continue;
    if (!clearClusters(r.lcn, r.length)) {
      logText(kError, "NTFS: bitmap write failed while clearing bad clusters");
      return false;
    }
  }
  freeCache_ = ~u64{0};
  if (!writeRecord(rec->number(), rec)) return false;
  badRec_ = rec;
  badData_ = bad;
  return true;
}

bool NTFSFileSystem::writeBackupBoot(u64 sector, u64 totalSectors) {
  const Ref<BlockDev>& dev = boot_->device();
  u32 bs = dev->blockSize();
  if (sector >= dev->blockCount()) return false;
  std::vector<u8> buf(bs);
  if (dev->read(0, 1, buf.data()) != 1) return false;
  le::put64(buf.data() + 0x28, totalSectors);
  if (dev->write(sector, 1, buf.data()) != 1) {
    logText(kError, "NTFS: backup boot sector not written");
    return false;
  }
  boot_->dropBuffer();
  return true;
}

bool NTFSFileSystem::resize(u64 t, u32* done, u32* total) {
  u64 blocks = boot_->device()->blockCount();
  if (t > blocks) {
    logText(kError, "NTFS resize refused: ", "the new size reaches past the partition");
    return false;
  }
  u64 minimum = minimumBlocks();
  if (t < minimum) t = minimum;
  if (t > kMaxSectors) t = kMaxSectors;
  u64 s = boot_->sectorsPerCluster();
  u64 n = (t - 1) / s;
  u64 c = boot_->clusterCount();
  if (n == c) {
    if (t - 1 >= boot_->totalSectors()) return false;  // the clusters and the backup fit
    // Same clusters, but the sectors past the last cluster reach beyond the partition: the
    // volume ends earlier and its backup boot sector moves inside.
    bool ok = writeBackupBoot(t - 1, t - 1) && boot_->setTotalSectors(t - 1);
    if (!ok) logText(kError, "NTFS resize failed: ", "boot sectors not written");
    boot_->dropBuffer();
    return ok;
  }
  // The volume ends one sector before the partition does: the backup boot sector takes the
  // partition's last sector, where the format's checkers look for it.
  bool ok = n > c ? grow(t - 1, done, total) : shrink(t - 1);
  // Whatever happened, what is cached may no longer hold.
  freeCache_ = ~u64{0};
  windowStart_ = ~u64{0};
  windowLen_ = 0;
  boot_->dropBuffer();
  return ok;
}

bool NTFSFileSystem::loadSizeRecords(SizeRecords* r) {
  u64 c = boot_->clusterCount();
  r->bitmap = readRecord(bitmapRec_->number());
  r->bad = readRecord(badRec_->number());
  r->bitmapData = r->bitmap ? r->bitmap->attribute(kAttrData) : nullptr;
  r->badData = r->bad ? r->bad->attribute(kAttrData, kNameBad, 4) : nullptr;
  const RunList* bm = r->bitmapData ? r->bitmapData->runs(c) : nullptr;
  const RunList* bad = r->badData ? r->badData->runs(c) : nullptr;
  // Both lists are rewritten whole, so neither may have extents in other records.
  bool whole = r->bitmap && r->bad && !r->bitmap->hasAttribute(kAttrAttributeList) &&
               !r->bad->hasAttribute(kAttrAttributeList) &&
               r->badData && r->badData->isComplete(c, boot_->clusterBytes());
  if (!bm || !bad || !whole) {
    logText(kError, "NTFS resize refused: ", "$Bitmap or $BadClus unreadable");
    return false;
  }
  r->bitmapRuns = *bm;
  r->badRuns = *bad;
  return true;
}

bool NTFSFileSystem::setSizeRecords(SizeRecords& r, const RunList& bitmapRuns,
                                    const RunList& badRuns, u64 n) {
  u32 cb = boot_->clusterBytes();
  u64 bytes = (n + 63) / 64 * 8;
  bool v3 = version_ >= 0x300;
  if (!r.bitmapData->setRuns(bitmapRuns, v3, cb) || !r.badData->setRuns(badRuns, v3, cb)) {
    return false;
  }
  r.bitmapData->setSizes(bytes, bytes);
  // $Bad spans the whole volume and holds no initialised data.
  r.badData->setSizes(n * cb, 0);
  std::vector<u8> probe;
  if (!r.bitmap->serialise(probe) || !r.bad->serialise(probe)) {
    logText(kError, "NTFS resize refused: ", "the records cannot take the new run lists");
    return false;
  }
  return true;
}

bool NTFSFileSystem::commitSize(SizeRecords& r, u64 sectors) {
  // The backup boot sector moves to the sector after the new last one, carrying the new size;
  // the boot sector itself changes last, so that an interrupted resize leaves the old size in
  // force.
  if (!writeBackupBoot(sectors, sectors)) {
    logText(kError, "NTFS resize failed: ", "backup boot sector not written");
    return false;
  }
  if (!writeRecord(r.bitmap->number(), r.bitmap)) return false;
  if (!writeRecord(r.bad->number(), r.bad)) return false;
  if (!boot_->setTotalSectors(sectors)) {
    logText(kError, "NTFS resize failed: ", "boot sector not written");
    return false;
  }
  bitmapRec_ = r.bitmap;
  badRec_ = r.bad;
  badData_ = r.badData;
  logNumber(kInfo, "NTFS volume resized to sectors: ", sectors);
  return reopenBitmap();
}

bool NTFSFileSystem::grow(u64 sectors, u32* done, u32* total) {
  const Geometry g = boot_->geometry();
  u64 c = g.clusterCount;
  u64 n = sectors / g.sectorsPerCluster;
  u64 cb = g.clusterBytes;
  u64 bytes = (n + 63) / 64 * 8;
  u64 k = (bytes + cb - 1) / cb;
  SizeRecords rec;
  if (!loadSizeRecords(&rec)) return false;
  u64 hint = 0;
  for (const Run& r : rec.bitmapRuns.runs) {
    if (!r.sparse) hint = r.lcn + r.length;
  }
  u64 start = 0;
  if (!findFreeRun(hint, k, &start)) {
    if (c + k + 1 >= n) {
      logText(kError, "NTFS resize refused: ", "no room for the larger bitmap");
      return false;
    }
    start = c + 1;  // in the added space, after the old backup boot sector's cluster
  }
  if (k * cb * 8 < n) return false;
  RunList newBm;
  newBm.runs.push_back(Run{start, k, 0});
  RunList newBad = rec.badRuns;
  u64 badTotal = newBad.sum(true, true);
  if (badTotal < n) newBad.runs.push_back(Run{kNoLcn, n - badTotal, 1});
  newBad.merge();
  // Both records are changed and checked before anything is written.
  if (!setSizeRecords(rec, newBm, newBad, n)) return false;

  if (done && total) {
    progress(total, n);
    progress(done, 0);
  }
  // The new bitmap, one cluster at a time: the old bits, the added clusters free, the clusters
  // of the old bitmap free, its own clusters used, and everything past the end used.
  std::vector<u8> buf(cb);
  u64 oldBytes = bitmapStream_->size();
  for (u64 i = 0; i < k; ++i) {
    u64 base = i * cb;  // byte index of this cluster in the bitmap
    Mem::fill8(buf.data(), 0, cb);
    if (base < oldBytes) {
      u32 want = static_cast<u32>(std::min<u64>(cb, oldBytes - base));
      bitmapStream_->seek(static_cast<i64>(base), false);
      if (bitmapStream_->read(buf.data(), want) != want) {
        logText(kError, "NTFS resize failed: ", "old bitmap unreadable");
        return false;
      }
    }
    u64 bitBase = base * 8, bits = cb * 8;
    applyBits(buf.data(), bitBase, bits, c, n - c, false);
    for (const Run& r : rec.bitmapRuns.runs) {
      if (!r.sparse) applyBits(buf.data(), bitBase, bits, r.lcn, r.length, false);
    }
    if (bytes * 8 > n) applyBits(buf.data(), bitBase, bits, n, bytes * 8 - n, true);
    applyBits(buf.data(), bitBase, bits, start, k, true);
    // Bytes past the bitmap's data size stay zero.
    if (base + cb > bytes) {
      u64 from = bytes > base ? bytes - base : 0;
      Mem::fill8(buf.data() + from, 0, cb - from);
    }
    if (boot_->writeBytes(buf.data(), static_cast<u32>(cb), start + i, 0) != cb) {
      logText(kError, "NTFS resize failed: ", "new bitmap not written");
      return false;
    }
    if (done && total) progress(done, std::min(n, (i + 1) * cb * 8));
  }
  if (!commitSize(rec, sectors)) return false;
  if (done && total) progress(done, n);
  return true;
}

bool NTFSFileSystem::shrink(u64 sectors) {
  u64 c = boot_->clusterCount();
  u64 n = sectors / boot_->sectorsPerCluster();
  u64 cb = boot_->clusterBytes();
  // Nothing is moved, so every cluster that falls away must be free.
  for (u64 x = n; x < c; ++x) {
    if (isClusterUsed(x)) {
      logText(kError, "NTFS resize refused: ", "clusters past the new end are in use");
      return false;
    }
  }
  u64 bytes = (n + 63) / 64 * 8;
  SizeRecords rec;
  if (!loadSizeRecords(&rec)) return false;
  RunList newBm = rec.bitmapRuns;
  RunList cutOff = newBm.cut((bytes + cb - 1) / cb);  // keep the clusters still needed
  RunList newBad = rec.badRuns;
  newBad.cut(n);
  if (!setSizeRecords(rec, newBm, newBad, n)) return false;
  for (const Run& r : cutOff.runs) {
    if (!r.sparse && !clearClusters(r.lcn, r.length)) return false;
  }
  if (bytes * 8 > n && !setClusters(n, bytes * 8 - n)) return false;
  return commitSize(rec, sectors);
}
