// The volume's diagnostic lines. Levels as in the engine log: 1 progress, 3 damaged structures
// and I/O failures, 4 recoverable oddities.
#pragma once
#include "basekit/basekit.h"

namespace fat {
void log(u32 level, const char* text);
// The text followed by the number in decimal.
void logNum(u32 level, const char* text, u64 number);
// Tests watch the lines through this hook (null: none). Not thread-safe to change while volumes
// are in use.
using LogHook = void (*)(u32 level, const char* line);
void setLogHook(LogHook hook);
}  // namespace fat
