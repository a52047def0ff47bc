// The please-wait dialog of the first step while the device scan runs.
#include "app/devices/devicemanager.h"
#include "dialogkinds.h"
#include "lib/gui/core/timer.h"
#include "ui/base/resources.h"
#include "ui/dialogs/dialogs.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kPollMs = 1000;

// Looks once a second whether the scan is done; then closes the dialog and tells the
// continuation, once. Everything else (a button, Escape, a close request) it ignores: the
// dialog stays until the scan is done.
class ScanWaitListener : public Object, public virtual EventListener {
 public:
  void onEvent(const Ref<Event>& ev) override {
    if (!WinTimerEv::cast(ev) || !DeviceManager::isScanned()) return;
    Ref<WinTimer> timer = timer_;
    Ref<StdDialog> dialog = dialog_;
    Ref<ScanListener> continuation = continuation_;
    if (!timer || !timer->isRunning()) return;
    timer->stop();
    if (continuation) continuation->scanFinished();
    if (dialog) dialog->close();
  }

  Ref<WinTimer> timer_;
  Ref<StdDialog> dialog_;
  Ref<ScanListener> continuation_;
};

Ref<ScanWaitListener> gScanWait;

}  // namespace

void openScanWaitDialog(const Ref<Frame>& frame, const Ref<ScanListener>& continuation) {
  if (!gScanWait) gScanWait = makeRef<ScanWaitListener>();
  if (!gScanWait) return;
  gScanWait->continuation_ = continuation;
  if (gScanWait->timer_) gScanWait->timer_->stop();
  Ref<StdDialog> dialog = StdDialog::create(frame, uiText(TextId::kScanTitle), 1);
  gScanWait->dialog_ = dialog;
  if (dialog) {
    dialog->addLine(uiText(TextId::kScanLine1));
    dialog->addLine(uiText(TextId::kScanLine2));
    dialog->addListener(gScanWait);
    dialog->show();
  }
  gScanWait->timer_ = WinTimer::create(kPollMs);
  if (!gScanWait->timer_) return;
  gScanWait->timer_->addListener(gScanWait);
  gScanWait->timer_->start();
}
