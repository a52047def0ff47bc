/*
 * Presents a regular file or a Linux block device node as a block device. Creation opens the
 * descriptor, settles the block size and block count, and hands the descriptor to the object,
 * which closes it on destruction. Transfers are clipped to the device's end and repeated until
 * complete or stopped by an error or end of file.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "svc/disk/devices.h"

Ref<FileBlockDev> FileBlockDev::create(const Ref<String>& path, bool writable, u32 blockSize) {
  if (!path || path->length() == 0) return nullptr;
  // A power of two shares no bit with the number below it: 512 & 511 is 0, while 1536 & 1535 is
  // 1024 and is refused.
  if (blockSize != 0 && (blockSize < 512 || blockSize > 65536 || (blockSize & (blockSize - 1))))
    return nullptr;
  int fd = ::open(path->chars(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  u64 bytes = 0;
  u32 bs = blockSize ? blockSize : 512;
  bool isDev = false;
  if (S_ISBLK(st.st_mode)) {
    isDev = true;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    int ss = 0;
    if (!blockSize && ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 512) bs = static_cast<u32>(ss);
  } else if (S_ISREG(st.st_mode)) {
    bytes = static_cast<u64>(st.st_size);
  } else {
    ::close(fd);
    return nullptr;
  }
  // This also catches a failed size query, which left bytes at 0, so a created device has at least
  // one block.
  if (bytes < bs) {
    ::close(fd);
    return nullptr;
  }
  Ref<FileBlockDev> d(new (std::nothrow) FileBlockDev());
  if (!d) {
    ::close(fd);
    return nullptr;
  }
  d->fd_ = fd;
  d->writable_ = writable;
  d->isDevice_ = isDev;
  d->blockSize_ = bs;
  d->blockCount_ = bytes / bs;
  const char* p = path->chars();
  const char* base = std::strrchr(p, '/');
  d->setText(2, path);
  d->setText(4, String::create(base ? base + 1 : p));
  return d;
}

FileBlockDev::~FileBlockDev() {
  if (fd_ >= 0) ::close(fd_);
}

u32 FileBlockDev::clip(u64 lba, u32 count) const {
  if (lba >= blockCount_) return 0;
  // Comparing the blocks left avoids lba + count, which could overflow.
  u64 left = blockCount_ - lba;
  return left < count ? static_cast<u32>(left) : count;
}

u32 FileBlockDev::read(u64 lba, u32 count, void* buf) {
  if (lba == kIdentifyBlock) return 0;
  u32 n = clip(lba, count);
  if (n == 0 || !buf) return 0;
  u64 want = u64{n} * blockSize_;
  u64 done = 0;
  u8* p = static_cast<u8*>(buf);
  while (done < want) {
    ssize_t r = ::pread(fd_, p + done, want - done, static_cast<off_t>(lba * blockSize_ + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<u64>(r);
  }
  // A partly moved block is not counted: 1300 bytes at 512 per block give 2.
  return static_cast<u32>(done / blockSize_);
}

u32 FileBlockDev::write(u64 lba, u32 count, const void* buf) {
  if (!writable_ || lba == kIdentifyBlock) return 0;
  u32 n = clip(lba, count);
  if (n == 0 || !buf) return 0;
  u64 want = u64{n} * blockSize_;
  u64 done = 0;
  const u8* p = static_cast<const u8*>(buf);
  while (done < want) {
    ssize_t r = ::pwrite(fd_, p + done, want - done, static_cast<off_t>(lba * blockSize_ + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<u64>(r);
  }
  return static_cast<u32>(done / blockSize_);
}

// A completed write may still sit in the kernel's cache until fsync succeeds.
bool FileBlockDev::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }
