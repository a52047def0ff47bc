/*
 * Presents a set of piece files as one block device, so that an image is read and written by block
 * number. The public read and write clip a request, readBlocks and writeBlocks work through it
 * piece by piece with eachPiece, and openPiece keeps one piece open between calls. A short write
 * goes to the error handler, which decides on a retry, and blocks count as written only after a
 * flush. The FAT variant drives its files directly, while the Windows and NTFS ones share
 * ChunkFileBlockDev and supply its file operations. openImageStorage picks between FAT and NTFS
 * for a given device.
 */
#include "engine/store/ChunkFileBlockDev.h"

#include <vector>

#include "engine/store/ImageStore.h"
#include "engine/store/ImageStoreNtfs.h"
#include "storelog.h"

// ---- LoopbackBlockDev --------------------------------------------------------------------------

bool LoopbackBlockDev::init(const Ref<String>& path, u64 pieceBytes, bool writable, u64 limit) {
  path_ = path;
  // Only whole blocks count: a remainder of pieceBytes is dropped, and a piece smaller than one
  // block gives 0, which makes init fail.
  perPiece_ = pieceBytes / kBlockSize;
  writable_ = writable;
  limit_ = limit;
  return path_ && perPiece_ > 0;
}

Ref<String> LoopbackBlockDev::controller() {
  return S("Virtual non-existing non-functional retarded loopback controller");
}

Ref<String> LoopbackBlockDev::device() {
  return S("Virtual non-existing non-functional retarded loopback device");
}

Ref<String> LoopbackBlockDev::pieceName(u32 k) const { return imagestore::pieceName(path_, k); }

namespace {
// The part of [lba, lba + count) below both the size and the limit.
u32 clipTo(u64 lba, u32 count, u64 end) {
  // This test must come first, as end - lba is unsigned and would wrap. With end 100, lba 90 and
  // count 20 the result is 10; with lba 100 it is 0.
  if (lba >= end) return 0;
  return end - lba < count ? static_cast<u32>(end - lba) : count;
}
}  // namespace

u32 LoopbackBlockDev::read(u64 lba, u32 count, void* buf) {
  // A request that crosses the end is shortened rather than refused, so the caller has to compare
  // the answer with the count it asked for.
  count = clipTo(lba, count, count_ < limit_ ? count_ : limit_);
  if (!buf || count == 0) return 0;
  return readBlocks(lba, count, static_cast<u8*>(buf));
}

u32 LoopbackBlockDev::write(u64 lba, u32 count, const void* buf) {
  if (!writable_) return 0;
  count = clipTo(lba, count, count_ < limit_ ? count_ : limit_);
  if (!buf || count == 0) return 0;
  return writeBlocks(lba, count, static_cast<const u8*>(buf));
}

bool LoopbackBlockDev::hasErrorHandler() {
  std::lock_guard<std::mutex> g(handlerLock_);
  // The handler is held weakly: one that has been destroyed counts as none.
  return handler_.lock() != nullptr;
}

// Takes a strong reference under the lock and calls the handler after releasing it, so that a
// handler may call setErrorHandler without deadlock. Without a handler the answer is true, which
// is why writeAll asks hasErrorHandler first: it would otherwise repeat a failing write forever.
bool LoopbackBlockDev::reportError(i32 code) {
  Ref<DeviceErrorHandler> h;
  {
    std::lock_guard<std::mutex> g(handlerLock_);
    h = handler_.lock();
  }
  return h ? h->handleError(code) : true;
}

void LoopbackBlockDev::setErrorHandler(const Ref<DeviceErrorHandler>& handler) {
  std::lock_guard<std::mutex> g(handlerLock_);
  handler_ = handler;
}

// Hands the data to put in runs of at most 0x40000000 bytes, so that each length fits in 32 bits:
// 0x50000000 bytes go as 0x40000000 and 0x10000000. After a short run *done keeps what was
// accepted, and a retry continues from there: if 4096 of 10000 bytes went through, the next call
// gets the remaining 5904.
template <class Put>
bool LoopbackBlockDev::writeAll(const u8* data, u64 count, u64* done, Put&& put) {
  *done = 0;
  while (*done < count) {
    u64 rest = count - *done;
    u32 n = rest > 0x40000000u ? 0x40000000u : static_cast<u32>(rest);
    u64 w = put(data + *done, n);
    *done += w < n ? w : n;
    if (w >= n) continue;
    // Short: the handler decides whether the rest is tried again. Without one it is not.
    if (!hasErrorHandler() || !reportError(0x1000)) return false;
    // Code 0 follows a decision to retry, before the next attempt; its answer is not used.
    reportError(0);
  }
  return true;
}

// ---- ChunkFileBlockDevFat ----------------------------------------------------------------------

