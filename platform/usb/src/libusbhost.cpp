// The libusb-1.0 back end: selected mass-storage devices as transports of the host stack.
#include "usb/libusbhost.h"

#include <libusb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "basekit/codepage.h"
#include "text.h"
#include "usb/massstorage.h"

namespace {
constexpr unsigned kControlTimeoutMs = 5000;
constexpr unsigned kBulkTimeoutMs = 20000;

using usbtext::cat;

void logLine(const std::string& text) { Debug::out(cat({text, "\n"}).c_str()); }

i32 status(int r) {
  switch (r) {
    case LIBUSB_ERROR_PIPE: return kUsbStall;
    case LIBUSB_ERROR_TIMEOUT: return kUsbTimeout;
    case LIBUSB_ERROR_NO_DEVICE: return kUsbNoDevice;
    case LIBUSB_ERROR_OVERFLOW: return kUsbOverflow;
    case LIBUSB_ERROR_INVALID_PARAM: return kUsbInvalid;
    default: return kUsbIoError;
  }
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// libusb's context, released when the host and every transport have let go of it.
class Context : public Object {
 public:
  libusb_context* ctx = nullptr;
  ~Context() override {
    if (ctx) libusb_exit(ctx);
  }
};

class LibusbTransport : public Object, public virtual UsbTransport {
 public:
  LibusbTransport(const Ref<Context>& c, libusb_device_handle* h,
                  std::vector<UsbInterfaceInfo> ifaces, std::vector<int> alts, Ref<String> serial)
      : ctx_(c), h_(h), ifaces_(std::move(ifaces)), alts_(std::move(alts)), serial_(serial) {}
  ~LibusbTransport() override {
    for (u8 n : claimed_) libusb_release_interface(h_, n);  // the kernel driver comes back
    libusb_close(h_);
  }
  std::vector<UsbInterfaceInfo> interfaces() override { return ifaces_; }
  Ref<String> serial() override { return serial_; }
  bool claim(u8 n) override {
    for (size_t i = 0; i < ifaces_.size(); ++i) {
      if (ifaces_[i].number != n) continue;
      libusb_set_auto_detach_kernel_driver(h_, 1);
      if (libusb_claim_interface(h_, n) != 0) return false;
      claimed_.push_back(n);
      if (alts_[i] != 0 && libusb_set_interface_alt_setting(h_, n, alts_[i]) != 0) return false;
      return true;
    }
    return false;
  }
  i32 control(u8 type, u8 request, u16 value, u16 index, void* data, u16 length) override {
    if (gone_) return kUsbNoDevice;
    int r = libusb_control_transfer(h_, type, request, value, index, static_cast<u8*>(data),
                                    length, kControlTimeoutMs);
    return r >= 0 ? r : status(r);
  }
  i32 bulk(u8 ep, void* data, u32 length) override {
    if (gone_) return kUsbNoDevice;
    int actual = 0;
    int r = libusb_bulk_transfer(h_, ep, static_cast<u8*>(data), static_cast<int>(length),
                                 &actual, kBulkTimeoutMs);
    return r == 0 ? actual : status(r);
  }
  i32 clearHalt(u8 ep) override {
    if (gone_) return kUsbNoDevice;
    int r = libusb_clear_halt(h_, ep);
    return r == 0 ? 0 : status(r);
  }
  void disconnect() override { gone_ = true; }

 private:
  Ref<Context> ctx_;
  libusb_device_handle* h_;
  std::vector<UsbInterfaceInfo> ifaces_;
  std::vector<int> alts_;
  Ref<String> serial_;
  std::vector<u8> claimed_;
  std::atomic<bool> gone_{false};
};

// The kernel's path of a device: "BUS-PORT.PORT...".
std::string devicePath(libusb_device* d) {
  u8 ports[8];
  int n = libusb_get_port_numbers(d, ports, sizeof ports);
  std::string p = std::to_string(libusb_get_bus_number(d));
  for (int i = 0; i < n; ++i) p.append(i ? "." : "-").append(std::to_string(ports[i]));
  return p;
}

// The mass-storage Bulk-Only interfaces of the active configuration, with the alternate setting
// that speaks it; the configuration number through *config.
void bulkOnlyInterfaces(libusb_device* d, std::vector<UsbInterfaceInfo>* out,
                        std::vector<int>* alts, int* config) {
  libusb_config_descriptor* c = nullptr;
  if (libusb_get_active_config_descriptor(d, &c) != 0 || !c) return;
  *config = c->bConfigurationValue;
  for (int i = 0; i < c->bNumInterfaces; ++i) {
    const libusb_interface& itf = c->interface[i];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& s = itf.altsetting[a];
      if (s.bInterfaceClass != bot::kInterfaceClassMassStorage ||
          s.bInterfaceProtocol != bot::kProtocolBulkOnly)
        continue;
      UsbInterfaceInfo info;
      info.number = s.bInterfaceNumber;
      info.interfaceClass = s.bInterfaceClass;
      info.subClass = s.bInterfaceSubClass;
      info.protocol = s.bInterfaceProtocol;
      for (int e = 0; e < s.bNumEndpoints; ++e)
        info.endpoints.push_back({s.endpoint[e].bEndpointAddress, s.endpoint[e].bmAttributes,
                                  s.endpoint[e].wMaxPacketSize});
      out->push_back(info);
      alts->push_back(s.bAlternateSetting);
      break;
    }
  }
  libusb_free_config_descriptor(c);
}

// The serial-number text in the project code page, without control characters.
Ref<String> serialText(libusb_device_handle* h, u8 index) {
  if (index == 0) return nullptr;
  u8 langs[4];
  u16 lang = 0x0409;
  if (libusb_get_string_descriptor(h, 0, 0, langs, sizeof langs) >= 4) lang = le::get16(langs + 2);
  u8 buf[256];
  int n = libusb_get_string_descriptor(h, index, lang, buf, sizeof buf);
  if (n < 2 || buf[1] != LIBUSB_DT_STRING) return nullptr;
  u32 len = buf[0] < n ? buf[0] : static_cast<u32>(n);
  std::vector<u16> units;
  for (u32 i = 2; i + 1 < len; i += 2) {
    u16 u = le::get16(buf + i);
    if (u >= 0x20 && u != 0x7F) units.push_back(u);
  }
  return CodePage::fromUtf16(units.data(), static_cast<u32>(units.size()));
}

std::vector<std::string> swapDevices() {
  std::vector<std::string> out;
  std::istringstream in(slurp("/proc/swaps"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::string path = line.substr(0, line.find_first_of(" \t"));
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
      out.push_back(cat({std::to_string(major(st.st_rdev)), ":", std::to_string(minor(st.st_rdev))}));
  }
  return out;
}
}  // namespace

bool usbSelectorValid(const std::string& s) {
  if (s == "all") return true;
  unsigned a, b;
  char c;
  if (s.size() == 9 && std::sscanf(s.c_str(), "%4x:%4x%c", &a, &b, &c) == 2) return true;
  size_t dash = s.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 >= s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char x = s[i];
    if (i == dash) continue;
    if (!(x >= '0' && x <= '9') && !(x == '.' && i > dash + 1 && s[i - 1] != '.')) return false;
  }
  return s.back() != '.';
}

