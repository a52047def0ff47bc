// Test support of the device manager: a platform namespace of the test's own, the device manager
// started in it (its HW Thread's start-up run quickly on a sped-up clock), devices published in
// this process that behave as the platform's services do, and disk images made by sfdisk and
// mkfs.vfat.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/devices/devicediskservices.h"
#include "app/devices/devicemanager.h"
#include "drivertesting.h"
#include "svc/disk/forwarder.h"

namespace scanfx {

// Language texts as "text<id>", so that labels from the language table can be told apart.
class TextServices : public DeviceDiskServices {
 public:
  Ref<String> text(u32 id) override;
};

// A device with the flag rules of a USB unit: setFlags changes only the mask's bits and answers
// the new flags. Any block count, 0 included.
class FlagDev : public BlockDevForwarder {
 public:
  static Ref<FlagDev> create(u32 blockSize, u64 blocks, u32 mask, u32 flags);
  u64 blockCount() override { return blocks_; }
  u32 flagMask() override { return mask_; }
  u32 flags() override { return flags_.load(); }
  u32 setFlags(u32 v) override;
  u32 setFlagsCalls() const { return calls_.load(); }

 private:
  FlagDev(const Ref<BlockDev>& base, u64 blocks, u32 mask, u32 flags)
      : BlockDevForwarder(base), blocks_(blocks), mask_(mask), flags_(flags) {}
  u64 blocks_;
  u32 mask_;
  std::atomic<u32> flags_;
  std::atomic<u32> calls_{0};
};

// A device whose size question (asked once by every Disk made over it) waits at a gate: the
// n-th question waits until open(n) was called.
class GateDev : public BlockDevForwarder {
 public:
  static Ref<GateDev> create(u64 blocks);
  u64 blockCount() override;
  void open(u32 n);
  // Waits (real ms) until the n-th question has come; false on time-out.
  bool reached(u32 n, u32 realMs);
  u32 questions();

 private:
  explicit GateDev(const Ref<BlockDev>& base) : BlockDevForwarder(base) {}
  std::mutex lock_;
  std::condition_variable cv_;
  u32 asked_ = 0, opened_ = 0;
};

// The device manager in a sandbox. By default the driver programs are turned off (the
// platform's mask): tests publish their devices themselves; withDrivers() leaves them on.
class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the device manager and waits until its HW Thread's start-up is over, its fixed sleeps
  // run on a clock sped up so many times.
  void startUp(u32 timeScale = 1000);
  // The driver programs are started (but those of the mask's bits).
  void withDrivers(u32 disabledMask = 0) {
    drivers_ = true;
    driverMask_ = disabledMask;
  }
  // Asks for a scan and waits for it.
  void scanNow();
  // Publishes a device in this process under a name (kept until the test ends).
  void publish(const char* name, const Ref<BlockDevice>& dev);
  drvtest::Sandbox box;

 private:
  bool drivers_ = false;
  u32 driverMask_ = 0;
  std::vector<Ref<BlockdevService>> published_;
};

// A sparse image of that many 512-byte sectors with the partitions sfdisk makes of the script;
// every partition of type "c" gets a FAT file system labelled label (made by mkfs.vfat).
bool makeDisk(const std::string& path, u64 sectors, const std::string& script, const char* label = nullptr);

}  // namespace scanfx
