/*
 * Opens a device-map entry as a block device and settles whether it may be written. The path is
 * examined first, then a block device wanted for writing is claimed, then the device is created,
 * with a second try as read-only if writing fails. Last come its eight texts, taken from sysfs or
 * from the file name. The claim belongs to the object and is given up in its destructor, also when
 * opening stops halfway.
 */
#include "drivers/driverdevice.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {
// A text of the host (UTF-8) in the project code page, without control characters.
Ref<String> hostText(const std::string& utf8) {
  Ref<String> s = CodePage::fromUtf8(utf8.data(), static_cast<u32>(utf8.size()));
  // Text that cannot be converted becomes an empty string, so that setText gets no null for it.
  if (!s) return S("");
  std::string bytes(s->chars(), s->length());
  for (char& c : bytes)
    if (static_cast<u8>(c) < 0x20 || c == 0x7F) c = ' ';
  return String::create(bytes.data(), static_cast<u32>(bytes.size()));
}

std::string sysText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char buf[256];
  // At most 256 bytes are used. A file that is missing or unreadable leaves gcount at 0, and the
  // result is empty.
  f.read(buf, sizeof buf);
  std::string s(buf, static_cast<size_t>(f.gcount()));
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The texts that sysfs has of a block device: model (else its own name), serial, vendor and
// revision. A partition takes those of its disk.
void blockDeviceTexts(dev_t rdev, std::string out[4]) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(rdev), minor(rdev));
  char real[PATH_MAX];
  std::string dir = ::realpath(link, real) ? real : "";
  // When realpath fails, dir is empty, rfind gives npos and npos + 1 wraps to 0, so node is empty
  // as well.
  std::string node = dir.substr(dir.rfind('/') + 1);
  std::string dev = dir + "/device";
  // For .../block/sda/sda1 the device folder is that of sda, but node stays sda1 and serves as the
  // name if there is no model.
  if (::access((dir + "/partition").c_str(), F_OK) == 0) dev = dir.substr(0, dir.rfind('/')) + "/device";
  std::string model = sysText(dev + "/model");
  std::string serial = sysText(dev + "/serial");
  if (serial.empty()) serial = sysText(dev + "/wwid");
  std::string rev = sysText(dev + "/rev");
  if (rev.empty()) rev = sysText(dev + "/firmware_rev");
  out[0] = model.empty() ? node : model;
  out[1] = serial;
  out[2] = sysText(dev + "/vendor");
  out[3] = rev;
}

// Reads errno, so it must be called before another call can change it.
std::string why(const char* what, const std::string& path) {
  return std::string(what).append(" ").append(path).append(": ").append(std::strerror(errno));
}
}  // namespace

Ref<DriverDevice> DriverDevice::open(const DeviceMapEntry& e, std::string* whyNot) {
  std::string ignored;
  std::string& reason = whyNot ? *whyNot : ignored;
  struct stat st;
  if (::stat(e.path.c_str(), &st) != 0) {
    reason = why("cannot see", e.path);
    return nullptr;
  }
  bool block = S_ISBLK(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(block && e.listed)) {
    reason = e.path + (block ? ": a block device is used only when the device map names it"
                             : ": neither an image file nor a block device");
    return nullptr;
  }
  Ref<DriverDevice> d(new (std::nothrow) DriverDevice());
  if (!d) return nullptr;
  d->blockDevice_ = block;
  bool writable = !e.readOnly;
  if (e.readOnly) d->readOnlyReason_ = "read-only in the device map";
  if (block && writable) {
    // The descriptor only holds the claim, so reading is enough. A device marked ro is not claimed
    // at all.
    d->claim_ = ::open(e.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    if (d->claim_ < 0) {
      // Busy is an expected answer and only costs the right to write; other errors refuse the
      // device.
      if (errno != EBUSY) {
        reason = why("cannot open", e.path);
        return nullptr;
      }
      writable = false;
      d->readOnlyReason_ = "Linux uses it (mounted, swap, or under another device)";
    }
  }
  Ref<String> path = String::create(e.path.c_str());
  // A block device has its own sector size; the map's size is for image files.
  u32 bs = block ? 0 : e.blockSize;
  d->dev_ = FileBlockDev::create(path, writable, bs);
  if (!d->dev_ && writable) {
    // The second create may change errno, while the reason has to tell why writing failed.
    int err = errno;
    d->dev_ = FileBlockDev::create(path, false, bs);
    errno = err;
    if (d->dev_) d->readOnlyReason_ = why("cannot be written:", e.path);
    writable = false;
  }
  if (!d->dev_) {
    reason = e.path + ": does not open as a device (missing, unreadable or shorter than a block)";
    return nullptr;
  }
  d->writable_ = writable;

  const DriverKindInfo& kind = driverKindInfo(e.address.kind);
  char controller[32];
  std::snprintf(controller, sizeof controller, "%s %X", kind.bus, e.address.controller);
  std::string texts[4];  // name, serial, vendor, firmware
  if (block) {
    blockDeviceTexts(st.st_rdev, texts);
  } else {
    texts[0] = e.path.substr(e.path.rfind('/') + 1);
    texts[2] = "Tarvik";
    texts[3] = "1.0";
  }
  Ref<FileBlockDev> f = d->dev_;
  // Texts 0 to 3 are controller, channel, device and lun; 4 to 7 are name, serial, vendor and
  // firmware, in the order of the texts array.
  f->setText(0, S(controller));
  f->setText(1, String::create(std::to_string(e.address.channel).c_str()));
  f->setText(2, String::create(std::to_string(e.address.device).c_str()));
  f->setText(3, S("0"));
  for (u32 i = 0; i < 4; ++i) f->setText(4 + i, hostText(texts[i]));
  return d;
}

DriverDevice::~DriverDevice() {
  // The device reference goes before the claim, so that the claim covers this object's whole use
  // of the device.
  dev_ = nullptr;
  if (claim_ >= 0) ::close(claim_);
}
