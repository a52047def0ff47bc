// The copy status report and its details table.
#include "ui/dialogs/report.h"

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "dialogkinds.h"
#include "disk/partition.h"
#include "report_internal.h"
#include "textio/stdio.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Turns a finished or broken-off copy's CopyReport into a status dialog and a table with one row
// per target. statusReportLines writes the verdict sentences, takes the boot record steps from
// fixupStepLines and the labelled values from statusReportRows, then lines up the columns by font
// width; openCopyStatusReport puts the result in a dialog. The row numbers form a contract between
// the two functions: 0 to 2 describe the source, 3 to 5 the target, 6 to 11 the counters, and a
// row with a null value is not printed. The details table reads the per-target arrays directly.
constexpr u32 kReportFlags = 1;
constexpr u32 kWarningColor = 0x800000;
// Stands for no partition in targetPartitions, and below also for no device when the target list
// is empty.
constexpr u32 kAll = 0xFFFFFFFFu;

Ref<String> text(u32 id) { return uiText(id); }
Ref<String> colon(u32 id) { return cat({text(id), S(":")}); }

// The texts come in the order several with image, several without, one with image, one without;
// swapping two arguments would silently show the wrong sentence.
u32 pick(bool several, bool image, u32 severalImage, u32 severalOther, u32 oneImage, u32 oneOther) {
  return several ? (image ? severalImage : severalOther) : (image ? oneImage : oneOther);
}

// One of the fix-up's steps: its caption in the options dialog and its flag.
struct Step {
  u32 caption;
  // A pointer to member, so one loop can read the same flag from both the asked and the done
  // options of a target.
  bool MbrHelperOptions::*flag;
};
// The table order is the order of the step lines in the report.
constexpr Step kSteps[] = {
    {TextId::kMbrAdjustType, &MbrHelperOptions::adjustPartitionType},
    {TextId::kMbrResize, &MbrHelperOptions::resizePartition},
    {TextId::kMbrTableChs, &MbrHelperOptions::adjustMBRCHS},
    {TextId::kMbrSignature, &MbrHelperOptions::changeMBRWinIDAndBCD},
    {TextId::kMbrBsOffset, &MbrHelperOptions::adjustBSOffset},
    {TextId::kMbrPatchLba, &MbrHelperOptions::patchLBA},
    {TextId::kMbrBsChs, &MbrHelperOptions::adjustBSCHS},
    {TextId::kMbrVolumeId, &MbrHelperOptions::changeTargetVolumeID},
};

// The target's own name in the report: its device index and, for partitions, its partition.
Ref<String> targetName(const CopyReport& r, u32 i) {
  TArray<u32> d, p;
  // Either list may be shorter than i; a target without a device entry is formatted from an empty
  // list.
  if (i < r.targetDevices.count()) d.append(r.targetDevices.at(i));
  if (i < r.targetPartitions.count() && r.targetPartitions.at(i) != kAll) {
    p.append(r.targetPartitions.at(i));
    return formatIndexPairList(d, p);
  }
  return formatIndexList(d);
}

}  // namespace

// Compares, step by step, the targets that asked for a step with those where it was done. A step
// nobody asked for gets no line.
DialogLines fixupStepLines(const CopyReport& r) {
  DialogLines out;
  // The shorter list sets the limit, so a target is judged when both its asked and its done
  // options are present.
  const u32 n = r.fixupAsked.count() < r.fixupDone.count() ? r.fixupAsked.count() : r.fixupDone.count();
  if (!n) return out;
  for (const Step& s : kSteps) {
    u32 asked = 0, done = 0;
    Ref<String> notDone = S("");
    for (u32 i = 0; i < n; ++i) {
      if (!(r.fixupAsked.at(i).*s.flag)) continue;
      ++asked;
      if (r.fixupDone.at(i).*s.flag) {
        ++done;
      } else {
        notDone = cat({notDone, notDone->length() ? S(", ") : S(""), targetName(r, i)});
      }
    }
    if (!asked) continue;
    // Counts only the targets that asked: with three asked and two done, the line says not done
    // and names the third. When none was done, the names are left out.
    Ref<String> result = done == asked ? text(TextId::kDetailsTableOk) : text(TextId::kReportFixupNotDone);
    // With several targets a step done on some of them names those where it was not.
    if (done && done < asked) result = cat({result, S(" ("), notDone, S(")")});
    out.push_back(line(cat({text(s.caption), S(": "), result})));
  }
  return out;
}

