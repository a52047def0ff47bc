/*
 * Turns mouse and key input into button events, and keeps groups of buttons in which one is
 * chosen. A button notes the press and acts on the release, if that falls inside it; the Enter key
 * acts at once. The pressed and hover flags that Button tracks also pick the picture of an
 * ImageButton. A CheckButton changes only through setChecked, which posts an event for each real
 * change. RadioGroup holds its members weakly and clears the others through that same call, so
 * each of them reports its own change.
 */
#include "lib/gui/widgets/buttons.h"

#include <algorithm>

#include "lib/gui/arrange/layouts.h"
#include "svc/hid/keys.h"

namespace {
constexpr u32 kInk = 0x06274E;
constexpr u32 kFocus = 0x306090;
constexpr u32 kDisabledInk = 0xA0A0A0;

bool isChooseKey(const Ref<Event>& ev) {
  Ref<KeyEv> k = KeyEv::cast(ev);
  return k && k->id() == KeyEv::kPressed && k->code() == Key::kEnter;
}

// Sets every second pixel along the four edges; buttons draw it around their whole size to show
// the focus.
void dottedOutline(Graphics& g, Rect r, u32 rgb) {
  for (i32 x = r.x; x < r.right(); x += 2) {
    g.pixel(x, r.y, rgb);
    g.pixel(x, r.bottom() - 1, rgb);
  }
  for (i32 y = r.y; y < r.bottom(); y += 2) {
    g.pixel(r.x, y, rgb);
    g.pixel(r.right() - 1, y, rgb);
  }
}
}  // namespace

// --- Button ----------------------------------------------------------------------------------

Button::Button() {
  setFocusable(true);
  setHoldsInput(true);
  keepInputToWidget();
}

Ref<Button> Button::create() {
  Ref<Button> b(new (std::nothrow) Button());
  if (!b) return nullptr;
  // The content is laid out in a row and centred both ways in the button.
  b->setLayout(HLayout::create());
  b->setAlign(kAlignCenter, kAlignMiddle);
  return b;
}

// Mouse and key both end here, so the test for a disabled button (or a disabled parent) stands in
// one place. The ButtonEv is posted first, then the program's own action if it set one.
void Button::activate() {
  if (!isEnabledInTree()) return;
  post(ButtonEv::create(ButtonEv::kActivated));
  if (action_) post(action_);
}

// pressed_ lasts from the press to the release, wherever the pointer goes between them; hover_
// follows the pointer. Both are drawn state, hence the repaint after each mouse event.
bool Button::handleInput(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    bool inside = Rect(0, 0, size().w, size().h).contains(m->position());
    switch (m->id()) {
      case MouseEv::kPressed:
        if (m->button() == 0) pressed_ = true;
        hover_ = true;
        break;
      case MouseEv::kEntered: hover_ = true; break;
      case MouseEv::kLeft: hover_ = false; break;
      // During a drag the position decides, so the button looks left as soon as the pointer is
      // outside, and entered again when it comes back.
      case MouseEv::kDragged: hover_ = inside; break;
      case MouseEv::kReleased:
        if (pressed_ && inside) activate();
        pressed_ = false;
        hover_ = inside;
        break;
      default: break;
    }
    repaint();
    return false;
  }
  if (isChooseKey(ev)) {
    activate();
    return true;
  }
  return false;
}

void Button::paintContent(Graphics& g) {
  if (hasFocus()) dottedOutline(g, Rect(0, 0, size().w, size().h), kFocus);
}

void Button::describe(Description& d) { d.kind = "Button"; }

// --- ImageButton -----------------------------------------------------------------------------

Ref<ImageButton> ImageButton::create(const Ref<TVector<Ref<Image>>>& images, u32 mode) {
  Ref<ImageButton> b(new (std::nothrow) ImageButton());
  if (!b) return nullptr;
  b->images_ = images;
  b->mode_ = mode;
  // Replaces the setting of Button's constructor: only a button with a focus picture (mode bit 4)
  // can take the focus.
  b->setFocusable((mode & 4) != 0);
  return b;
}

