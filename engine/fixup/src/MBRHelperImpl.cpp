#include "MBRHelperImpl.h"

#include <set>

#include "BcdStore.h"
#include "engine/base/logger.h"
#include "engine/devices/blockdevslice.h"
#include "fs/core/filesystem.h"
#include "fixupio.h"
#include "ntfs/driver/ntfs_driver.h"

namespace {
constexpr u32 kEntryType = 4;
constexpr u32 kEntryStartChs = 1, kEntryEndChs = 5;
constexpr u32 kSignatureAt = 440;
constexpr u32 kLbaCheckAt = 217;
constexpr u8 kLbaCheck[4] = {0x0F, 0x82, 0x3A, 0x00};  // jb near +0x3A
constexpr u64 kMax32 = 0xFFFFFFFFull;
// Disks from this size on are addressed by LBA only; their end CHS fields stay as they are.
constexpr u64 kChsDiskLimit = 0x1000000;
// Boot sector fields.
constexpr u32 kBytesPerSectorAt = 0x0B, kReservedAt = 0x0E, kSectorsPerTrackAt = 0x18, kHeadsAt = 0x1A;
constexpr u32 kFat32BackupAt = 0x32, kNtfsTotalAt = 0x28;
constexpr u32 kMaxSerialBytes = 64;

u32 entryOffset(const Ref<Partition>& p) { return mbr::kTableOffset + 16 * p->ptIndex(); }

// The pseudo types of areas that no table describes are no partitions to edit.
bool isRealPartitionType(u32 type) {
  return type != mbr::kTypeFree && type != mbr::kTypeWholeDisk && type != mbr::kTypeSuperfloppy;
}

Ref<BlockDev> sliceOf(const Ref<Partition>& p, bool writable) {
  return BlockDevSlice::create(Ref<BlockDev>(p), writable, 0, BlockDevSlice::kAll);
}

// The FileSystemType of what the partition holds, -1 for nothing recognised.
i32 fileSystemType(const Ref<Partition>& p) {
  Ref<BlockDev> slice = sliceOf(p, false);
  Ref<FileSystem> fs = slice ? FileSystem::detect(slice) : nullptr;
  return fs ? fs->getType() : FileSystemType::kUnknown;
}

bool isFatOrNtfs(i32 type) { return type >= FileSystemType::kFAT12 && type <= FileSystemType::kNTFS; }

Ref<NTFSFileSysImpl> mountNtfs(const Ref<Partition>& p, bool writable) {
  Ref<BlockDev> slice = sliceOf(p, writable);
  Ref<Storage> storage = slice ? StorageWrapper::create(slice, writable) : nullptr;
  Ref<NTFSFileSysImpl> fs = storage ? NTFSFileSysImpl::create(storage) : nullptr;
  return fs && fs->mount() ? fs : nullptr;
}

// Where a FAT32 or NTFS boot sector keeps its backup, in blocks of the partition; 0 for none.
u64 backupBootBlock(const u8* boot, i32 type, u32 blockSize, u64 partitionBlocks) {
  const u64 bps = le::get16(boot + kBytesPerSectorAt);
  if (bps == 0 || blockSize == 0) return 0;
  u64 at = 0;
  if (type == FileSystemType::kFAT32) {
    const u32 n = le::get16(boot + kFat32BackupAt);
    if (n != 0 && n != 0xFFFF && n < le::get16(boot + kReservedAt)) at = u64{n} * bps / blockSize;
  } else if (type == FileSystemType::kNTFS) {
    // The sector after the last one the volume counts.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(le::get64(boot + kNtfsTotalAt)) * bps;
    if (bytes / blockSize < partitionBlocks) at = static_cast<u64>(bytes / blockSize);
  }
  return at < partitionBlocks ? at : 0;
}
}  // namespace

ChsLayout ChsLayout::fromOptions(const MbrHelperOptions& o) {
  ChsLayout l;
  // The index comes from the caller; one past the four layouts names none.
  if (o.chsIndex >= MbrHelperOptions::kLayouts) return l;
  l.cylinders = o.chsCylinders[o.chsIndex];
  l.heads = o.chsHeads[o.chsIndex];
  l.sectorsPerTrack = o.chsSectors[o.chsIndex];
  l.mode = 1;
  return l;
}

MBRHelperImpl::MBRHelperImpl(const Ref<CopySource>& source, const Ref<Medium>& target,
                             const Ref<Disk>& sourceDisk, const Ref<Disk>& targetDisk,
                             const Ref<Partition>& sourcePartition, const Ref<Partition>& targetPartition)
    : source_(source),
      target_(target),
      targetDisk_(targetDisk),
      sourcePartition_(sourcePartition),
      targetPartition_(targetPartition) {
  (void)sourceDisk;  // the source partition keeps what it needs of its disk
  (void)random();    // the first run of the process makes the generator
}

