/*
 * Keeps the component tree of a window and answers for its sizes, placement, painting and hit
 * testing. A parent holds its children by reference, while a child knows its parent only by a
 * plain pointer that insertion sets and removal clears. Preferred and minimum sizes are gathered
 * from the children upward; bounds are then handed downward by doLayout. The root alone leads to
 * the Frame, whose focus pointer must be cleared before a component leaves the tree. The layout
 * and look setters only store a value and mark the screen dirty; Frame::paint lays out again
 * before it draws.
 */
#include "lib/gui/core/comp.h"

#include <algorithm>

#include "lib/gui/core/frame.h"
#include "winsys.h"

namespace {
// Two of these still add up within an i32: 0x3FFFFFFF twice is 0x7FFFFFFE.
constexpr i32 kUnbounded = 0x3FFFFFFF;

// Walks up from inner, so a component counts as containing itself.
bool contains(const Comp* outer, const Comp* inner) {
  for (const Comp* c = inner; c; c = c->parent().get())
    if (c == outer) return true;
  return false;
}
}  // namespace

Comp::Comp() : events_(EventNode::create()), mouseEvents_(EventNode::create()) {}

Comp::~Comp() {
  // A child that someone else still holds outlives this parent and must not keep a dangling
  // pointer to it.
  for (Ref<Comp>& c : children_) c->parent_ = nullptr;
}

Ref<Comp> Comp::create() { return Ref<Comp>(new (std::nothrow) Comp()); }

void Comp::post(const Ref<Event>& ev) {
  if (!ev) return;
  ev->setComponent(Ref<Comp>(this));
  events_->post(ev);
}

// --- tree ---------------------------------------------------------------------------------

void Comp::detachFromParent() {
  if (!parent_) return;
  // The parent's list may hold the last reference, and this object must survive its own removal.
  Ref<Comp> keep(this);
  parent_->remove(keep);
}

void Comp::insertComp(u32 index, const Ref<Comp>& child) {
  // Refusing the component itself and its ancestors keeps the tree free of cycles, on which the
  // walks up the parents would never end.
  if (!child || child.get() == this || contains(child.get(), this)) return;
  // The argument may refer to an entry of the very list that detaching changes, so a copy is used
  // from here on.
  Ref<Comp> keep = child;
  keep->detachFromParent();
  // The index is checked after detaching, since a move within the same parent shortens the list:
  // with A, B, C, inserting A at 3 finds two children left, becomes 2 and gives B, C, A.
  if (index > children_.size()) index = static_cast<u32>(children_.size());
  children_.insert(children_.begin() + index, keep);
  keep->parent_ = this;
  repaint();
}

void Comp::removeAt(u32 index) {
  if (index >= children_.size()) return;
  Ref<Comp> c = children_[index];
  // The focus is cleared while the child is still linked, because contains climbs the parent
  // pointers from the focused component. Left alone, the frame would keep a plain pointer to a
  // component that may be destroyed.
  if (Frame* f = rootFrame()) {
    if (f->rawFocus() && contains(c.get(), f->rawFocus())) f->setFocusOwner(nullptr);
  }
  children_.erase(children_.begin() + index);
  c->parent_ = nullptr;
  repaint();
}

void Comp::remove(const Ref<Comp>& child) {
  i32 i = indexOf(child);
  if (i >= 0) removeAt(static_cast<u32>(i));
}

void Comp::removeAll() {
  while (!children_.empty()) removeAt(static_cast<u32>(children_.size() - 1));
}

Ref<Comp> Comp::child(u32 index) const {
  return index < children_.size() ? children_[index] : nullptr;
}

i32 Comp::indexOf(const Ref<Comp>& child) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child.get()) return static_cast<i32>(i);
  return -1;
}

Ref<Comp> Comp::parent() const { return Ref<Comp>(parent_); }