void ImageButton::setImages(const Ref<TVector<Ref<Image>>>& images) {
  images_ = images;
  repaint();
}

// Picks the picture by adding up the states that mode allows: 1 pressed, 2 hover, 4 focus. States
// without a picture are dropped from the highest bit down. With 4 pictures, 7 (all three) becomes
// 3, hover and pressed; with 2 pictures, 6 becomes 2 and then 0.
u32 ImageButton::shownIndex() const {
  u32 n = images_ ? images_->count() : 0;
  if (n == 0) return 0;
  u32 i = 0;
  if ((mode_ & 1) && pressed_) i |= 1;
  if ((mode_ & 2) && hover_) i |= 2;
  if ((mode_ & 4) && hasFocus()) i |= 4;
  for (u32 bit = 4; i >= n && bit; bit >>= 1) i &= ~bit;
  return i < n ? i : 0;
}

// Takes the largest width and height over all the pictures, so the button keeps its size when its
// state changes. Null entries are skipped.
Dim ImageButton::naturalSize() {
  i32 w = 0, h = 0;
  u32 n = images_ ? images_->count() : 0;
  for (u32 i = 0; i < n; ++i)
    if (Ref<Image> img = images_->get(i)) {
      w = std::max(w, static_cast<i32>(img->width()));
      h = std::max(h, static_cast<i32>(img->height()));
    }
  Edges e = innerEdges();
  return Dim(w + e.left + e.right, h + e.top + e.bottom);
}

void ImageButton::paintContent(Graphics& g) {
  if (!images_ || images_->count() == 0) return;
  Ref<Image> img = images_->get(shownIndex());
  // A state whose picture is null shows the first one instead.
  if (!img) img = images_->get(0);
  if (!img) return;
  Rect in = innerArea();
  g.area(in).image(*img, (in.w - static_cast<i32>(img->width())) / 2,
                   (in.h - static_cast<i32>(img->height())) / 2);
}

void ImageButton::describe(Description& d) {
  d.kind = "ImageButton";
  d.value = static_cast<i32>(shownIndex());
}

// --- CheckButton -----------------------------------------------------------------------------

CheckButton::CheckButton() {
  setFocusable(true);
  setHoldsInput(true);
  keepInputToWidget();
}

Ref<CheckButton> CheckButton::make(bool checked) {
  Ref<CheckButton> b(new (std::nothrow) CheckButton());
  if (b) b->checked_ = checked;
  return b;
}

void CheckButton::setChecked(bool checked) {
  // Setting the state it already has posts nothing. Listeners thus hear of real changes only, and
  // a call back from a listener with the same state ends here.
  if (checked == checked_) return;
  checked_ = checked;
  repaint();
  Ref<CheckButtonInt> self(this);
  // The state is stored before the event is made, so whoever receives it finds isChecked already
  // changed. The event's state is 0 for checked, the reverse of the flag.
  Ref<CheckButtonEv> e = CheckButtonEv::create(checked ? CheckButtonEv::kChecked : CheckButtonEv::kUnchecked, self);
  post(e);
}

bool CheckButton::handleInput(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->id() == MouseEv::kPressed && m->button() == 0) pressed_ = true;
    if (m->id() == MouseEv::kReleased) {
      // Goes through setChecked like the key does, so both ways post the same event.
      if (pressed_ && Rect(0, 0, size().w, size().h).contains(m->position())) setChecked(!checked_);
      pressed_ = false;
    }
    return false;
  }
  if (isChooseKey(ev)) {
    setChecked(!checked_);
    return true;
  }
  return false;
}

// The box comes first, then a gap of 4 and the first child. A button with no child, or one without
// width, has no gap either.
Dim CheckButton::naturalSize() {
  Dim c = childCount() ? child(0)->preferredSize() : Dim();
  Edges e = innerEdges();
  return Dim(kBoxSize + (c.w ? 4 + c.w : 0) + e.left + e.right,
             std::max(kBoxSize, c.h) + e.top + e.bottom);
}

