/*
 * Turns a block device holding a FAT volume into a usable file system. mount checks the boot
 * sector against the device, picks a subclass by FAT width and lets init set up the table windows,
 * the data buffer and the root directory. Chains are then read and changed through getEntryLocked
 * and setEntryLocked, which the subclasses supply, while file contents go through data_. Methods
 * ending in Locked expect the caller to hold mon_. The first change marks the FSInfo hint unknown
 * on disk, and the destructor writes real numbers back after flushing.
 */
#include "fs/fat/fat_filesystem.h"


#include <cassert>

#include "fat_log.h"
#include "fs/fat/fat_dir.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_options.h"
#include "fs/fat/fat_structs.h"
#include "svc/platform/rtc.h"

using namespace fat;

namespace {
constexpr u32 kFatBufferBlocks = 16;
}

// ---------------------------------------------------------------- recognising and mounting

bool FATFileSystem::recognize(const u8* boot, u32 length, FileSystemInfo* info) {
  // parse insists on at least 90 bytes of boot data before it succeeds. info is optional, so a
  // caller may ask only whether the volume is FAT.
  FatGeometry g;
  if (!g.parse(boot, length)) return false;
  if (info) {
    info->type = static_cast<u32>(g.type);
    info->totalUnits = g.clusterCount;
    // Zero here stands for "not counted": finding the free clusters would take a read of the whole
    // FAT, and only the boot data is at hand.
    info->freeUnits = 0;
    info->unitSize = g.clusterBytes();
    u32 lo = g.type == 2 ? kLabel32Off : kLabel16Off;
    u32 so = g.type == 2 ? kSerial32Off : kSerial16Off;
    // The label is the raw 11-byte field from the boot sector with its space padding, unlike
    // getLabel, which searches the root directory and trims the name.
    info->label = String::create(reinterpret_cast<const char*>(boot + lo), 11);
    info->serial.assign(boot + so, boot + so + 4);
  }
  return true;
}

// Returns null on each failure, so a caller never gets a half-built volume. A volume smaller than
// its device is accepted; one that claims more sectors than the device has is refused before
// anything beyond block 0 is read.
Ref<FATFileSystem> FATFileSystem::mount(const Ref<BlockDev>& dev, bool readOnly) {
  if (!dev) return nullptr;
  u32 bs = dev->blockSize();
  if (bs < 512 || bs > 4096) return nullptr;
  std::vector<u8> boot(bs);
  if (dev->read(0, 1, boot.data()) != 1) {
    log(3, "Couldn't read boot block");
    return nullptr;
  }
  FatGeometry g;
  if (!g.parse(boot.data(), bs)) return nullptr;
  // Sector numbers of the volume are device blocks: a volume laid out for another sector size
  // would be read and written at the wrong places.
  if (g.bytesPerSector != bs) {
    logNum(3, "FAT sector size differs from the device's block size: ", g.bytesPerSector);
    return nullptr;
  }
  if (g.totalSectors > dev->blockCount()) {
    logNum(3, "FAT volume larger than its device, sectors: ", g.totalSectors);
    return nullptr;
  }
  Ref<FATFileSystem> v;
  // The type chosen here fixes how wide a FAT entry is for the life of the object: 0, 1 and 2
  // stand for 12, 16 and 32 bits. entryValue uses the same numbers as its row index.
  if (g.type == 0) v = Ref<FATFileSystem>(new (std::nothrow) FAT12FileSystem());
  else if (g.type == 1) v = Ref<FATFileSystem>(new (std::nothrow) FAT16FileSystem());
  else v = Ref<FATFileSystem>(new (std::nothrow) FAT32FileSystem());
  if (!v) {
    log(3, "Out of memory");
    return nullptr;
  }
  if (!v->init(dev, g, readOnly)) return nullptr;
  // A dirty mark is only logged; the volume is still mounted, and writable if that was asked for.
  if (v->isDirty()) log(4, "FAT file system marked dirty");
  return v;
}

Ref<FileSystem> FATFileSystem::open(const Ref<BlockDev>& dev) { return mount(dev, false); }

