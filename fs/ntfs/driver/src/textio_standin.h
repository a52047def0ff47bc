// Temporary: the driver's diagnostic printer, the engine logger and the wall clock, with the call
// shapes of lib.textio and the engine base, until those components join the build. Kept in a
// namespace of its own so that it can never clash with them; removed when they arrive.
#pragma once
#include <cstdio>
#include <ctime>

#include "basekit/basekit.h"

namespace ntfs_standin {

class CharPrinter : public Object {
 public:
  static Ref<CharPrinter> create(bool silent) {
    Ref<CharPrinter> p = makeRef<CharPrinter>();
    if (p) p->silent_ = silent;
    return p;
  }
  Ref<CharPrinter> print(const char* text) {
    if (!silent_ && text) Debug::out(text);
    return Ref<CharPrinter>(this);
  }
  Ref<CharPrinter> print(const Ref<String>& text) { return print(text ? text->chars() : "null"); }
  Ref<CharPrinter> print(u64 v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(v));
    return print(b);
  }
  Ref<CharPrinter> newline() { return print("\r\n"); }

 private:
  bool silent_ = false;
};

struct StdIO {
  static Ref<CharPrinter> stdOutPrinter() {
    static Ref<CharPrinter> p = CharPrinter::create(Settings::number("TARVIK_NTFS_QUIET", 1) != 0);
    return p;
  }
};

struct Logger {
  // Levels above 3 are dropped, as the engine logger does until an entry point raises it.
  static Ref<CharPrinter> log(u32 level) { return CharPrinter::create(level > 3); }
};

inline u64 currentTimeSeconds() { return static_cast<u64>(std::time(nullptr)); }

}  // namespace ntfs_standin

using ntfs_standin::CharPrinter;
using ntfs_standin::currentTimeSeconds;
using ntfs_standin::Logger;
using ntfs_standin::StdIO;
