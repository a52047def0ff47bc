// The copy's start: the confirmation, the resolution of source and targets into devices and
// start sectors, and the set-up that builds the engine's job and starts it.
#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/fixup/bootrecordfixup.h"
#include "app/host.h"
#include "disk/partition.h"
#include "textio/stdio.h"
#include "ui/dialogs/dialogs.h"
#include "internal.h"

using namespace appcore;

namespace {

Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

}  // namespace

// Ticks, not seconds: the progress code divides differences of these values by Sys::info(6), the
// ticks per second.
u64 TarvikApp::now() { return Sys::info(0); }

void TarvikApp::requestCopy() { confirmCopy(); }

// Collects the choices for the confirmation dialog, which gets the controller as its listener;
// nothing is resolved or started here.
void TarvikApp::confirmCopy() {
  CopyConfirmValues v;
  v.sourceKind = srcKind;
  v.sourceDevice = srcDevice;
  v.sourcePartition = srcPartition;
  v.sourceRangeSet = srcRangeSet;
  v.sourceRangeFirst = srcRangeFirst;
  v.sourceRangeLast = srcRangeLast;
  v.targetKind = dstKind;
  // The single device and partition are those of target 0. An empty list gives -1, and so does a
  // partition of all ones (the whole device), because the cast turns 0xFFFFFFFF into -1.
  v.targetDevice = dstDevices.count() ? static_cast<i32>(dstDevices.at(0)) : -1;
  v.targetPartition = dstPartitions.count() ? static_cast<i32>(dstPartitions.at(0)) : -1;
  v.targetRangeSet = dstRangeSet;
  v.targetRangeFirst = dstRangeFirst;
  v.targetRangeLast = dstRangeLast;
  v.targetCount = dstDevices.count();
  v.targetDevices = dstDevices;
  v.targetPartitions = dstPartitions;
  v.sourceImageName = srcImageName;
  v.targetImageName = dstImageName;
  v.sourceImage = srcImage;
  v.resize = resizeChosen;
  dialogs->openCopyConfirmDialog(windows->mainFrame(), Ref<DialogResultListener>(this), v);
}

