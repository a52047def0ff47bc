// lib.gui.arrange: the row and column layouts.
//
// HLayout places a container's visible children left to right, VLayout top to bottom, each
// with its margins and with the container's gap (Comp::setGaps: the horizontal gap in a row,
// the vertical one in a column) between two neighbours, inside the container's insets and
// border. Along the line a child takes its preferred size; spare space goes to the children
// with a stretch weight along that axis in proportion to the weights (the last one takes the
// rounding), or, when none stretches, the children stand together where the container's
// alignment of that axis puts them. When space is short, children give up space down to their
// minimum sizes, in proportion to what each can give; what still does not fit is cut off at the
// end. Across the line each child fills the container (alignment 0) or takes its preferred
// size at the aligned place (see Comp::setAlign).
//
// Layouts hold no state of their own: one may serve any number of containers.
#pragma once
#include "lib/gui/core/comp.h"

class LineLayout : public Object, public virtual Layout {
 public:
  Dim preferredSize(Comp& c) override;
  Dim minimumSize(Comp& c) override;
  void layout(Comp& c) override;

 protected:
  explicit LineLayout(bool horizontal) : horizontal_(horizontal) {}

 private:
  bool horizontal_;
};

class HLayout : public LineLayout {
 public:
  static Ref<HLayout> create();

 private:
  HLayout() : LineLayout(true) {}
};

class VLayout : public LineLayout {
 public:
  static Ref<VLayout> create();

 private:
  VLayout() : LineLayout(false) {}
};
