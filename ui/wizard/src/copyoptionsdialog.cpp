/*
 * Keeps one check button per advanced copy option and shows them in a dialog window with a
 * general, a source and a target column. The buttons are made in build() and are the only store of
 * the values, so options can be set and read before the window was ever opened. slotOf() maps the
 * scattered option ids to places in optionChecks_, and every access by id goes through it. show()
 * creates the window on first use; button, key and close requests all end in hide(), which keeps
 * window and values.
 */
#include "ui/wizard/copyoptionsdialog.h"

#include "app/host.h"
#include "disk/weakref.h"
#include "lib/gui/arrange/layouts.h"
#include "screenparts.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// The place of an id's check button, -1 for an id without one.
i32 slotOf(u32 id) {
  // The ids with a button are packed without holes: 0-1 take slots 0-1, 4-15 slots 2-13 and 17-23
  // slots 14-20 (id 17 gives 17 - 3 = 14), so optionChecks_ needs 21 places.
  if (id <= 1) return static_cast<i32>(id);
  if (id >= 4 && id <= 15) return static_cast<i32>(id - 2);
  if (id >= 17 && id <= 23) return static_cast<i32>(id - 3);
  return -1;
}

// The window's close requests reach the dialog object without the window keeping it alive.
class WeakCloser : public Object, public virtual CloseHandler {
 public:
  explicit WeakCloser(const Ref<CloseHandler>& target) : target_(target) {}
  void closeRequested(const Ref<Object>& frame) override {
    if (Ref<CloseHandler> t = target_.lock()) t->closeRequested(frame);
  }

 private:
  WeakRef<CloseHandler> target_;
};

Ref<Container> group(const Ref<Label>& heading) {
  Ref<Container> g = Container::create();
  g->setLayout(VLayout::create());
  g->setGaps(0, 5);
  g->add(heading);
  return g;
}

// The texts of the check buttons, by id; the access flags of source and target share theirs.
u32 textOf(u32 id) {
  switch (id) {
    case 0: return TextId::kOptionVelocan;
    case 1: return TextId::kOptionGuardel;
    case 4: return TextId::kOptionConfirm;
    case 5: return TextId::kOptionParallelTargets;
    case 6: return TextId::kOptionAnimate;
    case 7: return TextId::kOptionShadow;
    case 8: return TextId::kOptionShadowFirst;
    default: break;
  }
  // Ids 9-15 and 17-23 both give k 0-6, so ids 10 and 18 share the text kOptionFlagDma + 1. The
  // seven text ids must stay consecutive.
  u32 k = id >= 17 ? id - 17 : id - 9;
  return TextId::kOptionFlagDma + k;
}

bool initiallyChecked(u32 id) { return !(id == 0 || id == 1 || id == 8 || id == 15 || id == 23); }

}  // namespace

Ref<CopyOptionsDialog> CopyOptionsDialog::create() {
  Ref<CopyOptionsDialog> d(new (std::nothrow) CopyOptionsDialog());
  if (d) d->build();
  return d;
}

CopyOptionsDialog::~CopyOptionsDialog() = default;

void CopyOptionsDialog::build() {
  screenparts::makeColumnsBody(&body_, &columnsRow_);

  for (u32 id = 0; id <= 23; ++id) {
    i32 slot = slotOf(id);
    if (slot < 0) continue;
    Ref<TextCheckButton> b = TextCheckButton::create(uiText(textOf(id)), initiallyChecked(id), 0, 0x808080);
    b->setFont(fontNormal());
    optionChecks_[slot] = b;
  }
  generalGroup_ = group(Label::create(uiText(TextId::kCommonGeneral), fontBold(), 0));
  for (u32 id : {0u, 1u, 4u, 5u, 6u}) generalGroup_->add(check(id));
  // On other hosts the buttons of 7 and 8 exist without being shown, so their values can still be
  // set and read.
  if (isW32Host()) {
    generalGroup_->add(check(7));
    generalGroup_->add(check(8));
  }
  sourceHeading_ = Label::create(uiText(TextId::kCommonSource), fontBold(), 0);
  sourceGroup_ = group(sourceHeading_);
  for (u32 id = 9; id <= 15; ++id) sourceGroup_->add(check(id));
  targetHeading_ = Label::create(uiText(TextId::kCommonTarget), fontBold(), 0);
  targetGroup_ = group(targetHeading_);
  for (u32 id = 17; id <= 23; ++id) targetGroup_->add(check(id));
  columnsRow_->add(generalGroup_);
  columnsRow_->add(sourceGroup_);
  columnsRow_->add(targetGroup_);
  body_->add(Filler::create(Dim(1, 1)));
}

Ref<TextCheckButton> CopyOptionsDialog::check(u32 id) {
  i32 slot = slotOf(id);
  return slot >= 0 ? optionChecks_[slot] : nullptr;
}

Ref<Comp> CopyOptionsDialog::component() { return body_; }

void CopyOptionsDialog::show(const Ref<Frame>& parent) {
  // The window is made once, with the parent of the first call; later calls ignore theirs. If
  // creation fails, dialog_ stays null and the next call tries again.
  if (!dialog_) {
    dialog_ = Dialog::create(parent, uiText(TextId::kOptionAdvanced), 7);
    if (!dialog_) return;
    Ref<Container> content = Container::create(1, 0xFFFFE1);
    content->setLayout(VLayout::create());
    content->setInsets(10, 10, 10, 10);
    content->add(body_);
    dialog_->frame()->add(content);
    Ref<EventListener> self(this);
    dialog_->addListener(self);
    dialog_->frame()->addListener(self);
    closer_ = makeRef<WeakCloser>(Ref<CloseHandler>(this));
    dialog_->frame()->setCloseHandler(closer_);
  }
  dialog_->show();
}

void CopyOptionsDialog::hide() {
  if (dialog_) dialog_->hide();
}

void CopyOptionsDialog::setOption(u32 id, u32 value) {
  // Any nonzero value checks the button, so a stored 5 reads back as 1 from getOption(). Ids
  // without a button are ignored.
  if (Ref<TextCheckButton> b = check(id)) b->setChecked(value != 0);
}

u32 CopyOptionsDialog::getOption(u32 id) {
  Ref<TextCheckButton> b = check(id);
  return b && b->isChecked() ? 1 : 0;
}

bool CopyOptionsDialog::isOptionEnabled(u32 id) {
  Ref<TextCheckButton> b = check(id);
  return b && b->isEnabled();
}

void CopyOptionsDialog::setOptionEnabled(u32 id, bool enabled) {
  if (Ref<TextCheckButton> b = check(id)) b->setEnabled(enabled);
}

void CopyOptionsDialog::onEvent(const Ref<Event>& ev) {
  // Closing never restores earlier values: a change to a check button counts at once.
  if (DialogEv::cast(ev)) {
    hide();
    return;
  }
  Ref<KeyEv> key = KeyEv::cast(ev);
  if (key && key->code() == 1) hide();
}

void CopyOptionsDialog::closeRequested(const Ref<Object>& frame) {
  (void)frame;
  hide();
}