// Turns the choices into what the set-up works with: start sectors, drive letters and srcDisk. On
// a Windows host it also rewrites the chosen devices and partitions in place, so it has to run
// before startCopy().
void TarvikApp::checkVolumes() {
  // takeLockResults() only ever adds to the two locked flags, so a true left from an earlier copy
  // would pass for a lock of this one.
  shadowSource = false;
  sourcesLocked = false;
  targetsLocked = false;
  u32 n = dstDevices.count();
  // Both lists run parallel to dstDevices; setupCopy() reads dstStarts by the same index.
  dstDriveLetters.resize(n);
  dstStarts.resize(n);
  u32 sourceKind = srcKind, targetKind = dstKind;
  wizard->getCopyKinds(&sourceKind, &targetKind);
  if (sourceKind == CopyKind::kImage) {
    srcImageName = wizard->getSourceImageName();
    srcImage = wizard->getSourceImage();
  }
  if (targetKind == CopyKind::kImage) dstImageName = wizard->getTargetImageName();
  // -1 here and all ones below mean that no drive letter is known.
  srcDriveLetter = -1;
  for (u32 i = 0; i < n; ++i) dstDriveLetters.at(i) = 0xFFFFFFFFu;
  out()->print("src volume check")->newline();
  out()->print("_srcDrive = ")->hex()->print(srcDevice)->newline();
  out()->print("srcPartition = ")->hex()->print(srcPartition)->newline();
  auto deviceAt = [](i32 index) { return index >= 0 ? DeviceManager::getDevice(static_cast<u32>(index)) : nullptr; };
  bool hosted = isW32Host();
  if (hosted) {
    // A volume chosen whole becomes the physical disk and partition that hold it, where it can.
    auto resolve = [&](const char* side, u32* device, u32* partition, u32* letter) -> u64 {
      // Only a volume chosen whole is looked up; a choice that already names a partition keeps its
      // device and index.
      if (*partition == 0xFFFFFFFFu) {
        u32 disk = 0, diskPartition = 0;
        Ref<Disk> volume = DeviceManager::getDevice(*device);
        if (volume && convertVolumeW32(*device, -1, &disk, &diskPartition)) {
          out()->print(side)->print(" volume convertable, old letter = ")->print(volume->driveNumber())->newline();
          out()->print(side)->print(" partition, drive = ")->print(disk)->print(", partition = ")->print(diskPartition)->newline();
          *letter = volume->driveNumber();
          out()->print("srcPartitionAsLetter = ")->hex()->print(*letter)->newline();
          *device = disk;
          *partition = diskPartition;
        } else {
          out()->print(side)->print(" volume not convertable")->newline();
        }
      } else {
        out()->print(side)->print(" findVolume not found")->newline();
      }
      // A partition, chosen or just found, gives its table start: one that begins at sector 2048
      // gives 2048. An index that is not in the device's list gives the whole-device value.
      if (*partition != 0xFFFFFFFFu) return partitionStart(DeviceManager::getDevice(*device), *partition);
      // A volume that could not be converted stays the device itself: start 0 if it lies in a
      // partition, otherwise the whole-device value.
      return volumeInPartitionW32(*device) ? 0 : Medium::kWholeDevice;
    };
    if (sourceKind == CopyKind::kPartition && srcDevice >= 0) {
      // resolve() works on u32 values where all ones means none. The casts carry -1 to 0xFFFFFFFF
      // and back, so a letter that was not found leaves srcDriveLetter at -1.
      u32 device = static_cast<u32>(srcDevice), partition = static_cast<u32>(srcPartition);
      u32 letter = 0xFFFFFFFFu;
      srcStart = resolve("src", &device, &partition, &letter);
      srcDevice = static_cast<i32>(device);
      srcPartition = static_cast<i32>(partition);
      srcDriveLetter = static_cast<i32>(letter);
    } else {
      srcStart = Medium::kWholeDevice;
    }
    out()->print("dst volume check")->newline();
    for (u32 i = 0; i < n; ++i) {
      // Entry i of the device, partition and letter lists is rewritten in place, so the rest of
      // the copy sees the physical disk.
      if (targetKind == CopyKind::kPartition)
        dstStarts.at(i) = resolve("dst", &dstDevices.at(i), &dstPartitions.at(i), &dstDriveLetters.at(i));
      else
        dstStarts.at(i) = Medium::kWholeDevice;
    }
  } else {
    // An image needs the start as well, since the medium that holds it is built from device and
    // start. A partition index of -1 gives the whole-device value.
    bool partitioned = sourceKind == CopyKind::kPartition || sourceKind == CopyKind::kImage;
    srcStart = partitioned ? partitionStart(deviceAt(srcDevice), static_cast<u32>(srcPartition)) : Medium::kWholeDevice;
    for (u32 i = 0; i < n; ++i) {
      bool part = targetKind == CopyKind::kPartition || targetKind == CopyKind::kImage;
      dstStarts.at(i) = part && i < dstPartitions.count()
                            ? partitionStart(DeviceManager::getDevice(dstDevices.at(i)), dstPartitions.at(i))
                            : Medium::kWholeDevice;
    }
  }
  // Looked up last, because the resolution above may have moved srcDevice to the physical disk.
  srcDisk = deviceAt(srcDevice);
}

// Goes to setupCopy() by one of two ways: at once, or on a Windows host through lockVolumesW32(),
// whose end, volumesLocked(), calls it only if the locks were obtained.
void TarvikApp::startCopy(bool sources, bool targets) {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->copyStarting();
  if (isW32Host() && (sources || targets)) {
    // Images are not locked. Dropping them here lets a copy with nothing left to lock go straight
    // on: an image source with targets false reaches setupCopy() without the wait dialog.
    if (dstKind == CopyKind::kImage) targets = false;
    if (srcKind == CopyKind::kImage) sources = false;
    if (sources || targets) {
      lockVolumesW32(sources, targets);
      return;
    }
  }
  setupCopy();
}