bool FATFileSystem::init(const Ref<BlockDev>& dev, const FatGeometry& g, bool readOnly) {
  dev_ = dev;
  geo_ = g;
  readOnly_ = readOnly;
  blockSize_ = dev->blockSize();
  mon_ = Mon::create();
  data_ = FATDataBuffer::create(dev, 65536);
  if (!mon_ || !data_) return false;
  // Each FAT copy gets its own buffer, confined to that copy's sectors; the end given to setDomain
  // is the first sector after the copy. Lookups use tables_[0] alone, while changes go to every
  // copy.
  for (u32 i = 0; i < g.numFats; ++i) {
    Ref<FATTable> t = FATTable::create(dev, kFatBufferBlocks);
    if (!t) return false;
    u64 s = g.reservedSectors + i * g.sectorsPerFat;
    t->setDomain(s, s + g.sectorsPerFat);
    tables_.push_back(t);
  }
  reset(true);
  // FAT12 and FAT16 keep the root directory in a fixed area right behind the last FAT copy. On
  // FAT32 it is an ordinary cluster chain, so the rest of this method applies to FAT32 only.
  if (g.type != 2) {
    root_ = FATRootDir::create(this, g.reservedSectors + g.numFats * g.sectorsPerFat,
                               g.rootEntries * kDirEntrySize);
    return root_ != nullptr;
  }
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  u32 fsi = le::get16(boot.data() + kFsInfoOff);
  // The FSInfo sector must lie inside the reserved area, after the boot sector. fsInfoSector_ is
  // set only once both signatures match, and all later FSInfo writes depend on it being nonzero.
  if (fsi >= 1 && fsi < g.reservedSectors) {
    std::vector<u8> s(blockSize_);
    if (dev_->read(fsi, 1, s.data()) == 1 && le::get32(s.data()) == kFsInfoLeadSig &&
        le::get32(s.data() + kFsInfoStructOff) == kFsInfoStructSig) {
      fsInfoSector_ = fsi;
      u32 fc = le::get32(s.data() + kFsInfoFreeOff);
      // The disk counts free clusters, but freeCache_ counts sectors: 1000 clusters of 8 sectors
      // become 8000. All ones means unknown, and a count above the number of clusters is ignored,
      // which leaves getFreeBlocks to count for itself.
      if (fc != 0xFFFFFFFFu && fc <= g.clusterCount)
        freeCache_ = static_cast<u64>(fc) * g.sectorsPerCluster;
      u32 nf = le::get32(s.data() + kFsInfoNextOff);
      if (isLink(nf)) nextFree_ = nf;
    }
  }
  if (!fsInfoSector_) log(4, "FSInfo sector missing or damaged; not used");
  u32 rc = le::get32(boot.data() + kRootClusOff);
  // A missing or unusable root chain does not fail the mount; root_ just stays null, so code that
  // uses it has to test it first, as getLabel does.
  if (rc == 0) {
    log(4, "RootDir cluster == 0");
    return true;
  }
  ClusterExtentVector runs = walkChain(rc);
  if (runs.empty()) {
    log(3, "Root directory chain unusable");
    return true;
  }
  Ref<FATFile> f = FATFile::create(this, runs);
  if (!f) return false;
  // The root has no directory entry that could hold a size. Marking the file as a directory also
  // makes sync pass over it.
  f->dir_ = true;
  root_ = FATDir::create(this, f, true);
  return root_ != nullptr;
}

FATFileSystem::~FATFileSystem() {
  if (!mon_) return;
  MonLock l(*mon_);
  flushLocked();
  // Only a volume that was changed gets a new hint, because noteChangeLocked has set the one on
  // disk to unknown. The cached sectors are turned back into clusters, and a count that is unknown
  // or too large is written as all ones.
  if (changed_ && fsInfoSector_ && !readOnly_) {
    u32 fc = 0xFFFFFFFFu;
    if (freeCache_ != ~0ull && freeCache_ <= geo_.totalSectors)
      fc = static_cast<u32>(freeCache_ / geo_.sectorsPerCluster);
    writeFsInfoLocked(fc, isLink(nextFree_) ? nextFree_ : 0xFFFFFFFFu);
  }
  // root_ was created with a pointer to this object, so it is let go here, before any member is
  // destroyed.
  root_ = nullptr;
}

