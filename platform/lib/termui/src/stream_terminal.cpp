// The terminal of a process without one: the screen is standard output as UTF-8 lines, the
// keyboard standard input.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "termui_impl.h"

namespace termui {
namespace {

bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class StreamScreen : public TermScreen {
 public:
  // Line ends reach the stream as "\n"; a "\r" alone is left out.
  u32 write(const void* buf, u32 len) override {
    const u8* p = static_cast<const u8*>(buf);
    if (!p) return 0;
    std::string text;
    for (u32 i = 0; i < len; ++i)
      if (p[i] != '\r') text += static_cast<char>(p[i]);
    return writeAll(1, shownUtf8(reinterpret_cast<const u8*>(text.data()), text.size())) ? len : 0;
  }
  void clear() override {}
  void moveTo(u32, u32) override {}
  void setColours(u32, u32) override {}
  u32 columns() override { return 80; }
  u32 rows() override { return 25; }
};

class StreamKeyboard : public TermKeyboard, private KeyDecoder {
 public:
  TermEvent waitEvent() override {
    if (closed_) return TermEvent{kTermEventClosed, kTermKeyOther};
    TermEvent e = next();
    closed_ = e.kind == kTermEventClosed;
    return e;
  }

 private:
  int readByte() override {
    if (pending_ >= 0) {
      int c = pending_;
      pending_ = -1;
      return c;
    }
    for (;;) {
      u8 c;
      ssize_t n = ::read(0, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
  }
  int peekByte() override {
    if (pending_ >= 0) return pending_;
    // A lone ESC is told from a sequence by the time the next byte takes.
    pollfd pf{0, POLLIN, 0};
    int r;
    do {
      r = ::poll(&pf, 1, 50);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
    pending_ = readByte();
    return pending_;
  }
  int pending_ = -1;
  bool closed_ = false;
};

}  // namespace

Ref<TerminalMan> createStreamTerminal(bool screen, bool keyboard) {
  Ref<TermScreen> s = screen ? Ref<TermScreen>(new (std::nothrow) StreamScreen()) : nullptr;
  Ref<TermKeyboard> k = keyboard ? Ref<TermKeyboard>(new (std::nothrow) StreamKeyboard()) : nullptr;
  if ((screen && !s) || (keyboard && !k)) return nullptr;
  return Ref<TerminalMan>(new (std::nothrow) BuiltTerminal(s, k));
}

}  // namespace termui
