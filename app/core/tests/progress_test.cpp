// Following a copy against a fake task: the progress rows, the percentage, speed and remaining
// time, the paused time, the errors the task reports, the end of the copy and the way on.
#include "fakes.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

using I = TarvikAppInspector;

namespace {

// Fixture for copies driven without a real engine. A test calls running() to hand the fake task to
// the controller, then changes the task's fields, calls updateProgress() or timerTick(), and reads
// what reached the fake UI.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    task = newFakeTask();
    task->count = 1000;
  }
  void TearDown() override {
    // The hosted flag and the device list outlive a test object, so both are put back here, even
    // when a failed assertion left a test early.
    Sys::setHostedForTest(false);
    DeviceManager::reset();
  }
  TarvikApp& app() { return *c.app; }
  FakeUi& ui() { return *c.ui; }
  // A copy running for some seconds onto targets of these sizes (sectors).
  void running(std::vector<u64> targets, u32 dstKind = 1) {
    I::dstDevices(app()) = TArray<u32>();
    I::dstDisks(app()) = TList<Ref<Disk>>::create();
    for (size_t i = 0; i < targets.size(); ++i) {
      u32 d = addMemoryDisk(targets[i], 512, i ? "IDE001" : "IDE000");
      I::dstDevices(app()).append(d);
      I::dstPartitions(app()).append(0xFFFFFFFFu);
      I::dstDisks(app())->append(DeviceManager::getDevice(d));
    }
    // The kind is kept twice, in the controller and in the fake UI, so both sides must be set to
    // the same value.
    I::srcKind(app()) = ui().sourceKind = 1;
    I::dstKind(app()) = ui().targetKind = dstKind;
    // Quitting depends on this step: with 4 and an unfinished task it asks the abort question,
    // with 2 only the plain quit question.
    I::step(app()) = 4;
    // The controller and the fixture share one task object, so fields a test sets later are seen
    // at the next update. A test that wants a new task must create it before calling running().
    I::task(app()) = Ref<CopyTask>(task);
    I::startTick(app()) = Sys::info(0);
    // No copy phase has been seen yet. The first update in the copying phase fixes the second from
    // which speed and remaining time are counted.
    I::copyStartSecond(app()) = 0;
    ui().timer = true;
  }
  // The task's clock: as if the copy had been running for so many seconds.
  void at(u64 seconds) { I::startTick(app()) = Sys::info(0) - seconds * 1000; }
  Controller c;
  Ref<FakeTask> task;
};

}  // namespace

TEST_F(Progress, PercentIsCappedAtAHundred) {
  running({2000});
  // The last two values show the edges: 5000 of 1000 is capped at 100, and a count of 0 with 7
  // sectors done gives 100 instead of a division by zero.
  struct Row {
    u64 count, done;
    u32 percent;
  } rows[] = {{1000, 0, 0}, {1000, 500, 50}, {1000, 999, 99}, {1000, 1000, 100}, {1000, 5000, 100}, {0, 7, 100}};
  for (const Row& r : rows) {
    task->count = r.count;
    task->done = r.done;
    app().updateProgress();
    EXPECT_EQ(ui().percent, r.percent) << r.count << "/" << r.done;
    // The row shows the raw number of sectors done; unlike the percentage it is not capped, so
    // 5000 of 1000 stays 5000.
    EXPECT_EQ(ui().rowNumber[0], r.done);
  }
  // No sectors at all: the percentage is left alone.
  task->count = 0;
  task->done = 0;
  // 42 is a marker: with 0 of 0 sectors it must survive the update, which proves that nothing was
  // written over it.
  ui().percent = 42;
  app().updateProgress();
  EXPECT_EQ(ui().percent, 42u);
}

