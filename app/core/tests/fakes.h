// Test doubles of what the controller drives: the wizard page, the side panel, the windows and the
// dialogs (one object, FakeUi), the engine's entry points (FakeEngine) and a copy task whose
// counters a test sets (FakeTask). Each records the calls it receives; the dialogs queue what a
// user would answer, so that a test runs the answers when it wants (answer()). TarvikAppInspector
// reads and writes the controller's own fields.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/core/workers.h"
#include "svc/disk/devices.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/mbroptions.h"

// The inline setters below use it too, so a recorded field that reads "(null)" was given a null
// string, while an empty one was given empty text, cleared or not yet written.
std::string text(const Ref<String>& s);

// No copying happens and no thread runs: the getters return fields, and the control calls are only
// noted. A test plays the engine by writing the fields, and because they are independent it has to
// set them together. A finished copy, for example, needs finished, copied, done and phase each set
// by hand.
class FakeTask : public Object, public virtual CopyTask {
 public:
  // Both the sector and the total getters read this pair, so sectorCount() equals totalSectors().
  // The atomics let a test change progress while another thread polls; buffer, blockBytes and the
  // vectors are plain and should be set before the task is shared between threads.
  std::atomic<u64> count{0}, done{0};
  // Nothing in the class moves the phase on, not even start().
  std::atomic<u32> phase{kPhaseInitializing};
  std::atomic<bool> finished{false}, verify{false}, verified{false}, copied{false};
  // These totals are not summed from the vectors below: setting targetWrites to {2} leaves
  // writeErrors() at 0 until writes is set as well.
  std::atomic<u64> reads{0}, writes{0}, verifies{0};
  std::atomic<u32> code{0};
  // The defaults give 0x80000 / 512 = 1024 blocks from bufferBlocks(). blockBytes must not be 0,
  // as it is the divisor there.
  u32 buffer = 0x80000, blockBytes = 512;
  // Indexed by target number. A target beyond the end reads as 0, so a test fills only the entries
  // it cares about.
  std::vector<u64> targetWrites, targetVerifies, targetWritten;
  std::vector<bool> targetFail;
  // Holds the four control calls in order; getters, setThrottle() and setOption() leave no entry.
  std::vector<std::string> calls;

  void start() override { calls.push_back("start"); }
  void pause() override { calls.push_back("pause"); }
  void resume() override { calls.push_back("resume"); }
  // finished stays as it was, so code that waits for an aborted task to end needs the test to set
  // it.
  void abort() override { calls.push_back("abort"); }
  void setThrottle(u32, u32) override {}
  u32 reserved5() override { return 0; }
  u64 sectorCount() override { return count; }
  u64 sectorsDone() override { return done; }
  u32 status() override { return phase; }
  bool isFinished() override { return finished; }
  u64 readErrors() override { return reads; }
  // With targetWrites as {0, 3}, target 1 answers 3 and target 2 answers 0.
  u64 targetWriteErrors(u32 t) override { return t < targetWrites.size() ? targetWrites[t] : 0; }
  u64 writeErrors() override { return writes; }
  u64 targetVerifyErrors(u32 t) override { return t < targetVerifies.size() ? targetVerifies[t] : 0; }
  u64 verifyErrors() override { return verifies; }
  // Read errors while verifying are fixed at 0, in total and for each target; there is no field to
  // change them.
  u64 targetVerifyReadErrors(u32) override { return 0; }
  u64 verifyReadErrors() override { return 0; }
  void reserved17() override {}
  bool verifyEnabled() override { return verify; }
  void reserved19(u32) override {}
  u32 bufferBytes() override { return buffer; }
  u32 bufferBlocks() override { return buffer / blockBytes; }
  bool verifyDone() override { return verified; }
  bool copyDone() override { return copied; }
  u32 errorCode() override { return code; }
  u64 totalSectors() override { return count; }
  u64 totalSectorsDone() override { return done; }
  u64 targetSectorsWritten(u32 t) override { return t < targetWritten.size() ? targetWritten[t] : 0; }
  u64 targetPosition(u32) override { return 0; }
  // The size test comes first and guards the index; a target without an entry has not failed.
  bool targetFailed(u32 t) override { return t < targetFail.size() && targetFail[t]; }
  u64 getOption(u32) override { return 0; }
  // The value is dropped, which agrees with hasOption() answering false and getOption() answering
  // 0.
  void setOption(u32, u64) override {}
  bool hasOption(u32) override { return false; }
};

