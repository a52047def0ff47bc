// The imaging entry points: how a backup's arguments become a task (transfer memory, one image
// store per target, the set-up failures), the image listings and the size questions.
#include "engine/imaging/ImagingCopyTask.h"

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"
#include "engine/copy/MultiLumoraTaskSkip.h"
#include "engine/devices/blockdevslice.h"
#include "engine/devices/errorcopytask.h"
#include "engine/imaging/ImageBackupTask.h"
#include "engine/imaging/ImageRestoreTask.h"
#include "engine/imaging/ImagingLog.h"
#include "engine/imaging/jobs.h"
#include "engine/layers/BufferedBlockDev.h"
#include "engine/store/ChunkFileBlockDev.h"
#include "engine/store/ImageReader.h"
#include "engine/store/ImageStoreW32.h"
#include "engine/store/ImageWriter.h"
#include "engine/volinfo/volumeinfo.h"
#include "fs/fat/fat_filesystem.h"

namespace {

constexpr u32 kChunkLimit = 0x7FFFFFFF;

// Set-up errors of a backup come back as a task that carries the code, not as null. restoreImage
// differs: it answers null for a source that is no image.
Ref<CopyTask> failed(u32 code) { return ErrorCopyTask::create(code); }

Ref<PMem> transferMemory(u32 size) {
  Logger::log(kLogInfo)->print("Creating PMem, size = ")->hex()->print(size)->newline();
  return allocTransferMemory(size);
}

// A device with a memory slot of its own in front of another: a buffering layer attaches its
// memory here, so that the copy may attach another block to the same device below.
class OwnMemoryBlockDev : public BlockDevBase {
 public:
  explicit OwnMemoryBlockDev(const Ref<BlockDev>& base) : base_(base) {}
  u32 blockSize() override { return base_->blockSize(); }
  u64 blockCount() override { return base_->blockCount(); }
  // Transfers pass through with sector numbers unchanged. setMemory is not among the forwarded
  // calls, which is what keeps the two attachments apart.
  u32 read(u64 lba, u32 count, void* buf) override { return base_->read(lba, count, buf); }
  u32 write(u64 lba, u32 count, const void* buf) override { return base_->write(lba, count, buf); }

 private:
  Ref<BlockDev> base_;
};

// The sectors a volume holds in use (512-byte sectors), 0 when nothing is recognised.
u64 usedSectors(const Ref<BlockDev>& dev) {
  Ref<VolumeInfo> v = dev ? VolumeInfo::createFromDevice(dev) : nullptr;
  // The comparison guards the unsigned subtraction: a volume reporting more free space than size
  // gives 0 instead of a huge count. A volume with nothing in use gives 0 as well.
  return v && v->size() > v->freeSpace() ? v->size() - v->freeSpace() : 0;
}

// The backup of a raw image: the multi-target copy into split files of each target's image
// folder. store(i) answers target i's accessor factory (over the target's file system) and
// chunks(i, writer) its split-file device.
template <class Store, class Chunks>
Ref<CopyTask> rawBackup(const Ref<Medium>& source, u32 targets, const Ref<BackupSettings>& settings,
                        Store&& store, Chunks&& chunks) {
  // The medium's own sectors: a partition's, not everything behind its start.
  Ref<BlockDev> shifted = makeMediumDevice(source, false);
  if (!shifted) return failed(kCopyErrorOpenTarget);
  const u64 blocks = shifted->blockCount();
  const u32 bs = shifted->blockSize();
  Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
  std::vector<Ref<LoopbackBlockDev>> devices;
  Ref<String> name = settings->getName();
  // Each target is prepared completely before the next: look for an image of that name, create the
  // folder, check the space, record the stream, open the split files. The first failure ends the
  // set-up for all targets.
  for (u32 i = 0; i < targets; ++i) {
    Ref<ImageAccessorFactory> f = store(i);
    if (f && f->openImage(name)) {
      Logger::log(kLogError)->print("Image already exists")->newline();
      return failed(kCopyErrorImageExists);
    }
    Ref<ImageWriter> w = f ? f->createImage(name, false) : nullptr;
    if (!w) return failed(kCopyErrorOpenTarget);
    if (w->freeSectors() < blocks) {
      Logger::log(kLogError)->print("Not enough free space on target(s)")->newline();
      return failed(kCopyErrorNoSpace);
    }
    // The one stream of a raw image, recorded before its data is written (as not complete).
    if (!w->finishStream(S("data"), 0, kImageStreamRawImage, blocks * bs, blocks, blocks - 1, false))
      return failed(kCopyErrorOpenTarget);
    // The path is fetched while the writer still exists. Writer and factory are then released,
    // because chunks may build a second device stack over the same target, as createImage does,
    // and the first should not stay open beside it.
    Ref<String> folder = w->folderPath();
    w = nullptr;
    f = nullptr;
    Ref<LoopbackBlockDev> d = chunks(i, folder);
    if (!d) return failed(kCopyErrorOpenTarget);
    d->setBlockCount(blocks);
    // Kept aside because the error handler is the task itself, which exists only after this loop.
    devices.push_back(d);
    media->append(makeRef<Medium>(Ref<BlockDev>(d), 0xFFFFFFFFu, 0xFFFFFFFFu, S("")));
  }
  // One share for the source and one per target: 3 targets with buffers of 1 MiB ask for 4 MiB.
  u32 size = settings->getBufferSize() * (targets + 1);
  Ref<PMem> mem = transferMemory(size);
  if (!mem) return failed(kCopyErrorOpenTarget);
  Ref<MultiLumoraTaskSkip> task = MultiLumoraTaskSkip::create(
      makeRef<Medium>(shifted, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr), media,
      settings->getBufferSize(), settings->getRetryBadBlocks(), settings->getVerify(),
      settings->getOverlapIo(), nullptr, false, 0xFFFFFFFFu, settings->getCopyInterPartition(), mem);
  if (!task) return failed(kCopyErrorOpenTarget);
  // A failed write of a split file reaches the task's errorCode.
  for (const Ref<LoopbackBlockDev>& d : devices) d->setErrorHandler(Ref<DeviceErrorHandler>(task));
  return task;
}

}  // namespace

