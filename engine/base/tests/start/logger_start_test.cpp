// The logger before any redirection; a program of its own so that no other test came first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/base/logger.h"

namespace {

TEST(LoggerStart, FirstLinesGoToTheDebugOutput) {
  char path[128];
  std::snprintf(path, sizeof path, "%s/logger_debug_%d.txt", TARVIK_BINARY_DIR, getpid());
  int fd = ::open(path, O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  int saved = ::dup(2);
  ::dup2(fd, 2);
  Logger::log(kLogInfo)->print("to debug")->newline();
  ::dup2(saved, 2);
  ::close(saved);
  char buf[256] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  ::unlink(path);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf).find("INFO] to debug\r\n"), std::string::npos) << buf;
}

}  // namespace