Ref<ChunkFileBlockDevFat> ChunkFileBlockDevFat::create(const Ref<FATFileSystem>& fs,
                                                       const Ref<String>& path, u64 pieceBytes,
                                                       bool writable, const Ref<BlockDev>& device) {
  if (!fs) return nullptr;
  Ref<ChunkFileBlockDevFat> d(new (std::nothrow) ChunkFileBlockDevFat());
  if (!d || !d->init(path, pieceBytes, writable, kNoLimit)) return nullptr;
  d->fs_ = fs;
  d->device_ = device;
  return d;
}

bool ChunkFileBlockDevFat::openPiece(u32 k, bool forWrite) {
  // The open piece is reused unless a write needs it and it was opened read-only.
  if (file_ && index_ == k && (fileWritable_ || !forWrite)) return true;
  file_ = nullptr;
  Ref<String> name = pieceName(k);
  if (!name) return false;
  // Reads never create a piece: mode 3 (writable) or 1; writes create one with mode 11.
  u32 mode = forWrite ? (kFatCreate | kFatWritable | 1) : (writable_ ? kFatWritable | 1 : 1);
  file_ = fs_->openFile(name, mode);
  if (!file_ || file_->isDirectory()) {
    file_ = nullptr;
    return false;
  }
  index_ = k;
  // On a writable device even a read opens the piece writable, so a later write to the same piece
  // need not reopen it.
  fileWritable_ = writable_;
  return true;
}

u32 ChunkFileBlockDevFat::readBlocks(u64 lba, u32 count, u8* buf) {
  return eachPiece(lba, count, [&](u32 k, u64 in, u32 n, u32 done) -> u32 {
    if (!openPiece(k, false)) return 0;
    u64 at = in * kBlockSize, size = file_->getSize();
    // Less than one whole block at this position reads as nothing; the test also keeps size - at
    // from wrapping. With 10 and a half blocks in the piece, a request for 4 blocks from block 8
    // finds 2 available, and the half block is never delivered.
    if (size < at + kBlockSize) return 0;
    u64 avail = (size - at) / kBlockSize;
    u64 want = n < avail ? n : avail;
    file_->seek(static_cast<i64>(at), false);
    // A piece that ends early or fails: what was read is reported, no more.
    return file_->read(buf + static_cast<u64>(done) * kBlockSize, static_cast<u32>(want * kBlockSize)) /
           kBlockSize;
  });
}

// The order matters: fs_->sync may pass data down to the buffering layer, which is then written
// back. The device is flushed even when the sync failed, and either failure makes the result
// false.
bool ChunkFileBlockDevFat::flushed() {
  bool ok = fs_->sync();
  return imagestore::flushDevice(device_) && ok;
}

// Writes the run of each piece and flushes it before the next one. A piece's run counts in full or
// not at all: after a failure 0 is answered, even if some of its bytes were accepted.
u32 ChunkFileBlockDevFat::writeBlocks(u64 lba, u32 count, const u8* buf) {
  static const std::vector<u8> zeros(0x10000, 0);
  return eachPiece(lba, count, [&](u32 k, u64 in, u32 n, u32 done) -> u32 {
    if (!openPiece(k, true)) {
      reportError(static_cast<i32>(0x80001004u));
      return 0;
    }
    u64 at = in * kBlockSize, size = file_->getSize();
    if (at <= size) {
      file_->seek(static_cast<i64>(at), false);
    } else {
      // The gap before the block is filled with zeros.
      file_->seek(static_cast<i64>(size), false);
      // Goes in steps of at most 0x10000 bytes: a gap of 0x18000 takes one of 0x10000 and one of
      // 0x8000. The file position then stands at the wanted block, so no second seek is needed.
      for (u64 gap = at - size; gap > 0;) {
        u32 z = gap < zeros.size() ? static_cast<u32>(gap) : static_cast<u32>(zeros.size());
        u32 w = file_->write(zeros.data(), z);
        if (w < z) return 0;
        gap -= w;
      }
    }
    u64 wrote = 0;
    // The callback uses no offset of its own: each write continues at the file position, also
    // after a partial one.
    bool ok = writeAll(buf + static_cast<u64>(done) * kBlockSize, u64{n} * kBlockSize, &wrote,
                       [&](const u8* p, u32 len) -> u64 { return file_->write(p, len); });
    // What the file system caches must reach the medium before the blocks count as written.
    ok = ok && flushAll([&] { return flushed(); });
    if (!ok) storelog::line(kLogError, "Couldn't write image file ", pieceName(k));
    return ok ? n : 0;
  });
}

// ---- ChunkFileBlockDev -------------------------------------------------------------------------

ChunkFileBlockDev::~ChunkFileBlockDev() = default;

