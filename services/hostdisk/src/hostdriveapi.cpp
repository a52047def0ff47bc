/*
 * Keeps the process's one table of host drive functions. bind looks names up into a local table
 * and installs it whole, even when some were not found, so a reader under the lock gets the old
 * table or the new one, not a mixture. current hands out copies, so whoever holds one is not
 * affected by a later install.
 */
#include "hostdriveapi.h"

#include <mutex>

namespace {
std::mutex gLock;
HostDriveApi gApi;

template <class F>
bool find(const char* name, F* out) {
  *out = reinterpret_cast<F>(Sys::command(Sys::kHostEntryPoint, S(name)));
  return *out != nullptr;
}
}  // namespace

bool HostDriveApi::bind() {
  HostDriveApi a;
  bool all = find("w32DriveOpen", &a.driveOpen);
  // The lookup stands left of && so that one name not found does not skip the names after it.
  all = find("w32DriveOpenByName", &a.driveOpenByName) && all;
  all = find("w32DriveClose", &a.driveClose) && all;
  all = find("w32DriveReadLong", &a.driveReadLong) && all;
  all = find("w32DriveWriteLong", &a.driveWriteLong) && all;
  all = find("w32DriveBlockSize", &a.driveBlockSize) && all;
  all = find("w32DriveBlockCountLong", &a.driveBlockCountLong) && all;
  all = find("w32DriveGetInfo", &a.driveGetInfo) && all;
  all = find("w32DriveSetLock", &a.driveSetLock) && all;
  all = find("w32DriveUpdate", &a.driveUpdate) && all;
  all = find("w32DriveDismount", &a.driveDismount) && all;
  all = find("w32DriveType", &a.driveType) && all;
  all = find("w32FreeSpace", &a.freeSpace) && all;
  all = find("w32DriveHandle", &a.driveHandle) && all;
  // These two do not count in the answer.
  if (Ref<W32LibraryService> libs = W32ServiceDirectory::createLibraryService()) {
    if (Ref<W32Library> k = libs->load("KERNEL32.DLL")) {
      a.deviceIoControl = reinterpret_cast<DeviceIoControlFn>(k->lookup("DeviceIoControl"));
      a.getLastError = reinterpret_cast<GetLastErrorFn>(k->lookup("GetLastError"));
    }
  }
  install(a);
  return all;
}

HostDriveApi HostDriveApi::current() {
  std::lock_guard<std::mutex> g(gLock);
  return gApi;
}

void HostDriveApi::install(const HostDriveApi& api) {
  std::lock_guard<std::mutex> g(gLock);
  gApi = api;
}
