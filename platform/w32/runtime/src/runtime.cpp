// The hosted runtime's drive functions over the emulated host.
#include "w32/runtime.h"

#include <cstring>
#include <map>
#include <mutex>

#include "w32/kernel32.h"

namespace {
// One open drive. The KERNEL32 handle, once made, belongs to this entry and is closed together
// with it.
struct Drive {
  Ref<W32Host::Handle> host;
  HANDLE windows = nullptr;  // made on first ask
};

std::mutex gLock;
std::map<u32, Drive>& drives() {
  static auto* d = new std::map<u32, Drive>();
  return *d;
}
u32 gNext = 0;

u32 enter(const Ref<W32Host::Handle>& h) {
  // A failed open ends here before the counter moves, so it uses up no number.
  if (!h) return 0;
  std::lock_guard<std::mutex> g(gLock);
  // At the last number further opens fail; wrapping round would hand out 0 and then old handles.
  if (gNext == 0xFFFFFFFFu) return 0;
  drives()[++gNext] = Drive{h, nullptr};
  return gNext;
}

// Gives the caller a reference of its own, so a transfer can finish while another thread closes
// the drive.
Ref<W32Host::Handle> find(u32 handle) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = drives().find(handle);
  return it == drives().end() ? nullptr : it->second.host;
}

// Writable where the file allows it, else for reading only.
Ref<W32Host::Handle> openBest(const char* path) {
  u32 e;
  Ref<W32Host::Handle> h = W32Host::Handle::openPath(path, true, true, &e);
  // Only a refused access is tried again for reading; after other errors a second attempt is not
  // made. e is set by the failed open, and is not read when the open succeeded.
  if (!h && e == W32Error::kAccessDenied) h = W32Host::Handle::openPath(path, true, false, &e);
  return h;
}
}  // namespace

extern "C" {

u32 w32DriveOpen(u32 number) {
  std::string path;
  if (number & kW32VolumeBit) {
    u32 letter = number & ~kW32VolumeBit;
    // 25 is Z. Number 0x80000002 gives letter 2 and the path \\.\C:.
    if (letter > 25) return 0;
    path = std::string("\\\\.\\").append(1, static_cast<char>('A' + letter)).append(":");
  } else {
    path = std::string("\\\\.\\PhysicalDrive").append(std::to_string(number));
  }
  return enter(openBest(path.c_str()));
}

u32 w32DriveOpenByName(const char* path) { return path ? enter(openBest(path)) : 0; }

void w32DriveClose(u32 handle) {
  Drive d;
  {
    std::lock_guard<std::mutex> g(gLock);
    auto it = drives().find(handle);
    // An unknown or already closed handle is ignored.
    if (it == drives().end()) return;
    // Copied out so that CloseHandle, which takes KERNEL32's own lock, and the release of the host
    // handle happen after this lock is gone.
    d = it->second;
    drives().erase(it);
  }
  if (d.windows) CloseHandle(d.windows);
}

u32 w32DriveReadLong(u32 handle, u64 first, u32 count, void* buffer) {
  Ref<W32Host::Handle> h = find(handle);
  return h ? h->read(first, count, buffer) : 0;
}

u32 w32DriveWriteLong(u32 handle, u64 first, u32 count, const void* buffer) {
  Ref<W32Host::Handle> h = find(handle);
  return h ? h->write(first, count, buffer) : 0;
}

u32 w32DriveBlockSize(u32 handle) {
  Ref<W32Host::Handle> h = find(handle);
  return h ? h->blockSize() : 0;
}

u64 w32DriveBlockCountLong(u32 handle) {
  Ref<W32Host::Handle> h = find(handle);
  return h ? h->blockCount() : 0;
}

void w32DriveGetInfo(u32 handle, u32 index, char* buffer, u32 size) {
  if (!buffer || size == 0) return;
  // Emptied first: an unknown handle or index leaves a valid empty string.
  buffer[0] = 0;
  Ref<W32Host::Handle> h = find(handle);
  Ref<String> t = h ? h->info(index) : nullptr;
  if (!t) return;
  // Keeps one byte for the zero: "CVOL" into a 3-byte buffer gives n = 2 and "CV".
  u32 n = t->length() < size - 1 ? t->length() : size - 1;
  std::memcpy(buffer, t->chars(), n);
  buffer[n] = 0;
}

u32 w32DriveSetLock(u32 handle, u32 lock) {
  Ref<W32Host::Handle> h = find(handle);
  if (!h) return 0;
  if (lock) return h->lock() ? 1 : 0;
  // The answer tells whether the lock is held afterwards, so unlocking gives 0.
  h->unlock();
  return 0;
}

void w32DriveUpdate(u32 handle) {
  if (Ref<W32Host::Handle> h = find(handle)) h->update();
}

void w32DriveDismount(u32 handle) {
  if (Ref<W32Host::Handle> h = find(handle)) h->dismount();
}

u32 w32DriveType(u32 handle) {
  Ref<W32Host::Handle> h = find(handle);
  return h ? h->driveType() : 0;
}

void w32FreeSpace(u32 handle, u64* freeBytes, u64* totalBytes) {
  Ref<W32Host::Handle> h = find(handle);
  // For a closed handle the caller's two values stay as they were.
  if (!h) return;
  W32Host::FileSystemFacts fs = h->fileSystem();
  // A volume without a file system this host knows is all size and no free space.
  if (freeBytes) *freeBytes = fs.known ? fs.freeBytes : 0;
  // The product is taken in 64 bits, so sizes from 4 GiB up don't wrap.
  if (totalBytes) *totalBytes = fs.known ? fs.totalBytes : u64{h->blockCount()} * h->blockSize();
}

void* w32DriveHandle(u32 handle) {
  // Held across adopt, so two threads that ask at once get the same KERNEL32 handle. This takes
  // the runtime's lock first and KERNEL32's second; code that takes both must keep that order.
  std::lock_guard<std::mutex> g(gLock);
  auto it = drives().find(handle);
  if (it == drives().end()) return INVALID_HANDLE_VALUE;
  if (!it->second.windows) it->second.windows = W32Kernel32::adopt(it->second.host);
  return it->second.windows;
}

}  // extern "C"
