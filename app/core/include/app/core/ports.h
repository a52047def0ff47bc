// What the controller drives beyond itself, as four interfaces: the program's windows (main
// frame, timer, final screen), the wizard page, the side panel, the dialogs, and lib.lumora's
// copy entry points. TarvikApp holds one object of each (app/core/tarvikapp.h). The program's
// own objects (makeWindowPorts, makeLumoraPort) forward every operation unchanged to CopyWizard,
// SidePanel, the dialog openers of ui/dialogs and the engine's static functions, so each
// operation means exactly what the operation of the same name there means; tests give objects
// of their own that record the calls and answer as a test wants.
//
// Threads: as the forwarded operations (the event thread, or under the application lock).
#pragma once
#include "app/core/copyreport.h"
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/medium.h"
#include "engine/copy/CopySource.h"
#include "engine/devices/copytask.h"
#include "engine/imaging/imagedescriptor.h"
#include "engine/imaging/settings.h"
#include "lib/gui/core/frame.h"
#include "lib/gui/forms/forms.h"

class TarvikApp;
class FormatWorker;
class MbrHelperWaitDialog;
struct CopyConfirmValues;

// The windows of the program other than the wizard page and the side panel.
class WindowPort : public virtual RefCount {
 public:
  // The start-up's windows: the main frame "Tarvik" (0, 0, 640 x 480, the program's icon), its
  // content container with the logo strip, the side panel and the wizard page (whose listener
  // is app), shown; and the one-second timer, stopped, whose client is app.
  virtual void build(const Ref<TarvikApp>& app) = 0;
  // Null before build.
  virtual Ref<Frame> mainFrame() = 0;
  // Whether the main frame takes the input now: no window above it takes it.
  virtual bool mainFrameActive() = 0;
  virtual void startTimer() = 0;
  virtual void stopTimer() = 0;
  virtual bool timerRunning() = 0;
  // The final screen in place of the wizard page and the side panel (made once).
  virtual void showFinishPanel() = 0;
};

// The wizard page: CopyWizard's operations (ui/wizard/copywizard.h) that the controller calls.
class WizardPort : public virtual RefCount {
 public:
  virtual bool setStep(u32 step) = 0;
  virtual void setCopyKinds(u32 sourceKind, u32 targetKind, bool severalTargets) = 0;
  virtual void getCopyKinds(u32* sourceKind, u32* targetKind) = 0;
  virtual i32 getSourceDevice() = 0;
  virtual void setSourceDevice(i32 device) = 0;
  virtual Ref<String> getSourceImageName() = 0;
  virtual bool hasSourceImage() = 0;
  virtual Ref<ImageDescriptor> getSourceImage() = 0;
  virtual void setTargetDevice(i32 device) = 0;
  virtual TArray<u32> getTargetDevices() = 0;
  virtual Ref<String> getTargetImageName() = 0;
  virtual bool getTargetImageValue() = 0;
  virtual bool isTargetImageOptionChecked() = 0;
  virtual bool hasTargetImage() = 0;
  virtual bool validateImageTarget(const Ref<BlockDev>& device, u32* code) = 0;
  virtual void startDriveInfo(const Ref<BlockDev>& device) = 0;
  virtual i32 getSourcePartition() = 0;
  virtual void setSourcePartition(i32 partition) = 0;
  virtual void setTargetPartition(i32 partition) = 0;
  virtual TArray<u32> getTargetPartitions() = 0;
  virtual u32 getOption(u32 id) = 0;
  virtual void setOption(u32 id, u32 value) = 0;
  virtual void setOptionEnabled(u32 id, bool enabled) = 0;
  virtual void setSizeRange1(u64 first, u64 last) = 0;
  virtual void getSizeRange1(u64* first, u64* last) = 0;
  virtual void setSizeRange2(u64 first, u64 last) = 0;
  virtual void getSizeRange2(u64* first, u64* last) = 0;
  virtual void setProgressRowText(u32 row, const Ref<String>& text) = 0;
  virtual void setProgressRowNumber(u32 row, u64 value) = 0;
  virtual void clearProgressRow(u32 row) = 0;
  virtual void setProgressPercent(u32 percent) = 0;
  virtual void clearProgressPercent() = 0;
  virtual void showCopyRunning() = 0;
  virtual void stopProgressAnimation() = 0;
  virtual void startProgressAnimation() = 0;
  virtual void showCopyPaused() = 0;
  virtual void setProgressStatus(const Ref<String>& text) = 0;
  virtual void setProgressFlag(u8 flag) = 0;
  virtual void releaseScreens() = 0;
  virtual bool isSourceShowVolumes() = 0;
  virtual void setSourceShowVolumes(bool show) = 0;
  virtual bool isTargetShowVolumes() = 0;
  virtual void setTargetShowVolumes(bool show) = 0;
  virtual bool isSourceShowPartitions() = 0;
  virtual void setSourceShowPartitions(bool show) = 0;
  virtual bool isTargetShowPartitions() = 0;
  virtual void setTargetShowPartitions(bool show) = 0;
};

