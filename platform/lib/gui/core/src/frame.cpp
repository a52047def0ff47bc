/*
 * Implements the window around a component tree: decoration geometry, visibility, close requests
 * and keyboard focus. The geometry methods build on titleBar, so painting, content placement and
 * preferred size agree on the same measures. State is kept here, while stacking, showing and focus
 * notices are passed to WindowSystem. The content root points back to the frame by a plain
 * pointer, which the destructor clears.
 */
#include "lib/gui/core/frame.h"

#include <algorithm>

#include "winsys.h"

namespace {
constexpr u32 kBorder = 0x06274E;
constexpr u32 kTitleActive = 0x306090;
constexpr u32 kTitleInactive = 0x7A8CA0;
constexpr u32 kWindowBackground = 0xECECEC;

// Lists a parent before its children, in child order, which becomes the order moveFocus follows. A
// hidden or disabled component cuts off its whole subtree.
void collectFocusable(Comp* c, std::vector<Comp*>& out) {
  if (!c->isVisible() || !c->isEnabled()) return;
  if (c->isFocusable()) out.push_back(c);
  for (u32 i = 0; i < c->childCount(); ++i) collectFocusable(c->child(i).get(), out);
}
}  // namespace

Ref<Frame> Frame::create(const Ref<String>& title, u32 flags) {
  Ref<Frame> f(new (std::nothrow) Frame());
  if (!f) return nullptr;
  f->content_ = Comp::create();
  f->events_ = EventNode::create();
  if (!f->content_ || !f->events_) return nullptr;
  f->content_->setOwnerFrame(f.get());
  f->title_ = title;
  f->flags_ = flags;
  WindowSystem::get().ensureStarted();
  return f;
}

Frame::~Frame() {
  // The content may be held elsewhere and outlive the frame.
  if (content_) content_->setOwnerFrame(nullptr);
}

void Frame::setTitle(const Ref<String>& title) {
  title_ = title;
  WindowSystem::get().markDirty();
}

void Frame::setIcon(const Ref<Image>& icon) {
  icon_ = icon;
  WindowSystem::get().markDirty();
}

void Frame::setMode(u32 mode) {
  mode_ = mode;
  if (visible_) WindowSystem::get().frameRaised(this);
}

bool Frame::isModal() const { return (flags_ & kModal) || mode_ == kModeModal; }

void Frame::setPosition(i32 x, i32 y) {
  bounds_ = Rect(x, y, bounds_.w, bounds_.h);
  positioned_ = true;
  WindowSystem::get().markDirty();
}

void Frame::setSize(i32 w, i32 h) {
  bounds_ = Rect(bounds_.x, bounds_.y, std::max(w, 1), std::max(h, 1));
  WindowSystem::get().markDirty();
}

Rect Frame::titleBar() const {
  if (!(flags_ & kDecorated)) return Rect();
  Ref<Font> f = WindowSystem::get().titleFont();
  // Font height plus 4, at least 18: a height of 16 gives 20, a height of 12 gives 18.
  i32 h = std::max<i32>(f ? static_cast<i32>(f->height()) + 4 : 18, 18);
  return Rect(1, 1, bounds_.w - 2, h);
}

Rect Frame::closeBox() const {
  if (!(flags_ & kDecorated) || !(flags_ & kCloseBox)) return Rect();
  Rect t = titleBar();
  i32 s = t.h - 4;
  // Leaves two pixels around the box: a frame 200 wide with an 18-pixel title bar has a 14 x 14
  // box at (183, 3).
  return Rect(t.right() - s - 2, t.y + 2, s, s);
}

Rect Frame::sizeGrip() const {
  if (!(flags_ & kResizable)) return Rect();
  return Rect(bounds_.w - 10, bounds_.h - 10, 10, 10);
}

Rect Frame::contentArea() const {
  if (!(flags_ & kDecorated)) return Rect(0, 0, bounds_.w, bounds_.h);
  Rect t = titleBar();
  // Leaves one pixel for the border at the left, right and bottom. A 200 x 100 frame with an
  // 18-pixel title bar has its content at (1, 19), 198 x 80 in size.
  return Rect(1, t.bottom(), bounds_.w - 2, bounds_.h - t.bottom() - 1);
}

Dim Frame::preferredSize() {
  Dim c = content_->preferredSize();
  Rect ca = contentArea();
  // Outer size less content size is what the decoration takes, whatever the current size: 2 x 20
  // with an 18-pixel title bar, so content of 120 x 40 needs 122 x 60.
  return Dim(c.w + (bounds_.w - ca.w), c.h + (bounds_.h - ca.h));
}

