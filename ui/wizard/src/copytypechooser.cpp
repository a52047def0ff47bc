/*
 * Lets the user pick what is copied to what: a source and a target column of three pictures each,
 * with an arrow picture between them. Events of the focusable row arrive in onEvent(), where mouse
 * and keys move a highlight among the six choices or select one through choose(). Choices are
 * numbered 0-2 for the source and 3-5 for the target, and the place in the column plus 1 is the
 * kind. setKind() stores a kind and redraws its column but not the arrow, so updateArrow() has to
 * follow it.
 */
#include "ui/wizard/copytypechooser.h"

#include "lib/gui/arrange/layouts.h"
#include "svc/hid/keys.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Any value besides 1 and 2 counts as an image, here and in placeOf().
bool isImageKind(u32 kind) { return kind != 1 && kind != 2; }

// The place of a kind in its column: 0 disk, 1 partition, 2 image.
u32 placeOf(u32 kind) { return kind == 1 ? 0 : kind == 2 ? 1 : 2; }

Ref<Container> column() {
  Ref<Container> c = Container::create();
  c->setLayout(VLayout::create());
  c->setAlign(Comp::kAlignFill, Comp::kAlignTop);
  return c;
}

}  // namespace

Ref<CopyTypeChoice> CopyTypeChoice::create(u32 kind, bool sourceSide) {
  Ref<CopyTypeChoice> c(new (std::nothrow) CopyTypeChoice());
  if (!c) return nullptr;
  c->kind_ = kind;
  c->item_ = Comp::create();
  c->item_->setLayout(HLayout::create());
  c->item_->setAlign(sourceSide ? Comp::kAlignRight : Comp::kAlignLeft, Comp::kAlignMiddle);
  u32 text = kind == 1 ? TextId::kCommonDisk : kind == 2 ? TextId::kCommonPartition : TextId::kCommonImage;
  c->caption_ = Label::create(uiText(text), fontBold(), 0);
  c->picture_ = ImageField::create();
  // The order is mirrored so that on both sides the picture, not the caption, stands next to the
  // arrow.
  if (sourceSide) {
    c->item_->add(c->caption_);
    c->item_->add(Spacer::create(Dim(10, 0)));
    c->item_->add(c->picture_);
  } else {
    c->item_->add(c->picture_);
    c->item_->add(Spacer::create(Dim(10, 0)));
    c->item_->add(c->caption_);
  }
  c->updatePicture();
  return c;
}

CopyTypeChoice::~CopyTypeChoice() = default;

void CopyTypeChoice::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  caption_->setTextColor(highlighted ? 0xFFFFFF : 0);
  updatePicture();
}

void CopyTypeChoice::setSelected(bool selected) {
  selected_ = selected;
  updatePicture();
}

void CopyTypeChoice::updatePicture() {
  if (kind_ == 1) showDiskPicture();
  else if (kind_ == 2) showPartitionPicture();
  else showImagePicture();
}

void CopyTypeChoice::showPicture(const char* selected, const char* highlighted, const char* grey) {
  // Selected wins over highlighted: on a choice that is both, only the white caption set by
  // setHighlighted() still shows the highlight.
  picture_->setImage(resourceImage(selected_ ? selected : highlighted_ ? highlighted : grey));
}

void CopyTypeChoice::showDiskPicture() {
  showPicture("harddisk64x51.gif", "harddisk64x51mouse.gif", "grayharddisk64x51.gif");
}

void CopyTypeChoice::showPartitionPicture() {
  showPicture("partition64x51.gif", "partition64x51mouse.gif", "graypartition64x51.gif");
}

void CopyTypeChoice::showImagePicture() {
  showPicture("image64x51.gif", "image64x51mouse.gif", "grayimage64x51.gif");
}

Ref<CopyTypeChooser> CopyTypeChooser::create() {
  Ref<CopyTypeChooser> c(new (std::nothrow) CopyTypeChooser());
  if (c) c->build();
  return c;
}

CopyTypeChooser::~CopyTypeChooser() = default;

