/*
 * Gathers process-wide services: process id and exit, system information and commands, debug
 * output, and settings from the environment. Sys::info answers by numeric code; its code 40, the
 * hosted flag, also gates the power-off query. The ForTest setters override values that otherwise
 * come from the environment or a default. Commands other than the two special codes are only
 * counted and logged through Debug, which writes to file descriptor 2. Settings treats an empty
 * variable as unset, and its folder functions create the folder before they return it.
 */
#include "basekit/sys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "basekit/clock.h"
#include "basekit/w32services.h"

namespace {
std::atomic<int> gHosted{-1};        // -1: from the setting
// -1 means no override, so info(11) reads the setting. The signed 64-bit type leaves room for
// every u32 mask beside that marker.
std::atomic<i64> gDisabledDrivers{-1};
std::atomic<bool> gPowerOff{false};
std::mutex gCmdLock;
// gCmdLock guards both values, so the count and the last code change together.
u32 gCmdCount = 0;
u32 gLastCmd = 0;

// Works from the top down: for "/a/b" it makes "/a" and then "/a/b". A name that exists is
// accepted on the way, whatever it is; the closing stat decides whether the end is a folder.
bool makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class DebugStrm : public Object, public virtual OutStrm {
 public:
  u32 write(const void* buf, u32 len) override {
    size_t done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < len) {
      ssize_t n = ::write(2, p + done, len - done);
      if (n <= 0) {
        // A write interrupted by a signal is tried again; another error ends the loop with a short
        // count.
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<u32>(done);
  }
};
}  // namespace

u32 Proc::current() { return static_cast<u32>(getpid()); }

void Proc::exit(i32 code) {
  // _Exit runs no destructors or atexit handlers and may leave stdio unflushed, so the streams are
  // flushed by hand first.
  std::fflush(nullptr);
  std::_Exit(code);
}

u64 Sys::info(u32 code) {
  switch (code) {
    case 0:
      return Clock::tick();
    case 6:
      return 1000;
    case 11: {
      i64 v = gDisabledDrivers.load();
      if (v >= 0) return static_cast<u64>(v);
      return Settings::number("TARVIK_DISABLED_DRIVERS", 0);
    }
    case 40: {
      int v = gHosted.load();
      if (v >= 0) return static_cast<u64>(v);
      return Settings::number("TARVIK_HOSTED", 0) ? 1 : 0;
    }
    default:
      return 0;
  }
}

u64 Sys::command(u32 code, const Ref<String>& arg) {
  // The two queries return before the counter, so commandCountForTest and lastCommandForTest do
  // not see them.
  if (code == kHostEntryPoint) return reinterpret_cast<u64>(w32services_detail::hostEntry(arg));
  if (code == kPowerOffRequested) return info(40) != 0 && gPowerOff.load() ? 1 : 0;
  {
    std::lock_guard<std::mutex> g(gCmdLock);
    ++gCmdCount;
    gLastCmd = code;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Sys::command 0x%X%s%s (recorded, not carried out)\n", code,
                arg ? " " : "", arg ? arg->chars() : "");
  Debug::out(line);
  return 0;
}

u32 Sys::commandCountForTest() {
  std::lock_guard<std::mutex> g(gCmdLock);
  return gCmdCount;
}

u32 Sys::lastCommandForTest() {
  std::lock_guard<std::mutex> g(gCmdLock);
  return gLastCmd;
}

void Sys::setHostedForTest(bool hosted) { gHosted.store(hosted ? 1 : 0); }
void Sys::setDisabledDriversForTest(u32 mask) { gDisabledDrivers.store(mask); }
void Sys::setPowerOffRequestForTest(bool requested) { gPowerOff.store(requested); }

void Debug::out(const char* text) {
  if (!text) return;
  Ref<OutStrm> s = stream();
  writeFully(*s, text, static_cast<u32>(std::strlen(text)));
}

void Debug::out(const Ref<String>& text) {
  if (!text) return;
  Ref<OutStrm> s = stream();
  writeFully(*s, text->chars(), text->length());
}

Ref<OutStrm> Debug::stream() {
  static Ref<OutStrm>* s = new Ref<OutStrm>(new DebugStrm());  // lives for the process
  return *s;
}

Ref<String> Settings::get(const char* name, const char* fallback) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (v && *v) return String::create(v);
  return fallback ? String::create(fallback) : nullptr;
}

