// Driver services of the hardware bus: how a driver program tells that a controller it drives
// is ready. A driver serves one driver service per controller ("IDE0", "AHCI1", ...) from the
// moment it starts to bring the controller's devices up, and marks it ready once every device
// of the controller is published as a block-device service. Whoever needs the devices opens the
// driver service with DeviceClient and waits for it.
//
// A driver service NAME lives in the runtime folder as the channel "hwbus." + NAME, so that its
// names never meet those of the block-device services. One request exists, "wait"
// (kHwbusRequestWait, no arguments): the driver answers it with the result 1 as soon as the
// service is ready (at once when it is), or with 0 when it ends the service without getting
// ready.
//
// Threads: a DeviceClient may be used by one thread at a time; a DeviceService may be marked
// ready and closed from any thread.
#pragma once
#include <mutex>
#include <vector>

#include "basekit/basekit.h"

inline constexpr u32 kHwbusRequestWait = 1;

class DeviceClient : public Object {
 public:
  // Opens the driver service of that name. With ms 0 null at once when no driver serves it; else
  // the name is tried again until ms platform milliseconds have passed. Null for an invalid name.
  [[nodiscard]] static Ref<DeviceClient> create(const Ref<String>& name, u32 ms = 0);
  // Waits until the driver says the service is ready, at most ms platform milliseconds
  // (kInfinite for no limit). True when it is ready; false on a time-out, when the driver has
  // gone or when it ended the service without getting ready.
  bool wait(u32 ms);
  Ref<String> name() const { return name_; }

 private:
  DeviceClient() = default;
  Ref<String> name_;
  Ref<Con> con_;
};

// The driver's side of one driver service.
class DeviceService : public Object {
 public:
  // Serves the driver service NAME, not ready yet. Null when the name is invalid or served
  // already (by this or another process).
  [[nodiscard]] static Ref<DeviceService> create(const Ref<String>& name);
  // Marks the service ready and answers every client that waits.
  void setReady();
  bool isReady();
  // Ends the service: clients still waiting are answered "not ready", the name disappears.
  void close();
  Ref<String> name() const { return name_; }
  ~DeviceService() override;

 private:
  friend class DeviceServiceLoop;
  DeviceService() = default;
  void serve(const Ref<InMsg>& m);
  Ref<String> name_;
  Ref<Chn> chn_;
  Ref<Thd> thd_;
  std::mutex lock_;
  bool ready_ = false;                // guarded by lock_
  bool closed_ = false;               // guarded by lock_
  std::vector<Ref<InMsg>> waiting_;   // guarded by lock_
};

// The channel name of a driver service; null for an invalid service name.
Ref<String> hwbusChannelName(const Ref<String>& name);
