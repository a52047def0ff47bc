// termui-probe: shows a few texts in colours and writes every keyboard event it gets on the
// screen ("event KIND CODE"), until Escape or the end of the input. The terminal tests run it
// in tmux and through pipes.
#include <string>

#include "basekit/codepage.h"
#include "lib/termui/terminal.h"

namespace {
void put(const Ref<TermScreen>& s, const std::string& codePageText) { s->write(codePageText.data(), static_cast<u32>(codePageText.size())); }

std::string codePage(const char* utf8) {
  Ref<String> t = CodePage::fromUtf8(utf8, static_cast<u32>(std::string(utf8).size()));
  return std::string(t->chars(), t->length());
}
}  // namespace

int main() {
  int events = 0;
  {
    Ref<TerminalMan> t = TerminalMan::create(true, true, true, true);
    if (!t) return 1;
    Ref<TermScreen> s = t->screen();
    Ref<TermKeyboard> k = t->keyboard();
    s->setColours(0xFFFFFF, 0x000080);
    s->clear();
    put(s, "white on navy\r\n");
    put(s, codePage("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84 \xC2\xBD\"\r\n"));
    s->setColours(0x000080, 0xFFFFFF);
    put(s, "navy on white\r\n");
    s->setColours(0xC0C0C0, 0x000080);
    put(s, "light grey on navy\r\n");
    put(s, std::string("control \x01\x1b[31m end\r\n"));
    s->moveTo(0, 10);
    put(s, "ready\r\n");
    for (;;) {
      TermEvent e = k->waitEvent();
      ++events;
      s->moveTo(0, 11);
      put(s, "event " + std::to_string(e.kind) + " " + std::to_string(e.code) + " #" + std::to_string(events) + "   \r\n");
      if (e.kind == kTermEventClosed || (e.kind == kTermEventKey && e.code == kTermKeyEscape)) break;
    }
  }
  return 0;
}