// The side panel: SidePanel's operations (ui/wizard/sidepanel.h).
class SidePanelPort : public virtual RefCount {
 public:
  virtual void setUnusedValue(u32 value) = 0;
  virtual void setCopyType(u32 sourceKind, u32 targetKind) = 0;
  virtual void clearCopyType() = 0;
  virtual void setSourceSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) = 0;
  virtual void setSourcePartition(const Ref<String>& a, const Ref<String>& b) = 0;
  virtual void setSourceDisk(const Ref<String>& text) = 0;
  virtual void clearSource() = 0;
  virtual void setTargetSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) = 0;
  virtual void setTargetPartition(const Ref<String>& a, const Ref<String>& b) = 0;
  virtual void setTargetDisk(const Ref<String>& text) = 0;
  virtual void clearTarget() = 0;
  virtual void clearOptions() = 0;
  virtual void setOptions(const Ref<String>& text) = 0;
  virtual void setCurrentStep(u32 step) = 0;
  virtual void setStepLabel(u32 index, const Ref<String>& text) = 0;
};

// The dialog openers of ui/dialogs (dialogs.h, report.h, mbroptions.h, partitionchoice.h,
// formatprogress.h), by their names there.
class DialogPort : public virtual RefCount {
 public:
  virtual void openCopyConfirmDialog(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                                     const CopyConfirmValues& values) = 0;
  virtual void openAbortQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                                 bool severalTargets) = 0;
  virtual void openLateAbortQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) = 0;
  virtual void openQuitQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) = 0;
  virtual void openBootRecordQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) = 0;
  virtual void openRemoveMediaQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) = 0;
  virtual void openStartupNotice(const Ref<Frame>& frame) = 0;
  virtual void openWindowServerNotice(const Ref<Frame>& frame) = 0;
  virtual void openSizeRangeDialog(const Ref<Frame>& frame) = 0;
  virtual void openNoSourceDiskDialog(const Ref<Frame>& frame) = 0;
  virtual void openNoTargetDiskDialog(const Ref<Frame>& frame) = 0;
  virtual void openNoSourceDialog(const Ref<Frame>& frame) = 0;
  virtual void openNoTargetDialog(const Ref<Frame>& frame) = 0;
  virtual void openSameDiskDialog(const Ref<Frame>& frame) = 0;
  virtual void openDiskTooLargeDialog(const Ref<Frame>& frame) = 0;
  virtual void openCopyErrorDialog(const Ref<Frame>& frame, u32 code, u32 sourceKind, u32 targetKind) = 0;
  virtual void openImageTargetErrorDialog(const Ref<Frame>& frame, u32 code) = 0;
  virtual void openWipeTargetQuestion(const Ref<Frame>& frame) = 0;
  virtual void openMbrHelperResultDialog(const Ref<Frame>& frame, u32 signature) = 0;
  virtual void openOptionConflictDialog(const Ref<Frame>& frame, u32 targetKind) = 0;
  virtual void openScanWaitDialog(const Ref<Frame>& frame, const Ref<ScanListener>& continuation) = 0;
  virtual void openCopyStatusReport(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                                    const Ref<CopyReport>& report) = 0;
  virtual void openReportDetailsDialog(const Ref<Frame>& parent, const Ref<CopyReport>& report) = 0;
  virtual void openMbrOptionsDialog(const Ref<Frame>& frame, const MbrHelperOptions& options,
                                    const MbrHelperOptions& offer, const Ref<MbrOptionsListener>& listener,
                                    const Ref<Disk>& target, i32 partition, u32 recommendedType,
                                    u64 recommendedSize) = 0;
  virtual Ref<MbrHelperWaitDialog> openMbrHelperWaitDialog(const Ref<Frame>& frame) = 0;
  virtual void openPartitionHandlingDialog(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                           const TArray<u64>& targetSectors, u32 targetCount) = 0;
  virtual void openElementChoiceDialog(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                       const Ref<ElementChoiceListener>& listener) = 0;
  virtual void openFormatProgressDialog(const Ref<FormatWorker>& worker) = 0;
  // Hosted: the please-wait dialog of the volume locking (shown; the controller closes it), and
  // the dialogs of the volumes whose locks failed.
  virtual Ref<StdDialog> openLockWaitDialog(const Ref<Frame>& frame) = 0;
  virtual void openSourceLockFailedDialog(const Ref<Frame>& frame, const Ref<String>& letters,
                                          bool usedAreasOnly, u32 sourceKind, u32 targetKind) = 0;
  virtual void openTargetLockFailedDialog(const Ref<Frame>& frame, const Ref<String>& letters) = 0;
};

