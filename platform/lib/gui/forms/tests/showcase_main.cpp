// gui-showcase: shows the showcase screen (showcase.h) and says when it stands.
//
//     gui-showcase headless OUT.png   the headless screen's picture into OUT.png
//     gui-showcase sdl READY          a real window (TARVIK_DISPLAY=sdl); READY is written when
//                                     the screen has been shown, then it stays until killed
#include <cstdio>
#include <cstring>

#include "basekit/basekit.h"
#include "lib/gui/core/app.h"
#include "lib/gui/core/probe.h"
#include "showcase.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gui-showcase headless OUT.png | sdl READY\n");
    return 2;
  }
  bool headless = std::strcmp(argv[1], "headless") == 0;
  if (headless && !GuiProbe::useHeadless()) return 1;
  {
    AppLock l;
    buildShowcase();
  }
  if (!GuiProbe::pumpUntilIdle()) return 1;
  if (headless) return GuiProbe::screenshot(argv[2]) ? 0 : 1;
  if (std::strcmp(GuiProbe::backend(), "sdl") != 0) {
    std::fprintf(stderr, "gui-showcase: no SDL window (%s)\n", GuiProbe::backend());
    return 3;
  }
  // Once more: the window manager of the X server may ask for a repaint after the first.
  Clock::sleep(300);
  if (!GuiProbe::pumpUntilIdle()) return 1;
  FILE* f = std::fopen(argv[2], "w");
  if (!f) return 1;
  std::fputs("ready\n", f);
  std::fclose(f);
  for (;;) Clock::sleep(1000);
}