u64 Settings::number(const char* name, u64 fallback) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v || !*v) return fallback;
  char* end = nullptr;
  // strtoull reports overflow only through errno, which must therefore be cleared first. Base 0
  // reads "0x10" as 16 and "010" as 8; text with something left over, such as "12k", gives the
  // fallback.
  errno = 0;
  unsigned long long n = std::strtoull(v, &end, 0);
  if (errno || end == v || *end) return fallback;
  return n;
}

// The first variable that is set and not empty wins, in the order TARVIK_ROOT, XDG_STATE_HOME,
// HOME; the last resort is a per-user folder under /tmp. The result is null when the folder cannot
// be made.
Ref<String> Settings::rootFolder() {
  std::string root;
  if (const char* v = std::getenv("TARVIK_ROOT"); v && *v) {
    root = v;
  } else if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
    root = std::string(x) + "/tarvik";
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    root = std::string(h) + "/.local/state/tarvik";
  } else {
    root = "/tmp/tarvik-root-" + std::to_string(getuid());
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!makeDirs(root, 0700)) return nullptr;
  return String::create(root.c_str());
}

namespace {
// The runtime folder checked last: its path and identity. A later call that finds the same
// folder (one lstat) takes it without making or checking it again: every channel open asks, and
// the device scan opens about a hundred thousand names.
std::mutex gRunLock;
// gRunLock guards these. gRunRefused holds the path refused last, so repeated calls for it print
// the message once.
std::string gRunPath, gRunRefused;
dev_t gRunDev = 0;
ino_t gRunIno = 0;

// The user's own: a folder (not a symbolic link) of this user that nobody else may enter.
bool ownPrivateFolder(const struct stat& st) {
  // 077 covers the group and other bits: mode 0700 passes, 0750 does not. st must come from lstat,
  // since stat would follow a symbolic link and hide it.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}
}  // namespace

Ref<String> Settings::runtimeFolder() {
  std::string run;
  if (const char* v = std::getenv("TARVIK_RUN"); v && *v) {
    run = v;
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    run = std::string(x) + "/tarvik";
  } else {
    run = "/tmp/tarvik-" + std::to_string(getuid());
  }
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  struct stat st;
  std::lock_guard<std::mutex> g(gRunLock);
  // Device and inode tell when another folder has taken the same path, and owner and mode are
  // checked anew on each call.
  if (run == gRunPath && lstat(run.c_str(), &st) == 0 && st.st_dev == gRunDev && st.st_ino == gRunIno &&
      ownPrivateFolder(st))
    return String::create(run.c_str());
  // The remembered folder is dropped first, so a failure below leaves nothing that a later call
  // could match.
  gRunPath.clear();
  // makeDirs follows links and accepts an existing folder of any owner, so the lstat after it has
  // to settle whose it is.
  if (!makeDirs(run, 0700)) return nullptr;
  // Every service of the user lives here: a folder that someone else made (or a link to one)
  // would let that one serve names in the user's place.
  bool own = lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  // An own folder with wider permissions is narrowed and then examined again, so st describes the
  // final state before its identity is remembered.
  if (own && (st.st_mode & 077) != 0)
    own = chmod(run.c_str(), 0700) == 0 && lstat(run.c_str(), &st) == 0 && ownPrivateFolder(st);
  if (!own) {
    if (gRunRefused != run) {
      gRunRefused = run;
      Debug::out(("runtime folder " + run + " is not this user's own private folder: not used\n").c_str());
    }
    return nullptr;
  }
  gRunPath = run;
  gRunDev = st.st_dev;
  gRunIno = st.st_ino;
  return String::create(run.c_str());
}
