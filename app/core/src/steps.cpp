// The wizard's steps: next and back, the check of each step, the copy options that depend on the
// devices, the options summary, the analysis of the source's areas before the copy screen, the
// choice of an image element, and the reset of the wizard.
#include <algorithm>

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/host.h"
#include "disk/partition.h"
#include "textio/stdio.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/dialogs/dialogs.h"
#include "ui/text_ids.h"
#include "internal.h"

using namespace appcore;

namespace {

constexpr u64 kSectorLimit = 0xFFFFFFFFull;  // a device of more sectors is too large

Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

// A null side counts as empty text, but the separator is still put in.
Ref<String> join(const Ref<String>& a, const char* sep, const Ref<String>& b) {
  return (a ? a : S(""))->append(sep)->append(b ? b : S(""));
}

// Whether a sector of the device holds a byte other than 0; a buffer of the device's own block.
bool sectorHasData(const Ref<BlockDev>& dev, u64 sector) {
  // A null device counts as block size 0. That case and a failed read both give false, so false
  // means "no data found", not "the sector is known to be zero".
  u32 bs = dev ? dev->blockSize() : 0;
  if (bs == 0) return false;
  TArray<u8> buf(bs);
  if (buf.count() != bs || dev->read(sector, 1, buf.data()) != 1) return false;
  return std::any_of(buf.data(), buf.data() + bs, [](u8 b) { return b != 0; });
}

}  // namespace

// Runs the check of the current step and moves on only if it passes. A false from a check is not
// always an error: checkCopyType and checkSource also return it when they have opened a dialog or
// moved the step themselves, so the caller must not report it as a failure.
bool TarvikApp::next(bool rescan) {
  bool ok = true;
  switch (step) {
    case 0: ok = checkCopyType(rescan); break;
    case 1: ok = checkSource(); break;
    case 2: ok = checkTarget(); break;
    case 3: ok = checkOptions(); break;
    default: break;
  }
  if (!ok) return false;
  // Steps run from 0 to 4: 3 becomes 4, and 4 wraps to 0.
  step = step + 1 < 5 ? step + 1 : 0;
  return wizard->setStep(step);
}

// The switch looks at the step already lowered, so it clears the side panel row of the step being
// returned to; that step's check fills the row again on the way forward. At step 0 the step stays
// 0 and the copy type row is cleared.
void TarvikApp::back() {
  if (step) --step;
  wizard->setStep(step);
  switch (step) {
    case 0:
      sidePanel->setCurrentStep(0);
      sidePanel->clearCopyType();
      break;
    case 1:
      // The source screen takes over the list view last used on the target screen, so both show
      // the same kind of entries. checkSource does the same in the other direction.
      if (isW32Host() && srcKind == dstKind) {
        if (srcKind == CopyKind::kDisk)
          wizard->setSourceShowVolumes(wizard->isTargetShowVolumes());
        else
          wizard->setSourceShowPartitions(wizard->isTargetShowPartitions());
      }
      sidePanel->setCurrentStep(1);
      sidePanel->clearSource();
      // Forgetting the element lets checkSource analyze the image again and ask again; with an old
      // index kept, it would skip the question even for a different image.
      srcElement = -1;
      break;
    case 2:
      sidePanel->setCurrentStep(2);
      sidePanel->clearTarget();
      break;
    case 3:
      sidePanel->setCurrentStep(3);
      sidePanel->clearOptions();
      break;
    default: break;
  }
}

// Stores the chosen kinds, then passes only if the devices have been scanned. Otherwise it opens
// the wait dialog with this object as listener and returns false, which keeps next() at step 0.
bool TarvikApp::checkCopyType(bool rescan) {
  wizard->getCopyKinds(&srcKind, &dstKind);
  if (rescan) {
    DeviceManager::rescan();
    wizard->releaseScreens();
  }
  if (DeviceManager::isScanned()) {
    sidePanel->setCopyType(srcKind, dstKind);
    sidePanel->setCurrentStep(1);
    return true;
  }
  dialogs->openScanWaitDialog(windows->mainFrame(), Ref<ScanListener>(this));
  return false;
}

