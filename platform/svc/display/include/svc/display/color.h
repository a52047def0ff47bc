// Colours of the display service. The window system speaks of colours as 0xRRGGBB numbers; the
// frame buffer and images hold 0xAARRGGBB pixels, where an alpha of 0 is a transparent pixel
// (GIF transparency) and 0xFF an opaque one. There is no blending between the two.
#pragma once
#include "basekit/types.h"

class Color {
 public:
  static constexpr u32 rgb(u32 r, u32 g, u32 b) {
    return ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
  }
  // The opaque pixel of a 0xRRGGBB colour (the top byte is ignored).
  static constexpr u32 pixel(u32 rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }
  static constexpr u32 kTransparent = 0;
};