bool usbSelectorMatches(const std::string& s, u16 vendor, u16 product, const std::string& path) {
  if (s == "all") return true;
  unsigned a, b;
  char c;
  if (s.size() == 9 && std::sscanf(s.c_str(), "%4x:%4x%c", &a, &b, &c) == 2)
    return a == vendor && b == product;
  return usbSelectorValid(s) && s == path;
}

std::vector<std::string> linuxBlockDevicesBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() > 10) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path& p = it->path();
    if (p.filename() != "dev" || p.string().find("/block/") == std::string::npos) continue;
    std::string v = slurp(p.string());
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

bool linuxBlockDeviceInUse(const std::vector<std::string>& devices, const std::string& mountinfo,
                           const std::vector<std::string>& swaps) {
  std::istringstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, majmin;
    if (!(f >> id >> parent >> majmin)) continue;
    for (const std::string& d : devices)
      if (d == majmin) return true;
  }
  for (const std::string& s : swaps)
    for (const std::string& d : devices)
      if (d == s) return true;
  return false;
}

Ref<LibusbHost> LibusbHost::create(const Ref<UsbHostStack>& stack,
                                   const std::vector<std::string>& selectors) {
  if (!stack) return nullptr;
  for (const std::string& s : selectors)
    if (!usbSelectorValid(s)) return nullptr;
  Ref<Context> c = makeRef<Context>();
  Ref<LibusbHost> h(new (std::nothrow) LibusbHost());
  if (!c || !h) return nullptr;
  int r = libusb_init(&c->ctx);
  if (r != 0) {
    c->ctx = nullptr;
    logLine(cat({"usb: libusb cannot start: ", libusb_error_name(r)}));
    return nullptr;
  }
  h->stack_ = stack;
  h->selectors_ = selectors;
  h->ctx_ = c->ctx;
  h->context_ = c;
  return h;
}