// Null stands for a missing image, name or source disk as well as for a null from the engine; both
// callers treat it as an image that cannot be restored. On W32 the engine gets the drive number
// and start is not used; elsewhere it gets a medium built from the disk and start.
Ref<TList<AreaInfo>> TarvikApp::analyzeSourceImage(u64 start) {
  Ref<ImageDescriptor> image = wizard->getSourceImage();
  Ref<String> name = image ? image->name() : nullptr;
  if (!name || !srcDisk) return nullptr;
  if (isW32Host()) return engine->analyzeImageAreasW32(srcDisk->driveNumber(), name);
  return engine->analyzeImageAreas(medium(Ref<BlockDev>(srcDisk), start), name);
}

// Reads the source choice from the wizard into the members that the later steps rely on. After
// true, srcDisk is set. It can run twice for one source: once to open the element dialog and again
// from selectSrcImageElement.
bool TarvikApp::checkSource() {
  Ref<Frame> frame = windows->mainFrame();
  if (srcKind == CopyKind::kImage && !wizard->hasSourceImage()) return false;
  srcDevice = wizard->getSourceDevice();
  // A negative number means no device and must be caught before the cast, where -1 would become
  // 4294967295.
  srcDisk = srcDevice >= 0 ? DeviceManager::getDevice(static_cast<u32>(srcDevice)) : nullptr;
  if (!srcDisk) {
    if (srcKind == CopyKind::kDisk)
      dialogs->openNoSourceDiskDialog(frame);
    else
      dialogs->openNoSourceDialog(frame);
    return false;
  }
  srcPartition = wizard->getSourcePartition();
  // With an image source the disk only holds the image, so its own size does not matter here. The
  // limit itself is allowed: 4294967295 sectors pass, 4294967296 do not.
  if (srcKind != CopyKind::kImage && srcDisk->blockCount() > kSectorLimit) {
    dialogs->openDiskTooLargeDialog(frame);
    return false;
  }
  // The question is asked only while no element is chosen. After a choice srcElement is 0 or more,
  // so the second pass skips this block and goes on to the side panel row.
  if (srcKind == CopyKind::kImage && dstKind == CopyKind::kPartition && srcElement == -1) {
    Ref<TList<AreaInfo>> areas = analyzeSourceImage(partitionStart(srcDisk, srcPartition));
    if (!areas) {
      // The image does not open: it cannot be restored.
      dialogs->openCopyErrorDialog(frame, kCopyErrorRestoreSetup, srcKind, dstKind);
      return false;
    }
    u32 data = 0;
    for (u32 i = 0; i < areas->count(); ++i)
      if (areas->get(i).type == kAreaDataPartition) ++data;
    // Only data partitions count. A boot area with one data partition gives 1 and needs no
    // question; two data partitions open the dialog, and the step waits for selectSrcImageElement.
    // Without a choice srcElement stays -1, which analyzeAreas reads as "keep all areas".
    if (data >= 2) {
      dialogs->openElementChoiceDialog(frame, areas, Ref<ElementChoiceListener>(this));
      return false;
    }
    srcElement = -1;
  }
  showSourceRow();
  sidePanel->setCurrentStep(2);
  if (isW32Host() && srcKind == dstKind) {
    if (srcKind == CopyKind::kDisk)
      wizard->setTargetShowVolumes(wizard->isSourceShowVolumes());
    else
      wizard->setTargetShowPartitions(wizard->isSourceShowPartitions());
  }
  if (dstKind != CopyKind::kImage) return true;
  // For an image target the step is raised here from 1 to 2, and false keeps next() from raising
  // it a second time to 3 or calling setStep.
  wizard->startDriveInfo(sourceBlockDev());
  ++step;  // the wizard shows the target step itself once the estimate is in
  return false;
}

