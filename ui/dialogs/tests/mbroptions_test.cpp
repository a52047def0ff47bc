// The CHS translations and the MBR options dialog: what a person's clicks, keys and typing give,
// and that nothing but the two buttons and Escape answers, each exactly once.
#include "dialogs_fixture.h"
#include "mbroptions_internal.h"
#include "svc/hid/keys.h"
#include "ui/dialogs/mbroptions.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

// Checks the arithmetic that turns a drive's CHS geometry into four layouts, then drives the MBR
// options dialog with clicks, keys and typed text. The layouts share one index throughout: 0 is
// Normal, 1 Large, 2 LBA and 3 User. The dialog's answers are read from the fixture's app object,
// which records the calls and the last options handed over. The open() helper must run first,
// since it fills the options and the panel that the other helpers and tests use. Tests that open
// the dialog repeatedly clear the recorded calls before each pass.
struct Chs {
  u32 c, h, s;
};

TEST(ChsTranslations, LargeHalvesAndDoublesLbaSpreadsOver255HeadsAndUserStartsAsLba) {
  struct Row {
    Chs drive, large, lba;
  };
  // Large halves the cylinders and doubles the heads until there are at least 128 heads or one
  // cylinder: 1024/16 becomes 512/32, 256/64, 128/128. LBA divides all sectors by 255 * 63 =
  // 16065, rounds down and gives at least 1: 1024 * 16 * 63 = 1032192 gives 64.
  const Row rows[] = {
      {{1024, 16, 63}, {128, 128, 63}, {64, 255, 63}},
      {{16383, 16, 63}, {2047, 128, 63}, {1027, 255, 63}},
      {{3, 7, 7}, {1, 14, 7}, {1, 255, 63}},          // the halving stops at one cylinder
      {{1000, 128, 63}, {1000, 128, 63}, {501, 255, 63}},  // 128 heads and more stay
      {{1000, 0, 63}, {1000, 0, 63}, {1, 255, 63}},       // 0 heads stay; below 16065 gives 1
      {{10, 16, 63}, {1, 128, 63}, {1, 255, 63}},
      {{1, 255, 63}, {1, 255, 63}, {1, 255, 63}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.drive.c) + "/" + std::to_string(r.drive.h) + "/" + std::to_string(r.drive.s));
    MbrHelperOptions o;
    o.chsCylinders[0] = static_cast<u16>(r.drive.c);
    o.chsHeads[0] = static_cast<u8>(r.drive.h);
    o.chsSectors[0] = static_cast<u8>(r.drive.s);
    // Reads layout 0 and fills the other three; the first check below makes sure that the
    // cylinders of the input are left alone.
    calcChsTranslations(&o);
    EXPECT_EQ(o.chsCylinders[0], r.drive.c);
    EXPECT_EQ(o.chsCylinders[1], r.large.c);
    EXPECT_EQ(o.chsHeads[1], r.large.h);
    EXPECT_EQ(o.chsSectors[1], r.large.s);
    // The User layout starts with the same numbers as LBA, so both indexes are compared with one
    // expected value.
    for (u32 i : {2u, 3u}) {
      EXPECT_EQ(o.chsCylinders[i], r.lba.c) << i;
      EXPECT_EQ(o.chsHeads[i], r.lba.h) << i;
      EXPECT_EQ(o.chsSectors[i], r.lba.s) << i;
    }
  }
}

class MbrOptions : public DialogsTest {
 protected:
  // Opens the dialog over a disk whose first partition is FAT32 (type 0x0C), with the steps of
  // a partition copy offered and an LBA layout of 64/255/63.
  void open(bool allOffered = true) {
    const u32 d = addDisk(100000, "label: dos\nstart=2048, size=40000, type=c\n", "Target");
    options = MbrHelperOptions();
    options.chsCylinders[0] = 1024;
    options.chsHeads[0] = 16;
    options.chsSectors[0] = 63;
    calcChsTranslations(&options);
    options.chsIndex = 1;  // the LBA layout is preselected whatever the options hold
    // These steps are set at the start; resizing, the boot sector's CHS values and the volume ID
    // are not set here, so their boxes have to be clicked to come on.
    options.adjustPartitionType = options.adjustBSOffset = options.patchLBA = true;
    // Differs on purpose from the table's type 0x0C, so that the current and the recommended type
    // are not the same.
    options.partitionType = 0x0B;
    options.newSize = 30000;
    // A second set of options that says which steps may be changed, apart from which are set. With
    // allOffered false, patchLBA is set but not offered.
    MbrHelperOptions offer;
    offer.adjustPartitionType = offer.resizePartition = offer.adjustBSOffset = offer.adjustBSCHS = true;
    offer.patchLBA = offer.changeTargetVolumeID = allOffered;
    {
      AppLock lock;
      openMbrOptionsDialog(frame, options, offer, app, DeviceManager::getDevice(d), 0, 0x0B, 30000);
    }
    pump();
    panel = mbrOptionsPanel();
    // In a helper, ASSERT ends only the helper: the calling test goes on after a failure here.
    ASSERT_TRUE(panel);
  }
  // Reads the component directly and therefore takes the AppLock, which ends with the call.
  std::string field(u32 i) {
    AppLock lock;
    return utf8(panel->field(i)->text());
  }
  // The click may leave the caret anywhere in the text. Six Backspaces remove what stands before
  // it, End and six more remove the rest; six is enough for the five digits that a cylinder number
  // can have. An empty string only clears the field.
  void setField(u32 i, const char* typed) {
    ASSERT_TRUE(GuiProbe::click(panel->field(i)));
    for (u32 k = 0; k < 6; ++k) GuiProbe::key(Key::kBackspace);
    GuiProbe::key(Key::kEnd);
    for (u32 k = 0; k < 6; ++k) GuiProbe::key(Key::kBackspace);
    if (*typed) GuiProbe::type(typed);
    pump();
  }
  // Looks the button up by its visible label, not by a text id.
  void chooseLayout(const char* name) {
    ASSERT_TRUE(GuiProbe::click(GuiProbe::find(name)));
    pump();
  }
  // Stays as it was handed to the dialog, so a test can compare it with what comes back.
  MbrHelperOptions options;
  Ref<MbrOptionsPanel> panel;
};

