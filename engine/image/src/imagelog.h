// The image code's log lines through the engine log, at its levels.
#pragma once
#include "basekit/basekit.h"
#include "engine/base/logger.h"

namespace imagelog {
void line(u32 level, const char* text);
// The text followed by the value in upper-case hexadecimal.
void lineHex(u32 level, const char* text, u64 value);
}  // namespace imagelog
