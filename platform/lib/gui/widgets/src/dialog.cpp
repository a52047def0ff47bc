/*
 * Ties a dialog's life to its frame. init makes the frame and the event node, show places the
 * frame if needed and brings it to the front, and hide only hides it. The parent is held weakly
 * and serves just for placing.
 */
#include "lib/gui/widgets/dialog.h"

#include <algorithm>

#include "svc/display/screen.h"

Ref<Dialog> Dialog::create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags) {
  Ref<Dialog> d(new (std::nothrow) Dialog());
  if (!d || !d->init(parent, title, flags)) return nullptr;
  return d;
}

bool Dialog::init(const Ref<Frame>& parent, const Ref<String>& title, u32 flags) {
  frame_ = Frame::create(title, flags | Frame::kDecorated);
  events_ = EventNode::create();
  parent_ = parent;
  // False if either is missing; create then drops the half-made dialog.
  return frame_ && events_;
}

Dialog::~Dialog() {
  if (frame_ && frame_->isVisible()) frame_->hide();
}

void Dialog::place() {
  if (frame_->hasPosition()) return;
  frame_->pack();
  Rect p(0, 0, Screen::kWidth, Screen::kHeight);
  if (Ref<Frame> parent = parent_.lock())
    if (parent->isVisible()) p = parent->bounds();
  Rect b = frame_->bounds();
  i32 x = p.x + (p.w - b.w) / 2, y = p.y + (p.h - b.h) / 2;
  // Keeps the dialog on the screen; one larger than the screen starts at 0, so its top left corner
  // shows.
  frame_->setPosition(std::clamp(x, 0, std::max(0, static_cast<i32>(Screen::kWidth) - b.w)),
                      std::clamp(y, 0, std::max(0, static_cast<i32>(Screen::kHeight) - b.h)));
}

void Dialog::show() {
  place();
  // The keeper is set before the frame shows.
  frame_->setKeeper(Ref<Object>(this));
  frame_->show();
  frame_->toFront();
}

void Dialog::hide() {
  if (frame_) frame_->hide();
}
