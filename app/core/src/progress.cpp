// Following a running copy: the one-second tick and the progress rows, pause to cancel, resume
// and abort, quit, the record of the finished copy and the way on to the end-of-copy questions.
#include <algorithm>

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/host.h"
#include "disk/partition.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"
#include "internal.h"

using namespace appcore;

namespace {

Ref<String> kbText(u32 bytes) { return formatGrouped(bytes / 1024)->append(" KB"); }

}  // namespace

void TarvikApp::initProgressLabels() {
  for (u32 row = 2; row <= 7; ++row) wizard->clearProgressRow(row);
  wizard->clearProgressPercent();
  wizard->setProgressRowText(1, kbText(task ? task->bufferBytes() : 0));
}

void TarvikApp::updateProgress() {
  if (!task) return;
  u64 perSecond = Sys::info(6);
  u64 elapsed = perSecond ? (now() - startTick) / perSecond : 0;
  u64 done = task->sectorsDone();
  u32 phase = task->status();
  u64 copySeconds = 0;
  if (phase != kPhaseInitializing) {
    if (copyStartSecond == 0) copyStartSecond = static_cast<u32>(elapsed);
    copySeconds = elapsed - copyStartSecond;
  }
  u64 total = std::max(task->sectorCount(), done);
  wizard->setProgressRowNumber(0, done);
  wizard->setProgressRowText(1, kbText(task->bufferBytes()));
  wizard->setProgressRowNumber(2, task->readErrors());
  wizard->setProgressRowNumber(3, task->writeErrors());
  wizard->setProgressRowNumber(7, task->verifyErrors());
  if (total) wizard->setProgressPercent(static_cast<u32>(std::min<u64>(mulDiv64(done, 100, total), 100)));
  u32 n = dstDisks ? dstDisks->count() : 0;
  if (copySeconds && (phase == kPhaseCopying || phase == kPhaseVerifying)) {
    // What has moved: a target is written only up to its own size.
    u64 sectors = 0;
    if (n <= 1) {
      sectors = phase == kPhaseCopying ? done : total + done;
    } else {
      for (u32 i = 0; i < n; ++i) {
        Ref<Disk> d = dstDisks->get(i);
        u64 size = d ? d->blockCount() : 0;
        if (phase == kPhaseVerifying) sectors += std::min(total, size);
        sectors += std::min(done, size);
      }
    }
    // The task counts in its own blocks (those of its buffer), not in 512-byte sectors.
    u32 blocks = task->bufferBlocks();
    u64 blockBytes = blocks ? task->bufferBytes() / blocks : 512;
    u64 rate = mulDiv64(sectors, blockBytes ? blockBytes : 512, 1024) / copySeconds;
    if (copySeconds >= 10)
      wizard->setProgressRowText(6, formatSpeed(static_cast<u32>(std::min<u64>(rate, 0xFFFFFFFFu))));
  }
  wizard->setProgressRowText(4, formatHms(elapsed));
  if (done && copySeconds >= 10) {
    u64 rest = total - done;
    bool haveRest = true;
    u64 remaining = 0;
    if (task->verifyEnabled()) {
      if (phase == kPhaseCopying)
        remaining = mulDiv64(copySeconds, rest + total, done);
      else if (phase == kPhaseVerifying)
        remaining = mulDiv64(copySeconds, rest, total + done);
      else
        haveRest = false;
    } else if (phase == kPhasePostSteps) {
      haveRest = false;
    } else {
      remaining = mulDiv64(copySeconds, rest, done);
    }
    if (haveRest) wizard->setProgressRowText(5, formatHms(remaining));
  }
  u32 status = 0;
  switch (phase) {
    case kPhaseCopying: status = TextId::kStatusCopying; break;
    case kPhaseSecondPass: status = TextId::kStatusAfterCopy; break;
    case kPhaseVerifying: status = TextId::kStatusVerifying; break;
    case kPhaseInitializing: status = TextId::kStatusPreparing; break;
    case kPhasePostSteps: status = TextId::kStatusLastSteps; break;
    default: break;
  }
  if (status) wizard->setProgressStatus(uiText(status));
}

