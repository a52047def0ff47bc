/*
 * Keeps device information sets as heap objects whose address is the handle the caller gets.
 * SetupDiGetClassDevsA copies the host's drives and volumes into a set and registers it. The
 * enumeration, detail and property calls look the handle up again and copy from that snapshot into
 * the caller's structures, until SetupDiDestroyDeviceInfoList frees it. The registry of open sets
 * is shared and guarded by gLock, and the exported functions report their outcome through
 * SetLastError, 0 on success.
 */
#include "w32/setupapi.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {
// Device instance numbers: drives from 0x1000, volumes from 0x2000.
constexpr DWORD kDriveInstance = 0x1000;
constexpr DWORD kVolumeInstance = 0x2000;

struct Device {
  DWORD instance = 0;
  GUID classGuid{};
  std::string interfacePath;  // empty: no disk interface
  std::string location;
  // False for volumes and for a drive whose location text is empty; the property query then fails
  // instead of returning an empty string.
  bool hasLocation = false;
  std::string name;
};

struct DeviceSet {
  bool interfaces = false;
  std::vector<Device> devices;
};

std::mutex gLock;
// Allocated on first use and never deleted, so the registry stays usable while static objects are
// destroyed at exit.
std::set<DeviceSet*>& sets() {
  static auto* s = new std::set<DeviceSet*>();
  return *s;
}

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

BOOL failWith(DWORD e) {
  SetLastError(e);
  return 0;
}

// The set behind the handle while it is open; the caller holds gLock.
DeviceSet* find(HDEVINFO h) {
  // The pointer is first only compared with the registered ones, so an unknown handle is not
  // dereferenced.
  auto* s = static_cast<DeviceSet*>(h);
  return sets().count(s) ? s : nullptr;
}

// Matches on DevInst alone and ignores the caller's ClassGuid. A null pointer or a wrong cbSize
// gives nullptr, as an unknown instance does. The result points into the set and is good only
// while gLock is held.
const Device* deviceOf(DeviceSet* s, const SP_DEVINFO_DATA* d) {
  if (!d || d->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
  for (const Device& dev : s->devices)
    if (dev.instance == d->DevInst) return &dev;
  return nullptr;
}

void fillInfo(const Device& d, SP_DEVINFO_DATA* out) {
  out->ClassGuid = d.classGuid;
  out->DevInst = d.instance;
  out->Reserved = 0;
}
}  // namespace

namespace W32SetupApi {
std::size_t openSets() {
  std::lock_guard<std::mutex> g(gLock);
  return sets().size();
}
}  // namespace W32SetupApi

