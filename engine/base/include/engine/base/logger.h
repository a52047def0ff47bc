// The engine log: one Logger per process through which every diagnostic line of lib.lumora goes.
//
//   Logger::log(kLogError)->print("read failed at sector ")->print(sector)->newline();
//
// A call whose level passes answers the output printer with the line prefix already printed:
// "[" tick " " process id (hex) ":" thread id (hex) " " level name "] ". A call above the
// maximum level answers a NullPrinter, on which the caller's whole chain prints nothing. A level
// without a name (0, or above 5) that passes prints its message without a prefix.
//
// Until setOutput is called the log goes to the platform's debug output.
//
// Threads: every operation may be called from any thread at any time. The maximum level is an
// atomic; the output printer is swapped under a lock and each log call takes its own reference,
// so a caller finishes its line on the printer it got even when another thread replaces the
// output meanwhile. The printer keeps its number format per thread. Lines of different threads
// may still mix on an output that does not collect lines per thread.
#pragma once
#include <atomic>
#include <mutex>

#include "textio/charprinter.h"

enum : u32 {
  kLogInfo = 1,
  kLogFatal = 2,
  kLogError = 3,
  kLogWarning = 4,
  kLogTrace = 5,
};

class Logger : public Object {
 public:
  // The process's logger, made on first use (maximum level 3, debug output); never released.
  static Ref<Logger> instance();
  // The printer for one line at level (see above); never null.
  static Ref<CharPrinter> log(u32 level);
  // Sets the maximum level that passes; always true.
  static bool setLevel(u32 level);
  static u32 level();
  // Selector 0: the log goes to stream from now on (true). Any other selector, or a null stream,
  // changes nothing and answers false.
  static bool setOutput(u32 selector, const Ref<OutStrm>& stream);
  // "INFO", "FATAL", "ERROR", "WARNING", "TRACE" for 1 to 5; null for any other level.
  static const char* levelName(u32 level);

  // The printer for one line on this logger (what log answers).
  Ref<CharPrinter> printPrefix(u32 level);

  ~Logger() override = default;

 private:
  Logger() = default;
  Ref<CharPrinter> output();

  std::atomic<u32> maxLevel_{kLogError};
  std::mutex lock_;
  Ref<CharPrinter> printer_;  // guarded by lock_
};

// A printer that prints nothing: every operation answers the printer itself.
class NullPrinter final : public CharPrinter {
 public:
  // The one shared instance (it has no state); never null.
  static Ref<CharPrinter> create();
  using CharPrinter::print;

  Ref<CharPrinter> print(const char*) override { return self(); }
  Ref<CharPrinter> print(const void*) override { return self(); }
  Ref<CharPrinter> print(const Ref<Object>&) override { return self(); }
  Ref<CharPrinter> print(const Ref<CharPrintableInt>&) override { return self(); }
  Ref<CharPrinter> print(const Ref<String>&) override { return self(); }
  Ref<CharPrinter> print(i64) override { return self(); }
  Ref<CharPrinter> print(u64) override { return self(); }
  Ref<CharPrinter> print(i32) override { return self(); }
  Ref<CharPrinter> print(u32) override { return self(); }
  Ref<CharPrinter> print(i16) override { return self(); }
  Ref<CharPrinter> print(u16) override { return self(); }
  Ref<CharPrinter> print(i8) override { return self(); }
  Ref<CharPrinter> print(u8) override { return self(); }
  Ref<CharPrinter> print(bool) override { return self(); }
  Ref<CharPrinter> print(char) override { return self(); }
  Ref<CharPrinter> width(u32) override { return self(); }
  Ref<CharPrinter> width(u32, char) override { return self(); }
  Ref<CharPrinter> maxWidth(u32) override { return self(); }
  Ref<CharPrinter> base(u32) override { return self(); }
  Ref<CharPrinter> dec() override { return self(); }
  Ref<CharPrinter> hex() override { return self(); }
  Ref<CharPrinter> bin() override { return self(); }
  Ref<CharPrinter> group(u32, char) override { return self(); }
  Ref<CharPrinter> sign() override { return self(); }
  Ref<CharPrinter> newline() override { return self(); }
  Ref<CharPrinter> formFeed() override { return self(); }

 private:
  Ref<CharPrinter> self() { return Ref<CharPrinter>(this); }
};
