// Log lines of the file-system code: the engine logger's call shape (log(level) answers a
// printer; the caller prints and ends with newline()). Levels: 1 INFO, 2 FATAL, 3 ERROR,
// 4 WARNING, 5 TRACE; lines above the maximum level (3 unless set) are dropped.
#pragma once
#include <string>

#include "basekit/basekit.h"

class FsLogPrinter : public Object {
 public:
  explicit FsLogPrinter(bool active) : active_(active) {}
  Ref<FsLogPrinter> print(const char* text);
  Ref<FsLogPrinter> print(const Ref<String>& text);
  Ref<FsLogPrinter> print(u64 value);
  Ref<FsLogPrinter> print(u32 value) { return print(static_cast<u64>(value)); }
  Ref<FsLogPrinter> print(i32 value);
  Ref<FsLogPrinter> hex();
  Ref<FsLogPrinter> dec();
  Ref<FsLogPrinter> newline();

 private:
  bool active_;
  bool hex_ = false;
  std::string line_;
};

class FsLog {
 public:
  static Ref<FsLogPrinter> log(u32 level);
  static bool setLevel(u32 level);
  // Tests: the last line written (without prefix), and how many lines passed.
  static std::string lastLineForTest();
  static u32 lineCountForTest();
};
