/*
 * Measures and places children with the same code for rows and columns, by mapping widths and
 * heights onto a main and a cross axis. The size queries add up lengths along the main axis and
 * take the largest across it. Placing first settles every child's length, since each share depends
 * on the totals of all, and only then walks the line to set bounds. Both work on the visible
 * children alone, so a hidden child takes neither space nor a gap.
 */
#include "lib/gui/arrange/layouts.h"

#include <algorithm>
#include <vector>

namespace {
// A size or position split into the layout's main axis and its cross axis.
struct Axes {
  bool h;
  i32 main(Dim d) const { return h ? d.w : d.h; }
  i32 cross(Dim d) const { return h ? d.h : d.w; }
  i32 mainMargins(const Edges& m) const { return h ? m.left + m.right : m.top + m.bottom; }
  i32 crossMargins(const Edges& m) const { return h ? m.top + m.bottom : m.left + m.right; }
  i32 mainLead(const Edges& m) const { return h ? m.left : m.top; }
  i32 crossLead(const Edges& m) const { return h ? m.top : m.left; }
  // Maps the axes back to x and y: in a column, rect(16, 1, 20, 48) gives Rect(1, 16, 48, 20).
  Rect rect(i32 main, i32 cross, i32 mainLen, i32 crossLen) const {
    return h ? Rect(main, cross, mainLen, crossLen) : Rect(cross, main, crossLen, mainLen);
  }
};

std::vector<Ref<Comp>> shown(Comp& c) {
  std::vector<Ref<Comp>> out;
  for (u32 i = 0; i < c.childCount(); ++i)
    if (c.child(i)->isVisible()) out.push_back(c.child(i));
  return out;
}

Dim measure(Comp& c, bool horizontal, bool minimum) {
  Axes a{horizontal};
  std::vector<Ref<Comp>> kids = shown(c);
  i32 gap = horizontal ? c.gaps().x : c.gaps().y;
  i32 main = 0, cross = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    Dim p = minimum ? kids[i]->minimumSize() : kids[i]->preferredSize();
    Edges m = kids[i]->margins();
    // The gap is counted before each child but the first, so n children have n - 1 gaps.
    main += a.main(p) + a.mainMargins(m) + (i ? gap : 0);
    cross = std::max(cross, a.cross(p) + a.crossMargins(m));
  }
  Edges e = c.innerEdges();
  return horizontal ? Dim(main + e.left + e.right, cross + e.top + e.bottom)
                    : Dim(cross + e.left + e.right, main + e.top + e.bottom);
}
}  // namespace

Dim LineLayout::preferredSize(Comp& c) { return measure(c, horizontal_, false); }
Dim LineLayout::minimumSize(Comp& c) { return measure(c, horizontal_, true); }

void LineLayout::layout(Comp& c) {
  Axes a{horizontal_};
  std::vector<Ref<Comp>> kids = shown(c);
  if (kids.empty()) return;
  Rect in = c.innerArea();
  i32 inMain = horizontal_ ? in.w : in.h, inCross = horizontal_ ? in.h : in.w;
  i32 mainStart = horizontal_ ? in.x : in.y, crossStart = horizontal_ ? in.y : in.x;
  i32 gap = horizontal_ ? c.gaps().x : c.gaps().y;
  size_t n = kids.size();
  std::vector<i32> len(n), minLen(n);
  std::vector<u32> weight(n);
  i64 total = 0, weights = 0;
  for (size_t i = 0; i < n; ++i) {
    len[i] = a.main(kids[i]->preferredSize());
    // Capped at the preferred length, so that len - minLen, what a child can give up, is never
    // negative.
    minLen[i] = std::min(len[i], a.main(kids[i]->minimumSize()));
    weight[i] = kids[i]->stretchAlong(horizontal_);
    weights += weight[i];
    total += len[i] + a.mainMargins(kids[i]->margins()) + (i ? gap : 0);
  }
  i64 extra = inMain - total;
  i32 offset = 0;
  if (extra > 0 && weights > 0) {
    i64 given = 0;
    size_t last = 0;
    for (size_t i = 0; i < n; ++i)
      if (weight[i]) last = i;
    for (size_t i = 0; i < n; ++i) {
      if (!weight[i]) continue;
      // Shares round down and the last stretching child takes the remainder, so the line is filled
      // exactly: 70 spare pixels at weights 1 and 3 give 70 * 1 / 4 = 17, then 70 - 17 = 53.
      i64 share = i == last ? extra - given : extra * weight[i] / weights;
      len[i] += static_cast<i32>(share);
      given += share;
    }
  } else if (extra > 0) {
    u32 align = horizontal_ ? c.alignH() : c.alignV();
    // Both axes' codes are tested, as align may come from either; left, top and fill match neither
    // line and keep offset 0.
    if (align == Comp::kAlignRight || align == Comp::kAlignBottom) offset = static_cast<i32>(extra);
    if (align == Comp::kAlignCenter || align == Comp::kAlignMiddle) offset = static_cast<i32>(extra / 2);
  } else if (extra < 0) {
    i64 room = 0;
    for (size_t i = 0; i < n; ++i) room += len[i] - minLen[i];
    // Capping need at room keeps every child at or above its minimum; any shortage beyond that
    // runs past the end of the inner area.
    i64 need = std::min<i64>(-extra, room), taken = 0;
    for (size_t i = 0; i < n && room > 0; ++i) {
      i64 give = (len[i] - minLen[i]) * need / room;
      len[i] -= static_cast<i32>(give);
      taken += give;
    }
    // Rounding down can leave taken below need: three children that can give 5 each, with 10
    // needed, give 5 * 10 / 15 = 3 each, and the first then gives the missing 1.
    for (size_t i = 0; i < n && taken < need; ++i) {  // the rounding, from the first
      i64 give = std::min<i64>(len[i] - minLen[i], need - taken);
      len[i] -= static_cast<i32>(give);
      taken += give;
    }
  }
  u32 crossAlign = horizontal_ ? c.alignV() : c.alignH();
  i32 pos = mainStart + offset;
  for (size_t i = 0; i < n; ++i) {
    Edges m = kids[i]->margins();
    pos += a.mainLead(m);
    i32 room = inCross - a.crossMargins(m);
    i32 cross = room, at = crossStart + a.crossLead(m);
    if (crossAlign != Comp::kAlignFill) {
      // Never more than the room, so an aligned child that prefers more is cut to fit and at stays
      // at the leading edge.
      cross = std::min(room, a.cross(kids[i]->preferredSize()));
      if (crossAlign == Comp::kAlignRight || crossAlign == Comp::kAlignBottom) at += room - cross;
      if (crossAlign == Comp::kAlignCenter || crossAlign == Comp::kAlignMiddle) at += (room - cross) / 2;
    }
    kids[i]->setBounds(a.rect(pos, at, len[i], cross));
    // The leading margin was already added above, so only the trailing one is left to add.
    pos += len[i] + a.mainMargins(m) - a.mainLead(m) + gap;
  }
}

Ref<HLayout> HLayout::create() { return Ref<HLayout>(new (std::nothrow) HLayout()); }
Ref<VLayout> VLayout::create() { return Ref<VLayout>(new (std::nothrow) VLayout()); }