Ref<CopyTask> ImagingCopyTask::createImage(const Ref<Medium>& source,
                                           const Ref<TList<Ref<Medium>>>& targets,
                                           const Ref<BackupSettings>& settings) {
  openImagingLog();
  if (!source || !source->device || !targets || !settings) return failed(kCopyErrorOpenTarget);
  // The cleaned name is written back to the caller's settings, so both branches below use it: "my
  // disk" becomes "my_disk.img". A null name stays null.
  settings->setName(sanitizeImageName(settings->getName()));
  const u32 n = targets->count();
  // All targets are checked before memory is allocated or a folder created; the code below relies
  // on this and uses m->device untested.
  for (u32 i = 0; i < n; ++i)
    if (!targets->get(i) || !targets->get(i)->device) return failed(kCopyErrorOpenTarget);

  if (settings->getRawImage()) {
    // The target's file system sits on a buffer of its own; the copy's memory is attached to the
    // split-file devices and the source.
    u32 per = settings->getBufferSize();
    Ref<PMem> buffers = transferMemory(per * (n ? n : 1));
    // Shares are cut from the size really obtained and rounded down to a multiple of 4096: 10000
    // bytes per target become 8192. Anything below 4096 becomes 0 and fails, as does a missing
    // block. With no targets, the divisor 1 avoids a division by zero.
    per = buffers ? (buffers->size() / (n ? n : 1)) & ~4095u : 0;
    Logger::log(kLogInfo)->print("Buffer size: ")->hex()->print(per)->newline();
    if (per < 4096) return failed(kCopyErrorOpenTarget);
    return rawBackup(
        source, n, settings,
        [&](u32 i) -> Ref<ImageAccessorFactory> {
          Ref<Medium> m = targets->get(i);
          // kWholeDevice is a marker, not a sector number, so it becomes 0 before slicing.
          u64 from = m->start == Medium::kWholeDevice ? 0 : m->start;
          return FSImageAccessorFactory::create(BlockDevSlice::create(m->device, true, from, BlockDevSlice::kAll), true);
        },
        [&](u32 i, const Ref<String>& folder) -> Ref<LoopbackBlockDev> {
          Ref<Medium> m = targets->get(i);
          Ref<BlockDev> own(new (std::nothrow) OwnMemoryBlockDev(m->device));
          Ref<BlockDev> b = BufferedBlockDev::create(own, true, PMemSlice::create(buffers, per * i, per), m->start);
          // The file carries the name "data" of the stream that rawBackup has recorded; the
          // Windows path uses the same name with backslashes.
          return b ? openImageStorage(b, folder->append("/data"), kChunkLimit, 0, true) : nullptr;
        });
  }

  // One block for the source and every target; each gets a window of it.
  Ref<PMem> mem = transferMemory(settings->getBufferSize() * (n + 1));
  // A block of 3,000,000 bytes for two targets gives 1,000,000 each, rounded down to 999,424. The
  // source's window starts at 0, the targets' windows at 999,424 and 1,998,848, so they do not
  // overlap. Testing against 4096 before rounding ensures that the result is not 0.
  u32 per = mem ? mem->size() / (n + 1) : 0;
  if (per < 4096) return failed(kCopyErrorOpenTarget);
  per &= ~4095u;
  Logger::log(kLogInfo)->print("Size of single buffer: ")->hex()->print(per)->newline();
  source->device->setMemory(mem);
  Ref<PMemSlice> window = PMemSlice::create(mem, 0, per);
  Ref<TList<Ref<ImageAccessorFactory>>> stores = TList<Ref<ImageAccessorFactory>>::create();
  if (!window || !stores) return failed(kCopyErrorOpenTarget);
  for (u32 i = 0; i < n; ++i) {
    Ref<Medium> m = targets->get(i);
    Ref<BlockDev> b = BufferedBlockDev::create(m->device, true, PMemSlice::create(mem, per * (i + 1), per), m->start);
    // Whether a file system is there is found out when the task opens its images.
    stores->append(Ref<ImageAccessorFactory>(FSImageAccessorFactory::create(b, true)));
  }
  Ref<ImageBackupTask> t = ImageBackupTask::create(source, window, stores, settings);
  return t ? Ref<CopyTask>(t) : failed(kCopyErrorOpenTarget);
}

