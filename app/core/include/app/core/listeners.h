// The controller's listener interfaces: how the wizard window, the timer, the dialogs and the
// dialog-like panels report to the application object. Every one is implemented by TarvikApp
// (app/core/tarvikapp.h); other objects hold the application as one of these interfaces, never
// as TarvikApp. The operations are listed in slot order. The scan-wait dialog's continuation,
// ScanListener, is the device manager's (app/devices/devicemanager.h).
//
// Threads: every operation is called on the window system's event thread, or on a thread that
// holds the application lock (a background job's completion).
#pragma once
#include "app/devices/devicemanager.h"
#include "engine/areas/AreaInfo.h"
#include "engine/fixup/MbrHelperOptions.h"

// Held by CopyWizard (ui/wizard/copywizard.h): its buttons and window-wide keys.
class WizardListener : public virtual RefCount {
 public:
  // The next button: the check of the current step, then the next step (next(true)).
  virtual void next() = 0;
  // The back button.
  virtual void back() = 0;
  // The start button while no copy runs: asks for the copy's confirmation.
  virtual void requestCopy() = 0;
  // The start button while the copy runs: pauses it and asks whether to abort.
  virtual void cancelCopy() = 0;
  // Never called.
  virtual void unusedWizardSlot() {}
  // The close button and the quit key.
  virtual void requestQuit() = 0;

 protected:
  ~WizardListener() override = default;
};

// Held by the PeriodicTimer (ui/base/widgets.h): one call per period.
class TimerClient : public virtual RefCount {
 public:
  virtual void timerTick() = 0;

 protected:
  ~TimerClient() override = default;
};

// The answers of the message, question and report dialogs (ui/dialogs): the dialog openers keep
// or are given this interface and call the operation that the pressed button stands for.
class DialogResultListener : public virtual RefCount {
 public:
  // A confirmed copy; which volumes to lock first when hosted on Windows.
  virtual void startCopy(bool lockSources, bool lockTargets) = 0;
  // The answers of the abort question: abort the paused task, or let it go on.
  virtual void abortCopy() = 0;
  virtual void resumeCopy() = 0;
  // The same two again (the late abort question's entries); they do exactly what the first do.
  virtual void abortCopyLate() { abortCopy(); }
  virtual void resumeCopyLate() { resumeCopy(); }
  // Opens the copy status report.
  virtual void openStatusReport() = 0;
  // A new copy: the device list is reset and the wizard starts again at step 0.
  virtual void restart() = 0;
  // The end of the program's work: the final screen.
  virtual void finish() = 0;
  // The end-of-copy chain: the boot-record question, or the report for image targets.
  virtual void finishCopy() = 0;
  // Clears sector 3 of disk targets, then finishCopy.
  virtual void removeMedia() = 0;
  // The answer of the boot-record question: (false, false) the recommended fix-up at once,
  // (true, false) show the MBR options first, (false, true) only the disk signature (hosted) or
  // no fix-up at all.
  virtual void applyMbrSettings(bool showDialog, bool signatureOnly) = 0;
  // A lock-failure dialog was dismissed (cancelled or closed) without a retry: the volumes the
  // locking did lock are unlocked again, so that nothing stays locked without a copy. Natively
  // nothing is ever locked.
  virtual void releaseVolumeLocks() {}

 protected:
  ~DialogResultListener() override = default;
};

// The answers of the MBR options dialog (ui/dialogs/mbroptions.h).
class MbrOptionsListener : public virtual RefCount {
 public:
  virtual void dialogSkipMbrHelper() = 0;
  // Runs the fix-up with these options; winAlert: afterwards show the disk signature that the
  // source kept.
  virtual void dialogExecuteMbrHelper(MbrHelperOptions options, bool winAlert) = 0;

 protected:
  ~MbrOptionsListener() override = default;
};

// The choice of the list-selection dialog: the ordinal of the chosen data partition among the
// data partitions of the area list (-1 when the dialog was cancelled or closed) and a copy of
// its area (empty when cancelled).
struct ElementChoice {
  i32 index = -1;
  AreaInfo area;
};

// The answer of the list-selection dialog (ui/dialogs/partitionchoice.h).
class ElementChoiceListener : public virtual RefCount {
 public:
  virtual void selectSrcImageElement(ElementChoice choice) = 0;

 protected:
  ~ElementChoiceListener() override = default;
};
