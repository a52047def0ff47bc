// Units of one device at work at once, the device pulled out while requests wait, and clients
// of another user.
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "fixture.h"

extern char** environ;

using namespace ufx;

TEST_F(UsbStoreTest, UnitsOfOneDeviceReadAtOnceWithoutInterleavingTheirTransactions) {
  // Get Max LUN says 2: three units on the device's one pair of bulk pipes.
  UsbSimConfig c;
  c.maxLun = 2;
  c.luns.resize(3);
  for (u8 u = 0; u < 3; ++u) c.luns[u].medium = patterned(512, 4000, static_cast<u8>(u * 40));
  Plugged p = plug(c);
  std::vector<Ref<BlockDev>> devs;
  for (u32 u = 0; u < 3; ++u) {
    devs.push_back(BlockDev::create(S(p.name(u).c_str())));
    ASSERT_TRUE(devs.back()) << p.name(u);
    ASSERT_EQ(devs.back()->blockCount(), 4000u);
  }
  // Readers that start together; a round on a machine so busy that the units never met is
  // tried again.
  bool mixed = false;
  for (int attempt = 0; attempt < 5 && !mixed; ++attempt) {
    p.stick->clearTranscript();
    std::atomic<u32> good{0}, waiting{0};
    auto reader = [&](const Ref<BlockDev>& d, u8 seed) {
      std::vector<u8> b(4000 * 512);
      ++waiting;
      while (waiting.load() < 3) std::this_thread::yield();
      bool ok = true;
      for (int round = 0; round < 3; ++round)
        ok = ok && d->read(0, 4000, b.data()) == 4000 &&
             holdsPattern(b.data(), 512, 0, 4000, seed);
      if (ok) ++good;
    };
    std::vector<std::thread> threads;
    for (u32 u = 0; u < 3; ++u) threads.emplace_back(reader, devs[u], static_cast<u8>(u * 40));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), 3u);
    // Every transaction is command, data, status of one unit, with nothing of another between.
    std::vector<UsbSimEvent> t = p.stick->transcript();
    u32 luns[3] = {0, 0, 0}, switches = 0;
    for (size_t i = 0; i < t.size();) {
      ASSERT_EQ(t[i].kind, UsbSimEvent::kCommand) << i;
      ASSERT_LT(i + 2, t.size());
      EXPECT_EQ(t[i + 1].kind, UsbSimEvent::kDataIn);
      EXPECT_EQ(t[i + 2].kind, UsbSimEvent::kStatus);
      EXPECT_EQ(t[i + 1].lun, t[i].lun);
      EXPECT_EQ(t[i + 2].lun, t[i].lun);
      if (i >= 3 && t[i].lun != t[i - 3].lun) ++switches;
      ASSERT_LT(t[i].lun, 3);
      ++luns[t[i].lun];
      i += 3;
    }
    // 3 x 4000 blocks of each unit, 128 per transfer.
    for (u32 u = 0; u < 3; ++u) EXPECT_EQ(luns[u], 3u * 32) << u;
    mixed = switches > 2;  // more than one unit after the other
  }
  EXPECT_TRUE(mixed) << "the units never ran at the same time";
}

TEST_F(UsbStoreTest, PullingTheStickEndsTheRequestInHandAndTheOneWaiting) {
  Plugged p = plugMedium(patterned(512, 1000));
  Ref<BlockDev> a = BlockDev::create(S(p.name(0).c_str()));
  Ref<BlockDev> b = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->blockSize(), 512u);  // both clients have asked before
  ASSERT_EQ(b->blockSize(), 512u);
  UsbSimFault hold;
  hold.kind = UsbSimFault::kHold;
  hold.opcode = scsi::kRead10;
  p.stick->addFault(hold);
  std::atomic<i64> gotA{-1}, gotB{-1};
  std::thread ta([&] {
    std::vector<u8> buf(64 * 512);
    gotA = a->read(0, 64, buf.data());
  });
  while (!p.stick->holding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread tb([&] {
    std::vector<u8> buf(512);
    gotB = b->read(5, 1, buf.data());  // waits behind the held one
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(unplug(p));  // every service has let go of the device
  ta.join();
  tb.join();
  // The unit's thread lets go of the service right after it has let go of the device.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gotA.load(), 0);
  EXPECT_EQ(gotB.load(), 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("BLOCK DEVICE SERVICE REMOVED"), std::string::npos);
  EXPECT_FALSE(BlockDev::create(S("USBEHCI0BD50")));
  std::vector<u8> buf(512);
  EXPECT_EQ(a->read(0, 1, buf.data()), 0u);
}

namespace {
// The client of another user: this test program started again with USBSTORE_FOREIGN_CLIENT set
// to the service's socket. It exits 0 when the service hung up on it without a word. (It
// connects to the socket itself: the channels of this layer never use a runtime folder that is
// not their user's own.)
int foreignClient(const std::string& socketPath) {
  if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) return 2;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return 4;  // the socket did not even take the connection
  pollfd pf{fd, POLLIN, 0};
  char c;
  return ::poll(&pf, 1, 5000) == 1 && ::read(fd, &c, 1) == 0 ? 0 : 1;
}
struct ForeignClientRole {
  ForeignClientRole() {
    if (const char* w = std::getenv("USBSTORE_FOREIGN_CLIENT")) _exit(foreignClient(w));
  }
} gForeignClientRole;
}  // namespace

TEST_F(UsbStoreTest, OnlyThisUsersProcessesAreServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // A runtime folder that the other user may enter, so that only the service's own check is
  // left between it and the unit.
  std::string own = Settings::runtimeFolder()->chars();
  std::string folder = "/tmp/tarvik-usbstore-foreign-" + std::to_string(getpid());
  setenv("TARVIK_RUN", folder.c_str(), 1);
  Plugged p = plugMedium(patterned(512, 100));
  Ref<String> path = channelSocketPath(S(p.name(0).c_str()));
  ASSERT_TRUE(path);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path->chars(), 0777), 0);
  std::string env = std::string("USBSTORE_FOREIGN_CLIENT=").append(path->chars());
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  char arg0[] = "foreign-client";
  char* argv[] = {arg0, nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
  // This user is served as before.
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), 100u);
  unplug(p);
  setenv("TARVIK_RUN", own.c_str(), 1);
  ::rmdir(folder.c_str());
}
