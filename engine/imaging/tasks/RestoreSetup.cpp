// The set-ups of a restore: the transfer memory and its windows (one per target and, for an image
// on a medium, one that reads the image), the image store, and the branch for a raw image, which
// the multi-target copy restores from its split files.
#include "engine/base/logger.h"
#include "engine/copy/MultiLumoraTaskSkip.h"
#include "engine/devices/blockdevslice.h"
#include "engine/devices/errorcopytask.h"
#include "engine/imaging/ImageRestoreTask.h"
#include "engine/imaging/ImagingLog.h"
#include "engine/layers/BufferedBlockDev.h"
#include "engine/store/ChunkFileBlockDev.h"
#include "engine/store/ImageReader.h"
#include "textio/stdio.h"

namespace {
constexpr u32 kChunkLimit = 0x7FFFFFFF;

Ref<CopyTask> failed() { return ErrorCopyTask::create(kCopyErrorRestoreSetup); }

bool usable(const Ref<TList<Ref<Medium>>>& targets, const Ref<RestoreSettings>& settings) {
  if (!targets || targets->count() == 0 || !settings || !settings->getName()) return false;
  for (u32 i = 0; i < targets->count(); ++i)
    if (!targets->get(i) || !targets->get(i)->device) return false;
  return true;
}

// The first 512 bytes of the sector, in hexadecimal, sixteen to a line.
void dumpSector(const Ref<BlockDev>& dev, u64 at) {
  const u32 bs = dev->blockSize();
  if (bs < 512) return;
  std::vector<u8> b(bs);
  if (dev->read(at, 1, b.data()) != 1) return;
  Ref<CharPrinter> out = StdIO::stdOutPrinter();
  out->hex();
  for (u32 i = 0; i < 512; ++i) {
    if (i % 16 == 0) out->newline();
    out->width(2, '0')->print(b[i])->print(" ");
  }
  out->dec()->newline();
}

// Memory for count buffers of the settings' size (less when that much cannot be had): the block
// and the size of one buffer, a multiple of 4,096 bytes; null when a buffer would be smaller.
Ref<PMem> transferMemory(const Ref<RestoreSettings>& settings, u32 count, u32* per) {
  u64 want = u64{settings->getBufferSize()} * count;
  if (want > 0xFFFFF000u) want = 0xFFFFF000u;
  Logger::log(kLogInfo)->print("Creating PMem, size = ")->hex()->print(static_cast<u32>(want))->newline();
  Ref<PMem> mem = allocTransferMemory(static_cast<u32>(want));
  *per = mem ? (mem->size() / count) & ~4095u : 0;
  Logger::log(kLogInfo)->print("Actual PMem size: ")->hex()->print(mem ? mem->size() : 0u)->newline();
  Logger::log(kLogInfo)->print("Buffer size: ")->hex()->print(*per)->newline();
  return *per >= 4096 ? mem : nullptr;
}

bool isRaw(const Ref<ImageReader>& reader) {
  Ref<StreamDescriptor> d = reader->header() ? reader->header()->stream(0) : nullptr;
  return d && ImageStreamReader::kindOfType(d->streamType) == kStreamRawImage;
}

// A raw image: the multi-target copy from its split files.
Ref<CopyTask> rawRestore(const Ref<LoopbackBlockDev>& chunks, const Ref<ImageReader>& reader,
                         const Ref<TList<Ref<Medium>>>& targets, const Ref<RestoreSettings>& settings) {
  u64 highest = reader->header()->stream(0)->highestBlock;
  if (!chunks || highest >= (u64{1} << 62)) {
    Logger::log(kLogError)->print("Couldn't open the raw image data")->newline();
    return failed();
  }
  chunks->setBlockCount(highest + 1);
  const i32 limit = settings->getWriteErrorLimit();
  Ref<MultiLumoraTaskSkip> task = MultiLumoraTaskSkip::create(
      makeRef<Medium>(Ref<BlockDev>(chunks), 0xFFFFFFFFu, 0xFFFFFFFFu, S("")), targets,
      settings->getBufferSize(), false, settings->getVerify(), settings->getOverlapIo(), nullptr,
      false, limit > 0 ? static_cast<u32>(limit) : 0xFFFFFFFFu, true, nullptr);
  if (!task) return failed();
  // A piece that cannot be read reaches the task's errorCode.
  chunks->setErrorHandler(Ref<DeviceErrorHandler>(task));
  return task;
}

Ref<CopyTask> containerRestore(const Ref<ImageAccessorFactory>& store, const Ref<PMem>& mem, u32 per,
                               u32 firstWindow, const Ref<CopySourceImage>& source,
                               const Ref<TList<Ref<Medium>>>& targets,
                               const Ref<RestoreSettings>& settings) {
  std::vector<Ref<PMemSlice>> windows;
  for (u32 i = 0; i < targets->count(); ++i) {
    // Windows of the buffer's size as it was had: none overlaps another or the image's.
    windows.push_back(PMemSlice::create(mem, (firstWindow + i) * per, per));
    if (!windows.back() || !targets->get(i)->device->setMemory(mem)) return failed();
  }
  Ref<ImageRestoreTask> t = ImageRestoreTask::create(store, targets, windows, source, settings);
  return t ? Ref<CopyTask>(t) : failed();
}
}  // namespace

