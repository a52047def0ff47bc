// The dialog slots, the shared DialogListener and its dispatch, and the openers of the messages
// and questions of a copy run.
#include "ui/dialogs/dialogs.h"

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "dialogkinds.h"
#include "disk/partition.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Builds every message and question of a copy run as lines and buttons, shows it, and turns the
// button pressed into a call on the application or a given listener. An opener composes its lines
// and hands them to openDialog, which stores the new dialog in its kind's slot, fills it and shows
// it with the one shared listener. An answer comes back through onDialogEvent, which finds the
// kind by comparing the dialog with the slots, lets answer run the operation and then closes the
// dialog. The slot must be filled before the dialog is shown, since an answer without a slot runs
// no operation.
constexpr u32 kQuestionFlags = 5;  // modal and decorated
constexpr u32 kWarningColor = 0x800000;
// Marks a copy error code as fatal. The line builders mask it off before they pick a text, so
// 0x1000 and 0x80001000 name the same cause.
constexpr u32 kTopBit = 0x80000000u;
// Equal to a partition index of -1 cast to u32, so a partition of -1 passes through the casts
// below and still means the whole device.
constexpr u32 kAll = 0xFFFFFFFFu;

// Both references are held until the next dialog of the same kind replaces them, so a dialog that
// has been closed stays reachable here. The listener is null for openers that pass none.
struct Slot {
  Ref<StdDialog> dialog;
  Ref<DialogResultListener> listener;
};
// Indexed by the enum's value, which is why kCount has to stay the last enumerator: a kind placed
// after it would index past the end.
Slot gSlots[static_cast<u32>(DialogKind::kCount)];
Ref<DialogListener> gListener;

Slot& slot(DialogKind kind) { return gSlots[static_cast<u32>(kind)]; }

// The application's answer for dialogs whose opener keeps no listener.
Ref<DialogResultListener> appListener() { return Ref<DialogResultListener>(TarvikApp::getApp()); }

// The listener of a slot, else the application.
Ref<DialogResultListener> resultListener(DialogKind kind) {
  // Openers without a listener parameter, such as those of the lock failures and the window server
  // notice, leave the slot's listener null, and their answers go to the application.
  Ref<DialogResultListener> l = slot(kind).listener;
  return l ? l : appListener();
}

// The operation a button of the kind's dialog stands for. Answers false when the dialog is to
// stay open (the details button of the copy status report).
bool answer(DialogKind kind, u32 result) {
  // Results count the buttons from 1 in the order the opener lists them, so each case here depends
  // on the button list of its opener. A dialog that is cancelled or closed without a button falls
  // into the else branches, which therefore also decide what closing means: the abort questions
  // resume the copy, the boot record question skips the fix-up.
  Ref<TarvikApp> app = TarvikApp::getApp();
  Ref<DialogResultListener> to = resultListener(kind);
  switch (kind) {
    case DialogKind::kCopyConfirm:
      // Only the second button starts the copy; every other result just closes the dialog.
      if (result == 2 && to) to->startCopy(true, true);
      break;
    case DialogKind::kAbort:
      if (!to) break;
      if (result == 2) to->abortCopy();
      else to->resumeCopy();
      break;
    case DialogKind::kLateAbort:
      if (!to) break;
      if (result == 2) to->abortCopyLate();
      else to->resumeCopyLate();
      break;
    case DialogKind::kQuit:
      if (result == 1 && to) to->finish();
      break;
    case DialogKind::kBootRecord:
      if (!to) break;
      // The three outcomes are told apart by the two flags: automatic (false, false), with the
      // options dialog (true, false), and skipped (false, true) for the third button or any other
      // result.
      if (result == 1) to->applyMbrSettings(false, false);
      else if (result == 2) to->applyMbrSettings(true, false);
      else to->applyMbrSettings(false, true);
      break;
    case DialogKind::kRemoveMedia:
      if (!to) break;
      if (result == 1) to->removeMedia();
      else to->finishCopy();
      break;
    case DialogKind::kSourceLockFailed:
      if (!to) break;
      // Retry and continue differ in the first argument: true tries again as before, false goes on
      // without the lock.
      if (result == 1) to->startCopy(true, false);
      else if (result == 2) to->startCopy(false, false);
      else to->releaseVolumeLocks();  // cancelled or closed: nothing stays locked
      break;
    case DialogKind::kTargetLockFailed:
      if (!to) break;
      // The same call as the start button of the copy confirmation, so a retry goes through the
      // whole start again. There is no result for continuing without the lock here.
      if (result == 1) to->startCopy(true, true);
      else to->releaseVolumeLocks();
      break;
    case DialogKind::kCopyErrorRecoverable:
      // Called for every result, so the pause ends however the dialog is left: true for continue,
      // false for cancel or closing.
      if (app) app->endPause(result == 1);
      break;
    case DialogKind::kCopyErrorFatal:
      if (app) app->finishCheck();
      break;
    case DialogKind::kWipeTarget:
      // Also called with false when the user declines, so the application learns of both outcomes.
      if (app) app->annihilateTargets(result == 1);
      break;
    case DialogKind::kMbrHelperResult:
      if (app) app->showStatusReport();
      break;
    case DialogKind::kFormatQuestion:
      if (result == 1 && app) app->startFormat();
      break;
    case DialogKind::kOptionConflict:
      if (app) app->setupCopy();
      break;
    case DialogKind::kWindowServer:
      if (to) to->finish();
      break;
    case DialogKind::kStatusReport:
      if (!to) break;
      if (result == 1) to->restart();
      else if (result == 2) to->finish();
      else if (result == 3) {
        // The details dialog gets the report's own frame as its parent, taken from the slot.
        // Returning false makes onDialogEvent leave the report open, so restart and finish can
        // still be chosen afterwards.
        Ref<StdDialog> report = slot(kind).dialog;
        if (app && report) app->showReportDetails(report->frame());
        return false;
      }
      break;
    default:  // the notices only close
      break;
  }
  return true;
}

