// Diagnostic lines of the disk model (damaged tables, refused edits, failed transfers). They go to
// the platform's debug output; the model never talks to the user.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "basekit/sys.h"

namespace disklog {
__attribute__((format(printf, 1, 2))) inline void line(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf - 2, fmt, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof buf) - 3) n = static_cast<int>(sizeof buf) - 3;
  buf[n] = '\r';
  buf[n + 1] = '\n';
  buf[n + 2] = 0;
  Debug::out(buf);
}
}  // namespace disklog
