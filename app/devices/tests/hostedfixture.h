// The device manager hosted on the emulated Windows host: a host of the test's own (the standard
// disk as drive 0 with volumes C, D, E and F, and a small drive 2 whose one partition is of the
// dynamic type, volume G), the hostdisk program publishing it, and the device manager scanning
// it.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "scanfixture.h"
#include "w32/host.h"

namespace hostedfx {

constexpr u32 C = 2, D = 3, E = 4, F = 5, G = 6;

// bin/hostdisk, started hosted (TARVIK_HOSTED) over the host configured before; up() once it
// serves its channel. Ended with the object.
class HostDiskRun {
 public:
  HostDiskRun();
  ~HostDiskRun();
  bool up() const { return up_; }

 private:
  u32 id_ = 0;
  bool up_ = false;
};

// A handle of this process that reads and writes the volume: while it is open the volume is in
// use, and no lock of it holds.
Ref<W32Host::Handle> useVolume(u32 letter);
// Whether somebody holds the volume's lock (it does not open for reading).
bool lockedByAnybody(u32 letter);

// Keeps rewriting blocks first to first + count - 1 of a volume, 32 at a time and with other
// bytes each time, through a handle of its own (which keeps the volume in use) until stopped.
class VolumeWriter {
 public:
  VolumeWriter(const Ref<W32Host::Handle>& h, u64 first, u64 count);
  ~VolumeWriter() { stop(); }
  // Waits until that many writes are done (or one failed).
  void waitFor(u32 n);
  void stop();
  u32 writes() const { return writes_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void run();
  Ref<W32Host::Handle> h_;
  u64 first_, count_;
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<u32> writes_{0};
  std::thread t_;
};

class HostedTest : public scanfx::DeviceManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Further lines of the host's configuration (drives of a test's own), made before hostdisk
  // starts.
  virtual std::string moreDrives() { return ""; }
  // The list index of the host volume of that drive letter; -1 when none.
  static i32 volumeIndex(u32 letter);
  // The whole volume of that letter as the live list entry reads it.
  static std::vector<u8> readAll(const Ref<BlockDev>& dev, u64 first, u64 count);
  // Writes the bytes to a file of the host's folder; its path.
  std::string save(const std::string& name, const std::vector<u8>& bytes);
  // Whether cmp finds the two files equal.
  static bool same(const std::string& a, const std::string& b);

  w32fx::Host host{"devices"};
  w32fx::Host::Disk disk0;
  std::unique_ptr<HostDiskRun> hostdisk;
};

}  // namespace hostedfx
