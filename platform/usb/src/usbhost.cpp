// The host stack: controllers and their addresses, the pipes and device objects that class
// drivers see, and the class driver plug-in.
#include "usb/usbhost.h"

#include <dlfcn.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <string>

#include "text.h"
#include "usb/massstorage.h"

namespace {
using usbtext::cat;

void logLine(const std::string& text) { Debug::out(cat({text, "\n"}).c_str()); }

class UsbHostControllerImpl : public Object, public virtual UsbHostController {
 public:
  // The kind and number identify the controller; UsbHostStack::controller keeps one object for
  // each pair, so all users of a pair share one set of addresses.
  UsbHostControllerImpl(const Ref<String>& kind, i32 number) : kind_(kind), number_(number) {}
  Ref<String> kind() override { return kind_; }
  i32 number() override { return number_; }
  // Addresses 1-127 in use; guarded by the stack's lock.
  std::bitset<128> used;

 private:
  Ref<String> kind_;
  i32 number_;
};

// The control pipe of endpoint 0: setup records a request, the data or status stage that
// follows carries it out as one control transfer.
class ControlPipe : public Object, public virtual UsbPipe {
 public:
  explicit ControlPipe(const Ref<UsbTransport>& t) : t_(t) {}
  u8 direction() override { return 0; }
  u8 transferType() override { return kUsbTransferControl; }
  u8 endpointNumber() override { return 0; }
  // Sends nothing, so errors show up only in the stage that follows. A second setup before that
  // stage replaces the first.
  i32 setup(u8 requestType, u8 request, u16 value, u16 index, u16 length) override {
    std::lock_guard<std::mutex> g(lock_);
    pending_ = {true, requestType, request, value, index, length};
    return 0;
  }
  i32 read(void* buf, u32 len) override { return stage(buf, len, true); }
  // The cast is needed because both directions share stage; a write reaches the transport with
  // data only for an OUT request.
  i32 write(const void* buf, u32 len) override { return stage(const_cast<void*>(buf), len, false); }
  i32 writeTwo(const void*, u32, const void*, u32) override { return kUsbInvalid; }
  i32 readTwo(void*, u32, void*, u32, i32* second) override {
    if (second) *second = kUsbInvalid;
    return kUsbInvalid;
  }
  void reset() override {}

 private:
  struct Request {
    bool set = false;
    u8 type = 0, request = 0;
    u16 value = 0, index = 0, length = 0;
  };
  // A data stage in the request's own direction, or the status stage (no data) of a request
  // without a data stage.
  i32 stage(void* buf, u32 len, bool in) {
    // The request is taken and cleared in one step, so each setup serves one stage at most, even a
    // refused one. The lock is dropped before the transfer, which may block.
    Request r;
    {
      std::lock_guard<std::mutex> g(lock_);
      r = pending_;
      pending_ = Request();
    }
    if (!r.set) return kUsbInvalid;
    bool requestIn = (r.type & 0x80) != 0;
    if (r.length == 0 || len == 0) {
      // A request that declared no data cannot be given any. A stage of no bytes goes out as a
      // transfer of length 0.
      if (len != 0) return kUsbInvalid;
      return t_->control(r.type, r.request, r.value, r.index, nullptr, 0);
    }
    if (requestIn != in || !buf) return kUsbInvalid;
    // The smaller of buffer and declared length is sent as the request's length: a declared 8 with
    // a buffer of 1 asks for 1 byte. The result fits 16 bits because r.length does.
    u16 n = static_cast<u16>(std::min<u32>(len, r.length));
    return t_->control(r.type, r.request, r.value, r.index, buf, n);
  }
  Ref<UsbTransport> t_;
  std::mutex lock_;
  Request pending_;
};

class BulkPipe : public Object, public virtual UsbPipe {
 public:
  BulkPipe(const Ref<UsbTransport>& t, const UsbEndpointInfo& e) : t_(t), e_(e) {}
  // The top bit of an endpoint address gives the direction and the low four bits the number: 0x81
  // is IN endpoint 1, so this returns 1 and endpointNumber also 1.
  u8 direction() override { return (e_.address & 0x80) ? 1 : 0; }
  u8 transferType() override { return e_.attributes & 3; }
  u8 endpointNumber() override { return e_.address & 0x0F; }
  i32 setup(u8, u8, u16, u16, u16) override { return kUsbInvalid; }
  i32 write(const void* buf, u32 len) override {
    if (direction() != 0) return kUsbInvalid;
    return transfer(const_cast<void*>(buf), len);
  }
  i32 read(void* buf, u32 len) override {
    if (direction() != 1) return kUsbInvalid;
    return transfer(buf, len);
  }
  // Two transfers in order. The second is sent unless the first returns an error, and a short
  // first transfer does not stop it. On success only the second count is returned.
  i32 writeTwo(const void* b1, u32 l1, const void* b2, u32 l2) override {
    i32 r = write(b1, l1);
    if (r < 0) return r;
    return write(b2, l2);
  }
  i32 readTwo(void* b1, u32 l1, void* b2, u32 l2, i32* second) override {
    // Set beforehand so that the caller finds an error there if the first read fails and the
    // second is not tried.
    if (second) *second = kUsbIoError;
    i32 r = read(b1, l1);
    if (r < 0) return r;
    i32 s = read(b2, l2);
    if (second) *second = s;
    // On success the return value is the first read's count, and the second's is passed only
    // through the pointer.
    return s < 0 ? s : r;
  }
  void reset() override { t_->clearHalt(e_.address); }

