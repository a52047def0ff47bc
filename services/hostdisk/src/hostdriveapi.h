// The host's drive functions, found by name in the hosted runtime, and the two KERNEL32 functions
// the extent query uses, found through the library service. Every call checks that its function
// was found; one that was not answers 0 (no drive, nothing moved).
#pragma once
#include "w32/kernel32.h"
#include "w32/runtime.h"

class HostDriveApi {
 public:
  using DeviceIoControlFn = BOOL (*)(HANDLE, DWORD, void*, DWORD, void*, DWORD, DWORD*, void*);
  using GetLastErrorFn = DWORD (*)();

  W32DriveOpenFn driveOpen = nullptr;
  W32DriveOpenByNameFn driveOpenByName = nullptr;
  W32DriveCloseFn driveClose = nullptr;
  W32DriveReadLongFn driveReadLong = nullptr;
  W32DriveWriteLongFn driveWriteLong = nullptr;
  W32DriveBlockSizeFn driveBlockSize = nullptr;
  W32DriveBlockCountLongFn driveBlockCountLong = nullptr;
  W32DriveGetInfoFn driveGetInfo = nullptr;
  W32DriveSetLockFn driveSetLock = nullptr;
  W32DriveUpdateFn driveUpdate = nullptr;
  W32DriveDismountFn driveDismount = nullptr;
  W32DriveTypeFn driveType = nullptr;
  W32FreeSpaceFn freeSpace = nullptr;
  W32DriveHandleFn driveHandle = nullptr;
  DeviceIoControlFn deviceIoControl = nullptr;
  GetLastErrorFn getLastError = nullptr;

  // Looks up the 14 entry points with Sys::command(0x20010, name), then KERNEL32's
  // DeviceIoControl and GetLastError, and makes the result the process's table. True when every
  // entry point was found.
  static bool bind();
  // A copy of the process's table.
  static HostDriveApi current();
  // Makes the table the process's (tests stand in for the host with it).
  static void install(const HostDriveApi& api);

  u32 open(u32 number) const { return driveOpen ? driveOpen(number) : 0; }
  u32 openByName(const char* path) const { return driveOpenByName ? driveOpenByName(path) : 0; }
  void close(u32 h) const {
    if (driveClose) driveClose(h);
  }
  u32 read(u32 h, u64 first, u32 count, void* buf) const {
    return driveReadLong ? driveReadLong(h, first, count, buf) : 0;
  }
  u32 write(u32 h, u64 first, u32 count, const void* buf) const {
    return driveWriteLong ? driveWriteLong(h, first, count, buf) : 0;
  }
  u32 blockSize(u32 h) const { return driveBlockSize ? driveBlockSize(h) : 0; }
  u64 blockCount(u32 h) const { return driveBlockCountLong ? driveBlockCountLong(h) : 0; }
  void info(u32 h, u32 index, char* buf, u32 size) const {
    if (size) buf[0] = 0;
    if (driveGetInfo) driveGetInfo(h, index, buf, size);
  }
  u32 setLock(u32 h, u32 lock) const { return driveSetLock ? driveSetLock(h, lock) : 0; }
  void update(u32 h) const {
    if (driveUpdate) driveUpdate(h);
  }
  void dismount(u32 h) const {
    if (driveDismount) driveDismount(h);
  }
  u32 type(u32 h) const { return driveType ? driveType(h) : 0; }
  void space(u32 h, u64* freeBytes, u64* totalBytes) const {
    if (freeSpace) freeSpace(h, freeBytes, totalBytes);
  }
  HANDLE windowsHandle(u32 h) const { return driveHandle ? driveHandle(h) : INVALID_HANDLE_VALUE; }
};