// A partition source whose partition is not found falls back to the whole disk, as does an image
// source. The result can be null if srcDisk is null.
Ref<BlockDev> TarvikApp::sourceBlockDev() {
  if (srcKind == CopyKind::kPartition)
    if (Ref<Partition> p = partitionOf(srcDisk, srcPartition)) return Ref<BlockDev>(p);
  return Ref<BlockDev>(srcDisk);
}

// A host volume chosen whole: shown through the physical disk that holds it.
namespace {
struct VolumeTexts {
  Ref<String> entry;  // the disk entry of the volume's physical disk (the volume without one)
  Ref<String> title;  // its title, or the volume's drive-type text
};
VolumeTexts volumeTexts(const Ref<Disk>& volume, i32 index) {
  VolumeTexts t;
  Ref<Disk> phys = volume->physicalDisk();
  i32 physIndex = phys ? DeviceManager::indexOf(phys) : index;
  Ref<Disk> shown = phys ? phys : volume;
  // If the physical disk is not in the device list, its index is negative and the volume's own
  // index is used instead. Example: a volume at 4 on the disk at 0 is shown as disk 0; with no
  // physical disk it is shown as entry 4 with its drive-type text.
  u32 shownIndex = static_cast<u32>(physIndex < 0 ? index : physIndex);
  t.entry = formatDiskEntry(shown, shownIndex);
  t.title = phys ? formatDiskTitle(phys, shownIndex) : driveTypeText(volume->driveType(), false);
  return t;
}
}  // namespace

// Needs srcDisk to be set, as it is after checkSource's device test, because the texts are built
// from it without a null check. A whole W32 volume is shown through its physical disk, a missing
// partition as the whole disk, and a found partition by its own text.
void TarvikApp::showSourceRow() {
  u32 index = static_cast<u32>(srcDevice);
  Ref<Partition> p = partitionOf(srcDisk, srcPartition);
  bool wholeVolume = isW32Host() && srcPartition == -1;
  switch (srcKind) {
    case CopyKind::kDisk:
      sidePanel->setSourceDisk(formatDiskEntry(srcDisk, index));
      break;
    case CopyKind::kPartition:
      if (wholeVolume || !p)
        sidePanel->setSourcePartition(wholeVolume ? volumeTexts(srcDisk, srcDevice).entry
                                                  : formatDiskEntry(srcDisk, index),
                                      formatDiskNameSize(srcDisk));
      else
        sidePanel->setSourcePartition(formatDiskEntry(srcDisk, index),
                                      formatPartitionEntry(p, static_cast<u32>(srcPartition)));
      break;
    default: {
      Ref<String> image = stripImgExtension(wizard->getSourceImageName());
      if (wholeVolume || !p)
        sidePanel->setSourceSeveral(wholeVolume ? volumeTexts(srcDisk, srcDevice).title
                                                : formatDiskTitle(srcDisk, index),
                                    formatDiskName(srcDisk), image);
      else
        sidePanel->setSourceSeveral(formatDiskTitle(srcDisk, index),
                                    formatPartitionTitle(p, static_cast<u32>(srcPartition)), image);
      break;
    }
  }
}

// Stops at the first target over the limit, so one dialog appears however many are too large.
// Devices that are not found are passed over; checkTarget has already refused them.
bool TarvikApp::targetsBelowLimit() {
  for (u32 i = 0; i < dstDevices.count(); ++i) {
    Ref<Disk> d = DeviceManager::getDevice(dstDevices.at(i));
    if (d && d->blockCount() > kSectorLimit) {
      dialogs->openDiskTooLargeDialog(windows->mainFrame());
      return false;
    }
  }
  return true;
}

