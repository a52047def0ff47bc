// FinishPanel: the final screen. When the user ends the program's work the controller puts it in
// place of the wizard page and the side panel: three lines that say the work is done and what to
// do next. It listens for the restart key combination (Ctrl+Alt+Delete, also the keypad's
// Delete) and then asks the platform to restart (Sys::command 0x4000; the Linux layer only
// records the command).
//
// Threads: the event thread.
#pragma once
#include "lib/gui/core/comp.h"

class FinishPanel : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  static Ref<FinishPanel> create();
  ~FinishPanel() override;

  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;

 private:
  FinishPanel() = default;
  Ref<Comp> comp_;
};
