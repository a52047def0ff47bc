// A class driver for the stack's own tests: it answers Get Max LUN through the control pipe,
// registers one service per unit and records what the stack handed it. The tests read the record
// through usbTestDriverRecord (found with dlsym in the already loaded module).
#include <mutex>
#include <string>
#include <vector>

#include "usb/usb.h"

namespace {
struct Record {
  std::mutex lock;
  std::vector<std::string> lines;
  u32 stops = 0;
};
Record& record() {
  static Record* r = new Record();
  return *r;
}
void note(const std::string& s) {
  std::lock_guard<std::mutex> g(record().lock);
  record().lines.push_back(s);
}

class Service : public Object, public virtual UsbDriverService {
 public:
  explicit Service(const Ref<UsbDevice>& d) : device_(d) {}
  void stop() override {
    {
      std::lock_guard<std::mutex> g(record().lock);
      ++record().stops;
    }
    device_ = nullptr;  // the device object goes once every service has let go
  }
  bool active() override { return true; }

 private:
  Ref<UsbDevice> device_;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) u32 createService(UsbDevice* handed, u32 iface,
                                                                   u32, RefCount* context) {
  Ref<UsbDevice> dev = adoptRef(handed);
  adoptRef(context);
  std::string pipes;
  for (u32 i = 0; i <= dev->endpointCount(); ++i) {
    Ref<UsbPipe> p = dev->endpoint(i);
    pipes.append(" ")
        .append(std::to_string(p->endpointNumber()))
        .append(p->direction() ? "in" : "out")
        .append("/")
        .append(std::to_string(p->transferType()));
  }
  u8 maxLun = 0xEE;
  Ref<UsbPipe> control = dev->endpoint(0);
  control->setup(0xA1, 0xFE, 0, static_cast<u16>(iface), 1);
  i32 r = control->read(&maxLun, 1);
  Ref<UsbHostController> hc = dev->hostController();
  Ref<String> serial = dev->serial();
  note(std::string("interface ")
           .append(std::to_string(iface))
           .append(" address ")
           .append(std::to_string(dev->address()))
           .append(" ")
           .append(hc->kind()->chars())
           .append(std::to_string(hc->number()))
           .append(" serial ")
           .append(serial ? serial->chars() : "-")
           .append(" pipes")
           .append(pipes)
           .append(" maxlun ")
           .append(std::to_string(r))
           .append(":")
           .append(std::to_string(maxLun)));
  if (r < 0) return kUsbServiceRefused;
  for (u32 u = 0; u <= maxLun; ++u) {
    dev->registerService(u, makeRef<Service>(dev));
    dev->activate(1);
  }
  return kUsbServiceCreated;
}

extern "C" __attribute__((visibility("default"))) void usbTestDriverRecord(
    std::vector<std::string>* lines, u32* stops) {
  std::lock_guard<std::mutex> g(record().lock);
  *lines = record().lines;
  *stops = record().stops;
}
