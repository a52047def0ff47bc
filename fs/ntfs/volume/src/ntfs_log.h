// The volume layer's diagnostic lines, at the engine's levels: 1 progress, 3 damaged structures
// and I/O failures, 4 recoverable oddities.
#pragma once
#include "basekit/types.h"

namespace ntfsvol {
enum : u32 { kInfo = 1, kError = 3, kWarning = 4 };
void logText(u32 level, const char* text, const char* detail = nullptr);
void logNumber(u32 level, const char* text, u64 value);
// "NTFS version: " major.minor, at level 1.
void logVersion(u32 major, u32 minor);
}  // namespace ntfsvol
