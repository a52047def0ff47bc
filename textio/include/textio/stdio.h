// StdIO: the process's standard input, output and error, and the shared reader, scanner,
// writers and printers on them.
//
// Each standard stream is a proxy that forwards to its current target, so readers, writers and
// printers made once follow every redirection. Without a target, output is discarded (each write
// answers 0) and input is at its end. Each proxy holds its own lock for exactly one transfer
// (one read or write call on the target): a text printed in one item reaches the target whole,
// while a number goes out character by character, so lines of different threads may interleave
// between items. Print a line as one text where whole lines matter.
//
// The objects are made on first use and live until the process ends; they may be used from
// other static initialisers. The shared printers keep their number format per thread; the
// shared reader serialises its operations.
#pragma once
#include "textio/charprinter.h"
#include "textio/charreader.h"

class StdIO {
 public:
  StdIO& operator=(const StdIO&) { return *this; }

  // The proxies themselves (the same objects before and after any redirection).
  static Ref<InStrm> stdIn();
  static Ref<OutStrm> stdOut();
  static Ref<OutStrm> stdErr();
  // Sets a proxy's target (null: discard output / end of input). Takes effect with the next
  // transfer; a transfer in progress finishes on the old target first. The proxy itself as its
  // target (what stdOut() answers, handed back to restore it) changes nothing.
  static void stdIn(const Ref<InStrm>& target);
  static void stdOut(const Ref<OutStrm>& target);
  static void stdErr(const Ref<OutStrm>& target);

  static Ref<CharReader> stdInReader();
  static Ref<CharScanner> stdInScanner();
  static Ref<CharWriter> stdOutWriter();
  static Ref<CharWriter> stdErrWriter();
  static Ref<CharPrinter> stdOutPrinter();
  static Ref<CharPrinter> stdErrPrinter();
};
