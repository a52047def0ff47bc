// The host's texts of a physical drive: for an image file fixed texts and its file name, for a
// Linux block device what sysfs says of it (model, vendor, revision, serial, bus, PCI function,
// SCSI address).
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "internal.h"

namespace W32Host {
namespace {
// A missing or unreadable file gives an empty string, because gcount is then 0; callers use that
// to fall back to another source.
std::string readText(const std::string& path, size_t max = 256) {
  std::ifstream f(path, std::ios::binary);
  std::string s(max, '\0');
  f.read(s.data(), static_cast<std::streamsize>(max));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// The PCI function in a sysfs device path ("0000:00:1f.2"), nearest the device.
bool pciFunction(const std::string& path, std::string* dir, unsigned* bus, unsigned* dev,
                 unsigned* fn) {
  // Walks the path from its last component towards the root, so behind a chain of bridges the
  // function closest to the device wins.
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) break;
    std::string part = path.substr(slash + 1, end - slash - 1);
    unsigned dom;
    char tail;
    // "0000:00:1f.2" has 12 characters and fills four fields. A fifth conversion into tail would
    // mean trailing characters, so exactly 4 is required. The outputs may be overwritten by a
    // component that fails this test; they count only when true is returned.
    if (part.size() == 12 &&
        std::sscanf(part.c_str(), "%4x:%2x:%2x.%1x%c", &dom, bus, dev, fn, &tail) == 4) {
      *dir = path.substr(0, end);
      return true;
    }
    end = slash;
  }
  return false;
}

DriveTexts blockDeviceTexts(const DriveFacts& d) {
  DriveTexts t;
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(d.rdev), minor(d.rdev));
  char real[PATH_MAX];
  std::string dir = ::realpath(link, real) ? real : "";
  std::string dev = cat(dir, "/device");
  std::string model = trim(readText(dev + "/model"));
  std::string vendor = trim(readText(dev + "/vendor"));
  std::string rev = trim(readText(dev + "/rev"));
  // SCSI disks have "rev", NVMe controllers "firmware_rev"; the serial below falls back in the
  // same way.
  if (rev.empty()) rev = trim(readText(dev + "/firmware_rev"));
  std::string serial = trim(readText(dev + "/serial"));
  if (serial.empty()) serial = trim(readText(dev + "/wwid"));
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept. An
  // unresolved link thus ends in an empty name.
  std::string name = dir.substr(dir.rfind('/') + 1);
  t.texts[0] = hostText(model.empty() ? name : model);
  t.texts[1] = hostText(serial);
  // The first match wins. A USB disk is also driven through the SCSI layer, so the more specific
  // path parts are tested before the SCSI default.
  std::string bus = dir.find("/usb") != std::string::npos        ? "USB"
                    : dir.find("/fw") != std::string::npos       ? "1394"
                    : dir.find("/ata") != std::string::npos      ? "IDE"
                                                                 : "SCSI";
  std::string pciDir;
  unsigned pb = 0, pd = 0, pf = 0;
  std::string vendorId = "0", deviceId = "0";
  if (pciFunction(dir, &pciDir, &pb, &pd, &pf)) {
    unsigned v = 0, i = 0;
    // %x accepts the 0x prefix that sysfs writes: "0x8086" becomes "8086". If the file can't be
    // parsed, the ID stays "0".
    if (std::sscanf(readText(pciDir + "/vendor").c_str(), "%x", &v) == 1) vendorId = hex(v);
    if (std::sscanf(readText(pciDir + "/device").c_str(), "%x", &i) == 1) deviceId = hex(i);
  }
  // For function 0000:00:1f.2 below an ata port the text starts "IDE/0/0/1F/2/", followed by the
  // vendor and device IDs.
  t.texts[2] = cat(bus, "/0/", hex(pb), "/", hex(pd), "/", hex(pf), "/", vendorId, "/", deviceId);
  // The SCSI address host:channel:target:lun is the name of the device folder.
  char target[PATH_MAX];
  std::string addr = ::realpath(dev.c_str(), target) ? target : "";
  addr = addr.substr(addr.rfind('/') + 1);
  unsigned h = 0, c = 0, tg = 0, l = 0;
  // A folder named "2:0:1:0" gives channel 0, target 1, LUN 0 and the location "Bus Number 2,
  // Target Id 1, LUN 0". Names of another form, as NVMe has, leave zeros and the location falls
  // back to the device name.
  bool scsi = std::sscanf(addr.c_str(), "%u:%u:%u:%u", &h, &c, &tg, &l) == 4;
  t.texts[3] = std::to_string(scsi ? c : 0);
  t.texts[4] = std::to_string(scsi ? tg : 0);
  t.texts[5] = std::to_string(scsi ? l : 0);
  t.texts[6] = hostText(vendor);
  t.texts[7] = hostText(rev);
  t.location = scsi ? cat("Bus Number ", std::to_string(h), ", Target Id ", std::to_string(tg),
                          ", LUN ", std::to_string(l))
                    : hostText(cat("Linux block device ", name));
  return t;
}
}  // namespace

std::string hostText(const std::string& utf8) {
  Ref<String> s = CodePage::fromUtf8(utf8.data(), static_cast<u32>(utf8.size()));
  std::string out = s ? s->chars() : std::string();
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
  // blanked together with the control characters.
  for (char& c : out)
    if (static_cast<u8>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

DriveTexts driveTexts(const DriveFacts& d) {
  if (d.blockDevice) return blockDeviceTexts(d);
  std::string file = d.path.substr(d.path.rfind('/') + 1);
  // Disk images sit on a virtual SCSI bus, as the host's own virtual disks do.
  const char* fixed[8] = {"", "", "SCSI/0/0/0/0/0/0", "0", "", "0", "Tarvik", "1.0"};
  DriveTexts t;
  // Entries 0 and 4 are placeholders, replaced below by the image's file name and the drive
  // number.
  for (u32 i = 0; i < 8; ++i) t.texts[i] = std::string(fixed[i]);
  t.texts[0] = hostText(file);
  t.texts[4] = std::to_string(d.number);
  t.location = hostText(cat("Disk image ", file));
  return t;
}

// The path is computed, not stored, so the same drive key and offset give the same volume name in
// every process and after a restart.
std::string volumeGuidPath(const std::string& driveKey, u64 offset) {
  u64 h = 0xCBF29CE484222325ull;  // FNV-1a over the drive's identity and the volume's offset
  // The "@" keeps key and offset apart: without it, key "a1" with offset 2 would hash like key "a"
  // with offset 12.
  for (char c : driveKey + "@" + std::to_string(offset)) h = (h ^ static_cast<u8>(c)) * 0x100000001B3ull;
  char b[80];
  // The 64 hash bits fill 128 bits of GUID, so the last two groups reuse bits of the first three.
  // The fourth group is 0x8000 plus 12 hash bits and therefore begins with the digit 8.
  std::snprintf(b, sizeof b, "\\\\?\\Volume{%08x-%04x-%04x-%04x-%012llx}\\",
                static_cast<unsigned>(h >> 32), static_cast<unsigned>((h >> 16) & 0xFFFF),
                static_cast<unsigned>(h & 0xFFFF), 0x8000u | static_cast<unsigned>((h >> 48) & 0xFFF),
                static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  return b;
}

}  // namespace W32Host
