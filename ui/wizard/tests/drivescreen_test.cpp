// The drive selection screen over the platform's disks.
#include "app/devices/devicemanager.h"
#include "lib/gui/core/app.h"
#include "ui/base/resources.h"
#include "ui/wizard/drivescreen.h"
#include "wizardfixture.h"

namespace {

using namespace wiztest;

// A test puts its disks in place with withDisks() before it calls open(), so that the screen is
// created over them. What needs a real click also has to show the screen and pump first; calls
// made directly on the screen do not.
class DriveScreenTest : public WizardTest {
 protected:
  // True builds the target screen, which has the check for several targets; false builds the
  // source screen, which has none. Another call replaces both the listener and the screen.
  void open(bool target) {
    AppLock lock;
    listener = makeRef<FakeSelection>();
    screen = DriveScreen::create(listener, target);
  }
  Ref<FakeSelection> listener;
  Ref<DriveScreen> screen;
};

// Three disks alike but for the label, one list row each, so row r stands for device r in the
// tests below.
std::vector<DiskSpec> threeDisks() {
  return {{8192, "start=2048, type=c\n", "ONE"}, {8192, "start=2048, type=c\n", "TWO"}, {8192, "start=2048, type=c\n", "THREE"}};
}

TEST_F(DriveScreenTest, ExcludedDiskIsNeverChosen) {
  ASSERT_TRUE(withDisks(threeDisks()));
  open(true);
  {
    AppLock lock;
    screen->setExcludedDevice(1);
  }
  EXPECT_EQ(enabledRows(screen->list()), (std::vector<bool>{true, false, true}));
  {
    AppLock lock;
    // The excluded device keeps its row, but the row is disabled and choosing it by number has no
    // effect either: the selection stays at -1, no device.
    screen->selectDevice(1);
    EXPECT_EQ(screen->getSelectedDevice(), -1);
    screen->selectDevice(2);
    EXPECT_EQ(screen->getSelectedDevice(), 2);
    screen->setExcludedDevice(2);  // a row that is disabled is deselected
    EXPECT_EQ(screen->getSelectedDevice(), -1);
    EXPECT_TRUE(screen->hasSelectableRow());
  }
}

TEST_F(DriveScreenTest, SeveralTargetsByClicks) {
  ASSERT_TRUE(withDisks(threeDisks()));
  open(true);
  show(screen->component());
  pump();
  ASSERT_TRUE(GuiProbe::click(screen->multiCheck()));
  pump();
  // Clicking rows 2, 0, 1 gives 2, 0, 1 with the flag false and 0, 1, 2 with it true. Device 1
  // comes last, hence IDE001.img in the details.
  for (u32 r : {2u, 0u, 1u}) clickRow(screen->list(), r);
  {
    AppLock lock;
    EXPECT_EQ(screen->getSelectedDevices(false).count(), 3u);
    TArray<u32> sorted = screen->getSelectedDevices(true);
    ASSERT_EQ(sorted.count(), 3u);
    EXPECT_EQ(sorted.at(0), 0u);
    EXPECT_EQ(sorted.at(2), 2u);
    EXPECT_EQ(screen->getSelectedDevices(false).at(0), 2u) << "in the order they were chosen";
  }
  // The details show the disk chosen last.
  EXPECT_NE(allText(screen->details()->component()).find("IDE001.img"), std::string::npos);
  // Counted just before the click, so that the growth proves that clearing the selection is
  // reported to the listener. How many reports it takes is left open.
  int before = listener->changes;
  ASSERT_TRUE(GuiProbe::click(screen->multiCheck()));  // back to one target: none stays chosen
  pump();
  EXPECT_TRUE(selection(screen->list()).empty());
  EXPECT_GT(listener->changes, before);
  AppLock lock;
  EXPECT_TRUE(screen->hasSelectableRow());
  EXPECT_FALSE(screen->list()->isMultiple());
}

TEST_F(DriveScreenTest, TheOnlyDiskAsSourceLeavesNoTarget) {
  ASSERT_TRUE(withDisks({{8192, "start=2048, type=c\n", "ONE"}}));
  open(true);
  AppLock lock;
  EXPECT_TRUE(screen->hasSelectableRow());
  screen->setExcludedDevice(0);
  EXPECT_FALSE(screen->hasSelectableRow());
}

TEST_F(DriveScreenTest, SourceScreenHasNoMultipleChoice) {
  ASSERT_TRUE(withDisks(threeDisks()));
  open(false);
  EXPECT_FALSE(screen->multiCheck());
  EXPECT_FALSE(GuiProbe::isShowing(screen->volumeCheck())) << "natively the volume rows' check is not placed";
}

TEST_F(DriveScreenTest, NoDiskFound) {
  ASSERT_TRUE(withDisks({}));
  open(false);
  ASSERT_EQ(WizardTest::rows(screen->list()).size(), 1u);
  AppLock lock;
  EXPECT_STREQ(screen->list()->rowText(0)->chars(), uiText(89)->chars());
  // Row 0 is normally device 0; here it is only the message, so selecting it must not yield 0.
  screen->list()->select(0);
  EXPECT_EQ(screen->getSelectedDevice(), -1) << "the row stands for no device";
  EXPECT_FALSE(screen->hasSelectableRow());
}

TEST_F(DriveScreenTest, DetailsOfTheDevice) {
  ASSERT_TRUE(withDisks(threeDisks()));
  open(false);
  // Nothing has been clicked or shown: the details already describe disk 0 once the screen is
  // created.
  std::string text = allText(screen->details()->component());
  EXPECT_NE(text.find("IDE 0"), std::string::npos) << text;  // the controller text of the driver
  EXPECT_NE(text.find("IDE000.img"), std::string::npos) << text;
  {
    AppLock lock;
    screen->showDetails(nullptr);
  }
  std::string empty = allText(screen->details()->component());
  EXPECT_EQ(empty.find("IDE000.img"), std::string::npos) << "a missing device empties the values";
}

}  // namespace
