// The MBR options dialog, the CHS translations it offers, and the fix-up's wait dialog.
#include "ui/dialogs/mbroptions.h"

#include "app/core/digitfilter.h"
#include "dialogkinds.h"
#include "disk/partition.h"
#include "lib/gui/arrange/layouts.h"
#include "mbroptions_internal.h"
#include "svc/hid/keys.h"
#include "textio/stdio.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Asks which adjustments to make to a partition table and its boot sectors, and hands the answer
// to a listener. openMbrOptionsDialog builds a new panel from the given options and the offered
// steps, and a shared listener object takes the button, key and window events. The panel keeps its
// number fields in step with the chosen layout, and its result method turns the controls back into
// options. finish closes the dialog and reports execute or skip, with the panel's answered flag
// barring a second report. The CHS calculation and a small wait dialog stand apart from this.
constexpr u32 kDialogColor = 0xFFFFE1;
constexpr u32 kFieldColor = 0xFFFFFF;
constexpr u32 kFieldDisabledColor = 0x5080B0;
constexpr u32 kFieldDisabledText = 0x06274E;
constexpr u32 kFieldRefusedColor = 0xFFC0C0;
constexpr u32 kGrey = 0xC0C0C0;
// Indexes into the CHS arrays of the options and into radios_: 0 is the layout as given, 1 is
// Large, 2 is LBA and 3 is User.
constexpr u32 kLba = 2;
constexpr u32 kUser = 3;
// What the partition table's CHS fields hold.
constexpr u32 kFieldLimits[3] = {65535, 255, 63};

Ref<Dialog> gDialog;
Ref<Frame> gWindow;
// Made once and reused: each opening puts its own panel and application listener into it.
Ref<MbrOptionsDialogListener> gListener;

Ref<String> text(u32 id) { return uiText(id); }

Ref<Container> row() {
  Ref<Container> r = Container::create(0);
  if (!r) return nullptr;
  r->setLayout(HLayout::create());
  r->setGaps(10, 0);
  r->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  return r;
}

Ref<Container> indented(const Ref<Label>& label) {
  Ref<Container> r = row();
  if (!r) return nullptr;
  r->setGaps(0, 0);
  r->add(Spacer::create(Dim(16, 1)));
  r->add(label);
  return r;
}

Ref<String> hex(u32 v) { return StrConv::str(v, 16u); }

void closeAndClear() {
  if (gDialog) gDialog->close();
  if (gWindow) gWindow->removeAll();
}

}  // namespace

// Slot 0 is the input; slots 1 to 3 are overwritten. From 1024 cylinders, 16 heads and 63 sectors,
// Large comes to 128, 128 and 63 after three rounds, and LBA to 1032192 / 16065 = 64 cylinders.
// The User slot gets the same values as LBA.
void calcChsTranslations(MbrHelperOptions* o) {
  if (!o) return;
  const u32 c = o->chsCylinders[0], h = o->chsHeads[0], s = o->chsSectors[0];
  // Large: halve the cylinders and double the heads while the heads stay below 128.
  u32 lc = c, lh = h;
  // The test for at least one head matters because doubling 0 changes nothing, and the cylinders
  // would be worn down for no gain. The last doubling starts from 127 at most and gives 254, which
  // still fits the 8-bit heads field. An odd cylinder count is rounded down.
  while (lh >= 1 && lh <= 127 && lc >= 2) {
    lc /= 2;
    lh *= 2;
  }
  o->chsCylinders[1] = static_cast<u16>(lc);
  o->chsHeads[1] = static_cast<u8>(lh);
  o->chsSectors[1] = static_cast<u8>(s);
  // LBA: 255 heads of 63 sectors over the same capacity.
  u16 cylinders = static_cast<u16>(static_cast<u32>(c * h * s) / 16065u);
  // A capacity below 16065 sectors, or a zero in slot 0, divides to 0; the layout still gets one
  // cylinder.
  if (!cylinders) cylinders = 1;
  for (u32 i : {2u, 3u}) {
    o->chsCylinders[i] = cylinders;
    o->chsHeads[i] = 255;
    o->chsSectors[i] = 63;
  }
}

