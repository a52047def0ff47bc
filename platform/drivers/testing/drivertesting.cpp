/*
 * Gives each test its own platform root and runtime folder by changing environment variables,
 * which the started programs inherit. The sandbox saves the old values, makes the folders, and on
 * destruction undoes this after ending the programs. The environment belongs to the whole process,
 * so sandboxes that overlap must end in the reverse order of their creation. The waiting helpers
 * poll against a real-time limit.
 */
#include "drivertesting.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "svc/disk/blockdev.h"
#include "svc/hwbus/deviceclient.h"
#include "svc/launch/binary.h"

namespace drvtest {
namespace {
// The flag keeps a variable that was unset apart from one that was set but empty, so that restore
// can unset it again.
void keep(const char* name, std::string* old, bool* had) {
  const char* v = std::getenv(name);
  *had = v != nullptr;
  if (v) *old = v;
}
void restore(const char* name, const std::string& old, bool had) {
  if (had) ::setenv(name, old.c_str(), 1);
  else ::unsetenv(name);
}
bool until(u32 realMs, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  for (;;) {
    // Tested before the clock, so the condition gets at least one try even with a limit of 0.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
}  // namespace

Sandbox::Sandbox(const char* tag) {
  static std::atomic<u32> serial{0};
  // The process number separates test programs running side by side, the counter the sandboxes
  // within one.
  std::string id = std::to_string(::getpid()).append("-").append(std::to_string(serial++)).append(tag);
  root = std::string(TARVIK_BINARY_DIR).append("/drvtest/").append(id);
  run = std::string("/tmp/tarvik-drvtest-").append(id);
  // Process numbers come round again, so an earlier run may have left folders of the same name.
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(run);
  std::filesystem::create_directories(root + "/disks");
  keep("TARVIK_ROOT", &oldRoot_, &hadRoot_);
  keep("TARVIK_RUN", &oldRun_, &hadRun_);
  keep("TARVIK_DEVICE_MAP", &oldMap_, &hadMap_);
  ::setenv("TARVIK_ROOT", root.c_str(), 1);
  ::setenv("TARVIK_RUN", run.c_str(), 1);
  ::unsetenv("TARVIK_DEVICE_MAP");
}

Sandbox::~Sandbox() {
  // The programs must end first, as they still work in the folders removed below.
  for (u32 id : started_) stop(id);
  restore("TARVIK_ROOT", oldRoot_, hadRoot_);
  restore("TARVIK_RUN", oldRun_, hadRun_);
  restore("TARVIK_DEVICE_MAP", oldMap_, hadMap_);
  // The overloads with an error code do not throw, which matters in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::remove_all(run, ec);
}

std::string Sandbox::file(const std::string& relative, u64 bytes) {
  std::string path = root + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Sets the length without writing data; the file reads as zeros. On failure the returned path
    // is empty.
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) path.clear();
    ::close(fd);
  } else {
    path.clear();
  }
  return path;
}

void Sandbox::writeMap(const std::string& text) {
  std::ofstream f(root + "/devices.map", std::ios::binary | std::ios::trunc);
  f << text;
}

u32 Sandbox::start(const char* program) {
  u32 id = Binary::create(program);
  if (id) started_.push_back(id);
  return id;
}

bool Sandbox::stop(u32 id) {
  ::kill(static_cast<pid_t>(id), SIGTERM);
  // There is no time limit: a program that does not end on SIGTERM holds up the test.
  return Binary::wait(id, kInfinite);
}

bool Sandbox::waitReady(const char* service, u32 realMs) {
  Ref<DeviceClient> c;
  // Opening and becoming ready each get the full limit, so 1000 can mean about two seconds in all.
  if (!until(realMs, [&] { return bool(c = DeviceClient::create(S(service), 0)); })) return false;
  return until(realMs, [&] { return c->wait(20); });
}

bool Sandbox::waitGone(const char* name, u32 realMs) {
  // Gone means that the name can no longer be opened as a client.
  return until(realMs, [&] { return !BlockDev::create(S(name)); });
}

std::string Sandbox::log(const char* name) const {
  std::ifstream f(root + "/logs/" + name, std::ios::binary);
  // A log that does not exist gives an empty text.
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string texts(const Ref<BlockDev>& d) {
  Ref<String> t[8] = {d->controller(), d->channel(), d->device(), d->lun(),
                      d->name(),       d->serial(),  d->vendor(), d->firmware()};
  std::string s;
  for (const Ref<String>& x : t) s.append(x ? x->chars() : "(null)").append("|");
  return s;
}

}  // namespace drvtest