Ref<String> text(u32 id) { return uiText(id); }

// A negative index means no device and gives null; the test must come before the cast, which would
// turn -1 into a huge index.
Ref<Disk> device(i32 index) { return index < 0 ? nullptr : DeviceManager::getDevice(static_cast<u32>(index)); }

// The block count of partition index of disk, or of the whole disk for index -1 (all ones).
u64 sectorsOf(const Ref<Disk>& disk, u32 partition) {
  // A missing disk or partition counts as 0 sectors. In copyConfirmLines a missing target thus
  // becomes the smallest one and brings up the warning about lost data.
  if (!disk) return 0;
  if (partition == kAll) return disk->blockCount();
  Ref<Partition> p = disk->partition(partition);
  return p ? p->blockCount() : 0;
}

// Both ends belong to the range: first 100 and last 199 give 100 sectors, equal ends give 1. A
// reversed range gives 0 instead of wrapping around in unsigned arithmetic.
u64 rangeSize(u64 first, u64 last) { return last < first ? 0 : last - first + 1; }

// The range line: "[34]: first [35] last (size MB) ".
Ref<String> rangeLine(u64 first, u64 last, u64 size) {
  return cat({labelled(TextId::kCommonSectorRange), StrConv::str(first), S(" "), text(TextId::kCommonRangeTo),
              S(" "), StrConv::str(last), S(" ("), formatSectorsMB(size), S(" MB) ")});
}

// A filler as wide as [61] + ": " in the normal font.
Ref<String> pairListIndent() {
  // Measured with the normal font, the one in which line() texts are drawn by default, so the
  // second half of a split list starts below the first pair. Without a font the width is 0 and the
  // indent is lost.
  Ref<Font> font = fontNormal();
  const u32 width = font ? font->width(labelled(TextId::kCommonPartitions)) : 0;
  return padText(S(""), font, width, false);
}

}  // namespace

// ---- lines and texts ----

DialogLine textLine(u32 id, DialogLine::Style style) { return DialogLine{text(id), style, 0}; }
DialogLine line(const Ref<String>& t, DialogLine::Style style) { return DialogLine{t, style, 0}; }
DialogLine emptyLine() { return DialogLine{S(""), DialogLine::kNormal, 0}; }

// Null parts are skipped, so callers may pass optional texts unchecked. If an append yields null,
// the remaining parts are skipped as well and the result is null, which addLines then shows as an
// empty line.
Ref<String> cat(std::initializer_list<Ref<String>> parts) {
  Ref<String> out = S("");
  for (const Ref<String>& p : parts)
    if (p && out) out = out->append(p);
  return out;
}

Ref<String> labelled(u32 id) { return cat({text(id), S(": ")}); }

// Walks from the low byte upwards, the order in which the bytes lie on the disk. For 0x3D2C1B0A
// the first step yields 0x0A, which is below 16 and gets a leading zero, and the last yields 0x3D:
// "0A 1B 2C 3D " with a trailing blank.
Ref<String> signatureText(u32 signature) {
  Ref<String> out = S("");
  for (u32 i = 0; i < 4; ++i) {
    const u32 b = (signature >> (8 * i)) & 0xFF;
    Ref<String> digits = StrConv::str(b, 16u);
    out = cat({out, b < 16 ? S("0") : S(""), digits, S(" ")});
  }
  return out;
}

bool keepDialogWindow(Ref<Dialog>& dialog, Ref<Frame>& window, const Ref<Frame>& parent, u32 title, u32 flags,
                      u32 mode, bool* made) {
  *made = !dialog;
  // On reuse only the content is removed; parent, title, flags and mode are those of the first
  // call, and the arguments given now are ignored. The caller owns both references and must keep
  // them together, since window is used here without a test whenever dialog is set.
  if (dialog) {
    window->removeAll();
    return true;
  }
  dialog = Dialog::create(parent, text(title), flags);
  // The caller's dialog stays null here, so the next call tries again from the start. *made is
  // already true at this point and means something only when the function returns true.
  if (!dialog) return false;
  window = dialog->frame();
  window->setMode(mode);
  return true;
}

// ---- slots ----

