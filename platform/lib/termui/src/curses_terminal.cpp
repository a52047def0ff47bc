// The real terminal through ncurses (wide characters: the code page is shown as Unicode).
//
// While ncurses has the terminal, the process's standard error (the platform's debug output)
// would scribble over the screen; when it is the terminal it goes to ROOT/debug/PROGRAM.log
// instead, and comes back when the terminal is given back.
#define _XOPEN_SOURCE_EXTENDED 1
#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/ncurses.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "termui_impl.h"

extern char* program_invocation_short_name;

namespace termui {
namespace {

std::mutex gSessionLock;
bool gSessionLive = false;

// The debug output's file while ncurses has the terminal.
int debugFile() {
  Ref<String> root = Settings::rootFolder();
  if (!root) return -1;
  std::string dir = std::string(root->chars()) + "/debug";
  ::mkdir(dir.c_str(), 0700);
  std::string name = program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name : "program";
  for (char& c : name)
    if (c == '/') c = '_';
  return ::open((dir + "/" + name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// One ncurses session: the screen's state, the colour pairs, the moved standard error.
class CursesSession : public Object {
 public:
  static Ref<CursesSession> open(bool colours, bool hideCursor) {
    {
      std::lock_guard<std::mutex> g(gSessionLock);
      if (gSessionLive) return nullptr;
      gSessionLive = true;
    }
    Ref<CursesSession> s(new (std::nothrow) CursesSession());
    if (!s) {
      std::lock_guard<std::mutex> g(gSessionLock);
      gSessionLive = false;
      return nullptr;
    }
    // A session that did not start gives the flag back as it goes.
    if (!s->start(colours, hideCursor)) return nullptr;
    return s;
  }

  ~CursesSession() override {
    if (screen_) {
      // The last screen's text stays in the terminal once ncurses has given it back, so that
      // the program's last words can be read.
      const std::string last = screenText();
      endwin();
      delscreen(screen_);
      std::fwrite(last.data(), 1, last.size(), stdout);
      std::fflush(stdout);
    }
    if (savedErr_ >= 0) {
      ::dup2(savedErr_, 2);
      ::close(savedErr_);
    }
    std::lock_guard<std::mutex> g(gSessionLock);
    gSessionLive = false;
  }

  // The pair for these colours and whether it needs the bold attribute (8-colour terminals).
  short pairFor(u32 fg, u32 bg, bool* bold) {
    *bold = false;
    if (!colours_) return 0;
    bool bright = false;
    const u32 f = nearestColour(fg, static_cast<u32>(COLORS), &bright);
    const u32 b = nearestColour(bg, static_cast<u32>(COLORS));
    *bold = bright;
    const u64 key = u64{f} << 32 | b;
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    if (nextPair_ >= COLOR_PAIRS || nextPair_ > 0x7FFF) return 0;
    short p = static_cast<short>(nextPair_++);
    init_pair(p, static_cast<short>(f), static_cast<short>(b));
    pairs_[key] = p;
    return p;
  }

 private:
  CursesSession() = default;

  // The screen's rows as UTF-8 lines, trailing blanks and empty rows left out.
  static std::string screenText() {
    const int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
    std::string all, pending;
    std::vector<wchar_t> buf(static_cast<size_t>(cols > 0 ? cols : 0) + 1);
    for (int y = 0; y < rows && cols > 0; ++y) {
      std::fill(buf.begin(), buf.end(), L'\0');
      if (mvwinnwstr(stdscr, y, 0, buf.data(), cols) == ERR) continue;
      std::string row;
      for (int x = 0; x < cols && buf[static_cast<size_t>(x)]; ++x) {
        char mb[MB_LEN_MAX];
        std::mbstate_t st{};
        const size_t n = std::wcrtomb(mb, buf[static_cast<size_t>(x)], &st);
        if (n != static_cast<size_t>(-1)) row.append(mb, n);
      }
      while (!row.empty() && row.back() == ' ') row.pop_back();
      pending += row;
      pending += '\n';
      if (!row.empty()) {
        all += pending;
        pending.clear();
      }
    }
    return all;
  }

  bool start(bool colours, bool hideCursor) {
    // Unicode output needs a UTF-8 locale; without one from the environment, C.UTF-8.
    std::setlocale(LC_ALL, "");
    const char* cs = nl_langinfo(CODESET);
    if (!cs || std::strcmp(cs, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) return false;
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Sequences a terminal may send whether or not its description names them (tmux's names no
    // keypad Enter; some terminals keep the arrows in cursor mode).
    define_key("\033OM", KEY_ENTER);
    define_key("\033[A", KEY_UP);
    define_key("\033[B", KEY_DOWN);
    set_escdelay(25);
    scrollok(stdscr, FALSE);
    if (hideCursor) curs_set(0);
    if (colours && has_colors() && start_color() == OK) colours_ = true;
    if (::isatty(2)) {
      int f = debugFile();
      if (f >= 0) {
        savedErr_ = ::dup(2);
        ::dup2(f, 2);
        ::close(f);
      }
    }
    return true;
  }

  SCREEN* screen_ = nullptr;
  bool colours_ = false;
  std::map<u64, short> pairs_;
  int nextPair_ = 1;
  int savedErr_ = -1;
};

class CursesScreen : public GridScreen {
 public:
  explicit CursesScreen(const Ref<CursesSession>& s) : session_(s) {}
  u32 columns() override {
    int c = getmaxx(stdscr);
    return c > 0 ? static_cast<u32>(c) : 1;
  }
  u32 rows() override {
    int r = getmaxy(stdscr);
    return r > 0 ? static_cast<u32>(r) : 1;
  }

 protected:
  void putCell(u32 x, u32 y, u8 c) override {
    bool bold = false;
    short pair = session_->pairFor(fg_, bg_, &bold);
    wchar_t w[2] = {static_cast<wchar_t>(shownCodePoint(c)), 0};
    cchar_t cc;
    setcchar(&cc, w, bold ? A_BOLD : A_NORMAL, pair, nullptr);
    // The bottom-right cell takes its character without scrolling (scrolling is off; the call
    // answers an error for the cursor it cannot advance).
    mvwadd_wch(stdscr, static_cast<int>(y), static_cast<int>(x), &cc);
  }
  void scrollUp() override {
    setBackground();
    scrollok(stdscr, TRUE);
    wscrl(stdscr, 1);
    scrollok(stdscr, FALSE);
  }
  void clearCells() override {
    setBackground();
    werase(stdscr);
  }
  void show() override {
    wmove(stdscr, static_cast<int>(cursorRow()), static_cast<int>(cursorColumn() < columns() ? cursorColumn() : columns() - 1));
    wrefresh(stdscr);
  }

 private:
  void setBackground() {
    bool bold = false;
    short pair = session_->pairFor(fg_, bg_, &bold);
    wbkgdset(stdscr, static_cast<chtype>(' ') | COLOR_PAIR(pair));
  }
  Ref<CursesSession> session_;
};

class CursesKeyboard : public TermKeyboard {
 public:
  explicit CursesKeyboard(const Ref<CursesSession>& s) : session_(s) {}
  TermEvent waitEvent() override {
    for (u32 errors = 0; !closed_;) {
      wint_t ch = 0;
      int r = wget_wch(stdscr, &ch);
      if (r == ERR) {
        // Blocking reads fail only when the input has gone.
        if (++errors >= 3) closed_ = true;
        continue;
      }
      if (r == KEY_CODE_YES) {
        if (ch == KEY_UP) return key(kTermKeyUp);
        if (ch == KEY_DOWN) return key(kTermKeyDown);
        if (ch == KEY_ENTER) return key(kTermKeyPadEnter);
        if (ch == KEY_RESIZE) return TermEvent{kTermEventResize, kTermKeyOther};
        return key(kTermKeyOther);
      }
      if (ch == '\r' || ch == '\n') return key(kTermKeyEnter);
      if (ch == 0x1B) return key(kTermKeyEscape);
      return key(kTermKeyOther);
    }
    return TermEvent{kTermEventClosed, kTermKeyOther};
  }

 private:
  static TermEvent key(u32 code) { return TermEvent{kTermEventKey, code}; }
  Ref<CursesSession> session_;
  bool closed_ = false;
};

}  // namespace

Ref<TerminalMan> createCursesTerminal(bool screen, bool keyboard, bool colours, bool hideCursor) {
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return nullptr;
  Ref<CursesSession> s = CursesSession::open(colours, hideCursor);
  if (!s) return nullptr;
  Ref<TermScreen> sc = screen ? Ref<TermScreen>(new (std::nothrow) CursesScreen(s)) : nullptr;
  Ref<TermKeyboard> k = keyboard ? Ref<TermKeyboard>(new (std::nothrow) CursesKeyboard(s)) : nullptr;
  if ((screen && !sc) || (keyboard && !k)) return nullptr;
  return Ref<TerminalMan>(new (std::nothrow) BuiltTerminal(sc, k));
}

}  // namespace termui