// Reads the sector afresh and changes just the two hint fields, so its other bytes stay as they
// are on disk.
bool FATFileSystem::writeFsInfoLocked(u32 freeCount, u32 nextFree) {
  if (!fsInfoSector_ || readOnly_) return false;
  std::vector<u8> s(blockSize_);
  if (dev_->read(fsInfoSector_, 1, s.data()) != 1) return false;
  // Only a sector that still holds an FSInfo structure is changed.
  if (le::get32(s.data()) != kFsInfoLeadSig ||
      le::get32(s.data() + kFsInfoStructOff) != kFsInfoStructSig) {
    log(3, "FSInfo signatures changed; not written");
    return false;
  }
  le::put32(s.data() + kFsInfoFreeOff, freeCount);
  le::put32(s.data() + kFsInfoNextOff, nextFree);
  return dev_->write(fsInfoSector_, 1, s.data()) == 1;
}

// Has to run before a change is made, not after it. changed_ makes this a one-time step per mount,
// so later calls cost no device access.
void FATFileSystem::noteChangeLocked() {
  assert(mon_->heldByCurrent());
  if (changed_) return;
  changed_ = true;
  // While changes are under way the hint on disk must not be trusted by anyone.
  if (fsInfoSector_) writeFsInfoLocked(0xFFFFFFFFu, 0xFFFFFFFFu);
}

bool FATFileSystem::flushLocked() {
  assert(mon_->heldByCurrent());
  bool ok = data_->flush();
  // The flush call stands before "&& ok" on purpose: the other way round, one failure would keep
  // the remaining tables from being flushed.
  for (auto& t : tables_) ok = t->flush() && ok;
  return ok;
}

bool FATFileSystem::sync() {
  MonLock l(*mon_);
  bool ok = true;
  // Open files keep their size in memory until released; a sync puts it into their entries.
  std::vector<Ref<FATFile>> live;
  for (auto& kv : open_)
    if (Ref<FATFile> f = kv.second->get()) live.push_back(f);
  for (auto& f : live)
    if (f->entry_ && !f->readOnly_ && !f->dir_) ok = f->entry_->setSize(f->size_) && ok;
  return flushLocked() && ok;
}

// Reads block 0 straight from the device rather than through data_, and sizes the vector itself,
// so callers can pass an empty one.
bool FATFileSystem::readBoot(std::vector<u8>& boot) {
  boot.assign(blockSize_, 0);
  return dev_->read(0, 1, boot.data()) == 1;
}

bool FATFileSystem::writeBoot(const std::vector<u8>& boot, u64 sector) {
  if (readOnly_) return false;
  return dev_->write(sector, 1, boot.data()) == 1;
}

// ---------------------------------------------------------------- FAT entries

u32 FATFileSystem::entryValue(u32 kind) const {
  // Rows are FAT12, FAT16 and FAT32; columns are free, lowest end-of-chain value, bad cluster and
  // all ones. Since any value from column 1 upwards ends a chain, callers compare with "< end"
  // rather than for equality.
  static const u32 v[3][4] = {{0, 0xFF8, 0xFF7, 0xFFF},
                              {0, 0xFFF8, 0xFFF7, 0xFFFF},
                              {0, 0x0FFFFFF8, 0x0FFFFFF7, 0x0FFFFFFF}};
  return v[geo_.type][kind & 3];
}

u32 FATFileSystem::getEntry(u32 n) {
  MonLock l(*mon_);
  return getEntryLocked(n);
}

bool FATFileSystem::setEntry(u32 n, u32 value) {
  MonLock l(*mon_);
  if (readOnly_) return false;
  noteChangeLocked();
  return setEntryLocked(n, value);
}

template <class F>
bool FATFileSystem::forEachCopyLocked(u64 off, F&& put) {
  assert(mon_->heldByCurrent());
  bool ok = true;
  for (u32 i = 0; i < tables_.size(); ++i) {
    u8* p = tables_[i]->sector(geo_.reservedSectors + i * geo_.sectorsPerFat +
                               off / geo_.bytesPerSector);
    if (!p) {
      ok = false;
      continue;
    }
    put(p + off % geo_.bytesPerSector);
    tables_[i]->markDirty();
  }
  return ok;
}