// Fills the fixed row layout that statusReportLines prints. Rows 3 and 4 depend on how many
// targets there are, whether they share a disk, and whether the program runs on a Windows host.
ReportRows statusReportRows(const CopyReport& r) {
  ReportRows rows;
  const bool several = r.severalTargets;
  const bool hosted = isW32Host();
  rows[0] = {colon(TextId::kCommonDisk), r.sourceText};
  rows[1] = {colon(TextId::kCommonPartition), r.sourcePartitionText};
  if (r.srcKind == CopyKind::kImage) rows[2] = {colon(TextId::kCommonImage), r.sourceImageName};
  else rows[2] = {colon(TextId::kCommonSectorRange), r.sourceRangeText};
  rows[3].label = colon(several ? TextId::kCommonDisks : TextId::kCommonDisk);
  rows[4].label = colon(several ? TextId::kCommonPartitions : TextId::kCommonPartition);
  if (r.dstKind == CopyKind::kImage) rows[5] = {colon(TextId::kCommonImage), r.targetImageName};
  else rows[5] = {colon(TextId::kCommonSectorRange), r.targetRangeText};
  rows[6] = {colon(TextId::kReportSectorsWritten), formatGrouped(r.sectorsWritten)};
  rows[7] = {colon(TextId::kProgressReadErrors), formatGrouped(r.readErrors)};
  rows[8] = {colon(TextId::kProgressWriteErrors), formatGrouped(r.writeErrors)};
  rows[9] = {colon(TextId::kProgressVerifyErrors), formatGrouped(r.verifyErrors)};
  rows[10] = {colon(TextId::kProgressElapsed), formatHms(r.elapsedSeconds)};
  // Shifting by 11 turns sectors into whole MB, rounding down: 204800 sectors read as 100 MB.
  rows[11] = {colon(TextId::kReportDataWritten),
              cat({StrConv::str(r.sectorsWrittenTotal >> 11), S(" MB")})};

  // The targets.
  const TArray<u32>& devices = r.targetDevices;
  const TArray<u32>& partitions = r.targetPartitions;
  // An empty target list gives kAll, and then no device is looked up.
  const u32 first = devices.count() ? devices.at(0) : kAll;
  const u32 firstPartition = partitions.count() ? partitions.at(0) : kAll;
  Ref<Disk> d = first == kAll ? nullptr : DeviceManager::getDevice(first);
  const bool partitionLike = r.dstKind == CopyKind::kPartition || r.dstKind == CopyKind::kImage;
  // Whole disks fit in one list. Row 4 gets no value here and so does not appear.
  if (several && r.dstKind == CopyKind::kDisk) {
    rows[3].value = formatIndexList(devices);
  } else if (several && countDistinct(devices) > 1) {
    rows[3].label = colon(TextId::kCommonPartitions);
    rows[4].label = S("");
    auto list = [&](const TArray<u32>& dv, const TArray<u32>& pv) {
      // On a Windows host a first target without a partition number means the devices are drives,
      // which are listed by letter.
      return hosted && firstPartition == kAll ? formatDriveLetterList(dv) : formatIndexPairList(dv, pv);
    };
    const u32 count = devices.count();
    if (count <= 8) {
      rows[3].value = list(devices, partitions);
      rows[4].value = S("");
    } else {
      // Rounds up so that the first row gets the extra entry: nine targets split into five and
      // four.
      const u32 h = (count + 1) / 2;
      rows[3].value = list(devices.slice(0, h), partitions.slice(0, h));
      rows[4].value = list(devices.slice(h), partitions.slice(h));
    }
  } else if (several) {
    // The targets lie on one disk here, so the disk is described once and the partitions are
    // listed beside it.
    if (d) rows[3].value = formatDiskEntry(d, first);
    rows[4].value = formatIndexPairList(devices, partitions);
  } else if (d) {
    rows[3].value = formatDiskEntry(d, first);
    if (hosted && partitionLike) {
      // Without a partition number the device is itself a volume. It goes into row 4, and row 3 is
      // overwritten with the physical disk behind it, or with the drive type when none is found.
      if (firstPartition == kAll) {
        rows[4].value = formatVolumeEntry(d);
        Ref<Disk> physical = d->physicalDisk();
        rows[3].value = physical ? formatDiskNameSize(physical) : driveTypeText(d->driveType(), false);
      } else if (Ref<Partition> p = d->partition(firstPartition)) {
        rows[4].value = formatPartitionEntry(p, firstPartition);
      }
    } else if (r.dstKind == CopyKind::kPartition) {
      if (Ref<Partition> p = d->partition(firstPartition)) rows[4].value = formatPartitionEntry(p, firstPartition);
    }
  }
  // The verify errors count only where a verify ran.
  if (!(r.verifyDone || (r.verifyEnabled && r.copyDone))) rows[9].value = nullptr;
  return rows;
}