void TarvikApp::timerTick() {
  if (!task) return;
  updateProgress();
  u32 code = task->errorCode();
  if (code != ackCode) ackCode = 0;
  bool finished = task->isFinished();
  // A recoverable error pauses the display and asks the user; a finished task is past asking.
  if (code && !(code & kFatalBit) && !finished) {
    // A code the user has answered and that the task still reports while it goes on is the same
    // occurrence: it is not asked about again.
    u64 done = task->sectorsDone();
    if (code == ackCode && done != ackDone) {
      ackDone = done;
    } else {
      windows->stopTimer();
      pauseTick = now();
      shownErrorCode = code;
      dialogs->openCopyErrorDialog(windows->mainFrame(), code, srcKind, dstKind);
      return;
    }
  }
  // A job whose set-up failed while it was initialising (a code with the top bit set) ends the
  // copy whether or not it says it has finished: one that never does would stay "initialising"
  // for ever. It is stopped (a job is aborted from its pause) and the copy ends with the error
  // dialog. Later in the copy such a code is taken once the job has finished its work.
  if ((code & kFatalBit) && !finished && task->status() == kPhaseInitializing) {
    task->pause();
    task->abort();
    finished = true;
  }
  if (!finished) return;
  updateProgress();
  wizard->showCopyPaused();
  windows->stopTimer();
  wizard->setProgressStatus(uiText(TextId::kStatusFinished));
  fillReport();
  code = task->errorCode();
  awaitingFinish = true;
  if (code == 0)
    finishCheck();
  else
    dialogs->openCopyErrorDialog(windows->mainFrame(), code | kFatalBit, srcKind, dstKind);
}

void TarvikApp::fillReport() {
  Ref<CopyReport> r = report;
  if (!r) return;
  u64 perSecond = Sys::info(6);
  r->elapsedSeconds = static_cast<u32>(perSecond ? (now() - startTick) / perSecond : 0);
  u32 n = dstDevices.count();
  r->targetCount = n;
  r->severalTargets = n > 1;
  r->verifyEnabled = task && task->verifyEnabled();
  r->verifyDone = task && task->verifyDone();
  r->copyDone = task && task->copyDone();
  r->noFixup = true;
  r->fixupDialog = true;
  r->readErrors = task ? task->readErrors() : 0;
  r->writeErrors = task ? task->writeErrors() : 0;
  r->verifyErrors = task ? task->verifyErrors() : 0;
  r->targetWriteErrors = TArray<u64>(n);
  r->targetVerifyErrors = TArray<u64>(n);
  r->targetSectorsWritten = TArray<u64>(n);
  r->targetFailed = TArray<u8>(n);
  u64 written = 0;
  for (u32 i = 0; task && i < n; ++i) {
    r->targetWriteErrors.at(i) = task->targetWriteErrors(i);
    r->targetVerifyErrors.at(i) = task->targetVerifyErrors(i);
    r->targetSectorsWritten.at(i) = task->targetSectorsWritten(i);
    r->targetFailed.at(i) = task->targetFailed(i) ? 1 : 0;
    written += r->targetSectorsWritten.at(i);
  }
  r->sectorsWritten = written;
  r->sectorsWrittenTotal = written;
  u32 sourceKind = srcKind, targetKind = dstKind;
  wizard->getCopyKinds(&sourceKind, &targetKind);
  r->srcKind = sourceKind;
  r->dstKind = targetKind;
  r->sourceImageName = sourceKind == CopyKind::kImage ? stripImgExtension(wizard->getSourceImageName()) : nullptr;
  r->targetImageName = targetKind == CopyKind::kImage ? stripImgExtension(wizard->getTargetImageName()) : nullptr;
  bool wholeVolume = isW32Host() && srcPartition == -1 && sourceKind != CopyKind::kDisk;
  u32 index = srcDevice >= 0 ? static_cast<u32>(srcDevice) : 0;
  if (!srcDisk) {
    r->sourceText = nullptr;
  } else if (wholeVolume) {
    Ref<Disk> phys = srcDisk->physicalDisk();
    r->sourceText = phys ? formatDiskEntry(phys, index) : driveTypeText(srcDisk->driveType(), false);
  } else {
    r->sourceText = formatDiskEntry(srcDisk, index);
  }
  r->targetDevices = dstDevices;
  Ref<Partition> p = srcDisk && srcPartition >= 0 ? srcDisk->partition(static_cast<u32>(srcPartition)) : nullptr;
  if (sourceKind == CopyKind::kDisk)
    r->sourcePartitionText = nullptr;
  else if (wholeVolume && srcDisk)
    r->sourcePartitionText = formatVolumeEntry(srcDisk);
  else
    r->sourcePartitionText = p ? formatPartitionEntry(p, static_cast<u32>(srcPartition)) : nullptr;
  r->targetPartitions = targetKind == CopyKind::kDisk ? TArray<u32>() : dstPartitions;
  // "first to last (n MB) ", the MiB of the range in the device's own blocks.
  auto rangeText = [](u64 first, u64 last, const Ref<BlockDev>& dev) {
    u32 bs = dev && dev->blockSize() ? dev->blockSize() : 512;
    return StrConv::str(first)->append(" ")->append(uiText(TextId::kReportRangeTo))->append(" ")
        ->append(StrConv::str(last))->append(" (")->append(formatSizeMB(last - first + 1, bs))->append(") ");
  };
  u64 first = 0, last = 0;
  r->sourceRangeText = nullptr;
  if (wizard->getOption(CopyOption::kSourceRange)) {
    wizard->getSizeRange1(&first, &last);
    if (first <= last) r->sourceRangeText = rangeText(first, last, Ref<BlockDev>(srcDisk));
  }
  r->targetRangeText = nullptr;
  if (wizard->getOption(CopyOption::kTargetRange)) {
    wizard->getSizeRange2(&first, &last);
    Ref<Disk> target = n ? DeviceManager::getDevice(dstDevices.at(0)) : nullptr;
    if (first <= last) r->targetRangeText = rangeText(first, last, Ref<BlockDev>(target));
  }
}