extern "C" {

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, void* parent, DWORD flags) {
  (void)parent;
  if (enumerator) {
    SetLastError(W32Error::kInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  bool interfaces = flags & DIGCF_DEVICEINTERFACE;
  bool all = flags & DIGCF_ALLCLASSES;
  if (!all && !classGuid) {
    SetLastError(W32Error::kInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_unique<DeviceSet>();
  set->interfaces = interfaces;
  // Every device here is present, so DIGCF_PRESENT changes nothing.
  bool drives = all || (interfaces ? sameGuid(*classGuid, GUID_DEVINTERFACE_DISK)
                                   : sameGuid(*classGuid, GUID_DEVCLASS_DISKDRIVE));
  // Volumes have no disk interface, so they are left out whenever interfaces are asked for. Flags
  // 0x4 with a null GUID list drives and volumes; flags 0x12 with GUID_DEVINTERFACE_DISK list
  // drives alone. A GUID that matches nothing still yields a valid, empty set.
  bool volumes = !interfaces && (all || sameGuid(*classGuid, GUID_DEVCLASS_VOLUME));
  if (drives) {
    for (u32 n : W32Host::physicalDrives()) {
      Device d;
      d.instance = kDriveInstance + n;
      d.classGuid = GUID_DEVCLASS_DISKDRIVE;
      d.interfacePath = W32Host::diskInterfacePath(n);
      d.location = W32Host::driveLocation(n);
      d.hasLocation = !d.location.empty();
      d.name = std::string("Disk drive ").append(std::to_string(n));
      set->devices.push_back(d);
    }
  }
  if (volumes) {
    for (u32 l : W32Host::volumeLetters()) {
      Device d;
      d.instance = kVolumeInstance + l;
      d.classGuid = GUID_DEVCLASS_VOLUME;
      d.name = std::string("Volume ").append(1, static_cast<char>('A' + l)).append(":");
      set->devices.push_back(d);
    }
  }
  std::lock_guard<std::mutex> g(gLock);
  // The registry takes over ownership here.
  DeviceSet* raw = set.release();
  sets().insert(raw);
  SetLastError(0);
  return raw;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, SP_DEVINFO_DATA* device, const GUID* interfaceGuid,
                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data) {
  std::lock_guard<std::mutex> g(gLock);
  DeviceSet* s = find(h);
  if (!s) return failWith(W32Error::kInvalidHandle);
  if (!interfaceGuid || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return failWith(W32Error::kInvalidUserBuffer);
  if (!sameGuid(*interfaceGuid, GUID_DEVINTERFACE_DISK)) return failWith(W32Error::kNoMoreItems);
  DWORD k = 0;
  for (size_t i = 0; i < s->devices.size(); ++i) {
    const Device& d = s->devices[i];
    if (d.interfacePath.empty()) continue;
    if (device && deviceOf(s, device) != &d) continue;
    // k counts just the devices that passed the filters above, so index 1 skips the first match
    // and takes the second. With a device given, at most one can match.
    if (k++ != index) continue;
    data->InterfaceClassGuid = GUID_DEVINTERFACE_DISK;
    data->Flags = SPINT_ACTIVE;
    // Position in the set plus one, so that 0 marks a structure that was not filled in; the detail
    // call subtracts the one again.
    data->Reserved = i + 1;
    SetLastError(0);
    return 1;
  }
  return failWith(W32Error::kNoMoreItems);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO h, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* device) {
  std::lock_guard<std::mutex> g(gLock);
  DeviceSet* s = find(h);
  if (!s) return failWith(W32Error::kInvalidHandle);
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > s->devices.size())
    return failWith(W32Error::kInvalidParameter);
  const Device& d = s->devices[data->Reserved - 1];
  // Header up to DevicePath, the path and its terminator: 4 + 20 + 1 = 25 bytes for a path of 20
  // characters.
  DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                  d.interfacePath.size() + 1);
  if (requiredSize) *requiredSize = need;
  // The sizing call: null detail with size 0 fails with kInsufficientBuffer after the needed size
  // has been stored. Null detail with another size is a caller error.
  if (!detail) {
    if (detailSize != 0) return failWith(W32Error::kInvalidUserBuffer);
    return failWith(W32Error::kInsufficientBuffer);
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return failWith(W32Error::kInvalidUserBuffer);
  if (detailSize < need) return failWith(W32Error::kInsufficientBuffer);
  // Checked before the copy, so a bad device structure leaves the detail buffer untouched.
  if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) return failWith(W32Error::kInvalidUserBuffer);
  std::memcpy(detail->DevicePath, d.interfacePath.c_str(), d.interfacePath.size() + 1);
  if (device) fillInfo(d, device);
  SetLastError(0);
  return 1;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, SP_DEVINFO_DATA* device) {
  std::lock_guard<std::mutex> g(gLock);
  DeviceSet* s = find(h);
  if (!s) return failWith(W32Error::kInvalidHandle);
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return failWith(W32Error::kInvalidUserBuffer);
  if (index >= s->devices.size()) return failWith(W32Error::kNoMoreItems);
  fillInfo(s->devices[index], device);
  SetLastError(0);
  return 1;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD property,
                                       DWORD* regType, std::uint8_t* buffer, DWORD size,
                                       DWORD* requiredSize) {
  std::lock_guard<std::mutex> g(gLock);
  DeviceSet* s = find(h);
  if (!s) return failWith(W32Error::kInvalidHandle);
  const Device* d = deviceOf(s, device);
  if (!d) return failWith(W32Error::kInvalidParameter);
  const std::string* text = nullptr;
  if (property == SPDRP_LOCATION_INFORMATION && d->hasLocation) text = &d->location;
  if (property == SPDRP_FRIENDLYNAME) text = &d->name;
  if (!text) return failWith(W32Error::kInvalidData);
  // Counts the terminator: "Disk drive 0" needs 13 bytes. Size and type are stored before the
  // buffer is checked, so a call with a null buffer learns both.
  DWORD need = static_cast<DWORD>(text->size() + 1);
  if (requiredSize) *requiredSize = need;
  if (regType) *regType = REG_SZ;
  if (!buffer || size < need) return failWith(W32Error::kInsufficientBuffer);
  std::memcpy(buffer, text->c_str(), need);
  SetLastError(0);
  return 1;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  std::lock_guard<std::mutex> g(gLock);
  DeviceSet* s = find(h);
  if (!s) return failWith(W32Error::kInvalidHandle);
  // Unregistered and freed under one hold of gLock, so no other call can be reading the set
  // meanwhile.
  sets().erase(s);
  delete s;
  SetLastError(0);
  return 1;
}

}  // extern "C"