Ref<DialogListener> sharedDialogListener() {
  // One object serves every dialog, because onDialogEvent takes the kind from the slots and not
  // from the listener.
  if (!gListener) gListener = makeRef<DialogListener>();
  return gListener;
}

Ref<StdDialog> makeKeptDialog(DialogKind kind, const Ref<Frame>& frame, u32 title, u32 flags,
                              const Ref<DialogResultListener>& listener) {
  sharedDialogListener();
  // The listener is replaced even when the dialog cannot be made, so a slot never pairs a new
  // dialog with the listener of an earlier one. The previous dialog is only dropped from the slot,
  // not closed; an opener that needs it gone calls closeKeptDialog first.
  Slot& s = slot(kind);
  s.listener = listener;
  s.dialog = StdDialog::create(frame, text(title), flags);
  return s.dialog;
}

void addLines(const Ref<StdDialog>& dialog, const DialogLines& lines) {
  if (!dialog) return;
  for (const DialogLine& l : lines) {
    // A null text, for example from a failed cat, still takes up a line. The colour of a line
    // counts only for kColoredBold; the other styles ignore it.
    Ref<String> t = l.text ? l.text : S("");
    switch (l.style) {
      case DialogLine::kBold: dialog->addLine(t, fontBold()); break;
      case DialogLine::kColoredBold: dialog->addLine(t, fontBold(), l.color); break;
      default: dialog->addLine(t); break;
    }
  }
}

// The order of the ids fixes the result numbers that answer tests: the first button is 1, the
// second 2. The listener is registered before show, so no answer can arrive without it.
void addButtonsAndShow(const Ref<StdDialog>& dialog, std::initializer_list<u32> buttons) {
  if (!dialog) return;
  for (u32 id : buttons) dialog->addButton(text(id));
  dialog->addListener(sharedDialogListener());
  dialog->show();
}

Ref<StdDialog> keptDialog(DialogKind kind) { return slot(kind).dialog; }

void closeKeptDialog(DialogKind kind) {
  // The slot is not emptied, so keptDialog goes on returning the closed dialog until another of
  // its kind is made. A kind that was never opened has a null slot and nothing happens.
  if (Ref<StdDialog> d = slot(kind).dialog) d->close();
}

// ---- the dispatch ----

void DialogListener::onDialogEvent(const Ref<Event>& ev) {
  Ref<DialogEv> answered = DialogEv::cast(ev);
  if (!answered) return;
  // This local reference keeps the answered dialog alive while its operation runs. The operation
  // may open a new dialog of the same kind and so replace the slot, so the close at the end goes
  // to this reference and not to the slot's dialog.
  Ref<Dialog> dialog = answered->dialog();
  if (!dialog) return;
  bool close = true;
  // Compares by identity, so a dialog that a newer one of its kind has pushed out of the slot
  // matches nothing and is only closed. The loop stops at the first match, before it could look at
  // slots that the operation has changed.
  for (u32 k = 0; k < static_cast<u32>(DialogKind::kCount); ++k) {
    if (gSlots[k].dialog && sameObject(gSlots[k].dialog, dialog)) {
      close = answer(static_cast<DialogKind>(k), answered->result());
      break;
    }
  }
  if (close) dialog->close();
}

// ---- composed lines ----

