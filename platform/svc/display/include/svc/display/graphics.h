// Drawing into an image. A Graphics is a short-lived value: it draws into one target image
// through an origin (the position of the area being painted) and a clip rectangle; nothing is
// drawn outside the clip. Colours are 0xRRGGBB numbers and are drawn opaque.
//
// Rectangles are (x, y, width, height) relative to the origin; an outline of Rect(x, y, w, h)
// covers the columns x to x + w - 1 and the rows y to y + h - 1.
#pragma once
#include "lib/gfx/shapes.h"
#include "svc/display/font.h"
#include "svc/display/image.h"

class Graphics {
 public:
  // Draws anywhere in the target, with the origin at its top left corner.
  explicit Graphics(Image& target);

  // A Graphics for the area r (relative to this one's origin): its origin is r's corner and its
  // clip is this clip cut to r.
  Graphics area(const Rect& r) const;
  // The clip rectangle relative to the origin.
  Rect clip() const;
  bool isClippedAway() const { return clip_.isEmpty(); }

  void pixel(i32 x, i32 y, u32 rgb);
  void fill(const Rect& r, u32 rgb);
  // A one-pixel outline along the inside of r.
  void outline(const Rect& r, u32 rgb);
  void hline(i32 x, i32 y, i32 len, u32 rgb);
  void vline(i32 x, i32 y, i32 len, u32 rgb);
  // Text with the top of its line at y; answers the x after the last character. A null font
  // or text draws nothing.
  i32 text(const Ref<Font>& font, const char* s, u32 len, i32 x, i32 y, u32 rgb);
  i32 text(const Ref<Font>& font, const Ref<String>& s, i32 x, i32 y, u32 rgb);
  // The image with its corner at (x, y); transparent pixels are skipped.
  void image(const Image& img, i32 x, i32 y);
  // Part src of the image with its corner at (x, y).
  void image(const Image& img, const Rect& src, i32 x, i32 y);

 private:
  Graphics(Image& target, Point origin, Rect clip) : target_(target), origin_(origin), clip_(clip) {}
  Image& target_;
  Point origin_;  // in target coordinates
  Rect clip_;     // in target coordinates
};
