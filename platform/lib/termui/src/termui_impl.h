// Parts of lib.termui shared by its screens and keyboards.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "lib/termui/terminal.h"

namespace termui {

// The character a code-page byte shows as: its code point, '?' for control characters, a blank
// for 0x80.
u32 shownCodePoint(u8 byte);
// Code-page text as it shows, in UTF-8 ("\r" and "\n" pass as they are).
std::string shownUtf8(const u8* bytes, size_t len);

// The terminal colour index nearest to 0xRRGGBB among the first `available` colours of the xterm
// palette (256: the 16 system colours, the 6x6x6 cube and the grey ramp; 16 or 8: the system
// colours). *bright (when given) tells, for 8 colours, that the colour is one of the bright eight
// and needs the bold attribute.
u32 nearestColour(u32 rgb, u32 available, bool* bright = nullptr);
// The 0xRRGGBB value of palette index i (0-255).
u32 paletteColour(u32 i);

// What every screen does with the bytes written to it: the cursor, line ends, wrapping at the
// last column and scrolling at the bottom. The screens themselves only put cells and scroll.
class GridScreen : public TermScreen {
 public:
  u32 write(const void* buf, u32 len) override;
  void clear() override;
  void moveTo(u32 column, u32 row) override;
  void setColours(u32 foreground, u32 background) override;

  u32 cursorColumn() const { return x_; }
  u32 cursorRow() const { return y_; }

 protected:
  // The character c at (x, y) in the current colours.
  virtual void putCell(u32 x, u32 y, u8 c) = 0;
  // Every row one up; the bottom row blank in the current background.
  virtual void scrollUp() = 0;
  // Every cell blank in the current background.
  virtual void clearCells() = 0;
  // After each write, clear and move: show what changed.
  virtual void show() {}
  u32 fg_ = 0xFFFFFF, bg_ = 0x000000;

 private:
  void newLine();
  u32 x_ = 0, y_ = 0;
};

// A screen of cells in memory (the headless terminal's).
class CellScreen : public GridScreen {
 public:
  CellScreen(u32 columns, u32 rows);
  u32 write(const void* buf, u32 len) override;
  u32 columns() override { return cols_; }
  u32 rows() override { return rows_; }

  TermCell cell(u32 column, u32 row);
  u32 clears() const { return clears_; }
  u64 bytesWritten() const { return written_; }
  const std::string& transcript() const { return transcript_; }

 protected:
  void putCell(u32 x, u32 y, u8 c) override;
  void scrollUp() override;
  void clearCells() override;

 private:
  u32 cols_, rows_;
  std::vector<TermCell> cells_;
  u32 clears_ = 0;
  u64 written_ = 0;
  std::string transcript_;
};

// Events handed over by the program itself (the headless terminal's keyboard).
class QueueKeyboard : public TermKeyboard {
 public:
  TermEvent waitEvent() override;
  void push(const TermEvent& e);
  void onWait(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  std::mutex lock_;
  std::deque<TermEvent> events_;
  std::function<void()> hook_;
};

// Reads the key events of a byte stream: CR or LF Enter, a lone ESC Escape, ESC [ A / ESC O A
// up, ESC [ B / ESC O B down, ESC O M the keypad's Enter; other sequences and bytes are keys
// without a code. readByte answers -1 at the end of the input, and peekByte -1 also when no byte
// comes within a short time (a lone ESC).
class KeyDecoder {
 public:
  virtual ~KeyDecoder() = default;
  TermEvent next();

 protected:
  virtual int readByte() = 0;
  virtual int peekByte() = 0;
};

// The terminals behind TerminalMan::create (null when the process has no such terminal).
Ref<TerminalMan> createCursesTerminal(bool screen, bool keyboard, bool colours, bool hideCursor);
Ref<TerminalMan> createStreamTerminal(bool screen, bool keyboard);

// TerminalMan with its parts set by the backends.
class BuiltTerminal : public TerminalMan {
 public:
  BuiltTerminal(const Ref<TermScreen>& s, const Ref<TermKeyboard>& k) {
    screen_ = s;
    keyboard_ = k;
  }
};

}  // namespace termui