// With a range set, the source is a window on the partition, or on the disk if none is chosen or
// found; the range therefore applies to that partition's own sectors. Without a range it is the
// disk with srcStart.
Ref<Medium> TarvikApp::sourceMedium() {
  if (srcRangeSet) {
    Ref<BlockDev> dev(srcDisk);
    if (srcKind == CopyKind::kPartition && srcPartition != -1)
      if (Ref<Partition> p = partitionOf(srcDisk, static_cast<u32>(srcPartition))) dev = Ref<BlockDev>(p);
    // The window already begins at the first chosen sector, so the start is 0 and srcStart must
    // not be added again.
    return medium(Ref<BlockDev>(BlockDevWindow::create(dev, srcRangeFirst, srcRangeLast)), 0, nullptr);
  }
  return medium(Ref<BlockDev>(srcDisk), srcStart, nullptr);
}

// Needs dstDisks, which setupCopy() fills first. The name goes along only for a target without a
// range; a start missing from the list means the whole device.
Ref<Medium> TarvikApp::targetMedium(u32 i, bool withName) {
  Ref<Disk> disk = dstDisks ? dstDisks->get(i) : nullptr;
  if (dstRangeSet) {
    Ref<BlockDev> dev(disk);
    u32 part = i < dstPartitions.count() ? dstPartitions.at(i) : 0xFFFFFFFFu;
    if (dstKind == CopyKind::kPartition && part != 0xFFFFFFFFu)
      if (Ref<Partition> p = partitionOf(disk, part)) dev = Ref<BlockDev>(p);
    return medium(Ref<BlockDev>(BlockDevWindow::create(dev, dstRangeFirst, dstRangeLast)), 0, nullptr);
  }
  u64 start = i < dstStarts.count() ? dstStarts.at(i) : Medium::kWholeDevice;
  return medium(Ref<BlockDev>(disk), start, withName && disk ? disk->deviceName() : nullptr);
}

// One medium for each target device, in the order of dstDevices: fillReport() asks the task for
// its counters by that same index.
Ref<TList<Ref<Medium>>> TarvikApp::targetMedia(bool withName) {
  Ref<TList<Ref<Medium>>> list = TList<Ref<Medium>>::create();
  for (u32 i = 0; i < dstDevices.count(); ++i) list->append(targetMedium(i, withName));
  return list;
}

// Besides the restore in setupCopy(), the fix-up calls this through its host, so it relies only on
// the controller's fields and not on a running task.
Ref<CopySource> TarvikApp::createCopySource() {
  if (srcKind == CopyKind::kImage) {
    Ref<CopySource> source =
        isW32Host() && srcDisk ? engine->createImageSourceW32(srcDisk->driveNumber(), srcImageName)
                               : engine->createImageSource(medium(Ref<BlockDev>(srcDisk), srcStart, nullptr), srcImageName);
    // The port returns the interface, and only an image source can be narrowed to one partition.
    // No chosen element (-1) passes all ones; otherwise the chosen area's tag names the partition.
    if (Ref<CopySourceImage> image = source.cast<CopySourceImage>())
      image->setPartition(srcElement == -1 ? 0xFFFFFFFFu : static_cast<u32>(srcElementArea.tag));
    return source;
  }
  return engine->createDeviceSource(medium(Ref<BlockDev>(srcDisk), srcStart, nullptr));
}

