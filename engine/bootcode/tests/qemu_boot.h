// Booting a disk image in qemu-system-i386 for the tests: headless, with the BIOS's screen output
// mirrored on the first serial port (the emulator's standard output), the second serial port in a
// file beside the disk (where the test boot sector, marker.S, assembled by the build into
// TARVIK_TEST_BOOT_SECTOR, writes its marker), and the debug exit port through which that sector
// ends the run.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"

extern char** environ;

namespace qemuboot {

inline constexpr char kQemu[] = "/usr/bin/qemu-system-i386";
// What the test boot sector prints, followed by the boot flag of the entry it was handed.
inline constexpr char kMarker[] = "TARVIK-TEST-BOOT-SECTOR flag=";

// Boots the disk and answers what the two serial ports showed (the first, a line end, the second)
// once they held want, or when the emulator ended or the time ran out. *started tells whether the
// BIOS got as far as the disk.
inline std::string boot(const std::string& disk, const std::string& want, bool* started) {
  int out[2];
  if (::pipe(out) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string drive = "file=" + disk + ",format=raw,if=ide";
  const std::string second = disk + ".com2";
  std::remove(second.c_str());
  auto secondPort = [&] {
    std::ifstream f(second, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  std::vector<std::string> args = {kQemu, "-accel", "tcg", "-nographic", "-monitor", "none",
                                   "-serial", "stdio", "-serial", std::string("file:").append(second),
                                   "-m", "16", "-net", "none", "-no-reboot", "-drive", drive,
                                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kQemu, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    const u64 deadline = Clock::tick() + 30000;
    while (text.find(want) == std::string::npos && secondPort().find(want) == std::string::npos &&
           Clock::tick() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(out[0]);
  *started = text.find("Booting from Hard Disk") != std::string::npos;
  text.append("\n").append(secondPort());
  std::remove(second.c_str());
  return text;
}

}  // namespace qemuboot
