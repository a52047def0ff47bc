// A native disk driver program (svc.atadrv, svc.scsidrv, svc.ieee1394drv or svc.ahcidrv, by the
// kind it is built for): publishes the devices of its kind from the device map as block-device
// services, tells through one driver service per controller when they are all published, and
// lives until the program that started it ends (or until it is told to end by SIGTERM, SIGINT
// or SIGHUP). What it did goes to ROOT/logs/PROGRAM.log.
#include <poll.h>
#include <cerrno>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "drivers/driverdevice.h"
#include "lib/logsink/filelog.h"
#include "svc/hwbus/deviceclient.h"
#include "svc/launch/binary.h"

#ifndef TARVIK_DRIVER_KIND
#error "build the driver program for one kind"
#endif

namespace {
Ref<OutStrm> gLog;

void log(const std::string& line) {
  std::string l = std::string(line).append("\n");
  if (gLog) writeFully(*gLog, l.data(), static_cast<u32>(l.size()));
}

// Blocks the ending signals and answers a descriptor that becomes readable when one comes.
int endSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits until the parent process has ended or an ending signal came.
void waitForTheEnd(pid_t parent, int signals) {
  int parentFd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  for (;;) {
    if (::getppid() != parent) return;  // the parent went before we could watch it
    pollfd pf[2] = {{parentFd, POLLIN, 0}, {signals, POLLIN, 0}};
    // Without a process descriptor the parent is looked at twice a second.
    int r = ::poll(pf, 2, parentFd >= 0 ? -1 : 500);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && (pf[0].revents || pf[1].revents)) return;
  }
}
}  // namespace

int main(int argc, char** argv) {
  Binary::setArgs(argc, argv);
  const DriverKind kind = static_cast<DriverKind>(TARVIK_DRIVER_KIND);
  const DriverKindInfo& info = driverKindInfo(kind);
  pid_t parent = ::getppid();
  int signals = endSignals();
  gLog = FileLog::out(std::string(info.program).append(".log").c_str(), false, 0x20000);
  log(std::string(info.program).append(": device map ").append(DeviceMap::mapPath()));

  std::vector<std::string> problems;
  std::vector<DeviceMapEntry> entries = DeviceMap::load(&problems);
  for (const std::string& p : problems) log(std::string("device map: ").append(p));
  std::vector<DeviceMapEntry> mine;
  std::set<u32> controllers;
  for (const DeviceMapEntry& e : entries) {
    if (e.address.kind != kind) continue;
    mine.push_back(e);
    controllers.insert(e.address.controller);
  }
  if (mine.empty()) {
    log("no devices of this driver");
    return 0;
  }

  // The driver services first (not ready), so that a waiter knows a controller is coming.
  std::vector<Ref<DeviceService>> services;
  for (u32 c : controllers) {
    Ref<String> name = driverServiceName(info.servicePrefix, c);
    Ref<DeviceService> s = DeviceService::create(name);
    if (s) services.push_back(s);
    else log(std::string("driver service ").append(name->chars()).append(" is served already"));
  }
  std::vector<Ref<DriverDevice>> devices;
  std::vector<Ref<BlockdevService>> published;
  for (const DeviceMapEntry& e : mine) {
    std::string why;
    Ref<DriverDevice> d = DriverDevice::open(e, &why);
    std::string head = std::string(e.name->chars()).append(": ");
    if (!d) {
      log(head + why);
      continue;
    }
    Ref<BlockdevService> s = BlockdevService::create2(e.name, d->device());
    if (!s) {
      log(head + "not published: the name is taken");
      continue;
    }
    devices.push_back(d);
    published.push_back(s);
    Ref<FileBlockDev> f = d->device();
    log(head + e.path + ", " + std::to_string(f->blockCount()) + " blocks of " +
        std::to_string(f->blockSize()) + " bytes, " +
        (d->writable() ? std::string("writable") : "read-only: " + d->readOnlyReason()));
  }
  for (const Ref<DeviceService>& s : services) s->setReady();
  if (published.empty() && services.empty()) return 0;

  waitForTheEnd(parent, signals);
  for (const Ref<BlockdevService>& s : published) s->withdraw();
  for (const Ref<DeviceService>& s : services) s->close();
  log("ended");
  return 0;
}
