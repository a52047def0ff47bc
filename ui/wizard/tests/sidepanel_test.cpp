// The side panel: its rows as the setters leave them and the pulse of the current step's caption.
#include <chrono>
#include <string>
#include <vector>

#include "lib/gui/core/app.h"
#include "lib/gui/core/timer.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"
#include "ui/wizard/sidepanel.h"
#include "wizardfixture.h"

namespace {

using wiztest::WizardTest;

class SidePanelTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    AppLock lock;
    panel = SidePanel::create();
  }
  // What a row's cell shows, left to right: "[picture]" for each picture, then each text.
  std::vector<std::string> cell(u32 row) {
    AppLock lock;
    std::vector<std::string> out;
    Ref<Container> c = panel->cell(row);
    for (u32 i = 0; i < c->childCount(); ++i) {
      Ref<Comp> k = c->child(i);
      if (Ref<ImageField> f = k.cast<ImageField>()) {
        Ref<Image> img = f->image();
        const char* names[] = {"harddisk16.gif", "partition16.gif", "image16.gif", "opticon.gif"};
        std::string name = img ? "?" : "-";
        for (const char* n : names)
          if (img && sameObject(img, resourceImage(n))) name = n;
        out.push_back(std::string("[").append(name).append("]"));
      } else if (Ref<Label> l = k.cast<Label>()) {
        out.push_back(l->text()->chars());
      }
    }
    return out;
  }
  static std::string t(u32 id) { return uiText(id)->chars(); }
  // One tick of the pulse timer.
  void tick() { panel->onEvent(WinTimerEv::create(panel->timer())); }
  u32 captionColor(u32 row) { return panel->caption(row)->textColor(); }
  Ref<SidePanel> panel;
};

TEST_F(SidePanelTest, CopyTypeTexts) {
  struct Case {
    u32 source, target, text;
  };
  const Case cases[] = {{1, 1, 26}, {1, 2, 27}, {1, 3, 28}, {2, 1, 29}, {2, 2, 30},
                        {2, 3, 31}, {3, 1, 32}, {3, 2, 33}, {7, 1, 32}, {1, 9, 28}};
  for (const Case& c : cases) {
    AppLock lock;
    panel->setCopyType(c.source, c.target);
    EXPECT_EQ(cell(1).back(), t(c.text)) << c.source << " to " << c.target;
  }
  AppLock lock;
  panel->setCopyType(3, 3);  // image to image: the text stays
  EXPECT_EQ(cell(1).back(), t(28));
  panel->clearCopyType();
  EXPECT_EQ(cell(1).back(), t(TextId::kSideNotChosen));
}

TEST_F(SidePanelTest, RowsAreReplacedWhole) {
  AppLock lock;
  EXPECT_EQ(cell(2), (std::vector<std::string>{"[-]", t(TextId::kSideNotChosen)}));
  panel->setSourcePartition(S("#1 disk"), S("#2 part"));
  panel->setSourcePartition(S("#3 other"), S("#4 second"));
  EXPECT_EQ(cell(2), (std::vector<std::string>{"[partition16.gif]", "#4 second", "[harddisk16.gif]", "#3 other"}));
  panel->setSourceSeveral(S("#1 disk"), S("#1 part"), S("backup"));
  EXPECT_EQ(cell(2), (std::vector<std::string>{"[image16.gif]", "backup", "[partition16.gif]", "#1 part ",
                                               "[harddisk16.gif]", "#1 disk"}));
  panel->setTargetSeveral(nullptr, S("#2 part"), S("image"));  // without its first text
  EXPECT_EQ(cell(3), (std::vector<std::string>{"[image16.gif]", "image", "[partition16.gif]", "#2 part "}));
  panel->setTargetDisk(S("#2 disk"));
  EXPECT_EQ(cell(3), (std::vector<std::string>{"[harddisk16.gif]", "#2 disk"}));
  panel->setTargetImage(S("an image"));
  EXPECT_EQ(cell(3), (std::vector<std::string>{"[image16.gif]", "an image"}));
  panel->clearTarget();
  EXPECT_EQ(cell(3), (std::vector<std::string>{"[-]", t(TextId::kSideNotChosen)}));
  panel->setOptions(S("Verify=On"));
  EXPECT_EQ(cell(4), (std::vector<std::string>{"[opticon.gif]", "Verify=On"}));
  panel->clearOptions();
  EXPECT_EQ(cell(4), (std::vector<std::string>{"[-]", t(TextId::kSideNotChosen)}));
}