 private:
  // A transfer of no bytes is no transfer (a data phase that the command does not have).
  i32 transfer(void* buf, u32 len) {
    if (len == 0) return 0;
    // The result is a signed 32-bit count, so longer transfers could not be reported.
    if (!buf || len > 0x7FFFFFFFu) return kUsbInvalid;
    return t_->bulk(e_.address, buf, len);
  }
  Ref<UsbTransport> t_;
  UsbEndpointInfo e_;
};
}  // namespace

// One interface of an attached device, as handed to the class driver.
class UsbHostDevice : public Object, public virtual UsbDevice {
 public:
  // Pipe 0 is the control pipe and the interface's endpoints follow in their listed order. Pipes
  // that could not be made stay in the list as null for complete() to find. Counting the object
  // under the owner's lock is what lets detach wait for it.
  UsbHostDevice(const Ref<UsbAttachedDevice>& owner, const UsbInterfaceInfo& iface)
      : owner_(owner) {
    Ref<UsbTransport> t = owner->transport();
    pipes_.push_back(makeRef<ControlPipe>(t));
    for (const UsbEndpointInfo& e : iface.endpoints) pipes_.push_back(makeRef<BulkPipe>(t, e));
    std::lock_guard<std::mutex> g(owner_->lock_);
    ++owner_->deviceObjects_;
  }
  ~UsbHostDevice() override {
    {
      std::lock_guard<std::mutex> g(owner_->lock_);
      --owner_->deviceObjects_;
    }
    // Posted after the count has dropped and the lock is free, so a detach woken by it sees the
    // new count. owner_ is still held here, since members are destroyed after this body.
    owner_->released_->post();
  }
  bool complete() const {
    for (const Ref<UsbPipe>& p : pipes_)
      if (!p) return false;
    return true;
  }
  u8 address() override { return owner_->address(); }
  // Leaves out the control pipe, so valid indexes for endpoint() run from 0 up to and including
  // this count.
  u8 endpointCount() override { return static_cast<u8>(pipes_.size() - 1); }
  Ref<UsbPipe> endpoint(u32 index) override {
    return index < pipes_.size() ? pipes_[index] : nullptr;
  }
  Ref<UsbHostController> hostController() override { return owner_->controller(); }
  Ref<String> serial() override { return owner_->transport()->serial(); }
  // Keeps a reference to the service until detach takes it over and stops it. The class driver may
  // call this while attach is still inside its create call.
  void registerService(u32 unit, const Ref<UsbDriverService>& service) override {
    if (!service) return;
    std::lock_guard<std::mutex> g(owner_->lock_);
    owner_->services_.emplace_back(unit, service);
  }
  void activate(u32 value) override {
    std::lock_guard<std::mutex> g(owner_->lock_);
    if (value) ++owner_->activations_;
  }