// A new fake task (made out of line: the optimiser then sees no null path into its counters).
Ref<FakeTask> newFakeTask();

// The arguments of the last engine call.
struct EngineCall {
  // Tells which factory filled the record and therefore which fields mean something; the rest keep
  // their defaults. FakeEngine appends one record for each factory call.
  std::string entry;  // "createMultiCopy", "createImage", "createImageW32", "restoreImage"
  // Null after restoreImage, whose source is in copySource.
  Ref<Medium> source;
  // Null after createImageW32, which fills drives instead.
  Ref<TList<Ref<Medium>>> targets;
  Ref<TList<u32>> drives;
  Ref<CopySource> copySource;
  // Passed directly to createMultiCopy; for the other entries it is read from the settings when
  // the call arrives.
  u32 bufferSize = 0;
  // Only createMultiCopy fills these. For the image entries they stay false whatever the settings
  // say, so a test must look in backup or restore.
  bool retry = false, verify = false, overlap = false, noSkip = false, gaps = false;
  u32 limit = 0;
  // Null both when createMultiCopy was given no list and for the other entries, so check entry
  // first.
  Ref<TList<AreaInfo>> resize;
  Ref<BackupSettings> backup;
  Ref<RestoreSettings> restore;
};

// Factory calls and analyses go into two separate lists, so the order between an analysis and a
// factory call cannot be read back. The analyses answer whatever list the test stored, without
// looking at the medium or the name.
class FakeEngine : public Object, public virtual EnginePort {
 public:
  std::vector<EngineCall> calls;
  std::vector<std::string> analyses;  // "device:<start>", "image:<start>:<name>", "imageW32:<drive>:<name>"
  // Kept between calls, so a test can put its own CopyTask here before the copy starts.
  Ref<CopyTask> task;                 // what the factories answer (a FakeTask unless set)
  // Takes precedence over task: a prepared task is not returned either, and no new one is made.
  bool noTask = false;                // the factories answer null
  // Null until a test sets it, and the same list is handed out on every call.
  Ref<TList<AreaInfo>> deviceAreas;   // what analyzeDeviceAreas answers
  Ref<TList<AreaInfo>> imageAreas;    // what the image analyses answer (null: the image does not open)
  // Calling it before the copy begins is the way to prepare counters, since the factories then
  // return this task.
  Ref<FakeTask> fake();               // task as a FakeTask (made when none is set)

  Ref<CopyTask> createMultiCopy(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
                                bool retry, bool verify, bool overlap, const Ref<TList<AreaInfo>>& resize, bool noSkip,
                                bool gaps, u32 limit) override;
  Ref<CopyTask> createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                            const Ref<BackupSettings>& settings) override;
  Ref<CopyTask> createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& drives,
                               const Ref<BackupSettings>& settings) override;
  Ref<CopyTask> restoreImage(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                             const Ref<RestoreSettings>& settings) override;
  Ref<TList<AreaInfo>> analyzeDeviceAreas(const Ref<Medium>& medium) override;
  Ref<TList<AreaInfo>> analyzeImageAreas(const Ref<Medium>& medium, const Ref<String>& name) override;
  Ref<TList<AreaInfo>> analyzeImageAreasW32(u32 drive, const Ref<String>& name) override;
  Ref<CopySource> createDeviceSource(const Ref<Medium>& medium) override;
  Ref<CopySource> createImageSource(const Ref<Medium>& medium, const Ref<String>& name) override;
  Ref<CopySource> createImageSourceW32(u32 drive, const Ref<String>& name) override;

 private:
  // All four task factories end here. A new one should too, or its calls would be missing from the
  // log and noTask would not apply to it.
  Ref<CopyTask> answer(const EngineCall& call);
};

// An image descriptor with a name only.
Ref<ImageDescriptor> namedImage(const char* name);