void CopyTypeChooser::build() {
  outer_ = Container::create();
  outer_->setLayout(VLayout::create());
  outer_->setAlign(Comp::kAlignCenter, Comp::kAlignMiddle);
  row_ = Container::create();
  row_->setLayout(HLayout::create());
  row_->setGaps(12, 0);
  row_->setAlign(Comp::kAlignCenter, Comp::kAlignMiddle);
  row_->setFocusable(true);
  row_->setHoldsInput(true);
  Ref<EventListener> self(this);
  row_->addListener(self);
  row_->addMouseListener(self);
  sourceColumn_ = column();
  arrowColumn_ = column();
  targetColumn_ = column();
  for (u32 i = 0; i < 6; ++i) {
    bool source = i < 3;
    // i 0-5 gives the kinds 1, 2, 3, 1, 2, 3; i 4, for example, is 4 % 3 + 1 = 2, the target
    // partition.
    choices_[i] = CopyTypeChoice::create(i % 3 + 1, source);
    Ref<Container> col = source ? sourceColumn_ : targetColumn_;
    if (i % 3) col->add(Spacer::create(Dim(1, 15)));
    col->add(choices_[i]);
  }
  arrow_ = ImageField::create();
  arrowColumn_->add(arrow_);
  row_->add(sourceColumn_);
  row_->add(arrowColumn_);
  row_->add(targetColumn_);
  outer_->add(row_);
  // The choices and arrow_ must exist by now, since both calls redraw them.
  setSourceKind(1);
  setTargetKind(1);
}

void CopyTypeChooser::setKind(bool target, u32 kind) {
  (target ? targetKind_ : sourceKind_) = kind;
  u32 base = target ? 3 : 0;
  // Setting all three also takes the selection away from the former choice, so one per column
  // stays selected.
  for (u32 k = 0; k < 3; ++k) choices_[base + k]->setSelected(k == placeOf(kind));
}

void CopyTypeChooser::setSourceKind(u32 kind) {
  setKind(false, kind);
  updateArrow();
}

void CopyTypeChooser::setTargetKind(u32 kind) {
  setKind(true, kind);
  updateArrow();
}

void CopyTypeChooser::updateArrow() {
  // Image to image has no arrow of its own: the former picture and arrowName_ stay. The setters
  // accept this pair, while choose() refuses it.
  if (isImageKind(sourceKind_) && isImageKind(targetKind_)) return;
  // Rows are the source, columns the target: source 2 and target 1 give kNames[1][0],
  // arrow_pd.gif.
  static const char* const kNames[3][3] = {{"arrow_dd.gif", "arrow_dp.gif", "arrow_di.gif"},
                                           {"arrow_pd.gif", "arrow_pp.gif", "arrow_pi.gif"},
                                           {"arrow_id.gif", "arrow_ip.gif", ""}};
  arrowName_ = kNames[placeOf(sourceKind_)][placeOf(targetKind_)];
  arrow_->setImage(resourceImage(arrowName_));
}

i32 CopyTypeChooser::hitTest(Point p) {
  bool inSource = sourceColumn_->bounds().contains(p);
  if (!inSource && !targetColumn_->bounds().contains(p)) return -1;
  Ref<Container> col = inSource ? sourceColumn_ : targetColumn_;
  // The bounds of the items count from their column, so the point is shifted first: with the
  // column at (100, 20), (110, 25) becomes (10, 5). A point on a spacer between two items hits
  // nothing.
  Point q = p.sub(col->bounds().pos());
  u32 base = inSource ? 0 : 3;
  for (u32 k = 0; k < 3; ++k)
    if (choices_[base + k]->component()->bounds().contains(q)) return static_cast<i32>(base + k);
  return -1;
}

i32 CopyTypeChooser::highlighted() {
  for (u32 i = 0; i < 6; ++i)
    if (choices_[i]->isHighlighted()) return static_cast<i32>(i);
  return -1;
}

