// Storage over a block device, the boot sector checks and the mount.
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

Ref<Storage> StorageWrapper::create(const Ref<BlockDev>& device, bool writable) {
  if (!device) {
    Logger::log(kLogWarning)->print("StorageWrapper::create got NULL BlockDev")->newline();
    return nullptr;
  }
  Ref<StorageWrapper> s(new (std::nothrow) StorageWrapper());
  if (!s) return nullptr;
  s->device_ = device;
  s->writable_ = writable;
  return Ref<Storage>(s);
}

u32 StorageWrapper::getBlockSize() { return device_->blockSize(); }
u64 StorageWrapper::getBlockCount() { return device_->blockCount(); }
StorageMemoryInfo StorageWrapper::setMemory(const Ref<PMem>& mem) {
  device_->setMemory(mem);
  return StorageMemoryInfo{};
}
void StorageWrapper::clearMemory() { device_->setMemory(nullptr); }
u32 StorageWrapper::read(u64 block, u32 count, IoBuffer buffer, i32) {
  if (buffer.kind != 1 || !buffer.data) return 0;
  return device_->read(block, count, static_cast<u8*>(buffer.data) + buffer.offset);
}
u32 StorageWrapper::write(u64 block, u32 count, IoBuffer buffer, i32) {
  if (!writable_ || buffer.kind != 1 || !buffer.data) return 0;
  return device_->write(block, count, static_cast<const u8*>(buffer.data) + buffer.offset);
}

namespace {
// A size byte of the boot sector: clusters when positive, else 2^-v bytes; 0 when unusable.
u32 sizeFromByte(i8 v, u32 clusterSize) {
  u64 size;
  if (v > 0) {
    size = static_cast<u64>(v) * clusterSize;
  } else {
    if (v > -9 || v < -16) return 0;
    size = 1ull << (-v);
  }
  if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return 0;
  return static_cast<u32>(size);
}
}  // namespace

Ref<NTFSVolume> NTFSVolume::create(const Ref<Storage>& storage, const Ref<CharPrinter>& debug) {
  Ref<NTFSVolume> v = Ref<NTFSVolume>(new (std::nothrow) NTFSVolume());
  if (!v || !storage) return v;
  v->ctx_.storage = storage;
  v->ctx_.debug = debug;
  v->writable_ = storage->isWritable();
  u32 bs = storage->getBlockSize();
  if (bs < 512 || bs > 65536) return v;
  std::vector<u8> boot(bs);
  IoBuffer io;
  io.data = boot.data();
  if (storage->read(0, 1, io, -1) != 1) return v;
  v->read_ = true;
  const u8* b = boot.data();
  if (std::memcmp(b + 3, "NTFS    ", 8) != 0 || b[510] != 0x55 || b[511] != 0xAA) {
    v->read_ = false;
    return v;
  }
  v->ctx_.bytesPerSector = le::get16(b + 0x0B);
  v->ctx_.sectorsPerCluster = b[0x0D];
  v->totalSectors_ = le::get64(b + 0x28);
  v->mftCluster_ = le::get64(b + 0x30);
  v->mirrCluster_ = le::get64(b + 0x38);
  v->serial_ = le::get64(b + 0x48);
  if (!v->checkGeometry()) return v;
  v->ctx_.clusterSize = static_cast<u32>(v->ctx_.sectorsPerCluster) * v->ctx_.bytesPerSector;
  v->ctx_.totalClusters = v->totalSectors_ / v->ctx_.sectorsPerCluster;
  v->ctx_.recordSize = sizeFromByte(static_cast<i8>(b[0x40]), v->ctx_.clusterSize);
  if (v->ctx_.recordSize == 0 || sizeFromByte(static_cast<i8>(b[0x44]), v->ctx_.clusterSize) == 0)
    return v;
  v->mft_ = MFT::create(v->ctx_, v->mftCluster_, v->mirrCluster_);
  if (v->mft_ && v->mft_->valid()) {
    v->ctx_ = v->mft_->context();
    v->checkHibernation();
  }
  return v;
}

