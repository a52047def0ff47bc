// Plain geometry values of the window system: a point, a size and a rectangle in pixels.
// They are values (copied, never shared), so they carry no reference count and need no lock.
// Coordinates grow to the right and downwards; a rectangle holds the pixels from (x, y) up to,
// not including, (x + w, y + h).
#pragma once
#include "basekit/types.h"

struct Point {
  i32 x = 0;
  i32 y = 0;
  constexpr Point() = default;
  constexpr Point(i32 px, i32 py) : x(px), y(py) {}
  // This point seen from o: (x - o.x, y - o.y).
  constexpr Point sub(const Point& o) const { return Point(x - o.x, y - o.y); }
  constexpr Point add(const Point& o) const { return Point(x + o.x, y + o.y); }
  constexpr bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// A size. Negative values never occur: the constructor takes them as 0.
struct Dim {
  i32 w = 0;
  i32 h = 0;
  constexpr Dim() = default;
  constexpr Dim(i32 width, i32 height) : w(width < 0 ? 0 : width), h(height < 0 ? 0 : height) {}
  constexpr bool isEmpty() const { return w == 0 || h == 0; }
  constexpr bool operator==(const Dim& o) const { return w == o.w && h == o.h; }
};

struct Rect {
  i32 x = 0;
  i32 y = 0;
  i32 w = 0;
  i32 h = 0;
  constexpr Rect() = default;
  constexpr Rect(i32 px, i32 py, i32 width, i32 height)
      : x(px), y(py), w(width < 0 ? 0 : width), h(height < 0 ? 0 : height) {}
  constexpr Rect(const Point& p, const Dim& d) : x(p.x), y(p.y), w(d.w), h(d.h) {}

  constexpr Point pos() const { return Point(x, y); }
  constexpr Dim size() const { return Dim(w, h); }
  constexpr i32 right() const { return x + w; }    // first column outside
  constexpr i32 bottom() const { return y + h; }   // first row outside
  constexpr bool isEmpty() const { return w <= 0 || h <= 0; }
  constexpr bool contains(const Point& p) const {
    return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h;
  }
  constexpr bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && w == o.w && h == o.h;
  }
  // The common part of both (empty, at this rectangle's position, when they do not meet).
  Rect intersect(const Rect& o) const;
  // The smallest rectangle that holds both; an empty one does not count.
  Rect unite(const Rect& o) const;
  Rect moved(i32 dx, i32 dy) const { return Rect(x + dx, y + dy, w, h); }
  // Shrunk by the given amounts on each side (never below an empty size).
  Rect inset(i32 left, i32 top, i32 right, i32 bottom) const;
};
