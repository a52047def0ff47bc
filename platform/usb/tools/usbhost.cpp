// usbhost: runs the platform's USB host stack, which loads the class driver svc.usbstore for
// every mass-storage device it attaches; the driver publishes each logical unit as a block-device
// service (USBEHCI0BD10 and so on) for other programs of the user.
//
//   usbhost [DEVICE...]
//   DEVICE:  [--kind K] [--controller N] [--address A] [--block-size B] [--read-only] --sim IMAGE
//            a simulated stick over a disk-image file (the options apply to the next --sim)
//          | --libusb SELECTOR
//            real devices through libusb: "VID:PID", "BUS-PORT.PORT" or "all" (see the layer's
//            documentation: devices in use by this system are left alone)
//
// Runs until SIGTERM or SIGINT, then lets every device go (its services end) and exits 0; exits
// 2 on a bad command line and 1 when nothing could be attached.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svc/disk/devices.h"
#include "usb/libusbhost.h"
#include "usb/simstick.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: usbhost [[--kind K] [--controller N] [--address A] [--block-size B] "
               "[--read-only] --sim IMAGE]... [--libusb SELECTOR]...\n");
  return 2;
}

bool number(const char* text, u32 max, u32* out) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno || *end || v > max) return false;
  *out = static_cast<u32>(v);
  return true;
}

struct SimDevice {
  std::string kind = "EHCI";
  u32 controller = 0, address = 0, blockSize = 512;
  bool readOnly = false;
  std::string image;
};
}  // namespace

int main(int argc, char** argv) {
  std::vector<SimDevice> sims;
  std::vector<std::string> selectors;
  SimDevice next;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--read-only") {
      next.readOnly = true;
      continue;
    }
    if (!v) return usage();
    ++i;
    if (a == "--kind") {
      next.kind = v;
    } else if (a == "--controller") {
      if (!number(v, 15, &next.controller)) return usage();
    } else if (a == "--address") {
      if (!number(v, 127, &next.address)) return usage();
    } else if (a == "--block-size") {
      if (!number(v, 65536, &next.blockSize)) return usage();
    } else if (a == "--sim") {
      next.image = v;
      sims.push_back(next);
      next = SimDevice();
    } else if (a == "--libusb") {
      if (!usbSelectorValid(v)) return usage();
      selectors.push_back(v);
    } else {
      return usage();
    }
  }
  if (sims.empty() && selectors.empty()) return usage();

  // The signals are taken by sigtimedwait below; every thread made from here on blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Ref<UsbHostStack> stack = UsbHostStack::create();
  if (!stack) return 1;
  u32 attached = 0;
  for (const SimDevice& s : sims) {
    Ref<FileBlockDev> medium = FileBlockDev::create(S(s.image.c_str()), !s.readOnly, s.blockSize);
    Ref<UsbHostController> hc =
        stack->controller(S(s.kind.c_str()), static_cast<i32>(s.controller));
    if (!medium || !hc) {
      std::fprintf(stderr, "usbhost: %s: %s\n", s.image.c_str(),
                   medium ? "no such controller kind" : "cannot open the image");
      continue;
    }
    UsbSimConfig config;
    config.luns.resize(1);
    config.luns[0].medium = medium;
    config.serial = S("SIM0001");
    Ref<UsbSimStick> stick = UsbSimStick::create(config);
    Ref<UsbAttachedDevice> d =
        stick ? stack->attach(hc, stick, static_cast<u8>(s.address)) : nullptr;
    if (!d) {
      std::fprintf(stderr, "usbhost: %s: not attached (address taken?)\n", s.image.c_str());
      continue;
    }
    std::fprintf(stderr, "usbhost: %s on %s%u address %u\n", s.image.c_str(), s.kind.c_str(),
                 s.controller, d->address());
    ++attached;
  }
  Ref<LibusbHost> host;
  if (!selectors.empty()) {
    host = LibusbHost::create(stack, selectors);
    if (!host) std::fprintf(stderr, "usbhost: libusb is not usable here\n");
  }
  if (!attached && !host) return 1;
  std::fflush(stderr);

  for (;;) {
    if (host) host->poll();
    timespec wait{1, 0};
    int sig = sigtimedwait(&stopSignals, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  if (host) host->detachAll();
  stack->detachAll();
  return 0;
}
