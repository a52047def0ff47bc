// The format progress dialog: polls the format worker once a second, then shows the result per
// target and reads the formatted devices again.
#include "ui/dialogs/formatprogress.h"

#include "app/core/tarvikapp.h"
#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "dialogkinds.h"
#include "formatprogress_internal.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/core/timer.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Waits for a format run and then tells how it ended. openFormatProgressDialog builds a new panel
// around the given worker and puts it in a window held by file-wide references. The panel's timer
// ticks reach onEvent, which asks the worker whether it is done; the first yes stops the timer and
// leads to showResult. That swaps the waiting text for the outcome, has the formatted devices
// reopened and enables the button that closes the dialog.
constexpr u32 kDialogColor = 0xFFFFE1;
constexpr u32 kPollMs = 1000;

Ref<Dialog> gDialog;
Ref<Frame> gWindow;
Ref<FormatProgressPanel> gPanel;

Ref<Container> column() {
  Ref<Container> c = Container::create(1, kDialogColor);
  if (!c) return nullptr;
  c->setLayout(VLayout::create());
  c->setInsets(10, 10, 10, 10);
  return c;
}

// On a W32 host the list is built from the devices alone. Elsewhere both arrays are used, so the
// partition of a device must stand at the same index as the device.
Ref<String> listText(const TArray<u32>& devices, const TArray<u32>& partitions) {
  return cat({uiText(TextId::kFormatList),
              isW32Host() ? formatDriveLetterList(devices) : formatIndexPairList(devices, partitions)});
}

}  // namespace

Ref<FormatProgressPanel> FormatProgressPanel::create(const Ref<FormatWorker>& worker) {
  Ref<FormatProgressPanel> p(new (std::nothrow) FormatProgressPanel());
  if (!p) return nullptr;
  p->worker_ = worker;
  p->root_ = column();
  p->message_ = column();
  p->button_ = StdDialog::create(uiText(TextId::kFormatClose));
  p->timer_ = WinTimer::create(kPollMs);
  if (!p->root_ || !p->message_ || !p->button_ || !p->timer_) return nullptr;
  p->message_->add(Label::create(uiText(TextId::kFormatWaiting), fontBold(), 0));
  p->root_->setGaps(0, 6);
  p->root_->setAlign(Comp::kAlignCenter, Comp::kAlignTop);
  p->root_->add(p->message_);
  p->root_->add(Filler::create(Dim(200, 1)));
  p->root_->add(p->button_);
  p->button_->setEnabled(false);
  p->button_->addListener(p);
  p->timer_->addListener(p);
  // Started last, when the content is in place and the listeners are registered, so that no tick
  // meets a half-built panel.
  p->timer_->start();
  return p;
}

FormatProgressPanel::~FormatProgressPanel() {
  message_ = nullptr;
  button_ = nullptr;
  worker_ = nullptr;
  root_ = nullptr;
  // The timer is null when create gave up before making it.
  if (timer_) timer_->stop();
  timer_ = nullptr;
}

Ref<Comp> FormatProgressPanel::component() { return root_; }

void FormatProgressPanel::onEvent(const Ref<Event>& ev) {
  if (!WinTimerEv::cast(ev)) {
    // The close button (it is enabled only once the result is shown).
    if (ButtonEv::cast(ev) && gDialog) gDialog->close();
    return;
  }
  if (!worker_ || !worker_->isDone()) return;
  // Stopped before the result is shown: a further tick would find the worker still done, rebuild
  // the text and reopen the devices again.
  timer_->stop();
  showResult();
}

void FormatProgressPanel::showResult() {
  Ref<Label> l1 = Label::create(S(""), fontBold(), 0);
  Ref<Label> l2 = Label::create(S(""), fontNormal(), 0);
  Ref<Label> l3 = Label::create(S(""), fontNormal(), 0);
  Ref<Label> l4 = Label::create(S(""), fontNormal(), 0);
  message_->removeAll();
  const u32 count = worker_->getTargetCount();
  const TArray<u32> targets = worker_->getTargets();
  const TArray<u32> partitions = worker_->getPartitions();
  // The partition list may be shorter than the target list. A target without an entry gets
  // 0xFFFFFFFF, which keeps doneParts and failedParts in step with their device lists.
  auto partitionOf = [&](u32 i) { return i < partitions.count() ? partitions.at(i) : 0xFFFFFFFFu; };
  TArray<u32> doneDevices, doneParts, failedDevices, failedParts;
  for (u32 i = 0; i < count && i < targets.count(); ++i) {
    if (worker_->isFormatted(i)) {
      doneDevices.append(targets.at(i));
      doneParts.append(partitionOf(i));
    } else {
      failedDevices.append(targets.at(i));
      failedParts.append(partitionOf(i));
    }
  }
  // A single target is reported without a list. With several, a uniform outcome lists all the
  // targets, and a mixed one uses the split lists: if one of three failed, two stand under the
  // first heading and one under the second.
  if (count == 1) {
    if (worker_->isFormatted(0)) {
      l1->setText(uiText(TextId::kFormatDoneOne));
      message_->add(l1);
    } else {
      l1->setText(uiText(TextId::kFormatFailedOne));
      l2->setText(uiText(TextId::kFormatFailedHint));
      message_->add(l1);
      message_->add(l2);
    }
  } else if (!failedDevices.count()) {
    l1->setText(uiText(TextId::kFormatDoneAll));
    l2->setText(listText(targets, partitions));
    message_->add(l1);
    message_->add(l2);
  } else if (!doneDevices.count()) {
    l1->setText(uiText(TextId::kFormatFailedAll));
    l2->setText(listText(targets, partitions));
    l3->setText(uiText(TextId::kFormatFailedHint));
    message_->add(l1);
    message_->add(l2);
    message_->add(l3);
  } else {
    l1->setText(uiText(TextId::kFormatDoneSome));
    l2->setText(listText(doneDevices, doneParts));
    // Made anew in bold because the third line is a second heading here, not a hint.
    l3 = Label::create(uiText(TextId::kFormatFailedSome), fontBold(), 0);
    l4->setText(listText(failedDevices, failedParts));
    message_->add(l1);
    message_->add(l2);
    message_->add(l3);
    message_->add(l4);
  }
  // The new file systems are seen once the formatted devices are read again.
  for (u32 i = 0; i < doneDevices.count(); ++i) DeviceManager::reopenDevice(doneDevices.at(i));
  button_->setEnabled(true);
  // The result can need more room than the waiting text did.
  if (gWindow) gWindow->pack();
}

void openFormatProgressDialog(const Ref<FormatWorker>& worker) {
  bool made = false;
  if (!keepDialogWindow(gDialog, gWindow, TarvikApp::getMainFrame(), TextId::kFormatTitle, 1, Frame::kModeOnTop, &made))
    return;
  gPanel = FormatProgressPanel::create(worker);
  if (!gPanel) return;
  gWindow->add(gPanel->component());
  gWindow->layout();
  // A window already on screen keeps its place; a new or hidden one is positioned and packed.
  if (made || !gWindow->isVisible()) {
    gWindow->setPosition(200, 230);
    gWindow->pack();
  }
  gDialog->show();
}

Ref<FormatProgressPanel> formatProgressPanel() { return gPanel; }