// Only the root's ownerFrame_ is consulted; the result is null for a tree that is not in a frame.
Frame* Comp::rootFrame() const {
  const Comp* c = this;
  while (c->parent_) c = c->parent_;
  return c->ownerFrame_;
}

Ref<Frame> Comp::frame() const { return Ref<Frame>(rootFrame()); }

// --- layout settings ----------------------------------------------------------------------

void Comp::setLayout(const Ref<Layout>& layout) {
  layout_ = layout;
  repaint();
}
void Comp::setMargins(i32 l, i32 t, i32 r, i32 b) {
  margins_ = Edges{std::max(l, 0), std::max(t, 0), std::max(r, 0), std::max(b, 0)};
  repaint();
}
void Comp::setInsets(i32 l, i32 t, i32 r, i32 b) {
  insets_ = Edges{std::max(l, 0), std::max(t, 0), std::max(r, 0), std::max(b, 0)};
  repaint();
}
void Comp::setGaps(i32 h, i32 v) {
  gaps_ = Point(std::max(h, 0), std::max(v, 0));
  repaint();
}
void Comp::setAlign(u32 h, u32 v) {
  alignH_ = h;
  alignV_ = v;
  repaint();
}
void Comp::setStretch(u32 weight) {
  stretch_ = weight;
  repaint();
}
void Comp::setPreferredSize(Dim size) {
  fixedPref_ = size;
  repaint();
}
void Comp::setMinimumSize(Dim size) {
  fixedMin_ = size;
  repaint();
}
void Comp::setSizeHint(const Ref<SizeHint>& hint) {
  hint_ = hint;
  repaint();
}

// Each drawn border side takes one pixel on top of the inset: a left inset of 2 with a left border
// gives 3.
Edges Comp::innerEdges() const {
  Edges e = insets_;
  if (borderEdges_ & kEdgeLeft) ++e.left;
  if (borderEdges_ & kEdgeRight) ++e.right;
  if (borderEdges_ & kEdgeTop) ++e.top;
  if (borderEdges_ & kEdgeBottom) ++e.bottom;
  return e;
}

Rect Comp::innerArea() const {
  Edges e = innerEdges();
  return Rect(0, 0, bounds_.w, bounds_.h).inset(e.left, e.top, e.right, e.bottom);
}

// Without a layout the children lie on top of each other, so the largest one counts in each
// direction, not the sum. Children of 50 x 20 and 30 x 40 without margins, in insets of 2, need 54
// x 44. Hidden children take no room.
Dim Comp::naturalSize() {
  if (layout_) return layout_->preferredSize(*this);
  Edges e = innerEdges();
  i32 w = 0, h = 0;
  for (Ref<Comp>& c : children_) {
    if (!c->isVisible()) continue;
    Dim p = c->preferredSize();
    Edges m = c->margins();
    w = std::max(w, p.w + m.left + m.right);
    h = std::max(h, p.h + m.top + m.bottom);
  }
  return Dim(w + e.left + e.right, h + e.top + e.bottom);
}

Dim Comp::naturalMinimumSize() {
  if (layout_) return layout_->minimumSize(*this);
  Edges e = innerEdges();
  i32 w = 0, h = 0;
  for (Ref<Comp>& c : children_) {
    if (!c->isVisible()) continue;
    Dim p = c->minimumSize();
    Edges m = c->margins();
    w = std::max(w, p.w + m.left + m.right);
    h = std::max(h, p.h + m.top + m.bottom);
  }
  return Dim(w + e.left + e.right, h + e.top + e.bottom);
}

// A size hint overrides everything else. Otherwise a fixed size replaces the natural one per axis,
// and 0 leaves that axis natural: a fixed (120, 0) sets only the width.
Dim Comp::preferredSize() {
  if (hint_) return hint_->preferredSize(*this);
  Dim n = naturalSize();
  if (fixedPref_.w) n.w = fixedPref_.w;
  if (fixedPref_.h) n.h = fixedPref_.h;
  return n;
}

