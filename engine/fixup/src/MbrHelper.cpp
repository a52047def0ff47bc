/*
 * Carries out the requested boot-record steps on a copy's target, recommends a partition type and
 * size, and clears the structures of a medium. process resolves the target to a disk and perhaps a
 * partition, hands both to one MBRHelperImpl and stores each step's result over the flag that
 * asked for it. The steps also pass data through the disk, since later ones read sectors that
 * earlier ones wrote, so their order matters. annihilateDiskStructures recognises the volumes
 * first, has Wiper clear them, and clears the partition table last.
 */
#include "engine/fixup/MbrHelper.h"

#include <vector>

#include "MBRHelperImpl.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"
#include "engine/devices/blockdevslice.h"
#include "engine/layers/BlockDevShift.h"
#include "fixupio.h"
#include "fs/core/filesystem.h"
#include "fs/ext/ext2filesystem.h"
#include "fs/fat/fat_file.h"
#include "fs/ntfs/volume/ntfs_volume.h"

namespace {
// The fix-up recognises every file system of the engine, whatever else a program links.
[[gnu::used]] const FileSystemOpenFn kFixupFormats[] = {&FATFileSystem::open, &NTFSFileSystem::open,
                                                        &EXT2FileSystem::open};

// The type that the partition-type table names "Tarvik Backup": what the copy gives a partition
// whose file system it does not know.
constexpr u32 kUnknownFileSystemType = 0xBA;
constexpr u8 kProtectiveType = 0xEE;  // the MBR entry covering a GUID partition table
constexpr u32 kGptBlocks = 34;
// Both the size of the zero buffer and the largest count that one Wiper::zero call writes.
constexpr u32 kWipeBlocks = 256;
constexpr u64 kRemovalMarkBlock = 3;
constexpr u32 kFat32BackupAt = 50;
constexpr u64 kFat32DefaultBackup = 6;

void warn(const char* text) { Logger::log(kLogWarning)->print(text)->newline(); }

// Null has two meanings here: the medium is a whole device, or no partition was found at its
// start. Callers that must tell them apart check medium->start as well.
Ref<Partition> partitionAt(const Ref<Disk>& disk, const Ref<Medium>& medium) {
  return medium->start == Medium::kWholeDevice ? nullptr : findPartition(disk, medium->start);
}

// Zero blocks over a device; every write that fails is logged and the wipe goes on.
class Wiper {
 public:
  // The buffer is sized for one block size, so the devices passed to zero must not have larger
  // blocks. Multiplying in 64 bits keeps the product from wrapping.
  explicit Wiper(u32 blockSize) : zeros_(u64{kWipeBlocks} * blockSize, 0) {}

  void zero(const Ref<BlockDev>& dev, u64 block, u32 count) {
    if (count > kWipeBlocks) count = kWipeBlocks;
    const u64 blocks = dev->blockCount();
    // Returning here keeps the subtraction below from wrapping. On a device of 100 blocks, a
    // request for 256 blocks at 0 is cut to 100, and one at block 100 does nothing.
    if (block >= blocks) return;
    if (count > blocks - block) count = static_cast<u32>(blocks - block);
    if (dev->write(block, count, zeros_.data()) != count)
      Logger::log(kLogError)->print("Zeroing ")->print(count)->print(" blocks at ")->hex()->print(block)
          ->print(" failed")->newline();
  }