void ChunkFileBlockDev::closePiece() {
  if (!handle_) return;
  // Handle 0 means that no piece is open, so a second call does nothing. Only a piece opened
  // writable needs the flush.
  if (handleWritable_) fileFlush(handle_);
  fileClose(handle_);
  handle_ = 0;
}

bool ChunkFileBlockDev::openPiece(u32 k, bool forWrite) {
  if (handle_ && index_ == k && (handleWritable_ || !forWrite)) return true;
  closePiece();
  Ref<String> name = pieceName(k);
  if (!name) return false;
  handle_ = fileOpen(name, 2, forWrite || writable_);
  // Only a write creates what is missing: makePath builds the folders and the file, then the open
  // is tried once more.
  if (!handle_ && forWrite) {
    if (!makePath(name)) return false;
    handle_ = fileOpen(name, 2, true);
  }
  if (!handle_) return false;
  index_ = k;
  handleWritable_ = forWrite || writable_;
  return true;
}

// Opens the folder before each separator and creates the next component in it, kind 1 for a folder
// and 2 for the last one, the file. For "/a/b" it creates folder "a" in the root, then file "b" in
// "/a". A path without a separator creates nothing and still gives true.
bool ChunkFileBlockDev::makePath(const Ref<String>& path) {
  if (!path) return false;
  char sep = separator();
  for (u32 at = path->indexOf(sep); at != 0xFFFFFFFFu; at = path->indexOf(sep, at + 1)) {
    Ref<String> folder = at == 0 ? rootFolder() : path->substring(0, at);
    u32 h = folder ? fileOpen(folder, 1, true) : 0;
    if (!h) return false;
    u32 next = path->indexOf(sep, at + 1);
    u32 end = next == 0xFFFFFFFFu ? path->length() : next;
    // The result is ignored because the component may exist already; a folder that is really
    // absent shows when the next round, or openPiece, tries to open it. Empty names from doubled
    // separators are skipped.
    if (end > at + 1) fileCreate(h, path->substring(at + 1, end - at - 1), next == 0xFFFFFFFFu ? 2 : 1);
    fileClose(h);
  }
  return true;
}

u32 ChunkFileBlockDev::readBlocks(u64 lba, u32 count, u8* buf) {
  return eachPiece(lba, count, [&](u32 k, u64 in, u32 n, u32 done) -> u32 {
    if (!openPiece(k, false)) return 0;
    // The division rounds down, so a block that was read only in part is not reported.
    return static_cast<u32>(fileRead(handle_, in * kBlockSize, n * kBlockSize,
                                     buf + static_cast<u64>(done) * kBlockSize) /
                            kBlockSize);
  });
}

u32 ChunkFileBlockDev::writeBlocks(u64 lba, u32 count, const u8* buf) {
  return eachPiece(lba, count, [&](u32 k, u64 in, u32 n, u32 done) -> u32 {
    if (!openPiece(k, true)) {
      reportError(static_cast<i32>(0x80001004u));
      return 0;
    }
    u64 at = in * kBlockSize;
    // A piece that ends before the block is first extended to it by size, where the FAT variant
    // writes zeros.
    if (fileSize(handle_) < at && !fileSetSize(handle_, at)) return 0;
    u64 wrote = 0;
    const u8* from = buf + static_cast<u64>(done) * kBlockSize;
    bool ok = writeAll(from, u64{n} * kBlockSize, &wrote, [&](const u8* p, u32 len) -> u64 {
      // The position follows from how far p has moved, so a retry lands correctly: with at 0x1000
      // and 0x200 bytes accepted, it writes at 0x1200.
      return fileWrite(handle_, at + static_cast<u64>(p - from), len, p);
    });
    ok = ok && flushAll([&] { return fileFlush(handle_); });
    return ok ? n : 0;
  });
}

// ---- ChunkFileBlockDevW32 ----------------------------------------------------------------------

Ref<ChunkFileBlockDevW32> ChunkFileBlockDevW32::create(const Ref<W32FileSys>& fs,
                                                       const Ref<String>& path, u64 pieceBytes,
                                                       bool writable, u64 limit) {
  if (!fs) return nullptr;
  Ref<ChunkFileBlockDevW32> d(new (std::nothrow) ChunkFileBlockDevW32());
  if (!d || !d->init(path, pieceBytes, writable, limit)) return nullptr;
  d->fs_ = fs;
  return d;
}

