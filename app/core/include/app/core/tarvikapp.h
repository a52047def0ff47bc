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
#include "app/devices/hostvolumes.h"
#include "app/core/ports.h"
#include "disk/containers.h"
#include "lib/gui/core/frame.h"

class StdDialog;
class FormatWorker;
class BootRecordFixup;
struct FixupCopy;

class TarvikApp : public Object,
                  public virtual WizardListener,
                  public virtual TimerClient,
                  public virtual DialogResultListener,
                  public virtual ScanListener,
                  public virtual MbrOptionsListener,
                  public virtual ElementChoiceListener {
 public:
  // Every reference null; the other fields get their values in start and resetWizard. The
  // program passes makeWindowPorts() and makeLumoraPort(); tests their own. The first form takes
  // the program's own ports, its windows not built: tests of the dialogs derive from it and
  // answer the dialogs' calls themselves, and what they leave to it opens the real dialogs.
  TarvikApp();
  TarvikApp(const WindowPorts& ui, const Ref<EnginePort>& engine);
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
  // Hosted: a lock-failure dialog given up on unlocks what the locking locked.
  void releaseVolumeLocks() override;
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

  // ---- the steps' checks and the copy set-up's parts ----
  bool checkCopyType(bool rescan);
  bool checkSource();
  bool checkTarget();
  bool checkOptions();
  // Whether the source's areas, laid one after the other with 63 sectors before each data
  // partition and 63 at the start, fit below dstMin (strictly); logged.
  static bool canResizeExt(const Ref<TList<AreaInfo>>& areas, u64 dstMin);
  // Steps 0-5 of a new wizard (start, restart).
  void resetWizard();
  // The start sectors of source and targets, the wizard's image names, the host volumes'
  // physical disks and drive letters; srcDisk.
  void checkVolumes();
  // The copy source of the chosen source (an image, or the device from srcStart on).
  Ref<CopySource> createCopySource();
  // The access options 9-15 and 17-23 written into the source's and the targets' device flags
  // (natively; nothing hosted).
  void setDriveAccessFlags(const Ref<BlockDev>& source);
  // Hosted, disk targets: sector 0 of every target zeroed before the copy starts.
  void clearTargetSectorZero();
  // Hosted: the source and target volumes locked before the copy set-up, on a background job
  // (lockVolumes) whose completion (volumesLocked, under the application lock) starts the copy
  // set-up or opens the lock-failure dialog.
  void lockVolumesW32(bool lockSources, bool lockTargets);
  void lockVolumes();
  void volumesLocked();
  // The locking's request made of the controller's choices, and its results taken back.
  VolumeLocking volumeLocking();
  void takeLockResults(const VolumeLocking& job);
  // Hosted: a volume chosen whole as the physical disk and partition that hold it; whether a
  // volume lies inside a partition of its disk.
  bool convertVolumeW32(u32 device, i32 partition, u32* disk, u32* diskPartition);
  bool volumeInPartitionW32(u32 device);
  static bool hasGptProtectiveEntry(const Ref<Disk>& disk);
  // Hosted: the thread "PowerOffThread" that asks the host to quit (PowerOffWatcher).
  void startPowerOffWatcher();

  // ---- the boot-record fix-up (app/fixup) ----
  // The fix-up flow after a copy, made on first use; the operations of the fix-up above forward
  // to it.
  Ref<BootRecordFixup> bootRecordFixup();
  // The copy that has just ended, as the fix-up needs it, and the report it fills.
  FixupCopy fixupCopy();
  Ref<CopyReport> copyReport() { return report; }

  // The ports (app/core/ports.h).
  Ref<WindowPort> windowPort() { return windows; }
  Ref<WizardPort> wizardPort() { return wizard; }
  Ref<DialogPort> dialogPort() { return dialogs; }

 private:
  friend class TarvikAppInspector;  // tests
  // The side panel's source row, and its target row (steps 1 and 2).
  void showSourceRow();
  void showTargetRow();
  // The sectors of the source medium: its partition srcPartition unless that is -1 or the
  // source is a disk, else the whole device.
  u64 sourceSectors();
  // The sectors of target i as a medium: its partition for a partition target, else the device;
  // and the smallest of them (0 without targets).
  u64 targetSectors(u32 i);
  u64 smallestTarget();
  // The source device of the image-size estimate and of the image target's check.
  Ref<BlockDev> sourceBlockDev();
  // The image's areas for the chosen image (partition srcPartition of srcDisk, or srcStart when
  // resolved); null when it does not open.
  Ref<TList<AreaInfo>> analyzeSourceImage(u64 start);
  Ref<Medium> sourceMedium();
  Ref<Medium> targetMedium(u32 i, bool withName);
  Ref<TList<Ref<Medium>>> targetMedia(bool withName);
  // Every target's device and partition ranges checked against 2^32 sectors; the dialog opened
  // when one is as large.
  bool targetsBelowLimit();
  void fillReport();
  // The end of a pause (resume or abort): the paused time out of the elapsed time, the timer
  // and the animation on again.
  void leavePause();
  // The copy set-up could not make a task (or the task failed before it wrote anything): the
  // copy ends with the error dialog, as a finished task with that code does.
  void endSetupFailed(u32 code);
  u64 now();

  // The ports.
  Ref<WindowPort> windows;
  Ref<WizardPort> wizard;
  Ref<SidePanelPort> sidePanel;
  Ref<DialogPort> dialogs;
  Ref<EnginePort> engine;

  // ---- the fields, in the order the program's record keeps them ----
  TArray<u32> formatTargets;
  TArray<u32> formatPartitions;
  Ref<FormatWorker> formatWorker;
  Ref<StdDialog> lockWaitDialog;  // hosted: the please-wait dialog of the volume locking

  u32 srcKind = 1;         // 1 disk, 2 partition, 3 image
  i32 srcDevice = -1;      // device-list index, -1 none
  i32 srcPartition = -1;   // partition index, -1 the whole device
  i32 srcDriveLetter = -1;  // hosted: the drive-letter index of a volume chosen as the source
  Ref<ImageDescriptor> srcImage;
  Ref<String> srcImageName;
  Ref<Disk> srcDisk;
  u64 srcStart = Medium::kWholeDevice;

  bool srcRangeSet = false;  // option 16 and its sector range
  u64 srcRangeFirst = 0;
  u64 srcRangeLast = 0;

  i32 srcElement = -1;  // the image element chosen for a restore onto partitions
  AreaInfo srcElementArea;

  u32 dstKind = 1;
  TArray<u32> dstDevices;
  TArray<u32> dstPartitions;    // all ones per whole-device target
  TArray<u32> dstDriveLetters;  // hosted; all ones for none
  Ref<String> dstImageName;
  Ref<TList<Ref<Disk>>> dstDisks;
  TArray<u64> dstStarts;

  bool dstRangeSet = false;  // option 24 and its sector range
  u64 dstRangeFirst = 0;
  u64 dstRangeLast = 0;

  u32 step = 0;  // 0-4

  // Hosted: the volume locking's state.
  bool lockSources = false;
  bool lockTargets = false;
  bool shadowAllowed = false;
  bool shadowFirst = false;
  bool locksOk = false;
  Ref<String> failedWriteLocks;
  Ref<String> failedReadLocks;

  bool shadowSource = false;
  bool analysisPending = false;
  bool resizeFs = false;
  Ref<TList<AreaInfo>> resizeAreas;
  bool resizeChosen = false;

  // The boot-record fix-up, which keeps its wait dialog, its alert flag, the kept signature and
  // whether the targets were wiped.
  Ref<BootRecordFixup> fixup;

  Ref<CopyTask> task;
  u64 startTick = 0;  // platform ms
  u64 pauseTick = 0;
  Ref<CopyReport> report;
  u32 copyStartSecond = 0;
  // The recoverable error code shown in this pause (0 none). Each code is shown once per pause:
  // after the answer the code is acknowledged (with the sectors done at that moment), and a task
  // that still reports it while it goes on is not asked about it again.
  u32 shownErrorCode = 0;
  u32 ackCode = 0;
  u64 ackDone = 0;
  // The analysis found the chosen image unreadable (the options step stays).
  bool areasUnreadable = false;
  // A copy has ended and its end-of-copy chain (finishCheck) has not run yet; the set-up itself
  // failed, so that nothing was written to a target.
  bool awaitingFinish = false;
  bool setupFailed = false;

  bool sourcesLocked = false;
  bool targetsLocked = false;
};

// The one application object; set by main.
extern Ref<TarvikApp> theApp;

// Runs the power-off loop (hosted only): every 200 ms it asks the host (Sys::command 0x8003);
// while the answer is non-zero and the main frame takes the input, it asks the controller to
// quit, as the close button does.
class PowerOffWatcher : public Object, public virtual Exec {
 public:
  void run() override;
  // One round without the sleep (tests): true when the quit was asked.
  static bool poll();
};