// Builds the report from top to bottom: result, verify, boot records, then the table. A null value
// in a row drops that row, but not the headings and blank lines tied to its position.
DialogLines statusReportLines(const CopyReport& r) {
  DialogLines out;
  const bool image = r.dstKind == CopyKind::kImage;
  const bool several = r.severalTargets;
  // Covers read, write and verify errors alike, so a completed copy with a single verify error
  // gets the text for errors.
  const bool clean = !r.readErrors && !r.writeErrors && !r.verifyErrors;
  const DialogLine::Style bold = DialogLine::kBold;

  // The result, the verify and the boot records.
  if (r.copyDone && clean) {
    if (several) {
      out.push_back(line(image ? cat({text(TextId::kReportOkSeveralImageBefore), StrConv::str(r.targetCount),
                                      text(TextId::kReportOkSeveralImageAfter)})
                               : cat({text(TextId::kReportOkSeveralBefore), StrConv::str(r.targetCount),
                                      text(TextId::kReportOkSeveralAfter)}),
                         bold));
    } else {
      out.push_back(textLine(image ? TextId::kReportOkOneImage : TextId::kReportOkOne, bold));
    }
  } else if (r.copyDone) {
    out.push_back(textLine(pick(several, image, TextId::kReportErrorsSeveralImage, TextId::kReportErrorsSeveral,
                                TextId::kReportErrorsOneImage, TextId::kReportErrorsOne),
                           bold));
  } else {
    out.push_back(textLine(image ? TextId::kReportNotDoneImage : TextId::kReportNotDone, bold));
  }
  if (r.verifyDone)
    out.push_back(textLine(pick(several, image, TextId::kReportVerifiedSeveralImage, TextId::kReportVerifiedSeveral,
                                TextId::kReportVerifiedOneImage, TextId::kReportVerifiedOne),
                           bold));
  else if (r.verifyEnabled && r.copyDone)
    out.push_back(textLine(pick(several, image, TextId::kReportVerifyUnfinishedSeveralImage,
                                TextId::kReportVerifyUnfinishedSeveral, TextId::kReportVerifyUnfinishedOneImage,
                                TextId::kReportVerifyUnfinishedOne),
                           bold));
  else
    out.push_back(textLine(pick(several, image, TextId::kReportNotVerifiedSeveralImage,
                                TextId::kReportNotVerifiedSeveral, TextId::kReportNotVerifiedOneImage,
                                TextId::kReportNotVerifiedOne),
                           bold));
  // The boot record lines are left out for an image target. The step list follows only when the
  // fix-up was not skipped.
  if (!image) {
    if (r.noFixup) {
      out.push_back(textLine(several ? TextId::kReportFixupSkippedSeveral : TextId::kReportFixupSkippedOne, bold));
    } else {
      out.push_back(textLine(r.fixupDialog ? (several ? TextId::kReportFixupChosenSeveral : TextId::kReportFixupChosenOne)
                                           : (several ? TextId::kReportFixupAutoSeveral : TextId::kReportFixupAutoOne),
                             bold));
      for (const DialogLine& l : fixupStepLines(r)) out.push_back(l);
    }
  }

  // The table, its labels and values lined up in the normal font.
  out.push_back(emptyLine());
  const ReportRows rows = statusReportRows(r);
  Ref<Font> font = fontNormal();
  auto width = [&](const Ref<String>& t) { return font && t ? font->width(t) : 0u; };
  // Measured over the printed rows, so a dropped row does not widen the columns. Long disk names
  // do count toward widestValue and push the counters out too.
  u32 widestLabel = 0, widestValue = 0;
  for (const ReportRow& row : rows) {
    if (!row.value) continue;
    if (width(row.label) > widestLabel) widestLabel = width(row.label);
    if (width(row.value) > widestValue) widestValue = width(row.value);
  }
  for (u32 i = 0; i < kReportRows; ++i) {
    // Headings are added before the null check below, so the source and target headings appear
    // even when rows 0 or 3 have no value.
    if (i == 0) out.push_back(textLine(TextId::kCommonSource, bold));
    if (i == 3) {
      out.push_back(emptyLine());
      out.push_back(textLine(TextId::kCommonTarget, bold));
    }
    if (i == 6) out.push_back(emptyLine());
    const ReportRow& row = rows[i];
    if (!row.value) continue;
    // The counters from row 6 on are padded to one shared width, 16 more than the widest value;
    // the source and target values stay as they are.
    Ref<String> value = i >= 6 ? padText(row.value, font, widestValue + 16, true) : row.value;
    out.push_back(line(cat({padText(row.label ? row.label : S(""), font, widestLabel, false), value})));
  }
  // The closing notice is added when both source and target are whole disks.
  if (r.srcKind == CopyKind::kDisk && r.dstKind == CopyKind::kDisk) {
    out.push_back(emptyLine());
    out.push_back(textLine(TextId::kReportDisconnectOne, bold));
  }
  return out;
}

