// The copy status report: its bold lines chosen by the report's flags, its table rows, the
// fix-up's steps as the engine reported them, and the details table.
#include "dialogkinds.h"
#include "dialogs_fixture.h"
#include "report_internal.h"
#include "ui/base/format.h"
#include "ui/dialogs/report.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

// Describes the simplest report, a finished copy of one source to one target, which every test
// here takes and then alters in the fields it is about. targetDevices and targetPartitions run in
// parallel with targetCount, so a test that changes one for several targets has to think of the
// others. Partition 0xFFFFFFFF goes with a whole-disk target.
Ref<CopyReport> baseReport() {
  Ref<CopyReport> r = CopyReport::create();
  r->copyDone = true;
  r->srcKind = r->dstKind = 1;
  r->targetCount = 1;
  r->targetDevices.append(0);
  r->targetPartitions.append(0xFFFFFFFFu);
  r->sourceText = S("#1 Source (49 MB)");
  return r;
}

// Keeps the order of statusReportLines(), on which the tests rely: index 0 is the result line, 1
// the verify line and 2 the fix-up line.
std::vector<std::string> lines(const CopyReport& r) {
  std::vector<std::string> out;
  for (const DialogLine& l : statusReportLines(r)) out.push_back(DialogsTest::utf8(l.text));
  return out;
}

