// The controller's operations of the boot-record fix-up and of the targets' clean-ups.
#include <atomic>
#include <vector>

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/devices/devicemanager.h"
#include "app/fixup/mbrhelperworker.h"
#include "app/host.h"
#include "disk/backgroundjob.h"
#include "disk/medium.h"
#include "disk/partition.h"
#include "engine/fixup/MbrHelper.h"
#include "lib/gui/core/app.h"
#include "textio/stdio.h"
#include "ui/dialogs/mbroptions.h"

namespace {

// Marks a target that has no partition index; the same value in a recommended type keeps that type
// from counting as a mismatch.
constexpr u32 kAll = 0xFFFFFFFFu;

// Claimed in dialogExecuteMbrHelper and released in mbrHelperFinished, or at once when the job
// cannot start. A path that left it set would make later fix-ups return without doing anything.
std::atomic<bool> gRunning{false};

// The 64-bit start is split into its low and high halves: 0x100000800 becomes 0x800 and 1.
Ref<Medium> mediumOf(const Ref<BlockDev>& device, u64 start) {
  return makeRef<Medium>(device, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

// An index past the end of the list gives null, so callers test the result before using it.
Ref<Disk> target(const TArray<u32>& devices, u32 i) {
  return i < devices.count() ? DeviceManager::getDevice(devices.at(i)) : nullptr;
}

u64 startOf(const TArray<u64>& starts, u32 i) { return i < starts.count() ? starts.at(i) : Medium::kWholeDevice; }

// One block of the device (at least 512 bytes), sized by its block size.
bool readBlock(const Ref<BlockDev>& device, u64 block, std::vector<u8>* out) {
  if (!device) return false;
  // The floor of 512 lets callers read fixed offsets such as 440 whatever block size the device
  // reports.
  const u32 size = device->blockSize() > 512 ? device->blockSize() : 512;
  out->assign(size, 0);
  return device->read(block, 1, out->data()) == 1;
}

// The brace lists in applyMbrSettings fill these flags by position, so a changed field order would
// silently switch on other steps.
struct Steps {
  bool type, resize, tableChs, signature, bsOffset, bsChs, lba, volumeId;
};

void setSteps(MbrHelperOptions* o, const Steps& s) {
  o->adjustPartitionType = s.type;
  o->resizePartition = s.resize;
  o->adjustMBRCHS = s.tableChs;
  o->changeMBRWinIDAndBCD = s.signature;
  o->adjustBSOffset = s.bsOffset;
  o->adjustBSCHS = s.bsChs;
  o->patchLBA = s.lba;
  o->changeTargetVolumeID = s.volumeId;
}

Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

}  // namespace

// ---- the worker ----

void driveLayouts(const Ref<BlockDev>& device, MbrHelperOptions* o) {
  // Entry 0 starts as 1/255/63 and stays so when the device is null, the read fails or a reported
  // value is zero.
  o->chsIndex = 0;
  o->chsCylinders[0] = 1;
  o->chsHeads[0] = 255;
  o->chsSectors[0] = 63;
  std::vector<u8> id;
  if (readBlock(device, kIdentifyBlock, &id)) {
    // These are words 1, 3 and 6 of the ATA identify data: cylinders, heads and sectors per track.
    // For heads and sectors only the low byte is taken.
    const u16 c = le::get16(&id[2]);
    const u8 h = id[6], s = id[12];
    if (c && h && s) {
      o->chsCylinders[0] = c;
      o->chsHeads[0] = h;
      o->chsSectors[0] = s;
    }
  }
  // Runs last because entry 0 must hold its final geometry before the translations are worked out.
  calcChsTranslations(o);
}

bool mbrHelperRunning() { return gRunning.load(); }

MbrHelperWorker::MbrHelperWorker(const MbrHelperOptions& options, const TArray<u32>& targets,
                                 const TArray<u64>& starts, const Ref<Disk>& sourceDisk, u32 targetKind,
                                 const Ref<CopySource>& source, const Ref<CopyReport>& report)
    : options_(options), targets_(targets), starts_(starts), sourceDisk_(sourceDisk), targetKind_(targetKind),
      source_(source), report_(report) {}

void MbrHelperWorker::run() {
  const u32 n = targets_.count();
  // Both lists get one entry for each target, even when its device is not found, so index i means
  // the same target in both.
  TArray<MbrHelperOptions> asked, done;
  for (u32 i = 0; i < n; ++i) {
    MbrHelperOptions options = options_;
    MbrHelperOptions result;  // every step clear: nothing was done
    if (Ref<Disk> device = DeviceManager::getDevice(targets_.at(i))) {
      Ref<Medium> medium = mediumOf(device, startOf(starts_, i));
      // The shared options carry a single type and size, which cannot fit several partitions, so
      // each gets its own recommendation. A lone target keeps the values passed in.
      if (n > 1 && targetKind_ == CopyKind::kPartition) {
        u32 type = 0;
        u64 size = 0;
        MbrHelper::getRecommendedSettings(source_, medium, &type, &size);
        options.partitionType = type;
        options.newSize = size;
      }
      result = MbrHelper::process(source_, medium, options);
    }
    asked.append(options);
    done.append(result);
  }
  // What the engine says it did goes to the report (read by the window side under the lock).
  AppLock lock;
  if (report_) {
    report_->fixupAsked = asked;
    report_->fixupDone = done;
  }
}

// ---- the controller's operations ----

void TarvikApp::applyMbrSettings(bool showDialog, bool signatureOnly) {
  Ref<Frame> frame = windows->mainFrame();
  // Results of an earlier run are dropped here, as the paths that end without a fix-up never reach
  // the worker that would replace them.
  if (report) {
    report->fixupDialog = showDialog;
    report->noFixup = signatureOnly;
    report->fixupAsked = TArray<MbrHelperOptions>();
    report->fixupDone = TArray<MbrHelperOptions>();
  }
  u32 sourceKind = srcKind, targetKind = dstKind;
  wizard->getCopyKinds(&sourceKind, &targetKind);
  if (targetKind == CopyKind::kImage) {
    showStatusReport();
    return;
  }
  if (signatureOnly) {
    // The signature is renewed only for whole disks that were not wiped, on a W32 host. Other
    // cases go straight to the status report.
    if (isW32Host() && dstKind == CopyKind::kDisk && !targetsWiped) {
      MbrHelperOptions o;
      o.changeMBRWinIDAndBCD = true;
      o.chsIndex = 2;
      o.chsCylinders[0] = 1;
      o.chsHeads[0] = 255;
      o.chsSectors[0] = 63;
      dialogExecuteMbrHelper(o, true);
    } else {
      showStatusReport();
    }
    return;
  }

  // The steps to run (opts) and those the dialog lets the user choose (offer).
  MbrHelperOptions opts, offer;
  Ref<Disk> first = target(dstDevices, 0);
  // The geometry of the first target is used for all targets.
  driveLayouts(first, &opts);
  const bool toPartitions = dstKind == CopyKind::kPartition;
  if (srcKind == CopyKind::kDisk && dstKind == CopyKind::kDisk) {
    setSteps(&opts, {false, false, false, true, true, false, true, true});
    setSteps(&offer, {false, false, true, true, true, true, true, true});
  } else if (srcKind == CopyKind::kPartition && toPartitions) {
    setSteps(&opts, {true, true, false, false, true, false, true, true});
    setSteps(&offer, {true, true, false, false, true, true, true, true});
  } else {
    // Kinds that differ: the new volume serials are offered, not asked for.
    const bool toDisks = dstKind == CopyKind::kDisk;
    // For disk to partition this asks for type, resize, boot-sector offset and LBA; for partition
    // to disk it asks for signature, offset and LBA.
    setSteps(&opts, {toPartitions, toPartitions, false, toDisks, true, false, true, false});
    setSteps(&offer, {toPartitions, toPartitions, !toPartitions, toDisks, true, true, true, true});
  }
  // For partition targets the type and resize flags set above are replaced by what the targets
  // turn out to need.
  if (toPartitions) {
    // The type where one target's differs from the recommended one, the size where one is
    // larger than the recommended one; the type and size recommended for the last target.
    bool mismatch = false, excess = false;
    for (u32 i = 0; i < dstDevices.count(); ++i) {
      Ref<Disk> device = target(dstDevices, i);
      if (!device) continue;
      u32 type = 0;
      u64 size = 0;
      MbrHelper::getRecommendedSettings(createCopySource(), mediumOf(device, startOf(dstStarts, i)), &type, &size);
      const u32 index = i < dstPartitions.count() ? dstPartitions.at(i) : kAll;
      if (Ref<Partition> part = index == kAll ? nullptr : device->partition(index)) {
        const u8 current = part->entry().type;
        // Partitions with these three types are never reported as a mismatch.
        const bool pseudo = current == 0x30 || current == 0x31 || current == 0x32;
        mismatch = mismatch || (type != kAll && current != type && !pseudo);
        // Only a larger partition counts: 2048 blocks against a recommended 2000 ask for a resize,
        // 2000 or fewer do not.
        excess = excess || part->blockCount() > size;
      } else if (isW32Host() && index == kAll) {
        excess = excess || device->blockCount() > size;  // a whole volume: its size only
      }
      opts.partitionType = type;
      opts.newSize = size;
    }
    // One flag serves all targets, so a single mismatch turns the step on for each of them.
    opts.adjustPartitionType = offer.adjustPartitionType = mismatch;
    opts.resizePartition = offer.resizePartition = excess;
  }
  if (showDialog) {
    const i32 partition = toPartitions && dstPartitions.count() ? static_cast<i32>(dstPartitions.at(0)) : -1;
    dialogs->openMbrOptionsDialog(frame, opts, offer, Ref<MbrOptionsListener>(this), first, partition,
                                  opts.partitionType, opts.newSize);
  } else {
    dialogExecuteMbrHelper(opts, false);
  }
}

void TarvikApp::dialogSkipMbrHelper() {
  if (report) report->noFixup = true;
  showStatusReport();
}

void TarvikApp::dialogExecuteMbrHelper(MbrHelperOptions options, bool alert) {
  // One fix-up at a time: the wait dialog has no button, but an answer may come twice.
  bool idle = false;
  if (!gRunning.compare_exchange_strong(idle, true)) return;
  Ref<Frame> frame = windows->mainFrame();
  winAlert = alert;
  out()->print("dialogExecuteMbrHelper winAlert = ")->print(alert)->newline();
  // Cleared first, so that a failed read leaves 0 and not the value of an earlier run.
  keptSignature = 0;
  if (alert && dstKind == CopyKind::kDisk) {
    std::vector<u8> sector;
    // Bytes 440 to 443 of the MBR hold the disk signature. It must be read before the worker
    // starts, since the fix-up may change it; the result dialog receives it later.
    if (readBlock(target(dstDevices, 0), 0, &sector)) keptSignature = le::get32(&sector[440]);
  }
  mbrWaitDialog = dialogs->openMbrHelperWaitDialog(frame);
  out()->print("create MbrHelperWorker, tick = ")->hex()->print(Sys::info(0))->newline();
  Ref<MbrHelperWorker> worker =
      makeRef<MbrHelperWorker>(options, dstDevices, dstStarts, srcDisk, dstKind, createCopySource(), report);
  // On success mbrHelperFinished does the closing work. On failure it is never called, so the
  // lines below release the flag and close the wait dialog themselves.
  if (worker && BackgroundJob<MbrHelperWorker, TarvikApp>::start(worker, &MbrHelperWorker::run, Ref<TarvikApp>(this),
                                                                  &TarvikApp::mbrHelperFinished))
    return;
  // No job: the fix-up did not run, and the report says so.
  out()->print("the boot-record fix-up could not be started")->newline();
  gRunning.store(false);
  if (mbrWaitDialog) mbrWaitDialog->close();
  mbrWaitDialog = nullptr;
  if (report) report->noFixup = true;
  showStatusReport();
}

// Called by the background job once the worker's run has returned, so the report is already filled
// in.
void TarvikApp::mbrHelperFinished() {
  out()->print("void TarvikApp::mbrHelperFinished() tick = ")->hex()->print(Sys::info(0))->newline();
  AppLock lock;
  if (mbrWaitDialog) mbrWaitDialog->close();
  mbrWaitDialog = nullptr;
  // Released before the next dialog opens, so that a fix-up started from there is not turned away.
  gRunning.store(false);
  if (winAlert) dialogs->openMbrHelperResultDialog(windows->mainFrame(), keptSignature);
  else showStatusReport();
}

void TarvikApp::removeMedia() {
  // Only whole-disk targets are treated; for other kinds the copy is simply finished.
  if (dstKind == CopyKind::kDisk) {
    for (u32 i = 0; i < dstDevices.count(); ++i)
      if (Ref<Disk> d = target(dstDevices, i)) MbrHelper::removeMediaDirect(mediumOf(d, startOf(dstStarts, i)));
  }
  finishCopy();
}

void TarvikApp::annihilateTargets(bool wipe) {
  if (!wipe) {
    if (wizard->getOption(CopyOption::kClearSector3)) dialogs->openRemoveMediaQuestion(windows->mainFrame(), Ref<DialogResultListener>(this));
    else finishCopy();
    return;
  }
  // Must be set before applyMbrSettings below, which reads it to leave out the signature change.
  targetsWiped = true;
  for (u32 i = 0; i < dstDevices.count(); ++i) {
    Ref<Disk> d = target(dstDevices, i);
    if (!d) continue;
    // Starts as the whole disk and is narrowed to the partition when an index is known.
    Ref<BlockDev> device(d);
    const u32 index = i < dstPartitions.count() ? dstPartitions.at(i) : kAll;
    if (dstKind == CopyKind::kPartition && index != kAll) {
      Ref<Partition> p = d->partition(index);
      if (!p) continue;  // never the whole disk in place of a partition that is gone
      device = p;
    }
    // The start is kWholeDevice and not the one from dstStarts, because the device chosen above
    // already marks the extent to wipe.
    MbrHelper::annihilateDiskStructures(mediumOf(device, Medium::kWholeDevice));
  }
  // With the targets marked as wiped, this call clears the old fix-up results and shows the status
  // report without starting a worker.
  applyMbrSettings(false, true);
}
