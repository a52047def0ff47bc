// Real USB devices through libusb-1.0. The back end attaches to the host stack only the devices
// that a selector names and that have a mass-storage Bulk-Only interface:
//   "VID:PID"         vendor and product id in hexadecimal ("0781:5567")
//   "BUS-PORT.PORT"   the kernel's path of the device ("1-2", "3-1.4")
//   "all"             every such device
// A device the host system is using is left alone: while any block device of its mass-storage
// interface is mounted or used as swap, it is not claimed (the kernel's driver would otherwise be
// detached under a mounted file system). When the stack claims an interface, the kernel's driver
// is detached from it, and attached again when the device is let go.
//
// Transfers: control requests time out after 5 s, bulk transfers after 20 s (real time). A stall
// answers kUsbStall; a vanished device kUsbNoDevice. A pipe reset is libusb's clear-halt.
//
// Controllers: a device on bus B is on controller B - 1, of kind "EHCI" when it runs at high
// speed or faster and "OHCI" otherwise; its address is the stack's own (from 1 on each
// controller), not the kernel's.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "usb/usbhost.h"

struct libusb_context;

class LibusbHost : public Object {
 public:
  // Null when libusb cannot be started or a selector does not parse.
  static Ref<LibusbHost> create(const Ref<UsbHostStack>& stack,
                                const std::vector<std::string>& selectors);
  // Attaches the named devices that arrived and detaches those that went; answers how many are
  // attached now. Call it from one thread.
  u32 poll();
  void detachAll();
  ~LibusbHost() override;

 private:
  LibusbHost() = default;
  Ref<UsbHostStack> stack_;
  std::vector<std::string> selectors_;
  libusb_context* ctx_ = nullptr;
  Ref<Object> context_;  // keeps libusb alive while transports live
  std::map<std::string, Ref<UsbAttachedDevice>> attached_;
  std::map<std::string, std::string> refused_;  // devices left alone, with the reason logged
};

// Whether a selector parses.
bool usbSelectorValid(const std::string& selector);
// Whether the selector names the device (vendor and product id, bus and port path).
bool usbSelectorMatches(const std::string& selector, u16 vendor, u16 product,
                        const std::string& path);
// The "major:minor" numbers of the block devices (and their partitions) in a sysfs folder of a
// device, and whether any of them appears in a mountinfo text or among the swap devices.
std::vector<std::string> linuxBlockDevicesBelow(const std::string& sysfsFolder);
bool linuxBlockDeviceInUse(const std::vector<std::string>& devices, const std::string& mountinfo,
                           const std::vector<std::string>& swapDevices);
