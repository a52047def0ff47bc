// The boot-record fix-up after a copy, and the clean-ups of the targets.
#include "app/fixup/bootrecordfixup.h"

#include <vector>

#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "disk/backgroundjob.h"
#include "disk/medium.h"
#include "disk/partition.h"
#include "engine/fixup/MbrHelper.h"
#include "lib/gui/core/app.h"
#include "textio/stdio.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/mbroptions.h"
#include "ui/dialogs/report.h"

namespace {

// As a partition index this stands for the whole device; plan() also treats a recommended type of
// this value as no recommendation.
constexpr u32 kAll = 0xFFFFFFFFu;
constexpr u32 kDisk = 1, kPartition = 2, kImage = 3;

// The medium takes the start as two halves, low first: 0x100000800 is passed as 0x800 and 1.
Ref<Medium> mediumOf(const Ref<BlockDev>& device, u64 start) {
  return makeRef<Medium>(device, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

Ref<Disk> target(const TArray<u32>& devices, u32 i) {
  return i < devices.count() ? DeviceManager::getDevice(devices.at(i)) : nullptr;
}

// A target without an entry in the starts list counts as a whole device, so a short list is never
// read past its end.
u64 startOf(const TArray<u64>& starts, u32 i) { return i < starts.count() ? starts.at(i) : Medium::kWholeDevice; }

// Block 0 or the identification block (block all ones) of a device, as many bytes as a block.
bool readBlock(const Ref<BlockDev>& device, u64 block, std::vector<u8>* out) {
  if (!device) return false;
  // At least 512 bytes, zero-filled, so the fixed offsets the callers read (up to 443) exist
  // whatever the block size; a 4096-byte block gets 4096.
  const u32 size = device->blockSize() > 512 ? device->blockSize() : 512;
  out->assign(size, 0);
  return device->read(block, 1, out->data()) == 1;
}

// Layout 0 from the drive's identification block: cylinders at byte 2, heads at 6, sectors per
// track at 12; 1, 255 and 63 when there is none or one of them is 0.
void driveGeometry(const Ref<BlockDev>& device, MbrHelperOptions* o) {
  o->chsIndex = 0;
  o->chsCylinders[0] = 1;
  o->chsHeads[0] = 255;
  o->chsSectors[0] = 63;
  std::vector<u8> id;
  if (!readBlock(device, kIdentifyBlock, &id)) return;
  const u16 c = le::get16(&id[2]);
  const u8 h = id[6], s = id[12];
  // The three values are taken together or not at all: a single 0 keeps the complete fallback of
  // 1, 255 and 63 instead of mixing the two geometries.
  if (!c || !h || !s) return;
  o->chsCylinders[0] = c;
  o->chsHeads[0] = h;
  o->chsSectors[0] = s;
}

// The calls in plan() fill these by position, so a change of the order here must be made in every
// braced list there too.
struct StepFlags {
  bool type, resize, tableChs, signature, bsOffset, bsChs, lba, volumeId;
};

void setSteps(MbrHelperOptions* o, const StepFlags& f) {
  o->adjustPartitionType = f.type;
  o->resizePartition = f.resize;
  o->adjustMBRCHS = f.tableChs;
  o->changeMBRWinIDAndBCD = f.signature;
  o->adjustBSOffset = f.bsOffset;
  o->adjustBSCHS = f.bsChs;
  o->patchLBA = f.lba;
  o->changeTargetVolumeID = f.volumeId;
}

Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

}  // namespace

// ---- the worker ----

MbrHelperWorker::MbrHelperWorker(const MbrHelperOptions& options, const TArray<u32>& targets,
                                 const TArray<u64>& starts, const Ref<Disk>& sourceDisk, u32 targetKind,
                                 const Ref<CopySource>& source)
    : options_(options), targets_(targets), starts_(starts), sourceDisk_(sourceDisk), targetKind_(targetKind),
      source_(source) {}

void MbrHelperWorker::run() {
  const u32 n = targets_.count();
  asked.resize(0);
  done.resize(0);
  for (u32 i = 0; i < n; ++i) {
    // A fresh copy for each target keeps the type and size set below from carrying over to the
    // next one.
    MbrHelperOptions options = options_;
    MbrHelperOptions result;  // every step clear
    Ref<Disk> device = DeviceManager::getDevice(targets_.at(i));
    if (device) {
      Ref<Medium> medium = mediumOf(device, startOf(starts_, i));
      // With several partition targets each gets the type and size recommended for it.
      if (n > 1 && targetKind_ == kPartition) {
        u32 type = 0;
        u64 size = 0;
        MbrHelper::getRecommendedSettings(source_, medium, &type, &size);
        options.partitionType = type;
        options.newSize = size;
      }
      result = MbrHelper::process(source_, medium, options);
    }
    // Both lists grow on every round, also for a missing device, so entry i in each belongs to
    // target i.
    asked.append(options);
    done.append(result);
  }
}

// ---- the fix-up ----

Ref<BootRecordFixup> BootRecordFixup::create(const Ref<FixupHost>& host) {
  if (!host) return nullptr;
  Ref<BootRecordFixup> f(new (std::nothrow) BootRecordFixup());
  if (f) f->host_ = host;
  return f;
}

// Without this reset, a wipe after an earlier copy would still keep applyMbrSettings from the
// signature fix-up of a new one.
void BootRecordFixup::copyStarting() { targetsWiped_ = false; }

void BootRecordFixup::openReport(const FixupCopy& copy) {
  openCopyStatusReport(copy.frame, host_, host_->copyReport());
}

BootRecordFixup::Plan BootRecordFixup::plan(const FixupCopy& c) {
  Plan p;
  Ref<Disk> first = target(c.dstDevices, 0);
  driveGeometry(first, &p.options);
  calcChsTranslations(&p.options);
  const bool partitionTarget = c.dstKind == kPartition;
  if (c.srcKind == kDisk && c.dstKind == kDisk) {
    // Asks for the signature, boot sector offset, LBA and volume ID steps; the two CHS steps are
    // only added to the offer, for the user to choose in the dialog.
    setSteps(&p.options, {false, false, false, true, true, false, true, true});
    setSteps(&p.offer, {false, false, true, true, true, true, true, true});
  } else if (c.srcKind == kPartition && partitionTarget) {
    setSteps(&p.options, {true, true, false, false, true, false, true, true});
    setSteps(&p.offer, {true, true, false, false, true, true, true, true});
  } else {
    // With the kinds mixed or an image as source, the target decides: a partition gets the type
    // and size steps, a disk the signature step.
    const bool t1 = c.dstKind == kDisk;
    // The volume serials are offered, not asked for, where the kinds differ.
    setSteps(&p.options, {partitionTarget, partitionTarget, false, t1, true, false, true, false});
    setSteps(&p.offer, {partitionTarget, partitionTarget, !partitionTarget, t1, true, true, true, true});
  }
  // Disk targets leave here, so partitionType and newSize keep their initial values and no
  // recommendation is asked for.
  if (!partitionTarget) return p;

  // Partition targets: the type where one differs from the recommended one, the size where one
  // is larger than the recommended one.
  bool mismatch = false, excess = false;
  for (u32 i = 0; i < c.dstDevices.count(); ++i) {
    Ref<Disk> device = target(c.dstDevices, i);
    if (!device) continue;
    u32 type = 0;
    u64 size = 0;
    MbrHelper::getRecommendedSettings(host_->createCopySource(), mediumOf(device, startOf(c.dstStarts, i)), &type,
                                      &size);
    const u32 index = i < c.dstPartitions.count() ? c.dstPartitions.at(i) : kAll;
    Ref<Partition> part = index == kAll ? nullptr : device->partition(index);
    if (part) {
      const u8 current = part->entry().type;
      // These three types never count as a mismatch, whatever is recommended; the size check below
      // still applies to them.
      const bool pseudo = current == 0x30 || current == 0x31 || current == 0x32;
      if (type != kAll && current != type && !pseudo) mismatch = true;
      // A partition of 4096 blocks with 2048 recommended sets excess; one of exactly 2048 does
      // not. Neither flag is cleared again, so one such target is enough for the whole copy.
      if (part->blockCount() > size) excess = true;
    } else if (isW32Host() && index == kAll && device->blockCount() > size) {
      excess = true;  // a whole host volume has no entry, only its size
    }
    // Each round overwrites these, so the last target found decides. That is enough for the dialog
    // and for a single target; with several, the worker asks again for each.
    p.options.partitionType = type;
    p.options.newSize = size;
  }
  // Replaces what setSteps chose: where no target differs, the step is neither run nor offered.
  p.options.adjustPartitionType = p.offer.adjustPartitionType = mismatch;
  p.options.resizePartition = p.offer.resizePartition = excess;
  return p;
}

void BootRecordFixup::applyMbrSettings(bool showDialog, bool signatureOnly) {
  Ref<CopyReport> report = host_->copyReport();
  if (report) {
    report->fixupDialog = showDialog;
    report->noFixup = signatureOnly;
    // Emptied before any path can open the report, so it cannot show the steps of an earlier job.
    report->fixupAsked = TArray<MbrHelperOptions>();
    report->fixupDone = TArray<MbrHelperOptions>();
  }
  const FixupCopy c = host_->fixupCopy();
  if (c.dstKind == kImage) {
    openReport(c);
    return;
  }
  if (signatureOnly) {
    // Wiped targets go straight to the report; writing a signature would put data back into the
    // structures just destroyed.
    if (isW32Host() && c.dstKind == kDisk && !targetsWiped_) {
      MbrHelperOptions o;
      o.changeMBRWinIDAndBCD = true;
      o.chsIndex = 2;
      o.chsCylinders[0] = 1;
      o.chsHeads[0] = 255;
      o.chsSectors[0] = 63;
      host_->dialogExecuteMbrHelper(o, true);
    } else {
      openReport(c);
    }
    return;
  }
  const Plan p = plan(c);
  if (showDialog) {
    // The dialog gets -1 for a disk target or an empty list. A whole-device index of all ones also
    // becomes -1 through the cast.
    const i32 partition = c.dstPartitions.count() && c.dstKind != kDisk ? static_cast<i32>(c.dstPartitions.at(0)) : -1;
    openMbrOptionsDialog(c.frame, p.options, p.offer, host_, target(c.dstDevices, 0), partition,
                         p.options.partitionType, p.options.newSize);
  } else {
    host_->dialogExecuteMbrHelper(p.options, false);
  }
}

void BootRecordFixup::dialogSkipMbrHelper() {
  if (Ref<CopyReport> report = host_->copyReport()) report->noFixup = true;
  openReport(host_->fixupCopy());
}

void BootRecordFixup::dialogExecuteMbrHelper(const MbrHelperOptions& options, bool winAlert) {
  // Tested before any member changes, because the running job's completion still needs winAlert_,
  // frame_, worker_ and the wait dialog.
  if (running_) return;  // one fix-up at a time
  const FixupCopy c = host_->fixupCopy();
  winAlert_ = winAlert;
  out()->print("dialogExecuteMbrHelper winAlert = ")->print(winAlert)->newline();
  keptSignature_ = 0;
  if (winAlert && c.dstKind == kDisk) {
    std::vector<u8> sector;
    // Read before the job starts, since the job may change it. The four bytes are little-endian:
    // 78 56 34 12 gives 0x12345678. If the sector cannot be read, the value stays 0.
    if (readBlock(target(c.dstDevices, 0), 0, &sector)) keptSignature_ = le::get32(&sector[440]);
  }
  frame_ = c.frame;
  // Opened before the job starts, so that the completion finds the dialog it has to close.
  waitDialog_ = openMbrHelperWaitDialog(c.frame);
  out()->print("create MbrHelperWorker, tick = ")->hex()->print(Sys::info(0))->newline();
  worker_ = makeRef<MbrHelperWorker>(options, c.dstDevices, c.dstStarts, c.srcDisk, c.dstKind, host_->createCopySource());
  running_ = worker_ && BackgroundJob<MbrHelperWorker, FixupHost>::start(worker_, &MbrHelperWorker::run, host_,
                                                                          &FixupHost::mbrHelperFinished);
  if (running_) return;
  // No thread: the fix-up did not run, and the report says so.
  out()->print("the boot-record fix-up could not be started")->newline();
  // Undoes the preparations above, as no completion will come to do it; running_ is already false,
  // so a later execute is accepted.
  if (waitDialog_) waitDialog_->close();
  waitDialog_ = nullptr;
  worker_ = nullptr;
  if (Ref<CopyReport> report = host_->copyReport()) report->noFixup = true;
  openReport(c);
}

void BootRecordFixup::mbrHelperFinished() {
  out()->print("void TarvikApp::mbrHelperFinished() tick = ")->hex()->print(Sys::info(0))->newline();
  AppLock lock;
  if (waitDialog_) waitDialog_->close();
  waitDialog_ = nullptr;
  Ref<CopyReport> report = host_->copyReport();
  if (report && worker_) {
    // Copied before worker_ is released below, because the lists live in the worker.
    report->fixupAsked = worker_->asked;
    report->fixupDone = worker_->done;
  }
  worker_ = nullptr;
  running_ = false;
  // After a signature-only run the result dialog with the kept signature comes up here in place of
  // the report.
  if (winAlert_) openMbrHelperResultDialog(frame_, keptSignature_);
  else openCopyStatusReport(frame_, host_, report);
}

void BootRecordFixup::removeMedia() {
  const FixupCopy c = host_->fixupCopy();
  // Other target kinds are left untouched, but finishCopy is called for them as well, so the copy
  // still ends.
  if (c.dstKind == kDisk) {
    for (u32 i = 0; i < c.dstDevices.count(); ++i)
      if (Ref<Disk> d = target(c.dstDevices, i)) MbrHelper::removeMediaDirect(mediumOf(d, startOf(c.dstStarts, i)));
  }
  host_->finishCopy();
}

void BootRecordFixup::annihilateTargets(bool wipe) {
  const FixupCopy c = host_->fixupCopy();
  if (!wipe) {
    if (c.clearSector3) openRemoveMediaQuestion(c.frame, host_);
    else host_->finishCopy();
    return;
  }
  // Set before the call of applyMbrSettings at the end, which reads it to choose the report over
  // the signature job. It stays set until copyStarting.
  targetsWiped_ = true;
  for (u32 i = 0; i < c.dstDevices.count(); ++i) {
    Ref<Disk> d = target(c.dstDevices, i);
    if (!d) continue;
    Ref<BlockDev> device(d);
    const u32 index = i < c.dstPartitions.count() ? c.dstPartitions.at(i) : kAll;
    if (c.dstKind == kPartition && index != kAll) {
      Ref<Partition> p = d->partition(index);
      if (!p) continue;  // never the whole disk in place of a partition
      device = p;
    }
    // The start is the whole device even for a partition target, because device is then the
    // partition itself and the copy's start sector would be counted twice.
    MbrHelper::annihilateDiskStructures(mediumOf(device, Medium::kWholeDevice));
  }
  host_->applyMbrSettings(false, true);
}
