// Starting the system's own programs, and a program's view of its command line.
//
// Programs are files of the install's bin folder (setting TARVIK_BIN; by default the build's bin
// folder). A program is named by its file name alone: a name with "/", "\" or "..", an empty
// name or one with control characters starts nothing. A trailing ".exe" (any case) is dropped,
// so "resize2fs.exe" starts bin/resize2fs. The arguments reach the program verbatim as its
// argument vector (after argument 0, the program's name); no shell ever sees them.
//
// The result of create is the started program's id (its process id, never 0), or 0 when it
// did not start (a refused name, no such program, a null argument or one holding a NUL byte, or
// the system could not start it). wait and exitCode answer for ids that create returned.
#pragma once
#include "basekit/basekit.h"

class Binary {
 public:
  // flags is accepted for the callers' sake and not acted on.
  static u32 create(const Ref<String>& name, u32 flags = 0, const Ref<String>* args = nullptr,
                    u32 count = 0);
  static u32 create(const char* name, u32 flags = 0, const Ref<String>* args = nullptr,
                    u32 count = 0);

  // Waits up to ms platform milliseconds (kInfinite for no limit) for the program to end; true
  // when it has ended, and then *exitCode (when not null) is its exit status (0-255), or minus
  // the number of the signal that ended it. False for an id that is not a started program.
  static bool wait(u32 id, u32 ms = kInfinite, i32* exitCode = nullptr);

  // The calling program's command line: main() hands it over once with setArgs. arg(0) is the
  // program; arg answers null for an index at or past argCount().
  static void setArgs(i32 argc, const char* const* argv);
  static u32 argCount();
  static Ref<String> arg(u32 i);

  // The folder programs are started from.
  static Ref<String> binFolder();
};
