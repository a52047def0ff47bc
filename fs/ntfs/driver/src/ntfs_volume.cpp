// Storage over a block device and the mount.
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

// Wraps a block device as Storage and mounts an NTFS volume from such a storage.
// NTFSVolume::create() reads the boot sector, fills the context, opens the MFT and lets
// checkHibernation() set the flags hibernated_ and logUnclean_. It returns a volume object even
// when a step fails, so check() has to be called before use: it turns the recorded state into a
// yes or no.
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
// Serves only buffers of kind 1 that have a data pointer; for others it returns 0, meaning no
// blocks were read.
u32 StorageWrapper::read(u64 block, u32 count, IoBuffer buffer, i32) {
  if (buffer.kind != 1 || !buffer.data) return 0;
  return device_->read(block, count, static_cast<u8*>(buffer.data) + buffer.offset);
}
u32 StorageWrapper::write(u64 block, u32 count, IoBuffer buffer, i32) {
  // A wrapper created as not writable refuses each write here, whatever the layers above ask for.
  if (!writable_ || buffer.kind != 1 || !buffer.data) return 0;
  return device_->write(block, count, static_cast<const u8*>(buffer.data) + buffer.offset);
}

Ref<NTFSVolume> NTFSVolume::create(const Ref<Storage>& storage, const Ref<CharPrinter>& debug) {
  Ref<NTFSVolume> v = Ref<NTFSVolume>(new (std::nothrow) NTFSVolume());
  if (!v || !storage) return v;
  v->ctx_.storage = storage;
  v->ctx_.debug = debug;
  v->writable_ = storage->isWritable();
  u32 bs = storage->getBlockSize();
  // Bounds the block size before it sets the size of the buffer.
  if (bs < 512 || bs > 65536) return v;
  std::vector<u8> boot(bs);
  IoBuffer io;
  io.data = boot.data();
  if (storage->read(0, 1, io, -1) != 1) return v;
  // The boot sector is read by the rules the volume layer uses too.
  Geometry g;
  const char* why = nullptr;
  if (!parseBootSector(boot.data(), bs, &g, &why) ||
      !geometryFitsDevice(g, bs, storage->getBlockCount(), &why)) {
    ntfsNote(v->ctx_, why ? why : "no NTFS boot sector");
    return v;
  }
  // From here on the geometry has been accepted; check() refuses a volume that never got this far.
  v->read_ = true;
  v->ctx_.bytesPerSector = g.bytesPerSector;
  v->ctx_.sectorsPerCluster = g.sectorsPerCluster;
  v->ctx_.clusterSize = g.clusterBytes;
  v->ctx_.totalClusters = g.clusterCount;
  v->ctx_.recordSize = g.recordSize;
  v->serial_ = g.serial;
  v->mft_ = MFT::create(v->ctx_, g.mftLcn, g.mftMirrLcn);
  if (v->mft_ && v->mft_->valid()) {
    // Takes over the context of the MFT, so that the volume and its table work from the same
    // values.
    v->ctx_ = v->mft_->context();
    v->checkHibernation();
  }
  return v;
}

u64 NTFSVolume::totalClusters() const { return ctx_.totalClusters; }

bool NTFSVolume::check() {
  if (!read_) return false;
  if (!mft_ || !mft_->valid() || !mft_->hasBitmapData()) return false;
  // Bit 0 of the volume flags marks the volume dirty. It stops read-only mounts too, unlike the
  // two conditions below.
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

// Sets the two flags that make check() refuse writing. The log is examined even when the volume
// already counts as hibernated.
void NTFSVolume::checkHibernation() {
  Ref<MFTRecord> root = MFTRecord::load(mft_, kRecRoot);
  Ref<NTFSIndex> idx = root ? NTFSIndex::create(root) : nullptr;
  NTFSEntryInfo e;
  Name16 hib;
  textToName16(S("hiberfil.sys"), hib);
  // Whatever cannot be told counts as hibernated: a root folder that does not read, or a
  // hibernation file whose first bytes do not.
  std::vector<NTFSEntryInfo> all;
  // Walks the entire root folder although the list is not used afterwards, so that an unreadable
  // part counts as hibernated and not as a missing file.
  if (!idx || !idx->entries(all)) {
    hibernated_ = true;
  } else if (idx->find(hib, e)) {
    Ref<MFTRecord> r = MFTRecord::load(mft_, e.record());
    Ref<NTFSAttribute> d = r ? r->fullAttribute(kData) : nullptr;
    u8 sig[4] = {};
    // A file shorter than 4 bytes leaves sig at zero and does not count as hibernated.
    if (!d || (d->dataSize() >= 4 && d->read(0, 4, sig) != 4)) {
      hibernated_ = true;
    } else {
      // Setting bit 0x20 turns ASCII capitals into small letters ('H' 0x48 becomes 'h' 0x68), so
      // both spellings of the signature match.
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
  // The fields read below end at ra + 0x10, which must stay before byte 510, where the first
  // sector's fix-up value sits. An area at 0x30 has them at 0x3C and 0x3E.
  if (ra < 0x1E || ra + 0x10 > 510) {
    logUnclean_ = true;
    return;
  }
  u16 inUse = le::get16(&page[ra + 0x0C]);
  u16 flags = le::get16(&page[ra + 0x0E]);
  // 0xFFFF means that no client is in use, and flag 0x0002 marks a clean log; either one is
  // enough.
  if (inUse != 0xFFFF && (flags & 0x0002) == 0) logUnclean_ = true;
}

bool NTFSVolume::flush() { return mft_ ? mft_->flush() : false; }
u64 NTFSVolume::usedClusters() { return mft_ && mft_->bitmap() ? mft_->bitmap()->usedClusters() : 0; }