Ref<RandomInt> MBRHelperImpl::random() {
  // Seeded from the system's entropy when made: seeds from a clock would give two processes
  // started together the same disk signatures.
  static const Ref<RandomInt> generator = Random::create();
  return generator;
}

std::vector<MBRHelperImpl::Listed> MBRHelperImpl::partitions(Scope scope) {
  std::vector<Listed> out;
  for (u32 i = 0;; ++i) {
    Ref<Partition> p = targetDisk_->partition(i);
    if (!p) break;
    if (targetPartition_ && !sameObject(p, targetPartition_)) continue;
    if (scope == kDataPartitions && !p->isPrimary() && !p->isLogical()) continue;
    out.push_back(Listed{i, p});
  }
  return out;
}

template <class Step>
bool MBRHelperImpl::onPartitions(Scope scope, Step step) {
  bool done = false, failed = false;
  for (const Listed& l : partitions(scope)) {
    Outcome o = step(l);
    done = done || o == kDone;
    failed = failed || o == kFailed;
  }
  return done && !failed;
}

bool MBRHelperImpl::readTable(const Ref<Partition>& p, std::vector<u8>& sector) {
  if (!fixupio::readBlock(Ref<BlockDev>(targetDisk_), p->ptSector(), sector, "partition table")) return false;
  if (!mbr::hasSignature(sector.data())) {
    Logger::log(kLogWarning)->print("Invalid partition table")->newline();
    return false;
  }
  // The entry's start counts from its table sector, an extended link's from the chain base.
  const u64 base = p->isExtended() ? p->ptBase() : p->ptSector();
  const MbrEntry e = p->ptIndex() < mbr::kSlots ? mbr::readEntry(sector.data(), p->ptIndex()) : MbrEntry{};
  if (e.type == 0 || base + e.startSector() != p->start()) {
    Logger::log(kLogWarning)->print("Slot ")->print(p->ptIndex())->print(" of table sector ")->hex()
        ->print(p->ptSector())->print(" no longer holds the partition, left alone")->newline();
    return false;
  }
  return true;
}

bool MBRHelperImpl::writeTable(const Ref<Partition>& p, const std::vector<u8>& sector) {
  return fixupio::writeBlock(Ref<BlockDev>(targetDisk_), p->ptSector(), sector, "partition table");
}

// ---- step 1 ----

bool MBRHelperImpl::adjustPartitionType(u32 type) {
  Logger::log(kLogInfo)->print("adjustPartitionType; type: ")->hex()->print(type)->newline();
  const Ref<Partition>& p = targetPartition_;
  if (!p || type > 255) return false;
  std::vector<u8> sector;
  if (!readTable(p, sector)) return false;
  sector[entryOffset(p) + kEntryType] = static_cast<u8>(type);
  return writeTable(p, sector);
}

// ---- step 2 ----

bool MBRHelperImpl::resizePartition(u64 size) {
  Logger::log(kLogInfo)->print("MBRHelperImpl::resizePartition: ")->hex()->print(size)->newline();
  const Ref<Partition>& p = targetPartition_;
  if (!p || size == 0 || size > kMax32 || size >= p->entry().sectorCount()) return false;
  // An NTFS volume keeps a copy of its boot sector in the partition's last sector; the new last
  // sector must lie behind the volume, or the copy would overwrite the volume's own data.
  std::vector<u8> boot;
  if (!fixupio::readBlock(Ref<BlockDev>(p), 0, boot, "boot sector")) return false;
  const bool ntfs = Mem::equal(boot.data() + 3, "NTFS    ", 8);
  if (ntfs) {
    const unsigned __int128 volumeBytes =
        static_cast<unsigned __int128>(le::get64(boot.data() + kNtfsTotalAt)) * le::get16(boot.data() + kBytesPerSectorAt);
    if (static_cast<unsigned __int128>(size - 1) * p->blockSize() < volumeBytes) {
      Logger::log(kLogWarning)->print("The new size would cut the NTFS volume, partition not resized")->newline();
      return false;
    }
  }
  std::vector<u8> sector;
  if (!readTable(p, sector)) return false;
  u8* e = sector.data() + entryOffset(p);
  le::put32(e + 12, static_cast<u32>(size));
  if (layout_.fitsTable() && targetDisk_->blockCount() < kChsDiskLimit) {
    const u64 last = p->start() + size - 1;
    mbr::encodeChs(last, layout_.heads, layout_.sectorsPerTrack, false, e + kEntryEndChs);
  }
  if (!writeTable(p, sector)) return false;
  return !ntfs || fixupio::writeBlock(Ref<BlockDev>(p), size - 1, boot, "backup boot sector");
}

// ---- step 3 ----

