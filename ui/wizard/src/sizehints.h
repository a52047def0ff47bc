// Size hints of the wizard's own: the wizard page and the side panel take the whole width of
// the main window's content, whatever their content needs, so that they line up and keep their
// width from step to step; value boxes keep a width of their own so that a table of changing
// values does not jump.
#pragma once
#include "lib/gui/core/comp.h"

// The preferred size of the component's content, widened to the parent's inner width (less the
// component's margins).
Ref<SizeHint> fullWidthHint();
// The preferred size of the component's content, at least width pixels wide; it gives up none
// of it when space is short.
Ref<SizeHint> minimumWidthHint(i32 width);
// The preferred size of the component's content, which it never gives up (a column of labels and
// pictures beside a list that can give up space instead).
Ref<SizeHint> rigidHint();