u32 ChunkFileBlockDevW32::fileOpen(const Ref<String>& path, u32 kind, bool writable) {
  return fs_->open(path, kind, writable ? 1 : 0);
}
void ChunkFileBlockDevW32::fileClose(u32 h) {
  fs_->flush(h);
  fs_->close(h);
}
u64 ChunkFileBlockDevW32::fileRead(u32 h, u64 pos, u32 count, void* buf) {
  return fs_->read(h, pos, count, buf);
}
u64 ChunkFileBlockDevW32::fileWrite(u32 h, u64 pos, u32 count, const void* buf) {
  return fs_->write(h, pos, count, buf);
}
u64 ChunkFileBlockDevW32::fileSize(u32 h) { return fs_->size(h); }
bool ChunkFileBlockDevW32::fileSetSize(u32 h, u64 size) { return fs_->setSize(h, size); }
bool ChunkFileBlockDevW32::fileCreate(u32 folder, const Ref<String>& name, u32 kind) {
  return fs_->create(folder, name, kind);
}
Ref<String> ChunkFileBlockDevW32::rootFolder() const {
  // "C:\..." : the text before the first separator is the drive itself.
  return path_ ? path_->substring(0, 2) : nullptr;
}

// ---- ChunkFileBlockDevNtfs ---------------------------------------------------------------------

Ref<ChunkFileBlockDevNtfs> ChunkFileBlockDevNtfs::create(const Ref<NTFSFileSys>& fs,
                                                         const Ref<String>& path, u64 pieceBytes,
                                                         bool writable, u64 limit,
                                                         const Ref<BlockDev>& device) {
  if (!fs) return nullptr;
  Ref<ChunkFileBlockDevNtfs> d(new (std::nothrow) ChunkFileBlockDevNtfs());
  // The absolute path starts with '/', so makePath finds its first separator at 0 and begins with
  // rootFolder.
  if (!d || !d->init(ImageStoreNtfs::absolute(path), pieceBytes, writable, limit)) return nullptr;
  d->fs_ = fs;
  d->device_ = device;
  return d;
}

namespace {
// IoBuffer takes a non-const pointer, so the cast lets one helper serve both reads and writes.
IoBuffer ioAt(const void* p) {
  IoBuffer b;
  b.data = const_cast<void*>(p);
  return b;
}
}  // namespace

// The writable flag is not used here: every open passes the same arguments to the driver.
u32 ChunkFileBlockDevNtfs::fileOpen(const Ref<String>& path, u32 kind, bool) {
  return fs_->open(path, kind, false);
}
void ChunkFileBlockDevNtfs::fileClose(u32 h) { fs_->close(h); }
u64 ChunkFileBlockDevNtfs::fileRead(u32 h, u64 pos, u32 count, void* buf) {
  return fs_->read(h, ioAt(buf), pos, count);
}
u64 ChunkFileBlockDevNtfs::fileWrite(u32 h, u64 pos, u32 count, const void* buf) {
  // The file is grown before the write: at size 0x1000, writing 0x200 bytes at 0x1000 first sets
  // 0x1200. If the size stays short, nothing is written and 0 is answered.
  if (fs_->getSize(h) < pos + count && fs_->setSize(h, pos + count) < pos + count) return 0;
  return fs_->write(h, ioAt(buf), pos, count);
}
u64 ChunkFileBlockDevNtfs::fileSize(u32 h) { return fs_->getSize(h); }
bool ChunkFileBlockDevNtfs::fileSetSize(u32 h, u64 size) {
  // Both the size answered by setSize and the one read back must match exactly.
  return fs_->setSize(h, size) == size && fs_->getSize(h) == size;
}
bool ChunkFileBlockDevNtfs::fileCreate(u32 folder, const Ref<String>& name, u32 kind) {
  return fs_->create(folder, name, kind);
}
// Flushes the whole volume, whatever the handle, and then the buffering layer below it, even if
// the first step failed.
bool ChunkFileBlockDevNtfs::fileFlush(u32) {
  bool ok = fs_->flush(NTFSFileSys::kVolumeHandle);
  return imagestore::flushDevice(device_) && ok;
}

// ---- openImageStorage --------------------------------------------------------------------------

Ref<LoopbackBlockDev> openImageStorage(const Ref<BlockDev>& target, const Ref<String>& path,
                                       u64 pieceBytes, u64 offset, bool writable) {
  if (!target || !path) return nullptr;
  if (offset != 0) {
    storelog::line(kLogError, "openImageStorage: offset not supported");
    return nullptr;
  }
  // FAT is tried first, then NTFS; null when neither mounts. The target is also passed on as the
  // device, so that flushes reach its buffering layer.
  Ref<FATFileSystem> fat = FATFileSystem::mount(target, !writable);
  if (fat) return ChunkFileBlockDevFat::create(fat, path, pieceBytes, writable, target);
  Ref<Storage> storage = StorageWrapper::create(target, writable);
  Ref<NTFSFileSysImpl> ntfs = storage ? NTFSFileSysImpl::create(storage) : nullptr;
  if (ntfs && ntfs->mount())
    return ChunkFileBlockDevNtfs::create(ntfs, path, pieceBytes, writable, LoopbackBlockDev::kNoLimit,
                                         target);
  return nullptr;
}