Ref<CopyTask> setupRestore(const Ref<CopySourceImage>& source, const Ref<TList<Ref<Medium>>>& targets,
                           const Ref<RestoreSettings>& settings) {
  openImagingLog();
  Ref<Medium> m = source ? source->medium() : nullptr;
  if (!m || !m->device || !usable(targets, settings)) return failed();
  const u32 n = targets->count();
  const u64 from = m->start == Medium::kWholeDevice ? 0 : m->start;
  dumpSector(m->device, from);
  u32 per = 0;
  Ref<PMem> mem = transferMemory(settings, n + 2, &per);
  if (!mem) return failed();
  // The last window reads the image.
  Ref<BlockDev> image = BufferedBlockDev::create(m->device, false, PMemSlice::create(mem, (n + 1) * per, per), from);
  Ref<FSImageAccessorFactory> store = image ? FSImageAccessorFactory::create(image, false) : nullptr;
  Ref<ImageReader> reader = store ? store->openImage(settings->getName()) : nullptr;
  if (!reader) {
    Logger::log(kLogError)->print("Couldn't open image")->newline();
    m->device->setMemory(nullptr);
    return failed();
  }
  if (isRaw(reader)) {
    Ref<String> path = reader->folderPath()->append("/data");
    store = nullptr;
    image = nullptr;
    m->device->setMemory(nullptr);
    Ref<BlockDev> volume = BlockDevSlice::create(m->device, false, from, BlockDevSlice::kAll);
    return rawRestore(volume ? openImageStorage(volume, path, kChunkLimit, 0, false) : nullptr, reader,
                      targets, settings);
  }
  return containerRestore(Ref<ImageAccessorFactory>(store), mem, per, 1, source, targets, settings);
}

Ref<CopyTask> setupRestoreW32(const Ref<CopySourceImage>& source, const Ref<TList<Ref<Medium>>>& targets,
                              const Ref<RestoreSettings>& settings) {
  openImagingLog();
  if (!source || !usable(targets, settings)) return failed();
  Ref<W32FileSys> fs = W32FileSys::create();
  const u32 drive = source->driveNumber();
  Ref<ImageAccessorFactoryW32> store = fs ? ImageAccessorFactoryW32::create(fs, drive) : nullptr;
  Ref<ImageReader> reader = store ? store->openImage(settings->getName()) : nullptr;
  if (!reader) {
    Logger::log(kLogError)->print("Couldn't open image")->newline();
    return failed();
  }
  if (isRaw(reader)) {
    Ref<String> root = W32FileSys::driveRoot(drive);
    if (!root) return failed();
    Ref<String> path = root->append("\\")->append(reader->folderPath())->append("\\data");
    return rawRestore(ChunkFileBlockDevW32::create(fs, path, kChunkLimit, false, LoopbackBlockDev::kNoLimit),
                      reader, targets, settings);
  }
  u32 per = 0;
  Ref<PMem> mem = transferMemory(settings, targets->count(), &per);
  if (!mem) return failed();
  return containerRestore(Ref<ImageAccessorFactory>(store), mem, per, 0, source, targets, settings);
}