// ---- the panel ----

Ref<MbrOptionsPanel> MbrOptionsPanel::create(const MbrHelperOptions& options, const MbrHelperOptions& offer,
                                             const Ref<Disk>& target, i32 partition, u32 recommendedType,
                                             u64 recommendedSize) {
  Ref<MbrOptionsPanel> p(new (std::nothrow) MbrOptionsPanel());
  if (!p) return nullptr;
  p->options_ = options;
  p->offer_ = offer;
  p->target_ = target;
  p->partition_ = partition;
  p->build(target, partition, recommendedType, recommendedSize);
  // Only the root and the two answer buttons are required. The methods that read the radio
  // buttons, fields and checks later test them for null.
  if (!p->root_ || !p->execute_ || !p->skip_) return nullptr;
  return p;
}

// A step that is not offered is shown greyed out and can't be changed. It keeps the checked state
// it was given, and result reads that state like any other.
Ref<TextCheckButton> MbrOptionsPanel::stepCheck(u32 caption, bool checked, bool offered) {
  Ref<TextCheckButton> b = TextCheckButton::create(text(caption), checked, 0);
  if (!b) return nullptr;
  b->setFont(fontNormal());
  if (!offered) {
    b->setEnabled(false);
    b->setDisabledColor(kGrey);
  }
  return b;
}

