/*
 * Serves the KERNEL32 calls from one process-wide table of handle numbers and the host handles
 * behind them. CreateFileA and adopt enter handles, DeviceIoControl finds them through hostHandle,
 * and CloseHandle takes them out. The lock covers just the table and its counter; a call then
 * works on its own reference, so a close on another thread can't pull the host handle away from
 * under it. GetDiskFreeSpaceA bypasses the table and opens a volume for the length of the call.
 * Failures leave their code in a per-thread value for GetLastError.
 */
#include "w32/kernel32.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {
thread_local DWORD tLastError = 0;

std::mutex gLock;
std::map<std::uintptr_t, Ref<W32Host::Handle>>& table() {
  // Allocated once and never deleted, so handles can still be closed while static objects are
  // being destroyed at exit.
  static auto* t = new std::map<std::uintptr_t, Ref<W32Host::Handle>>();
  return *t;
}
std::uintptr_t gNext = 0;

// Returns 0, the BOOL for failure, so that a caller can set the error and leave in one statement.
BOOL failWith(DWORD error) {
  tLastError = error;
  return 0;
}

// Handles are multiples of 4 that are never handed out twice.
HANDLE enter(const Ref<W32Host::Handle>& h) {
  std::lock_guard<std::mutex> g(gLock);
  // Advanced before use: the first handle is 4, and 0 is not handed out.
  gNext += 4;
  table()[gNext] = h;
  return reinterpret_cast<HANDLE>(gNext);
}

// Pins large values at the top instead of wrapping: 0x100000000 clusters become 0xFFFFFFFF, not 0.
u32 clamp32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }
}  // namespace

namespace W32Kernel32 {
HANDLE adopt(const Ref<W32Host::Handle>& handle) {
  return handle ? enter(handle) : INVALID_HANDLE_VALUE;
}

Ref<W32Host::Handle> hostHandle(HANDLE h) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = table().find(reinterpret_cast<std::uintptr_t>(h));
  // Hands out a reference of the caller's own, taken under the lock, which outlives the table
  // entry.
  return it == table().end() ? nullptr : it->second;
}

std::size_t openHandles() {
  std::lock_guard<std::mutex> g(gLock);
  return table().size();
}
}  // namespace W32Kernel32

extern "C" {

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile) {
  (void)shareMode;
  (void)security;
  (void)flags;
  (void)templateFile;
  if (!fileName || creationDisposition != OPEN_EXISTING) {
    tLastError = W32Error::kInvalidParameter;
    return INVALID_HANDLE_VALUE;
  }
  // Either access bit makes this a handle for transfers; with neither, it is one for questions.
  bool io = (access & (GENERIC_READ | GENERIC_WRITE)) != 0;
  u32 error = 0;
  Ref<W32Host::Handle> h =
      W32Host::Handle::openPath(fileName, io, (access & GENERIC_WRITE) != 0, &error);
  if (!h) {
    // A failure without a code of its own still has to leave an error behind.
    tLastError = error ? error : W32Error::kFileNotFound;
    return INVALID_HANDLE_VALUE;
  }
  tLastError = 0;
  return enter(h);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, void* overlapped) {
  (void)in;
  (void)inSize;
  // Cleared before the checks, so a failed call reports 0 bytes, except for kMoreData below.
  if (bytesReturned) *bytesReturned = 0;
  Ref<W32Host::Handle> h = W32Kernel32::hostHandle(device);
  if (!h) return failWith(W32Error::kInvalidHandle);
  if (overlapped) return failWith(W32Error::kNotSupported);
  switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      u32 disk, partition;
      // Asked before the buffer is checked: a handle that has no device number fails with
      // kInvalidFunction whatever the buffer size.
      if (!h->deviceNumber(&disk, &partition)) return failWith(W32Error::kInvalidFunction);
      if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return failWith(W32Error::kInsufficientBuffer);
      STORAGE_DEVICE_NUMBER n = {FILE_DEVICE_DISK, disk, partition};
      std::memcpy(out, &n, sizeof n);
      if (bytesReturned) *bytesReturned = sizeof n;
      tLastError = 0;
      return 1;
    }
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
      std::vector<W32Host::Extent> ext;
      if (!h->extents(&ext)) return failWith(W32Error::kInvalidFunction);
      if (!out || outSize < sizeof(VOLUME_DISK_EXTENTS)) return failWith(W32Error::kInsufficientBuffer);
      u8* o = static_cast<u8*>(out);
      std::memset(o, 0, sizeof(VOLUME_DISK_EXTENTS));
      le::put32(o, static_cast<u32>(ext.size()));
      // An 8-byte head (the count and padding) and 24 bytes for each extent: one takes 32, two
      // take 56. With two extents and a 32-byte buffer the caller gets the count 2, a zeroed
      // extent and kMoreData.
      size_t need = 8 + 24 * ext.size();
      if (outSize < need) {
        if (bytesReturned) *bytesReturned = sizeof(VOLUME_DISK_EXTENTS);
        return failWith(W32Error::kMoreData);  // the count tells how much room it takes
      }
      for (size_t i = 0; i < ext.size(); ++i) {
        u8* e = o + 8 + 24 * i;
        le::put32(e, ext[i].disk);
        // Padding before the 64-bit offset. The memset above covers the first extent only, so it
        // is cleared here for the later ones.
        le::put32(e + 4, 0);
        le::put64(e + 8, ext[i].offset);
        le::put64(e + 16, ext[i].length);
      }
      if (bytesReturned) *bytesReturned = static_cast<DWORD>(need);
      tLastError = 0;
      return 1;
    }
    default:
      return failWith(W32Error::kInvalidFunction);
  }
}

BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
  // "X:\" (or "X:"): a drive letter of the host.
  if (!rootPath || !((rootPath[0] >= 'A' && rootPath[0] <= 'Z') || (rootPath[0] >= 'a' && rootPath[0] <= 'z')) ||
      rootPath[1] != ':' || (rootPath[2] != 0 && !(rootPath[2] == '\\' && rootPath[3] == 0)))
    return failWith(W32Error::kInvalidParameter);
  // Setting bit 0x20 turns capitals into small letters, so "C:" and "c:" both give 2.
  u32 letter = static_cast<u32>((rootPath[0] | 0x20) - 'a');
  u64 cluster, sector, freeCount, total;
  std::string folder = W32Host::letterFolder(letter);
  if (!folder.empty()) {
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0 || st.f_frsize == 0) return failWith(W32Error::kNotReady);
    cluster = st.f_frsize;
    // For folders a sector is 512 bytes, so a 4096-byte block counts as 8 sectors. The minimum
    // keeps cluster / sector from being 0 when the blocks are smaller.
    sector = std::min<u64>(512, cluster);
    // Blocks open to ordinary users; those reserved for root are not counted as free.
    freeCount = st.f_bavail;
    total = st.f_blocks;
  } else {
    u32 error = 0;
    // Opened for questions only, so asking for the free space doesn't count as use of the volume.
    Ref<W32Host::Handle> h = W32Host::Handle::openVolume(letter, false, false, &error);
    // A letter that isn't there is reported as a missing path, not as a missing file.
    if (!h) return failWith(error == W32Error::kFileNotFound ? W32Error::kPathNotFound : error);
    W32Host::FileSystemFacts fs = h->fileSystem();
    // A cluster size of 0 would make the divisions below fail.
    if (!fs.known || fs.clusterBytes == 0) return failWith(W32Error::kUnrecognizedVolume);
    cluster = fs.clusterBytes;
    sector = std::min<u64>(h->blockSize(), cluster);
    freeCount = fs.freeBytes / cluster;
    total = fs.totalBytes / cluster;
  }
  if (sectorsPerCluster) *sectorsPerCluster = clamp32(cluster / sector);
  if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(sector);
  if (freeClusters) *freeClusters = clamp32(freeCount);
  if (totalClusters) *totalClusters = clamp32(total);
  tLastError = 0;
  return 1;
}

BOOL CloseHandle(HANDLE object) {
  Ref<W32Host::Handle> gone;  // released outside the table's lock
  {
    std::lock_guard<std::mutex> g(gLock);
    auto it = table().find(reinterpret_cast<std::uintptr_t>(object));
    // Also the way a second close of the same handle ends, since numbers are not reused.
    if (it == table().end()) return failWith(W32Error::kInvalidHandle);
    gone = it->second;
    table().erase(it);
  }
  tLastError = 0;
  return 1;
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

HLOCAL LocalAlloc(std::uint32_t flags, std::size_t bytes) {
  // Any flag bit besides LMEM_ZEROINIT is refused.
  if (flags & ~LMEM_ZEROINIT) {
    tLastError = W32Error::kInvalidParameter;  // only fixed memory
    return nullptr;
  }
  // A request for 0 bytes takes 1, so null means that memory ran out.
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) tLastError = W32Error::kNotEnoughMemory;
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  // free accepts null, so LocalFree(nullptr) does nothing and also returns null.
  std::free(memory);
  return nullptr;
}

}  // extern "C"