DialogLines copyConfirmLines(const CopyConfirmValues& v) {
  DialogLines out;
  // Hosted, a volume is a device of its own and is recorded with partition -1; otherwise a
  // partition is an index on its disk. Most of the branches below separate these two cases.
  const bool hosted = isW32Host();
  const bool several = v.targetCount > 1;
  Ref<Disk> source = device(v.sourceDevice);
  Ref<Disk> target = device(v.targetDevice);
  const u32 sourcePart = static_cast<u32>(v.sourcePartition);
  const u32 targetPart = static_cast<u32>(v.targetPartition);

  // Sizes in sectors.
  u64 sourceSize = sectorsOf(source, v.sourceKind == CopyKind::kDisk ? kAll : sourcePart);
  // The source size is settled in steps, each overriding the one before: the device or partition,
  // then the size stored for an image, then an explicit range. The range has to come last because
  // it limits what is copied from any of them.
  if (v.sourceKind == CopyKind::kImage && v.sourceImage)
    sourceSize = v.sourceImage->diskSize(v.targetKind == CopyKind::kDisk ? 1 : 2);
  if (v.sourceRangeSet) sourceSize = rangeSize(v.sourceRangeFirst, v.sourceRangeLast);
  u64 targetSize = sectorsOf(target, v.targetKind == CopyKind::kDisk ? kAll : targetPart);
  if (v.targetKind == CopyKind::kDisk || v.targetKind == CopyKind::kPartition) {
    for (u32 i = 0; i < v.targetDevices.count(); ++i) {
      const u32 part = v.targetKind == CopyKind::kDisk || i >= v.targetPartitions.count() ? kAll : v.targetPartitions.at(i);
      const u64 n = sectorsOf(DeviceManager::getDevice(v.targetDevices.at(i)), part);
      // Keeps the smallest target, since that one decides whether data is lost. The first entry
      // replaces the initial value, so targets of 1000, 800 and 1200 sectors give 800. When the
      // partition list is shorter than the device list, the whole device counts.
      if (i == 0 || n < targetSize) targetSize = n;
    }
  }
  // A range set by the user replaces the smallest target size, so the comparison at the end uses
  // the range alone.
  if (v.targetRangeSet) targetSize = rangeSize(v.targetRangeFirst, v.targetRangeLast);

  // The source.
  out.push_back(textLine(TextId::kCommonSource, DialogLine::kBold));
  const bool sourceIsVolume =
      hosted && v.sourceKind != CopyKind::kDisk && v.sourcePartition == -1 && source;
  if (sourceIsVolume) {
    // The volume's disk is shown when it can be found; otherwise the drive type stands in its
    // place, so the disk line is present either way.
    if (Ref<Disk> physical = source->physicalDisk()) {
      const i32 at = DeviceManager::indexOf(physical);
      out.push_back(line(cat({labelled(TextId::kCommonDisk), formatDiskEntry(physical, static_cast<u32>(at))})));
    } else {
      out.push_back(line(cat({labelled(TextId::kCommonDisk), driveTypeText(source->driveType(), false)})));
    }
    out.push_back(line(cat({labelled(TextId::kCommonPartition), formatVolumeEntry(source)})));
  } else {
    // An image source may come without a device, so both the disk and the partition line are
    // optional here.
    if (source) out.push_back(line(cat({labelled(TextId::kCommonDisk), formatDiskEntry(source, static_cast<u32>(v.sourceDevice))})));
    Ref<Partition> part = source && v.sourceKind != CopyKind::kDisk ? source->partition(sourcePart) : nullptr;
    if (part) out.push_back(line(cat({labelled(TextId::kCommonPartition), formatPartitionEntry(part, sourcePart)})));
  }
  if (v.sourceKind == CopyKind::kImage) out.push_back(line(cat({S("Image: "), v.sourceImageName})));
  if (v.sourceRangeSet) out.push_back(line(rangeLine(v.sourceRangeFirst, v.sourceRangeLast, sourceSize)));

  // The targets.
  out.push_back(emptyLine());
  out.push_back(textLine(TextId::kCommonTarget, DialogLine::kBold));
  const u32 distinct = countDistinct(v.targetDevices);
  // Partitions on more than one disk need the disk and the partition index together, so they are
  // listed as pairs. Targets on a single disk, and hosted volumes with partition -1, take the
  // other branch.
  if (v.targetKind == CopyKind::kPartition && distinct > 1 && v.targetPartition != -1) {
    const u32 count = v.targetDevices.count();
    if (count <= 8) {
      out.push_back(line(cat({labelled(TextId::kCommonPartitions), formatIndexPairList(v.targetDevices, v.targetPartitions)})));
    } else {
      // Rounds up, so that the first line gets the extra pair of an odd count: 9 targets give h =
      // 5 and lines of 5 and 4 pairs.
      const u32 h = (count + 1) / 2;
      out.push_back(line(cat({labelled(TextId::kCommonPartitions),
                              formatIndexPairList(v.targetDevices.slice(0, h), v.targetPartitions.slice(0, h))})));
      out.push_back(line(cat({pairListIndent(),
                              formatIndexPairList(v.targetDevices.slice(h), v.targetPartitions.slice(h))})));
    }
  } else {
    const bool partitionLike = v.targetKind != CopyKind::kDisk;
    const bool spread = several && distinct > 1;
    if (hosted && partitionLike && v.targetPartition == -1 && target) {
      // Volumes on several devices get no disk line at all; the list of drive letters further down
      // has to name them.
      if (!spread) {
        if (Ref<Disk> physical = target->physicalDisk())
          out.push_back(line(cat({labelled(TextId::kCommonDisk), formatDiskNameSize(physical)})));
        else
          out.push_back(line(cat({labelled(TextId::kCommonDisk), driveTypeText(target->driveType(), false)})));
      }
    } else if (spread) {
      out.push_back(line(cat({labelled(TextId::kCommonDisks), formatIndexList(v.targetDevices)})));
    } else if (target) {
      out.push_back(line(cat({labelled(TextId::kCommonDisk), formatDiskEntry(target, static_cast<u32>(v.targetDevice))})));
    }
    if (partitionLike) {
      if (v.targetPartition == -1 && hosted) {
        if (several)
          out.push_back(line(cat({labelled(TextId::kCommonPartitions), S("Volume "), formatDriveLetterList(v.targetDevices)})));
        else
          out.push_back(line(cat({labelled(TextId::kCommonPartition), formatVolumeEntry(target)})));
      } else if (several) {
        // For a partition target this is reached only when all partitions are on one disk, which
        // the line above has named, so the plain indexes are enough.
        out.push_back(line(cat({labelled(TextId::kCommonPartitions), formatIndexList(v.targetPartitions)})));
      } else if (Ref<Partition> part = target ? target->partition(targetPart) : nullptr) {
        out.push_back(line(cat({labelled(TextId::kCommonPartition), formatPartitionEntry(part, targetPart)})));
      }
    }
    if (v.targetKind == CopyKind::kImage) out.push_back(line(cat({S("Image: "), v.targetImageName})));
    if (v.targetRangeSet) out.push_back(line(rangeLine(v.targetRangeFirst, v.targetRangeLast, targetSize)));
  }

  // What the copy does to the targets.
  out.push_back(emptyLine());
  // An image target overwrites no disk or partition, so the question and the size warning are left
  // out.
  if (v.targetKind != CopyKind::kImage) {
    out.push_back(textLine(several ? TextId::kConfirmOverwriteSeveral : TextId::kConfirmOverwriteOne, DialogLine::kBold));
    out.push_back(textLine(TextId::kConfirmQuestion, DialogLine::kBold));
    // Equal sizes fit and give no warning, and neither does a copy that resizes, since it adapts
    // the partitions to the target. The strict comparison also keeps the subtraction below from
    // wrapping: a source of 1000 sectors and a target of 800 report 200 as lost.
    if (sourceSize > targetSize && !v.resize) {
      out.push_back(DialogLine{text(several ? TextId::kConfirmLargerSeveral : TextId::kConfirmLargerOne),
                               DialogLine::kColoredBold, kWarningColor});
      out.push_back(DialogLine{cat({text(TextId::kConfirmLostBefore), formatSectorsMB(sourceSize - targetSize),
                                    text(TextId::kConfirmLostAfter)}),
                               DialogLine::kColoredBold, kWarningColor});
    }
  }
  return out;
}

