/*
 * A check button drawn as one picture beside a column of text lines, with its own picture and
 * texts for checked, unchecked and disabled. A mouse press and the Enter key end in setChecked,
 * which records the value, redraws through refresh and then posts a CheckButtonEv. Enable and
 * focus events leave the value alone: they update state_ and go through refresh as well. refresh
 * picks the picture from state_ and has setLines rebuild the labels. checked_ and state_.checked
 * hold the same value and must be changed together.
 */
#include "ui/base/imagecheck.h"

#include "lib/gui/arrange/layouts.h"
#include "svc/hid/keys.h"
#include "ui/base/resources.h"

namespace {
constexpr u32 kDisabledText = 0x5080B0;
constexpr u32 kFocusedText = 0xFFFFFF;
}  // namespace

Ref<ImageCheckButton> ImageCheckButton::create(bool checked, const Ref<Image>& uncheckedImage,
                                               const Ref<TVector<Ref<String>>>& uncheckedTexts,
                                               const Ref<Image>& checkedImage,
                                               const Ref<TVector<Ref<String>>>& checkedTexts,
                                               const Ref<Image>& disabledImage,
                                               const Ref<TVector<Ref<String>>>& disabledTexts,
                                               bool subscribe) {
  Ref<ImageCheckButton> b(new (std::nothrow) ImageCheckButton());
  if (!b) return nullptr;
  b->outer_ = Container::create();
  b->events_ = EventNode::create();
  b->lines_ = Container::create();
  if (!b->outer_ || !b->events_ || !b->lines_) return nullptr;
  b->outer_->setLayout(HLayout::create());
  b->outer_->setAlign(Comp::kAlignCenter, Comp::kAlignMiddle);
  b->outer_->setGaps(4, 4);
  b->outer_->setFocusable(true);
  // One piece: the clicks on the picture and the lines are the widget's.
  b->outer_->setHoldsInput(true);
  b->lines_->setLayout(VLayout::create());
  b->checkedImage_ = checkedImage;
  b->uncheckedImage_ = uncheckedImage;
  b->disabledImage_ = disabledImage;
  b->checkedTexts_ = checkedTexts;
  b->uncheckedTexts_ = uncheckedTexts;
  b->disabledTexts_ = disabledTexts;
  b->imageField_ = ImageField::create(checked ? checkedImage : uncheckedImage);
  b->setLines(true, checked, false);
  b->outer_->add(b->imageField_);
  b->outer_->add(b->lines_);
  // Set directly and not through setChecked, so building the widget posts no event.
  b->checked_ = checked;
  b->state_.checked = checked;
  b->state_.enabled = true;
  b->state_.focused = false;
  if (subscribe) {
    // Its own container's mouse, keys, focus and enabling.
    b->outer_->addListener(b);
    b->outer_->addMouseListener(b);
  }
  return b;
}

ImageCheckButton::~ImageCheckButton() = default;

Ref<Comp> ImageCheckButton::component() { return outer_; }

void ImageCheckButton::setChecked(bool checked) {
  // Setting the value it already has neither redraws nor posts, so a listener that calls back with
  // the same value ends here.
  if (checked == checked_) return;
  checked_ = checked;
  state_.checked = checked;
  refresh();
  // Posted last: checked_, the picture and the lines already show the new value when the event
  // goes out.
  events_->post(CheckButtonEv::create(checked ? CheckButtonEv::kChecked : CheckButtonEv::kUnchecked,
                                      Ref<CheckButtonInt>(this)));
}

void ImageCheckButton::onEvent(const Ref<Event>& ev) {
  if (EnableEv::cast(ev)) {
    state_.enabled = outer_->isEnabled();
    refresh();
  } else if (FocusEv::cast(ev)) {
    state_.focused = outer_->hasFocus();
    refresh();
  } else if (KeyEv::cast(ev)) {
    if (ev->id() == KeyEv::kPressed) onKey(ev);
  } else if (MouseEv::cast(ev)) {
    switch (ev->id()) {
      case MouseEv::kPressed: onMousePress(); break;
      case MouseEv::kReleased: onMouseRelease(); break;
      case MouseEv::kMoved: onMouseMove(); break;
      case MouseEv::kEntered: onMouseEnter(); break;
      case MouseEv::kLeft: onMouseLeave(); break;
      case MouseEv::kDragged: onMouseOther(); break;
      default: break;
    }
  }
}

void ImageCheckButton::onMousePress() {
  // A press that is refused here neither takes the focus nor toggles.
  if (!outer_->isEnabledInTree()) return;
  outer_->requestFocus();
  setChecked(!checked_);
}

void ImageCheckButton::onKey(const Ref<Event>& ev) {
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (!k || !outer_->isEnabledInTree() || k->code() != Key::kEnter) return;
  // Reached just for Enter on an enabled widget; other keys stay unconsumed.
  k->consume();
  setChecked(!checked_);
}

void ImageCheckButton::onMouseEnter() { outer_->repaint(); }
void ImageCheckButton::onMouseLeave() { outer_->repaint(); }

void ImageCheckButton::refresh() {
  if (state_.enabled) {
    imageField_->setImage(state_.checked ? checkedImage_ : uncheckedImage_);
    setLines(true, state_.checked, state_.focused);
  } else {
    imageField_->setImage(disabledImage_);
    // The disabled look ignores focus, but state_.focused keeps its value, so enabling the widget
    // again brings back the focus colour.
    setLines(false, state_.checked, false);
  }
}

void ImageCheckButton::setLines(bool enabled, bool checked, bool focused) {
  lines_->removeAll();
  // Disabled wins over checked. A null list is allowed and leaves the column empty.
  Ref<TVector<Ref<String>>> texts = !enabled ? disabledTexts_ : checked ? checkedTexts_ : uncheckedTexts_;
  u32 color = !enabled ? kDisabledText : focused ? kFocusedText : 0;
  u32 n = texts ? texts->count() : 0;
  for (u32 i = 0; i < n; ++i)
    lines_->add(Label::create(texts->get(i), i == 0 ? fontBold() : fontNormal(), color));
}