u32 FAT16FileSystem::getEntryLocked(u32 n) {
  // An entry that is out of range or can't be read is reported as end of chain. That makes a chain
  // walk stop there, and since the value isn't 0, the allocator never takes such a cluster for
  // free.
  if (n >= geo_.clusterCount + 2) return 0xFFF8;
  u64 off = static_cast<u64>(n) * 2;
  u8* p = tables_[0]->sector(geo_.reservedSectors + off / geo_.bytesPerSector);
  if (!p) return 0xFFF8;
  return le::get16(p + off % geo_.bytesPerSector);
}

bool FAT16FileSystem::setEntryLocked(u32 n, u32 value) {
  if (n >= geo_.clusterCount + 2 || readOnly_) return false;
  return forEachCopyLocked(static_cast<u64>(n) * 2, [&](u8* p) {
    le::put16(p, static_cast<u16>(value));
  });
}

u32 FAT32FileSystem::getEntryLocked(u32 n) {
  if (n >= geo_.clusterCount + 2) return 0x0FFFFFF8;
  u64 off = static_cast<u64>(n) * 4;
  u8* p = tables_[0]->sector(geo_.reservedSectors + off / geo_.bytesPerSector);
  if (!p) return 0x0FFFFFF8;
  // The top four bits are masked off, so a free cluster compares equal to 0 whatever they hold.
  return le::get32(p + off % geo_.bytesPerSector) & 0x0FFFFFFF;
}

bool FAT32FileSystem::setEntryLocked(u32 n, u32 value) {
  if (n >= geo_.clusterCount + 2 || readOnly_) return false;
  return forEachCopyLocked(static_cast<u64>(n) * 4, [&](u8* p) {
    // The top four bits belong to the format, not to the chain.
    le::put32(p, (le::get32(p) & 0xF0000000u) | (value & 0x0FFFFFFFu));
  });
}

u32 FAT12FileSystem::getEntryLocked(u32 n) {
  if (n >= geo_.clusterCount + 2) return 0xFF8;
  // Two entries share three bytes, so entry n starts at byte n * 1.5, rounded down. Entries 2 and
  // 3 start at bytes 3 and 4: the even one takes the low 12 bits of its 16-bit word, the odd one
  // the high 12.
  u64 off = static_cast<u64>(n) + n / 2;
  u32 bps = geo_.bytesPerSector;
  u64 sec = geo_.reservedSectors + off / bps;
  u32 at = static_cast<u32>(off % bps);
  u8* p = tables_[0]->sector(sec);
  if (!p) return 0xFF8;
  // The low byte is copied out before the next sector is requested, because that request may move
  // the window p points into.
  u32 lo = p[at], hi;
  if (at + 1 < bps) {
    hi = p[at + 1];
  } else {
    u8* q = tables_[0]->sector(sec + 1);
    if (!q) return 0xFF8;
    hi = q[0];
  }
  u32 word = lo | (hi << 8);
  return (n & 1) ? (word >> 4) : (word & 0xFFF);
}

bool FAT12FileSystem::setEntryLocked(u32 n, u32 value) {
  if (n >= geo_.clusterCount + 2 || readOnly_) return false;
  value &= 0xFFF;
  u64 off = static_cast<u64>(n) + n / 2;
  u32 bps = geo_.bytesPerSector;
  u32 at = static_cast<u32>(off % bps);
  bool ok = true;
  for (u32 i = 0; i < tables_.size(); ++i) {
    u64 sec = geo_.reservedSectors + i * geo_.sectorsPerFat + off / bps;
    u8* p = tables_[i]->sector(sec);
    if (!p) {
      ok = false;
      continue;
    }
    if (at + 1 < bps) {
      u32 word = p[at] | (p[at + 1] << 8);
      word = (n & 1) ? ((value << 4) | (word & 0x000F)) : ((word & 0xF000) | value);
      le::put16(p + at, static_cast<u16>(word));
      tables_[i]->markDirty();
      continue;
    }
    // The word straddles two sectors: each half goes through its own window load.
    if (n & 1) p[at] = static_cast<u8>((p[at] & 0x0F) | ((value & 0x0F) << 4));
    else p[at] = static_cast<u8>(value & 0xFF);
    tables_[i]->markDirty();
    u8* q = tables_[i]->sector(sec + 1);
    if (!q) {
      ok = false;
      continue;
    }
    if (n & 1) q[0] = static_cast<u8>(value >> 4);
    else q[0] = static_cast<u8>((q[0] & 0xF0) | (value >> 8));
    tables_[i]->markDirty();
  }
  return ok;
}

