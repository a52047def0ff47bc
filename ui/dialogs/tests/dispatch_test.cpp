// Every opener's answers: each of the results 0 (Escape or the close box), 1, 2 and 3 posted on
// the newest dialog of its kind, and the controller operation that follows (or none); every
// dialog closes after its answer but the copy status report after its details button.
#include <functional>

#include "dialogkinds.h"
#include "dialogs_fixture.h"
#include "formatprogress_internal.h"
#include "svc/hid/keys.h"
#include "ui/dialogs/report.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

// One opener with the answers expected of it; the index into expected is the result that is
// posted.
struct Case {
  const char* name;
  DialogKind kind;
  // Openers that take no listener ignore the second argument. Their calls are still expected on
  // the same recording application, which the fixture also installs as theApp.
  std::function<void(const Ref<Frame>&, const Ref<DialogResultListener>&)> open;
  const char* expected[4];  // the call after result 0, 1, 2, 3; "" for none
};

// Built on first use and then shared by all rounds of the status report's row, so nothing may
// change it between them.
const Ref<CopyReport>& report() {
  static Ref<CopyReport> r = [] {
    Ref<CopyReport> c = CopyReport::create();
    c->targetCount = 1;
    c->srcKind = c->dstKind = 1;
    return c;
  }();
  return r;
}

// Each row is read by result: the abort question aborts only on 2 and resumes on 0, 1 and 3, so
// Escape never ends a copy. The quit question finishes only on 1 and calls nothing otherwise. A
// new opener needs a row here to be covered.
const Case kCases[] = {
    {"copy confirmation", DialogKind::kCopyConfirm,
     [](auto& f, auto& l) { openCopyConfirmDialog(f, l, CopyConfirmValues()); },
     {"", "", "startCopy(1,1)", ""}},
    {"abort question", DialogKind::kAbort, [](auto& f, auto& l) { openAbortQuestion(f, l, true); },
     {"resumeCopy", "resumeCopy", "abortCopy", "resumeCopy"}},
    {"late abort question", DialogKind::kLateAbort, [](auto& f, auto& l) { openLateAbortQuestion(f, l); },
     {"resumeCopyLate", "resumeCopyLate", "abortCopyLate", "resumeCopyLate"}},
    {"quit question", DialogKind::kQuit, [](auto& f, auto& l) { openQuitQuestion(f, l); }, {"", "finish", "", ""}},
    {"boot-record question", DialogKind::kBootRecord, [](auto& f, auto& l) { openBootRecordQuestion(f, l); },
     {"applyMbrSettings(0,1)", "applyMbrSettings(0,0)", "applyMbrSettings(1,0)", "applyMbrSettings(0,1)"}},
    {"media-removal question", DialogKind::kRemoveMedia, [](auto& f, auto& l) { openRemoveMediaQuestion(f, l); },
     {"finishCopy", "removeMedia", "finishCopy", "finishCopy"}},
    {"start-up notice", DialogKind::kStartupNotice, [](auto& f, auto&) { openStartupNotice(f); }, {"", "", "", ""}},
    {"size range", DialogKind::kSizeRange, [](auto& f, auto&) { openSizeRangeDialog(f); }, {"", "", "", ""}},
    {"no source disk", DialogKind::kNoSourceDisk, [](auto& f, auto&) { openNoSourceDiskDialog(f); }, {"", "", "", ""}},
    {"no target disk", DialogKind::kNoTargetDisk, [](auto& f, auto&) { openNoTargetDiskDialog(f); }, {"", "", "", ""}},
    {"no source", DialogKind::kNoSource, [](auto& f, auto&) { openNoSourceDialog(f); }, {"", "", "", ""}},
    {"no target", DialogKind::kNoTarget, [](auto& f, auto&) { openNoTargetDialog(f); }, {"", "", "", ""}},
    {"source lock failed", DialogKind::kSourceLockFailed,
     [](auto& f, auto&) { openSourceLockFailedDialog(f, S("CD"), true, 1, 3); },
     {"releaseVolumeLocks", "startCopy(1,0)", "startCopy(0,0)", "releaseVolumeLocks"}},
    {"target lock failed", DialogKind::kTargetLockFailed, [](auto& f, auto&) { openTargetLockFailedDialog(f, S("E")); },
     {"releaseVolumeLocks", "startCopy(1,1)", "releaseVolumeLocks", "releaseVolumeLocks"}},
    {"same disk", DialogKind::kSameDisk, [](auto& f, auto&) { openSameDiskDialog(f); }, {"", "", "", ""}},
    {"recoverable copy error", DialogKind::kCopyErrorRecoverable,
     [](auto& f, auto&) { openCopyErrorDialog(f, 0x1000, 1, 3); },
     {"endPause(0)", "endPause(1)", "endPause(0)", "endPause(0)"}},
    {"fatal copy error", DialogKind::kCopyErrorFatal,
     [](auto& f, auto&) { openCopyErrorDialog(f, 0x80001004u, 1, 1); },
     {"finishCheck", "finishCheck", "finishCheck", "finishCheck"}},
    {"image target error", DialogKind::kImageTargetError, [](auto& f, auto&) { openImageTargetErrorDialog(f, 0x1002); },
     {"", "", "", ""}},
    {"wipe question", DialogKind::kWipeTarget, [](auto& f, auto&) { openWipeTargetQuestion(f); },
     {"annihilateTargets(0)", "annihilateTargets(1)", "annihilateTargets(0)", "annihilateTargets(0)"}},
    {"disk signature", DialogKind::kMbrHelperResult, [](auto& f, auto&) { openMbrHelperResultDialog(f, 0x0A0B0C0D); },
     {"showStatusReport", "showStatusReport", "showStatusReport", "showStatusReport"}},
    {"no format selection", DialogKind::kNoFormatSelection, [](auto& f, auto&) { openNoFormatSelectionDialog(f); },
     {"", "", "", ""}},
    {"option conflict", DialogKind::kOptionConflict, [](auto& f, auto&) { openOptionConflictDialog(f, 1); },
     {"setupCopy", "setupCopy", "setupCopy", "setupCopy"}},
    {"window server", DialogKind::kWindowServer, [](auto& f, auto&) { openWindowServerNotice(f); },
     {"finish", "finish", "finish", "finish"}},
    {"disk too large", DialogKind::kDiskTooLarge, [](auto& f, auto&) { openDiskTooLargeDialog(f); }, {"", "", "", ""}},
    {"dirty volume", DialogKind::kDirtyVolume, [](auto& f, auto&) { openDirtyVolumeDialog(f, false, true); },
     {"", "", "", ""}},
    {"copy status report", DialogKind::kStatusReport,
     [](auto& f, auto& l) { openCopyStatusReport(f, l, report()); },
     {"", "restart", "finish", "showReportDetails"}},
};