TEST_F(Progress, RowsAndStatusLine) {
  running({2000});
  // The task gives its buffer in bytes and the row shows KB: 0x80000 is 524288 bytes, which is 512
  // KB.
  task->buffer = 0x80000;
  task->reads = 3;
  task->writes = 4;
  task->verifies = 5;
  struct Row {
    u32 phase;
    u32 text;  // 0: the line stays
  } rows[] = {{2, TextId::kStatusCopying}, {4, TextId::kStatusAfterCopy}, {5, TextId::kStatusVerifying},
              {7, TextId::kStatusPreparing}, {8, TextId::kStatusLastSteps}, {0, 0}, {1, 0}, {3, 0}, {6, 0}};
  for (const Row& r : rows) {
    // The line is reset in each round; otherwise a phase without a text of its own would show the
    // previous phase's text and the check could not tell.
    ui().status = "before";
    task->phase = r.phase;
    at(75);
    app().updateProgress();
    EXPECT_EQ(ui().status, r.text ? text(uiText(r.text)) : "before") << r.phase;
  }
  EXPECT_EQ(ui().rowText[1], text(formatGrouped(512)->append(" KB")));
  EXPECT_EQ(ui().rowNumber[2], 3u);
  EXPECT_EQ(ui().rowNumber[3], 4u);
  EXPECT_EQ(ui().rowNumber[7], 5u);
  EXPECT_EQ(ui().rowText[4], text(formatHms(75)));
}

TEST_F(Progress, SpeedAndRemainingTimeOnlyAfterTenSecondsOfCopying) {
  running({2000});
  task->phase = kPhaseInitializing;
  // This update comes before the copying phase, so second 3 must not count as its start.
  at(3);
  app().updateProgress();
  // The copy phase begins at second 5: ten seconds later (second 15) both rows appear.
  task->phase = kPhaseCopying;
  task->done = 100;
  for (u64 s : {5, 6, 10, 14}) {
    at(s);
    app().updateProgress();
    EXPECT_EQ(ui().rowText[6], "") << s;
    EXPECT_EQ(ui().rowText[5], "") << s;
  }
  at(15);
  app().updateProgress();
  // 100 sectors of 512 bytes are 50 KB; over the 10 seconds since second 5 that makes 5 KB/s.
  EXPECT_EQ(ui().rowText[6], text(formatSpeed(100 / 2 / 10)));
  // The remaining time is scaled from the work done: 100 sectors took 10 s, so the 900 left take
  // 90 s.
  EXPECT_EQ(ui().rowText[5], text(formatHms(10 * 900 / 100)));
}

TEST_F(Progress, RemainingTimeWithVerify) {
  running({2000});
  task->verify = true;
  task->count = 1000;
  task->phase = kPhaseCopying;
  at(1);
  app().updateProgress();  // the copy phase starts at second 1
  // Half of the copy took 100 s. Left are 500 sectors to copy and 1000 to verify, three times the
  // work done, hence 300 s.
  task->done = 500;
  at(101);
  app().updateProgress();
  // 100 x (total/2 + total) / (total/2)
  EXPECT_EQ(ui().rowText[5], text(formatHms(300)));
  // Verifying: 100 x rest / (total + done).
  task->phase = kPhaseVerifying;
  // The clock stays at 100 s of work. Done are 1000 copied and 250 verified sectors, 750 are left:
  // 100 * 750 / 1250 = 60 s.
  task->done = 250;
  app().updateProgress();
  EXPECT_EQ(ui().rowText[5], text(formatHms(100 * 750 / 1250)));
  // Post steps with verify: the row stays as it was.
  task->phase = kPhasePostSteps;
  app().updateProgress();
  EXPECT_EQ(ui().rowText[5], text(formatHms(100 * 750 / 1250)));
}

