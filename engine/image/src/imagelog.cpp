/*
 * Writes one line per call to the engine log, optionally with a hexadecimal value.
 */
#include "imagelog.h"

namespace imagelog {
void line(u32 level, const char* text) { Logger::log(level)->print(text)->newline(); }

void lineHex(u32 level, const char* text, u64 value) {
  Logger::log(level)->print(text)->hex()->print(value)->newline();
}
}  // namespace imagelog
