// The store's log lines through the engine log.
#pragma once
#include "basekit/basekit.h"
#include "engine/base/logger.h"

namespace storelog {
inline void line(u32 level, const char* text) { Logger::log(level)->print(text)->newline(); }
inline void line(u32 level, const char* text, const Ref<String>& value) {
  Logger::log(level)->print(text)->print(value)->newline();
}
}  // namespace storelog
