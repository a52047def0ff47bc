// The image code's log lines, at the engine's levels (1 INFO, 3 ERROR, 4 WARNING).
#pragma once
#include <string>
#include <vector>

#include "basekit/basekit.h"

namespace imagelog {
enum Level : u32 { kInfo = 1, kFatal = 2, kError = 3, kWarning = 4 };
void line(u32 level, const char* text);
// The text followed by the value in upper-case hexadecimal.
void lineHex(u32 level, const char* text, u64 value);

// Tests: while capturing, every line (of any level) is kept as "LEVEL text".
void captureForTest(bool on);
std::vector<std::string> capturedForTest();
}  // namespace imagelog
