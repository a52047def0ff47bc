/*
 * Builds the copy options page in three columns and translates between numeric option ids and the
 * widgets that hold their values. The option methods first ask check() for a plain check box, then
 * handle the ids with special widgets, and pass the rest to the advanced dialog, so that dialog
 * must exist before an option is read or set. Sector ranges bypass the ids and travel as 64-bit
 * numbers through the text fields. Check box events lead to followChecks(), which derives the look
 * of the number fields from the boxes. Objects come from create(), because build() fills the
 * members that the other methods dereference.
 */
#include "ui/wizard/optionsscreen.h"

#include "app/core/digitfilter.h"
#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "lib/gui/arrange/layouts.h"
#include "screenparts.h"
#include "textio/strconv.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kFieldBackground = 0xFFFFFF;
constexpr u32 kFieldText = 0x000000;
constexpr u32 kDisabledBackground = 0x5080B0;
constexpr u32 kDisabledText = 0x06274E;

// A number field's enabled state with its look.
void setFieldEnabled(const Ref<InputFld>& field, bool enabled) {
  // State and colours change together here. Calling setEnabled() alone on a number field would
  // leave it with the look of its former state.
  field->setEnabled(enabled);
  field->setBackground(enabled ? kFieldBackground : kDisabledBackground);
  field->setTextColor(enabled ? kFieldText : kDisabledText);
}

// The field starts disabled because the box that governs it starts unchecked in build().
// followChecks() enables it once that box is checked.
Ref<InputFld> numberField(u32 width, u32 maxChars) {
  Ref<InputFld> f = InputFld::create(width, maxChars, DigitFilter::create(10));
  setFieldEnabled(f, false);
  return f;
}

Ref<Container> column() {
  Ref<Container> c = Container::create();
  c->setLayout(VLayout::create());
  c->setGaps(0, 5);
  c->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  return c;
}

// A label, a spacer and a field in a row.
Ref<Container> fieldRow(u32 text, const Ref<InputFld>& field) {
  Ref<Container> r = Container::create();
  r->setLayout(HLayout::create());
  r->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  r->add(Label::create(uiText(text), fontNormal(), 0));
  r->add(Spacer::create(Dim(5, 5)));
  r->add(field);
  return r;
}

Ref<TextCheckButton> smallCheck(u32 text, bool checked) {
  Ref<TextCheckButton> b = TextCheckButton::create(uiText(text), checked);
  b->setFont(fontNormal());
  return b;
}

// Collects the texts first, first + 1 and first + 2, so the three ids have to stay consecutive in
// the text table. Inserting another id between them would put a wrong line on the button.
Ref<TVector<Ref<String>>> texts(u32 first) {
  Ref<TVector<Ref<String>>> v = TVector<Ref<String>>::create();
  for (u32 id = first; id < first + 3; ++id) v->append(uiText(id));
  return v;
}

// The outcome of the conversion is dropped, so callers get a number but no sign of whether the
// text was one. Starting v at 0 keeps the result defined if the conversion writes nothing.
u64 fieldNumber(const Ref<InputFld>& field) {
  u64 v = 0;
  (void)StrConv::num(field->text(), &v, 10u);
  return v;
}

}  // namespace

// Returns null when the allocation fails. build() runs only after s owns the object, since it
// makes a further Ref from this to register as a listener.
Ref<OptionsScreen> OptionsScreen::create() {
  Ref<OptionsScreen> s(new (std::nothrow) OptionsScreen());
  if (s) s->build();
  return s;
}

OptionsScreen::~OptionsScreen() = default;

