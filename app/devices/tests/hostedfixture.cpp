/*
 * Runs a separate hostdisk process over an emulated Windows host and tests the device manager
 * against the volumes it publishes. SetUp writes the drive configuration first, then starts the
 * process, and starts the device manager only once the process answers. TearDown stops the device
 * manager before it ends the process. The free functions and VolumeWriter work on volumes from the
 * test's own process, to keep them in use, probe their lock or change their blocks meanwhile.
 */
#include "hostedfixture.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "svc/hostdiskmgr/admin.h"
#include "svc/launch/binary.h"

namespace hostedfx {

HostDiskRun::HostDiskRun() {
  ::setenv("TARVIK_HOSTED", "1", 1);
  id_ = Binary::create("hostdisk");
  // Polls for up to 60 s until a stop() over the channel succeeds; when none does, up_ stays false
  // and SetUp ends the test there.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (id_ && !up_ && std::chrono::steady_clock::now() < end) up_ = makeRef<W32BlockDevAdmin2>()->stop();
}

HostDiskRun::~HostDiskRun() {
  if (id_) {
    ::kill(static_cast<pid_t>(id_), SIGTERM);
    (void)Binary::wait(id_, kInfinite);
  }
  ::unsetenv("TARVIK_HOSTED");
}

Ref<W32Host::Handle> useVolume(u32 letter) {
  u32 e = 0;
  return W32Host::Handle::openVolume(letter, true, true, &e);
}

bool lockedByAnybody(u32 letter) {
  u32 e = 0;
  return !W32Host::Handle::openVolume(letter, true, false, &e);
}

// t_ is declared last, so the range and the atomics are initialised before the thread enters run()
// and reads them.
VolumeWriter::VolumeWriter(const Ref<W32Host::Handle>& h, u64 first, u64 count)
    : h_(h), first_(first), count_(count), t_([this] { run(); }) {}

void VolumeWriter::waitFor(u32 n) {
  while (writes_.load() < n && !failed_.load()) std::this_thread::yield();
}

void VolumeWriter::stop() {
  stop_.store(true);
  if (t_.joinable()) t_.join();
}

void VolumeWriter::run() {
  std::vector<u8> junk(32 * 512);
  u64 at = 0;
  for (u32 round = 1; !stop_.load(); ++round) {
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<u8>(round + i * 7);
    // With count_ 100 the writes take 32 blocks at 0, 32 and 64, then 4 at 96, and the position
    // wraps to 0; no write passes the range's end.
    u32 n = static_cast<u32>(count_ - at < 32 ? count_ - at : 32);
    if (h_->write(first_ + at, n, junk.data()) != n) {
      failed_.store(true);
      return;
    }
    at = (at + n) % count_;
    writes_.fetch_add(1);
  }
}

void HostedTest::SetUp() {
  DeviceManagerTest::SetUp();
  disk0 = host.standardDisk("disk0.img", 512, 0);
  ASSERT_TRUE(disk0.ok);
  std::string second = host.image("disk2.img", 8192, "label: dos\nstart=2048, size=4096, type=42\n");
  ASSERT_FALSE(second.empty());
  host.configure(w32fx::capture("cat " + w32fx::shq(host.config)) + "disk 2 " + second + "\nvolume G 2 1 NTFS\n" +
                 moreDrives());
  hostdisk = std::make_unique<HostDiskRun>();
  ASSERT_TRUE(hostdisk->up()) << "hostdisk does not serve its channel";
  startUp();
  scanNow();
}

void HostedTest::TearDown() {
  DeviceManagerTest::TearDown();
  hostdisk = nullptr;
}

i32 HostedTest::volumeIndex(u32 letter) {
  for (u32 i = 0; i < DeviceManager::getVolumeCountW32(); ++i) {
    Ref<Disk> v = DeviceManager::getVolumeW32(i);
    // Volumes follow the physical drives in the list: with 2 drives, the volume at i = 2 has index
    // 4.
    if (v && v->driveNumber() == letter) return static_cast<i32>(DeviceManager::getPhysicalDriveCountW32() + i);
  }
  return -1;
}

std::vector<u8> HostedTest::readAll(const Ref<BlockDev>& dev, u64 first, u64 count) {
  u32 bs = dev->blockSize();
  std::vector<u8> bytes(count * bs);
  for (u64 at = 0; at < count;) {
    u32 n = static_cast<u32>(count - at < 256 ? count - at : 256);
    if (dev->read(first + at, n, bytes.data() + at * bs) != n) return {};
    at += n;
  }
  return bytes;
}

std::string HostedTest::save(const std::string& name, const std::vector<u8>& bytes) {
  std::string path = host.dir + "/" + name;
  // The temporary stream closes at the end of this statement, so a reader of the returned path
  // finds the buffered bytes written out.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  return path;
}

bool HostedTest::same(const std::string& a, const std::string& b) {
  return w32fx::run("cmp " + w32fx::shq(a) + " " + w32fx::shq(b));
}

}  // namespace hostedfx
