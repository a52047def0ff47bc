/*
 * Sets up the device manager for a test, offers it devices with controllable flags or timing, and
 * builds disk images. A test calls startUp once, then publishes devices and calls scanNow for each
 * round it wants to observe. TearDown stops the manager, ends the driver processes it reports, and
 * puts the clock scale, driver mask and disk services back, since these outlive the fixture
 * object.
 */
#include "scanfixture.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "svc/launch/binary.h"

namespace scanfx {

Ref<String> TextServices::text(u32 id) { return S("text")->append(std::to_string(id).c_str()); }

Ref<FlagDev> FlagDev::create(u32 blockSize, u64 blocks, u32 mask, u32 flags) {
  // The memory device behind it gets at least one block; a size of 0 is still reported, because
  // blockCount() answers blocks_ and not the base's count.
  Ref<MemBlockDev> m = MemBlockDev::create(blockSize, blocks ? blocks : 1);
  return m ? Ref<FlagDev>(new FlagDev(m, blocks, mask, flags)) : nullptr;
}

u32 FlagDev::setFlags(u32 v) {
  ++calls_;
  // With flags 5, mask 3 and v 2, bit 4 is kept and the low bits become 2, which gives 6.
  u32 f = (flags_.load() & ~mask_) | (v & mask_);
  flags_.store(f);
  return f;
}

Ref<GateDev> GateDev::create(u64 blocks) {
  Ref<MemBlockDev> m = MemBlockDev::create(512, blocks);
  return m ? Ref<GateDev>(new GateDev(m)) : nullptr;
}

u64 GateDev::blockCount() {
  std::unique_lock<std::mutex> g(lock_);
  // The number is taken under the lock, so each question has its own. After open(2), questions 1
  // and 2 pass and the third waits.
  u32 n = ++asked_;
  cv_.notify_all();
  cv_.wait(g, [&] { return opened_ >= n; });
  return base_->blockCount();
}

void GateDev::open(u32 n) {
  std::lock_guard<std::mutex> g(lock_);
  // The gate only moves forward: a later call with a smaller n does not close it again.
  if (n > opened_) opened_ = n;
  cv_.notify_all();
}

bool GateDev::reached(u32 n, u32 realMs) {
  std::unique_lock<std::mutex> g(lock_);
  return cv_.wait_for(g, std::chrono::milliseconds(realMs), [&] { return asked_ >= n; });
}

u32 GateDev::questions() {
  std::lock_guard<std::mutex> g(lock_);
  return asked_;
}

void DeviceManagerTest::SetUp() { DiskServices::install(makeRef<TextServices>()); }

void DeviceManagerTest::TearDown() {
  TArray<u32> drivers;
  DeviceManager::stopForTest(&drivers);
  for (u32 i = 0; i < drivers.count(); ++i) {
    ::kill(static_cast<pid_t>(drivers.at(i)), SIGTERM);
    (void)Binary::wait(drivers.at(i), kInfinite);
  }
  published_.clear();
  Clock::setScale(1);
  Sys::setDisabledDriversForTest(0);
  DiskServices::install(nullptr);
}

void DeviceManagerTest::startUp(u32 timeScale) {
  // The start-up's fixed sleeps (10 s in all) on a fast clock; its end is the platform command.
  Sys::setDisabledDriversForTest(drivers_ ? driverMask_ : 0x10 | 0x20 | 0x200 | 0x800);
  // Read before the start, so that a command issued right after it still counts as a change.
  u32 before = Sys::commandCountForTest();
  Clock::setScale(timeScale);
  DeviceManager::start();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Sys::commandCountForTest() == before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Comes before the assertion, which leaves the function on failure.
  Clock::setScale(1);
  ASSERT_EQ(Sys::lastCommandForTest(), 0x8013u) << "the HW Thread's start-up did not end";
}

void DeviceManagerTest::scanNow() {
  DeviceManager::rescan();
  DeviceManager::waitScanned();
}

void DeviceManagerTest::publish(const char* name, const Ref<BlockDevice>& dev) {
  Ref<BlockdevService> s = BlockdevService::create2(S(name), dev);
  ASSERT_TRUE(s) << name;
  published_.push_back(s);
}

bool makeDisk(const std::string& path, u64 sectors, const std::string& script, const char* label) {
  if (!fx::makeTable(path, sectors, script)) return false;
  if (!label) return true;
  for (const fx::SfPart& p : fx::sfdiskJson(path)) {
    if (p.type != 0xC) continue;
    // The offset is in 512-byte sectors but the size in 1024-byte blocks: a partition of 4096
    // sectors is passed as 2048.
    std::string cmd = "/usr/sbin/mkfs.vfat --invariant -n " + std::string(label) + " --offset=" +
                      std::to_string(p.start) + " " + fx::shq(path) + " " + std::to_string(p.size / 2) +
                      " >/dev/null 2>&1";
    if (!fx::run(cmd)) return false;
  }
  return true;
}

}  // namespace scanfx