// Reads the target devices and partitions from the wizard as two parallel arrays. The order
// matters: showTargetRow and updateOptionsForDevices read these members and take at(0), so they
// may run only after the empty, missing-device and count tests have passed.
bool TarvikApp::checkTarget() {
  Ref<Frame> frame = windows->mainFrame();
  auto noTarget = [&] {
    if (dstKind == CopyKind::kDisk)
      dialogs->openNoTargetDiskDialog(frame);
    else
      dialogs->openNoTargetDialog(frame);
    return false;
  };
  dstDevices = wizard->getTargetDevices();
  if (dstDevices.count() == 0) return noTarget();
  for (u32 i = 0; i < dstDevices.count(); ++i)
    if (!DeviceManager::getDevice(dstDevices.at(i))) return noTarget();
  if (dstKind == CopyKind::kImage) {
    if (!wizard->hasTargetImage()) return false;
    u32 code = 0;
    if (!wizard->validateImageTarget(sourceBlockDev(), &code)) {
      dialogs->openImageTargetErrorDialog(frame, code);
      return false;
    }
  }
  if (dstKind == CopyKind::kDisk) {
    // A disk target has no partition, so each entry gets 0xFFFFFFFF, which is -1 once cast to i32:
    // the same mark that stands for a volume chosen whole.
    dstPartitions = TArray<u32>(dstDevices.count());
    for (u32 i = 0; i < dstPartitions.count(); ++i) dstPartitions.at(i) = 0xFFFFFFFFu;
  } else {
    dstPartitions = wizard->getTargetPartitions();
  }
  // One partition per target device; anything else names no target.
  if (dstPartitions.count() != dstDevices.count()) return noTarget();
  // Every target, not only the first: the copy's sector numbers stay below 2^32.
  if (srcKind != CopyKind::kImage && !targetsBelowLimit()) return false;
  // On W32 source and target may share a disk only when both sides name a partition. Copying
  // partition 1 to partition 2 skips this test, while a whole volume or a whole disk on either
  // side goes through it.
  if (isW32Host() && dstKind != CopyKind::kImage &&
      !(srcKind == CopyKind::kPartition && dstKind == CopyKind::kPartition && srcPartition != -1 &&
        dstPartitions.at(0) != 0xFFFFFFFFu)) {
    Ref<Disk> first = DeviceManager::getDevice(dstDevices.at(0));
    if (srcDisk && first && srcDisk->sameDisk(first)) {
      dialogs->openSameDiskDialog(frame);
      return false;
    }
  }
  showTargetRow();
  sidePanel->setCurrentStep(3);
  updateOptionsForDevices();
  return true;
}

// Needs at least one target and as many partitions as devices. It tells apart disk targets, a
// single target, several partitions of one device, and targets spread over several devices.
void TarvikApp::showTargetRow() {
  u32 n = dstDevices.count();
  u32 dev0 = dstDevices.at(0);
  Ref<Disk> d0 = DeviceManager::getDevice(dev0);
  Ref<String> image = dstKind == CopyKind::kImage ? stripImgExtension(wizard->getTargetImageName()) : nullptr;
  auto show = [&](const Ref<String>& a, const Ref<String>& b) {
    if (dstKind == CopyKind::kPartition)
      sidePanel->setTargetPartition(a, b);
    else
      sidePanel->setTargetSeveral(a, b, image);
  };
  if (dstKind == CopyKind::kDisk) {
    sidePanel->setTargetDisk(n == 1 ? formatDiskEntry(d0, dev0) : formatDiskList(dstDevices));
    return;
  }
  if (n == 1) {
    i32 part0 = static_cast<i32>(dstPartitions.at(0));
    Ref<Partition> p = partitionOf(d0, part0);
    bool wholeVolume = isW32Host() && part0 == -1;
    bool partition = dstKind == CopyKind::kPartition;
    if (wholeVolume) {
      VolumeTexts t = volumeTexts(d0, static_cast<i32>(dev0));
      show(partition ? t.entry : t.title, partition ? formatDiskNameSize(d0) : formatDiskName(d0));
    } else if (!p) {
      show(partition ? formatDiskEntry(d0, dev0) : formatDiskTitle(d0, dev0),
           partition ? formatDiskNameSize(d0) : formatDiskName(d0));
    } else {
      show(partition ? formatDiskEntry(d0, dev0) : formatDiskTitle(d0, dev0),
           partition ? formatPartitionEntry(p, dstPartitions.at(0)) : formatPartitionTitle(p, dstPartitions.at(0)));
    }
    return;
  }
  // Counts devices, not targets. Devices 2, 2 give 1 and list the partitions of that one device;
  // devices 2, 2, 3 give 2, the number put before the list below.
  u32 distinct = countDistinct(dstDevices);
  if (distinct == 1) {
    show(formatDiskEntry(d0, dev0), formatPartitionList(dstPartitions));
    return;
  }
  bool wholeVolumes = isW32Host();
  // One target with a named partition is enough to turn this off, and the list then gives disks
  // with partitions instead of drive letters.
  for (u32 i = 0; i < n; ++i) wholeVolumes = wholeVolumes && dstPartitions.at(i) == 0xFFFFFFFFu;
  Ref<String> list = wholeVolumes ? formatDriveLetterList(dstDevices) : formatDiskPartitionList(dstDevices, dstPartitions);
  show(join(StrConv::str(distinct), " ", uiText(TextId::kCommonDisks)), list);
}