Dim Comp::minimumSize() {
  if (hint_) return hint_->minimumSize(*this);
  Dim n = naturalMinimumSize();
  // A fixed preferred size caps the natural minimum, and an explicit minimum then replaces the
  // result. A natural width of 80 with a preferred 60 gives 60; an explicit minimum of 70 makes it
  // 70.
  if (fixedPref_.w) n.w = std::min(n.w, fixedPref_.w);
  if (fixedPref_.h) n.h = std::min(n.h, fixedPref_.h);
  if (fixedMin_.w) n.w = fixedMin_.w;
  if (fixedMin_.h) n.h = fixedMin_.h;
  return n;
}

Dim Comp::maximumSize() {
  if (hint_) {
    Dim m = hint_->maximumSize(*this);
    // A 0 from the hint means no limit on that axis.
    return Dim(m.w ? m.w : kUnbounded, m.h ? m.h : kUnbounded);
  }
  return Dim(kUnbounded, kUnbounded);
}

void Comp::setBounds(const Rect& r) { bounds_ = r; }

// Adds the positions up to the root, then the content area's offset and the frame's position. A
// button at (10, 5) in a panel at (20, 30), in a frame at (100, 50) whose content starts at (1,
// 19), is at (131, 104). The early return also guarantees that the root has a frame.
Rect Comp::screenBounds() const {
  if (!isShowing()) return Rect();
  i32 x = bounds_.x, y = bounds_.y;
  const Comp* c = this;
  while (c->parent_) {
    c = c->parent_;
    x += c->bounds_.x;
    y += c->bounds_.y;
  }
  Frame* f = c->ownerFrame_;
  Rect ca = f->contentArea();
  return Rect(f->bounds().x + ca.x + x, f->bounds().y + ca.y + y, bounds_.w, bounds_.h);
}

void Comp::layoutChildren() {
  if (layout_) {
    layout_->layout(*this);
    return;
  }
  Rect in = innerArea();
  for (Ref<Comp>& c : children_) {
    if (!c->isVisible()) continue;
    Edges m = c->margins();
    c->setBounds(in.inset(m.left, m.top, m.right, m.bottom));
  }
}

void Comp::doLayout() {
  // The component's own children get their bounds first, since each child divides up the size it
  // was just given.
  layoutChildren();
  // Indexing and a held reference stay valid even if a child's layout changes this list.
  for (size_t i = 0; i < children_.size(); ++i) {
    Ref<Comp> c = children_[i];
    if (c->isVisible()) c->doLayout();
  }
}

// --- look -----------------------------------------------------------------------------------

void Comp::setFont(const Ref<Font>& font) {
  font_ = font;
  repaint();
}

// The nearest font on the way up wins, so setting one on a container serves its whole subtree.
Ref<Font> Comp::font() const {
  for (const Comp* c = this; c; c = c->parent_)
    if (c->font_) return c->font_;
  return WindowSystem::get().defaultFont();
}

void Comp::setTextColor(u32 rgb) {
  textColor_ = rgb & 0xFFFFFF;
  hasTextColor_ = true;
  repaint();
}

u32 Comp::textColor() const {
  for (const Comp* c = this; c; c = c->parent_)
    if (c->hasTextColor_) return c->textColor_;
  return 0;
}

void Comp::setBackground(u32 rgb) {
  background_ = rgb & 0xFFFFFF;
  hasBackground_ = true;
  repaint();
}

void Comp::clearBackground() {
  hasBackground_ = false;
  repaint();
}

void Comp::setBorder(u32 rgb, u32 edges) {
  borderColor_ = rgb & 0xFFFFFF;
  borderEdges_ = edges & 15;
  repaint();
}

void Comp::setPainter(const Ref<Painter>& painter) {
  painter_ = painter;
  repaint();
}

// --- state ----------------------------------------------------------------------------------

