/*
 * Shows a centred column of white closing messages and sends the platform's restart command when
 * Ctrl+Alt+Delete is pressed. The panel registers as a listener of the component it builds, so key
 * events come back to onEvent.
 */
#include "ui/base/finishpanel.h"

#include "basekit/sys.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/widgets/widgets.h"
#include "svc/hid/keys.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {
// The platform's restart command (the Linux layer records it and does nothing).
constexpr u32 kRestartCommand = 0x4000;
}  // namespace

Ref<FinishPanel> FinishPanel::create() {
  // The non-throwing new gives null without memory, so callers must expect a null panel.
  Ref<FinishPanel> p(new (std::nothrow) FinishPanel());
  if (!p) return nullptr;
  p->comp_ = Comp::create();
  if (!p->comp_) return nullptr;
  Ref<Comp> c = p->comp_;
  c->setGaps(4, 4);
  c->setAlign(Comp::kAlignCenter, Comp::kAlignMiddle);
  c->setLayout(VLayout::create());
  c->add(Label::create(uiText(TextId::kFinishLine1), fontLarge(), 0xFFFFFF));
  c->add(Label::create(S(""), fontBold(), 0xFFFFFF));
  c->add(Label::create(uiText(TextId::kFinishLine2), fontBold(), 0xFFFFFF));
  c->add(Spacer::create(Dim(1, 2)));
  c->add(Label::create(uiText(TextId::kFinishLine3), fontBold(), 0xFFFFFF));
  c->add(Spacer::create(Dim(1, 2)));
  c->addListener(p);
  c->setFocusable(true);
  return p;
}

FinishPanel::~FinishPanel() = default;

Ref<Comp> FinishPanel::component() { return comp_; }

void FinishPanel::onEvent(const Ref<Event>& ev) {
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (!k || k->id() != KeyEv::kPressed) return;
  u32 m = k->modifiers(), c = k->code();
  // Both modifiers are tested bit by bit, so an additional Shift does not prevent the restart. The
  // keypad's Delete counts like the main one, and key releases were dropped above.
  if ((m & KeyMod::kCtrl) && (m & KeyMod::kAlt) && (c == Key::kDelete || c == Key::kPadDelete))
    Sys::command(kRestartCommand);
}
