/*
 * Holds what the terminals share: byte-to-character and colour mapping, the cursor logic of a cell
 * grid, and key decoding, along with the in-memory terminal. Bytes given to GridScreen::write move
 * its cursor or reach putCell, and a subclass supplies cell storage, scrolling and display;
 * CellScreen keeps the cells in a row-by-row vector. TerminalMan::create picks the real terminal
 * or the stream one, while HeadlessTerminal joins a CellScreen to a QueueKeyboard and reads its
 * results back from them. Positions are checked against the size at the time of use, as a real
 * screen may be resized between writes.
 */
#include "lib/termui/terminal.h"

#include <unistd.h>

#include "basekit/codepage.h"
#include "termui_impl.h"

namespace termui {

u32 shownCodePoint(u8 byte) {
  if (byte == 0x80) return ' ';
  u32 cp = CodePage::toUnicode(byte);
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return '?';
  return cp;
}

std::string shownUtf8(const u8* bytes, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    const u8 c = bytes[i];
    char one = static_cast<char>(c);
    if (c != '\r' && c != '\n') {
      // Each byte is mapped to its shown character and back to the code page, so that a control
      // byte leaves as '?' and 0x80 as a blank; "\r" and "\n" skip this and keep the line
      // structure.
      int b = CodePage::fromUnicode(shownCodePoint(c));
      one = b < 0 ? '?' : static_cast<char>(b);
    }
    out += CodePage::toUtf8(&one, 1);
  }
  return out;
}

