// The options screen, the one holder of the copy options, and its advanced dialog.
#include <string>

#include "app/core/options.h"
#include "lib/gui/core/app.h"
#include "svc/hid/keys.h"
#include "ui/wizard/copyoptionsdialog.h"
#include "ui/wizard/optionsscreen.h"
#include "wizardfixture.h"

namespace {

using wiztest::WizardTest;

// Each test starts from a freshly created screen with its built-in values. It is not yet in a
// window, so tests that click or type call show() and pump() first, while the others read and set
// options directly under the lock.
class OptionsTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    AppLock lock;
    screen = OptionsScreen::create();
  }
  Ref<OptionsScreen> screen;
};

// Every id right after the screen is built: its value and whether it is enabled.
TEST_F(OptionsTest, IdsAfterBuild) {
  struct Want {
    u32 value;
    bool enabled;
  };
  // Indexed by option id. Value and enabled state are independent: id 0 is off yet can be changed,
  // while ids 30 and 31 read 0 and are disabled.
  const Want want[32] = {
      {0, true}, {0, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true},    // 0-7
      {0, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {0, true},    // 8-15
      {0, false}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {0, true},   // 16-23
      {0, false}, {0, false}, {0, true}, {0, true}, {0, true}, {0, false}, {0, false}, {0, false}};  // 24-31
  AppLock lock;
  for (u32 id = 0; id < 32; ++id) {
    EXPECT_EQ(screen->getOption(id), want[id].value) << "option " << id;
    EXPECT_EQ(screen->isOptionEnabled(id), want[id].enabled) << "option " << id;
  }
  EXPECT_STREQ(screen->errorLimitField()->text()->chars(), "");
  EXPECT_FALSE(screen->errorLimitField()->isEnabled());
}

TEST_F(OptionsTest, ValuesByIdWhereverTheyLive) {
  AppLock lock;
  for (u32 id = 0; id < 32; ++id) {
    // The limit is a number rather than a check, so it would give back 7 instead of 1; it is
    // tested separately below.
    if (id == CopyOption::kWriteErrorLimit) continue;
    u32 before = screen->getOption(id);
    // Each id is flipped from its initial value: id 2 starts at 1 and is set to 0, id 0 starts at
    // 0, is set to 7 and reads 1. Ids 25, 30 and 31 have nowhere to keep a value and read 0
    // whatever is set.
    screen->setOption(id, before ? 0 : 7);  // any value but 0 checks
    bool hasControl = id != 25 && id < 30;
    EXPECT_EQ(screen->getOption(id), hasControl ? (before ? 0u : 1u) : 0u) << "option " << id;
  }
  // This one option is shown by two controls, the toggle and its check button, and setting it by
  // id has to move both.
  screen->setOption(CopyOption::kUsedAreasOnly, 1);
  EXPECT_TRUE(screen->usedAreasToggle()->isChecked());
  EXPECT_TRUE(screen->usedAreasCheck()->isChecked());
  screen->setOption(25, 256);
  EXPECT_EQ(screen->getOption(25), 0u);
  EXPECT_EQ(screen->getOption(CopyOption::kWriteErrorLimit), 0u) << "an empty field reads as 0";
  screen->setOption(CopyOption::kWriteErrorLimit, 250);
  EXPECT_STREQ(screen->errorLimitField()->text()->chars(), "250");
  EXPECT_EQ(screen->getOption(CopyOption::kWriteErrorLimit), 250u);
  // The largest u32 must survive being written to the field as decimal text and read back, without
  // being cut or turned negative.
  screen->setOption(CopyOption::kWriteErrorLimit, 0xFFFFFFFFu);
  EXPECT_EQ(screen->getOption(CopyOption::kWriteErrorLimit), 0xFFFFFFFFu);
}

TEST_F(OptionsTest, EnabledStatesByIdWhereverTheyLive) {
  AppLock lock;
  for (u32 id = 0; id < 32; ++id) {
    // Disabling comes first so that a true afterwards can only come from the enabling call. Ids
    // 25, 29, 30 and 31 stay disabled even then.
    screen->setOptionEnabled(id, false);
    EXPECT_FALSE(screen->isOptionEnabled(id)) << "option " << id;
    screen->setOptionEnabled(id, true);
    bool hasControl = id != 25 && id < 29;  // 29 follows its check button only
    EXPECT_EQ(screen->isOptionEnabled(id), hasControl) << "option " << id;
  }
  // Enabling a range check leaves its fields to its check events.
  EXPECT_FALSE(screen->rangeField(false, false)->isEnabled());
}

TEST_F(OptionsTest, SizeRanges) {
  AppLock lock;
  screen->setSizeRange1(0, 1023);
  // The first argument of rangeField() picks the range, false for the first and true for the
  // second; the second argument picks the bound, false for the lower and true for the upper.
  EXPECT_STREQ(screen->rangeField(false, false)->text()->chars(), "0");
  EXPECT_STREQ(screen->rangeField(false, true)->text()->chars(), "1023");
  // Preset to 9 so that a lower bound of 0 shows that the getter really wrote it.
  u64 first = 9, last = 9;
  screen->getSizeRange1(&first, &last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 1023u);
  screen->setSizeRange2(4096, 0xFFFFFFFFull);
  screen->getSizeRange2(&first, &last);
  EXPECT_EQ(first, 4096u);
  EXPECT_EQ(last, 0xFFFFFFFFull);
  screen->rangeField(true, false)->setText(S(""));
  screen->getSizeRange2(&first, &last);
  EXPECT_EQ(first, 0u) << "an empty field reads as 0";
}

TEST_F(OptionsTest, AdaptToKinds) {
  AppLock lock;
  // Both ranges are switched on beforehand, so a false in the steps below is the work of
  // adaptToKinds().
  screen->setOptionEnabled(CopyOption::kSourceRange, true);
  screen->setOptionEnabled(CopyOption::kTargetRange, true);
  struct Step {
    u32 source, target;
    bool usedAreas, sourceRange, targetRange;
  };
  // Ranges are only ever disabled here; the used-areas mode follows the kinds both ways.
  const Step steps[] = {{1, 1, true, true, true},   {3, 1, false, false, true}, {1, 1, true, false, true},
                        {2, 2, true, false, true},  {1, 3, false, false, false}, {2, 1, true, false, false}};
  // The steps share one screen and depend on their order. Source kind 3 in the second step turns
  // off the used areas and the source range; back at kinds 1 and 1 the used areas return but the
  // source range stays off. Target kind 3 later does the same to the target range, which is still
  // off in the last step.
  for (const Step& s : steps) {
    screen->adaptToKinds(s.source, s.target, true);
    EXPECT_EQ(screen->isOptionEnabled(CopyOption::kUsedAreasOnly), s.usedAreas) << s.source << s.target;
    EXPECT_EQ(screen->usedAreasCheck()->isEnabled(), s.usedAreas);
    EXPECT_EQ(screen->isOptionEnabled(CopyOption::kSourceRange), s.sourceRange) << s.source << s.target;
    EXPECT_EQ(screen->isOptionEnabled(CopyOption::kTargetRange), s.targetRange) << s.source << s.target;
  }
  EXPECT_EQ(screen->rangeField(false, true)->background(), 0x5080B0u) << "the disabled colours";
  EXPECT_EQ(screen->rangeField(false, true)->textColor(), 0x06274Eu);
}

TEST_F(OptionsTest, CheckClicksBringFieldsInLine) {
  show(screen->component());
  pump();
  Ref<TextCheckButton> limit = screen->check(CopyOption::kWriteErrorLimitOn);
  {
    AppLock lock;
    // The field takes a value by id while its check is off and the field is disabled; the click
    // below enables it and keeps the 17.
    screen->setOption(CopyOption::kWriteErrorLimit, 17);
  }
  ASSERT_TRUE(GuiProbe::click(limit));
  pump();
  {
    AppLock lock;
    EXPECT_TRUE(screen->errorLimitField()->isEnabled());
    EXPECT_EQ(screen->errorLimitField()->background(), 0xFFFFFFu);
    EXPECT_EQ(screen->errorLimitField()->textColor(), 0u);
  }
  ASSERT_TRUE(GuiProbe::click(screen->errorLimitField()));
  // The x is dropped and the 5 lands behind the 17 already there, which makes 175.
  ASSERT_TRUE(GuiProbe::type("x5"));  // digits only
  pump();
  EXPECT_EQ(screen->getOption(CopyOption::kWriteErrorLimit), 175u);
  ASSERT_TRUE(GuiProbe::click(limit));
  pump();
  AppLock lock;
  EXPECT_FALSE(screen->errorLimitField()->isEnabled());
  EXPECT_EQ(screen->errorLimitField()->background(), 0x5080B0u);
  EXPECT_STREQ(screen->errorLimitField()->text()->chars(), "175") << "the text stays";
}

TEST_F(OptionsTest, AnyCheckEventResetsTheToggleToItsCheckButton) {
  show(screen->component());
  pump();
  {
    AppLock lock;
    // The event this raises is handled in the next pump, where the toggle is set back to the state
    // of its check button, still unchecked.
    screen->usedAreasToggle()->setChecked(true);  // the toggle alone, as no person can
  }
  pump();
  EXPECT_FALSE(screen->usedAreasToggle()->isChecked()) << "its own event brings it back";
  // A real click changes the check button first, and its event then brings the toggle along, so
  // both end up checked.
  ASSERT_TRUE(GuiProbe::click(screen->usedAreasToggle()->component()));  // the check button's content
  pump();
  EXPECT_TRUE(screen->usedAreasCheck()->isChecked());
  EXPECT_TRUE(screen->usedAreasToggle()->isChecked());
  EXPECT_EQ(screen->getOption(CopyOption::kUsedAreasOnly), 1u);
}

TEST_F(OptionsTest, AdvancedDialogHoldsItsIdsBeforeAndAfterShowing) {
  Ref<CopyOptionsDialog> d = screen->advancedDialog();
  {
    AppLock lock;
    EXPECT_EQ(d->getOption(0), 0u);
    EXPECT_EQ(d->getOption(1), 0u);
    EXPECT_EQ(d->getOption(7), 1u);
    EXPECT_EQ(d->getOption(8), 0u);
    // Set while no window exists yet: the dialog has to keep the value itself and apply it to the
    // check button on the first show, which is tested further down.
    d->setOption(4, 0);
    EXPECT_EQ(d->getOption(4), 0u);
    // The dialog has no control for id 16, so enabling it has no effect and check() gives null.
    d->setOptionEnabled(16, true);
    EXPECT_FALSE(d->isOptionEnabled(16));
    EXPECT_FALSE(d->check(16));
    EXPECT_FALSE(d->dialog()) << "made on the first show";
  }
  show(screen->component());
  pump();
  ASSERT_TRUE(GuiProbe::click(screen->advancedButton()));
  pump();
  ASSERT_TRUE(d->dialog());
  EXPECT_TRUE(d->dialog()->isVisible());
  EXPECT_FALSE(GuiProbe::describe(d->check(4)).checked) << "shows id 4 as set before";
  // Natively the general group lists five check buttons: 7 and 8 are not in the window.
  EXPECT_TRUE(GuiProbe::isShowing(d->check(6)));
  EXPECT_FALSE(GuiProbe::isShowing(d->check(7)));
  EXPECT_FALSE(GuiProbe::isShowing(d->check(8)));
  shot("en-advanced-options");
  // Id 4 was set to 0 above, so this click turns it to 1. Hiding the dialog does not undo it, and
  // the screen's getOption() sees the same value because the id lives in the dialog.
  ASSERT_TRUE(GuiProbe::click(d->check(4)));
  pump();
  ASSERT_TRUE(GuiProbe::key(Key::kEscape));
  pump();
  EXPECT_FALSE(d->dialog()->isVisible()) << "the quit key hides it";
  EXPECT_EQ(screen->getOption(4), 1u) << "the value the user set stays";
  ASSERT_TRUE(GuiProbe::click(screen->advancedButton()));
  pump();
  EXPECT_TRUE(d->dialog()->isVisible());
  EXPECT_TRUE(GuiProbe::describe(d->check(4)).checked);
  {
    AppLock lock;
    d->dialog()->frame()->requestClose();  // the close box
  }
  pump();
  EXPECT_FALSE(d->dialog()->isVisible());
}

TEST_F(OptionsTest, HostedDialogListsSevenGeneralOptions) {
  // The flag is on only while the dialog is created and off again before show(), so the longer
  // list is settled at creation. It must be reset because it is global and would carry over into
  // later tests.
  Sys::setHostedForTest(true);
  Ref<CopyOptionsDialog> d;
  {
    AppLock lock;
    d = CopyOptionsDialog::create();
  }
  Sys::setHostedForTest(false);
  {
    AppLock lock;
    d->show(nullptr);
  }
  pump();
  // Seven are the five of the native group plus ids 7 and 8, which the native dialog leaves out of
  // its window.
  EXPECT_TRUE(GuiProbe::isShowing(d->check(7)));
  EXPECT_TRUE(GuiProbe::isShowing(d->check(8)));
  AppLock lock;
  d->hide();
}

}  // namespace
