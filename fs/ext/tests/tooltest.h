// Helpers of the ext tests: run the real e2fsprogs tools by absolute path with an argument
// vector, and make unique temporary files.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tooltest {

// A unique path under the build folder's scratch area for this test and process.
inline std::string tempPath(const std::string& tag) {
  static std::atomic<unsigned> counter{0};
  std::string dir = std::string(TARVIK_BINARY_DIR) + "/scratch";
  ::mkdir(dir.c_str(), 0700);
  return dir + "/" + tag + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Runs argv[0] (an absolute path) with the arguments; standard output and error go to *out
// when given. Answers the exit status, or -1 when the program did not run to an exit.
inline int run(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::string& input = "/dev/null") {
  std::string outFile = tempPath("out");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = -1;
  if (rc == 0) {
    if (waitpid(pid, &status, 0) != pid) status = -1;
  }
  if (out) {
    std::ifstream f(outFile);
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
  }
  std::remove(outFile.c_str());
  if (rc != 0 || status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return static_cast<bool>(f);
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool makeSparse(const std::string& path, unsigned long long bytes) {
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = ::ftruncate(fileno(f), static_cast<off_t>(bytes)) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace tooltest