// Getters for the user's choices read the fields a test sets, while most setters only record.
// After setSourceDevice(2) the log has an entry, yet getSourceDevice() still answers sourceDevice,
// so a test that wants the page to follow must change the field itself. Options, size ranges, the
// timer and the show flags do read back what was written.
class FakeUi : public Object,
               public virtual WindowPort,
               public virtual WizardPort,
               public virtual SidePanelPort,
               public virtual DialogPort {
 public:
  // ---- what the test sets ----
  u32 sourceKind = 1, targetKind = 1;
  i32 sourceDevice = 0, sourcePartition = -1;
  // Both start empty, so a test that needs a target must fill them.
  TArray<u32> targetDevices, targetPartitions;
  // Independent of sourceImageValid: by default hasSourceImage() is true while getSourceImage()
  // gives null, so a test that needs the descriptor sets this too, for instance with namedImage().
  Ref<ImageDescriptor> sourceImage;
  // Converted with S() at each get, so a test may change a name between two steps.
  std::string sourceImageName, targetImageName;
  // imageOption answers isTargetImageOptionChecked() and rawImage answers getTargetImageValue();
  // neither is changed by the controller's calls.
  bool sourceImageValid = true, targetImageValid = true, imageOption = false, rawImage = false;
  bool imageTargetOk = true;
  u32 imageTargetCode = 0;
  bool active = true;
  Ref<Frame> frame;  // the main frame (none unless the test runs the window system)
  // ---- what the controller wrote ----
  std::vector<std::string> calls;    // wizard, side panel and window operations
  // Answered dialogs stay in this list; only the private queue shrinks.
  std::vector<std::string> dialogs;  // the dialogs opened, as "name" or "name(args)"
  // Shared by both sides: a test writes the user's choice here, and setOption() from the
  // controller overwrites the same slot.
  u32 options[CopyOption::kCount] = {};
  // False until the controller enables an option. Disabling one leaves its value in options.
  bool enabled[CopyOption::kCount] = {};
  // Element 0 is the first and element 1 the last value, stored as given without a check of their
  // order.
  u64 range1[2] = {0, 0}, range2[2] = {0, 0};
  // The step given to the wizard port; currentStep is the one given to the side panel, so a test
  // can check that the two agree.
  u32 step = 0;
  // The row setters compare with a literal 8, so the sizes of these three arrays and those checks
  // must change together.
  std::string rowText[8];
  u64 rowNumber[8] = {};
  bool rowCleared[8] = {};
  // 0xFFFFFFFF means no percentage is shown. clearProgressPercent() writes the same value, so a
  // cleared display looks like one never written.
  u32 percent = 0xFFFFFFFFu;
  std::string status;
  std::string copyType, source, target, optionsText;
  // Stays 99 until setCurrentStep() is called, so a test can tell that the panel was never told a
  // step, which 0 would hide.
  u32 currentStep = 99;
  std::string stepLabels[4];
  // Just a flag: no tick ever fires from it, so a test has to drive the controller's timer work
  // itself.
  bool timer = false;
  bool finishShown = false;
  Ref<BlockDev> driveInfoDevice;
  // Holds the values of the latest confirm dialog only; read them before another one opens.
  CopyConfirmValues confirm;
  Ref<TList<AreaInfo>> handlingAreas;
  TArray<u64> handlingSizes;
  Ref<TList<AreaInfo>> choiceAreas;
  // ---- the user's answers ----
  // What a dialog of that name answers when the test calls answer(): run on the controller.
  std::map<std::string, std::function<void(TarvikApp&)>> answers;
  // Runs the answers of the dialogs opened and not yet answered, in their order (dialogs that
  // the answers open too); the number run.
  u32 answer(TarvikApp& app);
  // Looks through the whole history, so a dialog that has been answered still counts as opened.
  bool opened(const std::string& name) const;
  u32 count(const std::string& name) const;
  bool called(const std::string& call) const;

  // WindowPort
  void build(const Ref<TarvikApp>& app) override;
  // Null by default, which the dialog fakes accept because they ignore their frame argument.
  Ref<Frame> mainFrame() override { return frame; }
  bool mainFrameActive() override { return active; }
  // The flag gives the present state and the log entry the order and number of starts, so a
  // needless second start is visible.
  void startTimer() override { timer = true; calls.push_back("startTimer"); }
  void stopTimer() override { timer = false; calls.push_back("stopTimer"); }
  bool timerRunning() override { return timer; }
  void showFinishPanel() override { finishShown = true; calls.push_back("showFinishPanel"); }
  // WizardPort
  bool setStep(u32 s) override;
  void setCopyKinds(u32 s, u32 t, bool several) override;
  // Both pointers are written without a check and must not be null.
  void getCopyKinds(u32* s, u32* t) override { *s = sourceKind; *t = targetKind; }
  i32 getSourceDevice() override { return sourceDevice; }
  void setSourceDevice(i32 d) override { calls.push_back("setSourceDevice(" + std::to_string(d) + ")"); }
  Ref<String> getSourceImageName() override { return S(sourceImageName.c_str()); }
  bool hasSourceImage() override { return sourceImageValid; }
  Ref<ImageDescriptor> getSourceImage() override { return sourceImage; }
  void setTargetDevice(i32 d) override { calls.push_back("setTargetDevice(" + std::to_string(d) + ")"); }
  TArray<u32> getTargetDevices() override { return targetDevices; }
  Ref<String> getTargetImageName() override { return S(targetImageName.c_str()); }
  bool getTargetImageValue() override { return rawImage; }
  bool isTargetImageOptionChecked() override { return imageOption; }
  bool hasTargetImage() override { return targetImageValid; }
  bool validateImageTarget(const Ref<BlockDev>& d, u32* code) override;
  void startDriveInfo(const Ref<BlockDev>& d) override;
  i32 getSourcePartition() override { return sourcePartition; }
  void setSourcePartition(i32 p) override { calls.push_back("setSourcePartition(" + std::to_string(p) + ")"); }
  void setTargetPartition(i32 p) override { calls.push_back("setTargetPartition(" + std::to_string(p) + ")"); }
  TArray<u32> getTargetPartitions() override { return targetPartitions; }
  // The bound keeps an unknown id from reading past the array.
  u32 getOption(u32 id) override { return id < CopyOption::kCount ? options[id] : 0; }
  void setOption(u32 id, u32 v) override;
  void setOptionEnabled(u32 id, bool e) override;
  void setSizeRange1(u64 f, u64 l) override { range1[0] = f, range1[1] = l; }
  void getSizeRange1(u64* f, u64* l) override { *f = range1[0], *l = range1[1]; }
  void setSizeRange2(u64 f, u64 l) override { range2[0] = f, range2[1] = l; }
  void getSizeRange2(u64* f, u64* l) override { *f = range2[0], *l = range2[1]; }
  void setProgressRowText(u32 r, const Ref<String>& t) override;
  void setProgressRowNumber(u32 r, u64 v) override;
  void clearProgressRow(u32 r) override;
  // Stored as given, with no limit at 100, so a value out of range reaches the test unchanged.
  void setProgressPercent(u32 p) override { percent = p; }
  void clearProgressPercent() override { percent = 0xFFFFFFFFu; }
  void showCopyRunning() override { calls.push_back("showCopyRunning"); }
  void stopProgressAnimation() override { calls.push_back("stopProgressAnimation"); }
  void startProgressAnimation() override { calls.push_back("startProgressAnimation"); }
  void showCopyPaused() override { calls.push_back("showCopyPaused"); }
  void setProgressStatus(const Ref<String>& t) override { status = text(t); }
  // to_string() has no overload for u8, so the flag is promoted to an integer and logged as a
  // number: 1 gives "setProgressFlag(1)".
  void setProgressFlag(u8 f) override { calls.push_back("setProgressFlag(" + std::to_string(f) + ")"); }
  void releaseScreens() override { calls.push_back("releaseScreens"); }
  // Both a test and the controller write these, and the getters return the latest value. The last
  // one carries the suffix View because targetPartitions is already the list of chosen partitions.
  bool sourceVolumes = false, targetVolumes = false, sourcePartitions = false, targetPartitionsView = false;
  bool isSourceShowVolumes() override { return sourceVolumes; }
  void setSourceShowVolumes(bool s) override { sourceVolumes = s; }
  bool isTargetShowVolumes() override { return targetVolumes; }
  void setTargetShowVolumes(bool s) override { targetVolumes = s; }
  bool isSourceShowPartitions() override { return sourcePartitions; }
  void setSourceShowPartitions(bool s) override { sourcePartitions = s; }
  bool isTargetShowPartitions() override { return targetPartitionsView; }
  void setTargetShowPartitions(bool s) override { targetPartitionsView = s; }
  // SidePanelPort
  void setUnusedValue(u32 v) override { calls.push_back("setUnusedValue(" + std::to_string(v) + ")"); }
  // Source kind 1 and target kind 2 are kept as "1>2"; an empty string means the type was cleared
  // or never set.
  void setCopyType(u32 s, u32 t) override { copyType = std::to_string(s) + ">" + std::to_string(t); }
  void clearCopyType() override { copyType.clear(); }
  void setSourceSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) override;
  void setSourcePartition(const Ref<String>& a, const Ref<String>& b) override;
  // Together with "several:" and "partition:" from the other setters, the prefix shows which form
  // the panel displays.
  void setSourceDisk(const Ref<String>& t) override { source = "disk:" + text(t); }
  void clearSource() override { source.clear(); }
  void setTargetSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) override;
  void setTargetPartition(const Ref<String>& a, const Ref<String>& b) override;
  void setTargetDisk(const Ref<String>& t) override { target = "disk:" + text(t); }
  void clearTarget() override { target.clear(); }
  void clearOptions() override { optionsText.clear(); }
  void setOptions(const Ref<String>& t) override { optionsText = text(t); }
  void setCurrentStep(u32 s) override { currentStep = s; }
  void setStepLabel(u32 i, const Ref<String>& t) override {
    // Labels past index 3 are dropped without a trace.
    if (i < 4) stepLabels[i] = text(t);
  }
  // DialogPort
  void openCopyConfirmDialog(const Ref<Frame>&, const Ref<DialogResultListener>&, const CopyConfirmValues& v) override;
  void openAbortQuestion(const Ref<Frame>&, const Ref<DialogResultListener>&, bool several) override;
  void openLateAbortQuestion(const Ref<Frame>&, const Ref<DialogResultListener>&) override { open("openLateAbortQuestion"); }
  void openQuitQuestion(const Ref<Frame>&, const Ref<DialogResultListener>&) override { open("openQuitQuestion"); }
  void openBootRecordQuestion(const Ref<Frame>&, const Ref<DialogResultListener>&) override { open("openBootRecordQuestion"); }
  void openRemoveMediaQuestion(const Ref<Frame>&, const Ref<DialogResultListener>&) override { open("openRemoveMediaQuestion"); }
  void openStartupNotice(const Ref<Frame>&) override { open("openStartupNotice"); }
  void openWindowServerNotice(const Ref<Frame>&) override { open("openWindowServerNotice"); }
  void openSizeRangeDialog(const Ref<Frame>&) override { open("openSizeRangeDialog"); }
  void openNoSourceDiskDialog(const Ref<Frame>&) override { open("openNoSourceDiskDialog"); }
  void openNoTargetDiskDialog(const Ref<Frame>&) override { open("openNoTargetDiskDialog"); }
  void openNoSourceDialog(const Ref<Frame>&) override { open("openNoSourceDialog"); }
  void openNoTargetDialog(const Ref<Frame>&) override { open("openNoTargetDialog"); }
  void openSameDiskDialog(const Ref<Frame>&) override { open("openSameDiskDialog"); }
  void openDiskTooLargeDialog(const Ref<Frame>&) override { open("openDiskTooLargeDialog"); }
  void openCopyErrorDialog(const Ref<Frame>&, u32 code, u32 s, u32 t) override;
  void openImageTargetErrorDialog(const Ref<Frame>&, u32 code) override;
  void openWipeTargetQuestion(const Ref<Frame>&) override { open("openWipeTargetQuestion"); }
  // The number is not recorded here or in openOptionConflictDialog(), so a test can check only
  // that the dialog opened.
  void openMbrHelperResultDialog(const Ref<Frame>&, u32) override { open("openMbrHelperResultDialog"); }
  void openOptionConflictDialog(const Ref<Frame>&, u32) override { open("openOptionConflictDialog"); }
  void openScanWaitDialog(const Ref<Frame>&, const Ref<ScanListener>& c) override;
  // The report itself is not kept; a test can reach the controller's own through
  // TarvikAppInspector::report().
  void openCopyStatusReport(const Ref<Frame>&, const Ref<DialogResultListener>&, const Ref<CopyReport>&) override {
    open("openCopyStatusReport");
  }
  void openReportDetailsDialog(const Ref<Frame>&, const Ref<CopyReport>&) override { open("openReportDetailsDialog"); }
  // None of the arguments is kept, so a test that needs the options has to look for them in the
  // controller.
  void openMbrOptionsDialog(const Ref<Frame>&, const MbrHelperOptions&, const MbrHelperOptions&,
                            const Ref<MbrOptionsListener>&, const Ref<Disk>&, i32, u32, u64) override {
    open("openMbrOptionsDialog");
  }
  // There is no dialog object to return, so the caller has to cope with null, as it must for
  // openLockWaitDialog().
  Ref<MbrHelperWaitDialog> openMbrHelperWaitDialog(const Ref<Frame>&) override {
    open("openMbrHelperWaitDialog");
    return nullptr;
  }
  void openPartitionHandlingDialog(const Ref<Frame>&, const Ref<TList<AreaInfo>>& a, const TArray<u64>& sizes,
                                   u32 count) override;
  void openElementChoiceDialog(const Ref<Frame>&, const Ref<TList<AreaInfo>>& a,
                               const Ref<ElementChoiceListener>&) override;
  // The worker is neither kept nor started here; its lifetime stays with the caller.
  void openFormatProgressDialog(const Ref<FormatWorker>&) override { open("openFormatProgressDialog"); }
  Ref<StdDialog> openLockWaitDialog(const Ref<Frame>&) override {
    open("openLockWaitDialog");
    return nullptr;
  }
  void openSourceLockFailedDialog(const Ref<Frame>&, const Ref<String>& letters, bool usedAreas, u32 s,
                                  u32 t) override;
  void openTargetLockFailedDialog(const Ref<Frame>&, const Ref<String>& letters) override;

  // Set by openScanWaitDialog(), so that a test can let the scan end when it chooses. It is an
  // owning handle and stays until the next scan dialog or the end of the Controller.
  Ref<ScanListener> scanContinuation;

 private:
  // Every dialog opener must go through here, or opened() would miss the dialog and answer() would
  // have nothing to run.
  void open(const std::string& name);
  // Names alone are queued; the callback is looked up when answer() runs, so a test may register
  // it after the dialog has opened.
  std::vector<std::string> pending_;
};