class Dispatch : public DialogsTest {};

// Opens a fresh dialog for each pair of row and result, posts the result, and then compares both
// the recorded calls and the dialog's visibility with what the row expects.
TEST_F(Dispatch, EveryResultOfEveryOpenerCallsWhatItStandsForAndClosesTheDialog) {
  for (const Case& c : kCases) {
    for (u32 result = 0; result < 4; ++result) {
      SCOPED_TRACE(std::string(c.name) + ", result " + std::to_string(result));
      Ref<StdDialog> dialog;
      {
        AppLock lock;
        c.open(frame, app);
        // Fetched under the same lock as the opening, so it is the dialog this round has just
        // made.
        dialog = keptDialog(c.kind);
      }
      ASSERT_TRUE(dialog);
      pump();
      ASSERT_TRUE(dialog->isVisible());
      // Forgets calls from earlier rounds and from the opening itself, so that only the answer's
      // effect is compared.
      app->clear();
      {
        AppLock lock;
        dialog->answer(result);
      }
      pump();
      const std::vector<std::string> calls = app->calls();
      // Looks at the first character, which is the terminator for an empty text, meaning that no
      // call is expected.
      if (*c.expected[result]) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.expected[result]);
      } else {
        // The message is evaluated only when the check fails, and then the list has at least one
        // entry, so calls[0] exists.
        EXPECT_TRUE(calls.empty()) << calls[0];
      }
      // Result 3 of the status report opens the details on top of it, so this is the one pair
      // where the dialog must remain.
      const bool staysOpen = c.kind == DialogKind::kStatusReport && result == 3;
      EXPECT_EQ(dialog->isVisible(), staysOpen);
      if (staysOpen) {
        EXPECT_TRUE(sameObject(app->lastDetailsParent, dialog->frame())) << "the details open over the report";
        AppLock lock;
        // Closed by hand, since no answer does it here and the report would stay open after its
        // round.
        dialog->close();
      }
    }
  }
}