bool FATFileSystem::isDirty() {
  // FAT16 and FAT32 keep two status bits at the top of entry 1, and either one being clear marks
  // the volume dirty. FAT12 entries have no such bits.
  if (geo_.type == 0) return false;
  u32 e1 = getEntry(1);
  if (geo_.type == 1) return (e1 & 0xC000) != 0xC000;
  return (e1 & 0x0C000000) != 0x0C000000;
}

// ---------------------------------------------------------------- allocation

ClusterExtentVector FATFileSystem::allocateClusters(u32 count, u32 previous) {
  MonLock l(*mon_);
  ClusterExtentVector out;
  if (readOnly_ || count == 0) return out;
  const u32 end = entryValue(1), maxC = geo_.clusterCount + 1;
  // previous must be the last cluster of its chain. If it still had a successor, overwriting its
  // entry would cut off the rest of that chain.
  if (previous != 0) {
    if (!isLink(previous) || getEntryLocked(previous) < end) return out;
  }
  noteChangeLocked();
  // Searching right behind the chain's end keeps a growing file in one piece where possible. The
  // FSInfo hint is used only for a new chain.
  u32 from = previous ? previous + 1 : 2;
  if (!previous && geo_.type == 2 && isLink(nextFree_)) from = nextFree_;
  u32 taken = 0;
  while (count > 0) {
    // Find a free cluster from `from`, wrapping once round the volume.
    u32 c = 0;
    for (u64 k = 0; k < geo_.clusterCount; ++k) {
      // With 100 clusters, numbered 2 to 101, and from = 102, the first step gives 2 + 100 % 100 =
      // 2, so a start just past the end wraps to the beginning.
      u32 x = static_cast<u32>(2 + (static_cast<u64>(from) - 2 + k) % geo_.clusterCount);
      if (getEntryLocked(x) == 0) {
        c = x;
        break;
      }
    }
    if (!c) {
      log(4, "Drive full :P");
      break;
    }
    u32 n = 1;
    while (n < count && c + n <= maxC && getEntryLocked(c + n) == 0) ++n;
    // Link the run before hanging it on the chain, so that a failure leaves nothing half-linked.
    bool ok = true;
    u32 done = 0;
    // For c = 10 and n = 3 this writes 10 to 11, 11 to 12 and 12 to end. done also counts an entry
    // whose write failed, so the rollback clears that one too: some FAT copies may already hold
    // the new value.
    for (; done < n && ok; ++done) ok = setEntryLocked(c + done, done + 1 < n ? c + done + 1 : end);
    if (ok && previous) ok = setEntryLocked(previous, c);
    if (!ok) {
      for (u32 k = 0; k < done; ++k) setEntryLocked(c + k, 0);
      log(3, "Couldn't link allocated clusters");
      break;
    }
    // The middle field is the run's position among the clusters of this call. It starts at 0 even
    // when an existing chain is extended.
    out.runs.push_back({c, taken, n});
    taken += n;
    count -= n;
    previous = c + n - 1;
    from = previous + 1 > maxC ? 2 : previous + 1;
  }
  if (taken) {
    nextFree_ = previous + 1 > maxC ? 2 : previous + 1;
    if (freeCache_ != ~0ull) {
      u64 d = static_cast<u64>(taken) * geo_.sectorsPerCluster;
      freeCache_ = freeCache_ > d ? freeCache_ - d : 0;
    }
  }
  return out;
}

// newLast is the cluster that becomes the chain's end; a value below 2 means the whole chain goes
// and nothing is left to terminate.
bool FATFileSystem::freeClusters(const ClusterExtentVector& runs, u32 newLast) {
  MonLock l(*mon_);
  if (readOnly_) return false;
  noteChangeLocked();
  bool ok = true;
  // Cut the chain first: an interruption then leaves lost clusters, never a chain into free ones.
  if (newLast >= 2) ok = setEntryLocked(newLast, entryValue(1));
  u64 freed = 0;
  for (const ClusterExtent& r : runs.runs) {
    for (u32 k = 0; k < r.count; ++k) {
      if (setEntryLocked(r.first + k, 0)) ++freed;
      else ok = false;
    }
  }
  // Only clusters whose entry was cleared in every copy are added. An unknown count stays unknown.
  if (freeCache_ != ~0ull) freeCache_ += freed * geo_.sectorsPerCluster;
  return ok;
}

