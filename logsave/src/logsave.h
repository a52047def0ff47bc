// LogSave: gathers every file of the platform folder "/logs/" into one combined log file.
//
// Hosted on Windows it writes the file at the host path given as argument 1. Natively it lists
// the floppy and USB devices that answer, lets the user choose one in a text-mode chooser, and
// writes raw onto a 1.44 MB floppy or into a FAT volume of the chosen disk (the whole disk or its
// first partition). Argument 1 decides what goes onto a disk: "log" the combined log file under
// the first free name TARVKnnn.LOG, anything else the platform file of that path, copied under
// the same path.
//
// The combined log file: hosted, the 10 bytes "W32LOGFILE" first; then for every file of
// "/logs/" in the folder's order the 16 bytes CR LF CR LF, ten '*', CR LF, the file's name, the
// 16 bytes CR LF, ten '*', CR LF CR LF, and the file's contents.
//
// Every message goes to the terminal's screen. The run answers 0 when the log (or file) was
// saved whole, 1 otherwise: a failure is reported with "Error:" or an "error:" line and never
// followed by "Successfully finished".
#pragma once
#include "devicelist.h"
#include "lib/termui/terminal.h"
#include "textio/charprinter.h"

// The name of combined log file n: "TARVK", n in decimal with at least three digits, then ".LOG"
// (TARVK001.LOG), or "LOG" without the point for the raw floppy's 11-byte directory form
// (TARVK001LOG).
Ref<String> LogFileName(u32 n, bool raw);

class LogSave {
 public:
  static constexpr int kSaved = 0;
  static constexpr int kFailed = 1;

  // The program: its terminal, its command line (svc.launch's Binary); answers the exit code.
  static int main();
  // The same on the terminal given; with devices, natively, that list in place of the probe's.
  static int run(const Ref<TerminalMan>& terminal, const Ref<LogSaveTargets>& devices = nullptr);

  // The parts of text between the separators; with limit k > 0, once k parts are taken the rest
  // is one more part. An empty separator gives the whole text as one part.
  static Ref<TVector<Ref<String>>> splitEntry(const Ref<String>& text, const Ref<String>& separator, u32 limit);

  // Draws the device list with row s highlighted (from row 5 of the screen).
  void chooseDevice(u32 selected);

  LogSave(const LogSave&) = delete;
  LogSave& operator=(const LogSave&) = delete;

 private:
  explicit LogSave(const Ref<TerminalMan>& terminal);
  int start();
  int hosted();
  int native();
  // The chooser's key loop; the chosen index, or -1 when aborted.
  i32 chooserLoop();
  int floppyBranch(const Ref<LogSaveTarget>& target);
  int diskBranch(const Ref<LogSaveTarget>& target);
  // Hands the combined log's records to out (which answers whether it took every byte); false
  // as soon as out refuses.
  template <class Out>
  bool combinedLog(Out&& out);
  void line(const char* text);
  void line(const Ref<String>& text);
  void error(const char* detail);

  Ref<TerminalMan> terminal_;
  Ref<TermScreen> screen_;
  Ref<TermKeyboard> keyboard_;
  Ref<CharPrinter> out_;
  Ref<LogSaveTargets> devices_;
  bool useUsb_ = true;
  bool errorReported_ = false;
  // The first row of the list shown, when the list is longer than the screen.
  u32 firstShown_ = 0;
};