void TarvikApp::cancelCopy() {
  if (!task) return;
  task->pause();
  windows->stopTimer();
  wizard->stopProgressAnimation();
  pauseTick = now();
  u32 phase = task->status();
  if (phase >= kPhaseVerifying && phase != kPhaseInitializing)
    dialogs->openLateAbortQuestion(windows->mainFrame(), Ref<DialogResultListener>(this));
  else
    dialogs->openAbortQuestion(windows->mainFrame(), Ref<DialogResultListener>(this), dstDevices.count() > 1);
}

void TarvikApp::leavePause() {
  startTick += now() - pauseTick;
  wizard->startProgressAnimation();
  windows->startTimer();
  // The code just answered stays acknowledged while the task goes on past it.
  ackCode = shownErrorCode;
  ackDone = task->sectorsDone();
  shownErrorCode = 0;
}

void TarvikApp::resumeCopy() {
  if (!task) return;
  leavePause();
  task->resume();
}

void TarvikApp::abortCopy() {
  if (!task) return;
  leavePause();
  task->abort();
}

void TarvikApp::endPause(bool resume) {
  if (resume)
    resumeCopy();
  else
    abortCopy();
}

void TarvikApp::requestQuit() {
  if (step == 4 && task && !task->isFinished()) {
    cancelCopy();
    return;
  }
  dialogs->openQuitQuestion(windows->mainFrame(), Ref<DialogResultListener>(this));
}

void TarvikApp::finishCheck() {
  // Once per finished copy: a dialog that answers later (or twice) starts nothing again.
  if (!awaitingFinish) return;
  awaitingFinish = false;
  Ref<Frame> frame = windows->mainFrame();
  if (setupFailed) {
    // Nothing was written: there is nothing to wipe or to repair.
    showStatusReport();
    return;
  }
  bool clean = report && report->readErrors == 0 && report->writeErrors == 0 && task && task->copyDone();
  if (!clean && dstKind != CopyKind::kImage) {
    dialogs->openWipeTargetQuestion(frame);
    return;
  }
  if (wizard->getOption(CopyOption::kClearSector3))
    dialogs->openRemoveMediaQuestion(frame, Ref<DialogResultListener>(this));
  else
    finishCopy();
}

void TarvikApp::finishCopy() {
  u32 sourceKind = srcKind, targetKind = dstKind;
  wizard->getCopyKinds(&sourceKind, &targetKind);
  if (targetKind == CopyKind::kImage)
    showStatusReport();
  else
    dialogs->openBootRecordQuestion(windows->mainFrame(), Ref<DialogResultListener>(this));
}

void TarvikApp::showStatusReport() {
  dialogs->openCopyStatusReport(windows->mainFrame(), Ref<DialogResultListener>(this), report);
}

void TarvikApp::openStatusReport() { showStatusReport(); }

void TarvikApp::showReportDetails(const Ref<Frame>& parent) { dialogs->openReportDetailsDialog(parent, report); }

void TarvikApp::finish() {
  DeviceManager::shutdownW32();
  if (isW32Host()) Sys::command(0x8002);
  windows->showFinishPanel();
}
