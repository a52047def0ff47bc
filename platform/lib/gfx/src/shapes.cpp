/*
 * Rectangle arithmetic that leaves its operands alone: it compares edges, with right and bottom
 * lying one past the last pixel, and turns the result back into a corner and a size.
 */
#include "lib/gfx/shapes.h"

namespace {
i32 maxI(i32 a, i32 b) { return a > b ? a : b; }
i32 minI(i32 a, i32 b) { return a < b ? a : b; }
}  // namespace

Rect Rect::intersect(const Rect& o) const {
  i32 l = maxI(x, o.x), t = maxI(y, o.y);
  i32 r = minI(right(), o.right()), b = minI(bottom(), o.bottom());
  // Rectangles that merely touch, with r equal to l, share no pixel and give an empty result.
  if (r <= l || b <= t) return Rect(x, y, 0, 0);
  return Rect(l, t, r - l, b - t);
}

Rect Rect::unite(const Rect& o) const {
  // Without these checks an empty operand would still stretch the result to its corner.
  if (o.isEmpty()) return *this;
  if (isEmpty()) return o;
  i32 l = minI(x, o.x), t = minI(y, o.y);
  return Rect(l, t, maxI(right(), o.right()) - l, maxI(bottom(), o.bottom()) - t);
}

Rect Rect::inset(i32 left, i32 top, i32 r, i32 b) const {
  return Rect(x + left, y + top, w - left - r, h - top - b);
}
