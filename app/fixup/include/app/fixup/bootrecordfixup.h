// BootRecordFixup: the end of a disk or partition copy. It decides which of the engine's
// boot-record steps (MbrHelper) to ask for, offers them in the MBR options dialog or runs them
// at once, runs them on a background job behind a wait dialog and leads on to the copy status
// report with what the engine reports it did, step by step. It also does the two clean-ups of
// copy targets: wiping their disk structures after a failed copy, and clearing their sector 3.
//
// The controller (TarvikApp) keeps one and forwards to it its operations of the fix-up:
// applyMbrSettings, dialogSkipMbrHelper, dialogExecuteMbrHelper, mbrHelperFinished, removeMedia
// and annihilateTargets; it calls copyStarting when a copy is confirmed. The fix-up reaches the
// controller only through FixupHost.
//
// Threads: every operation runs on the event thread, except mbrHelperFinished, which runs on the
// fix-up job's thread under the application lock (it takes the lock itself as well). While the
// job runs the event thread does not touch its data: a second execute is refused meanwhile.
#pragma once
#include "app/core/copyreport.h"
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "disk/disk.h"
#include "engine/copy/CopySource.h"
#include "engine/fixup/MbrHelperOptions.h"
#include "lib/gui/core/frame.h"

// The copy that has just ended, as the copy set-up resolved it.
struct FixupCopy {
  Ref<Frame> frame;           // the main frame: where the dialogs open
  u32 srcKind = 0;            // 1 disk, 2 partition, 3 image
  u32 dstKind = 0;
  Ref<Disk> srcDisk;
  TArray<u32> dstDevices;     // device-list indexes
  TArray<u32> dstPartitions;  // partition indexes, all ones for a whole device
  TArray<u64> dstStarts;      // first sector of each target medium, all ones for a whole device
  bool clearSector3 = false;  // copy option 27: offer to clear sector 3 of the targets
};

// What the fix-up needs of the controller; TarvikApp implements it. Its DialogResultListener and
// MbrOptionsListener parts receive the dialogs' answers (and the fix-up's own calls of them, so
// that every path goes through the controller), mbrHelperFinished is the job's completion.
class FixupHost : public virtual DialogResultListener, public virtual MbrOptionsListener {
 public:
  virtual FixupCopy fixupCopy() = 0;
  // A new copy source of the copy's source (what the copy set-up makes for the engine).
  virtual Ref<CopySource> createCopySource() = 0;
  // The record the status report shows.
  virtual Ref<CopyReport> copyReport() = 0;
  // Called on the job's thread once the fix-up has run: forwards to the fix-up's own.
  virtual void mbrHelperFinished() = 0;

 protected:
  ~FixupHost() override = default;
};

class MbrHelperWaitDialog;

// Runs MbrHelper::process on every target, one after the other, and keeps what it reports.
class MbrHelperWorker : public Object, public virtual Exec {
 public:
  MbrHelperWorker(const MbrHelperOptions& options, const TArray<u32>& targets, const TArray<u64>& starts,
                  const Ref<Disk>& sourceDisk, u32 targetKind, const Ref<CopySource>& source);
  void run() override;

  // Per target, in target order: the options given to the engine and those it returned (all
  // steps clear for a target that is no longer in the device list).
  TArray<MbrHelperOptions> asked;
  TArray<MbrHelperOptions> done;

 private:
  MbrHelperOptions options_;
  TArray<u32> targets_;
  TArray<u64> starts_;
  Ref<Disk> sourceDisk_;
  u32 targetKind_ = 0;
  Ref<CopySource> source_;
};

class BootRecordFixup : public Object {
 public:
  // Null without memory or host. The fix-up keeps the host for its life (the controller's).
  static Ref<BootRecordFixup> create(const Ref<FixupHost>& host);

  // The answer of the boot-record question: (false, false) the recommended steps at once,
  // (true, false) the MBR options dialog first, (false, true) only the disk signature when
  // hosted on Windows with disk targets, else no fix-up. Image targets go straight to the report.
  void applyMbrSettings(bool showDialog, bool signatureOnly);
  void dialogSkipMbrHelper();
  // Starts the job; winAlert: afterwards show the disk signature the first target had (the
  // source's). Refused while a job runs.
  void dialogExecuteMbrHelper(const MbrHelperOptions& options, bool winAlert);
  // The completion, on the job's thread.
  void mbrHelperFinished();
  // Clears sector 3 of disk targets, then the controller's finishCopy.
  void removeMedia();
  // wipe: the targets' disk structures are destroyed, then the report follows (no signature
  // fix-up on wiped targets); else the media-removal question (option 27) or finishCopy.
  void annihilateTargets(bool wipe);
  // A copy was confirmed: its targets are not wiped.
  void copyStarting();

  // The two records applyMbrSettings works out: the steps to run and those the dialog offers,
  // with the CHS layouts from the first target's geometry, and the recommended partition type
  // and size (of the last target) for the dialog.
  struct Plan {
    MbrHelperOptions options;
    MbrHelperOptions offer;
  };
  Plan plan(const FixupCopy& copy);

  bool isRunning() const { return running_; }
  bool targetsWiped() const { return targetsWiped_; }
  u32 keptSignature() const { return keptSignature_; }

 private:
  BootRecordFixup() = default;
  void openReport(const FixupCopy& copy);

  Ref<FixupHost> host_;
  Ref<MbrHelperWaitDialog> waitDialog_;
  Ref<MbrHelperWorker> worker_;
  Ref<Frame> frame_;  // of the running job
  bool winAlert_ = false;
  u32 keptSignature_ = 0;
  bool targetsWiped_ = false;
  bool running_ = false;
};
