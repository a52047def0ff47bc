#include "tmuxsession.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace termtest {
namespace {
bool runArgv(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (out) *out = text;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
}  // namespace

std::string TmuxSession::tmux() {
  for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

bool TmuxSession::tmuxRun(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{tmux(), "-S", socket_, "-f", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  return runArgv(argv, out);
}

bool TmuxSession::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, unsigned columns,
                        unsigned rows) {
  if (tmux().empty() || argv.empty()) return false;
  static std::atomic<unsigned> seq{0};
  const std::string base = std::string("/tmp/tarvik-tmux-") + std::to_string(::getpid()) + "-" + std::to_string(seq++);
  socket_ = base + ".sock";
  config_ = base + ".conf";
  std::ofstream(config_) << "set -g remain-on-exit on\nset -g status off\nset -g default-terminal tmux-256color\n"
                            "set -g history-limit 2000\n";
  std::vector<std::string> args{"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows)};
  for (const std::string& e : env) {
    args.push_back("-e");
    args.push_back(e);
  }
  args.push_back("-e");
  args.push_back("LANG=C.UTF-8");
  // Two or more words are run as they are, without a shell; one word (a path) through it.
  args.insert(args.end(), argv.begin(), argv.end());
  started_ = tmuxRun(args);
  return started_;
}

bool TmuxSession::sendKeys(const std::vector<std::string>& keys, bool literal) {
  std::vector<std::string> args{"send-keys", "-t", "0"};
  if (literal) args.push_back("-l");
  args.insert(args.end(), keys.begin(), keys.end());
  return tmuxRun(args);
}

std::string TmuxSession::capture(bool escapes) {
  std::string out;
  // With the history: tmux's note that the program ended can scroll its last lines up.
  std::vector<std::string> args{"capture-pane", "-p", "-S", "-", "-t", "0"};
  if (escapes) args.push_back("-e");
  tmuxRun(args, &out);
  return out;
}

bool TmuxSession::waitFor(const std::string& text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

namespace {
// The exit status of a program that has ended and not been reaped yet (its /proc entry's state
// Z and exit code); false while it runs.
bool zombieStatus(int pid, int* status) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z') return false;
  // Fields after the name: state is field 3, the exit code field 52.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  int code = 0;
  for (int i = 3; i <= 52 && rest >> field; ++i)
    if (i == 52) code = std::atoi(field.c_str());
  if (status) *status = (code >> 8) & 0xFF;
  return true;
}
}  // namespace

bool TmuxSession::waitExit(int* status, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string pid;
  tmuxRun({"display-message", "-p", "-t", "0", "#{pane_pid}"}, &pid);
  do {
    std::string out;
    bool ended = false;
    if (tmuxRun({"display-message", "-p", "-t", "0", "#{pane_dead} #{pane_dead_status}"}, &out) && out.rfind("1 ", 0) == 0 &&
        out.size() > 2 && out[2] >= '0' && out[2] <= '9') {
      if (status) *status = std::atoi(out.c_str() + 2);
      ended = true;
    } else {
      // tmux may leave a program that ended unreaped for a while: its /proc entry tells.
      ended = !pid.empty() && zombieStatus(std::atoi(pid.c_str()), status);
    }
    if (ended) {
      // The program can end before its last output has been read: wait until the screen stays
      // the same for a while.
      std::string last = capture();
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = capture();
        if (now == last && i >= 3) break;
        last = now;
      }
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TmuxSession::~TmuxSession() {
  if (started_) tmuxRun({"kill-server"});
  if (!socket_.empty()) ::unlink(socket_.c_str());
  if (!config_.empty()) ::unlink(config_.c_str());
}

}  // namespace termtest
