/*
 * Sends each diagnostic line to the engine log and then to an optional hook; with kLogLines false
 * at compile time, both steps vanish.
 */
#include "fat_log.h"

#include <atomic>
#include <string>

#include "engine/base/logger.h"
#include "fs/fat/fat_options.h"

namespace fat {
namespace {
std::atomic<LogHook> gHook{nullptr};
}

void setLogHook(LogHook hook) { gHook.store(hook); }

void log(u32 level, const char* text) {
  if constexpr (kLogLines) {
    Logger::log(level)->print(text)->newline();
    // One load into a local, so a hook cleared by another thread between test and call cannot turn
    // into a null call.
    LogHook h = gHook.load();
    if (h) h(level, text);
  } else {
    (void)level;
    (void)text;
  }
}

void logNum(u32 level, const char* text, u64 number) {
  std::string s(text);
  s += std::to_string(number);
  log(level, s.c_str());
}
}  // namespace fat