// lib.lumora's entry points that the copy set-up and the wizard's analysis call
// (MultiLumoraTask, ImagingCopyTask, CopySourceDevice, CopySourceImage).
class EnginePort : public virtual RefCount {
 public:
  virtual Ref<CopyTask> createMultiCopy(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                        u32 bufferSize, bool retryBadBlocks, bool verify, bool overlapIo,
                                        const Ref<TList<AreaInfo>>& resizeAreas, bool noSkip,
                                        bool copyInterPartition, u32 writeErrorLimit) = 0;
  virtual Ref<CopyTask> createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                    const Ref<BackupSettings>& settings) = 0;
  virtual Ref<CopyTask> createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& drives,
                                       const Ref<BackupSettings>& settings) = 0;
  virtual Ref<CopyTask> restoreImage(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                                     const Ref<RestoreSettings>& settings) = 0;
  // MultiLumoraTask::analyzeAreas.
  virtual Ref<TList<AreaInfo>> analyzeDeviceAreas(const Ref<Medium>& medium) = 0;
  // ImagingCopyTask::analyzeAreas and analyzeAreasW32.
  virtual Ref<TList<AreaInfo>> analyzeImageAreas(const Ref<Medium>& medium, const Ref<String>& name) = 0;
  virtual Ref<TList<AreaInfo>> analyzeImageAreasW32(u32 drive, const Ref<String>& name) = 0;
  virtual Ref<CopySource> createDeviceSource(const Ref<Medium>& medium) = 0;
  virtual Ref<CopySource> createImageSource(const Ref<Medium>& medium, const Ref<String>& name) = 0;
  virtual Ref<CopySource> createImageSourceW32(u32 drive, const Ref<String>& name) = 0;
};

// The program's own: the windows of ui/ and the engine.
struct WindowPorts {
  Ref<WindowPort> windows;
  Ref<WizardPort> wizard;
  Ref<SidePanelPort> sidePanel;
  Ref<DialogPort> dialogs;
};
WindowPorts makeWindowPorts();
Ref<EnginePort> makeLumoraPort();