void CopyTypeChooser::highlightOnly(i32 i) {
  // Only choices whose state differs are touched, which spares needless picture changes. An i of
  // -1 matches none and so clears the highlight.
  for (i32 k = 0; k < 6; ++k)
    if (choices_[k]->isHighlighted() != (k == i)) choices_[k]->setHighlighted(k == i);
}

bool CopyTypeChooser::choose(i32 i) {
  bool target = i >= 3;
  u32 kind = static_cast<u32>(i % 3) + 1;
  // The user cannot make both sides an image. On refusal nothing has changed, and the callers
  // leave highlight and arrow alone.
  if (kind == 3 && isImageKind(target ? sourceKind_ : targetKind_)) return false;
  setKind(target, kind);
  return true;
}

void CopyTypeChooser::moveHighlightAfterChoice(i32 i) {
  i32 base = i - i % 3;
  // The choice just selected passes the highlight to another one in its column: 3 to 4, but 4 or 5
  // to 3.
  highlightOnly(base + (i % 3 == 0 ? 1 : 0));
}

void CopyTypeChooser::onMouseMove(const Ref<MouseEv>& ev) {
  i32 i = hitTest(ev->position());
  if (i < 0) return;
  if (!row_->hasFocus()) row_->requestFocus();
  // The mouse does not highlight a selected choice; the highlight stays where it was.
  if (!choices_[i]->isSelected()) highlightOnly(i);
}

void CopyTypeChooser::onMousePress(const Ref<MouseEv>& ev) {
  if (!row_->hasFocus()) row_->requestFocus();
  i32 i = hitTest(ev->position());
  if (i < 0) return;
  bool wasHighlighted = choices_[i]->isHighlighted();
  if (!choose(i)) return;
  // A press on a choice without the highlight selects it and leaves the highlight in place.
  if (wasHighlighted) moveHighlightAfterChoice(i);
  updateArrow();
}

void CopyTypeChooser::onFocusGained(const Ref<FocusEv>& ev) {
  (void)ev;
  // Starts in the source column on a choice that is not selected: partition when the source is a
  // disk, otherwise disk.
  highlightOnly(sourceKind_ == 1 ? 1 : 0);
}

void CopyTypeChooser::onFocusLost(const Ref<FocusEv>& ev) {
  (void)ev;
  highlightOnly(-1);
}

void CopyTypeChooser::onKey(const Ref<KeyEv>& ev) {
  i32 cur = highlighted();
  // Keys move from the highlighted choice, so without one there is nothing to do.
  if (cur < 0) return;
  i32 base = cur - cur % 3;
  i32 place = cur % 3;
  auto selected = [&](i32 k) { return choices_[base + k]->isSelected(); };
  switch (ev->code()) {
    case Key::kLeft:
      // Changing columns lands on the first choice there that is not selected, disk or else
      // partition.
      if (cur >= 3) highlightOnly(choices_[0]->isSelected() ? 1 : 0);
      break;
    case Key::kRight:
      if (cur < 3) highlightOnly(3 + (choices_[3]->isSelected() ? 1 : 0));
      break;
    case Key::kDown:
      // Moving up or down skips the selected choice: from disk with partition selected it goes on
      // to image, and from partition with image selected it stays.
      if (place == 0) highlightOnly(base + (selected(1) ? 2 : 1));
      else if (place == 1 && !selected(2)) highlightOnly(base + 2);
      break;
    case Key::kUp:
      if (place == 2) highlightOnly(base + (selected(1) ? 0 : 1));
      else if (place == 1 && !selected(0)) highlightOnly(base);
      break;
    case Key::kEnter:
      if (!choose(cur)) break;
      moveHighlightAfterChoice(cur);
      updateArrow();
      break;
    default:
      break;
  }
}

void CopyTypeChooser::onEvent(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->id() == MouseEv::kPressed) onMousePress(m);
    else if (m->id() == 2) onMouseMove(m);
  } else if (Ref<FocusEv> f = FocusEv::cast(ev)) {
    if (f->id() == FocusEv::kGained) onFocusGained(f);
    else if (f->id() == FocusEv::kLost) onFocusLost(f);
  } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
    if (k->id() == KeyEv::kPressed) onKey(k);
  }
}