// Builds one of three engine jobs by the kinds of source and target: image creation, restore or
// device copy. The job is checked before any target is touched; then the devices are prepared, the
// task is started, and timerTick() follows it.
void TarvikApp::setupCopy() {
  using namespace CopyOption;
  Ref<Frame> frame = windows->mainFrame();
  // Verifying is refused for a shadow source. The option is switched off and no job is made, so
  // the copy must be started again and then passes this test.
  if (shadowSource && wizard->getOption(kVerify)) {
    dialogs->openOptionConflictDialog(frame, dstKind);
    wizard->setOption(kVerify, 0);
    return;
  }
  // Opened from the resolved dstDevices. A device that is not found still takes its place as null,
  // which keeps the indexes in step.
  dstDisks = TList<Ref<Disk>>::create();
  for (u32 i = 0; i < dstDevices.count(); ++i) dstDisks->append(DeviceManager::getDevice(dstDevices.at(i)));
  wizard->setProgressPercent(0);
  bool verify = wizard->getOption(kVerify) != 0;
  bool retry = wizard->getOption(kRetryBadBlocks) != 0;
  bool gaps = wizard->getOption(kCopyGaps) != 0;
  bool overlap = wizard->getOption(kOverlappedIo) != 0;
  task = nullptr;
  bool lumora = wizard->getOption(kUsedAreasOnly) != 0;
  if (isW32Host() && !sourcesLocked) lumora = false;
  if (!lumora && (resizeFs || !gaps)) lumora = true;
  bool imaging = srcKind == CopyKind::kImage || dstKind == CopyKind::kImage;
  out()->print("Tarvik copy setup = ")->print(" imaging = ")->print(imaging)->print(" lumora = ")->print(lumora)
      ->print(" resizeFilesystem = ")->print(resizeFs)->print(" resizeCopyAll = ")->print(true)->newline();
  u32 n = dstDevices.count();
  u32 failure = kCopyErrorOpenSource;  // the code of a set-up that gives no task at all
  if (dstKind == CopyKind::kImage) {
    Ref<BackupSettings> settings = BackupSettings::create();
    settings->setName(wizard->getTargetImageName());
    settings->setVerify(verify);
    settings->setRetryBadBlocks(retry);
    settings->setCopyInterPartition(gaps);
    settings->setKeepSwapFiles(true);
    settings->setRawImage(wizard->getTargetImageValue());
    settings->setUsedAreasOnly(wizard->isTargetImageOptionChecked());
    settings->setOverlapIo(overlap);
    Ref<Medium> source = sourceMedium();
    if (isW32Host()) {
      Ref<TList<u32>> drives = TList<u32>::create();
      for (u32 i = 0; i < n; ++i) {
        Ref<Disk> d = dstDisks->get(i);
        // A missing disk is entered as all ones rather than left out, so later drives keep their
        // target index.
        drives->append(d ? d->driveNumber() : 0xFFFFFFFFu);
      }
      // A single hosted target gets a buffer four times the size used in the other cases; the
      // restore below follows the same rule.
      settings->setBufferSize(n == 1 ? 0x200000 : 0x80000);
      task = engine->createImageW32(source, drives, settings);
    } else {
      Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
      for (u32 i = 0; i < n; ++i) targets->append(medium(Ref<BlockDev>(dstDisks->get(i)), dstStarts.at(i), nullptr));
      settings->setBufferSize(0x80000);
      task = engine->createImage(source, targets, settings);
    }
  } else if (srcKind == CopyKind::kImage) {
    Ref<RestoreSettings> settings = RestoreSettings::create();
    settings->setName(wizard->getSourceImageName());
    settings->setVerify(verify);
    settings->setOverlapIo(overlap);
    settings->setAreas(resizeAreas);
    Ref<TList<Ref<Medium>>> targets = targetMedia(true);
    Ref<CopySource> source = createCopySource();
    settings->setBufferSize(isW32Host() && n == 1 ? 0x200000 : 0x80000);
    // Used only if the engine returns no task at all; a task that exists reports its own code.
    failure = kCopyErrorRestoreSetup;
    task = engine->restoreImage(source, targets, settings);
  } else {
    u32 limit = wizard->getOption(kWriteErrorLimitOn) ? wizard->getOption(kWriteErrorLimit) : 0;
    Ref<TList<Ref<Medium>>> targets = targetMedia(true);
    Ref<Medium> source = sourceMedium();
    out()->print("ResizeVector = ")->hex()->print(reinterpret_cast<const void*>(resizeAreas.get()))->newline();
    // Only logs the planned sizes; without a resize list the loop does not run.
    for (u32 i = 0; resizeAreas && i < resizeAreas->count(); ++i) {
      AreaInfo a = resizeAreas->get(i);
      out()->print("i = ")->hex()->print(i)->newline();
      out()->print("size = ")->hex()->print(a.currentSize)->newline();
      for (u32 j = 0; j < a.targetSizes.count(); ++j) out()->print("newsize = ")->hex()->print(a.targetSizes.at(j))->newline();
    }
    // The two fixed true values are overlap and noSkip; the wizard's overlap setting goes to the
    // image jobs only.
    task = engine->createMultiCopy(source, targets, 0x80000, retry, verify, true, resizeAreas, true, gaps, limit);
  }
  // A job that could not be set up never starts: nothing is written to a target, not even the
  // devices' flags or the hosted sector 0.
  u32 code = task ? task->errorCode() : failure;
  // Only the top bit stops the copy here: 0x80000005 ends the set-up, while a plain 5 lets the job
  // start and is put to the user by timerTick().
  if (!task || (code & kFatalBit)) {
    endSetupFailed(code);
    return;
  }
  wizard->setProgressFlag(wizard->getOption(kProgressFlag) ? 1 : 0);
  setDriveAccessFlags(Ref<BlockDev>(srcDisk));
  // Must come before task->start(): zeros written later could wipe a sector 0 that the job has
  // already copied.
  clearTargetSectorZero();
  initProgressLabels();
  // The clock starts with the job, not with the set-up. A copyStartSecond of 0 means not yet
  // known; updateProgress() fills it in once the task has left its initialising phase.
  startTick = now();
  copyStartSecond = 0;
  shownErrorCode = ackCode = 0;
  setupFailed = awaitingFinish = false;
  wizard->showCopyRunning();
  task->start();
  wizard->setProgressStatus(S(""));
  windows->startTimer();
}