// The partition's size if one is found, else the disk's; a disk source always uses the whole disk.
// Without a source disk the result is 0, which the callers must handle before subtracting 1.
u64 TarvikApp::sourceSectors() {
  if (!srcDisk) return 0;
  if (srcKind != CopyKind::kDisk)
    if (Ref<Partition> p = partitionOf(srcDisk, srcPartition)) return p->blockCount();
  return srcDisk->blockCount();
}

// An index past the end or a device that is not found gives 0. A target without a partition counts
// with its whole disk.
u64 TarvikApp::targetSectors(u32 i) {
  Ref<Disk> d = i < dstDevices.count() ? DeviceManager::getDevice(dstDevices.at(i)) : nullptr;
  if (!d) return 0;
  if (dstKind != CopyKind::kDisk && i < dstPartitions.count())
    if (Ref<Partition> p = partitionOf(d, static_cast<i32>(dstPartitions.at(i)))) return p->blockCount();
  return d->blockCount();
}

u64 TarvikApp::smallestTarget() {
  // The start value is the largest u64, so the first target always replaces it or equals it.
  // Targets of 1000 and 800 sectors give 800; no targets give 0, and one missing target also pulls
  // the result down to 0.
  u64 m = dstDevices.count() ? ~u64{0} : 0;
  for (u32 i = 0; i < dstDevices.count(); ++i) m = std::min(m, targetSectors(i));
  return m;
}

namespace {
// first <= last <= size - 1 (a medium without sectors has no range).
bool rangeFits(u64 first, u64 last, u64 size) { return size != 0 && first <= last && last <= size - 1; }
}  // namespace

// Takes over the ranges, refreshes the summary and starts the area analysis for the copy screen.
// Each range is stored only after it fits, so a refused one leaves the earlier bounds in place.
bool TarvikApp::checkOptions() {
  Ref<Frame> frame = windows->mainFrame();
  srcRangeSet = wizard->getOption(CopyOption::kSourceRange) != 0;
  dstRangeSet = wizard->getOption(CopyOption::kTargetRange) != 0;
  if (srcRangeSet) {
    u64 first = 0, last = 0;
    wizard->getSizeRange1(&first, &last);
    // Both ends are inclusive: on a source of 1000 sectors 0 to 999 fits and 0 to 1000 does not. A
    // source of size 0 refuses any range.
    if (!rangeFits(first, last, sourceSectors())) {
      dialogs->openSizeRangeDialog(frame);
      return false;
    }
    srcRangeFirst = first;
    srcRangeLast = last;
  }
  if (dstRangeSet) {
    u64 first = 0, last = 0;
    wizard->getSizeRange2(&first, &last);
    // Every target takes the range: it must fit the smallest.
    if (!rangeFits(first, last, smallestTarget())) {
      dialogs->openSizeRangeDialog(frame);
      return false;
    }
    dstRangeFirst = first;
    dstRangeLast = last;
  }
  updateModeSummary();
  sidePanel->setCurrentStep(4);
  wizard->setCopyKinds(srcKind, dstKind, dstDevices.count() > 1);
  analyzeAreas();
  return !areasUnreadable;
}