void MbrOptionsPanel::build(const Ref<Disk>& target, i32 partition, u32 recommendedType, u64 recommendedSize) {
  root_ = Container::create(1, kDialogColor);
  if (!root_) return;
  root_->setLayout(VLayout::create());
  root_->setInsets(10, 10, 10, 10);
  root_->setGaps(0, 4);
  root_->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  const Ref<Font> bold = fontBold();

  // The CHS layout.
  root_->add(Label::create(text(TextId::kMbrHeadingChs), bold, 0));
  group_ = RadioGroup::create();
  radioRow_ = row();
  const char* names[4] = {"Normal", "Large", "LBA", "User"};
  for (u32 i = 0; i < 4; ++i) {
    radios_[i] = TextRadioButton::create(S(names[i]), group_);
    if (!radios_[i]) continue;
    radios_[i]->setFont(fontNormal());
    radios_[i]->addListener(Ref<EventListener>(this));
    radioRow_->add(radios_[i]);
  }
  root_->add(radioRow_);
  Ref<Container> inputs = row();
  const char* labels[3] = {"C", "H", "S"};
  const u32 widths[3] = {50, 25, 25}, chars[3] = {5, 3, 3};
  const u32 values[3] = {options_.chsCylinders[kLba], options_.chsHeads[kLba], options_.chsSectors[kLba]};
  for (u32 i = 0; i < 3; ++i) {
    inputs->add(Label::create(S(labels[i]), fontNormal(), 0));
    fields_[i] = InputFld::create(widths[i], chars[i], DigitFilter::create(10));
    if (!fields_[i]) continue;
    fields_[i]->setText(StrConv::str(values[i]));
    inputs->add(fields_[i]);
  }
  root_->add(inputs);
  setFieldsEnabled(false);

  // The partition table.
  root_->add(Filler::create(1, Dim(10, 1)));
  root_->add(Label::create(text(TextId::kMbrHeadingTable), bold, 0));
  // No target or a negative index leaves part null. The info lines then stay empty and the resize
  // step is disabled, whatever offer_ says.
  Ref<Partition> part = target && partition >= 0 ? target->partition(static_cast<u32>(partition)) : nullptr;
  checks_[0] = stepCheck(TextId::kMbrAdjustType, options_.adjustPartitionType, offer_.adjustPartitionType);
  root_->add(checks_[0]);
  if (offer_.adjustPartitionType) {
    Ref<String> info = S("");
    if (part) {
      const u8 current = part->entry().type;
      info = cat({labelled(TextId::kMbrCurrent), S("0x"), hex(current), S(" ("), partitionTypeName(current), S("), "),
                  labelled(TextId::kMbrRecommended), S("0x"), hex(recommendedType), S(" ("),
                  partitionTypeName(static_cast<u8>(recommendedType)), S(")")});
    }
    typeInfo_ = Label::create(info, fontNormal(), 0);
    root_->add(indented(typeInfo_));
  }
  const bool resizable = offer_.resizePartition && part;
  checks_[1] = stepCheck(TextId::kMbrResize, options_.resizePartition, resizable);
  root_->add(checks_[1]);
  if (offer_.resizePartition) {
    Ref<String> info = S("");
    // The current size is counted in the partition's own blocks, while recommendedSize is taken as
    // a number of 512-byte blocks: 2048 stands for 1048576 bytes.
    if (part)
      info = cat({labelled(TextId::kMbrCurrent), formatSizeMB(part->blockCount(), part->blockSize()), S(", "),
                  labelled(TextId::kMbrRecommended), formatSizeMB(recommendedSize, 512)});
    sizeInfo_ = Label::create(info, fontNormal(), 0);
    root_->add(indented(sizeInfo_));
  }
  checks_[2] = stepCheck(TextId::kMbrTableChs, options_.adjustMBRCHS, offer_.adjustMBRCHS);
  checks_[3] = stepCheck(TextId::kMbrSignature, options_.changeMBRWinIDAndBCD, offer_.changeMBRWinIDAndBCD);
  StdIO::stdOutPrinter()
      ->print(offer_.changeMBRWinIDAndBCD ? "mbrResetDiskSignature enabled" : "mbrResetDiskSignature disabled")
      ->newline();
  root_->add(checks_[2]);
  root_->add(checks_[3]);

  // The boot sectors.
  root_->add(Filler::create(1, Dim(10, 1)));
  root_->add(Label::create(text(TextId::kMbrHeadingBootsector), bold, 0));
  checks_[4] = stepCheck(TextId::kMbrBsOffset, options_.adjustBSOffset, offer_.adjustBSOffset);
  checks_[5] = stepCheck(TextId::kMbrBsChs, options_.adjustBSCHS, offer_.adjustBSCHS);
  checks_[6] = stepCheck(TextId::kMbrPatchLba, options_.patchLBA, offer_.patchLBA);
  checks_[7] = stepCheck(TextId::kMbrVolumeId, options_.changeTargetVolumeID, offer_.changeTargetVolumeID);
  for (u32 i = 4; i < 8; ++i) root_->add(checks_[i]);

  // The answer.
  root_->add(Filler::create(1, Dim(10, 4)));
  Ref<Container> buttons = row();
  execute_ = StdDialog::create(text(TextId::kMbrExecute));
  skip_ = StdDialog::create(text(TextId::kMbrSkip));
  buttons->add(execute_);
  buttons->add(skip_);
  root_->add(buttons);

  // "LBA" whatever the options say: the fields start with its values.
  if (radios_[kLba]) radios_[kLba]->setChecked(true);
  constructed_ = true;
}

Ref<Comp> MbrOptionsPanel::component() { return root_; }

Ref<CheckButtonInt> MbrOptionsPanel::stepButton(u32 i) const {
  return i < 8 ? Ref<CheckButtonInt>(checks_[i]) : nullptr;
}

i32 MbrOptionsPanel::selectedLayout() const {
  for (u32 i = 0; i < 4; ++i)
    if (radios_[i] && radios_[i]->isChecked()) return static_cast<i32>(i);
  return -1;
}

