/*
 * True only when both Sys::info(40) and the setting are non-zero.
 */
#include "lib/hostwin/w32binary.h"

#include "basekit/sys.h"

bool W32Binary::isWindowServer() {
  return Sys::info(40) != 0 && Settings::number("TARVIK_W32_WINDOW_SERVER", 0) != 0;
}
