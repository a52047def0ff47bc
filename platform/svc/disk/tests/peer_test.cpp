// Who a published device serves: processes of this user only. The other user is played by a
// child process that keeps the right to reach the runtime folder (its file-system user stays
// this one) but connects as another user, so that the service itself has to refuse it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "svc/disk/devices.h"

namespace {
enum ChildResult { kHungUp = 0, kStaysConnected = 1, kNoCredentials = 2, kNoConnection = 3 };

// Connects to the socket as user uid (0xFFFFFFFF: as this one) and tells whether the server hung
// up within ms milliseconds.
int connectAs(const sockaddr_un& addr, uid_t uid, int ms) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != static_cast<uid_t>(-1)) {
      if (::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) _exit(kNoCredentials);
      ::setfsuid(0);
      if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != 0) _exit(kNoCredentials);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      _exit(kNoConnection);
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, ms) == 1) {
      char c;
      if (::read(fd, &c, 1) <= 0) _exit(kHungUp);
    }
    _exit(kStaysConnected);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
}  // namespace

TEST(BlockDevicePeers, AProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  std::string name = "PEER" + std::to_string(::getpid());
  Ref<BlockdevService> svc = BlockdevService::create2(S(name.c_str()), MemBlockDev::create(512, 8));
  ASSERT_TRUE(svc);
  Ref<String> path = channelSocketPath(S(name.c_str()));
  ASSERT_TRUE(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path->length() >= sizeof addr.sun_path) GTEST_SKIP() << "runtime folder path too long";
  std::memcpy(addr.sun_path, path->chars(), path->length() + 1);
  EXPECT_EQ(connectAs(addr, static_cast<uid_t>(-1), 500), kStaysConnected) << "this user is served";
  EXPECT_EQ(connectAs(addr, 65534, 20000), kHungUp) << "another user is refused";
  EXPECT_EQ(connectAs(addr, static_cast<uid_t>(-1), 500), kStaysConnected) << "and this user still is";
}