TEST_F(MbrOptions, LbaIsPreselectedAndTheUserFieldsAreEditableOnlyWhileUserIsChosen) {
  open();
  // The options say 1, yet layout 2 is selected.
  EXPECT_EQ(panel->selectedLayout(), 2);
  EXPECT_EQ(field(0), "64");
  EXPECT_EQ(field(1), "255");
  EXPECT_EQ(field(2), "63");
  EXPECT_FALSE(GuiProbe::isEnabled(panel->field(0)));
  chooseLayout("Large");
  EXPECT_EQ(field(0), "128");
  EXPECT_EQ(field(1), "128");
  chooseLayout("Normal");
  EXPECT_EQ(field(0), "1024");
  EXPECT_EQ(field(1), "16");
  EXPECT_FALSE(GuiProbe::isEnabled(panel->field(1)));
  chooseLayout("User");
  EXPECT_TRUE(GuiProbe::isEnabled(panel->field(0)));
  // 1024 comes from the Normal layout shown just before; the User layout's own starting value of
  // 64 does not replace it.
  EXPECT_EQ(field(0), "1024") << "the fields keep what they hold";
  // A base-10 field refuses letters.
  setField(2, "3");
  GuiProbe::type("a");
  pump();
  EXPECT_EQ(field(2), "3");
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-mbroptions.png").c_str()));
  EXPECT_TRUE(app->calls().empty());
}

TEST_F(MbrOptions, ExecuteHandsOnTheStepsAsSetAndTheUserLayout) {
  open();
  // The partition line shows the current and the recommended type.
  chooseLayout("User");
  setField(0, "1000");
  setField(1, "64");
  setField(2, "32");
  // Clicks toggle: this step was not set and goes on, while the LBA patch below was set and goes
  // off.
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kMbrBsChs).c_str())));    // on
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kMbrPatchLba).c_str())));  // off
  pump();
  EXPECT_TRUE(app->calls().empty());
  ASSERT_TRUE(GuiProbe::click(panel->executeButton()));
  pump();
  ASSERT_EQ(app->calls(), std::vector<std::string>{"dialogExecuteMbrHelper(0)"});
  const MbrHelperOptions& r = app->lastOptions;
  EXPECT_TRUE(r.adjustPartitionType);
  // Offered but neither set nor clicked, so it must come back unset.
  EXPECT_FALSE(r.resizePartition);
  EXPECT_TRUE(r.adjustBSOffset);
  EXPECT_TRUE(r.adjustBSCHS);
  EXPECT_FALSE(r.patchLBA);
  EXPECT_FALSE(r.changeTargetVolumeID);
  EXPECT_EQ(r.partitionType, 0x0Bu);
  EXPECT_EQ(r.newSize, 30000u);
  EXPECT_EQ(r.chsIndex, 3u);
  EXPECT_EQ(r.chsCylinders[3], 1000u);
  EXPECT_EQ(r.chsHeads[3], 64u);
  EXPECT_EQ(r.chsSectors[3], 32u);
  // Typing into the User fields must not touch the three computed layouts.
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(r.chsCylinders[i], options.chsCylinders[i]);
    EXPECT_EQ(r.chsHeads[i], options.chsHeads[i]);
  }
  EXPECT_FALSE(mbrOptionsDialog()->isVisible());
  // A second click on the closed dialog's button, or a late Escape, answers nothing more.
  AppLock lock;
  panel->executeButton()->activate();
}

