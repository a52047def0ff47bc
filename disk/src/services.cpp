/*
 * Keeps one shared DiskServices object behind a mutex and supplies the base answers for a host
 * that installs none. After install() with null, the next current() creates the default again.
 */
#include "disk/services.h"

#include <mutex>

#include "disk/disk.h"

DISK_NS_BEGIN

namespace {
std::mutex& servicesLock() {
  static std::mutex m;
  return m;
}
Ref<DiskServices>& installed() {
  static Ref<DiskServices> s;
  return s;
}
}  // namespace

// The returned reference keeps the object alive for the caller even if install() replaces it.
Ref<DiskServices> DiskServices::current() {
  std::lock_guard<std::mutex> g(servicesLock());
  if (!installed()) installed() = makeRef<DiskServices>();
  return installed();
}

void DiskServices::install(const Ref<DiskServices>& services) {
  std::lock_guard<std::mutex> g(servicesLock());
  installed() = services;
}

Ref<String> DiskServices::text(u32) { return S("<undefined>"); }
Ref<Disk> DiskServices::getVolumeW32(u32) { return nullptr; }
Ref<Disk> DiskServices::findPhysicalDriveW32(u32) { return nullptr; }

DISK_NS_END
