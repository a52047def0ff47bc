// Diagnostic lines of the service: one whole line per call on the standard output (which the
// plug-in makes the platform's debug output), so that lines of several units never mix.
#pragma once
#include "textio/stdio.h"
#include "textio/strconv.h"

inline void logLine(const Ref<String>& text) {
  if (text) StdIO::stdOutPrinter()->print(text->append("\r\n"));
}
inline void logLine(const char* text) { logLine(S(text)); }
// A label followed by a number in upper-case hexadecimal.
inline void logHex(const char* label, u64 value) {
  logLine(S(label)->append(StrConv::str(value, 16u)));
}
