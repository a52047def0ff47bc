// The progress panel: values, percentage, status, reset and the running arrow.
#include <string>

#include "lib/gui/core/app.h"
#include "ui/base/resources.h"
#include "ui/wizard/progresspanel.h"
#include "wizardfixture.h"

namespace {

using wiztest::WizardTest;

// Drives a progress panel directly and reads its cells, labels, bar and picture fields back. A new
// panel is made for each test, after the base fixture's set-up. Timer events are handed to it by
// hand, so the arrow moves one step per call and no real time has to pass. Tests that hold the
// AppLock call helpers that take it again, so the lock must allow nesting in one thread.
class ProgressPanelTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    AppLock lock;
    panel = ProgressPanel::create();
  }
  // Copies the text out under the lock, so the caller can compare it after the lock is gone.
  std::string cell(u32 row) {
    AppLock lock;
    return panel->cell(row)->text()->chars();
  }
  // Takes no lock of its own, unlike cell: the caller holds it.
  void tick() { panel->onEvent(WinTimerEv::create(WinTimer::create(100))); }
  Ref<ProgressPanel> panel;
};

TEST_F(ProgressPanelTest, RowsTakeTextsAndGroupedNumbers) {
  AppLock lock;
  panel->setRowNumber(1, 1234567);
  // The group separator comes from the language table, so the expected text follows the language
  // in use.
  std::string sep = uiText(0)->chars();
  EXPECT_EQ(cell(1), std::string("1").append(sep).append("234").append(sep).append("567"));
  panel->setRowText(4, S("01:02"));
  EXPECT_EQ(cell(4), "01:02");
  panel->clearRow(4);
  EXPECT_EQ(cell(4), "");
  // Rows run from 0 to 7, so 8 is the first number past the end and 0xFFFFFFFF the largest a u32
  // holds.
  for (u32 row : {8u, 9u, 0xFFFFFFFFu}) {  // no such row: nothing changes
    panel->setRowText(row, S("x"));
    panel->setRowNumber(row, 5);
    panel->clearRow(row);
  }
  EXPECT_EQ(cell(1), std::string("1").append(sep).append("234").append(sep).append("567"));
  EXPECT_FALSE(panel->cell(8));
}

TEST_F(ProgressPanelTest, RowOneStandsInTheRightTablesLastLine) {
  {
    AppLock lock;
    panel->setRowNumber(1, 1234567);
  }
  // Positions are compared after the panel has been shown and the events pumped, with the lock
  // released for both.
  show(panel->component());
  pump();
  AppLock lock;
  Rect one = panel->cell(1)->screenBounds(), seven = panel->cell(7)->screenBounds();
  Rect four = panel->cell(4)->screenBounds();
  EXPECT_GT(one.x, seven.x) << "row 1 stands in the right table";
  EXPECT_EQ(one.x, four.x);
  EXPECT_GT(one.y, four.y) << "below row 4 (the first line)";
  EXPECT_EQ(one.y, seven.y) << "in the last line, as row 7 on the left";
}

TEST_F(ProgressPanelTest, PercentAndBar) {
  AppLock lock;
  panel->setPercent(100);
  EXPECT_STREQ(panel->percentLabel()->text()->chars(), "100%");
  EXPECT_EQ(panel->bar()->value(), 100u);
  panel->setPercent(7);
  EXPECT_STREQ(panel->percentLabel()->text()->chars(), "7%");
  // Clearing leaves the label blank instead of "0%", while the bar goes back to 0.
  panel->clearPercent();
  EXPECT_STREQ(panel->percentLabel()->text()->chars(), "");
  EXPECT_EQ(panel->bar()->value(), 0u);
}

TEST_F(ProgressPanelTest, ArrowRunsOnlyWithTheFlag) {
  AppLock lock;
  Ref<TVector<Ref<Image>>> frames = resourceAnimation("run.gif");
  // With a single frame, a moving arrow could not be told from one standing still.
  ASSERT_TRUE(frames && frames->count() > 1);
  panel->startAnimation();
  // The animation counts as running even while the flag keeps the arrow from being drawn.
  EXPECT_TRUE(panel->isAnimating());
  tick();
  EXPECT_FALSE(panel->shownFrame()) << "without the flag the arrow stands still";
  EXPECT_EQ(panel->frameIndex(), 0u);
  panel->setFlag(1);
  EXPECT_EQ(panel->getFlag(), 1);
  // Two ticks more than there are frames, to cross the wrap: with 8 frames, ticks 0 to 7 show
  // frames 0 to 7, and ticks 8 and 9 show 0 and 1. The index names the frame to come next, hence 2
  // afterwards.
  for (u32 i = 0; i < frames->count() + 2; ++i) {
    tick();
    EXPECT_TRUE(sameObject(panel->shownFrame(), frames->get(i % frames->count()))) << "tick " << i;
  }
  EXPECT_EQ(panel->frameIndex(), 2u);
  panel->stopAnimation();
  EXPECT_FALSE(panel->isAnimating());
  // Fills the status, a row and the percentage so that reset has something to empty.
  panel->setStatusText(S("Copying"));
  panel->setRowText(0, S("12"));
  panel->setPercent(50);
  panel->reset();  // values go, frame index and flag stay
  EXPECT_EQ(cell(0), "");
  EXPECT_STREQ(panel->statusLine()->text()->chars(), "");
  EXPECT_STREQ(panel->percentLabel()->text()->chars(), "");
  EXPECT_FALSE(panel->shownFrame());
  EXPECT_EQ(panel->frameIndex(), 2u);
  EXPECT_EQ(panel->getFlag(), 1);
}

TEST_F(ProgressPanelTest, PicturesOfTheKinds) {
  AppLock lock;
  struct Case {
    u32 source, target;
    bool several;
    const char *left, *right;
  };
  // With several targets the right picture changes for kinds 1 and 2, but not for kind 3; the left
  // one stays the same.
  const Case cases[] = {{1, 1, false, "harddisk64x51.gif", "harddisk64x51.gif"},
                        {1, 1, true, "harddisk64x51.gif", "harddisk.mult.64x51.gif"},
                        {2, 2, true, "partition64x51.gif", "partition.mult.64x51.gif"},
                        {2, 2, false, "partition64x51.gif", "partition64x51.gif"},
                        {3, 1, false, "image64x51.gif", "harddisk64x51.gif"},
                        {1, 3, true, "harddisk64x51.gif", "image64x51.gif"}};
  // One panel serves all the cases, so setCopyKinds must replace the pictures of the case before.
  for (const Case& c : cases) {
    panel->setCopyKinds(c.source, c.target, c.several);
    bool left = false, right = false;
    // Walks the whole component tree with a stack of its own, so the test does not depend on where
    // the panel places its pictures.
    std::vector<Ref<Comp>> stack{panel->component()};
    while (!stack.empty()) {
      Ref<Comp> k = stack.back();
      stack.pop_back();
      for (u32 i = 0; i < k->childCount(); ++i) stack.push_back(k->child(i));
      if (Ref<ImageField> f = k.cast<ImageField>()) {
        // Compared by identity, which needs resourceImage to return the same object whenever it is
        // asked for the same name.
        if (sameObject(f->image(), resourceImage(c.left))) left = true;
        if (sameObject(f->image(), resourceImage(c.right))) right = true;
      }
    }
    EXPECT_TRUE(left && right) << c.source << " to " << c.target << (c.several ? " (several)" : "");
  }
}

}  // namespace
