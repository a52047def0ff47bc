// lib.termui: the text-mode terminal of console programs: a screen of character cells with
// colours and a cursor, and the keyboard as a stream of events.
//
// TerminalMan::create takes the process's terminal: a real one (standard input and output both
// a terminal) is driven through ncurses; without one, the screen is the process's standard
// output as plain UTF-8 lines (cursor moves, colours and clearing leave no trace there) and the
// keyboard reads standard input (CR or LF is Enter, ESC Escape, the ANSI arrow sequences the
// arrows). HeadlessTerminal is a screen of cells in memory with keys queued by a test.
//
// Texts are in the project code page (basekit/codepage.h) and are shown as their Unicode
// characters; control characters show as '?', 0x80 as a blank. Colours are 24-bit 0xRRGGBB
// values, shown as the nearest colour the terminal has.
//
// Ownership and threads: the screen and keyboard live as long as anyone holds them or the
// TerminalMan; the real terminal is given back (ncurses ended) when the last of them goes, and
// the text of its last screen is then written to standard output, so that it stays in view. One
// thread at a time uses a terminal.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "basekit/basekit.h"

// Kinds of keyboard events.
enum TermEventKind : u32 {
  kTermEventClosed = 0,  // the input has ended: no key will ever come again
  kTermEventKey = 1,     // a key was pressed
  kTermEventResize = 2,  // the screen changed its size
};

// Key codes of key events.
enum TermKey : u32 {
  kTermKeyOther = 0,  // a key without a code of its own
  kTermKeyEscape = 1,
  kTermKeyEnter = 41,
  kTermKeyUp = 85,
  kTermKeyDown = 87,
  kTermKeyPadEnter = 103,  // Enter of the numeric keypad
};

struct TermEvent {
  u32 kind = kTermEventClosed;
  u32 code = kTermKeyOther;
};

// The screen as an output stream: "\r" moves the cursor to column 0 of its row, "\n" one row down
// in the same column (at the bottom row the screen scrolls up by one, the new row in the current
// background); every other byte is one character at the cursor in the current colours, after
// which the cursor moves right, to the next row after the last column. write answers len.
class TermScreen : public Object, public virtual OutStrm {
 public:
  // Fills the screen with blanks in the current background and puts the cursor at (0, 0).
  virtual void clear() = 0;
  // Puts the cursor at that column and row (cut to the screen).
  virtual void moveTo(u32 column, u32 row) = 0;
  // Colours of the characters written from now on, as 0xRRGGBB.
  virtual void setColours(u32 foreground, u32 background) = 0;
  virtual u32 columns() = 0;
  virtual u32 rows() = 0;
};

class TermKeyboard : public Object {
 public:
  // Waits for the next event. After kTermEventClosed every call answers it at once.
  virtual TermEvent waitEvent() = 0;
};

class TerminalMan : public Object {
 public:
  // The process's terminal with a screen (when screen), a keyboard (when keyboard), in colour
  // (when colours and the terminal has them) and with the cursor hidden (when hideCursor). Null
  // only when memory runs out. Programs with a real terminal must end through the release of
  // every reference (not Proc::exit with one held), so that the terminal is given back.
  [[nodiscard]] static Ref<TerminalMan> create(bool screen, bool keyboard, bool colours, bool hideCursor);

  // Null when not asked for at creation.
  Ref<TermScreen> screen() { return screen_; }
  Ref<TermKeyboard> keyboard() { return keyboard_; }

 protected:
  TerminalMan() = default;
  Ref<TermScreen> screen_;
  Ref<TermKeyboard> keyboard_;
};

// One character cell of a headless screen.
struct TermCell {
  u8 ch = ' ';
  u32 foreground = 0xFFFFFF;
  u32 background = 0x000000;
};

// A terminal in memory for tests: a screen of cells and a queue of events.
class HeadlessTerminal : public TerminalMan {
 public:
  [[nodiscard]] static Ref<HeadlessTerminal> create(u32 columns = 80, u32 rows = 25);

  // Queues a key event (or any event); the keyboard answers them in order, then
  // kTermEventClosed.
  void pushKey(u32 code);
  void pushEvent(u32 kind, u32 code);
  // Called each time the program waits for an event, before it gets one: the screen as the user
  // sees it then.
  void onWait(std::function<void()> hook);
  // The cell at (column, row); a blank in the default colours outside the screen.
  TermCell cell(u32 column, u32 row);
  // The row's characters in the code page, trailing blanks left out.
  std::string rowText(u32 row);
  // Every row as UTF-8, trailing blanks left out, rows joined by "\n", trailing empty rows left
  // out.
  std::string textUtf8();
  // Every byte written to the screen so far, as UTF-8 without its "\r" (up to 16 MiB).
  std::string transcriptUtf8();
  // How often the screen was cleared.
  u32 clears();
  // Where the cursor stands.
  u32 cursorColumn();
  u32 cursorRow();
  // Bytes the screen took in all.
  u64 bytesWritten();

 private:
  HeadlessTerminal() = default;
};
