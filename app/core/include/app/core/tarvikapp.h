// TarvikApp: the controller of the interactive program, its one application object.
//
// main creates it, keeps it in theApp and calls start; from then on the window system's event
// thread drives everything through the listener interfaces it implements (app/core/listeners.h).
// It owns the main window, the wizard page, the side panel, the copy task, the copy report and
// the one-second timer, runs every step check, sets up and follows the copy, and answers every
// button, dialog result and timer tick. Screens, panels and dialogs decide nothing: they call
// back into it.
//
// Code that holds no reference of its own (the dialog result dispatch, screens, the power-off
// watcher) reaches it through TarvikApp::getApp and the main frame through getMainFrame.
//
// Threads: start runs on the main thread and holds the application lock; every other operation
// runs on the event thread, except the completions of background jobs (mbrHelperFinished and
// the completion of the volume locking), which run on the job's thread and take the application
// lock themselves.
#pragma once
#include "app/core/copyreport.h"
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "lib/gui/core/frame.h"

class TarvikApp : public Object,
                  public virtual WizardListener,
                  public virtual TimerClient,
                  public virtual DialogResultListener,
                  public virtual ScanListener,
                  public virtual MbrOptionsListener,
                  public virtual ElementChoiceListener {
 public:
  // Every reference null; the other fields get their values in start and resetWizard.
  TarvikApp();
  ~TarvikApp() override;

  // A copy of theApp, and of its main frame (null before start).
  static Ref<TarvikApp> getApp();
  static Ref<Frame> getMainFrame();

  // ---- the application's own operations, in slot order ----
  // (WizardListener) asks for the copy's confirmation: confirmCopy.
  void requestCopy() override;
  // Opens the copy confirmation; a confirmed dialog calls startCopy(true, true).
  virtual void confirmCopy();
  // Builds the copy job from the wizard's choices and starts it and the timer.
  virtual void setupCopy();
  // Opens the copy status report.
  virtual void showStatusReport();
  // Opens the details table of the report over the report dialog's own frame.
  virtual void showReportDetails(const Ref<Frame>& parent);
  // The answer of the partition-handling chooser: resize with these areas (their target sizes
  // filled in), or not; cancelled returns to the options step.
  virtual void setResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancelled);
  // The one-line options summary of the side panel.
  virtual void updateModeSummary();
  // The end of a copy without error (or after the error dialog of a finished task): the wipe
  // question after errors, the media-removal question, or finishCopy.
  virtual void finishCheck();
  // (DialogResultListener) the boot-record question, or the report for image targets.
  void finishCopy() override;
  // The start-up: language, keyboard layout, resources, device manager, windows, wizard.
  virtual void start();
  virtual void unusedAppSlot() {}
  virtual void initProgressLabels();
  virtual void updateProgress();
  // The check of the current step, then the next step; false when the check refused.
  virtual bool next(bool rescan);
  // The analysis of the source's areas when the options step is left.
  virtual void analyzeAreas();
  // Leaves the pause of a recoverable copy error: resumeCopy (true) or abortCopy.
  virtual void endPause(bool resume);
  virtual void setDefaultOptions();
  virtual void updateOptionsForDevices();
  // The answer of the wipe question after a copy that did not end cleanly.
  virtual void annihilateTargets(bool wipe);
  // The completion of the boot-record fix-up (on the job's thread; takes the application lock).
  virtual void mbrHelperFinished();

  // ---- WizardListener ----
  void next() override { next(true); }
  void back() override;
  void cancelCopy() override;
  void requestQuit() override;
  // ---- TimerClient ----
  void timerTick() override;
  // ---- DialogResultListener ----
  void startCopy(bool lockSources, bool lockTargets) override;
  void abortCopy() override;
  void resumeCopy() override;
  void openStatusReport() override;
  void restart() override;
  void finish() override;
  void removeMedia() override;
  void applyMbrSettings(bool showDialog, bool signatureOnly) override;
  // ---- ScanListener ----
  void scanFinished() override { next(false); }
  // ---- MbrOptionsListener ----
  void dialogSkipMbrHelper() override;
  void dialogExecuteMbrHelper(MbrHelperOptions options, bool winAlert) override;
  // ---- ElementChoiceListener ----
  void selectSrcImageElement(ElementChoice choice) override;

  // ---- called by screens and dialogs ----
  // The image target screen's format action: the targets to format (device-list indexes and
  // partition indexes, all ones for a whole device), kept as copies.
  void setFormatTargets(const TArray<u32>& targets, const TArray<u32>& partitions);
  // The confirmed format question: starts the format worker and opens its progress dialog.
  void startFormat();
  // Hosted on Windows: after the copy status report opened, has Windows read the target disks
  // again and releases the volumes locked for the copy. Natively nothing.
  void updateDrivesW32();
};

// The one application object; set by main.
extern Ref<TarvikApp> theApp;
