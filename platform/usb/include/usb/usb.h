// The USB host stack as its class drivers see it. A class driver is a plug-in (a shared library)
// that the stack loads for an interface it serves; the stack calls the plug-in's one export
// (UsbCreateService) with the device and the interface number, and the plug-in registers its
// services with the device. When the device goes away the stack calls UsbDriverService::stop on
// every service it holds.
//
// Every transfer answers a byte count, or a negative UsbStatus. Transfers block until they are
// done, fail, or time out (the stack's own time-outs: 5 s for control requests, 20 s for bulk
// transfers). A pipe may be used from any thread; the caller serialises its transactions (a
// bulk-only command, its data and its status are one transaction).
#pragma once
#include "basekit/basekit.h"

enum UsbStatus : i32 {
  kUsbIoError = -1,
  kUsbInvalid = -2,   // a request this pipe does not take (no set-up stage first, wrong pipe)
  kUsbNoDevice = -4,  // the device has gone
  kUsbTimeout = -7,
  kUsbOverflow = -8,  // the device sent more than asked
  kUsbStall = -10,    // the endpoint stalled (is halted)
};

// Endpoint transfer types (bits 0-1 of the endpoint attributes).
enum UsbTransferType : u8 {
  kUsbTransferControl = 0,
  kUsbTransferIsochronous = 1,
  kUsbTransferBulk = 2,
  kUsbTransferInterrupt = 3,
};

class UsbPipe : public virtual RefCount {
 public:
  // 1 in, 0 out (0 for the control pipe).
  virtual u8 direction() = 0;
  virtual u8 transferType() = 0;
  virtual u8 endpointNumber() = 0;

  // Bulk pipes: one transfer. Control pipe: the data stage (write: out, read: in) of the request
  // set up before, which carries the request out; read(nullptr, 0) is the status stage of a
  // request without data. Answers the bytes moved (fewer than asked when the device ended the
  // transfer short) or a UsbStatus.
  virtual i32 write(const void* buf, u32 len) = 0;
  virtual i32 read(void* buf, u32 len) = 0;
  // Bulk OUT: two transfers back to back (a command wrapper and its data). Answers the bytes of
  // the second, or the status of the first that failed (the second is not tried then).
  virtual i32 writeTwo(const void* buf1, u32 len1, const void* buf2, u32 len2) = 0;
  // Bulk IN: two transfers back to back (a data phase and the status wrapper). Answers the bytes
  // of the first, or the status of the first that failed; *second (when given) receives what the
  // second answered (kUsbIoError when it was not tried).
  virtual i32 readTwo(void* buf1, u32 len1, void* buf2, u32 len2, i32* second) = 0;
  // Control pipe: the set-up stage of a request; answers 0 (kUsbInvalid on a bulk pipe).
  virtual i32 setup(u8 requestType, u8 request, u16 value, u16 index, u16 length) = 0;
  // Bulk pipes: the host side of the endpoint starts anew (data toggle; the halt is cleared on
  // the device too).
  virtual void reset() = 0;
};

class UsbHostController : public virtual RefCount {
 public:
  // "UHCI", "OHCI" or "EHCI".
  virtual Ref<String> kind() = 0;
  virtual i32 number() = 0;
};

// What the stack holds of a class driver's service.
class UsbDriverService : public virtual RefCount {
 public:
  // The device has gone (or is let go): the service ends. Called on the stack's thread.
  virtual void stop() = 0;
  // Whether the service is still at work: true.
  virtual bool active() = 0;
};

// One interface of a device as a class driver sees it: its endpoints (1 to endpointCount()) and
// the control pipe (endpoint 0).
class UsbDevice : public virtual RefCount {
 public:
  // 1-127, as the stack assigned it.
  virtual u8 address() = 0;
  virtual u8 endpointCount() = 0;
  // 0 the control pipe, 1 to endpointCount() the interface's endpoints; null past them.
  virtual Ref<UsbPipe> endpoint(u32 index) = 0;
  virtual Ref<UsbHostController> hostController() = 0;
  // The device's serial-number text; null when it has none.
  virtual Ref<String> serial() = 0;
  // Hands a service of the device's logical unit to the stack, which holds it until the device
  // goes away.
  virtual void registerService(u32 unit, const Ref<UsbDriverService>& service) = 0;
  // After each registration, with 1: the unit is served.
  virtual void activate(u32 value) = 0;
};

// The one export of a class-driver plug-in, under this plain name: the stack hands over one count
// on the device and on the context (the call releases both; the context may be null), and the
// interface number. Answers kUsbServiceCreated when the interface is served, kUsbServiceRefused
// when not.
extern "C" {
typedef u32 UsbCreateService(UsbDevice* device, u32 interfaceNumber, u32 reserved,
                             RefCount* context);
}
inline constexpr const char* kUsbCreateServiceSymbol = "createService";
inline constexpr u32 kUsbServiceCreated = 0;
inline constexpr u32 kUsbServiceRefused = 100;

// Takes over a count handed in by a caller: the Ref holds it, and no count more.
template <class T>
inline Ref<T> adoptRef(T* p) {
  Ref<T> r(p);
  if (p) p->decRef();
  return r;
}