  // Zeroes what makes the file system on dev recognisable.
  void wipe(const Ref<BlockDev>& dev, const Ref<FileSystem>& fs) {
    // A null fs takes the default branch, like a type without a case of its own.
    switch (fs ? fs->getType() : FileSystemType::kUnknown) {
      case FileSystemType::kFAT12:
      case FileSystemType::kFAT16:
        zero(dev, 0, 1);
        break;
      case FileSystemType::kFAT32: {
        std::vector<u8> boot;
        u64 backup = kFat32DefaultBackup;
        // The boot sector must be read before block 0 is zeroed, as it names the backup's place.
        // If it names 12, blocks 12, 6 and 0 are cleared; if it cannot be read, only 6 and 0 are.
        if (fixupio::readBlock(dev, 0, boot, "FAT32 boot sector")) backup = le::get16(boot.data() + kFat32BackupAt);
        if (backup < dev->blockCount()) zero(dev, backup, 1);
        if (backup != kFat32DefaultBackup) zero(dev, kFat32DefaultBackup, 1);
        zero(dev, 0, 1);
        break;
      }
      case FileSystemType::kNTFS: {
        const u64 total = fs->getTotalBlocks();
        zero(dev, 0, 1);
        Logger::log(kLogInfo)->print("(uword)fs->getTotalBlocks()")->print(": ")->hex()
            ->print(static_cast<u32>(total))->newline();
        // The volume counts its backup boot sector as its last block; the format's tools look
        // for one in the device's last block, where it lies unless the volume is smaller.
        if (total > 0) zero(dev, total - 1, 1);
        const u64 last = dev->blockCount() - 1;
        std::vector<u8> tail;
        // The last block is cleared only if it carries the NTFS name, because behind a smaller
        // volume it may hold something else. With 1000 blocks counted on a device of 1008, blocks
        // 0 and 999 are always cleared, and 1007 only after this check.
        if (last + 1 != total && fixupio::readBlock(dev, last, tail, "last block") &&
            Mem::equal(tail.data() + 3, "NTFS    ", 8))
          zero(dev, last, 1);
        break;
      }
      default:
        // With no known layout to aim at, the start of the device is cleared; an ext superblock,
        // 1024 bytes in, falls within these blocks.
        zero(dev, 0, kWipeBlocks);
        break;
    }
  }

 private:
  std::vector<u8> zeros_;
};
}  // namespace

MbrHelperOptions MbrHelper::process(const Ref<CopySource>& source, const Ref<Medium>& target,
                                    MbrHelperOptions options) {
  Logger::setLevel(kLogWarning);
  Ref<Disk> sourceDisk;
  Ref<Partition> sourcePartition;
  Ref<CopySourceDevice> device = source ? source->asDevice() : nullptr;
  Ref<Medium> sourceMedium = device ? device->medium() : nullptr;
  // The source disk is opened only for a source that is one partition of a device. Not finding
  // that partition is just a warning, and the run goes on without it.
  if (sourceMedium && sourceMedium->device && sourceMedium->start != Medium::kWholeDevice) {
    sourceDisk = Disk::create(sourceMedium->device, S(""));
    sourcePartition = findPartition(sourceDisk, sourceMedium->start);
    if (!sourcePartition) warn("The source partition was not found");
  }
  Ref<Disk> targetDisk = target && target->device ? Disk::create(target->device, S("")) : nullptr;
  if (!targetDisk) {
    warn("Not performing MbrHelper stuff: target was not accepted by Disk::create");
    // A default record has every step flag false, which tells the caller that nothing was done.
    return MbrHelperOptions{};
  }
  Ref<Partition> targetPartition = partitionAt(targetDisk, target);
  // MBRHelperImpl takes a null target partition to mean the whole disk. Without this return, a
  // partition that was not found would make steps such as adjustBSOffset work on every partition
  // of the disk.
  if (target->start != Medium::kWholeDevice && !targetPartition) {
    warn("Not performing MbrHelper stuff: the target partition was not found");
    return MbrHelperOptions{};
  }

  MBRHelperImpl run(source, target, sourceDisk, targetDisk, sourcePartition, targetPartition);
  // Must come before the steps, as resizing and both CHS steps read the layout. A chsIndex above 3
  // leaves it unset: adjustMBRCHS then fails, and resizePartition leaves the end CHS field alone.
  run.setTargetLayout(ChsLayout::fromOptions(options));
  // Each flag is the request going in and the result coming out, so false afterwards means either
  // not asked for or not done.
  MbrHelperOptions& o = options;
  if (o.adjustPartitionType) o.adjustPartitionType = run.adjustPartitionType(o.partitionType);
  if (o.resizePartition) o.resizePartition = run.resizePartition(o.newSize);
  if (o.adjustMBRCHS) o.adjustMBRCHS = run.adjustMBRCHS();
  if (o.changeMBRWinIDAndBCD) o.changeMBRWinIDAndBCD = run.changeMBRWinIDAndBCD();
  if (o.adjustBSOffset) o.adjustBSOffset = run.adjustBSOffset();
  if (o.patchLBA) o.patchLBA = run.patchLBA();
  if (o.adjustBSCHS) o.adjustBSCHS = run.adjustBSCHS();
  // Has to follow changeMBRWinIDAndBCD: it reads the disk signature back from sector 0 and writes
  // that value into the boot stores.
  if (o.changeTargetVolumeID) o.changeTargetVolumeID = run.changeTargetVolumeID();
  return options;
}