bool MBRHelperImpl::adjustMBRCHS() {
  Logger::log(kLogInfo)->print("adjustMBRCHS")->newline();
  if (targetPartition_) return false;
  if (!layout_.isSet()) {
    Logger::log(kLogWarning)->print("target CHS not set")->newline();
    return false;
  }
  if (!layout_.fitsTable()) {
    Logger::log(kLogWarning)->print("target CHS layout does not fit a partition table")->newline();
    return false;
  }
  for (const Listed& l : partitions(kEveryPartition)) {
    const Ref<Partition>& p = l.partition;
    if (p->isArea() || !isRealPartitionType(p->entry().type)) continue;
    std::vector<u8> sector;
    if (!readTable(p, sector)) return false;
    if (p->ptBase() >= kMax32) {
      Logger::log(kLogError)->print("part->ptBase() too large")->newline();
      return false;
    }
    // Every CHS address is absolute: the entry's start already is, whatever table holds it.
    p->setChs(layout_.cylinders, layout_.heads, layout_.sectorsPerTrack, 0);
    const MbrEntry e = p->entry();
    u8* at = sector.data() + entryOffset(p);
    Mem::copy(at + kEntryStartChs, e.startChs, 3);
    Mem::copy(at + kEntryEndChs, e.endChs, 3);
    if (!writeTable(p, sector)) return false;
  }
  return true;
}

// ---- step 4 ----

MBRHelperImpl::Outcome MBRHelperImpl::rewriteStore(const Listed& l, u32 oldSignature, u32 newSignature,
                                                   const std::vector<std::pair<u64, u64>>& offsets) {
  Ref<NTFSFileSysImpl> fs = mountNtfs(l.partition, true);
  if (!fs) {
    // A volume that refuses to be written (hibernated, unclean) may still hold a store that
    // then keeps naming the old disk.
    Ref<NTFSFileSysImpl> ro = mountNtfs(l.partition, false);
    u32 h = ro ? ro->open(S("/Boot/BCD"), NTFSFileSys::kModeFile, false) : 0;
    if (h == 0) return kNotApplicable;
    ro->close(h);
    Logger::log(kLogError)->print("BCD file of partition ")->hex()->print(l.index)
        ->print(" cannot be changed: the volume does not mount for writing")->newline();
    return kFailed;
  }
  Outcome out = kNotApplicable;
  auto rewrite = [&](u64 from, u64 to) {
    BcdRewrite r = rewriteBcdFile(Ref<NTFSFileSys>(fs), oldSignature, newSignature, from, to);
    if (r == kBcdRewritten) {
      Logger::log(kLogInfo)->print("Changed BCD file of partition ")->hex()->print(l.index)->newline();
      if (out == kNotApplicable) out = kDone;
    } else if (r == kBcdFailed) {
      out = kFailed;
    }
  };
  for (const auto& [from, to] : offsets) rewrite(from, to);
  rewrite(0, 0);
  return out;
}

bool MBRHelperImpl::changeMBRWinIDAndBCD() {
  Logger::log(kLogInfo)->print("MBRHelperImpl::changeMBRWinIDAndBCD")->newline();
  if (targetPartition_ || !targetDisk_->partition(0)) return false;
  if (!source_) {
    Logger::log(kLogWarning)->print("No source to take the old disk signature from")->newline();
    return false;
  }
  std::vector<u8> sector;
  if (!fixupio::readBlock(Ref<BlockDev>(targetDisk_), 0, sector, "sector 0")) return false;
  const u32 oldSignature = source_->diskSignature();
  u32 signature;
  do {
    signature = random()->next(0xFFFFFFFFu);
  } while (signature == oldSignature);
  le::put32(sector.data() + kSignatureAt, signature);
  if (!fixupio::writeBlock(Ref<BlockDev>(targetDisk_), 0, sector, "sector 0")) return false;

  // The source's data partitions of its table and the target's primaries, each by ascending
  // start: the copy lays the target's partitions out in the source's order. Extended entries
  // hold no volume and are left out on both sides, so that they never shift the pairs.
  std::set<u64> from, to;
  for (u32 i = 0; i < source_->partitionCount(); ++i) {
    const MbrEntry* e = source_->partitionEntry(i);
    if (e && !mbr::isExtendedType(e->type)) from.insert(e->startSector());
  }
  for (const Listed& l : partitions(kEveryPartition))
    if (l.partition->isPrimary()) to.insert(l.partition->start());
  std::vector<std::pair<u64, u64>> offsets;
  const u64 sourceBytes = source_->sectorSize(), targetBytes = targetDisk_->blockSize();
  for (auto a = from.begin(), b = to.begin(); a != from.end() && b != to.end(); ++a, ++b)
    offsets.emplace_back(*a * sourceBytes, *b * targetBytes);

  bool ok = true;
  for (const Listed& l : partitions(kEveryPartition))
    ok = rewriteStore(l, oldSignature, signature, offsets) != kFailed && ok;
  return ok;
}

