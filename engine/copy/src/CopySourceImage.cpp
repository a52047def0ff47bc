// The image half of the copy sources: an image of an image folder, its partition table as its
// boot-area stream holds it, and its areas (one per stream).
#include <map>

#include "engine/copy/CopySource.h"
#include "engine/devices/blockdevslice.h"
#include "engine/image/blockstream.h"
#include "engine/store/ImageAccessorFactory.h"
#include "engine/store/ImageReader.h"

namespace {

class CopySourceImageImpl : public Object, public virtual CopySourceImage {
 public:
  CopySourceImageImpl(const Ref<Medium>& medium, u32 drive, const Ref<String>& name)
      : medium_(medium), drive_(drive), name_(name) {}

  void open(const Ref<ImageAccessorFactory>& factory) {
    reader_ = factory ? factory->openImage(name_) : nullptr;
    if (reader_) takeSnapshot();
  }

  u32 kind() override { return kCopySourceImage; }
  Ref<CopySourceDevice> asDevice() override { return nullptr; }
  Ref<CopySourceImage> asImage() override { return Ref<CopySourceImage>(this); }
  bool hasPartitionTable() override { return snapshot_ && snapshot_->valid(); }
  u32 partitionCount() override { return snapshot_ ? snapshot_->count() : 0; }
  const MbrEntry* partitionEntry(u32 i) override { return snapshot_ ? snapshot_->entry(i) : nullptr; }
  u32 diskSignature() override { return snapshot_ ? snapshot_->signature() : 0; }
  u32 sectorSize() override { return 512; }
  Ref<TList<AreaInfo>> areas() override;

  Ref<String> name() override { return name_; }
  u32 driveNumber() override { return drive_; }
  Ref<Medium> medium() override { return medium_; }
  void setPartition(u32 p) override { partition_ = p; }
  u32 partition() override { return partition_; }
  Ref<ImageReader> reader() override { return reader_; }

 private:
  void takeSnapshot();

  Ref<Medium> medium_;
  u32 drive_ = 0xFFFFFFFFu;
  Ref<String> name_;
  Ref<ImageReader> reader_;
  Ref<MbrSnapshot> snapshot_;
  u32 partition_ = 0xFFFFFFFFu;
};

// The table sector is block 0 of a boot-area stream that starts at sector 0. Only that block is
// decoded: a stream of a whole disk without partition table starts there too, and it need not
// fit in memory.
void CopySourceImageImpl::takeSnapshot() {
  Ref<ImageStreamReader> s = reader_->openStream(0);
  if (!s || s->isPartition() || s->start() != 0) return;
  Ref<BlockBuffer> one = BlockBuffer::create(imgfmt::kImageBlockSize, imgfmt::kImageBlockSize);
  Ref<BlockStreamDecoder> decoder = one ? BlockStreamDecoder::create(Ref<BlockSink>(one)) : nullptr;
  if (!decoder) return;
  for (u32 guard = 0; guard < 0x100000 && !one->full() && !decoder->damaged() && !decoder->finished();
       ++guard) {
    Ref<MemInStream> data = s->getData(0xFFFFFFFFu);
    if (!data || data->remaining() == 0) {
      if (data) s->consume(0);
      break;
    }
    u32 used = decoder->parse(*data);
    s->consume(used);
    if (used == 0) break;
  }
  u8* block = nullptr;
  u64 first = 0;
  u32 count = 0;
  if (one->nextRun(&block, &first, &count) && first == 0)
    snapshot_ = MbrSnapshot::create(block, imgfmt::kImageBlockSize);
}

Ref<TList<AreaInfo>> CopySourceImageImpl::areas() {
  Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
  if (!list || !reader_) return list;
  // Ascending by the stream's start; equal starts keep the order of their indexes.
  std::multimap<u64, AreaInfo> byStart;
  for (u32 i = 0; i < reader_->streamCount(); ++i) {
    Ref<ImageStreamReader> s = reader_->openStream(i);
    if (!s) continue;
    AreaInfo a;
    a.type = s->isPartition() ? 1 : (i == 0 ? 0 : 2);
    bool known = s->fsType() != 0xFFFFFFFFu;
    u64 held = s->highestBlock() + 1;
    // The volume's own extent when its file system is known, else the blocks the stream holds.
    a.currentSize = known ? s->fsTotalUnits() * s->fsUnitSize() / imgfmt::kImageBlockSize : held;
    a.minimumSize = held;
    a.maximumSize = a.hardMaximumSize = known ? 0xFFFFFFFFull : held;
    a.name = s->fsLabel();
    std::vector<u8> serial = s->fsSerial();
    if (!serial.empty() && serial.size() <= 64 && a.serial.resize(static_cast<u32>(serial.size())))
      for (u32 k = 0; k < serial.size(); ++k) a.serial.at(k) = serial[k];
    a.flags = 0;
    a.fileSystemName = FileSystemType::name(known ? static_cast<i32>(s->fsType()) : -1);
    a.tag = i;
    byStart.emplace(s->start(), a);
  }
  for (const auto& [start, a] : byStart) list->append(a);
  return list;
}

}  // namespace

Ref<CopySourceImage> CopySourceImage::create(const Ref<Medium>& medium, const Ref<String>& name) {
  Ref<CopySourceImageImpl> s(new (std::nothrow) CopySourceImageImpl(medium, 0xFFFFFFFFu, name));
  if (!s) return nullptr;
  if (medium && medium->device) {
    u64 from = medium->start == Medium::kWholeDevice ? 0 : medium->start;
    Ref<BlockDev> slice = BlockDevSlice::create(medium->device, false, from, BlockDevSlice::kAll);
    if (slice) s->open(FSImageAccessorFactory::create(slice, false));
  }
  return s;
}

Ref<CopySourceImage> CopySourceImage::create(u32 drive, const Ref<String>& name) {
  Ref<CopySourceImageImpl> s(new (std::nothrow) CopySourceImageImpl(nullptr, drive, name));
  if (!s) return nullptr;
  Ref<W32FileSys> fs = W32FileSys::create();
  if (fs) s->open(ImageAccessorFactoryW32::create(fs, drive));
  return s;
}
