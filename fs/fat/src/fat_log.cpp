#include "fat_log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace fat {
namespace {
std::atomic<LogHook> gHook{nullptr};
}

void setLogHook(LogHook hook) { gHook.store(hook); }

void log(u32 level, const char* text) {
  LogHook h = gHook.load();
  if (h) h(level, text);
}

void logNum(u32 level, const char* text, u64 number) {
  std::string s(text);
  s += std::to_string(number);
  log(level, s.c_str());
}
}  // namespace fat
