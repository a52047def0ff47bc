// Tests of terminal programs in a real terminal: a tmux server of the test's own, one pane of a
// chosen size running the program, keys sent by name (tmux send-keys) and the screen read back
// (tmux capture-pane).
#pragma once
#include <string>
#include <vector>

namespace termtest {

class TmuxSession {
 public:
  // The tmux program; empty when it is not installed.
  static std::string tmux();

  TmuxSession() = default;
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession();

  // Runs argv (argv[0] an absolute path) in a new pane of columns x rows with the extra
  // environment ("NAME=value") and a 256-colour UTF-8 terminal. False when tmux did not start.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, unsigned columns = 80,
             unsigned rows = 25);
  // tmux key names ("Up", "Down", "Enter", "KPEnter", "Escape") or literal text with literal.
  bool sendKeys(const std::vector<std::string>& keys, bool literal = false);
  // The pane's text with the lines scrolled off it (UTF-8, one line per row); with escapes, with
  // its colour sequences.
  std::string capture(bool escapes = false);
  // Polls the pane until it shows text (true) or ms have passed (false).
  bool waitFor(const std::string& text, int ms = 10000);
  // Waits until the program has ended and the screen shows its last output; true with its exit
  // status.
  bool waitExit(int* status, int ms = 10000);

 private:
  bool tmuxRun(const std::vector<std::string>& args, std::string* out = nullptr);
  std::string socket_;
  std::string config_;
  bool started_ = false;
};

}  // namespace termtest