// Ends a copy that never started. With startTick set to now the report shows no elapsed time;
// setupFailed sends finishCheck() straight to the status report, and awaitingFinish lets it run
// once. The progress timer is not started.
void TarvikApp::endSetupFailed(u32 code) {
  out()->print("copy setup failed, errorCode = ")->hex()->print(code)->newline();
  startTick = now();
  copyStartSecond = 0;
  fillReport();
  setupFailed = true;
  awaitingFinish = true;
  // The top bit is added because the codes of a missing task may lack it; timerTick() does the
  // same for a finished copy.
  dialogs->openCopyErrorDialog(windows->mainFrame(), code | kFatalBit, srcKind, dstKind);
}

// Without a source the targets' flags stay as they are too.
void TarvikApp::setDriveAccessFlags(const Ref<BlockDev>& source) {
  if (isW32Host() || !source) return;
  using namespace CopyOption;
  // Changes one bit and keeps the others: flags 0x5 with bit 0x4 switched off become 0x1.
  auto apply = [](const Ref<BlockDev>& dev, u32 bit, bool on) {
    if (!dev) return;
    u32 flags = dev->flags();
    dev->setFlags(on ? flags | bit : flags & ~bit);
  };
  // The wizard's flag options lie in two runs in the order of kAccessFlagBits, so option first + k
  // belongs to bit k. All targets share one setting.
  for (u32 k = 0; k < kAccessFlagCount; ++k) {
    u32 bit = kAccessFlagBits[k];
    apply(source, bit, wizard->getOption(kSourceFlagFirst + k) != 0);
    bool target = wizard->getOption(kTargetFlagFirst + k) != 0;
    for (u32 i = 0; dstDisks && i < dstDisks->count(); ++i) apply(Ref<BlockDev>(dstDisks->get(i)), bit, target);
  }
}

// Overwrites the sector that holds the partition table on whole-disk targets of a Windows host,
// hence only after the job has passed its check.
void TarvikApp::clearTargetSectorZero() {
  if (!isW32Host() || dstKind != CopyKind::kDisk || !dstDisks || dstDisks->count() == 0) return;
  for (u32 i = 0; i < dstDisks->count(); ++i) {
    Ref<Disk> disk = dstDisks->get(i);
    if (!disk || disk->blockSize() == 0) continue;
    TArray<u8> zeros(disk->blockSize());  // one sector of the device's own size
    // An array shorter than the sector, as when memory runs out, is not written, since the write
    // would read past its end.
    if (zeros.count() != disk->blockSize()) continue;
    disk->write(0, 1, zeros.data());
    // The device list is asked again, so that its own entry takes up the cleared sector; an entry
    // that is gone is passed over.
    if (Ref<Disk> listed = DeviceManager::getDevice(dstDevices.at(i))) {
      listed->commitSectorZero();
      listed->update();
    }
  }
}