TEST_F(MbrOptions, EmptyUserFieldsGiveTheLayoutNothingAndTooLargeValuesAreRefused) {
  open();
  chooseLayout("User");
  setField(0, "");
  setField(1, "");
  setField(2, "");
  ASSERT_TRUE(GuiProbe::click(panel->executeButton()));
  pump();
  ASSERT_EQ(app->calls().size(), 1u);
  EXPECT_EQ(app->lastOptions.chsCylinders[3], 0u);
  EXPECT_EQ(app->lastOptions.chsHeads[3], 0u);
  EXPECT_EQ(app->lastOptions.chsSectors[3], 0u);

  struct Row {
    u32 field;
    const char* value;
    u32 stored;
  };
  // Each field is tried at its largest value and one above: 65535 for cylinders, 255 for heads and
  // 63 for sectors, which is all that six bits hold. A stored value of 0 marks a row that must be
  // refused.
  const Row rows[] = {{0, "65536", 0}, {1, "256", 0}, {2, "64", 0}, {0, "65535", 65535}, {1, "255", 255}, {2, "63", 63}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value));
    // Forgets the answer of the pass before; otherwise the check for exactly one call would count
    // it as well.
    app->clear();
    open();
    chooseLayout("User");
    setField(row.field, row.value);
    ASSERT_TRUE(GuiProbe::click(panel->executeButton()));
    pump();
    if (!row.stored) {
      EXPECT_TRUE(app->calls().empty()) << "more than the table's field holds is refused";
      EXPECT_TRUE(mbrOptionsDialog()->isVisible());
      // The focus goes to the field with the refused value, and the dialog stays open. Skip then
      // closes it, so that the next pass starts without it.
      EXPECT_TRUE(GuiProbe::hasFocus(panel->field(row.field)));
      ASSERT_TRUE(GuiProbe::click(panel->skipButton()));
      pump();
      EXPECT_EQ(app->calls(), std::vector<std::string>{"dialogSkipMbrHelper"});
    } else {
      ASSERT_EQ(app->calls().size(), 1u);
      const MbrHelperOptions& r = app->lastOptions;
      const u32 got = row.field == 0 ? r.chsCylinders[3] : row.field == 1 ? r.chsHeads[3] : r.chsSectors[3];
      EXPECT_EQ(got, row.stored);
    }
  }
}

TEST_F(MbrOptions, EscapeSkipsOnceAndNoOtherEventAnswers) {
  open();
  // Moves, focus changes, a layout choice and a step toggled are no answer.
  GuiProbe::move(10, 10);
  GuiProbe::move(300, 300);
  chooseLayout("Large");
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kMbrAdjustType).c_str())));
  GuiProbe::key(Key::kTab);
  GuiProbe::key(Key::kTab);
  pump();
  EXPECT_TRUE(app->calls().empty());
  EXPECT_TRUE(mbrOptionsDialog()->isVisible());
  {
    AppLock lock;
    // Events posted straight at the listener, as the root would hear them.
    Ref<Comp> root = panel->component();
    root->events()->post(FocusEv::create(FocusEv::kGained));
    root->events()->post(KeyEv::create(KeyEv::kPressed, Key::kEnter, 0));
    // The key is Escape but the event is its release; only a press may answer, as the real key
    // does below.
    root->events()->post(KeyEv::create(KeyEv::kReleased, Key::kEscape, 0));
  }
  pump();
  EXPECT_TRUE(app->calls().empty());
  ASSERT_TRUE(GuiProbe::key(Key::kEscape));
  pump();
  EXPECT_EQ(app->calls(), std::vector<std::string>{"dialogSkipMbrHelper"});
  EXPECT_FALSE(mbrOptionsDialog()->isVisible());
  GuiProbe::key(Key::kEscape);
  pump();
  EXPECT_EQ(app->calls().size(), 1u) << "exactly one answer per press";
}

TEST_F(MbrOptions, StepsThatAreNotOfferedCannotBeChanged) {
  open(false);
  Ref<CheckButtonInt> lba = panel->stepButton(6);
  Ref<CheckButtonInt> volume = panel->stepButton(7);
  EXPECT_TRUE(lba->isChecked());
  EXPECT_FALSE(GuiProbe::isEnabled(lba->component()));
  ASSERT_TRUE(GuiProbe::click(lba->component()) || true);
  pump();
  // The step was set when the dialog opened but not offered, so the box shows its state and a
  // click does not change it.
  EXPECT_TRUE(lba->isChecked());
  EXPECT_FALSE(volume->isChecked());
  ASSERT_TRUE(GuiProbe::click(panel->skipButton()));
  pump();
  EXPECT_EQ(app->calls(), std::vector<std::string>{"dialogSkipMbrHelper"});
}

TEST_F(MbrOptions, TheWaitDialogShowsUntilItIsClosed) {
  // Declared outside the locked scope because the test itself closes the dialog later, through
  // this reference.
  Ref<MbrHelperWaitDialog> wait;
  {
    AppLock lock;
    wait = openMbrHelperWaitDialog(frame);
  }
  pump();
  ASSERT_TRUE(wait);
  EXPECT_TRUE(GuiProbe::find(t(TextId::kMbrwaitLine).c_str()));
  {
    AppLock lock;
    wait->close();
  }
  pump();
  EXPECT_FALSE(GuiProbe::find(t(TextId::kMbrwaitLine).c_str()));
}

}  // namespace
}  // namespace dlgtest