u32 LibusbHost::poll() {
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx_, &list);
  if (n < 0) return static_cast<u32>(attached_.size());
  std::map<std::string, bool> present;
  std::string mountinfo = slurp("/proc/self/mountinfo");
  std::vector<std::string> swaps = swapDevices();
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* d = list[i];
    std::string path = devicePath(d);
    present[path] = true;
    if (attached_.count(path)) continue;
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(d, &desc) != 0) continue;
    bool wanted = false;
    for (const std::string& s : selectors_)
      wanted = wanted || usbSelectorMatches(s, desc.idVendor, desc.idProduct, path);
    if (!wanted) continue;
    std::vector<UsbInterfaceInfo> ifaces;
    std::vector<int> alts;
    int config = 1;
    bulkOnlyInterfaces(d, &ifaces, &alts, &config);
    if (ifaces.empty()) continue;
    std::string why;
    for (const UsbInterfaceInfo& itf : ifaces) {
      std::string sys = cat({"/sys/bus/usb/devices/", path, ":", std::to_string(config), ".",
                             std::to_string(itf.number)});
      if (linuxBlockDeviceInUse(linuxBlockDevicesBelow(sys), mountinfo, swaps))
        why = "a file system of it is mounted here (or it is swap)";
    }
    libusb_device_handle* h = nullptr;
    if (why.empty()) {
      int r = libusb_open(d, &h);
      if (r != 0) why = cat({"it does not open: ", libusb_error_name(r)});
    }
    if (!why.empty()) {
      if (refused_[path] != why) logLine(cat({"usb: device ", path, " left alone: ", why}));
      refused_[path] = why;
      continue;
    }
    refused_.erase(path);
    Ref<String> serial = serialText(h, desc.iSerialNumber);
    Ref<LibusbTransport> t = makeRef<LibusbTransport>(context_.cast<Context>(), h, ifaces, alts,
                                                      serial);
    if (!t) {
      libusb_close(h);
      continue;
    }
    bool high = libusb_get_device_speed(d) >= LIBUSB_SPEED_HIGH;
    Ref<UsbHostController> hc =
        stack_->controller(S(high ? "EHCI" : "OHCI"), libusb_get_bus_number(d) - 1);
    Ref<UsbAttachedDevice> a = stack_->attach(hc, t);
    if (a) {
      logLine(cat({"usb: device ", path, " attached as ", high ? "EHCI" : "OHCI",
                   std::to_string(libusb_get_bus_number(d) - 1), " address ",
                   std::to_string(a->address())}));
      attached_[path] = a;
    }
  }
  libusb_free_device_list(list, 1);
  for (auto it = attached_.begin(); it != attached_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    logLine(cat({"usb: device ", it->first, " went away"}));
    stack_->detach(it->second);
    it = attached_.erase(it);
  }
  return static_cast<u32>(attached_.size());
}

void LibusbHost::detachAll() {
  for (auto& a : attached_) stack_->detach(a.second);
  attached_.clear();
}

LibusbHost::~LibusbHost() { detachAll(); }