void Comp::setVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // A hidden subtree must not go on receiving keys, so the focus is dropped if it lies anywhere
  // inside.
  if (!visible) {
    if (Frame* f = rootFrame())
      if (f->rawFocus() && contains(this, f->rawFocus())) f->setFocusOwner(nullptr);
  }
  repaint();
}

bool Comp::isShowing() const {
  const Comp* c = this;
  for (; c->parent_; c = c->parent_)
    if (!c->visible_) return false;
  return c->visible_ && c->ownerFrame_ && c->ownerFrame_->isVisible();
}

// Acts only on a real change, so repeated calls post no further EnableEv. The children's own flags
// stay as they are; isEnabledInTree takes the ancestors into account.
void Comp::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    if (Frame* f = rootFrame())
      if (f->rawFocus() && contains(this, f->rawFocus())) f->setFocusOwner(nullptr);
  }
  post(EnableEv::create(enabled ? EnableEv::kEnabled : EnableEv::kDisabled));
  repaint();
}

bool Comp::isEnabledInTree() const {
  for (const Comp* c = this; c; c = c->parent_)
    if (!c->enabled_) return false;
  return true;
}

void Comp::setFocusable(bool focusable) {
  focusable_ = focusable;
  // hasFocus is true only when there is a frame, so rootFrame cannot be null here.
  if (!focusable && hasFocus()) rootFrame()->setFocusOwner(nullptr);
}

bool Comp::requestFocus() {
  if (!focusable_ || !isShowing() || !isEnabledInTree()) return false;
  rootFrame()->setFocusOwner(this);
  return true;
}

bool Comp::hasFocus() const {
  Frame* f = rootFrame();
  return f && f->rawFocus() == this;
}

// Marks the screen as a whole; no region is passed on.
void Comp::repaint() { WindowSystem::get().markDirty(); }

void Comp::focusChanged(bool) {}

// --- drawing and input ----------------------------------------------------------------------

void Comp::paint(Graphics& g) {
  Rect all(0, 0, bounds_.w, bounds_.h);
  // Drawing goes from back to front: background, painter, own content, children in list order, and
  // the border last so that no child covers it.
  if (hasBackground_) g.fill(all, background_);
  if (painter_) painter_->paint(*this, g);
  paintContent(g);
  for (size_t i = 0; i < children_.size(); ++i) {
    Ref<Comp> c = children_[i];
    if (!c->isVisible()) continue;
    Graphics cg = g.area(c->bounds());
    if (!cg.isClippedAway()) c->paint(cg);
  }
  if (borderEdges_ & kEdgeLeft) g.vline(0, 0, bounds_.h, borderColor_);
  if (borderEdges_ & kEdgeRight) g.vline(bounds_.w - 1, 0, bounds_.h, borderColor_);
  if (borderEdges_ & kEdgeTop) g.hline(0, 0, bounds_.w, borderColor_);
  if (borderEdges_ & kEdgeBottom) g.hline(0, bounds_.h - 1, bounds_.w, borderColor_);
}

void Comp::paintContent(Graphics&) {}

bool Comp::handleInput(const Ref<Event>&) { return false; }

// Returns the deepest visible component at p, given in this component's coordinates. Enabled state
// is not looked at, so a disabled component is found too.
Ref<Comp> Comp::inputAt(Point p) {
  // Such a component takes the input for its whole subtree.
  if (holdsInput_) return Ref<Comp>(this);
  // Searches backwards because later children are painted on top. The point is shifted into the
  // child's coordinates: (35, 40) over a child at (30, 30) becomes (5, 10).
  for (size_t i = children_.size(); i-- > 0;) {
    Ref<Comp> c = children_[i];
    if (c->isVisible() && c->bounds().contains(p)) return c->inputAt(p.sub(c->bounds().pos()));
  }
  return Ref<Comp>(this);
}

void Comp::describe(Description& d) { d.kind = "Comp"; }

// The same weight serves both directions unless a subclass tells them apart.
u32 Comp::stretchAlong(bool) { return stretch_; }
