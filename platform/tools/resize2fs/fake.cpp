// bin/resize2fs-fake: a scripted program with the command line and channel of bin/resize2fs, for
// tests of the callers. The environment variable TARVIK_FAKE_RESIZE2FS picks the script:
//   answer   serves the channel, reports 0, 50 and 100 percent, finishes and exits 0
//   late     as answer, but offers the channel only after TARVIK_FAKE_RESIZE2FS_DELAY ms
//   never    never offers the channel and exits 0
//   hang     never offers the channel and exits 0 after 25,000 ms
//   fail     reports 30 percent, then a failed resize, and exits 1
//   die      reports 40 percent twice, then exits 0 without a final state
//   liar     reports a finished resize but exits 1
//   bydevice "fail" for a device text holding "fail", else "answer"
// TARVIK_FAKE_RESIZE2FS_ARGS, when set, names a file to which the command line is appended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Waits until the server has answered n more requests in the given state.
void holdFor(r2fs::ProgressServer& s, u32 state, u32 ms) {
  s.set(state);
  Clock::sleep(ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::string argsFile = env("TARVIK_FAKE_RESIZE2FS_ARGS", "");
  if (!argsFile.empty()) {
    if (FILE* f = std::fopen(argsFile.c_str(), "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  r2fs::Args a;
  if (!r2fs::parseArgs(argc, argv, a)) return 2;
  std::string mode = env("TARVIK_FAKE_RESIZE2FS", "answer");
  if (mode == "bydevice") mode = a.device.find("fail") != std::string::npos ? "fail" : "answer";
  if (mode == "never" || mode == "hang") {
    Clock::sleep(mode == "never" ? 200 : 25000);
    return 0;
  }
  if (mode == "late") Clock::sleep(static_cast<u32>(std::atoi(env("TARVIK_FAKE_RESIZE2FS_DELAY", "1500").c_str())));
  r2fs::ProgressServer server;
  if (!server.start(a.channel)) return 3;
  if (mode == "die") {
    holdFor(server, 40, 1200);
    std::_Exit(0);
  }
  if (mode == "fail") {
    holdFor(server, 30, 700);
    server.finish(30 | r2fs::kFailed, 10000);
    return 1;
  }
  holdFor(server, 0, 300);
  holdFor(server, 50, 700);
  server.finish(100, 10000);
  return mode == "liar" ? 1 : 0;
}