Dim CheckButton::naturalMinimumSize() {
  Dim c = childCount() ? child(0)->minimumSize() : Dim();
  Edges e = innerEdges();
  return Dim(kBoxSize + (c.w ? 4 + c.w : 0) + e.left + e.right,
             std::max(kBoxSize, c.h) + e.top + e.bottom);
}

void CheckButton::layoutChildren() {
  Rect in = innerArea();
  for (u32 i = 0; i < childCount(); ++i) {
    Ref<Comp> c = child(i);
    // A child gets its preferred height, or less if the button is lower, and stands centred beside
    // the box. All children share the same place, so the button is meant for a single one.
    i32 h = std::min(in.h, c->preferredSize().h);
    c->setBounds(Rect(in.x + kBoxSize + 4, in.y + (in.h - h) / 2, in.w - kBoxSize - 4, h));
  }
}

void CheckButton::paintMark(Graphics& g, Rect box) {
  bool on = isEnabledInTree();
  g.fill(box, on ? 0xFFFFFF : 0xE4E4E4);
  g.outline(box, on ? kInk : kDisabledInk);
  if (checked_) {
    u32 ink = on ? kInk : kDisabledInk;
    // A tick: down from the left, then up to the right, two pixels thick.
    for (i32 i = 0; i < 3; ++i) {
      g.fill(Rect(box.x + 3 + i, box.y + 6 + i, 1, 2), ink);
    }
    for (i32 i = 0; i < 5; ++i) g.fill(Rect(box.x + 6 + i, box.y + 7 - i, 1, 2), ink);
  }
}

void CheckButton::paintContent(Graphics& g) {
  Rect in = innerArea();
  Rect box(in.x, in.y + (in.h - kBoxSize) / 2, kBoxSize, kBoxSize);
  paintMark(g, box);
  if (hasFocus()) dottedOutline(g, Rect(0, 0, size().w, size().h), kFocus);
}

void CheckButton::describe(Description& d) {
  d.kind = "CheckButton";
  d.checkable = true;
  d.checked = checked_;
  for (u32 i = 0; i < childCount(); ++i) child(i)->describe(d);
  // The children describe themselves into the same d, which adds their texts to the button's. Each
  // may overwrite the kind, so it is set again.
  d.kind = "CheckButton";
}

// --- RadioGroup ------------------------------------------------------------------------------

Ref<RadioGroup> RadioGroup::create() { return Ref<RadioGroup>(new (std::nothrow) RadioGroup()); }

// Adding a button twice has no effect, so indexes stay unique. The group does not keep its buttons
// alive: one that is gone leaves its entry behind, still counted, and the indexes after it do not
// move.
void RadioGroup::add(const Ref<CheckButtonInt>& button) {
  if (!button) return;
  for (auto& m : members_)
    if (sameObject(m->lock(), button)) return;
  members_.push_back(std::make_unique<WeakRef<CheckButtonInt>>(button));
}

u32 RadioGroup::count() { return static_cast<u32>(members_.size()); }

// Null for an index out of range and for a button that no longer exists.
Ref<CheckButtonInt> RadioGroup::button(u32 index) {
  return index < members_.size() ? members_[index]->lock() : nullptr;
}

// The index of the first checked member, or -1 when none is.
i32 RadioGroup::selected() {
  for (size_t i = 0; i < members_.size(); ++i) {
    Ref<CheckButtonInt> b = members_[i]->lock();
    if (b && b->isChecked()) return static_cast<i32>(i);
  }
  return -1;
}

void RadioGroup::select(u32 index) {
  // Clears nothing itself; that is the work of checked().
  if (Ref<CheckButtonInt> b = button(index)) b->setChecked(true);
}

// Unchecks each member but the given one. Only those that are checked are touched, and the chosen
// one is skipped, so the calls to setChecked cannot undo the choice.
void RadioGroup::checked(CheckButtonInt* member) {
  for (auto& m : members_) {
    Ref<CheckButtonInt> b = m->lock();
    if (b && b.get() != member && b->isChecked()) b->setChecked(false);
  }
}