TEST_F(Progress, SpeedOfTwoTargetsCountsEachUpToItsSize) {
  running({1000, 10000});
  task->count = 10000;
  task->phase = kPhaseCopying;
  at(1);
  app().updateProgress();
  task->done = 5000;
  at(11);
  app().updateProgress();
  // The first target is full at 1000 sectors and adds no more, the second has taken 5000: 6000
  // sectors are 3000 KB, over 10 s 300 KB/s.
  EXPECT_EQ(ui().rowText[6], text(formatSpeed((1000 + 5000) / 2 / 10)));
  // Verifying: the copy of both (up to their sizes) and the part verified.
  task->phase = kPhaseVerifying;
  task->done = 2000;
  app().updateProgress();
  // The 11000 sectors copied to both targets count on, and verifying adds 1000 (capped) and 2000:
  // 14000 sectors are 7000 KB, over 10 s 700 KB/s.
  EXPECT_EQ(ui().rowText[6], text(formatSpeed((1000 + 10000 + 1000 + 2000) / 2 / 10)));
}

TEST_F(Progress, SpeedOfFourKibibyteSectors) {
  running({100000});
  // The speed follows the task's sector size, not that of the memory disk, which running() makes
  // with 512 bytes. 1000 sectors in 10 s are then 400 KB/s instead of 50.
  task->blockBytes = 4096;
  task->count = 100000;
  task->phase = kPhaseCopying;
  at(1);
  app().updateProgress();
  task->done = 1000;
  at(11);
  app().updateProgress();
  // 1,000 sectors of 4 KiB in 10 s.
  EXPECT_EQ(ui().rowText[6], text(formatSpeed(1000 * 4 / 10)));
}

TEST_F(Progress, ThePausedTimeIsTakenOut) {
  running({2000});
  task->phase = kPhaseCopying;
  at(40);
  app().cancelCopy();
  EXPECT_EQ(task->calls, std::vector<std::string>{"pause"});
  EXPECT_FALSE(ui().timer);
  EXPECT_TRUE(ui().opened("openAbortQuestion(one)"));
  // Thirty seconds of the question: the start and the pause lie 30 s further back.
  I::startTick(app()) -= 30000;
  // Both ticks move by the same amount, so the 40 s copied before the pause stay between them,
  // while the pause now seems to have begun 30 s ago.
  I::pauseTick(app()) -= 30000;
  u64 before = I::startTick(app());
  app().resumeCopy();
  EXPECT_GE(I::startTick(app()), before + 30000);
  // Resuming moves the start forward by the length of the pause. The extra second allows for the
  // time the test itself takes between the calls.
  EXPECT_LT(I::startTick(app()), before + 31000);
  EXPECT_TRUE(ui().timer);
  EXPECT_EQ(task->calls, (std::vector<std::string>{"pause", "resume"}));
  app().updateProgress();
  // Without the correction this row would show 70 seconds.
  EXPECT_EQ(ui().rowText[4], text(formatHms(40)));
}

TEST_F(Progress, CancelAsksTheLateQuestionWhileVerifyingAndAfter) {
  struct Row {
    u32 phase;
    const char* question;
  } rows[] = {{7, "openAbortQuestion(several)"}, {2, "openAbortQuestion(several)"},
              {4, "openAbortQuestion(several)"}, {5, "openLateAbortQuestion"}, {8, "openLateAbortQuestion"}};
  // Two targets make the early question take its "several" form; with a single target it is "one".
  running({2000, 3000});
  for (const Row& r : rows) {
    ui().dialogs.clear();
    task->phase = r.phase;
    app().cancelCopy();
    EXPECT_EQ(ui().dialogs, std::vector<std::string>{r.question}) << r.phase;
  }
  ui().answers["openLateAbortQuestion"] = [](TarvikApp& a) { a.abortCopyLate(); };
  ui().answer(app());
  EXPECT_EQ(task->calls.back(), "abort");
}

TEST_F(Progress, QuitDuringTheCopyCancelsIt) {
  running({2000});
  task->phase = kPhaseCopying;
  app().requestQuit();
  EXPECT_TRUE(ui().opened("openAbortQuestion"));
  EXPECT_FALSE(ui().opened("openQuitQuestion"));
  task->finished = true;
  ui().dialogs.clear();
  app().requestQuit();
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openQuitQuestion"});
  // Away from step 4 even an unfinished task does not turn quitting into a cancel.
  I::step(app()) = 2;
  task->finished = false;
  ui().dialogs.clear();
  app().requestQuit();
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openQuitQuestion"});
}