void MbrOptionsPanel::setFieldsEnabled(bool enabled) {
  for (const Ref<InputFld>& f : fields_) {
    if (!f) continue;
    f->setEnabled(enabled);
    f->setBackground(enabled ? kFieldColor : kFieldDisabledColor);
    f->setTextColor(enabled ? 0 : kFieldDisabledText);
  }
}

void MbrOptionsPanel::showLayout(u32 index) {
  // Choosing User unlocks the fields without touching their text, so editing starts from the
  // numbers shown before, not from the User slot of options_.
  if (index == kUser) {
    setFieldsEnabled(true);
    return;
  }
  const u32 values[3] = {options_.chsCylinders[index], options_.chsHeads[index], options_.chsSectors[index]};
  for (u32 i = 0; i < 3; ++i)
    if (fields_[i]) fields_[i]->setText(StrConv::str(values[i]));
  setFieldsEnabled(false);
}

void MbrOptionsPanel::onEvent(const Ref<Event>& ev) {
  if (!constructed_ || answered) return;
  Ref<CheckButtonEv> c = CheckButtonEv::cast(ev);
  // Only a button going on counts, not one going off. Which layout it is gets read from the radio
  // buttons themselves, not from the event.
  if (!c || c->state() != CheckButtonEv::kChecked) return;
  const i32 layout = selectedLayout();
  if (layout >= 0) showLayout(static_cast<u32>(layout));
}

bool MbrOptionsPanel::result(MbrHelperOptions* out) {
  MbrHelperOptions r = options_;  // the type, the size and layouts 0 to 2 as given
  // The order must match the indexes that build gave to checks_; a step inserted in one place but
  // not the other would set the wrong flags.
  bool MbrHelperOptions::*flags[8] = {
      &MbrHelperOptions::adjustPartitionType, &MbrHelperOptions::resizePartition,
      &MbrHelperOptions::adjustMBRCHS,        &MbrHelperOptions::changeMBRWinIDAndBCD,
      &MbrHelperOptions::adjustBSOffset,      &MbrHelperOptions::adjustBSCHS,
      &MbrHelperOptions::patchLBA,            &MbrHelperOptions::changeTargetVolumeID};
  for (u32 i = 0; i < 8; ++i) r.*flags[i] = checks_[i] && checks_[i]->isChecked();
  const i32 layout = selectedLayout();
  r.chsIndex = layout < 0 ? 0 : static_cast<u32>(layout);
  u32 user[3] = {0, 0, 0};
  // The fields are read whichever layout is chosen, so with LBA selected the User slot receives
  // the LBA numbers on display. Empty or unreadable text counts as 0.
  for (u32 i = 0; i < 3; ++i) {
    Ref<String> t = fields_[i] ? fields_[i]->text() : nullptr;
    u32 v = 0;
    if (!t || !StrConv::num(t, &v, 10u)) v = 0;
    // Tested before the narrowing casts below: 300 heads would turn into 44 in eight bits. The
    // first field over its limit ends the call, and the caller's options stay untouched.
    if (v > kFieldLimits[i]) {
      // More than the table's field holds: refused, never cut down to something else.
      fields_[i]->setBackground(kFieldRefusedColor);
      fields_[i]->requestFocus();
      return false;
    }
    user[i] = v;
  }
  r.chsCylinders[kUser] = static_cast<u16>(user[0]);
  r.chsHeads[kUser] = static_cast<u8>(user[1]);
  r.chsSectors[kUser] = static_cast<u8>(user[2]);
  *out = r;
  return true;
}

// ---- the dialog listener ----

void MbrOptionsDialogListener::finish(bool execute) {
  Ref<MbrOptionsPanel> p = panel;
  if (!p || p->answered) return;
  MbrHelperOptions options;
  if (execute && !p->result(&options)) return;  // a refused field: the dialog stays
  // Set before closing, so that an event caused by the close finds the panel answered and can't
  // report a second time.
  p->answered = true;
  closeAndClear();
  // The answer goes out last. A listener that opens this dialog again from its callback finds the
  // window already emptied, and the new content isn't removed afterwards.
  Ref<MbrOptionsListener> to = listener;
  if (!to) return;
  if (execute) to->dialogExecuteMbrHelper(options, false);
  else to->dialogSkipMbrHelper();
}

