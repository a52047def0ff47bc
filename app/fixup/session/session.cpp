// tarvik-session: the interactive program on the headless screen, driven by a recorded session
// of clicks and keys as a person would give them, with a screenshot after the steps that ask
// for one. It is what tools/run shows when there is no display.
//
// Usage: tarvik-session SCRIPT SHOT_DIR
// The script has one step a line ("#" begins a comment line); TEXT is what a widget shows,
// exactly, in UTF-8:
//   wait TEXT          until something shows TEXT (up to 300 s of real time)
//   gone TEXT          until nothing shows TEXT any more (up to 300 s)
//   click TEXT         a click on what shows TEXT
//   row PART           a click on the first enabled list row whose text holds PART (one in view)
//   at X Y             a click at a point of the screen (a picture button)
//   field N            a click into the N-th input field showing (from 1, topmost window first)
//   key NAME           a key press: Enter, Escape, Tab, Space, Up, Down, Left, Right, Home, End
//   type TEXT          the text typed through the keyboard layout
//   shot NAME          the screen as SHOT_DIR/NN-NAME.png (NN counts the shots from 01)
// The first step that cannot be done ends the session with exit code 1, after a screenshot
// SHOT_DIR/failed.png; a session played to its end exits 0.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/core/ports.h"
#include "app/core/startup.h"
#include "basekit/codepage.h"
#include "lib/gui/core/app.h"
#include "lib/gui/core/probe.h"
#include "lib/gui/forms/forms.h"
#include "svc/hid/keys.h"

namespace {

constexpr int kWaitMs = 300000;

// Polls until the condition holds, letting the event thread handle what is pending each round.
template <class F>
bool until(F holds, int realMs) {
  for (int waited = 0; waited <= realMs; waited += 100) {
    GuiProbe::pumpUntilIdle();
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool clickRow(const std::string& part) {
  for (const Ref<Comp>& c : GuiProbe::findKind("TextList")) {
    Ref<TextList> list = c.cast<TextList>();
    if (!list) continue;
    const Description d = GuiProbe::describe(c);
    for (size_t i = 0; i < d.rows.size(); ++i) {
      if (i < d.rowEnabled.size() && !d.rowEnabled[i]) continue;
      if (!d.rows[i] || CodePage::toUtf8(*d.rows[i]).find(part) == std::string::npos) continue;
      Rect r;
      i32 h = 0;
      {
        AppLock lock;  // the list's place and rows are the event thread's
        r = c->screenBounds();
        h = list->rowHeight();
      }
      return GuiProbe::click(r.x + 8, r.y + static_cast<i32>(i) * h + h / 2);
    }
  }
  return false;
}

bool keyByName(const std::string& name) {
  static const struct {
    const char* name;
    u32 code;
  } keys[] = {{"Enter", Key::kEnter}, {"Escape", Key::kEscape}, {"Tab", Key::kTab},
              {"Space", Key::kSpace}, {"Up", Key::kUp},         {"Down", Key::kDown},
              {"Left", Key::kLeft},   {"Right", Key::kRight},   {"Home", Key::kHome},
              {"End", Key::kEnd}};
  for (const auto& k : keys)
    if (name == k.name) return GuiProbe::key(k.code);
  return false;
}

bool step(const std::string& verb, const std::string& arg, const std::string& shots, int* shot) {
  GuiProbe::pumpUntilIdle();  // what the step before caused is on the screen
  if (verb == "wait") return until([&] { return GuiProbe::find(arg.c_str()) != nullptr; }, kWaitMs);
  if (verb == "gone") return until([&] { return GuiProbe::find(arg.c_str()) == nullptr; }, kWaitMs);
  if (verb == "click") {
    Ref<Comp> c = GuiProbe::find(arg.c_str());
    return c && GuiProbe::isEnabled(c) && GuiProbe::click(c);
  }
  if (verb == "row") return clickRow(arg);
  if (verb == "at") {
    int x = 0, y = 0;
    return std::sscanf(arg.c_str(), "%d %d", &x, &y) == 2 && GuiProbe::click(x, y);
  }
  if (verb == "field") {
    const std::vector<Ref<Comp>> fields = GuiProbe::findKind("InputFld");
    const size_t n = static_cast<size_t>(std::atoi(arg.c_str()));
    return n >= 1 && n <= fields.size() && GuiProbe::click(fields[n - 1]);
  }
  if (verb == "key") return keyByName(arg);
  if (verb == "type") return GuiProbe::type(arg.c_str());
  if (verb == "shot") {
    char name[16];
    std::snprintf(name, sizeof name, "%02d-", ++*shot);
    return GuiProbe::screenshot((shots + "/" + name + arg + ".png").c_str());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarvik-session SCRIPT SHOT_DIR\n");
    return 2;
  }
  std::ifstream script(argv[1]);
  if (!script) {
    std::fprintf(stderr, "tarvik-session: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string shots = argv[2];
  if (!GuiProbe::useHeadless()) {
    std::fprintf(stderr, "tarvik-session: the headless screen is not available\n");
    return 2;
  }
  if (tarvikMain(makeWindowPorts(), makeLumoraPort()) != 0) return 1;

  std::string line;
  int number = 0, shot = 0;
  while (std::getline(script, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string verb, arg;
    in >> verb;
    std::getline(in >> std::ws, arg);
    std::fprintf(stderr, "tarvik-session: %d: %s\n", number, line.c_str());
    if (!step(verb, arg, shots, &shot)) {
      std::fprintf(stderr, "tarvik-session: step %d failed: %s\n", number, line.c_str());
      GuiProbe::pumpUntilIdle();
      GuiProbe::screenshot((shots + "/failed.png").c_str());
      _exit(1);
    }
  }
  std::fprintf(stderr, "tarvik-session: played to the end, %d screenshots in %s\n", shot, shots.c_str());
  // The window system's threads are not joined: the process ends here, as the program's does
  // when its window is closed.
  _exit(0);
}
