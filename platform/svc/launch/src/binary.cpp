/*
 * Starts programs from the bin folder and keeps a table from process id to exit status. create
 * checks the name and arguments, spawns the program and enters its id; wait polls that entry until
 * the end is recorded, and the status stays there for later calls. The table is used under
 * childLock. The calling program's own command line is separate state with its own lock.
 */
#include "svc/launch/binary.h"

#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {
// code means something only once ended is true.
struct Child {
  bool ended = false;
  i32 code = 0;
};

// The programs started here that have not been waited for, and the ends seen so far. Every
// create and wait reaps what has ended, so that no ended program lingers as a zombie.
std::mutex& childLock() {
  static std::mutex m;
  return m;
}
std::map<u32, Child>& children() {
  // Never deleted, so the table is still there for code that runs during static destruction.
  static auto* c = new std::map<u32, Child>();
  return *c;
}
// Bounds the ended entries only; running programs do not count towards it.
constexpr size_t kKeptEnds = 256;

// An exit with 7 gives 7, an end by SIGKILL gives -9.
i32 codeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// The caller must hold childLock. It asks for each known id rather than for any child, so it does
// not take the status of processes that other code in this program started.
void reapLocked() {
  size_t ended = 0;
  for (auto& [pid, c] : children()) {
    if (c.ended) {
      ++ended;
      continue;
    }
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid)) {
      c.ended = true;
      c.code = codeOf(status);
      ++ended;
    } else if (r < 0 && errno == ECHILD) {
      c.ended = true;  // reaped by someone else: the status is lost
      c.code = -1;
      ++ended;
    }
  }
  // Forget the oldest ends (lowest ids first is good enough) beyond the bound.
  for (auto it = children().begin(); ended > kKeptEnds && it != children().end();) {
    if (it->second.ended) {
      // erase returns the next entry, which keeps the loop valid. With 258 ends the two lowest
      // ended ids go, and a later wait for them returns false.
      it = children().erase(it);
      --ended;
    } else {
      ++it;
    }
  }
}

std::mutex& argLock() {
  static std::mutex m;
  return m;
}
std::vector<Ref<String>>& args() {
  static auto* a = new std::vector<Ref<String>>();
  return *a;
}

// strlen stops at the first NUL, so "a\0b" measures 1 against a length of 3 and is refused; passed
// on, it would reach the program cut short.
bool plainText(const Ref<String>& s) { return s && std::strlen(s->chars()) == s->length(); }
}  // namespace

Ref<String> Binary::binFolder() { return Settings::get("TARVIK_BIN", TARVIK_BIN_DEFAULT); }

u32 Binary::create(const char* name, u32 flags, const Ref<String>* argv, u32 count) {
  return create(String::create(name), flags, argv, count);
}

u32 Binary::create(const Ref<String>& name, u32 flags, const Ref<String>* argv, u32 count) {
  (void)flags;
  if (!isValidServiceName(name)) return 0;
  std::string prog = name->chars();
  // "resize2fs.exe" shrinks from 13 to 9 characters. A name that is just ".exe" is not longer than
  // 4 and stays whole.
  if (prog.size() > 4 && strcasecmp(prog.c_str() + prog.size() - 4, ".exe") == 0)
    prog.resize(prog.size() - 4);
  Ref<String> bin = binFolder();
  if (!bin) return 0;
  std::string path = std::string(bin->chars()) + "/" + prog;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
    Debug::out(("program " + prog + " is not in " + bin->chars() + "\n").c_str());
    return 0;
  }
  if (count && !argv) return 0;
  std::vector<std::string> words;
  words.push_back(prog);
  for (u32 i = 0; i < count; ++i) {
    if (!plainText(argv[i])) return 0;
    words.push_back(argv[i]->chars());
  }
  std::vector<char*> av;
  // The pointers lead into the strings of words, so words must not change from here until the
  // spawn has returned.
  for (std::string& w : words) av.push_back(w.data());
  av.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  // A new program inherits the signal mask and the ignored signals. The empty mask and the default
  // action for SIGPIPE and SIGCHLD keep the caller's settings from reaching it.
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  std::lock_guard<std::mutex> g(childLock());
  reapLocked();
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, av.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number, so the message uses rc and not errno.
  if (rc != 0 || pid <= 0) {
    Debug::out(("program " + prog + " did not start: " + std::strerror(rc) + "\n").c_str());
    return 0;
  }
  // The system may reuse an id whose old end is still in the table; the assignment replaces that
  // entry with a running one.
  children()[static_cast<u32>(pid)] = Child();
  return static_cast<u32>(pid);
}

// The entry is looked at before the time is, so ms 0 still reports a program that has ended. The
// lock is released before each sleep, which lets other threads start and wait for programs
// meanwhile.
bool Binary::wait(u32 id, u32 ms, i32* exitCode) {
  u64 start = Clock::tick();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(childLock());
      auto it = children().find(id);
      if (id == 0 || it == children().end()) return false;
      if (!it->second.ended) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(id), &status, WNOHANG);
        if (r == static_cast<pid_t>(id)) {
          // The system hands out a status once, so it is stored here and later calls answer from
          // the entry.
          it->second.ended = true;
          it->second.code = codeOf(status);
        } else if (r < 0 && errno == ECHILD) {
          it->second.ended = true;
          it->second.code = -1;
        }
      }
      if (it->second.ended) {
        if (exitCode) *exitCode = it->second.code;
        return true;
      }
    }
    u64 spent = Clock::tick() - start;
    if (ms != kInfinite && spent >= ms) return false;
    // Sleeps at most 5 ms and not past the limit: with ms 12 and 10 spent, 2 remain.
    u64 left = ms == kInfinite ? 5 : ms - spent;
    Clock::sleep(static_cast<u32>(left < 5 ? left : 5));
  }
}

void Binary::setArgs(i32 argc, const char* const* argv) {
  std::lock_guard<std::mutex> g(argLock());
  args().clear();
  for (i32 i = 0; argv && i < argc; ++i)
    if (argv[i]) args().push_back(String::create(argv[i]));
}

u32 Binary::argCount() {
  std::lock_guard<std::mutex> g(argLock());
  return static_cast<u32>(args().size());
}

Ref<String> Binary::arg(u32 i) {
  std::lock_guard<std::mutex> g(argLock());
  return i < args().size() ? args()[i] : nullptr;
}