DialogLines sourceLockFailedLines(const Ref<String>& letters, bool usedAreasOnly, u32 targetKind) {
  DialogLines out;
  const u32 n = letters ? letters->length() : 0;
  Ref<String> volumes;
  // Each character of letters is one drive: "CD" becomes "C: / D:" between the plural texts, while
  // a single letter gets the singular ones.
  if (n > 1) {
    volumes = text(TextId::kLockSeveralBefore);
    for (u32 i = 0; i < n; ++i)
      volumes = cat({volumes, i ? S(" / ") : S(""), letters->substring(i, 1), S(":")});
    volumes = cat({volumes, S(" "), text(TextId::kLockSeveralRead)});
  } else {
    volumes = cat({text(TextId::kLockOneBefore), letters, S(": "), text(TextId::kLockOneRead)});
  }
  out.push_back(line(volumes, DialogLine::kBold));
  out.push_back(textLine(TextId::kLockCause));
  out.push_back(textLine(TextId::kLockRemedy));
  // This line explains the continue button, which only the source's dialog has; its wording
  // depends on whether just the used areas are copied.
  out.push_back(textLine(usedAreasOnly ? TextId::kLockWithoutLockLumora : TextId::kLockWithoutLock));
  if (targetKind == CopyKind::kImage) {
    out.push_back(emptyLine());
    out.push_back(textLine(TextId::kLockImageNote, DialogLine::kBold));
    out.push_back(textLine(TextId::kLockImageNoteText));
  }
  return out;
}

DialogLines targetLockFailedLines(const Ref<String>& letters) {
  DialogLines out;
  const u32 n = letters ? letters->length() : 0;
  Ref<String> volumes;
  if (n > 1) {
    volumes = text(TextId::kLockSeveralBefore);
    // Unlike the source's list, the letters are separated by a blank only: "CD" gives "C: D: ".
    // The line about going on without a lock is missing below because this dialog offers only
    // retry and cancel.
    for (u32 i = 0; i < n; ++i) volumes = cat({volumes, letters->substring(i, 1), S(": ")});
    volumes = cat({volumes, text(TextId::kLockSeveralWrite)});
  } else {
    volumes = cat({text(TextId::kLockOneBefore), letters, S(": "), text(TextId::kLockOneWrite)});
  }
  out.push_back(line(volumes, DialogLine::kBold));
  out.push_back(textLine(TextId::kLockCause));
  out.push_back(textLine(TextId::kLockRemedy));
  return out;
}

DialogLines copyErrorLines(u32 code, u32 sourceKind, u32 targetKind) {
  DialogLines out;
  const bool fatal = (code & kTopBit) != 0;
  // The target is tested first, so when both sides are images the line about writing is shown and
  // not the one about restoring.
  if (targetKind == CopyKind::kImage) out.push_back(textLine(TextId::kCopyErrorWritingImage));
  else if (sourceKind == CopyKind::kImage) out.push_back(textLine(TextId::kCopyErrorRestoringImage));
  switch (code & ~kTopBit) {
    case 0x1000:
      out.push_back(textLine(TextId::kCopyErrorNoSpace));
      // The advice to make room is given only when the copy can go on afterwards: 0x1000 shows it,
      // 0x80001000 does not. An unknown code adds no cause and leaves just the line about the
      // image, if there is one.
      if (!fatal) out.push_back(textLine(TextId::kCopyErrorMakeRoom));
      break;
    case 0x1001: out.push_back(textLine(TextId::kCopyErrorNoSpace)); break;
    case 0x1002: out.push_back(textLine(TextId::kCopyErrorExists)); break;
    case 0x1003: out.push_back(textLine(TextId::kCopyErrorRestoreSetup)); break;
    case 0x1004: out.push_back(textLine(TextId::kCopyErrorOpenFailed)); break;
    default: break;
  }
  return out;
}