TEST_F(Progress, ARecoverableErrorIsShownOncePerPause) {
  running({2000});
  task->phase = kPhaseCopying;
  task->done = 100;
  task->code = 0x1000;
  app().timerTick();
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openCopyErrorDialog(1000,1,1)"});
  EXPECT_FALSE(ui().timer);
  ui().answers["openCopyErrorDialog"] = [](TarvikApp& a) { a.endPause(true); };
  ui().answer(app());
  EXPECT_TRUE(ui().timer);
  // There is no "pause" before the "resume": for a recoverable error the controller stops only its
  // own timer and leaves the task's state alone until the answer.
  EXPECT_EQ(task->calls, std::vector<std::string>{"resume"});
  // The task still reports the code while it goes on: not asked again.
  for (u64 done : {200, 300, 400}) {
    task->done = done;
    app().timerTick();
  }
  EXPECT_EQ(ui().count("openCopyErrorDialog"), 1u);
  EXPECT_TRUE(ui().timer);
  // It stops again with the code: a new pause, asked once more.
  app().timerTick();
  EXPECT_EQ(ui().count("openCopyErrorDialog"), 2u);
  EXPECT_FALSE(ui().timer);
  // After the code was gone, the same code is a new error.
  ui().answer(app());
  task->code = 0;
  // This tick with no code makes the controller forget the error. The count moves on to 500
  // afterwards, so the third dialog comes from the code's return and not from a standstill.
  app().timerTick();
  task->code = 0x1000;
  task->done = 500;
  app().timerTick();
  EXPECT_EQ(ui().count("openCopyErrorDialog"), 3u);
  // Cancel in the dialog: the task is aborted.
  ui().answers["openCopyErrorDialog"] = [](TarvikApp& a) { a.endPause(false); };
  ui().answer(app());
  EXPECT_EQ(task->calls.back(), "abort");
}

TEST_F(Progress, AFinishedTaskWithARecoverableCodeEndsWithTheFatalForm) {
  running({2000});
  task->phase = kPhaseNone;
  task->finished = true;
  task->copied = true;
  task->code = 0x1000;
  app().timerTick();
  // A finished task cannot be resumed, so the code is shown with its top bit set: 0x1000 becomes
  // 0x80001000.
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openCopyErrorDialog(80001000,1,1)"});
  EXPECT_TRUE(ui().called("showCopyPaused"));
  EXPECT_EQ(ui().status, text(uiText(TextId::kStatusFinished)));
}

TEST_F(Progress, AFatalCodeOfATaskThatNeverFinishesEndsTheCopy) {
  running({2000});
  task->phase = kPhaseInitializing;
  // The task never reports its end here, so the controller has to end it: it pauses and aborts the
  // task and stops the timer in the same tick.
  task->code = 0x80001004;
  app().timerTick();
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openCopyErrorDialog(80001004,1,1)"});
  EXPECT_EQ(task->calls, (std::vector<std::string>{"pause", "abort"}));
  EXPECT_FALSE(ui().timer);
  EXPECT_EQ(ui().status, text(uiText(TextId::kStatusFinished)));
  // The task may have written: the wipe question follows the dialog.
  ui().answers["openCopyErrorDialog"] = [](TarvikApp& a) { a.finishCheck(); };
  ui().answer(app());
  EXPECT_EQ(ui().dialogs.back(), "openWipeTargetQuestion");
}