 private:
  Ref<UsbAttachedDevice> owner_;
  std::vector<Ref<UsbPipe>> pipes_;
};

u32 UsbAttachedDevice::serviceCount() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<u32>(services_.size());
}

u32 UsbAttachedDevice::activations() {
  std::lock_guard<std::mutex> g(lock_);
  return activations_;
}

// One entry for each interface handed to the class driver, in interface order; skipped interfaces
// leave none.
std::vector<u32> UsbAttachedDevice::createResults() {
  std::lock_guard<std::mutex> g(lock_);
  return results_;
}

// Asks the dynamic linker which file holds this very function, then cuts off the file name:
// "/opt/lib/libx.so" gives "/opt/lib". Returns null if the file is unknown or its name has no
// slash.
Ref<String> usbLibraryFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&usbLibraryFolder), &info) || !info.dli_fname)
    return nullptr;
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  return String::create(path.substr(0, slash).c_str());
}

Ref<UsbHostStack> UsbHostStack::create(const Ref<String>& pluginName) {
  Ref<String> name = pluginName ? pluginName : S("svc.usbstore");
  // The name becomes part of a file path in loadPlugin, so it has to be a valid service name
  // without a backslash. indexOf returns 0xFFFFFFFF when the character is not found.
  if (!isValidServiceName(name) || name->indexOf('\\') != 0xFFFFFFFFu) return nullptr;
  Ref<UsbHostStack> s(new (std::nothrow) UsbHostStack());
  if (!s) return nullptr;
  s->pluginName_ = name;
  return s;
}

// Loads the class driver at the first attach and keeps its entry point. A failure is not
// remembered, so the next attach tries again. The lock is held throughout, so two attaches cannot
// load it at once.
UsbCreateService* UsbHostStack::loadPlugin() {
  std::lock_guard<std::mutex> g(lock_);
  if (createService_) return createService_;
  Ref<String> folder = usbLibraryFolder();
  if (!folder) return nullptr;
  // A folder of "/opt/lib" with the default name gives "/opt/lib/svc.usbstore.so".
  std::string path = cat({folder->chars(), "/", pluginName_->chars(), ".so"});
  // Never unloaded: the plug-in's threads may outlive any one stack.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    logLine(cat({"usb: cannot load the class driver ", path, ": ", why ? why : "?"}));
    return nullptr;
  }
  void* entry = dlsym(lib, kUsbCreateServiceSymbol);
  if (!entry) {
    logLine(cat({"usb: ", path, " has no ", kUsbCreateServiceSymbol}));
    return nullptr;
  }
  createService_ = reinterpret_cast<UsbCreateService*>(entry);
  return createService_;
}

// Returns the existing object for a kind and number, or makes one. Handing out a second object for
// the same pair would start a fresh address set and allow duplicate addresses.
Ref<UsbHostController> UsbHostStack::controller(const Ref<String>& kind, i32 number) {
  if (!kind || !(kind->equals("UHCI") || kind->equals("OHCI") || kind->equals("EHCI")))
    return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  for (const Ref<UsbHostController>& c : controllers_)
    if (c->kind()->equals(kind->chars()) && c->number() == number) return c;
  Ref<UsbHostController> c = makeRef<UsbHostControllerImpl>(kind, number);
  if (c) controllers_.push_back(c);
  return c;
}