// The controller with fakes: make() builds it (as main would) without starting the device
// manager or loading anything.
struct Controller {
  // Declared before app, so when the members are destroyed in reverse order the app handle is
  // released first and the fakes after it.
  Ref<FakeUi> ui = makeRef<FakeUi>();
  // Made even when another engine is given; it is then not connected to the app and its calls list
  // stays empty.
  Ref<FakeEngine> engine = makeRef<FakeEngine>();
  Ref<TarvikApp> app;
  // A controller over the fakes (or over the given engine), reset to step 0 as start leaves it.
  explicit Controller(const Ref<EnginePort>& realEngine = nullptr);
  // Must have run before another Controller is made: it clears theApp and resets the device list
  // whoever set them, which would pull both from under a newer one.
  ~Controller();
};

// The controller's own fields.
class TarvikAppInspector {
 public:
  // Each accessor returns a reference, so a test can write as well as read. A write goes straight
  // to the field: no controller method runs, nothing is logged by the fakes and no related field
  // follows. The reference is valid only while the TarvikApp lives.
  static u32& step(TarvikApp& a) { return a.step; }
  static u32& srcKind(TarvikApp& a) { return a.srcKind; }
  static u32& dstKind(TarvikApp& a) { return a.dstKind; }
  static i32& srcDevice(TarvikApp& a) { return a.srcDevice; }
  static i32& srcPartition(TarvikApp& a) { return a.srcPartition; }
  static i32& srcElement(TarvikApp& a) { return a.srcElement; }
  static AreaInfo& srcElementArea(TarvikApp& a) { return a.srcElementArea; }
  static Ref<Disk>& srcDisk(TarvikApp& a) { return a.srcDisk; }
  static u64& srcStart(TarvikApp& a) { return a.srcStart; }
  static TArray<u32>& dstDevices(TarvikApp& a) { return a.dstDevices; }
  static TArray<u32>& dstPartitions(TarvikApp& a) { return a.dstPartitions; }
  static TArray<u64>& dstStarts(TarvikApp& a) { return a.dstStarts; }
  // The flag and the two bounds are separate fields, so a test that prepares a range has to write
  // all three.
  static bool& srcRangeSet(TarvikApp& a) { return a.srcRangeSet; }
  static u64& srcRangeFirst(TarvikApp& a) { return a.srcRangeFirst; }
  static u64& srcRangeLast(TarvikApp& a) { return a.srcRangeLast; }
  static bool& dstRangeSet(TarvikApp& a) { return a.dstRangeSet; }
  static u64& dstRangeFirst(TarvikApp& a) { return a.dstRangeFirst; }
  static u64& dstRangeLast(TarvikApp& a) { return a.dstRangeLast; }
  static bool& resizeFs(TarvikApp& a) { return a.resizeFs; }
  static bool& resizeChosen(TarvikApp& a) { return a.resizeChosen; }
  static Ref<TList<AreaInfo>>& resizeAreas(TarvikApp& a) { return a.resizeAreas; }
  static bool& shadowSource(TarvikApp& a) { return a.shadowSource; }
  // Storing a task here puts a copy in the controller without an engine call, so FakeEngine::calls
  // stays empty.
  static Ref<CopyTask>& task(TarvikApp& a) { return a.task; }
  // Writable so that a test can shift the start or the pause instead of waiting for real time to
  // pass.
  static u64& startTick(TarvikApp& a) { return a.startTick; }
  static u64& pauseTick(TarvikApp& a) { return a.pauseTick; }
  static u32& copyStartSecond(TarvikApp& a) { return a.copyStartSecond; }
  // Refers to the handle, so assigning replaces the whole report; Controller does this once to
  // give the app a new one.
  static Ref<CopyReport>& report(TarvikApp& a) { return a.report; }
  static Ref<TList<Ref<Disk>>>& dstDisks(TarvikApp& a) { return a.dstDisks; }
  static Ref<String>& srcImageName(TarvikApp& a) { return a.srcImageName; }
  static TArray<u32>& formatTargets(TarvikApp& a) { return a.formatTargets; }
  static TArray<u32>& formatPartitions(TarvikApp& a) { return a.formatPartitions; }
  static Ref<FormatWorker>& formatWorker(TarvikApp& a) { return a.formatWorker; }
};

// Standard output (the program's log) into memory while it lives; afterwards without a target.
class StdOutCapture {
 public:
  // Output goes to memory from here on; what was printed earlier is not part of text().
  StdOutCapture();
  // The earlier target is not restored, so captures must not be nested: the end of the inner one
  // would cut off the outer one as well.
  ~StdOutCapture();
  std::string text() const;

 private:
  // Shared with StdIO while the capture lives, which is how text() sees what the program has
  // written so far.
  Ref<MemOutStrm> out_;
};


// A disk over an in-memory device of that many blocks in the device list (added to it); its
// index. The device is kept in *device when given.
u32 addMemoryDisk(u64 blocks, u32 blockSize = 512, const char* name = "IDE000", Ref<MemBlockDev>* device = nullptr);
// Writes a table into sector 0 of the device (entries as type, start, count) and adds a disk
// over it; its index.
u32 addPartitionedDisk(u64 blocks, std::initializer_list<std::tuple<u8, u32, u32>> entries, u32 blockSize = 512,
                       const char* name = "IDE000", Ref<MemBlockDev>* device = nullptr);