TEST_F(Progress, AFatalCodeAfterTheSetUpWaitsForTheEndOfTheJobsWork) {
  running({2000});
  task->phase = kPhasePostSteps;  // e.g. a resize that failed while the other targets' go on
  task->code = 0x80001006;
  app().timerTick();
  EXPECT_TRUE(ui().dialogs.empty());
  EXPECT_TRUE(task->calls.empty());
  // The timer must keep running, since a later tick is what notices the end of the task and shows
  // the error.
  EXPECT_TRUE(ui().timer);
  task->finished = true;
  task->phase = kPhaseNone;
  app().timerTick();
  EXPECT_EQ(ui().dialogs, std::vector<std::string>{"openCopyErrorDialog(80001006,1,1)"});
  // The task ended by itself, so it is not aborted, unlike after a fatal code while initializing.
  EXPECT_TRUE(task->calls.empty());
}

TEST_F(Progress, TheEndOfACopyLeadsOnByItsResult) {
  struct Row {
    u32 dstKind;
    u64 reads, writes;
    bool copied;
    u32 clearSector3;
    u32 code;
    std::vector<std::string> dialogs;
  } rows[] = {
      {1, 0, 0, true, 0, 0, {"openBootRecordQuestion"}},
      {2, 0, 0, true, 0, 0, {"openBootRecordQuestion"}},
      {1, 0, 0, true, 1, 0, {"openRemoveMediaQuestion"}},
      {1, 1, 0, true, 0, 0, {"openWipeTargetQuestion"}},
      {1, 0, 2, true, 0, 0, {"openWipeTargetQuestion"}},
      {1, 0, 0, false, 0, 0, {"openWipeTargetQuestion"}},
      // An image target never opens the wipe question, even with read errors.
      {3, 5, 0, true, 0, 0, {"openCopyStatusReport"}},
      {3, 0, 0, false, 0, 0, {"openCopyStatusReport"}},
      {1, 0, 0, true, 0, 0x80001006, {"openCopyErrorDialog(80001006,1,1)", "openBootRecordQuestion"}},
  };
  // Read or write errors or an incomplete copy lead to the wipe question, unless the target is an
  // image (kind 3). A fatal code alone does not: in the last row the copy is complete without such
  // errors, so the boot-record question follows the error dialog.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.dstKind) + "/" + std::to_string(r.reads) + "/" + std::to_string(r.code));
    DeviceManager::reset();
    // A new task drops the flags and counts of the previous row; it must exist before running()
    // passes it to the controller.
    task = newFakeTask();
    task->count = 1000;
    task->done = 1000;
    running({2000}, r.dstKind);
    ui().dialogs.clear();
    task->finished = true;
    task->reads = r.reads;
    task->writes = r.writes;
    task->copied = r.copied;
    task->code = r.code;
    ui().options[CopyOption::kClearSector3] = r.clearSector3;
    ui().answers["openCopyErrorDialog"] = [](TarvikApp& a) { a.finishCheck(); };
    app().timerTick();
    ui().answer(app());
    EXPECT_EQ(ui().dialogs, r.dialogs);
    EXPECT_FALSE(ui().timer);
    // A second tick or a late answer starts nothing again.
    app().finishCheck();
    EXPECT_EQ(ui().dialogs, r.dialogs);
  }
}