// ---- steps 5 to 7 ----

bool MBRHelperImpl::adjustBSOffset() {
  Logger::log(kLogInfo)->print("adjustBSOffset")->newline();
  return onPartitions(kEveryPartition, [](const Listed& l) -> Outcome {
    if (!isFatOrNtfs(fileSystemType(l.partition))) return kNotApplicable;
    // The partition writes its start into the boot sector and its backup.
    return l.partition->adjustBSOffset(true) ? kDone : kFailed;
  });
}

bool MBRHelperImpl::patchLBA() {
  Logger::log(kLogInfo)->print("patchLBA")->newline();
  return onPartitions(kEveryPartition, [](const Listed& l) -> Outcome {
    const Ref<BlockDev> dev(l.partition);
    std::vector<u8> boot;
    if (!fixupio::readBlock(dev, 0, boot, "boot sector")) return kFailed;
    if (!Mem::equal(boot.data() + kLbaCheckAt, kLbaCheck, sizeof kLbaCheck)) return kNotApplicable;
    Mem::fill8(boot.data() + kLbaCheckAt, 0x90, sizeof kLbaCheck);  // four NOPs
    return fixupio::writeBlock(dev, 0, boot, "boot sector") ? kDone : kFailed;
  });
}

MBRHelperImpl::Outcome MBRHelperImpl::writeBootGeometry(const Ref<Partition>& p, i32 type) {
  const Ref<BlockDev> dev(p);
  std::vector<u8> boot;
  if (!fixupio::readBlock(dev, 0, boot, "boot sector")) return kFailed;
  auto patch = [this](u8* b) {
    le::put16(b + kSectorsPerTrackAt, static_cast<u16>(layout_.sectorsPerTrack));
    le::put16(b + kHeadsAt, static_cast<u16>(layout_.heads));
  };
  // The backup must keep agreeing with the primary: checkers compare the two, and a volume
  // repaired from its backup would take the old values back.
  const u64 at = backupBootBlock(boot.data(), type, p->blockSize(), p->blockCount());
  std::vector<u8> backup;
  if (at != 0) {
    if (!fixupio::readBlock(dev, at, backup, "backup boot sector")) return kFailed;
    if (!Mem::equal(backup.data() + 3, boot.data() + 3, 8) || !mbr::hasSignature(backup.data())) backup.clear();
  }
  // The backup first: when its write fails the volume is left as it was.
  if (!backup.empty()) {
    patch(backup.data());
    if (!fixupio::writeBlock(dev, at, backup, "backup boot sector")) return kFailed;
  }
  patch(boot.data());
  return fixupio::writeBlock(dev, 0, boot, "boot sector") ? kDone : kFailed;
}

bool MBRHelperImpl::adjustBSCHS() {
  Logger::log(kLogInfo)->print("adjustBSCHS")->newline();
  return onPartitions(kDataPartitions, [this](const Listed& l) -> Outcome {
    const i32 type = fileSystemType(l.partition);
    if (!isFatOrNtfs(type)) return kNotApplicable;
    if (!layout_.isSet()) {
      Logger::log(kLogWarning)->print("target CHS layout not set")->newline();
      return kFailed;
    }
    return writeBootGeometry(l.partition, type);
  });
}

// ---- step 8 ----

bool MBRHelperImpl::changeTargetVolumeID() {
  return onPartitions(kEveryPartition, [this](const Listed& l) -> Outcome {
    std::vector<u8> sector;
    if (!fixupio::readBlock(Ref<BlockDev>(targetDisk_), 0, sector, "sector 0")) return kFailed;
    const u32 signature = le::get32(sector.data() + kSignatureAt);
    Logger::log(kLogInfo)->print("Changing volume ID to ")->hex()->print(signature)->newline();
    const Outcome store = rewriteStore(l, 0, signature, {});

    Ref<BlockDev> slice = sliceOf(l.partition, true);
    Ref<FileSystem> fs = slice ? FileSystem::detect(slice) : nullptr;
    const u32 n = fs ? fs->getSerialSize() : 0;
    if (n == 0 || n > kMaxSerialBytes) return store == kFailed ? kFailed : kNotApplicable;
    u8 serial[kMaxSerialBytes];
    for (u32 i = 0; i < n; ++i) serial[i] = static_cast<u8>(random()->next(255));
    if (!fs->setSerial(serial, n)) {
      // FAT and NTFS take a new serial; a file system that keeps its own (ext) refuses it.
      if (isFatOrNtfs(fs->getType())) {
        Logger::log(kLogError)->print("Volume serial of partition ")->hex()->print(l.index)
            ->print(" not written")->newline();
        return kFailed;
      }
      return store == kFailed ? kFailed : kNotApplicable;
    }
    return store == kFailed ? kFailed : kDone;
  });
}