void Frame::pack() {
  Dim d = preferredSize();
  setSize(d.w, d.h);
}

void Frame::layout() {
  Rect ca = contentArea();
  // The root sits at (0, 0) because paint and screenBounds add the content area's offset
  // themselves.
  content_->setBounds(Rect(0, 0, ca.w, ca.h));
  content_->doLayout();
}

void Frame::setVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Letting go of the keeper may drop the last outside reference to this frame; this one lasts
  // until the method returns.
  Ref<Frame> keep(this);
  if (visible) {
    WindowSystem::get().frameShown(this);
  } else {
    Ref<Object> keeper = std::move(keeper_);  // released before this frame can be
    WindowSystem::get().frameHidden(this);
  }
}

void Frame::toFront() {
  if (visible_) WindowSystem::get().frameRaised(this);
}

bool Frame::isActive() const { return visible_ && WindowSystem::get().activeFrame() == this; }

void Frame::setCloseHandler(const Ref<CloseHandler>& h) { closeHandler_ = h; }

// Only passes the request on; hiding the frame is up to the handler or the listeners.
void Frame::requestClose() {
  Ref<Frame> keep(this);
  if (closeHandler_) {
    // The handler may replace itself during the call, so a reference of its own keeps it alive.
    Ref<CloseHandler> h = closeHandler_;
    h->closeRequested(keep);
  } else {
    events_->post(ActiveEv::create(ActiveEv::kCloseRequested, keep));
  }
}

void Frame::input(const Ref<Event>& ev) { WindowSystem::get().synthetic(this, ev); }

Ref<Comp> Frame::focusOwner() const { return Ref<Comp>(focus_); }

bool Frame::moveFocus(bool forward) {
  std::vector<Comp*> all;
  collectFocusable(content_.get(), all);
  if (all.empty()) return false;
  // The list's size stands for no current focus, in which case the move starts at the first or
  // last entry.
  size_t at = all.size();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == focus_) at = i;
  size_t next;
  if (at == all.size()) next = forward ? 0 : all.size() - 1;
  else next = forward ? (at + 1) % all.size() : (at + all.size() - 1) % all.size();
  setFocusOwner(all[next]);
  return true;
}

void Frame::setFocusOwner(Comp* c) {
  if (c == focus_) return;
  Comp* old = focus_;
  // Stored before the window system is told, so code run from there already sees the new owner.
  // The component must belong to this frame's content.
  focus_ = c;
  WindowSystem::get().focusMoved(this, old, c);
}

void Frame::paint(Graphics& g, bool active) {
  Rect all(0, 0, bounds_.w, bounds_.h);
  Rect ca = contentArea();
  g.fill(ca, kWindowBackground);
  // Laying out on every paint is what makes setters that merely mark the screen dirty take effect.
  layout();
  Graphics cg = g.area(ca);
  content_->paint(cg);
  if (flags_ & kDecorated) {
    g.outline(all, kBorder);
    Rect t = titleBar();
    g.fill(t, active ? kTitleActive : kTitleInactive);
    i32 x = t.x + 3;
    if (icon_) {
      g.image(*icon_, x, t.y + (t.h - static_cast<i32>(icon_->height())) / 2);
      x += static_cast<i32>(icon_->width()) + 3;
    }
    Ref<Font> f = WindowSystem::get().titleFont();
    // Clips a long title two pixels before the close box, or at the bar's end without one.
    if (f) g.area(Rect(0, t.y, closeBox().isEmpty() ? t.right() : closeBox().x - 2, t.h))
               .text(f, title_, x, (t.h - static_cast<i32>(f->height())) / 2, 0xFFFFFF);
    Rect cb = closeBox();
    if (!cb.isEmpty()) {
      g.fill(cb, 0xFFFFFF);
      g.outline(cb, kBorder);
      for (i32 i = 3; i < cb.w - 3; ++i) {
        g.pixel(cb.x + i, cb.y + i, kBorder);
        g.pixel(cb.right() - 1 - i, cb.y + i, kBorder);
      }
    }
  }
  // Drawn after the content so that it stays visible: rows of one, two and three dots, three
  // pixels apart, form a triangle in the corner.
  Rect grip = sizeGrip();
  if (!grip.isEmpty())
    for (i32 i = 0; i < 3; ++i)
      for (i32 j = 0; j <= i; ++j) g.pixel(grip.right() - 3 - 3 * j, grip.bottom() - 9 + 3 * i, kBorder);
}