u32 paletteColour(u32 i) {
  // The xterm defaults: the system colours, a 6x6x6 cube, 24 greys.
  static const u32 kSystem[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                  0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                  0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (i < 16) return kSystem[i];
  if (i < 232) {
    static const u32 kLevel[6] = {0, 95, 135, 175, 215, 255};
    // Index 196 gives n = 180, so the levels are 180 / 36 = 5, 30 % 6 = 0 and 180 % 6 = 0, which
    // makes 0xFF0000.
    u32 n = i - 16;
    return kLevel[n / 36] << 16 | kLevel[n / 6 % 6] << 8 | kLevel[n % 6];
  }
  if (i < 256) {
    u32 g = 8 + 10 * (i - 232);
    return g << 16 | g << 8 | g;
  }
  return 0;
}

u32 nearestColour(u32 rgb, u32 available, bool* bright) {
  // The eight basic colours stand for their bright forms too (shown bold).
  const u32 count = available >= 256 ? 256 : available >= 16 ? 16 : 8;
  auto distance = [](u32 a, u32 b) {
    i64 dr = i64((a >> 16) & 255) - i64((b >> 16) & 255), dg = i64((a >> 8) & 255) - i64((b >> 8) & 255),
        db = i64(a & 255) - i64(b & 255);
    return dr * dr + dg * dg + db * db;
  };
  // With 8 colours all 16 are compared and the upper half is folded down: 0xFF0000 matches entry
  // 9, so the answer is 1 with bright set.
  const u32 candidates = count == 8 ? 16 : count;
  u32 best = 0;
  i64 bestDistance = -1;
  for (u32 i = 0; i < candidates; ++i) {
    i64 d = distance(rgb & 0xFFFFFF, paletteColour(i));
    // The strict comparison keeps the lowest index on a tie, so with 256 colours 0xFF0000 gives 9
    // rather than 196.
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  if (bright) *bright = count == 8 && best >= 8;
  return count == 8 ? best % 8 : best;
}

// ---- the grid ----

u32 GridScreen::write(const void* buf, u32 len) {
  const u8* p = static_cast<const u8*>(buf);
  if (!p) return 0;
  for (u32 i = 0; i < len; ++i) {
    const u8 c = p[i];
    if (c == '\r') {
      // This also cancels a pending wrap, so a full row followed by "\r\n" moves down one row, not
      // two.
      x_ = 0;
    } else if (c == '\n') {
      newLine();
    } else {
      // The wrap waits for the next character, as terminals do, so that the last column can be
      // written without scrolling.
      if (x_ >= columns()) {
        x_ = 0;
        newLine();
      }
      if (y_ >= rows()) y_ = rows() - 1;
      putCell(x_, y_, c);
      ++x_;
    }
  }
  show();
  return len;
}

void GridScreen::newLine() {
  if (y_ + 1 < rows()) ++y_;
  else scrollUp();
}

void GridScreen::clear() {
  clearCells();
  x_ = y_ = 0;
  show();
}

void GridScreen::moveTo(u32 column, u32 row) {
  x_ = column < columns() ? column : columns() - 1;
  y_ = row < rows() ? row : rows() - 1;
  show();
}

void GridScreen::setColours(u32 foreground, u32 background) {
  fg_ = foreground & 0xFFFFFF;
  bg_ = background & 0xFFFFFF;
}

// ---- the cell screen ----

CellScreen::CellScreen(u32 columns, u32 rows)
    : cols_(columns ? columns : 1), rows_(rows ? rows : 1), cells_(static_cast<size_t>(cols_) * rows_) {}

u32 CellScreen::write(const void* buf, u32 len) {
  const u32 n = GridScreen::write(buf, len);
  written_ += n;
  constexpr size_t kTranscriptLimit = 16u << 20;
  const u8* p = static_cast<const u8*>(buf);
  // n is 0 for a null buffer, so p is not read then; bytes past the limit still count in written_.
  for (u32 i = 0; i < n && transcript_.size() < kTranscriptLimit; ++i)
    if (p[i] != '\r') transcript_ += static_cast<char>(p[i]);
  return n;
}

// No range check here: GridScreen::write has wrapped x and cut y before the call.
void CellScreen::putCell(u32 x, u32 y, u8 c) { cells_[static_cast<size_t>(y) * cols_ + x] = TermCell{c, fg_, bg_}; }

void CellScreen::scrollUp() {
  // Dropping the first cols_ cells moves the other rows up by one, and the resize adds the blank
  // bottom row.
  cells_.erase(cells_.begin(), cells_.begin() + cols_);
  cells_.resize(static_cast<size_t>(cols_) * rows_, TermCell{' ', fg_, bg_});
}

void CellScreen::clearCells() {
  for (TermCell& c : cells_) c = TermCell{' ', fg_, bg_};
  ++clears_;
}

TermCell CellScreen::cell(u32 column, u32 row) {
  if (column >= cols_ || row >= rows_) return TermCell();
  return cells_[static_cast<size_t>(row) * cols_ + column];
}

// ---- the queued keyboard ----

TermEvent QueueKeyboard::waitEvent() {
  // The hook runs before the lock is taken, so it may push events itself without deadlock, and an
  // event pushed into an empty queue is answered by this same call.
  if (hook_) hook_();
  std::lock_guard<std::mutex> g(lock_);
  if (events_.empty()) return TermEvent{kTermEventClosed, kTermKeyOther};
  TermEvent e = events_.front();
  events_.pop_front();
  return e;
}

void QueueKeyboard::push(const TermEvent& e) {
  std::lock_guard<std::mutex> g(lock_);
  events_.push_back(e);
}

// ---- decoding key bytes ----

TermEvent KeyDecoder::next() {
  for (;;) {
    int c = readByte();
    if (c < 0) return TermEvent{kTermEventClosed, kTermKeyOther};
    if (c == '\r' || c == '\n') return TermEvent{kTermEventKey, kTermKeyEnter};
    if (c != 0x1B) return TermEvent{kTermEventKey, kTermKeyOther};
    // The byte is only peeked at, so after a lone ESC it stays for the next call: ESC then "x"
    // gives Escape, then another key.
    int introducer = peekByte();
    if (introducer != '[' && introducer != 'O') return TermEvent{kTermEventKey, kTermKeyEscape};
    (void)readByte();
    // Parameters, then one final byte (0x40-0x7E).
    int f = readByte();
    while (f >= 0x20 && f < 0x40) f = readByte();
    // ESC [ 1 ; 5 A skips "1;5" and ends at 'A', which is Up; input that ends inside a sequence
    // counts as closed.
    if (f < 0) return TermEvent{kTermEventClosed, kTermKeyOther};
    if (f == 'A') return TermEvent{kTermEventKey, kTermKeyUp};
    if (f == 'B') return TermEvent{kTermEventKey, kTermKeyDown};
    if (f == 'M' && introducer == 'O') return TermEvent{kTermEventKey, kTermKeyPadEnter};
    return TermEvent{kTermEventKey, kTermKeyOther};
  }
}

}  // namespace termui

// ---- TerminalMan ----

Ref<TerminalMan> TerminalMan::create(bool screen, bool keyboard, bool colours, bool hideCursor) {
  if (::isatty(0) && ::isatty(1)) {
    // Null comes back when, for instance, TERM is unset, empty or "dumb", or another session is
    // live; the stream terminal then takes over.
    Ref<TerminalMan> t = termui::createCursesTerminal(screen, keyboard, colours, hideCursor);
    if (t) return t;
  }
  return termui::createStreamTerminal(screen, keyboard);
}

// ---- HeadlessTerminal ----

namespace {
termui::CellScreen* cells(const Ref<TermScreen>& s) { return static_cast<termui::CellScreen*>(s.get()); }
}  // namespace

Ref<HeadlessTerminal> HeadlessTerminal::create(u32 columns, u32 rows) {
  Ref<HeadlessTerminal> t(new (std::nothrow) HeadlessTerminal());
  if (!t) return nullptr;
  t->screen_ = Ref<TermScreen>(new (std::nothrow) termui::CellScreen(columns, rows));
  t->keyboard_ = Ref<TermKeyboard>(new (std::nothrow) termui::QueueKeyboard());
  if (!t->screen_ || !t->keyboard_) return nullptr;
  return t;
}

void HeadlessTerminal::pushKey(u32 code) { pushEvent(kTermEventKey, code); }

void HeadlessTerminal::pushEvent(u32 kind, u32 code) {
  static_cast<termui::QueueKeyboard*>(keyboard_.get())->push(TermEvent{kind, code});
}

void HeadlessTerminal::onWait(std::function<void()> hook) {
  static_cast<termui::QueueKeyboard*>(keyboard_.get())->onWait(std::move(hook));
}

TermCell HeadlessTerminal::cell(u32 column, u32 row) { return cells(screen_)->cell(column, row); }

std::string HeadlessTerminal::rowText(u32 row) {
  std::string s;
  // A row outside the screen reads as blanks, so its text is empty.
  for (u32 c = 0; c < screen_->columns(); ++c) s += static_cast<char>(cell(c, row).ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string HeadlessTerminal::textUtf8() {
  std::string all;
  for (u32 r = 0; r < screen_->rows(); ++r) {
    const std::string row = rowText(r);
    all += termui::shownUtf8(reinterpret_cast<const u8*>(row.data()), row.size());
    all += '\n';
  }
  while (!all.empty() && all.back() == '\n') all.pop_back();
  return all;
}

std::string HeadlessTerminal::transcriptUtf8() {
  const std::string& t = cells(screen_)->transcript();
  return termui::shownUtf8(reinterpret_cast<const u8*>(t.data()), t.size());
}

u32 HeadlessTerminal::clears() { return cells(screen_)->clears(); }
u32 HeadlessTerminal::cursorColumn() { return cells(screen_)->cursorColumn(); }
u32 HeadlessTerminal::cursorRow() { return cells(screen_)->cursorRow(); }
u64 HeadlessTerminal::bytesWritten() { return cells(screen_)->bytesWritten(); }