// Turns a chain into runs of adjacent clusters: 5, 6, 9 gives {5, 0, 2} and {9, 2, 1}, as first
// cluster, position in the chain and count. A chain that breaks off or points to itself yields the
// part before the damage, while one that is too long yields nothing.
ClusterExtentVector FATFileSystem::walkChain(u32 start) {
  MonLock l(*mon_);
  ClusterExtentVector out;
  if (start == 0) return out;
  if (!isLink(start)) {
    logNum(3, "Cluster too large: ", start);
    return out;
  }
  // The cap is 2 GiB of data or the number of clusters on the volume, whichever is smaller; with
  // 4096-byte clusters the first is 524288. It also ends the walk on a loop, which would otherwise
  // never reach an end marker.
  u32 limit = 0x80000000u / geo_.clusterBytes();
  if (limit > geo_.clusterCount) limit = geo_.clusterCount;
  const u32 end = entryValue(1);
  ClusterExtent run{start, 0, 1};
  u32 cur = start, len = 1;
  bool tooLong = false;
  for (;;) {
    u32 nx = getEntryLocked(cur);
    if (!isLink(nx)) {
      if (nx < end) logNum(3, "Cluster chain broken after cluster ", cur);
      break;
    }
    if (nx == cur) {
      log(3, "Self-referencing cluster detected");
      break;
    }
    if (len >= limit) {
      tooLong = true;
      break;
    }
    if (nx == run.first + run.count) {
      ++run.count;
    } else {
      out.runs.push_back(run);
      run = {nx, len, 1};
    }
    ++len;
    cur = nx;
  }
  out.runs.push_back(run);
  if (tooLong) {
    log(3, "Chain too long / cycle detected");
    out.runs.clear();
  }
  return out;
}

u32 FATFileSystem::readCluster(void* buf, u32 cluster, u32 offset, u32 bytes) {
  u32 cb = geo_.clusterBytes();
  if (offset > cb || !isLink(cluster)) return 0;
  // A transfer stops at the cluster's end, because the chain's next cluster may lie anywhere. The
  // return value can thus be smaller than bytes, and the caller goes on with the next cluster.
  if (bytes > cb - offset) bytes = cb - offset;
  MonLock l(*mon_);
  return data_->read(geo_.clusterToSector(cluster) + offset / geo_.bytesPerSector,
                     offset % geo_.bytesPerSector, buf, bytes);
}

u32 FATFileSystem::writeCluster(const void* buf, u32 cluster, u32 offset, u32 bytes) {
  u32 cb = geo_.clusterBytes();
  if (readOnly_ || offset > cb || !isLink(cluster)) return 0;
  if (bytes > cb - offset) bytes = cb - offset;
  MonLock l(*mon_);
  noteChangeLocked();
  // With 512-byte sectors, offset 1300 lands in the cluster's third sector at byte 276.
  return data_->write(geo_.clusterToSector(cluster) + offset / geo_.bytesPerSector,
                      offset % geo_.bytesPerSector, buf, bytes);
}

u32 FATFileSystem::readBytes(u64 sector, u32 offset, void* buf, u32 bytes) {
  MonLock l(*mon_);
  return data_->read(sector, offset, buf, bytes);
}

u32 FATFileSystem::writeBytes(u64 sector, u32 offset, const void* buf, u32 bytes) {
  if (readOnly_) return 0;
  MonLock l(*mon_);
  noteChangeLocked();
  return data_->write(sector, offset, buf, bytes);
}

// ---------------------------------------------------------------- FileSystem operations

u64 FATFileSystem::getFreeBlocks() {
  MonLock l(*mon_);
  // The result is in sectors, not clusters. The full scan of the FAT runs only while the cache is
  // unknown or larger than the volume; afterwards allocateClusters and freeClusters keep it up to
  // date.
  if (freeCache_ == ~0ull || freeCache_ > geo_.totalSectors) {
    u64 n = 0;
    for (u32 c = 2; c <= geo_.clusterCount + 1; ++c)
      if (getEntryLocked(c) == 0) ++n;
    freeCache_ = n * geo_.sectorsPerCluster;
  }
  return freeCache_;
}

