/*
 * Builds log lines through chained printer calls and sends each to the debug output at newline.
 * The level is tested when the printer is made; an inactive printer accepts the same calls but
 * writes nothing.
 */
#include "fs/core/fslog.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<u32> gLevel{3};
// Guards gLast and gCount, which newline updates together.
std::mutex gLock;
std::string gLast;
u32 gCount = 0;

const char* levelName(u32 level) {
  switch (level) {
    case 1: return "INFO";
    case 2: return "FATAL";
    case 3: return "ERROR";
    case 4: return "WARNING";
    case 5: return "TRACE";
    default: return nullptr;
  }
}

}  // namespace

Ref<FsLogPrinter> FsLog::log(u32 level) {
  Ref<FsLogPrinter> p = makeRef<FsLogPrinter>(level <= gLevel.load());
  // Levels outside 1 to 5 have no name and get no prefix.
  if (p && level <= gLevel.load() && levelName(level)) {
    // The prefix goes to the debug output only; tests look at the message.
    Debug::out("[");
    Debug::out(levelName(level));
    Debug::out("] ");
  }
  return p;
}

bool FsLog::setLevel(u32 level) {
  gLevel = level;
  return true;
}

std::string FsLog::lastLineForTest() {
  std::lock_guard<std::mutex> g(gLock);
  return gLast;
}

u32 FsLog::lineCountForTest() {
  std::lock_guard<std::mutex> g(gLock);
  return gCount;
}

Ref<FsLogPrinter> FsLogPrinter::print(const char* text) {
  if (active_) line_ += text ? text : "null";
  return Ref<FsLogPrinter>(this);
}

Ref<FsLogPrinter> FsLogPrinter::print(const Ref<String>& text) {
  if (active_) line_ += text ? text->chars() : "null";
  return Ref<FsLogPrinter>(this);
}

Ref<FsLogPrinter> FsLogPrinter::print(u64 value) {
  if (active_) {
    char buf[24];
    int i = 23;
    buf[i] = 0;
    u32 base = hex_ ? 16 : 10;
    // Digits fill the buffer from its end; testing after the first digit makes 0 print as "0". The
    // longest u64 has 20 decimal digits, so 23 places suffice.
    do {
      buf[--i] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value);
    line_ += buf + i;
  }
  // Hex applies to one number only, even on an inactive printer.
  hex_ = false;
  return Ref<FsLogPrinter>(this);
}

Ref<FsLogPrinter> FsLogPrinter::print(i32 value) {
  if (active_ && value < 0 && !hex_) {
    line_ += "-";
    // Widening before negating keeps the lowest i32 in range: it prints as -2147483648.
    return print(static_cast<u64>(-static_cast<i64>(value)));
  }
  // Going through u32 stops sign extension, so -1 in hex prints FFFFFFFF.
  return print(static_cast<u64>(static_cast<u32>(value)));
}

Ref<FsLogPrinter> FsLogPrinter::hex() {
  hex_ = true;
  return Ref<FsLogPrinter>(this);
}

Ref<FsLogPrinter> FsLogPrinter::dec() {
  hex_ = false;
  return Ref<FsLogPrinter>(this);
}

Ref<FsLogPrinter> FsLogPrinter::newline() {
  if (active_) {
    Debug::out(line_.c_str());
    Debug::out("\r\n");
    std::lock_guard<std::mutex> g(gLock);
    gLast = line_;
    ++gCount;
  }
  // Lets the same printer start another line.
  line_.clear();
  return Ref<FsLogPrinter>(this);
}
