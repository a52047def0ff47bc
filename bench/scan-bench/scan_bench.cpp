// The device scan benchmark: the device manager's whole scan over every name it tries, against
// the least that any scan of those names must do (a socket, a connect and a close for each name,
// one after the other), in one run and one runtime folder. A few image files are published by
// the driver programs, as in use. Prints both times, the ratio (scan / peer) and the goal (the
// whole scan under one second).
//   scan-bench-run [RUNS]   (the runtime and root folders come from TARVIK_RUN and TARVIK_ROOT)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/devices/devicemanager.h"
#include "basekit/basekit.h"
#include "svc/hwbus/deviceclient.h"

namespace {
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The peer: a bare connect to each name's socket, as nothing at all could do less.
double peerScan(const std::vector<std::string>& paths) {
  double t0 = now();
  for (const std::string& p : paths) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, p.c_str(), std::min(p.size() + 1, sizeof a.sun_path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
  }
  return now() - t0;
}

double systemScan() {
  double t0 = now();
  DeviceManager::rescan();
  DeviceManager::waitScanned();
  return now() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool makeImage(const std::string& path, off_t bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, bytes) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  Ref<String> root = Settings::rootFolder();
  if (!root || !Settings::runtimeFolder()) {
    std::fprintf(stderr, "no root or runtime folder\n");
    return 1;
  }
  std::string disks = std::string(root->chars()).append("/disks");
  (void)::mkdir(disks.c_str(), 0700);
  const char* images[] = {"IDE000", "SCSI010", "FW0BD0", "AHCI000"};
  for (const char* n : images)
    if (!makeImage(disks + "/" + n + ".img", 64 << 20)) return 1;

  // The HW Thread's start-up (its fixed sleeps on a fast clock), until every driver is ready.
  Clock::setScale(1000);
  DeviceManager::start();
  for (const char* s : {"IDE0", "SCSI0", "FW0", "AHCI0"}) {
    Ref<DeviceClient> c;
    for (int i = 0; i < 2000 && !(c = DeviceClient::create(S(s), 0)); ++i) ::usleep(5000);
    if (!c || !c->wait(600000)) {
      std::fprintf(stderr, "the driver service %s did not get ready\n", s);
      return 1;
    }
  }
  while (Sys::lastCommandForTest() != 0x8013) ::usleep(2000);
  Clock::setScale(1);

  Ref<TVector<Ref<String>>> names = DeviceManager::scanCandidates();
  std::vector<std::string> paths;
  for (u32 i = 0; i < names->count(); ++i) paths.push_back(channelSocketPath(names->get(i))->chars());

  // The first scan meets every name for the first time; the later ones as the program's later
  // rescans do.
  double first = systemScan();
  u32 found = DeviceManager::getDeviceCount();
  std::vector<double> scans, peers;
  for (int r = 0; r < runs; ++r) {
    peers.push_back(peerScan(paths));
    scans.push_back(systemScan());
  }
  double scan = median(scans), peer = median(peers);
  std::printf("names tried      %u\n", names->count());
  std::printf("devices found    %u\n", found);
  std::printf("first scan       %.3f s\n", first);
  std::printf("scan (median)    %.3f s   (%.2f us a name)\n", scan, scan * 1e6 / names->count());
  std::printf("bare connects    %.3f s   (%.2f us a name)\n", peer, peer * 1e6 / names->count());
  std::printf("ratio            %.2f\n", scan / peer);
  std::printf("goal             whole scan under 1 s: %s\n", std::max(first, scan) < 1.0 ? "met" : "NOT met");
  TArray<u32> drivers;
  DeviceManager::stopForTest(&drivers);
  for (u32 i = 0; i < drivers.count(); ++i) ::kill(static_cast<pid_t>(drivers.at(i)), SIGTERM);
  return 0;
}
