// The terminal: the headless screen's cells, colour mapping, key decoding, and the real
// terminal through ncurses in tmux and the plain one through pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "basekit/codepage.h"
#include "termui_impl.h"
#include "tmuxsession.h"

namespace {

// Sends the bytes by length, so a zero or control byte inside the text reaches the screen too;
// text is in the code page, not UTF-8.
void put(const Ref<TermScreen>& s, const std::string& text) { s->write(text.data(), static_cast<u32>(text.size())); }

TEST(HeadlessScreen, LineEndsWrapAndScroll) {
  Ref<HeadlessTerminal> t = HeadlessTerminal::create(10, 3);
  Ref<TermScreen> s = t->screen();
  put(s, "abc\r\ndef");
  EXPECT_EQ(t->rowText(0), "abc");
  EXPECT_EQ(t->rowText(1), "def");
  // "\n" alone keeps the column, "\r" alone the row.
  put(s, "\nX\rY");
  // After "def" the cursor is at (3, 1): "\n" takes it to (3, 2), where X lands, and "\r" takes it
  // back to column 0 for Y.
  EXPECT_EQ(t->rowText(2), "Y  X");
  // The tenth column is written without a wrap; the eleventh character wraps and scrolls.
  s->moveTo(0, 2);
  put(s, "0123456789");
  EXPECT_EQ(t->rowText(2), "0123456789");
  // Row 0 still holds "abc": filling the last column of the bottom row must leave the wrap
  // pending, or the screen would have scrolled already.
  EXPECT_EQ(t->rowText(0), "abc");
  // The pending wrap happens now, before Z is put: everything moves up a row, "abc" is lost, and Z
  // takes column 0 of the new bottom row, leaving the cursor at column 1.
  put(s, "Z");
  EXPECT_EQ(t->rowText(0), "def");
  EXPECT_EQ(t->rowText(1), "0123456789");
  EXPECT_EQ(t->rowText(2), "Z");
  EXPECT_EQ(t->cursorColumn(), 1u);
  EXPECT_EQ(t->cursorRow(), 2u);
}

TEST(HeadlessScreen, ClearFillsTheBackgroundAndColoursStayWithTheirCells) {
  Ref<HeadlessTerminal> t = HeadlessTerminal::create(8, 2);
  Ref<TermScreen> s = t->screen();
  s->setColours(0xFFFFFF, 0x000080);
  // The colours must be set before this, as clear fills with the background current at the time.
  s->clear();
  EXPECT_EQ(t->cell(7, 1).background, 0x000080u);
  s->moveTo(3, 1);
  s->setColours(0x000080, 0xFFFFFF);
  put(s, "ab");
  EXPECT_EQ(t->cell(3, 1).ch, 'a');
  EXPECT_EQ(t->cell(3, 1).foreground, 0x000080u);
  EXPECT_EQ(t->cell(4, 1).background, 0xFFFFFFu);
  // Only columns 3 and 4 were written, so column 5 keeps the navy of the clear.
  EXPECT_EQ(t->cell(5, 1).background, 0x000080u);
  // Moves are cut to the screen.
  s->moveTo(100, 100);
  EXPECT_EQ(t->cursorColumn(), 7u);
  EXPECT_EQ(t->cursorRow(), 1u);
  EXPECT_EQ(t->clears(), 1u);
}

TEST(HeadlessScreen, TheCodePageShowsAsUnicodeAndControlsAsQuestionMarks) {
  Ref<HeadlessTerminal> t = HeadlessTerminal::create(20, 2);
  // 0x81 is the code page's A with ogonek, 0xBD the one-half sign.
  put(t->screen(), std::string("\x81\xBD\x01\x1B\x80x", 6));
  // Six bytes give six characters; the blank for 0x80 shows because x follows it, while the unused
  // rest of the screen adds nothing to the text.
  EXPECT_EQ(t->textUtf8(), "\xC4\x84\xC2\xBD?? x");
}

TEST(HeadlessKeyboard, KeysComeInOrderThenTheInputIsClosed) {
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  t->pushKey(kTermKeyDown);
  t->pushEvent(kTermEventResize, 0);
  Ref<TermKeyboard> k = t->keyboard();
  TermEvent e = k->waitEvent();
  EXPECT_EQ(e.kind, kTermEventKey);
  EXPECT_EQ(e.code, kTermKeyDown);
  EXPECT_EQ(k->waitEvent().kind, kTermEventResize);
  // An empty queue answers closed instead of blocking, and keeps doing so when asked again.
  EXPECT_EQ(k->waitEvent().kind, kTermEventClosed);
  EXPECT_EQ(k->waitEvent().kind, kTermEventClosed);
}

TEST(Colours, NearestOfWhatTheTerminalHas) {
  struct Case {
    u32 rgb, available, index;
    bool bright;
  };
  // Black and white occur twice in the 256 colours (0 and 16, 15 and 231), and the lower index is
  // expected. With 8 colours white is 7 plus bright, while with 16 the bright red is index 9
  // itself and the flag stays false.
  const Case cases[] = {
      {0x000080, 256, 18, false}, {0xC0C0C0, 256, 250, false}, {0x000000, 256, 0, false},
      {0xFFFFFF, 256, 15, false}, {0x000080, 8, 4, false},     {0xFFFFFF, 8, 7, true},
      {0xC0C0C0, 8, 7, false},    {0x000000, 8, 0, false},     {0xFF0000, 16, 9, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unset fails the
    // test.
    bool bright = !c.bright;
    EXPECT_EQ(termui::nearestColour(c.rgb, c.available, &bright), c.index) << std::hex << c.rgb << " " << c.available;
    EXPECT_EQ(bright, c.bright) << std::hex << c.rgb << " " << c.available;
  }
}

class BytesDecoder : public termui::KeyDecoder {
 public:
  explicit BytesDecoder(std::string b) : bytes_(std::move(b)) {}

 private:
  // The cast to u8 keeps bytes from 0x80 up positive, so that 0xFF is not taken for the -1 of the
  // end.
  int readByte() override { return pos_ < bytes_.size() ? static_cast<u8>(bytes_[pos_++]) : -1; }
  int peekByte() override { return pos_ < bytes_.size() ? static_cast<u8>(bytes_[pos_]) : -1; }
  std::string bytes_;
  size_t pos_ = 0;
};

TEST(KeyDecoder, ArrowsEnterEscapeAndTheRest) {
  // CR and LF are an Enter each, not one together. ESC [ 1 ; 5 C must be consumed whole as a
  // single key without a code, or its tail would give extra events before q. The last ESC has
  // nothing after it, so peekByte answers -1 and it counts as Escape.
  BytesDecoder d("\x1b[A\x1b[B\r\n\x1bOM\x1bOA\x1b[1;5Cq\x1b");
  const u32 want[] = {kTermKeyUp, kTermKeyDown, kTermKeyEnter, kTermKeyEnter, kTermKeyPadEnter,
                      kTermKeyUp, kTermKeyOther, kTermKeyOther, kTermKeyEscape};
  for (u32 code : want) {
    TermEvent e = d.next();
    EXPECT_EQ(e.kind, kTermEventKey);
    EXPECT_EQ(e.code, code);
  }
  EXPECT_EQ(d.next().kind, kTermEventClosed);
}

std::string probe() { return std::string(TARVIK_BINARY_DIR) + "/bin/termui-probe"; }

// The probe in a real terminal: texts in the code page shown as their characters, colours as
// the terminal's nearest, keys with their codes.
TEST(CursesTerminal, ShowsTheCodePageInColourAndReadsTheKeys) {
  if (termtest::TmuxSession::tmux().empty()) GTEST_SKIP() << "tmux is not installed";
  termtest::TmuxSession t;
  ASSERT_TRUE(t.start({probe()}, {"TARVIK_ROOT=" + std::string(TARVIK_BINARY_DIR) + "/termui-root"}));
  // The probe writes "ready" after its other texts and just before it starts waiting for keys, so
  // from here on the screen can be checked and keys sent.
  ASSERT_TRUE(t.waitFor("ready")) << t.capture();
  std::string screen = t.capture();
  EXPECT_NE(screen.find("white on navy"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84 \xC2\xBD\""), std::string::npos)
      << screen;
  // Both 0x01 and ESC show as question marks, so the colour sequence after them stays plain text.
  EXPECT_NE(screen.find("control ??[31m end"), std::string::npos) << screen;
  const std::string colours = t.capture(true);
  EXPECT_NE(colours.find("48;5;18m"), std::string::npos) << colours;   // navy
  EXPECT_NE(colours.find("38;5;250m"), std::string::npos) << colours;  // light grey
  struct Key {
    const char* name;
    u32 code;
  };
  const Key keys[] = {{"Up", kTermKeyUp}, {"Down", kTermKeyDown}, {"Enter", kTermKeyEnter},
                      {"KPEnter", kTermKeyPadEnter}, {"x", kTermKeyOther}};
  int n = 0;
  for (const Key& k : keys) {
    ASSERT_TRUE(t.sendKeys({k.name}));
    // The probe rewrites the same row for every event, so each key is awaited before the next is
    // sent; the running number tells a new event from the one before.
    const std::string line = "event 1 " + std::to_string(k.code) + " #" + std::to_string(++n);
    EXPECT_TRUE(t.waitFor(line)) << k.name << "\n" << t.capture();
  }
  ASSERT_TRUE(t.sendKeys({"Escape"}));
  int status = -1;
  ASSERT_TRUE(t.waitExit(&status)) << t.capture();
  EXPECT_EQ(status, 0);
}

// Without a terminal: plain UTF-8 lines on standard output, keys from standard input.
TEST(StreamTerminal, PlainLinesAndKeysFromTheInput) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child must drop its copy of the write end, or its own standard input would never reach
    // the end.
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(probe().c_str(), probe().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // While the parent held this end open, the read loop below would not see the end of the output.
  close(out[1]);
  const std::string keys = "\x1b[B\r";
  ASSERT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  // Closing the input is what gives the probe its closed event and ends it, as no Escape is sent.
  close(in[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  // Reaped only after the output is read to its end, so the child cannot be stuck on a full pipe
  // while the parent waits.
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // Colours and cursor moves leave no trace and "\r\n" comes out as "\n". The three events are the
  // down arrow, Enter for the CR, and the closed input (kind 0).
  EXPECT_EQ(text,
            "white on navy\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84 \xC2\xBD\"\n"
            "navy on white\nlight grey on navy\ncontrol ??[31m end\nready\n"
            "event 1 87 #1   \nevent 1 41 #2   \nevent 0 0 #3   \n");
}

}  // namespace
