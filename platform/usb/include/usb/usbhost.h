// The USB host stack of the platform layer. A back end (libusb for real devices, UsbSimStick for
// tests) connects a device as a UsbTransport; the stack gives it an address on its host
// controller, builds the pipes of each interface and hands every mass-storage Bulk-Only
// interface to the class driver plug-in (svc.usbstore), which publishes the device's logical
// units as block-device services. When the device goes away, detach stops every service of it.
//
// Threads: attach and detach run on the caller's thread (the stack's thread for the plug-in:
// createService waits there for each unit's start-up). The stack's lists are guarded by a lock
// of its own; transfers never hold it.
#pragma once
#include <mutex>
#include <vector>

#include "usb/usb.h"

struct UsbEndpointInfo {
  u8 address = 0;     // bit 7 the direction (1 in), bits 0-3 the number
  u8 attributes = 0;  // bits 0-1 the transfer type
  u16 maxPacketSize = 0;
};

struct UsbInterfaceInfo {
  u8 number = 0;
  u8 interfaceClass = 0;
  u8 subClass = 0;
  u8 protocol = 0;
  std::vector<UsbEndpointInfo> endpoints;
};

// A back end's connection to one device. Transfers answer bytes or a UsbStatus; every one answers
// kUsbNoDevice once disconnect has been called. Released when the last pipe of the device goes.
class UsbTransport : public virtual RefCount {
 public:
  virtual std::vector<UsbInterfaceInfo> interfaces() = 0;
  // The serial-number text, null when the device has none.
  virtual Ref<String> serial() = 0;
  // Makes the interface ours (the host system's driver lets go of it); false when it cannot be.
  virtual bool claim(u8 interfaceNumber) = 0;
  // A whole control request; data holds length bytes (in or out by bit 7 of requestType).
  virtual i32 control(u8 requestType, u8 request, u16 value, u16 index, void* data,
                      u16 length) = 0;
  virtual i32 bulk(u8 endpointAddress, void* data, u32 length) = 0;
  // Clears the endpoint's halt on the device and starts its host side anew.
  virtual i32 clearHalt(u8 endpointAddress) = 0;
  // The device has gone or is let go: transfers fail from now on, and waiting ones end.
  virtual void disconnect() = 0;
};

class UsbHostStack;

// A device as the stack keeps it while it is attached.
class UsbAttachedDevice : public Object {
 public:
  u8 address() const { return address_; }
  Ref<UsbHostController> controller() const { return controller_; }
  Ref<UsbTransport> transport() const { return transport_; }
  // The services registered for it so far, by unit number, and the activations seen.
  u32 serviceCount();
  u32 activations();
  // What createService answered for each interface handed to the class driver.
  std::vector<u32> createResults();

 private:
  friend class UsbHostStack;
  friend class UsbHostDevice;
  UsbAttachedDevice() = default;
  u8 address_ = 0;
  Ref<UsbHostController> controller_;
  Ref<UsbTransport> transport_;
  Ref<Sem> released_;  // posted as each interface's device object goes
  u32 deviceObjects_ = 0;
  std::mutex lock_;
  std::vector<std::pair<u32, Ref<UsbDriverService>>> services_;
  std::vector<u32> results_;
  u32 activations_ = 0;
};

class UsbHostStack : public Object {
 public:
  // A stack whose class driver for mass-storage Bulk-Only interfaces is the plug-in NAME.so in
  // the layer's library folder (the folder this library was loaded from); pluginName null gives
  // "svc.usbstore". A name that is not a plain file name is refused (null). The plug-in is loaded
  // on first use and stays loaded for the life of the process.
  static Ref<UsbHostStack> create(const Ref<String>& pluginName = nullptr);

  // The host controller of that kind and number, made on first use. Null for a kind other than
  // "UHCI", "OHCI" and "EHCI".
  Ref<UsbHostController> controller(const Ref<String>& kind, i32 number);

  // Attaches a device to the controller under the address (0: the lowest free one, from 1) and
  // hands each mass-storage Bulk-Only interface that the transport lets us claim to the class
  // driver. Null when the address is taken or out of range (1-127), or the plug-in does not load.
  Ref<UsbAttachedDevice> attach(const Ref<UsbHostController>& controller,
                                const Ref<UsbTransport>& transport, u8 address = 0);
  // The device has gone: its transport is disconnected, every service of it is stopped and the
  // stack lets go of it. Waits up to ms platform milliseconds until the services have let go of
  // the device too; true when they have.
  bool detach(const Ref<UsbAttachedDevice>& device, u32 ms = 30000);
  void detachAll(u32 ms = 30000);
  std::vector<Ref<UsbAttachedDevice>> devices();

  ~UsbHostStack() override;

 private:
  UsbHostStack() = default;
  UsbCreateService* loadPlugin();
  std::mutex lock_;
  Ref<String> pluginName_;
  UsbCreateService* createService_ = nullptr;
  std::vector<Ref<UsbHostController>> controllers_;
  std::vector<Ref<UsbAttachedDevice>> devices_;
};

// The folder the layer's libraries and plug-ins live in.
Ref<String> usbLibraryFolder();