Ref<UsbAttachedDevice> UsbHostStack::attach(const Ref<UsbHostController>& controller,
                                            const Ref<UsbTransport>& transport, u8 address) {
  // Only controllers made by this stack's own class are accepted, because the address set lives in
  // it.
  Ref<UsbHostControllerImpl> hc = controller.cast<UsbHostControllerImpl>();
  if (!hc || !transport || address > 127) return nullptr;
  // The plug-in and the objects are obtained before an address is reserved, so the early returns
  // leave no address taken.
  UsbCreateService* create = loadPlugin();
  if (!create) return nullptr;
  Ref<UsbAttachedDevice> d(new (std::nothrow) UsbAttachedDevice());
  Ref<Sem> released = Sem::create(0);
  if (!d || !released) return nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (address == 0) {
      // Address 0 asks for the lowest free one: with 1 and 2 in use, the device gets 3. The loop
      // ends as soon as address is set, and if all 127 are taken the attach fails.
      for (u8 a = 1; a <= 127 && !address; ++a)
        if (!hc->used[a]) address = a;
      if (!address) return nullptr;
    } else if (hc->used[address]) {
      return nullptr;
    }
    hc->used[address] = true;
  }
  d->address_ = address;
  d->controller_ = controller;
  d->transport_ = transport;
  d->released_ = released;
  std::string where = cat({hc->kind()->chars(), std::to_string(hc->number()), " address ",
                           std::to_string(address)});
  for (const UsbInterfaceInfo& i : transport->interfaces()) {
    if (i.interfaceClass != bot::kInterfaceClassMassStorage ||
        i.protocol != bot::kProtocolBulkOnly)
      continue;
    if (!transport->claim(i.number)) {
      logLine(cat({"usb: ", where, ": interface ", std::to_string(i.number),
                   " cannot be claimed; left alone"}));
      continue;
    }
    Ref<UsbHostDevice> dev = makeRef<UsbHostDevice>(d, i);
    if (!dev || !dev->complete()) continue;
    UsbDevice* handed = dev.get();
    handed->incRef();  // the count that createService releases
    // Dropping our own reference leaves the driver's count as the only one, so the device object
    // goes away when the driver lets go of it.
    dev = nullptr;
    // Called with no lock held, because the driver may call registerService or activate, which
    // take the device's lock. For the same reason that lock is taken only afterwards, to store the
    // result.
    u32 r = create(handed, i.number, 0, nullptr);
    std::lock_guard<std::mutex> g(d->lock_);
    d->results_.push_back(r);
  }
  std::lock_guard<std::mutex> g(lock_);
  devices_.push_back(d);
  return d;
}

// Takes the device out, stops its services and waits for the driver to let go. Returns true once
// all its device objects are destroyed, and false for an unknown device or when the time runs out.
bool UsbHostStack::detach(const Ref<UsbAttachedDevice>& device, u32 ms) {
  if (!device) return false;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it == devices_.end()) return false;
    // Removed first, so a second detach of the same device finds nothing and returns false.
    devices_.erase(it);
  }
  device->transport_->disconnect();
  std::vector<std::pair<u32, Ref<UsbDriverService>>> services;
  {
    std::lock_guard<std::mutex> g(device->lock_);
    // Moved out so that stop() and the services' destructors run without the device's lock, which
    // a UsbHostDevice needs in its own destructor.
    services.swap(device->services_);
  }
  for (auto& s : services) s.second->stop();
  // One deadline covers the services and the device objects together; it is not restarted for
  // each.
  u64 until = Clock::tick() + ms;
  // Each service ends on its own thread, which lets go of it last: the last count is dropped
  // here, so that a service has ended (and said so) before the device counts as gone.
  for (auto& s : services)
    while (s.second->counterRef() > 1 && Clock::tick() < until) device->released_->wait(10);
  services.clear();
  bool gone = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(device->lock_);
      // The count is tested before the time, so even a wait of 0 returns true if the objects are
      // already gone.
      gone = device->deviceObjects_ == 0;
    }
    u64 now = Clock::tick();
    if (gone || now >= until) break;
    device->released_->wait(static_cast<u32>(std::min<u64>(until - now, 1000)));
  }
  {
    Ref<UsbHostControllerImpl> hc = device->controller_.cast<UsbHostControllerImpl>();
    std::lock_guard<std::mutex> g(lock_);
    // The address becomes free again whether or not the wait succeeded.
    hc->used[device->address_] = false;
  }
  return gone;
}

void UsbHostStack::detachAll(u32 ms) {
  // devices() returns a copy, so detach can erase from the real list during the loop. Each device
  // gets the full time, so three devices may take up to about three times ms.
  for (const Ref<UsbAttachedDevice>& d : devices()) detach(d, ms);
}

std::vector<Ref<UsbAttachedDevice>> UsbHostStack::devices() {
  std::lock_guard<std::mutex> g(lock_);
  return devices_;
}

UsbHostStack::~UsbHostStack() { detachAll(); }