// The recording application has no override for the start of a format, so the test watches for its
// effect: a new progress panel.
TEST_F(Dispatch, TheFormatQuestionStartsTheFormatOnlyWithItsFirstButton) {
  for (u32 result = 0; result < 4; ++result) {
    SCOPED_TRACE(result);
    Ref<StdDialog> dialog;
    // Holding the earlier panel keeps it alive, so a new one can't be mistaken for it. It may be
    // null in the first round.
    const Ref<FormatProgressPanel> before = formatProgressPanel();
    {
      AppLock lock;
      openFormatQuestion(frame, TArray<u32>(), TArray<u32>());
      dialog = keptDialog(DialogKind::kFormatQuestion);
      ASSERT_TRUE(dialog);
      dialog->answer(result);
    }
    pump();
    EXPECT_FALSE(dialog->isVisible());
    // The controller's startFormat opens the format progress dialog with its new worker.
    EXPECT_EQ(!sameObject(formatProgressPanel(), before), result == 1);
  }
}

// Opens the same question twice and checks that only the dialog kept for its kind can reach the
// controller, while the older one can still be closed.
TEST_F(Dispatch, ANewerDialogOfAKindSupersedesTheOlder) {
  Ref<StdDialog> older, newer;
  {
    AppLock lock;
    openQuitQuestion(frame, app);
    older = keptDialog(DialogKind::kQuit);
    openQuitQuestion(frame, app);
    newer = keptDialog(DialogKind::kQuit);
  }
  // The second opening must create a dialog of its own; with a shared one the checks below would
  // prove nothing.
  ASSERT_TRUE(older && newer && !sameObject(older, newer));
  pump();
  EXPECT_TRUE(older->isVisible());  // a shown dialog keeps itself
  {
    AppLock lock;
    // Result 1 would call finish on the current dialog, as the table above shows, so the missing
    // call proves that the older one is no longer heeded.
    older->answer(1);
  }
  pump();
  EXPECT_TRUE(app->calls().empty()) << "a button of the older dialog only closes it";
  EXPECT_FALSE(older->isVisible());
  EXPECT_TRUE(newer->isVisible());
  {
    AppLock lock;
    newer->answer(1);
  }
  pump();
  // Compares the whole list, so a second finish left over from the older dialog would fail too.
  EXPECT_EQ(app->calls(), std::vector<std::string>{"finish"});
}

TEST_F(Dispatch, TheBootRecordQuestionClosesTheAbortQuestionsAndAnswersByClicksAndEscape) {
  Ref<StdDialog> abort, late;
  {
    AppLock lock;
    openAbortQuestion(frame, app, false);
    abort = keptDialog(DialogKind::kAbort);
    openLateAbortQuestion(frame, app);
    late = keptDialog(DialogKind::kLateAbort);
    // Opening this question has to close both abort questions that are still showing.
    openBootRecordQuestion(frame, app);
  }
  pump();
  EXPECT_FALSE(abort->isVisible());
  EXPECT_FALSE(late->isVisible());
  // Answering an abort question with Escape would record resumeCopy or resumeCopyLate. The empty
  // list shows that they were closed without being answered.
  EXPECT_TRUE(app->calls().empty());
  // Finds the button by its caption in the loaded language and goes through a real click. The
  // expected call is the one the table lists for result 2.
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kBootqOptions).c_str())));
  pump();
  EXPECT_EQ(app->calls(), std::vector<std::string>{"applyMbrSettings(1,0)"});
  app->clear();
  {
    AppLock lock;
    // The click closed the first question, so a new one is opened for the Escape key.
    openBootRecordQuestion(frame, app);
  }
  pump();
  // Escape arrives as result 0, which for this question has the same effect as result 3.
  ASSERT_TRUE(GuiProbe::key(Key::kEscape));
  pump();
  EXPECT_EQ(app->calls(), std::vector<std::string>{"applyMbrSettings(0,1)"}) << "Escape is the third answer";
}

// Sends the shared listener a button event that belongs to no button of the dialog and a press of
// Enter, then moves the pointer. None of these may count as an answer.
TEST_F(Dispatch, EventsThatAreNoAnswerChangeNothing) {
  Ref<StdDialog> dialog;
  {
    AppLock lock;
    openWipeTargetQuestion(frame);
    dialog = keptDialog(DialogKind::kWipeTarget);
    sharedDialogListener()->onEvent(ButtonEv::create());
    sharedDialogListener()->onEvent(KeyEv::create(KeyEv::kPressed, Key::kEnter, 0));
  }
  pump();
  // The middle of the 640 by 480 main frame.
  GuiProbe::move(320, 240);
  pump();
  EXPECT_TRUE(app->calls().empty());
  // Still visible, so the events were ignored and not taken for an answer without a call.
  EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace dlgtest
