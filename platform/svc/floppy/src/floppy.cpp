/*
 * Builds and recognises floppy drive names and opens the devices behind them. Legacy names map to
 * host image files, and other names go to the block-device services, which is where publishUsb
 * registers an image. All images use 512-byte blocks.
 */
#include "svc/floppy/floppy.h"

#include <cstdio>
#include <string>

#include "svc/disk/devices.h"
#include "svc/vfs/file.h"

namespace {
constexpr const char kLegacyPrefix[] = "/dev/floppy/";
// sizeof counts the terminating zero, so this is 12.
constexpr u32 kLegacyPrefixLength = sizeof kLegacyPrefix - 1;
}  // namespace

Ref<String> FloppyDrives::legacyName(u32 n) {
  std::string s = std::string(kLegacyPrefix).append(std::to_string(n));
  return String::create(s.c_str());
}

Ref<String> FloppyDrives::usbName(const Ref<String>& kind, u32 controller, u32 index) {
  if (!kind || kind->length() > 16) return nullptr;
  char hex[16];
  // Eight digits at most for 32 bits, so the buffer suffices; index 26 gives 1A.
  std::snprintf(hex, sizeof hex, "%X", index);
  std::string s = std::string("USB").append(kind->chars()).append(std::to_string(controller)).append("FLOPPY").append(hex);
  return String::create(s.c_str());
}

bool FloppyDrives::isLegacyName(const Ref<String>& name) {
  if (!name || !name->startsWith(kLegacyPrefix)) return false;
  // Cannot wrap below zero, since the prefix has already matched: "/dev/floppy/12" has 14
  // characters, leaving 2.
  const u32 digits = name->length() - kLegacyPrefixLength;
  if (digits < 1 || digits > 3) return false;
  for (u32 i = kLegacyPrefixLength; i < name->length(); ++i)
    if (name->charAt(i) < '0' || name->charAt(i) > '9') return false;
  return true;
}

Ref<BlockDev> FloppyDrives::open(const Ref<String>& name) {
  if (!name) return nullptr;
  if (!isLegacyName(name)) return BlockDev::create(name);
  Ref<String> path = vfsHostPath(name);
  if (!path) return nullptr;
  Ref<FileBlockDev> d = FileBlockDev::create(path, true, 512);
  // A file that cannot be opened for writing is tried again read-only.
  if (!d) d = FileBlockDev::create(path, false, 512);
  return d;
}

Ref<BlockdevService> FloppyDrives::publishUsb(const Ref<String>& kind, u32 controller, u32 index,
                                              const Ref<String>& imagePath, bool writable) {
  Ref<String> name = usbName(kind, controller, index);
  Ref<FileBlockDev> d = imagePath ? FileBlockDev::create(imagePath, writable, 512) : nullptr;
  if (!name || !d) return nullptr;
  d->setText(4, S("USB Floppy"));
  return BlockdevService::create2(name, Ref<BlockDevice>(d));
}