// Sets values that do not depend on a device, for a wizard with nothing chosen.
// updateOptionsForDevices replaces several of them once a target is accepted.
void TarvikApp::setDefaultOptions() {
  using namespace CopyOption;
  wizard->setOption(kVerify, 0);
  wizard->setOption(kScreenSetting4, 1);
  wizard->setOption(kScreenSetting5, 1);
  wizard->setOption(kProgressFlag, 1);
  wizard->setOption(kUsedAreasOnly, 0);
  for (u32 id = 9; id <= 14; ++id) wizard->setOption(id, 1);
  wizard->setOption(15, 0);
  for (u32 id = 17; id <= 22; ++id) wizard->setOption(id, 1);
  wizard->setOption(23, 0);
}

// Runs each time checkTarget passes, so going back and confirming the target again discards what
// was set on the options screen. It reads the source and target members and must come after both
// are filled.
void TarvikApp::updateOptionsForDevices() {
  using namespace CopyOption;
  if (isW32Host()) {
    wizard->setOption(kShadowCopyAllowed, 1);
    wizard->setOption(kShadowCopyFirst, 0);
  }
  wizard->setOption(kVerify, 0);
  wizard->setOption(kScreenSetting4, 1);
  // The option is turned off when the first target is the source device or when a device occurs
  // twice. Source 0 with targets 1 and 2 leaves it on; targets 2 and 2 have one distinct device
  // out of two and turn it off.
  bool sameDevice = dstDevices.count() && srcDevice >= 0 && dstDevices.at(0) == static_cast<u32>(srcDevice);
  bool repeated = countDistinct(dstDevices) < dstDevices.count();
  wizard->setOption(kScreenSetting5, sameDevice || repeated ? 0 : 1);
  wizard->setOption(kUsedAreasOnly, 0);
  wizard->setOption(kProgressFlag, 1);
  // The device's mask decides which options can be changed, and its flags give their starting
  // values. Bit k belongs to option firstId + k, so the option ids must stay consecutive and in
  // the order of kAccessFlagBits. A null device disables them all and sets them to 0.
  auto takeFlags = [&](const Ref<BlockDev>& dev, u32 firstId) {
    u32 mask = dev ? dev->flagMask() : 0, flags = dev ? dev->flags() : 0;
    for (u32 k = 0; k < kAccessFlagCount; ++k) {
      wizard->setOptionEnabled(firstId + k, (mask & kAccessFlagBits[k]) != 0);
      wizard->setOption(firstId + k, (flags & kAccessFlagBits[k]) ? 1 : 0);
    }
  };
  takeFlags(Ref<BlockDev>(srcDisk), kSourceFlagFirst);
  wizard->setOption(kSourceRange, 0);
  takeFlags(dstDevices.count() ? Ref<BlockDev>(DeviceManager::getDevice(dstDevices.at(0))) : nullptr,
            kTargetFlagFirst);
  wizard->setOption(kTargetRange, 0);
  u64 source = sourceSectors();
  // The last sector is the count minus 1, so 1000 sectors give 0 to 999. Zero is handled apart
  // because 0 - 1 would wrap to the largest u64.
  if (srcKind == CopyKind::kImage || source == 0)
    wizard->setSizeRange1(0, 0);
  else
    wizard->setSizeRange1(0, source - 1);
  // The target range is checked against the smallest target, so that is where it starts.
  u64 target = smallestTarget();
  if (dstKind == CopyKind::kImage || target == 0)
    wizard->setSizeRange2(0, 0);
  else
    wizard->setSizeRange2(0, target - 1);
  bool diskToDisk = srcKind == CopyKind::kDisk && dstKind == CopyKind::kDisk;
  // The sector is read only for a disk-to-disk copy, since the && stops before the read otherwise.
  // The option can be chosen only if sector 3 of the source holds data, and it always starts off.
  wizard->setOptionEnabled(kClearSector3, diskToDisk && sectorHasData(Ref<BlockDev>(srcDisk), 3));
  wizard->setOption(kClearSector3, 0);
  wizard->setOptionEnabled(kWriteErrorLimitOn, false);
  wizard->setOption(kWriteErrorLimitOn, 0);
  wizard->setOption(kWriteErrorLimit, 0);
  wizard->setOption(kCopyGaps, 1);
  wizard->setOptionEnabled(kCopyGaps, false);
}