// Matches a whole line exactly, so a line with padding or a suffix does not count as found.
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// A line's text without the one-pixel filler that lines the table up.
std::string unpadded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The filler is U+0080, two bytes in UTF-8. The inner ++i skips one byte and the loop's own
    // step the other, so "a", filler, "b" gives "ab". At the last byte compare() sees a single
    // byte, which cannot match.
    if (s.compare(i, 2, "\xC2\x80") == 0) {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

class Report : public DialogsTest {};

TEST_F(Report, TheResultLineFollowsCopyDoneErrorsTargetsAndImage) {
  struct Row {
    bool done, errors, several, image;
    std::string first;
  };
  const std::string n3 = "3";
  // The last row sets errors as well as an unfinished copy: not done outranks errors, and the
  // number of targets no longer matters. The count itself appears just in the two error-free lines
  // for several targets.
  const Row rows[] = {
      {true, false, false, false, t(TextId::kReportOkOne)},
      {true, false, false, true, t(TextId::kReportOkOneImage)},
      {true, false, true, false, t(TextId::kReportOkSeveralBefore) + n3 + t(TextId::kReportOkSeveralAfter)},
      {true, false, true, true, t(TextId::kReportOkSeveralImageBefore) + n3 + t(TextId::kReportOkSeveralImageAfter)},
      {true, true, false, false, t(TextId::kReportErrorsOne)},
      {true, true, false, true, t(TextId::kReportErrorsOneImage)},
      {true, true, true, false, t(TextId::kReportErrorsSeveral)},
      {true, true, true, true, t(TextId::kReportErrorsSeveralImage)},
      {false, false, false, false, t(TextId::kReportNotDone)},
      {false, true, true, true, t(TextId::kReportNotDoneImage)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first);
    Ref<CopyReport> r = baseReport();
    r->copyDone = row.done;
    r->verifyErrors = row.errors ? 1 : 0;
    r->severalTargets = row.several;
    // Must stay 3 to agree with n3 in the expected texts.
    r->targetCount = row.several ? 3 : 1;
    r->dstKind = row.image ? 3 : 1;
    EXPECT_EQ(lines(*r)[0], row.first);
  }
}

TEST_F(Report, TheVerifyAndBootRecordLinesFollowTheirFlags) {
  struct Row {
    bool verifyDone, verifyEnabled, copyDone, several;
    u32 id;
  };
  // A finished verify wins whatever the other flags say, as the second row shows with both off.
  // Unfinished needs verify enabled and the copy done; with either missing the line says not
  // verified.
  const Row verify[] = {
      {true, true, true, false, TextId::kReportVerifiedOne},
      {true, false, false, true, TextId::kReportVerifiedSeveral},
      {false, true, true, false, TextId::kReportVerifyUnfinishedOne},
      {false, true, true, true, TextId::kReportVerifyUnfinishedSeveral},
      {false, true, false, false, TextId::kReportNotVerifiedOne},
      {false, false, true, true, TextId::kReportNotVerifiedSeveral},
  };
  for (const Row& row : verify) {
    Ref<CopyReport> r = baseReport();
    r->verifyDone = row.verifyDone;
    r->verifyEnabled = row.verifyEnabled;
    r->copyDone = row.copyDone;
    r->severalTargets = row.several;
    EXPECT_EQ(lines(*r)[1], t(row.id)) << row.id;
  }
  struct Fix {
    bool noFixup, dialog, several;
    u32 id;
  };
  // noFixup outranks fixupDialog: the first row sets both and still expects the skipped text. With
  // neither set the automatic text is due.
  const Fix fixes[] = {
      {true, true, false, TextId::kReportFixupSkippedOne}, {true, false, true, TextId::kReportFixupSkippedSeveral},
      {false, true, false, TextId::kReportFixupChosenOne}, {false, true, true, TextId::kReportFixupChosenSeveral},
      {false, false, false, TextId::kReportFixupAutoOne},  {false, false, true, TextId::kReportFixupAutoSeveral},
  };
  for (const Fix& f : fixes) {
    Ref<CopyReport> r = baseReport();
    r->noFixup = f.noFixup;
    r->fixupDialog = f.dialog;
    r->severalTargets = f.several;
    EXPECT_EQ(lines(*r)[2], t(f.id)) << f.id;
  }
  Ref<CopyReport> image = baseReport();
  image->dstKind = 3;
  // Searches inside each line rather than comparing whole lines, so the text would also be caught
  // with something added around it.
  for (const std::string& l : lines(*image)) EXPECT_EQ(l.find(t(TextId::kReportFixupAutoOne)), std::string::npos);
}

TEST_F(Report, ADiskCopiedToADiskShowsOnlyTheRowsItHas) {
  const u32 d = addDisk(100000, "", "Target");
  Ref<CopyReport> r = baseReport();
  r->targetDevices.at(0) = d;
  r->sectorsWritten = r->sectorsWrittenTotal = 4096;
  const ReportRows rows = statusReportRows(*r);
  EXPECT_TRUE(rows[0].value);
  // A null value marks a row that does not apply to this copy.
  for (u32 i : {1u, 2u, 4u, 5u}) EXPECT_FALSE(rows[i].value) << i;
  EXPECT_FALSE(rows[9].value) << "no verify ran";
  EXPECT_EQ(utf8(rows[3].value), utf8(formatDiskEntry(DeviceManager::getDevice(d), d)));
  EXPECT_EQ(utf8(rows[11].value), "2 MB");
  // 4096 sectors of 512 bytes made 2 MB; 2047 are one sector short of 1 MB and must give 0, so the
  // figure rounds down. sectorsWritten stays at 4096, which shows that the row follows the total.
  r->sectorsWrittenTotal = 2047;
  EXPECT_EQ(utf8(statusReportRows(*r)[11].value), "0 MB");
  const std::vector<std::string> text = lines(*r);
  EXPECT_EQ(text.back(), t(TextId::kReportDisconnectOne));
  EXPECT_TRUE(has(text, t(TextId::kCommonSource)));
  // Labels and values of a row meet in one line; the numbers stand right-aligned.
  EXPECT_TRUE(has(std::vector<std::string>{unpadded(text[text.size() - 4])},
                  t(TextId::kProgressElapsed) + ":" + utf8(formatHms(0))));
  // Enabling verify is enough to bring the row in; verifyDone is left alone.
  r->verifyEnabled = true;
  EXPECT_TRUE(statusReportRows(*r)[9].value);
}

TEST_F(Report, NineTargetPartitionsOnThreeDisksStandFiveAndFour) {
  Ref<CopyReport> r = baseReport();
  r->dstKind = 2;
  r->severalTargets = true;
  r->targetCount = 9;
  r->targetDevices = TArray<u32>();
  r->targetPartitions = TArray<u32>();
  for (u32 i = 0; i < 9; ++i) {
    // Gives devices 0,0,0,1,1,1,2,2,2 with partitions 0,1,2 on each.
    r->targetDevices.append(i / 3);
    r->targetPartitions.append(i % 3);
  }
  const ReportRows rows = statusReportRows(*r);
  EXPECT_EQ(utf8(rows[3].label), t(TextId::kCommonPartitions) + ":");
  EXPECT_EQ(utf8(rows[4].label), "");
  const std::string first = utf8(rows[3].value);
  // Each listed target carries one '#', so counting the marks counts the targets in the row.
  EXPECT_EQ(std::count(first.begin(), first.end(), '#'), 5);
  const std::string rest = utf8(rows[4].value);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '#'), 4);
  // The count and both arrays shrink together to keep them parallel.
  r->targetCount = 8;
  r->targetDevices = r->targetDevices.slice(0, 8);
  r->targetPartitions = r->targetPartitions.slice(0, 8);
  EXPECT_EQ(utf8(statusReportRows(*r)[4].value), "") << "up to 8 on one row";
}