bool FATFileSystem::clearBadBlocks() {
  MonLock l(*mon_);
  if (readOnly_) return false;
  const u32 bad = entryValue(2);
  u64 freed = 0;
  bool ok = true;
  for (u32 c = 2; c <= geo_.clusterCount + 1; ++c) {
    if (getEntryLocked(c) != bad) continue;
    // Called only once a bad cluster turns up, so a volume without any keeps its FSInfo hint.
    noteChangeLocked();
    if (setEntryLocked(c, 0)) ++freed;
    else ok = false;
  }
  if (freeCache_ != ~0ull) freeCache_ += freed * geo_.sectorsPerCluster;
  return flushLocked() && ok;
}

bool FATFileSystem::getSerial(void* buffer, u32 size) {
  if (!buffer || size < 4) return false;
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  Mem::copy(buffer, boot.data() + serialOffset(), 4);
  return true;
}

bool FATFileSystem::setSerial(const void* buffer, u32 size) {
  if (!buffer || size != 4 || readOnly_) return false;
  MonLock l(*mon_);
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  // The untouched copy is needed below: the backup is compared with the boot sector as it was
  // before the new serial went in.
  std::vector<u8> old = boot;
  Mem::copy(boot.data() + serialOffset(), buffer, 4);
  if (!writeBoot(boot, 0)) return false;
  // FAT32 keeps a backup boot sector; checkers compare the two, so it follows when it is one.
  if (geo_.type == 2) {
    u32 bk = le::get16(old.data() + kBackupBootOff);
    if (bk >= 1 && bk < geo_.reservedSectors && bk != fsInfoSector_) {
      std::vector<u8> b(blockSize_);
      if (dev_->read(bk, 1, b.data()) != 1) return false;
      if (Mem::equal(b.data(), old.data(), 90)) {
        Mem::copy(b.data() + serialOffset(), buffer, 4);
        if (dev_->write(bk, 1, b.data()) != 1) return false;
      }
    }
  }
  return true;
}

bool FATFileSystem::setGeometry(u32 heads, u32 sectorsPerTrack, u32 hiddenSectors) {
  if (readOnly_) return false;
  MonLock l(*mon_);
  std::vector<u8> boot;
  if (!readBoot(boot)) return false;
  le::put16(boot.data() + kHeadsOff, static_cast<u16>(heads));
  le::put16(boot.data() + kSptOff, static_cast<u16>(sectorsPerTrack));
  le::put32(boot.data() + kHiddenOff, hiddenSectors);
  return writeBoot(boot, 0);
}

Ref<String> FATFileSystem::getLabel() {
  Ref<FATDirBase> r = root_;
  if (r) {
    u8 e[32];
    for (u32 i = 0; i < FATDirBase::kMaxEntries && r->readEntry(i, e); ++i) {
      if (e[0] == 0) break;
      // The attribute byte must equal the label value exactly. Long-name entries have the label
      // bit set along with others and must not be taken for a label.
      if (e[0] == 0xE5 || e[kDirAttrOff] != kAttrLabel) continue;
      u32 n = 11;
      while (n > 0 && e[n - 1] == ' ') --n;
      return String::create(reinterpret_cast<const char*>(e), n);
    }
  }
  return S("");
}

// ---------------------------------------------------------------- used areas

void FATFileSystem::reset(bool usedOnly) {
  MonLock l(*mon_);
  pos_ = 0;
  lastPos_ = 0;
  cur_ = 2;
  usedOnly_ = usedOnly;
}

