// The host disk manager: the client of hostdisk's administration channel "W32BlockDevAdmin", and
// the channel's wire format, which both ends use.
//
// A request is one message whose code is a W32BlockDevAdminRequest; texts travel in String stream
// form, numbers little-endian and packed. Replies:
//   publish all, withdraw all  no result, no payload
//   mount                      result 1 when the host path was published under the name, else 0
//   location                   payload: u32 count n, then n records of u32 disk number, u64 first
//                              block, u64 block count (20 bytes each)
// hostdisk serves only processes of its own user, mounts only the host's shadow-copy device
// paths, and only under a shadow-copy service name: "VSS" followed by the volume's drive letter
// and a colon (shadowServiceName), which can never pose as the names of the host's own drives
// and volumes.
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"

inline constexpr const char* kW32BlockDevAdminChannel = "W32BlockDevAdmin";

enum W32BlockDevAdminRequest : u32 {
  kAdminPublishAll = 0,
  kAdminWithdrawAll = 1,
  kAdminMount = 2,
  kAdminLocation = 3,
};

// The longest host path or service name a request carries.
inline constexpr u32 kAdminMaxText = 1024;
// One location record; at most this many in a reply.
inline constexpr u32 kAdminLocationRecord = 20;
inline constexpr u32 kAdminMaxLocations = 64;

// One extent of a volume: its disk, first block and number of blocks (blocks of the volume's
// block size).
class W32VolumeLocation : public Object {
 public:
  static Ref<W32VolumeLocation> create(u32 disk, u64 first, u64 count);
  u32 diskNumber = 0;
  u64 firstBlock = 0;
  u64 blockCount = 0;
};

using W32VolumeLocations = TVector<Ref<W32VolumeLocation>>;

// The service name a volume's shadow copy is published under: "VSS" + letter + ":" (letter 0 for
// A); null for a letter above 25. isShadowServiceName tells such names.
Ref<String> shadowServiceName(u32 letter);
bool isShadowServiceName(const Ref<String>& name);

// The client. Each object holds one connection to hostdisk, made at construction (waiting up to
// two seconds for the service to appear); every operation fails (false, null) when hostdisk does
// not serve the channel or does not answer in time.
class W32BlockDevAdmin2 : public Object {
 public:
  W32BlockDevAdmin2();
  ~W32BlockDevAdmin2() override;
  // Publishes every host drive and volume (request 0); true when hostdisk answered.
  virtual bool start();
  // Withdraws them, and every mounted path (request 1); true when hostdisk answered.
  virtual bool stop();
  // Publishes the host path under the service name (request 2); true when it was published.
  virtual bool mount(const Ref<String>& hostPath, const Ref<String>& serviceName);
  // The extents of the volume published under the name (request 3); empty when hostdisk knows
  // none, null when there was no sound answer.
  virtual Ref<W32VolumeLocations> location(const Ref<String>& serviceName);

 private:
  Ref<InMsg> call(u32 code, const Ref<String>& a, const Ref<String>& b);
  Ref<Con> con_;
};
