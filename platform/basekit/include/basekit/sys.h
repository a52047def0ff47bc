// Process, system information and debug output.
#pragma once
#include "basekit/string.h"

class Proc {
 public:
  static u32 current();  // the process id
  [[noreturn]] static void exit(i32 code);
};

class Sys {
 public:
  // 0: millisecond tick of the platform clock. 6: ticks per second (1000). 11: mask of disabled
  // driver kinds (setting TARVIK_DISABLED_DRIVERS). 40: hosted on Windows (setting TARVIK_HOSTED
  // or setHostedForTest; default 0). Unknown codes answer 0.
  static u64 info(u32 code);
  // Records a platform command in the log (debug output) and answers 0; it never acts on the
  // machine (no shutdown, no reboot). arg may be null.
  // kHostEntryPoint is no command but a question: hosted on Windows, it answers the address of
  // the Windows-host runtime's entry point named by arg (0 when there is none, natively, or for a
  // name that is not a plain "w32..." identifier); it is not recorded.
  // kPowerOffRequested is a question too, asked by the hosted program every 200 ms: non-zero
  // when the host asks it to end (on Linux only setPowerOffRequestForTest says so); 0 natively;
  // not recorded.
  static u64 command(u32 code, const Ref<String>& arg = nullptr);
  static constexpr u32 kHostEntryPoint = 0x20010;
  static constexpr u32 kPowerOffRequested = 0x8003;
  // The commands recorded so far (for tests), oldest first, at most the last 64.
  static u32 commandCountForTest();
  static u32 lastCommandForTest();

  static void setHostedForTest(bool hosted);
  static void setDisabledDriversForTest(u32 mask);
  static void setPowerOffRequestForTest(bool requested);
};

class Debug {
 public:
  // Writes the text to standard error as it stands.
  static void out(const char* text);
  static void out(const Ref<String>& text);
  // The debug output as a stream.
  static Ref<OutStrm> stream();
};

// Settings are environment variables; an unset or empty one gives the default.
class Settings {
 public:
  static Ref<String> get(const char* name, const char* fallback = nullptr);
  static u64 number(const char* name, u64 fallback);
  // The platform's root folder for its file namespace (TARVIK_ROOT), created on first use.
  static Ref<String> rootFolder();
  // The per-user runtime folder for service sockets (TARVIK_RUN), created with mode 0700.
  static Ref<String> runtimeFolder();
};