TEST_F(Report, TheFixupStepsAreShownAsTheEngineReportedThem) {
  Ref<CopyReport> r = baseReport();
  MbrHelperOptions asked, done;
  asked.changeMBRWinIDAndBCD = asked.adjustBSOffset = asked.patchLBA = asked.changeTargetVolumeID = true;
  done = asked;
  done.patchLBA = false;  // nothing to patch, or it failed: the engine says it did not
  // fixupAsked and fixupDone hold one entry per target at the same index; a step's outcome comes
  // from comparing the two.
  r->fixupAsked.append(asked);
  r->fixupDone.append(done);
  const std::vector<std::string> text = lines(*r);
  const std::string ok = ": " + t(TextId::kDetailsTableOk), notDone = ": " + t(TextId::kReportFixupNotDone);
  EXPECT_TRUE(has(text, t(TextId::kMbrSignature) + ok));
  EXPECT_TRUE(has(text, t(TextId::kMbrBsOffset) + ok));
  EXPECT_TRUE(has(text, t(TextId::kMbrVolumeId) + ok));
  EXPECT_TRUE(has(text, t(TextId::kMbrPatchLba) + notDone));
  EXPECT_FALSE(has(text, t(TextId::kMbrAdjustType) + ok)) << "a step not asked for is not listed";
  // Both outcomes must be absent, otherwise the step would still be listed as not done.
  EXPECT_FALSE(has(text, t(TextId::kMbrAdjustType) + notDone));

  // Several targets: a step done on one of two names the other.
  r->severalTargets = true;
  r->targetCount = 2;
  r->targetDevices.append(1);
  r->targetPartitions.append(0xFFFFFFFFu);
  MbrHelperOptions second = done;
  // The volume id step now succeeded on the first target and failed on the second, while the
  // signature step succeeded on both.
  second.changeTargetVolumeID = false;
  r->fixupAsked.append(asked);
  r->fixupDone.append(second);
  const std::vector<std::string> two = lines(*r);
  // One target without the step is enough to turn the line to not done. The suffix counts from
  // one: the second target, device index 1, shows as #2.
  EXPECT_TRUE(has(two, t(TextId::kMbrVolumeId) + notDone + " (#2)"));
  EXPECT_TRUE(has(two, t(TextId::kMbrSignature) + ok));
  // A skipped fix-up shows no steps.
  r->noFixup = true;
  // The step arrays are still filled, so it is noFixup alone that hides them.
  EXPECT_FALSE(has(lines(*r), t(TextId::kMbrSignature) + ok));
}