// The last item depends on the direction: an image target takes it from the image option, a copy
// between devices from kUsedAreasOnly, and a restore from an image shows only the first three
// items.
void TarvikApp::updateModeSummary() {
  auto item = [&](u32 key, bool on) {
    return uiText(key)->append("=")->append(uiText(on ? TextId::kCommonOn : TextId::kCommonOff));
  };
  Ref<String> text = item(TextId::kSummaryVelocan, wizard->getOption(CopyOption::kOverlappedIo) != 0);
  text = join(text, "  |  ", item(TextId::kSummaryGuardel, wizard->getOption(CopyOption::kRetryBadBlocks) != 0));
  text = join(text, "  |  ", item(TextId::kOptionVerify, wizard->getOption(CopyOption::kVerify) != 0));
  if (dstKind == CopyKind::kImage)
    text = join(text, "  |  ", item(TextId::kSummaryLumora, wizard->isTargetImageOptionChecked()));
  else if (srcKind != CopyKind::kImage)
    text = join(text, "  |  ", item(TextId::kSummaryLumora, wizard->getOption(CopyOption::kUsedAreasOnly) != 0));
  sidePanel->setOptions(text);
}

// Clears the results of an earlier pass first, because the user can go back and confirm the
// options again. Then it lists the areas of the source and offers the resize dialog if they fit
// the smallest target. checkOptions learns of an unreadable image through areasUnreadable.
void TarvikApp::analyzeAreas() {
  analysisPending = true;
  resizeFs = false;
  resizeAreas = nullptr;
  resizeChosen = false;
  areasUnreadable = false;
  checkVolumes();
  dstDisks = TList<Ref<Disk>>::create();
  // sizes and dstDisks follow the order of dstDevices, one entry per target.
  TArray<u64> sizes;
  for (u32 i = 0; i < dstDevices.count(); ++i) {
    dstDisks->append(DeviceManager::getDevice(dstDevices.at(i)));
    sizes.append(targetSectors(i));
  }
  u64 dstMin = smallestTarget();
  Ref<Frame> frame = windows->mainFrame();
  Ref<TList<AreaInfo>> areas;
  if (srcKind == CopyKind::kImage) {
    areas = analyzeSourceImage(srcStart);
    if (!areas) {
      areasUnreadable = true;
      dialogs->openCopyErrorDialog(frame, kCopyErrorRestoreSetup, srcKind, dstKind);
      return;
    }
    // srcElement counts data partitions only, from 0. With the areas boot, data, data and
    // srcElement 1, the third area is kept and the others are dropped, the boot area included.
    if (srcElement != -1) {
      Ref<TList<AreaInfo>> chosen = TList<AreaInfo>::create();
      i32 ordinal = 0;
      for (u32 i = 0; i < areas->count(); ++i) {
        AreaInfo a = areas->get(i);
        if (a.type != kAreaDataPartition) continue;
        if (ordinal++ == srcElement) chosen->append(a);
      }
      areas = chosen;
    }
  } else if (dstKind == CopyKind::kImage) {
    // A copy into an image has no target areas to resize, so it ends here without an analysis or a
    // dialog.
    resizeFs = false;
    return;
  } else {
    areas = engine->analyzeDeviceAreas(medium(Ref<BlockDev>(srcDisk), srcStart));
  }
  if (canResizeExt(areas, dstMin))
    dialogs->openPartitionHandlingDialog(frame, areas, sizes, dstDevices.count());
  else
    resizeFs = false;
}

