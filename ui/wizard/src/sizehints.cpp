/*
 * Supplies size hints: one stretches a component to its parent's inner width, the others share a
 * class whose minimum size equals its preferred size.
 */
#include "sizehints.h"

#include <algorithm>

namespace {

class FullWidth : public Object, public virtual SizeHint {
 public:
  Dim preferredSize(Comp& c) override {
    Dim n = c.naturalSize();
    if (Ref<Comp> parent = c.parent()) {
      Edges m = c.margins();
      // An inner width of 600 with margins of 10 on both sides gives 580, unless the natural width
      // is larger.
      n.w = std::max(n.w, parent->innerArea().w - m.left - m.right);
    }
    return n;
  }
  Dim minimumSize(Comp& c) override { return c.naturalMinimumSize(); }
  Dim maximumSize(Comp& c) override {
    (void)c;
    return Dim();
  }
};

class MinimumWidth : public Object, public virtual SizeHint {
 public:
  explicit MinimumWidth(i32 width) : width_(width) {}
  Dim preferredSize(Comp& c) override {
    Dim n = c.naturalSize();
    n.w = std::max(n.w, width_);
    return n;
  }
  Dim minimumSize(Comp& c) override { return preferredSize(c); }
  Dim maximumSize(Comp& c) override {
    (void)c;
    return Dim();
  }

 private:
  i32 width_;
};

}  // namespace

Ref<SizeHint> fullWidthHint() { return makeRef<FullWidth>(); }

Ref<SizeHint> minimumWidthHint(i32 width) { return makeRef<MinimumWidth>(width); }

// A width of 0 leaves the natural size unchanged, so the hint only raises the minimum to it.
Ref<SizeHint> rigidHint() { return makeRef<MinimumWidth>(0); }