TEST_F(SidePanelTest, StepLabels) {
  AppLock lock;
  panel->setStepLabel(2, S("Step 3"));
  EXPECT_STREQ(panel->stepLabel(2)->text()->chars(), "Step 3");
  panel->setStepLabel(2, nullptr);
  EXPECT_STREQ(panel->stepLabel(2)->text()->chars(), "");
  panel->setStepLabel(4, S("none"));  // no such label
  for (u32 i = 0; i < 4; ++i) EXPECT_STREQ(panel->stepLabel(i)->text()->chars(), "");
}

// The caption of the current step goes from grey 127 up to white and back in 64 ticks, then
// rests five ticks at the darkest grey.
TEST_F(SidePanelTest, PulseOverSixtyFourTicksAndARest) {
  AppLock lock;
  panel->timer()->stop();  // the ticks come from the test alone
  panel->setCurrentStep(1);
  EXPECT_EQ(captionColor(2), 0xFFFFFFu);
  EXPECT_EQ(captionColor(1), 0u);
  std::vector<u32> greys;
  for (u32 i = 0; i < 64 + 5 + 2; ++i) {
    tick();
    greys.push_back(captionColor(2) & 0xFF);
    EXPECT_EQ(captionColor(2), greys.back() * 0x010101u) << "a grey";
  }
  // Tick k (from 1) has the phase 4k: b = 4k mod 256 - 128, grey = 255 - |b|.
  for (u32 k = 1; k <= 63; ++k) {
    i32 b = static_cast<i32>((4 * k) & 0xFF) - 128;
    EXPECT_EQ(greys[k - 1], static_cast<u32>(255 - (b < 0 ? -b : b))) << "tick " << k;
  }
  EXPECT_EQ(greys[31], 255u) << "white half-way";
  EXPECT_EQ(greys[63], 127u) << "the darkest grey when the phase's low byte passes 0";
  for (u32 k = 65; k <= 69; ++k) EXPECT_EQ(greys[k - 1], 127u) << "resting at tick " << k;
  EXPECT_EQ(greys[69], 131u) << "the next cycle";
  // No other caption pulses.
  EXPECT_EQ(captionColor(1), 0u);
  EXPECT_EQ(captionColor(3), 0u);
}

TEST_F(SidePanelTest, StepFourStopsThePulse) {
  AppLock lock;
  panel->timer()->stop();
  panel->setCurrentStep(4);
  EXPECT_EQ(panel->currentStep(), -1);
  for (u32 i = 0; i < 20; ++i) tick();
  for (u32 r = 1; r <= 4; ++r) EXPECT_EQ(captionColor(r), 0u) << "row " << r;
}

// On the platform's clock, sped up: the panel's own timer drives the caption.
TEST_F(SidePanelTest, OwnTimerPulsesOnTheVirtualClock) {
  {
    AppLock lock;
    panel->setCurrentStep(0);
  }
  show(panel->component());
  pump();
  Clock::setScale(50);
  std::vector<u32> seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (seen.size() < 3 && std::chrono::steady_clock::now() < end) {
    Clock::sleep(100);
    AppLock lock;
    u32 c = captionColor(1);
    if (seen.empty() || seen.back() != c) seen.push_back(c);
  }
  Clock::setScale(1);
  EXPECT_GE(seen.size(), 3u) << "the caption's grey changes with the timer";
  for (u32 c : seen) {
    EXPECT_EQ(c, (c & 0xFF) * 0x010101u);
    EXPECT_GE(c & 0xFF, 127u);
  }
}

}  // namespace
