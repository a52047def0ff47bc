/*
 * Writes one line per call to the printer that Logger::log returns for the level; when it returns
 * none, the call ends without printing, so callers need no check of their own.
 */
#include "ntfs_log.h"

#include "engine/base/logger.h"

namespace ntfsvol {

void logText(u32 level, const char* text, const char* detail) {
  Ref<CharPrinter> p = Logger::log(level);
  if (!p) return;
  p->print(text);
  if (detail) p->print(detail);
  p->newline();
}

void logNumber(u32 level, const char* text, u64 value) {
  Ref<CharPrinter> p = Logger::log(level);
  if (!p) return;
  p->print(text)->print(value)->newline();
}

void logVersion(u32 major, u32 minor) {
  Ref<CharPrinter> p = Logger::log(kInfo);
  if (!p) return;
  p->print("NTFS version: ")->print(major)->print(".")->print(minor)->newline();
}

}  // namespace ntfsvol
