// Test support for the driver programs and their users: a platform namespace of the test's own
// (root and runtime folder) with disk images in it, and the driver programs started in it.
#pragma once
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "svc/disk/blockdev.h"

namespace drvtest {

// Points TARVIK_ROOT and TARVIK_RUN of this process, and so of the programs it starts, at fresh
// folders; TARVIK_DEVICE_MAP is unset. The destructor ends the programs started through it,
// puts the settings back and removes the folders.
class Sandbox {
 public:
  explicit Sandbox(const char* tag = "");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // A sparse file of that many bytes at a path under the root ("disks/AHCI000.img"); its path.
  std::string file(const std::string& relative, u64 bytes);
  // The default image of a device name: ROOT/disks/NAME.img.
  std::string image(const std::string& name, u64 bytes) { return file("disks/" + name + ".img", bytes); }
  // Writes ROOT/devices.map.
  void writeMap(const std::string& text);
  // Starts a program of the bin folder; its id, 0 when it did not start.
  u32 start(const char* program);
  // Ends a program started here (SIGTERM) and waits for it; true when it ended.
  bool stop(u32 id);
  // Opens the driver service and waits (real milliseconds) until it is ready.
  static bool waitReady(const char* service, u32 realMs);
  // Waits (real milliseconds) until nobody serves the block-device name.
  static bool waitGone(const char* name, u32 realMs);
  // The text of a log file under ROOT/logs.
  std::string log(const char* name) const;

  std::string root, run;

 private:
  std::vector<u32> started_;
  std::string oldRoot_, oldRun_, oldMap_;
  bool hadRoot_ = false, hadRun_ = false, hadMap_ = false;
};

// The eight texts of a device in info order, each followed by "|" ("(null)" for a null text).
std::string texts(const Ref<BlockDev>& device);

}  // namespace drvtest