DialogLines imageTargetErrorLines(u32 code) {
  DialogLines out{textLine(TextId::kImageTargetLine)};
  // The introductory line is always there, so an unknown code still gives a message. Whether the
  // error is fatal makes no difference here, and 0x1000 and 0x1001 share one text.
  switch (code & ~kTopBit) {
    case 0x1000:
    case 0x1001: out.push_back(textLine(TextId::kImageTargetNoSpace)); break;
    case 0x1002: out.push_back(textLine(TextId::kImageTargetExists)); break;
    case 0x1003: out.push_back(textLine(TextId::kImageTargetNotPrepared)); break;
    case 0x1004: out.push_back(textLine(TextId::kImageTargetUnusable)); break;
    default: break;
  }
  return out;
}

DialogLines formatQuestionLines(const TArray<u32>& devices, const TArray<u32>& partitions) {
  DialogLines out;
  const bool several = devices.count() > 1;
  if (several) {
    out = {textLine(TextId::kFormatqEraseSeveral, DialogLine::kBold), textLine(TextId::kFormatqWhatSeveral, DialogLine::kBold),
           emptyLine(), textLine(TextId::kFormatqQuestionSeveral)};
  } else {
    out = {textLine(TextId::kFormatqEraseOne, DialogLine::kBold), textLine(TextId::kFormatqWhatOne, DialogLine::kBold),
           emptyLine(), textLine(TextId::kFormatqQuestionOne)};
  }
  // Without a device the general question is all there is to show; the test also protects the
  // at(0) below.
  if (!devices.count()) return out;
  Ref<Disk> d = DeviceManager::getDevice(devices.at(0));
  if (several) {
    out.push_back(line(cat({text(TextId::kFormatqPartitions),
                            isW32Host() ? formatDriveLetterList(devices) : formatIndexPairList(devices, partitions)})));
    return out;
  }
  if (!d) return out;
  // Hosted, the device is the volume itself and its disk has to be looked up, so the disk line may
  // be missing. Otherwise the device is the disk and the partition comes from the second list; a
  // partition that is not found gets no line.
  if (isW32Host()) {
    if (Ref<Disk> physical = d->physicalDisk())
      out.push_back(line(cat({text(TextId::kFormatqDisk),
                              formatDiskEntry(physical, static_cast<u32>(DeviceManager::indexOf(physical)))})));
    out.push_back(line(cat({text(TextId::kFormatqPartition), formatVolumeEntry(d)})));
  } else {
    out.push_back(line(cat({text(TextId::kFormatqDisk), formatDiskEntry(d, devices.at(0))})));
    const u32 index = partitions.count() ? partitions.at(0) : kAll;
    if (Ref<Partition> part = d->partition(index))
      out.push_back(line(cat({text(TextId::kFormatqPartition), formatPartitionEntry(part, index)})));
  }
  return out;
}

DialogLines dirtyVolumeLines(bool ntfs, bool write) {
  DialogLines out{textLine(TextId::kDirtyLine1, DialogLine::kBold)};
  // The direction matters only for a volume that is not NTFS: NTFS gives three lines either way,
  // the others four when writing and five when reading, the last naming the risk.
  if (!ntfs) out.push_back(textLine(write ? TextId::kDirtyFatWrite : TextId::kDirtyFatRead));
  out.push_back(textLine(TextId::kDirtyCheck));
  out.push_back(textLine(TextId::kDirtyRestart));
  if (!ntfs && !write) out.push_back(textLine(TextId::kDirtyFatReadRisk));
  return out;
}

// ---- the openers ----

namespace {

// A dialog of the family: title, mark, lines and buttons.
void openDialog(DialogKind kind, const Ref<Frame>& frame, u32 title, u32 mark, const DialogLines& lines,
                std::initializer_list<u32> buttons, const Ref<DialogResultListener>& listener = nullptr) {
  // The dialog goes into its slot here, before it has content or is shown. When it cannot be made,
  // nothing is shown and no operation follows, as the opener gets no report of it.
  Ref<StdDialog> d = makeKeptDialog(kind, frame, title, kQuestionFlags, listener);
  if (!d) return;
  d->setMark(mark);
  addLines(d, lines);
  addButtonsAndShow(d, buttons);
}

constexpr u32 kMarkQuestion = StdDialog::kMarkQuestion;
constexpr u32 kMarkInfo = StdDialog::kMarkInformation;
constexpr u32 kMarkWarning = StdDialog::kMarkWarning;
const DialogLine::Style kBold = DialogLine::kBold;

}  // namespace

void openCopyConfirmDialog(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                           const CopyConfirmValues& values) {
  // Cancel is listed first and start second, matching the result 2 that answer expects. Changing
  // the order of the buttons means changing that case as well.
  openDialog(DialogKind::kCopyConfirm, frame, TextId::kConfirmTitle, kMarkQuestion, copyConfirmLines(values),
             {TextId::kConfirmCancel, TextId::kConfirmStart}, listener);
}

void openAbortQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener, bool severalTargets) {
  openDialog(DialogKind::kAbort, frame, TextId::kAbortTitle, kMarkQuestion,
             {textLine(TextId::kAbortPaused),
              textLine(severalTargets ? TextId::kAbortIncompleteSeveral : TextId::kAbortIncompleteOne)},
             {TextId::kAbortResume, TextId::kAbortAbort}, listener);
}

void openLateAbortQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) {
  openDialog(DialogKind::kLateAbort, frame, TextId::kLateAbortTitle, kMarkQuestion,
             {textLine(TextId::kLateAbortLine1), textLine(TextId::kLateAbortLine2), textLine(TextId::kLateAbortLine3)},
             {TextId::kLateAbortResume, TextId::kLateAbortAbort}, listener);
}

void openQuitQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) {
  // Here the button that acts comes first, the reverse of the copy confirmation, and answer tests
  // for 1 accordingly.
  openDialog(DialogKind::kQuit, frame, TextId::kQuitTitle, kMarkQuestion, {textLine(TextId::kQuitLine)},
             {TextId::kQuitQuit, TextId::kQuitCancel}, listener);
}

void openBootRecordQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) {
  // Closes both abort questions, so that neither stays open beside this one and can still abort or
  // resume the copy.
  closeKeptDialog(DialogKind::kAbort);
  closeKeptDialog(DialogKind::kLateAbort);
  openDialog(DialogKind::kBootRecord, frame, TextId::kBootqTitle, kMarkQuestion,
             {textLine(TextId::kBootqLine1), textLine(TextId::kBootqLine2), textLine(TextId::kBootqLine3)},
             {TextId::kBootqAuto, TextId::kBootqOptions, TextId::kBootqSkip}, listener);
}

void openRemoveMediaQuestion(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener) {
  openDialog(DialogKind::kRemoveMedia, frame, TextId::kSector3Title, kMarkQuestion,
             {textLine(TextId::kSector3Line1), textLine(TextId::kSector3Line2), textLine(TextId::kSector3Line3),
              textLine(TextId::kSector3Line4), emptyLine(), textLine(TextId::kSector3Question)},
             {TextId::kSector3Clear, TextId::kSector3Keep}, listener);
}

void openStartupNotice(const Ref<Frame>& frame) {
  // No listener is passed and answer has no case for this kind, so the button only closes the
  // notice. The dialogs about the size range and about a missing source or target work the same
  // way.
  openDialog(DialogKind::kStartupNotice, frame, TextId::kStartupTitle, kMarkInfo,
             {textLine(TextId::kStartupLine1, kBold), textLine(TextId::kStartupLine2), textLine(TextId::kStartupLine3),
              textLine(TextId::kStartupLine4), textLine(TextId::kStartupLine5), textLine(TextId::kStartupLine6),
              emptyLine(), textLine(TextId::kStartupLine7)},
             {TextId::kStartupOk});
}

void openSizeRangeDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kSizeRange, frame, TextId::kRangeDialogTitle, kMarkInfo,
             {textLine(TextId::kRangeDialogLine1, kBold), textLine(TextId::kRangeDialogLine2),
              textLine(TextId::kRangeDialogLine3), textLine(TextId::kRangeDialogLine4)},
             {TextId::kRangeDialogOk});
}

void openNoSourceDiskDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kNoSourceDisk, frame, TextId::kNoSourceDiskTitle, kMarkInfo,
             {textLine(TextId::kNoSourceDiskLine, kBold)}, {TextId::kNoSourceDiskOk});
}

void openNoTargetDiskDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kNoTargetDisk, frame, TextId::kNoTargetDiskTitle, kMarkInfo,
             {textLine(TextId::kNoTargetDiskLine, kBold)}, {TextId::kNoTargetDiskOk});
}

void openNoSourceDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kNoSource, frame, TextId::kNoSourceTitle, kMarkInfo, {textLine(TextId::kNoSourceLine, kBold)},
             {TextId::kNoSourceOk});
}

void openNoTargetDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kNoTarget, frame, TextId::kNoTargetTitle, kMarkInfo, {textLine(TextId::kNoTargetLine, kBold)},
             {TextId::kNoTargetOk});
}

void openSourceLockFailedDialog(const Ref<Frame>& frame, const Ref<String>& letters, bool usedAreasOnly,
                                u32 sourceKind, u32 targetKind) {
  (void)sourceKind;
  // The three buttons are results 1, 2 and 3; cancel and closing share the branch that releases
  // the volume locks already taken.
  openDialog(DialogKind::kSourceLockFailed, frame, TextId::kLockTitle, kMarkQuestion,
             sourceLockFailedLines(letters, usedAreasOnly, targetKind),
             {TextId::kLockRetry, TextId::kLockContinue, TextId::kLockCancel});
}

void openTargetLockFailedDialog(const Ref<Frame>& frame, const Ref<String>& letters) {
  openDialog(DialogKind::kTargetLockFailed, frame, TextId::kLockTitle, kMarkQuestion, targetLockFailedLines(letters),
             {TextId::kLockRetry, TextId::kLockCancel});
}

void openSameDiskDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kSameDisk, frame, TextId::kSameDiskTitle, kMarkQuestion,
             {textLine(TextId::kSameDiskLine1), textLine(TextId::kSameDiskLine2)}, {TextId::kSameDiskOk});
}

void openCopyErrorDialog(const Ref<Frame>& frame, u32 code, u32 sourceKind, u32 targetKind) {
  const DialogLines lines = copyErrorLines(code, sourceKind, targetKind);
  // Two kinds are used because the answers differ: the fatal dialog has one button and leads to
  // finishCheck however it is closed, the other reports continue or cancel to endPause.
  if (code & kTopBit)
    openDialog(DialogKind::kCopyErrorFatal, frame, TextId::kCopyErrorTitle, kMarkQuestion, lines, {TextId::kCopyErrorOk});
  else
    openDialog(DialogKind::kCopyErrorRecoverable, frame, TextId::kCopyErrorTitle, kMarkQuestion, lines,
               {TextId::kCopyErrorContinue, TextId::kCopyErrorCancel});
}

void openImageTargetErrorDialog(const Ref<Frame>& frame, u32 code) {
  openDialog(DialogKind::kImageTargetError, frame, TextId::kImageTargetTitle, kMarkQuestion,
             imageTargetErrorLines(code), {TextId::kImageTargetOk});
}

void openWipeTargetQuestion(const Ref<Frame>& frame) {
  openDialog(DialogKind::kWipeTarget, frame, TextId::kWipeTitle, kMarkInfo,
             {textLine(TextId::kWipeLine1, kBold), emptyLine(), textLine(TextId::kWipeLine2),
              textLine(TextId::kWipeLine3), textLine(TextId::kWipeLine4), emptyLine(), textLine(TextId::kWipeLine5),
              textLine(TextId::kWipeQuestion)},
             {TextId::kWipeErase, TextId::kWipeKeep});
}

void openMbrHelperResultDialog(const Ref<Frame>& frame, u32 signature) {
  // This dialog is a step of the run and not just a notice: closing it in any way opens the status
  // report.
  openDialog(DialogKind::kMbrHelperResult, frame, TextId::kSignatureTitle, kMarkInfo,
             {textLine(TextId::kSignatureLine1, kBold), textLine(TextId::kSignatureLine2), emptyLine(),
              textLine(TextId::kSignatureLine3), line(signatureText(signature), kBold)},
             {TextId::kSignatureOk});
}

void openFormatQuestion(const Ref<Frame>& frame, const TArray<u32>& devices, const TArray<u32>& partitions) {
  // The title uses the same test, more than one device, as formatQuestionLines does for its texts,
  // so the two have to change together.
  openDialog(DialogKind::kFormatQuestion, frame,
             devices.count() > 1 ? TextId::kFormatqTitleSeveral : TextId::kFormatqTitleOne, kMarkQuestion,
             formatQuestionLines(devices, partitions), {TextId::kFormatqFormat, TextId::kFormatqCancel});
}

void openNoFormatSelectionDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kNoFormatSelection, frame, TextId::kNoFormatTitle, kMarkInfo,
             {textLine(TextId::kNoFormatLine, kBold)}, {TextId::kNoFormatOk});
}

void openOptionConflictDialog(const Ref<Frame>& frame, u32 targetKind) {
  const bool image = targetKind == CopyKind::kImage;
  // Leaving this dialog by any means calls setupCopy, so the user gets back to the settings that
  // are in conflict.
  openDialog(DialogKind::kOptionConflict, frame, TextId::kConflictTitle, kMarkInfo,
             {textLine(image ? TextId::kConflictImage1 : TextId::kConflictCopy1, kBold),
              textLine(image ? TextId::kConflictImage2 : TextId::kConflictCopy2, kBold)},
             {TextId::kConflictOk});
}

void openWindowServerNotice(const Ref<Frame>& frame) {
  // Its only button ends in finish on the application, as does closing the dialog.
  openDialog(DialogKind::kWindowServer, frame, TextId::kServerTitle, kMarkInfo,
             {textLine(TextId::kServerLine1), textLine(TextId::kServerLine2)}, {TextId::kServerOk});
}

void openDiskTooLargeDialog(const Ref<Frame>& frame) {
  openDialog(DialogKind::kDiskTooLarge, frame, TextId::kTooLargeTitle, kMarkInfo,
             {textLine(TextId::kTooLargeLine1), textLine(TextId::kTooLargeLine2)}, {TextId::kCommonOk});
}

void openDirtyVolumeDialog(const Ref<Frame>& frame, bool ntfs, bool write) {
  // Besides the title and the mark, ntfs also selects the lines, while write changes only those of
  // a volume that is not NTFS. The button just closes the dialog.
  openDialog(DialogKind::kDirtyVolume, frame, ntfs ? TextId::kDirtyTitleNtfs : TextId::kDirtyTitleFat,
             ntfs ? kMarkWarning : kMarkInfo, dirtyVolumeLines(ntfs, write), {TextId::kCommonOk});
}
