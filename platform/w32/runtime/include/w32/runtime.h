// The hosted runtime's drive functions, which a hosted program finds by name through
// Sys::command(Sys::kHostEntryPoint, name). These are their types; the runtime library
// (libw32runtime.so) defines them over the emulated host (w32/host.h).
//
// A drive handle is a number that is never 0 and never handed out twice. w32DriveOpen takes a
// physical drive number, or a drive-letter index (0 for A) with bit 31 set for a volume;
// w32DriveOpenByName a host device path (w32/host.h). Both open for reading and, where the file
// allows it, writing; 0 when the drive does not open. Reads and writes answer the blocks moved
// (cut at the end of the drive), 0 on failure. w32DriveGetInfo writes text number index (0-12)
// zero-terminated into the buffer, cut to its size. w32DriveSetLock answers non-zero while the
// handle holds the lock. w32DriveHandle answers a KERNEL32 handle of the same drive (for
// DeviceIoControl), valid until w32DriveClose.
#pragma once
#include "basekit/types.h"

using W32DriveOpenFn = u32 (*)(u32 number);
using W32DriveOpenByNameFn = u32 (*)(const char* path);
using W32DriveCloseFn = void (*)(u32 handle);
using W32DriveReadLongFn = u32 (*)(u32 handle, u64 first, u32 count, void* buffer);
using W32DriveWriteLongFn = u32 (*)(u32 handle, u64 first, u32 count, const void* buffer);
using W32DriveBlockSizeFn = u32 (*)(u32 handle);
using W32DriveBlockCountLongFn = u64 (*)(u32 handle);
using W32DriveGetInfoFn = void (*)(u32 handle, u32 index, char* buffer, u32 size);
using W32DriveSetLockFn = u32 (*)(u32 handle, u32 lock);
using W32DriveUpdateFn = void (*)(u32 handle);
using W32DriveDismountFn = void (*)(u32 handle);
using W32DriveTypeFn = u32 (*)(u32 handle);
using W32FreeSpaceFn = void (*)(u32 handle, u64* freeBytes, u64* totalBytes);
using W32DriveHandleFn = void* (*)(u32 handle);

// Bit 31 of a w32DriveOpen number: a volume.
inline constexpr u32 kW32VolumeBit = 0x80000000u;