// Creates the widgets first and attaches the listeners near the end. followChecks() touches fields
// in the source and target columns, so an event that came halfway through would meet members not
// yet set.
void OptionsScreen::build() {
  Ref<EventListener> self(this);
  advancedDialog_ = CopyOptionsDialog::create();
  screenparts::makeColumnsBody(&body_, &columnsRow_);

  generalColumn_ = column();
  generalColumn_->add(Label::create(uiText(TextId::kCommonGeneral), fontBold(), 0));
  verifyCheck_ = smallCheck(TextId::kOptionVerify, true);
  gapsCheck_ = smallCheck(TextId::kOptionGaps, true);
  clearSector3Check_ = smallCheck(TextId::kOptionClearSector3, false);
  generalColumn_->add(verifyCheck_);
  generalColumn_->add(gapsCheck_);
  generalColumn_->add(clearSector3Check_);
  generalColumn_->add(Spacer::create(Dim(5, 5)));
  // The disabled look has its own picture but reuses the texts of the off state.
  usedAreasToggle_ = ImageCheckButton::create(false, resourceImage("tarvik.lumoraoff.gif"), texts(TextId::kOptionLumoraOff1),
                                              resourceImage("tarvik.lumoraon.gif"), texts(TextId::kOptionLumoraOn1),
                                              resourceImage("tarvik.lumoradisabled.gif"), texts(TextId::kOptionLumoraOff1));
  // This check button wraps the toggle's component, so one choice is held by two objects.
  // setOption(), setOptionEnabled() and adaptToKinds() change both, and followChecks() copies the
  // checked state from this one to the toggle.
  usedAreasCheck_ = CheckButton::create(usedAreasToggle_->component(), false);
  generalColumn_->add(usedAreasCheck_);
  generalColumn_->add(Spacer::create(Dim(160, 1)));

  sourceColumn_ = column();
  sourceHeading_ = Label::create(uiText(TextId::kCommonSource), fontBold(), 0);
  sourceColumn_->add(sourceHeading_);
  srcRangeCheck_ = smallCheck(TextId::kOptionRange, false);
  // Both range boxes start disabled and unchecked. setOptionEnabled() with the matching range id
  // is what makes them available.
  srcRangeCheck_->setEnabled(false);
  sourceColumn_->add(srcRangeCheck_);
  srcFirstField_ = numberField(100, 10);
  srcLastField_ = numberField(100, 10);
  srcFirstRow_ = fieldRow(TextId::kOptionFirstSector, srcFirstField_);
  srcLastRow_ = fieldRow(TextId::kOptionLastSector, srcLastField_);
  sourceColumn_->add(srcFirstRow_);
  sourceColumn_->add(srcLastRow_);

  targetColumn_ = column();
  targetHeading_ = Label::create(uiText(TextId::kCommonTarget), fontBold(), 0);
  targetColumn_->add(targetHeading_);
  dstRangeCheck_ = smallCheck(TextId::kOptionRange, false);
  dstRangeCheck_->setEnabled(false);
  targetColumn_->add(dstRangeCheck_);
  dstFirstField_ = numberField(80, 10);
  dstLastField_ = numberField(80, 10);
  dstFirstRow_ = fieldRow(TextId::kOptionFirstSector, dstFirstField_);
  dstLastRow_ = fieldRow(TextId::kOptionLastSector, dstLastField_);
  targetColumn_->add(dstFirstRow_);
  targetColumn_->add(dstLastRow_);
  errorLimitCheck_ = TextCheckButton::create(uiText(TextId::kOptionErrorLimit), false);
  targetColumn_->add(errorLimitCheck_);
  Ref<Container> limitRow = Container::create();
  limitRow->setLayout(HLayout::create());
  limitRow->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  limitRow->add(Spacer::create(Dim(15, 5)));
  // The limit itself is a number in this field, while the box above it only switches the limit on.
  // They are two options: kWriteErrorLimit for the number and kWriteErrorLimitOn for the box.
  errorLimitField_ = numberField(80, 0);
  limitRow->add(errorLimitField_);
  limitRow->add(Spacer::create(Dim(5, 5)));
  errorLimitLabel_ = Label::create(uiText(TextId::kOptionErrorLimitUnit));
  limitRow->add(errorLimitLabel_);
  targetColumn_->add(limitRow);

  columnsRow_->add(generalColumn_);
  columnsRow_->add(sourceColumn_);
  columnsRow_->add(targetColumn_);

  advancedButton_ = TextButton::create(uiText(TextId::kOptionAdvanced));
  advancedAction_ = ActionEv::create();
  advancedButton_->setAction(advancedAction_);
  body_->add(advancedButton_);

  usedAreasToggle_->events()->add(self);
  usedAreasCheck_->addListener(self);
  errorLimitCheck_->addListener(self);
  srcRangeCheck_->addListener(self);
  dstRangeCheck_->addListener(self);
  advancedButton_->addListener(self);
  body_->add(Filler::create(Dim(1, 1)));
}

Ref<Comp> OptionsScreen::component() { return body_; }

// Null means that the id has no plain check box here, and callers take it as the signal to try
// their other cases. The used-areas option gives null too, because its widgets are of other types.
// A new on/off option needs just a case here to work in all four option methods.
Ref<TextCheckButton> OptionsScreen::check(u32 id) {
  switch (id) {
    case CopyOption::kVerify: return verifyCheck_;
    case CopyOption::kCopyGaps: return gapsCheck_;
    case CopyOption::kSourceRange: return srcRangeCheck_;
    case CopyOption::kTargetRange: return dstRangeCheck_;
    case CopyOption::kClearSector3: return clearSector3Check_;
    case CopyOption::kWriteErrorLimitOn: return errorLimitCheck_;
    default: return nullptr;
  }
}

// For example, target true and last false give dstFirstField_.
Ref<InputFld> OptionsScreen::rangeField(bool target, bool last) const {
  if (target) return last ? dstLastField_ : dstFirstField_;
  return last ? srcLastField_ : srcFirstField_;
}

