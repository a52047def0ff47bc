// W32Binary: facts about how the hosted program was started on the Windows host.
#pragma once
#include "basekit/types.h"

class W32Binary {
 public:
  // Whether the host runs the program under its window server (a desktop session) rather than
  // as the host's own shell. On Linux the emulated host says so through the setting
  // TARVIK_W32_WINDOW_SERVER (non-zero); false when not hosted.
  static bool isWindowServer();
};