void MbrOptionsDialogListener::onEvent(const Ref<Event>& ev) {
  Ref<MbrOptionsPanel> p = panel;
  if (!p || p->answered) return;
  if (Ref<KeyEv> key = KeyEv::cast(ev)) {
    if (key->id() == KeyEv::kPressed && key->code() == Key::kEscape) {
      key->consume();
      finish(false);
    }
    return;
  }
  if (Ref<ActiveEv> a = ActiveEv::cast(ev)) {
    if (a->id() == ActiveEv::kCloseRequested) finish(false);  // the close box counts as Skip
    return;
  }
  if (!ButtonEv::cast(ev)) return;  // focus, enabling, moves: nothing
  // The same listener is registered on several components, so the sender is compared by identity
  // with the panel's two buttons; a button event from elsewhere does nothing.
  Ref<Comp> from = ev->component();
  if (from && sameObject(from, p->executeButton())) finish(true);
  else if (from && sameObject(from, p->skipButton())) finish(false);
}

// ---- opening ----

void openMbrOptionsDialog(const Ref<Frame>& frame, const MbrHelperOptions& options, const MbrHelperOptions& offer,
                          const Ref<MbrOptionsListener>& listener, const Ref<Disk>& target, i32 partition,
                          u32 recommendedType, u64 recommendedSize) {
  bool made = false;
  if (!keepDialogWindow(gDialog, gWindow, frame, TextId::kMbrTitle, 3, Frame::kModeModal, &made)) return;
  if (!gListener) gListener = makeRef<MbrOptionsDialogListener>();
  if (!gListener) return;
  gListener->listener = listener;
  gListener->panel = MbrOptionsPanel::create(options, offer, target, partition, recommendedType, recommendedSize);
  Ref<MbrOptionsPanel> panel = gListener->panel;
  if (!panel) return;
  gWindow->add(panel->component());
  panel->component()->addListener(gListener);
  panel->executeButton()->addListener(gListener);
  panel->skipButton()->addListener(gListener);
  gWindow->addListener(gListener);
  if (made || !gWindow->isVisible()) {
    // Packed first because the position depends on the final height: a height of 300 stays at 140,
    // 400 moves up to 80, and 480 or more starts at 0. The figures assume a screen 480 high.
    gWindow->pack();
    // The window stands at (200, 140) unless its content needs more of the screen's height.
    const Rect b = gWindow->bounds();
    const i32 y = b.h + 140 <= 480 ? 140 : (b.h < 480 ? 480 - b.h : 0);
    gWindow->setPosition(200, y);
  }
  gDialog->show();
  panel->executeButton()->requestFocus();
}

Ref<Dialog> mbrOptionsDialog() { return gDialog; }
Ref<MbrOptionsPanel> mbrOptionsPanel() { return gListener ? gListener->panel : nullptr; }

// ---- the wait dialog ----

Ref<MbrHelperWaitDialog> openMbrHelperWaitDialog(const Ref<Frame>& frame) {
  Ref<MbrHelperWaitDialog> w(new (std::nothrow) MbrHelperWaitDialog());
  if (!w) return nullptr;
  w->dialog_ = StdDialog::create(frame, text(TextId::kMbrwaitTitle), 1);
  // Without a dialog the caller still gets an object, and calling close on it does nothing. Null
  // means that the object itself couldn't be allocated.
  if (!w->dialog_) return w;
  w->dialog_->setMark(StdDialog::kMarkInformation);
  w->dialog_->addLine(text(TextId::kMbrwaitLine));
  w->dialog_->show();
  return w;
}

void MbrHelperWaitDialog::close() {
  if (dialog_) dialog_->close();
}