// Backs up to Windows drives. Files go through W32FileSys and not through a device of the target,
// so outside the raw case the block is not divided: the source's window takes all of it.
Ref<CopyTask> ImagingCopyTask::createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& drives,
                                              const Ref<BackupSettings>& settings) {
  openImagingLog();
  if (!source || !source->device || !drives || !settings) return failed(kCopyErrorOpenTarget);
  settings->setName(sanitizeImageName(settings->getName()));
  Ref<W32FileSys> fs = W32FileSys::create();
  Ref<TList<Ref<ImageAccessorFactory>>> stores = TList<Ref<ImageAccessorFactory>>::create();
  if (!fs || !stores) return failed(kCopyErrorOpenTarget);
  const u32 n = drives->count();
  // Each drive gets its place in the list, so that stores and drives stay indexed alike; rawBackup
  // treats a null entry as a target that cannot be opened.
  for (u32 i = 0; i < n; ++i)
    stores->append(Ref<ImageAccessorFactory>(ImageAccessorFactoryW32::create(fs, drives->get(i))));
  if (settings->getRawImage()) {
    return rawBackup(
        source, n, settings, [&](u32 i) { return stores->get(i); },
        [&](u32 i, const Ref<String>& folder) -> Ref<LoopbackBlockDev> {
          Ref<String> root = W32FileSys::driveRoot(drives->get(i));
          if (!root) return nullptr;
          Ref<String> path = root->append("\\")->append(folder)->append("\\data");
          return ChunkFileBlockDevW32::create(fs, path, kChunkLimit, true, LoopbackBlockDev::kNoLimit);
        });
  }
  Ref<PMem> mem = transferMemory(settings->getBufferSize());
  if (!mem || mem->size() < 4096) return failed(kCopyErrorOpenTarget);
  source->device->setMemory(mem);
  Ref<ImageBackupTask> t =
      ImageBackupTask::create(source, PMemSlice::create(mem, 0, mem->size() & ~4095u), stores, settings);
  return t ? Ref<CopyTask>(t) : failed(kCopyErrorOpenTarget);
}

Ref<CopyTask> ImagingCopyTask::restoreImage(const Ref<CopySource>& source,
                                            const Ref<TList<Ref<Medium>>>& targets,
                                            const Ref<RestoreSettings>& settings) {
  // The kind is tested before asImage() is called. A drive number of 0xFFFFFFFF then selects the
  // set-up that does not go through a Windows drive.
  Ref<CopySourceImage> image = source && source->kind() == kCopySourceImage ? source->asImage() : nullptr;
  if (!image) return nullptr;
  return image->driveNumber() == 0xFFFFFFFFu ? setupRestore(image, targets, settings)
                                             : setupRestoreW32(image, targets, settings);
}