void openCopyStatusReport(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                          const Ref<CopyReport>& report) {
  StdIO::stdOutPrinter()->print("open copy Status report, tick = ")->print(Sys::info(0))->newline();
  // Both abort dialogs are closed before the report is made, so neither stays open beside it.
  closeKeptDialog(DialogKind::kAbort);
  closeKeptDialog(DialogKind::kLateAbort);
  Ref<StdDialog> d = makeKeptDialog(DialogKind::kStatusReport, frame, TextId::kReportTitle, kReportFlags, listener);
  if (!d) return;
  // A missing report still opens the dialog, with its buttons but no lines.
  addLines(d, report ? statusReportLines(*report) : DialogLines{});
  addButtonsAndShow(d, {TextId::kReportNewCopy, TextId::kReportFinish, TextId::kReportDetails});
  // On a Windows host the drives are updated once the report is up; if the dialog could not be
  // made, the early return skips this too.
  if (isW32Host())
    if (Ref<TarvikApp> app = TarvikApp::getApp()) app->updateDrivesW32();
}

void openReportDetailsDialog(const Ref<Frame>& parent, const Ref<CopyReport>& report) {
  Ref<StdDialog> d = makeKeptDialog(DialogKind::kReportDetails, parent, TextId::kReportDetails, kReportFlags);
  if (!d) return;
  const u32 count = report ? report->targetCount : 0;
  // One row more than there are targets, for the headings. Without a report the table holds the
  // headings alone.
  if (Ref<Table> table = Table::create(5, count + 1)) {
    table->setGaps(12, 3);
    const u32 heads[] = {TextId::kDetailsTableTarget, TextId::kDetailsTableSectors, TextId::kDetailsTableWriteErrors,
                         TextId::kDetailsTableVerifyErrors, TextId::kDetailsTableResult};
    for (u32 c = 0; c < 5; ++c) table->add(c, 0, Label::create(text(heads[c]), fontBold(), 0));
    for (u32 i = 0; i < count; ++i) {
      const CopyReport& r = *report;
      // The arrays may be shorter than targetCount; a missing entry reads as zero, so that target
      // shows no errors and no failure from it.
      auto at = [](const auto& a, u32 k) { return k < a.count() ? a.at(k) : decltype(a.at(k)){}; };
      const u64 writeErrors = at(r.targetWriteErrors, i), verifyErrors = at(r.targetVerifyErrors, i);
      const bool failed = at(r.targetFailed, i) != 0;
      const bool errors = writeErrors || verifyErrors;
      // The warning colour covers the whole row, and a copy that did not finish colours the rows
      // of targets without errors as well.
      const u32 color = errors || failed || !r.copyDone ? kWarningColor : 0;
      Ref<String> name = S("");
      if (i < r.targetDevices.count()) {
        if (Ref<Disk> disk = DeviceManager::getDevice(r.targetDevices.at(i))) {
          // Joins the parts that are present with single spaces. If the device can no longer be
          // looked up, the name cell stays blank.
          for (Ref<String> part : {disk->vendor(), disk->name(), disk->serial()}) {
            if (!part || !part->length()) continue;
            name = cat({name, name->length() ? S(" ") : S(""), part});
          }
        }
      }
      // The gravest state wins: a failed target with three write errors reads as failed, and
      // errors are named before an unfinished copy is.
      const u32 verdict = failed ? TextId::kDetailsTableFailed
                          : errors ? TextId::kDetailsTableErrors
                          : r.copyDone ? TextId::kDetailsTableOk
                                       : TextId::kDetailsTableIncomplete;
      const Ref<String> cells[] = {name, formatGrouped(at(r.targetSectorsWritten, i)), formatGrouped(writeErrors),
                                   formatGrouped(verifyErrors), text(verdict)};
      for (u32 c = 0; c < 5; ++c) table->add(c, i + 1, Label::create(cells[c], fontNormal(), color));
    }
    d->add(table);
  }
  addButtonsAndShow(d, {TextId::kDetailsTableClose});
}
