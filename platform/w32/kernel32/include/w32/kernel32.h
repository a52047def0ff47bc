// KERNEL32 of the emulated Windows host: the functions the hosted code calls, over the host's
// drives and volumes (w32/host.h).
//
// - CreateFileA opens the host's device paths only (\\.\PhysicalDriveN, \\.\X:, the shadow copies'
//   and the disk interfaces' paths; see w32/host.h) with OPEN_EXISTING. Access 0 gives a handle
//   for questions (DeviceIoControl) that does not use the volume; GENERIC_READ and GENERIC_WRITE
//   open it for transfers, which uses it (a volume lock by anyone else fails meanwhile).
// - DeviceIoControl answers IOCTL_STORAGE_GET_DEVICE_NUMBER and
//   IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS; every other code fails with ERROR_INVALID_FUNCTION.
// - GetDiskFreeSpaceA answers for a volume ("X:\") from its file system, and for a drive letter
//   of a host folder (`folder` lines) from the Linux file system that holds the folder.
// - GetLastError and SetLastError keep one value per thread; LocalAlloc and LocalFree are the C
//   heap (LMEM_ZEROINIT clears).
#pragma once
#include <cstddef>
#include <cstdint>

#include "w32/errors.h"
#include "w32/host.h"

using HANDLE = void*;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using HLOCAL = void*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_DEVICE_DISK = 7;
inline constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x2D1080;
inline constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x560000;
inline constexpr std::uint32_t LMEM_FIXED = 0x0;
inline constexpr std::uint32_t LMEM_ZEROINIT = 0x40;

// The records of the two control codes.
struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};
struct DISK_EXTENT {
  DWORD DiskNumber;
  std::int64_t StartingOffset;
  std::int64_t ExtentLength;
};
struct VOLUME_DISK_EXTENTS {
  DWORD NumberOfDiskExtents;
  DISK_EXTENT Extents[1];
};
static_assert(sizeof(DISK_EXTENT) == 24 && sizeof(VOLUME_DISK_EXTENTS) == 32);

extern "C" {
HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, void* overlapped);
BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void SetLastError(DWORD error);
HLOCAL LocalAlloc(std::uint32_t flags, std::size_t bytes);
HLOCAL LocalFree(HLOCAL memory);
}

namespace W32Kernel32 {
// A KERNEL32 handle for a host handle that the caller already has (the hosted runtime hands these
// out for its own drive handles); CloseHandle ends it.
HANDLE adopt(const Ref<W32Host::Handle>& handle);
// The host handle behind a KERNEL32 handle; null for one that is not open.
Ref<W32Host::Handle> hostHandle(HANDLE h);
// Open KERNEL32 handles (for tests: nothing may be left open).
std::size_t openHandles();
}  // namespace W32Kernel32