// The medium is opened without write access. A failure gives an empty list, not null, so "no
// images" and "not readable" look the same to the caller.
Ref<TList<Ref<ImageDescriptor>>> ImagingCopyTask::listImages(const Ref<Medium>& medium) {
  openImagingLog();
  if (!medium || !medium->device) return newImageDescriptorList();
  u64 from = medium->start == Medium::kWholeDevice ? 0 : medium->start;
  Ref<FSImageAccessorFactory> f =
      FSImageAccessorFactory::create(BlockDevSlice::create(medium->device, false, from, BlockDevSlice::kAll), false);
  return f && f->store() ? listImagesIn(f->store()) : newImageDescriptorList();
}

Ref<TList<Ref<ImageDescriptor>>> ImagingCopyTask::listImagesW32(u32 drive) {
  openImagingLog();
  Ref<W32FileSys> fs = W32FileSys::create();
  Ref<ImageStore> store = fs ? ImageStoreW32::create(fs, drive) : nullptr;
  return store ? listImagesIn(store) : newImageDescriptorList();
}

// Tells only whether the drive's space could be queried; no file is written to try it.
// *freeSectors counts 512-byte units, so 1 MiB free gives 2048. It is left untouched on failure,
// and the pointer may be null.
bool ImagingCopyTask::canStoreImagesW32(u32 drive, u64* freeSectors) {
  openImagingLog();
  Ref<W32FileSys> fs = W32FileSys::create();
  Ref<String> root = W32FileSys::driveRoot(drive);
  u64 total = 0, free = 0;
  if (!fs || !root || !fs->space(root->append("\\"), &total, &free)) return false;
  if (freeSectors) *freeSectors = free / 512;
  return true;
}

// Walks the partitions in disk order and adds their sectors and, on request, the gaps. On a disk
// of 3000 sectors with 1000 from 63 and 500 from 2000, all with gaps is 63 + 1000 + 937 + 500 +
// 500 = 3000. For the second partition alone it is 937 + 500 = 1437.
u64 ImagingCopyTask::estimateImageSize(const Ref<Medium>& medium, bool usedOnly, bool withGaps) {
  openImagingLog();
  Ref<BlockDev> dev = medium ? makeMediumDevice(medium, false) : nullptr;
  if (!dev || !medium->device) return 0;
  Ref<BlockDev> whole = BlockDevSlice::create(dev, false, 0, BlockDevSlice::kAll);
  Ref<Disk> disk = Disk::create(medium->device, S(""));
  u64 sum = 0;
  if (!disk || disk->partitionCount() == 0) {
    sum = usedOnly ? usedSectors(whole) : dev->blockCount();
  } else if (hasDynamicPartition(disk)) {
    // A dynamic disk counts in full, whatever usedOnly and withGaps ask, and even if the medium is
    // a single partition.
    sum = disk->blockCount();
  } else {
    u64 end = 0;
    const bool single = medium->start != Medium::kWholeDevice;
    for (const Ref<Partition>& p : sortedPartitions(disk)) {
      // An extended partition is only the container of logical ones; counting it too would count
      // their sectors twice.
      if (!p->isPrimary() && !p->isLogical()) continue;
      u64 s = p->start(), c = p->blockCount();
      // A single-partition backup stores that partition (and the gap before it): the rest of the
      // disk is not counted.
      if (!single || s == medium->start) {
        // The test s > end keeps overlapping partitions from wrapping the subtraction. A gap that
        // begins at or beyond sector 2^32 is not counted here.
        if (withGaps && end < (u64{1} << 32) && s > end) sum += s - end;
        sum += usedOnly ? usedSectors(BlockDevSlice::create(Ref<BlockDev>(p), false, 0, c)) : c;
      }
      // Moves on for partitions that are not counted as well, so that the gap before a single
      // chosen partition is measured from its neighbour on the disk.
      end = s + c;
    }
    if (withGaps && !single && disk->blockCount() > end) sum += disk->blockCount() - end;
  }
  // Adds half a percent: 3000 becomes 3015, while a sum below 200 gains nothing.
  return sum + sum / 200;
}

// Puts a new FAT32 file system at the medium's start, or at sector 0 for a whole device, so what
// the volume held is lost. False stands for a missing device as well as for a failed slice or
// format.
bool ImagingCopyTask::format(const Ref<Medium>& medium) {
  openImagingLog();
  Logger::log(kLogInfo)->print("--- Formatting target partition ---")->newline();
  if (!medium || !medium->device) return false;
  u64 from = medium->start == Medium::kWholeDevice ? 0 : medium->start;
  Ref<BlockDev> slice = BlockDevSlice::create(medium->device, true, from, BlockDevSlice::kAll);
  return slice && FAT32FileSystem::format(slice, S(""), true, 0xFFFFFFFFu);
}