TEST_F(Report, TheDetailsColourAndJudgeEveryTarget) {
  const u32 a = addDisk(1000, "", "A"), b = addDisk(1000, "", "B"), c = addDisk(1000, "", "C");
  Ref<CopyReport> r = baseReport();
  r->severalTargets = true;
  r->targetCount = 3;
  // Drops the device 0 that baseReport() put in, which would otherwise shift the three disks by
  // one.
  r->targetDevices = TArray<u32>();
  for (u32 d : {a, b, c}) r->targetDevices.append(d);
  // Together these lists make the first target faultless, give the second two write errors, and
  // let the third fail after 10 of 1000 sectors.
  for (u64 v : {0ull, 2ull, 0ull}) r->targetWriteErrors.append(v);
  for (u64 v : {0ull, 0ull, 0ull}) r->targetVerifyErrors.append(v);
  for (u64 v : {1000ull, 1000ull, 10ull}) r->targetSectorsWritten.append(v);
  for (u8 v : {0, 0, 1}) r->targetFailed.append(v);
  for (bool copyDone : {true, false}) {
    SCOPED_TRACE(copyDone);
    r->copyDone = copyDone;
    {
      // The inner scope releases the lock before pump() runs.
      AppLock lock;
      openReportDetailsDialog(frame, r);
    }
    pump();
    Ref<StdDialog> d = keptDialog(DialogKind::kReportDetails);
    ASSERT_TRUE(d && d->isVisible());
    std::vector<Ref<Comp>> tables = GuiProbe::findKind("Table");
    ASSERT_EQ(tables.size(), 1u);
    Ref<Table> table = tables[0].cast<Table>();
    ASSERT_TRUE(table);
    // One heading row and three targets, hence the i + 1 below.
    EXPECT_EQ(table->rows(), 4u);
    // Yields null for a missing or empty cell, so a caller can assert before using the label.
    auto cell = [&](u32 col, u32 row) -> Ref<Label> {
      Ref<Container> k = table->cell(col, row);
      return k && k->childCount() ? k->child(0).cast<Label>() : nullptr;
    };
    // Just the first verdict depends on copyDone: errors and failure outrank an incomplete copy.
    const u32 verdicts[3] = {copyDone ? TextId::kDetailsTableOk : TextId::kDetailsTableIncomplete,
                             TextId::kDetailsTableErrors, TextId::kDetailsTableFailed};
    for (u32 i = 0; i < 3; ++i) {
      ASSERT_TRUE(cell(4, i + 1));
      EXPECT_EQ(utf8(cell(4, i + 1)->text()), t(verdicts[i]));
      // Colour 0 is kept for a target that is fully in order; an incomplete one is coloured like a
      // failed one.
      const u32 color = (i == 0 && copyDone) ? 0 : 0x800000;
      EXPECT_EQ(cell(0, i + 1)->textColor(), color) << i;
    }
    EXPECT_EQ(utf8(cell(1, 3)->text()), "10");
    ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kDetailsTableClose).c_str())));
    pump();
    // The dialog must be gone before the second pass opens its own and looks for a single table.
    EXPECT_FALSE(d->isVisible());
  }
  EXPECT_TRUE(app->calls().empty());
}

TEST_F(Report, TheReportOpensOverTheMainFrameWithItsThreeButtons) {
  const u32 d = addDisk(100000, "", "Target");
  Ref<CopyReport> r = baseReport();
  r->targetDevices.at(0) = d;
  r->sectorsWritten = r->sectorsWrittenTotal = 100000;
  r->elapsedSeconds = 75;
  MbrHelperOptions asked;
  asked.changeMBRWinIDAndBCD = asked.adjustBSOffset = asked.patchLBA = asked.changeTargetVolumeID = true;
  MbrHelperOptions done = asked;
  done.patchLBA = false;
  r->fixupAsked.append(asked);
  r->fixupDone.append(done);
  {
    AppLock lock;
    openCopyStatusReport(frame, app, r);
  }
  pump();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kReportNewCopy).c_str()));
  EXPECT_TRUE(GuiProbe::find(t(TextId::kReportFinish).c_str()));
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-report.png").c_str()));
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kReportDetails).c_str())));
  pump();
  // The exact list also proves that opening the report made no call to the app, and that the click
  // made one.
  EXPECT_EQ(app->calls(), std::vector<std::string>{"showReportDetails"});
  EXPECT_TRUE(keptDialog(DialogKind::kStatusReport)->isVisible());
}

}  // namespace
}  // namespace dlgtest