// Adds up the current sizes: 63 to begin with, 63 more for each data partition, nothing extra for
// a boot area; other types are left out. A boot area of 2048 and a data partition of 1000 give 63
// + 2048 + 1063 = 3174.
bool TarvikApp::canResizeExt(const Ref<TList<AreaInfo>>& areas, u64 dstMin) {
  Ref<CharPrinter> p = out();
  u64 size = 63;
  p->print("canResizeExt")->print(" : ")->newline();
  p->print("dstMin = ")->hex()->print(dstMin)->newline();
  p->print("size = ")->hex()->print(size)->newline();
  u32 n = areas ? areas->count() : 0;
  for (u32 i = 0; i < n; ++i) {
    AreaInfo a = areas->get(i);
    if (a.type == kAreaDataPartition) {
      size += a.currentSize + 63;
      p->print("dataparition.current_size = ")->hex()->print(a.currentSize)->newline();
      p->print("=>size = ")->hex()->print(size)->newline();
    } else if (a.type == kAreaBootArea) {
      size += a.currentSize;
      p->print("bootarea.current_size = ")->hex()->print(a.currentSize)->newline();
      p->print("=>size = ")->hex()->print(size)->newline();
    }
  }
  // The target must be strictly larger: a sum of 3174 needs dstMin of at least 3175. A null list
  // never fits, though an empty one can.
  bool fits = areas && size < dstMin;
  p->print("size = ")->hex()->print(size)->newline();
  p->print("canResizeExt = ")->print(fits)->newline();
  return fits;
}

// Cancelling drops the areas and takes the wizard one step back. Otherwise resizeChosen becomes
// true only if resizing was asked for and a list came with it.
void TarvikApp::setResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancelled) {
  if (cancelled) {
    resizeFs = false;
    resizeAreas = nullptr;
    back();
    return;
  }
  resizeFs = resize;
  resizeAreas = areas;
  resizeChosen = resize && areas;
}

// An index of -1 means nothing was chosen and the wizard stays where it is. Otherwise srcElement
// must be stored before next(), since checkSource tests it to avoid opening the dialog again. At
// the source step the rescan argument has no effect.
void TarvikApp::selectSrcImageElement(ElementChoice choice) {
  if (choice.index == -1) return;
  srcElement = choice.index;
  srcElementArea = choice.area;
  out()->print("event: srcImageElement = ")->hex()->print(choice.index)->newline();
  next(true);
}

// Clears the choices both in the members and in the wizard. The checks read the devices back from
// the wizard, so clearing the members alone could bring an old choice back. In both places -1
// means nothing is chosen.
void TarvikApp::resetWizard() {
  srcElement = -1;
  step = 0;
  srcKind = CopyKind::kDisk;
  dstKind = CopyKind::kDisk;
  task = nullptr;
  wizard->releaseScreens();
  wizard->setStep(0);
  sidePanel->clearSource();
  sidePanel->clearTarget();
  sidePanel->clearOptions();
  sidePanel->clearCopyType();
  sidePanel->setCurrentStep(0);
  srcDevice = -1;
  srcPartition = -1;
  dstDevices = TArray<u32>();
  dstPartitions = TArray<u32>();
  wizard->setSourceDevice(-1);
  wizard->setTargetDevice(-1);
  wizard->setSourcePartition(-1);
  wizard->setTargetPartition(-1);
  wizard->setCopyKinds(CopyKind::kDisk, CopyKind::kDisk, false);
  setDefaultOptions();
}

// resetWizard leaves the device manager alone, so a restart resets that as well, before the wizard
// returns to step 0.
void TarvikApp::restart() {
  DeviceManager::reset();
  resetWizard();
}
