// tarvik: the interactive program.
#include "app/core/startup.h"
#include "basekit/basekit.h"

int main() {
  int code = tarvikMain(makeWindowPorts(), makeLumoraPort());
  if (code != 0) return code;
  // The window system's event thread serves from here on; the process lives while it does (it
  // ends the process when the main window is closed on the final screen).
  for (;;) Thd::sleep(60000);
}
