// The boot-record fix-up of the end of a disk or partition copy, as operations of the controller
// (TarvikApp::applyMbrSettings, dialogSkipMbrHelper, dialogExecuteMbrHelper, mbrHelperFinished,
// removeMedia and annihilateTargets are defined with this worker in app/fixup): which of the
// engine's boot-record steps (MbrHelper) to ask for, the MBR options dialog or the steps at once,
// the job behind the wait dialog, and the copy status report with what the engine reports it did,
// step by step; and the two clean-ups of the targets (their disk structures wiped after a failed
// copy, their sector 3 cleared).
//
// Threads: the operations run on the event thread, but mbrHelperFinished, which runs on the
// fix-up job's thread under the application lock. One fix-up job at a time: an execute while one
// runs is refused.
#pragma once
#include "app/core/copyreport.h"
#include "disk/containers.h"
#include "disk/disk.h"
#include "engine/copy/CopySource.h"
#include "engine/fixup/MbrHelperOptions.h"

// Runs MbrHelper::process on every target, one after the other (with several partition targets,
// each with the partition type and size recommended for it), and writes into the report what it
// asked and what the engine answered, per target.
class MbrHelperWorker : public Object, public virtual Exec {
 public:
  // targets: device-list indexes; starts: the first sector of each target medium (all ones for
  // a whole device); targetKind 1 disk, 2 partition.
  MbrHelperWorker(const MbrHelperOptions& options, const TArray<u32>& targets, const TArray<u64>& starts,
                  const Ref<Disk>& sourceDisk, u32 targetKind, const Ref<CopySource>& source,
                  const Ref<CopyReport>& report);
  void run() override;

 private:
  MbrHelperOptions options_;
  TArray<u32> targets_;
  TArray<u64> starts_;
  Ref<Disk> sourceDisk_;
  u32 targetKind_ = 0;
  Ref<CopySource> source_;
  Ref<CopyReport> report_;
};

// The geometry of layout 0 from the device's identification block (cylinders at byte 2, heads
// at 6, sectors per track at 12; 1, 255 and 63 when there is none or one of them is 0), and the
// other layouts from it.
void driveLayouts(const Ref<BlockDev>& device, MbrHelperOptions* options);

// Whether a fix-up job runs now.
bool mbrHelperRunning();
