/*
 * Draws rectangles, text and images into an Image through an origin and a clip rectangle. Callers
 * give coordinates relative to the origin, while the clip is kept in the target's own coordinates.
 * The clip starts as the whole target and area only narrows it, which is what lets the drawing
 * loops write to the pixel array without further bounds checks.
 */
#include "svc/display/graphics.h"

#include "svc/display/color.h"

Graphics::Graphics(Image& target)
    : target_(target),
      origin_(0, 0),
      clip_(0, 0, static_cast<i32>(target.width()), static_cast<i32>(target.height())) {}

Graphics Graphics::area(const Rect& r) const {
  // The new origin is the unclipped corner of r, so a partly hidden area still draws its content
  // at the right place.
  Rect abs = r.moved(origin_.x, origin_.y);
  return Graphics(target_, abs.pos(), clip_.intersect(abs));
}

Rect Graphics::clip() const { return clip_.moved(-origin_.x, -origin_.y); }

void Graphics::pixel(i32 x, i32 y, u32 rgb) {
  Point p(x + origin_.x, y + origin_.y);
  if (clip_.contains(p)) target_.data()[static_cast<u64>(p.y) * target_.width() + p.x] =
      Color::pixel(rgb);
}

void Graphics::fill(const Rect& r, u32 rgb) {
  Rect a = r.moved(origin_.x, origin_.y).intersect(clip_);
  if (a.isEmpty()) return;
  u32 px = Color::pixel(rgb);
  u32* base = target_.data();
  for (i32 y = a.y; y < a.bottom(); ++y) {
    u32* row = base + static_cast<u64>(y) * target_.width();
    for (i32 x = a.x; x < a.right(); ++x) row[x] = px;
  }
}

void Graphics::outline(const Rect& r, u32 rgb) {
  if (r.isEmpty()) return;
  hline(r.x, r.y, r.w, rgb);
  // The conditions keep thin rectangles from being drawn twice or with negative lengths. A 4 x 4
  // outline draws rows 0 and 3 in full, then columns 0 and 3 for the two rows between.
  if (r.h > 1) hline(r.x, r.bottom() - 1, r.w, rgb);
  if (r.h > 2) {
    vline(r.x, r.y + 1, r.h - 2, rgb);
    if (r.w > 1) vline(r.right() - 1, r.y + 1, r.h - 2, rgb);
  }
}

void Graphics::hline(i32 x, i32 y, i32 len, u32 rgb) { fill(Rect(x, y, len, 1), rgb); }
void Graphics::vline(i32 x, i32 y, i32 len, u32 rgb) { fill(Rect(x, y, 1, len), rgb); }

i32 Graphics::text(const Ref<Font>& font, const char* s, u32 len, i32 x, i32 y, u32 rgb) {
  if (!font || !s) return x;
  u32 px = Color::pixel(rgb);
  i32 h = static_cast<i32>(font->height());
  Rect line = clip_.intersect(Rect(clip_.x, y + origin_.y, clip_.w, h));
  u32* base = target_.data();
  for (u32 i = 0; i < len; ++i) {
    u32 w = 0;
    const u8* rows = font->glyph(static_cast<u8>(s[i]), &w);
    // A character without a glyph or usable default takes no space, as in Font::width.
    if (!rows) continue;
    i32 gx = x + origin_.x;
    Rect g = Rect(gx, y + origin_.y, static_cast<i32>(w), h).intersect(line);
    if (!g.isEmpty()) {
      u32 stride = (w + 7) / 8;
      for (i32 ty = g.y; ty < g.bottom(); ++ty) {
        const u8* row = rows + static_cast<u32>(ty - (y + origin_.y)) * stride;
        u32* out = base + static_cast<u64>(ty) * target_.width();
        for (i32 tx = g.x; tx < g.right(); ++tx) {
          u32 col = static_cast<u32>(tx - gx);
          // The leftmost column is the top bit: column 9 is byte 1, mask 0x40.
          if (row[col >> 3] & (0x80u >> (col & 7))) out[tx] = px;
        }
      }
    }
    x += static_cast<i32>(w);
  }
  return x;
}

i32 Graphics::text(const Ref<Font>& font, const Ref<String>& s, i32 x, i32 y, u32 rgb) {
  return s ? text(font, s->chars(), s->length(), x, y, rgb) : x;
}

void Graphics::image(const Image& img, i32 x, i32 y) {
  image(img, Rect(0, 0, static_cast<i32>(img.width()), static_cast<i32>(img.height())), x, y);
}

void Graphics::image(const Image& img, const Rect& src, i32 x, i32 y) {
  Rect s = src.intersect(Rect(0, 0, static_cast<i32>(img.width()), static_cast<i32>(img.height())));
  if (s.isEmpty()) return;
  // Cropping the source at its left or top shifts the destination equally: with src.x = -2, s.x is
  // 0 and drawing starts 2 pixels further right.
  i32 dx = x + origin_.x + (s.x - src.x), dy = y + origin_.y + (s.y - src.y);
  Rect d = Rect(dx, dy, s.w, s.h).intersect(clip_);
  if (d.isEmpty()) return;
  const u32* in = img.data();
  u32* out = target_.data();
  for (i32 ty = d.y; ty < d.bottom(); ++ty) {
    const u32* srow = in + static_cast<u64>(s.y + (ty - dy)) * img.width() + s.x;
    u32* drow = out + static_cast<u64>(ty) * target_.width();
    for (i32 tx = d.x; tx < d.right(); ++tx) {
      u32 p = srow[tx - dx];
      // No blending: a pixel with alpha 0 is skipped, and one with any other alpha is written
      // fully opaque.
      if (p >> 24) drow[tx] = p | 0xFF000000u;
    }
  }
}