// Hands out one sector range per call, both ends included, until it returns false. pos_ is the
// state: 2 is the reserved area, 3 and up the FAT copies, 259 the fixed root directory, 260 the
// data area and 1 the end. lastPos_ keeps the state that the latest range came from.
bool FATFileSystem::next(BlockRange& r) {
  MonLock l(*mon_);
  const u64 res = geo_.reservedSectors, spf = geo_.sectorsPerFat;
  for (;;) {
    if (pos_ == 0) {
      pos_ = 2;
    } else if (pos_ == 1) {
      return false;
    } else if (pos_ == 2) {
      r = {0, res - 1};
      pos_ = 3;
      lastPos_ = 2;
      return true;
    } else if (pos_ >= 3 && pos_ < 3 + geo_.numFats && pos_ <= 258) {
      u64 i = pos_ - 3;
      // With 32 reserved sectors and 100 per FAT, copy 1 is the range 132 to 231.
      r = {res + i * spf, res + (i + 1) * spf - 1};
      lastPos_ = pos_;
      ++pos_;
      if (pos_ == 3 + geo_.numFats) pos_ = 259;
      return true;
    } else if (pos_ == 259 || pos_ < 259) {
      pos_ = 260;
      cur_ = 2;
      // FAT32 has no fixed root area, so the loop goes straight on to the data area without
      // returning a range.
      if (geo_.rootDirSectors) {
        r = {res + geo_.numFats * spf, geo_.firstDataSector - 1};
        lastPos_ = 259;
        return true;
      }
    } else {
      lastPos_ = 260;
      if (!usedOnly_) {
        r = {geo_.firstDataSector, dev_->blockCount() - 1};
        pos_ = 1;
        return true;
      }
      const u32 maxC = geo_.clusterCount + 1, bad = entryValue(2);
      u32 c = cur_;
      while (c <= maxC) {
        u32 e = getEntryLocked(c);
        if (e != 0 && e != bad) break;
        ++c;
      }
      // Once no used cluster is left, the volume's last sector is returned as a closing range, and
      // the next call ends the walk.
      if (c > maxC) {
        r = {geo_.totalSectors - 1, geo_.totalSectors - 1};
        pos_ = 1;
        return true;
      }
      const u32 spc = geo_.sectorsPerCluster;
      r.first = geo_.clusterToSector(c);
      r.last = r.first + spc - 1;
      u64 gap = 0;
      u32 x = c + 1;
      // Short free gaps are swallowed so that the ranges don't become too many. If maxGap_ were 16
      // with 8 sectors per cluster, two free clusters between used ones would stay inside the
      // range and a third would end it. r.last moves only on a used cluster, so trailing free ones
      // are left out. A bad cluster ends the range at once.
      for (; x <= maxC; ++x) {
        u32 e = getEntryLocked(x);
        if (e == bad) {
          ++x;
          break;
        }
        if (e != 0) {
          r.last = geo_.clusterToSector(x) + spc - 1;
          gap = 0;
        } else {
          gap += spc;
          if (gap > maxGap_) break;
        }
      }
      cur_ = x;
      return true;
    }
  }
}

// ---------------------------------------------------------------- clock

u16 FATFileSystem::fatDate() {
  Ref<RTC> clock = RTC::create();
  if (!clock) return 0;
  u32 y = 0, m = 0, d = 0;
  clock->date(y, m, d);
  // The year field has seven bits counted from 1980, so years outside 1980 to 2107 are clamped. 15
  // March 2024 becomes 44 << 9 | 3 << 5 | 15 = 0x586F.
  u32 rel = y < 1980 ? 0 : y - 1980;
  if (rel > 127) rel = 127;
  return static_cast<u16>((rel << 9) | (m << 5) | d);
}

u16 FATFileSystem::fatTime() {
  Ref<RTC> clock = RTC::create();
  if (!clock) return 0;
  u32 h = 0, m = 0, sec = 0;
  clock->time(h, m, sec);
  // Seconds are kept in steps of two to fit five bits: 13:45:31 is stored as 0x6DAF and reads back
  // as 13:45:30.
  return static_cast<u16>((h << 11) | (m << 5) | (sec / 2));
}

#if !TARVIK_FAT_RESIZE
// ---------------------------------------------------------------- builds without resize

bool FATFileSystem::getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
  // Each limit that was asked for is the present size, and false tells the caller that resizing
  // isn't available.
  for (u64* p : {minimum, maximum, hardMaximum})
    if (p) *p = geo_.totalSectors;
  return false;
}

u64 FATFileSystem::getResizeShift(u64) { return 0; }

bool FATFileSystem::resize(u64, u32*, u32*) { return false; }
#endif
