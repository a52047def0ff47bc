// The message and question dialogs of a copy run: one free opener per dialog kind, the one
// listener all of them register (DialogListener) and its dispatch of the pressed button to the
// controller. An opener builds a StdDialog over the given frame (always the main frame), shows it
// and returns; opening a kind again replaces the kind's dialog (an older one still on the screen
// then only closes). The operation that a button stands for is called on the listener given to
// the opener (the application object's DialogResultListener) or on TarvikApp::getApp; notices
// only close.
//
// Threads: openers run on the event thread, or on a background job's thread that holds the
// application lock; the dispatch runs on the event thread.
#pragma once
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "engine/imaging/imagedescriptor.h"
#include "lib/gui/core/frame.h"

// The shared listener of every dialog of this family; it holds no state.
class DialogListener : public Object, public virtual EventListener {
 public:
  // Maps a DialogEv of a kept dialog to the controller's operation, then closes the dialog
  // (except after the details button of the copy status report).
  void onDialogEvent(const Ref<Event>& ev);
  void onEvent(const Ref<Event>& ev) override { onDialogEvent(ev); }
};

// What the copy confirmation shows, as the copy set-up has it. Kinds 1 disk, 2 partition,
// 3 image; devices are device-list indexes, partitions partition indexes (-1 the whole device);
// sectors are 64-bit.
struct CopyConfirmValues {
  u32 sourceKind = 1;
  i32 sourceDevice = -1;
  i32 sourcePartition = -1;
  bool sourceRangeSet = false;  // copy option 16
  u64 sourceRangeFirst = 0;
  u64 sourceRangeLast = 0;
  u32 targetKind = 1;
  i32 targetDevice = -1;  // the first target
  i32 targetPartition = -1;
  bool targetRangeSet = false;  // copy option 24
  u64 targetRangeFirst = 0;
  u64 targetRangeLast = 0;
  u32 targetCount = 0;
  TArray<u32> targetDevices;
  TArray<u32> targetPartitions;
  Ref<String> sourceImageName;
  Ref<String> targetImageName;
  Ref<ImageDescriptor> sourceImage;
  bool resize = false;  // the partitions will be resized
};

// Questions and notices of the copy run (button 1 is the first added).
// Confirmation: button 2 calls listener->startCopy(true, true).
void openCopyConfirmDialog(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                           const CopyConfirmValues& values);
// 2: abortCopy, else resumeCopy.
void openAbortQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                       bool severalTargets);
// While verifying or in the post steps: 2 abortCopyLate, else resumeCopyLate.
void openLateAbortQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener);
// 1: finish.
void openQuitQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener);
// 1: applyMbrSettings(false, false), 2: (true, false), else (false, true). Closes the abort
// questions first.
void openBootRecordQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener);
// 1: removeMedia, else finishCopy.
void openRemoveMediaQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener);
void openStartupNotice(const Ref<Frame>& frame);
void openSizeRangeDialog(const Ref<Frame>& frame);
void openNoSourceDiskDialog(const Ref<Frame>& frame);
void openNoTargetDiskDialog(const Ref<Frame>& frame);
void openNoSourceDialog(const Ref<Frame>& frame);
void openNoTargetDialog(const Ref<Frame>& frame);
// Hosted: the source volumes of these drive letters could not be locked. 1: startCopy(true,
// false), 2: startCopy(false, false).
void openSourceLockFailedDialog(const Ref<Frame>& frame, const Ref<String>& letters,
                                bool usedAreasOnly, u32 sourceKind, u32 targetKind);
// Hosted: the target volumes could not be locked. 1: startCopy(true, true).
void openTargetLockFailedDialog(const Ref<Frame>& frame, const Ref<String>& letters);
void openSameDiskDialog(const Ref<Frame>& frame);
// The task's error code; its top bit set is the fatal form (any button: finishCheck), else the
// recoverable one (1: endPause(true), else endPause(false)).
void openCopyErrorDialog(const Ref<Frame>& frame, u32 code, u32 sourceKind, u32 targetKind);
// The image target is not usable (code of CopyWizard::validateImageTarget).
void openImageTargetErrorDialog(const Ref<Frame>& frame, u32 code);
// 1: annihilateTargets(true), else annihilateTargets(false).
void openWipeTargetQuestion(const Ref<Frame>& frame);
// The source's disk signature that the targets kept (bytes 440-443 of sector 0, byte 440 in the
// low 8 bits); any button: showStatusReport.
void openMbrHelperResultDialog(const Ref<Frame>& frame, u32 signature);
// 1: startFormat.
void openFormatQuestion(const Ref<Frame>& frame, const TArray<u32>& devices,
                        const TArray<u32>& partitions);
void openNoFormatSelectionDialog(const Ref<Frame>& frame);
// Verify was chosen while the source is read from a shadow copy; any button: setupCopy.
void openOptionConflictDialog(const Ref<Frame>& frame, u32 targetKind);
// Hosted with a window server; any button: finish.
void openWindowServerNotice(const Ref<Frame>& frame);
void openDiskTooLargeDialog(const Ref<Frame>& frame);
// The chosen volume is marked dirty: NTFS (else FAT), checked for writing (else reading).
void openDirtyVolumeDialog(const Ref<Frame>& frame, bool ntfs, bool write);

// The please-wait dialog of the first step while the device scan runs: it looks once a second
// and, when the scan is done, closes and calls continuation->scanFinished once. Buttons do
// nothing.
void openScanWaitDialog(const Ref<Frame>& frame, const Ref<ScanListener>& continuation);