// Any value other than 0 checks a box, so an option set to 5 reads back as 1 from getOption(). The
// number fields are not enabled or disabled here; that happens in followChecks() when a check
// button event arrives.
void OptionsScreen::setOption(u32 id, u32 value) {
  if (Ref<TextCheckButton> b = check(id)) {
    b->setChecked(value != 0);
  } else if (id == CopyOption::kUsedAreasOnly) {
    usedAreasToggle_->setChecked(value != 0);
    usedAreasCheck_->setChecked(value != 0);
  } else if (id == CopyOption::kWriteErrorLimit) {
    errorLimitField_->setText(StrConv::str(value));
  } else {
    advancedDialog_->setOption(id, value);
  }
}

u32 OptionsScreen::getOption(u32 id) {
  if (Ref<TextCheckButton> b = check(id)) return b->isChecked() ? 1 : 0;
  // Reads the toggle rather than the check button around it, which is right only while the two are
  // kept equal.
  if (id == CopyOption::kUsedAreasOnly) return usedAreasToggle_->isChecked() ? 1 : 0;
  if (id == CopyOption::kWriteErrorLimit) {
    u32 v = 0;
    (void)StrConv::num(errorLimitField_->text(), &v, 10u);
    return v;
  }
  return advancedDialog_->getOption(id);
}

bool OptionsScreen::isOptionEnabled(u32 id) {
  if (Ref<TextCheckButton> b = check(id)) return b->isEnabled();
  if (id == CopyOption::kUsedAreasOnly) return usedAreasToggle_->component()->isEnabled();
  return advancedDialog_->isOptionEnabled(id);
}

void OptionsScreen::setOptionEnabled(u32 id, bool enabled) {
  if (Ref<TextCheckButton> b = check(id)) {
    b->setEnabled(enabled);
  } else if (id == CopyOption::kUsedAreasOnly) {
    // The toggle and its wrapper change together; isOptionEnabled() looks at the toggle's
    // component alone.
    usedAreasToggle_->component()->setEnabled(enabled);
    usedAreasCheck_->setEnabled(enabled);
  } else {
    advancedDialog_->setOptionEnabled(id, enabled);
  }
}

// Fills the source range fields whether or not the range box is checked, so numbers can be in
// place before the user turns the range on.
void OptionsScreen::setSizeRange1(u64 first, u64 last) {
  srcFirstField_->setText(StrConv::str(first));
  srcLastField_->setText(StrConv::str(last));
}

// Gives what the fields hold even when the range is switched off. Whether the range applies has to
// be read from kSourceRange.
void OptionsScreen::getSizeRange1(u64* first, u64* last) {
  *first = fieldNumber(srcFirstField_);
  *last = fieldNumber(srcLastField_);
}

void OptionsScreen::setSizeRange2(u64 first, u64 last) {
  dstFirstField_->setText(StrConv::str(first));
  dstLastField_->setText(StrConv::str(last));
}

// As with the source, the numbers come back regardless of kTargetRange.
void OptionsScreen::getSizeRange2(u64* first, u64* last) {
  *first = fieldNumber(dstFirstField_);
  *last = fieldNumber(dstLastField_);
}

// An image on either side rules out the used-areas option, while a range is locked only on the
// side that is the image. With a disk as source and an image as target, the used-areas option and
// the target range are disabled and the source range stays as it was. Checked states are left
// alone. Without an image the used-areas option is enabled again, but range boxes are not; that is
// left to setOptionEnabled().
void OptionsScreen::adaptToKinds(u32 sourceKind, u32 targetKind, bool rawImage) {
  (void)rawImage;
  bool image = sourceKind == CopyKind::kImage || targetKind == CopyKind::kImage;
  usedAreasToggle_->component()->setEnabled(!image);
  usedAreasCheck_->setEnabled(!image);
  if (sourceKind == CopyKind::kImage) {
    srcRangeCheck_->setEnabled(false);
    setFieldEnabled(srcFirstField_, false);
    setFieldEnabled(srcLastField_, false);
  }
  if (targetKind == CopyKind::kImage) {
    dstRangeCheck_->setEnabled(false);
    setFieldEnabled(dstFirstField_, false);
    setFieldEnabled(dstLastField_, false);
  }
}

// Recomputes every dependent widget instead of asking which box changed, so one call suits any
// check event and repeating it does no harm. With only the source range checked, the two source
// fields become editable and the other three get the disabled look.
void OptionsScreen::followChecks() {
  setFieldEnabled(errorLimitField_, errorLimitCheck_->isChecked());
  setFieldEnabled(srcFirstField_, srcRangeCheck_->isChecked());
  setFieldEnabled(srcLastField_, srcRangeCheck_->isChecked());
  setFieldEnabled(dstFirstField_, dstRangeCheck_->isChecked());
  setFieldEnabled(dstLastField_, dstRangeCheck_->isChecked());
  usedAreasToggle_->setChecked(usedAreasCheck_->isChecked());
}

void OptionsScreen::onEvent(const Ref<Event>& ev) {
  // The advanced button was given its own action object, so comparing identity is enough to
  // recognise its event.
  if (sameObject(ev, advancedAction_)) {
    advancedDialog_->show(TarvikApp::getMainFrame());
    return;
  }
  if (CheckButtonEv::cast(ev)) followChecks();
}
