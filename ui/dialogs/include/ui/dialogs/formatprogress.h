// The format progress dialog: a wait text while the format worker runs, polled once a second;
// then the result per target, the formatted devices read again (DeviceManager::reopenDevice) and
// the close button enabled.
//
// Threads: the event thread.
#pragma once
#include "app/core/workers.h"
#include "lib/gui/core/timer.h"
#include "lib/gui/forms/forms.h"

// The dialog's content for one format run; it holds the worker until the next run replaces it.
class FormatProgressPanel : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  // Builds the waiting content (text 452, the close button disabled) and starts the timer. Null
  // without memory.
  static Ref<FormatProgressPanel> create(const Ref<FormatWorker>& worker);
  ~FormatProgressPanel() override;

  Ref<Comp> component() override;
  // The timer's tick (the result once the worker is done) and the close button.
  void onEvent(const Ref<Event>& ev) override;

 private:
  FormatProgressPanel() = default;
  void showResult();

  Ref<WinTimer> timer_;
  Ref<Container> root_;
  Ref<FormatWorker> worker_;
  Ref<TextButton> button_;
  Ref<Container> message_;
};

// Opens the dialog for the worker just started (TarvikApp::startFormat): made once and kept,
// with fresh content for every run.
void openFormatProgressDialog(const Ref<FormatWorker>& worker);
