// hostdisk's administration: the channel "W32BlockDevAdmin" and what it publishes.
//
// Publishing all gives every volume that opens the name "W32_VOL_BD" + hex(k), in drive-letter
// order, and every physical drive that opens "W32_PHYS_BD" + hex(k), in drive-number order (k
// counts from 0 in each group, so a device whose publishing fails leaves a gap). A mount
// publishes one of the host's shadow-copy device paths under a shadow-copy service name
// (svc/hostdiskmgr/admin.h) and answers 1 only when the service was published. Only processes of
// this user are served. One thread serves the channel, so the lists need no lock.
#pragma once
#include "disk/containers.h"
#include "svc/hostdiskmgr/admin.h"
#include "w32drivedevice.h"

class W32BlockDevAdminService : public Object, public virtual Exec {
 public:
  // Null when the channel cannot be served (another hostdisk serves it).
  static Ref<W32BlockDevAdminService> create();
  ~W32BlockDevAdminService() override;
  // Starts the administration thread; false when it does not start.
  virtual bool start();
  // Serves the channel until it is closed.
  void run() override;
  // Closes the channel and waits for the thread (the program itself never stops it).
  void shutdown();
  // Waits for the administration thread to end.
  void wait();

  // The requests, as the thread serves them.
  void publishAll();
  void unpublishAll();
  bool mount(const Ref<String>& hostPath, const Ref<String>& serviceName);
  Ref<W32VolumeLocations> location(const Ref<String>& serviceName);

  // The published names in publishing order (for tests).
  std::vector<std::string> publishedNames() const;

 private:
  W32BlockDevAdminService() = default;
  // Publishes the device under the name (hostPath: the path it was mounted from, null for the
  // host's own drives); false when svc.disk did not.
  bool publish(const Ref<W32DriveDevice>& dev, const Ref<String>& name, const Ref<String>& hostPath = nullptr);
  // Withdraws entry i and forgets it.
  void withdraw(u32 i);
  void serve(const Ref<InMsg>& m);

  Ref<Chn> channel_;
  TArray<Ref<BlockdevService>> services_;
  TArray<Ref<W32DriveDevice>> devices_;
  TArray<Ref<String>> names_;
  TArray<Ref<String>> paths_;  // the mounted host path of each entry; null for the host's drives
  bool published_ = false;
  Ref<Thd> thread_;
};

namespace HostDisk {
// The program: debug output as standard output, the host's drive functions bound, the
// administration service started and kept in the program's one global reference. 0 once it
// runs; 1 when the channel or its thread cannot be had.
i32 main();
// The running service (null before main).
Ref<W32BlockDevAdminService> service();
}  // namespace HostDisk