void MbrHelper::getRecommendedSettings(const Ref<CopySource>& source, const Ref<Medium>& target,
                                       u32* partitionType, u64* size) {
  (void)source;  // the recommendation depends on the target alone
  // Both outputs keep the caller's values on this path, so the caller should set them beforehand.
  // Either pointer may also be null when that value is not wanted.
  if (!target || !target->device) return;
  Ref<Disk> disk = Disk::create(target->device, S(""));
  Ref<Partition> p = disk ? partitionAt(disk, target) : nullptr;
  Ref<BlockDev> volume = p ? Ref<BlockDev>(p) : target->device;
  Ref<BlockDev> slice = BlockDevSlice::create(volume, false, 0, BlockDevSlice::kAll);
  Ref<FileSystem> fs = slice ? FileSystem::detect(slice) : nullptr;
  const i32 type = fs ? fs->getType() : FileSystemType::kUnknown;
  if (partitionType) {
    const u64 start = target->start == Medium::kWholeDevice ? 0 : target->start;
    // The lookup takes the start block as well as the file system type. A result of 0 is replaced
    // by the fallback type, so the caller does not receive 0.
    u32 t = FileSystemType::partitionType(type, start);
    *partitionType = t ? t : kUnknownFileSystemType;
  }
  if (!size) return;
  // If nothing is recognised and there is no partition entry either, the size is left untouched.
  if (type != FileSystemType::kUnknown) {
    // The file system's own count; an NTFS volume's already holds its backup boot sector.
    *size = fs->getTotalBlocks();
  } else if (p) {
    *size = p->entry().sectorCount();
  }
}

// Clears one block of a whole device and refuses a medium that is a partition. True means that the
// device reported the block as written.
bool MbrHelper::removeMediaDirect(const Ref<Medium>& medium) {
  if (!medium || !medium->device || medium->start != Medium::kWholeDevice) return false;
  const u32 bs = medium->device->blockSize();
  if (bs == 0) return false;
  std::vector<u8> zeros(bs, 0);
  if (medium->device->write(kRemovalMarkBlock, 1, zeros.data()) == 1) return true;
  Logger::log(kLogError)->print("Clearing block 3 failed")->newline();
  return false;
}

void MbrHelper::annihilateDiskStructures(const Ref<Medium>& medium) {
  if (!medium || !medium->device) return;
  const u64 first = medium->start == Medium::kWholeDevice ? 0 : medium->start;
  // Block numbers from here on count from the medium's start, so block 0 is its first block and
  // not necessarily the device's.
  Ref<BlockDev> dev = BlockDevShift::create(medium->device, true, first, ~u64{0});
  if (!dev || dev->blockSize() == 0 || dev->blockCount() == 0) return;
  Wiper wiper(dev->blockSize());
  Ref<Disk> disk = Disk::create(dev, S(""));
  // Without a partition, the whole of dev is treated as a single volume.
  if (!disk || disk->partitionCount() == 0) {
    Ref<BlockDev> slice = BlockDevSlice::create(dev, true, 0, BlockDevSlice::kAll);
    if (slice) wiper.wipe(slice, FileSystem::detect(slice));
    return;
  }
  // Every file system is recognised before any is wiped: an extended container's wipe may reach
  // into a logical partition that lies close behind its boot record.
  struct Volume {
    Ref<BlockDev> slice;
    // Null when nothing was recognised; the slice is kept all the same, so that wipe clears its
    // first blocks.
    Ref<FileSystem> fs;
  };
  std::vector<Volume> volumes;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    Ref<BlockDev> slice = p ? BlockDevSlice::create(Ref<BlockDev>(p), true, 0, BlockDevSlice::kAll) : nullptr;
    if (slice) volumes.push_back(Volume{slice, FileSystem::detect(slice)});
  }
  for (const Volume& v : volumes) wiper.wipe(v.slice, v.fs);
  Ref<Partition> p0 = disk->partition(0);
  // A GUID table has a second copy at the end of the disk, so both ends are cleared: on 1000
  // blocks, 0 to 33 and 966 to 999.
  if (p0 && p0->entry().type == kProtectiveType) {
    wiper.zero(dev, 0, kGptBlocks);
    // The check keeps the subtraction from wrapping. A device of fewer than 34 blocks has already
    // been covered completely by the call above.
    if (dev->blockCount() >= kGptBlocks) wiper.zero(dev, dev->blockCount() - kGptBlocks, kGptBlocks);
  } else {
    wiper.zero(dev, 0, 1);
  }
}
