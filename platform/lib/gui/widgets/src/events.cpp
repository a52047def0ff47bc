/*
 * Makes the widgets' events, whose id carries the state or the result; the widget or dialog
 * concerned is held weakly, so a waiting event does not keep it alive and the accessor gives null
 * once it is gone.
 */
#include "lib/gui/widgets/events.h"

#include "lib/gui/widgets/buttons.h"
#include "lib/gui/widgets/dialog.h"

Ref<ButtonEv> ButtonEv::create(u32 id) { return Ref<ButtonEv>(new (std::nothrow) ButtonEv(id)); }

CheckButtonEv::CheckButtonEv(u32 state) : Event(state) {}
CheckButtonEv::~CheckButtonEv() = default;
Ref<CheckButtonEv> CheckButtonEv::create(u32 state, const Ref<CheckButtonInt>& button) {
  // Any state other than 0 counts as unchecked.
  Ref<CheckButtonEv> e(new (std::nothrow) CheckButtonEv(state ? kUnchecked : kChecked));
  if (e) e->button_ = button;
  return e;
}
Ref<CheckButtonInt> CheckButtonEv::button() const { return button_.lock(); }

DialogEv::DialogEv(u32 result) : Event(result) {}
DialogEv::~DialogEv() = default;
Ref<DialogEv> DialogEv::create(u32 result, const Ref<Dialog>& dialog) {
  Ref<DialogEv> e(new (std::nothrow) DialogEv(result));
  if (e) e->dialog_ = dialog;
  return e;
}
Ref<Dialog> DialogEv::dialog() const { return dialog_.lock(); }

Ref<TextEv> TextEv::create(u32 id) { return Ref<TextEv>(new (std::nothrow) TextEv(id)); }