bool NTFSVolume::checkGeometry() {
  u32 bps = ctx_.bytesPerSector, spc = ctx_.sectorsPerCluster;
  if (bps == 0 || spc == 0 || bps % 512 != 0 || bps > 4096) return false;
  // Every address of the driver is a device block: the two sizes must agree.
  if (bps != ctx_.storage->getBlockSize()) return false;
  if ((spc & (spc - 1)) != 0 || spc > 128) return false;
  u32 cs = bps * spc;
  if (cs < 512 || cs > 65536) return false;
  if (totalSectors_ == 0 || totalSectors_ > ctx_.storage->getBlockCount()) return false;
  u64 clusters = totalSectors_ / spc;
  if (mftCluster_ == 0 || mftCluster_ >= clusters) return false;
  if (mirrCluster_ == 0 || mirrCluster_ >= clusters) return false;
  return true;
}

u64 NTFSVolume::totalClusters() const { return ctx_.totalClusters; }

bool NTFSVolume::check() {
  if (!read_ || !checkGeometry()) return false;
  if (!mft_ || !mft_->valid() || !mft_->hasBitmapData()) return false;
  if (mft_->volumeFlags() & 1) {
    Logger::log(kLogError)->print("NTFS volume marked as dirty; cancelling mount")->newline();
    dirty_ = true;
    return false;
  }
  if (writable_ && (hibernated_ || logUnclean_)) {
    Logger::log(kLogError)
        ->print(hibernated_ ? "NTFS volume is hibernated or fast-started; refusing to write it"
                            : "NTFS volume has an unclean $LogFile; refusing to write it")
        ->newline();
    return false;
  }
  return true;
}

void NTFSVolume::checkHibernation() {
  Ref<MFTRecord> root = MFTRecord::load(mft_, kRecRoot);
  Ref<NTFSIndex> idx = root ? NTFSIndex::create(root) : nullptr;
  NTFSEntryInfo e;
  Name16 hib;
  textToName16(S("hiberfil.sys"), hib);
  // Whatever cannot be told counts as hibernated: a root folder that does not read, or a
  // hibernation file whose first bytes do not.
  std::vector<NTFSEntryInfo> all;
  if (!idx || !idx->entries(all)) {
    hibernated_ = true;
  } else if (idx->find(hib, e)) {
    Ref<MFTRecord> r = MFTRecord::load(mft_, e.record());
    Ref<NTFSAttribute> d = r ? r->fullAttribute(kData) : nullptr;
    u8 sig[4] = {};
    if (!d || (d->dataSize() >= 4 && d->read(0, 4, sig) != 4)) {
      hibernated_ = true;
    } else {
      for (u32 i = 0; i < 4; ++i) sig[i] = static_cast<u8>(sig[i] | 0x20);
      if (std::memcmp(sig, "hibr", 4) == 0 || std::memcmp(sig, "wake", 4) == 0) hibernated_ = true;
    }
  }
  // $LogFile: an empty log (all 0xFF) or a restart area without clients in use, or marked
  // clean, is clean; anything else may hold changes that were never applied.
  Ref<MFTRecord> lr = MFTRecord::load(mft_, kRecLogFile);
  Ref<NTFSAttribute> log = lr ? lr->fullAttribute(kData) : nullptr;
  std::vector<u8> page(4096);
  if (!log || log->dataSize() < 4096 || log->read(0, 4096, page.data()) != 4096) {
    logUnclean_ = true;
    return;
  }
  bool empty = true;
  for (u8 c : page) empty = empty && c == 0xFF;
  if (empty) return;
  if (std::memcmp(page.data(), "RSTR", 4) != 0 && std::memcmp(page.data(), "CHKD", 4) != 0) {
    logUnclean_ = true;
    return;
  }
  u32 ra = le::get16(&page[0x18]);
  if (ra < 0x1E || ra + 0x10 > 510) {
    logUnclean_ = true;
    return;
  }
  u16 inUse = le::get16(&page[ra + 0x0C]);
  u16 flags = le::get16(&page[ra + 0x0E]);
  if (inUse != 0xFFFF && (flags & 0x0002) == 0) logUnclean_ = true;
}

bool NTFSVolume::flush() { return mft_ ? mft_->flush() : false; }
u64 NTFSVolume::usedClusters() { return mft_ && mft_->bitmap() ? mft_->bitmap()->usedClusters() : 0; }