TEST_F(Progress, TheReportOfAFinishedCopy) {
  u32 src = addPartitionedDisk(100000, {{0x0C, 2048, 40000}}, 512, "IDE010");
  running({2000, 3000}, 2);
  // These settings must come after running(), which sets the source kind to 1 and appends
  // whole-disk entries to the target partitions.
  I::srcKind(app()) = ui().sourceKind = 2;
  I::srcDevice(app()) = static_cast<i32>(src);
  I::srcPartition(app()) = 0;
  I::srcDisk(app()) = DeviceManager::getDevice(src);
  I::dstPartitions(app()) = TArray<u32>();
  I::dstPartitions(app()).append(0);
  I::dstPartitions(app()).append(1);
  ui().options[CopyOption::kSourceRange] = 1;
  ui().range1[0] = 100;
  // Both ends of the range belong to it: 2147 - 100 + 1 = 2048 sectors, the size expected in the
  // report's text.
  ui().range1[1] = 2147;
  task->finished = true;
  task->copied = true;
  task->verify = true;
  task->verified = true;
  task->reads = 1;
  task->targetWritten = {700, 800};
  task->targetWrites = {0, 2};
  task->targetVerifies = {3, 0};
  task->targetFail = {false, true};
  at(65);
  // The tick that finds the task finished also builds the report, so the task's results and the
  // clock must be set before it.
  app().timerTick();
  Ref<CopyReport> r = I::report(app());
  EXPECT_EQ(r->elapsedSeconds, 65u);
  EXPECT_EQ(r->targetCount, 2u);
  EXPECT_TRUE(r->severalTargets);
  EXPECT_TRUE(r->copyDone && r->verifyEnabled && r->verifyDone);
  EXPECT_TRUE(r->noFixup && r->fixupDialog);
  EXPECT_EQ(r->readErrors, 1u);
  // The total is the sum over the targets, 700 + 800, and includes the one that failed.
  EXPECT_EQ(r->sectorsWritten, 1500u);
  EXPECT_EQ(r->sectorsWrittenTotal, 1500u);
  ASSERT_EQ(r->targetFailed.count(), 2u);
  EXPECT_EQ(r->targetFailed.at(1), 1u);
  EXPECT_EQ(r->targetWriteErrors.at(1), 2u);
  EXPECT_EQ(r->targetVerifyErrors.at(0), 3u);
  EXPECT_EQ(r->srcKind, 2u);
  EXPECT_EQ(r->dstKind, 2u);
  Ref<Disk> disk = DeviceManager::getDevice(src);
  EXPECT_EQ(text(r->sourceText), text(formatDiskEntry(disk, src)));
  EXPECT_EQ(text(r->sourcePartitionText), text(formatPartitionEntry(disk->partition(0), 0)));
  EXPECT_EQ(r->targetPartitions.count(), 2u);
  EXPECT_EQ(text(r->sourceRangeText),
            "100 " + text(uiText(TextId::kReportRangeTo)) + " 2147 (" + text(formatSizeMB(2048, 512)) + ") ");
  // Only the source range option is set and the source is not an image, so these two texts stay
  // null.
  EXPECT_FALSE(r->targetRangeText);
  EXPECT_FALSE(r->sourceImageName);
  // With errors the wipe question follows.
  EXPECT_TRUE(ui().opened("openWipeTargetQuestion"));
}

TEST_F(Progress, TheReportAndTheFinish) {
  running({2000});
  app().showStatusReport();
  app().openStatusReport();
  app().showReportDetails(nullptr);
  EXPECT_EQ(ui().dialogs, (std::vector<std::string>{"openCopyStatusReport", "openCopyStatusReport",
                                                    "openReportDetailsDialog"}));
  u32 before = Sys::commandCountForTest();
  app().finish();
  EXPECT_TRUE(ui().finishShown);
  // The count is compared with its earlier value because other tests in the same process may
  // already have issued commands.
  EXPECT_EQ(Sys::commandCountForTest(), before);  // natively no platform command
  Sys::setHostedForTest(true);
  app().finish();
  Sys::setHostedForTest(false);
  EXPECT_EQ(Sys::lastCommandForTest(), 0x8002u);
}

TEST_F(Progress, ProgressLabelsAtTheStart) {
  running({2000});
  task->buffer = 0x200000;
  ui().rowText[5] = "old";
  ui().percent = 7;
  app().initProgressLabels();
  for (u32 row = 2; row <= 7; ++row) EXPECT_TRUE(ui().rowCleared[row]) << row;
  // This value lies outside 0 to 100, so the old 7 is replaced by something no running copy
  // produces.
  EXPECT_EQ(ui().percent, 0xFFFFFFFFu);
  EXPECT_EQ(ui().rowText[1], text(formatGrouped(2048)->append(" KB")));
}
