// The copy-type chooser on the headless screen, driven by the mouse and the keys as a person
// would.
#include <string>
#include <vector>

#include "lib/gui/core/app.h"
#include "svc/hid/keys.h"
#include "ui/base/resources.h"
#include "ui/wizard/copytypechooser.h"
#include "wizardfixture.h"

namespace {

using wiztest::WizardTest;

constexpr i32 kSrcDisk = 0, kSrcPart = 1, kSrcImage = 2, kDstDisk = 3, kDstPart = 4, kDstImage = 5;

class ChooserTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    {
      AppLock lock;
      chooser = CopyTypeChooser::create();
    }
    show(chooser->component());
    pump();
  }
  void click(i32 choice) {
    ASSERT_TRUE(GuiProbe::click(chooser->choice(static_cast<u32>(choice))->component()));
    pump();
  }
  void key(u32 code) {
    ASSERT_TRUE(GuiProbe::key(code));
    pump();
  }
  // The choices that are highlighted, and those that are selected.
  std::vector<i32> marked(bool selected) {
    AppLock lock;
    std::vector<i32> out;
    for (i32 i = 0; i < 6; ++i) {
      Ref<CopyTypeChoice> c = chooser->choice(static_cast<u32>(i));
      if (selected ? c->isSelected() : c->isHighlighted()) out.push_back(i);
    }
    return out;
  }
  std::string arrow() {
    AppLock lock;
    return chooser->arrowName();
  }
  Ref<CopyTypeChooser> chooser;
};

TEST_F(ChooserTest, StartsWithDiskToDisk) {
  EXPECT_EQ(chooser->getSourceKind(), 1u);
  EXPECT_EQ(chooser->getTargetKind(), 1u);
  EXPECT_EQ(marked(true), (std::vector<i32>{kSrcDisk, kDstDisk}));
  EXPECT_EQ(arrow(), "arrow_dd.gif");
}

// Clicks, and what each leaves: the two kinds and the arrow.
TEST_F(ChooserTest, ClicksChooseKindsAndArrow) {
  struct Step {
    i32 click;
    u32 source, target;
    const char* arrow;
  };
  const Step steps[] = {
      {kSrcPart, 2, 1, "arrow_pd.gif"},  {kDstImage, 2, 3, "arrow_pi.gif"}, {kDstPart, 2, 2, "arrow_pp.gif"},
      {kSrcImage, 3, 2, "arrow_ip.gif"}, {kDstDisk, 3, 1, "arrow_id.gif"},
      // An image against an image is refused: nothing changes.
      {kDstImage, 3, 1, "arrow_id.gif"}, {kSrcDisk, 1, 1, "arrow_dd.gif"},  {kDstImage, 1, 3, "arrow_di.gif"},
      {kSrcImage, 1, 3, "arrow_di.gif"}, {kDstPart, 1, 2, "arrow_dp.gif"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.click);
    click(s.click);
    EXPECT_EQ(chooser->getSourceKind(), s.source);
    EXPECT_EQ(chooser->getTargetKind(), s.target);
    EXPECT_EQ(arrow(), s.arrow);
    EXPECT_EQ(marked(true).size(), 2u) << "one choice per column";
  }
}

TEST_F(ChooserTest, KeysMoveTheHighlightAndChoose) {
  click(kSrcDisk);  // the row takes the focus
  {
    AppLock lock;
    chooser->row()->requestFocus();
  }
  pump();
  // With the source disk chosen the focus highlights the source partition.
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcPart}));
  key(Key::kUp);  // the disk above is the chosen one: nothing
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcPart}));
  key(Key::kDown);
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcImage}));
  key(Key::kDown);  // the bottom
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcImage}));
  key(Key::kEnter);  // the source image: chosen; the highlight goes to the disk
  EXPECT_EQ(chooser->getSourceKind(), 3u);
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcDisk}));
  EXPECT_EQ(arrow(), "arrow_id.gif");
  key(Key::kRight);  // the target disk is chosen: the highlight takes the partition
  EXPECT_EQ(marked(false), (std::vector<i32>{kDstPart}));
  key(Key::kDown);
  EXPECT_EQ(marked(false), (std::vector<i32>{kDstImage}));
  key(Key::kEnter);  // image to image: refused by the key as by the mouse
  EXPECT_EQ(chooser->getSourceKind(), 3u);
  EXPECT_EQ(chooser->getTargetKind(), 1u);
  EXPECT_EQ(arrow(), "arrow_id.gif");
  key(Key::kUp);
  key(Key::kEnter);  // the target partition
  EXPECT_EQ(chooser->getTargetKind(), 2u);
  EXPECT_EQ(arrow(), "arrow_ip.gif");
  EXPECT_EQ(marked(false), (std::vector<i32>{kDstDisk}));
  key(Key::kLeft);  // back to the source column, whose disk is not the chosen one
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcDisk}));
  key(Key::kLeft);  // only from the target column
  EXPECT_EQ(marked(false), (std::vector<i32>{kSrcDisk}));
}

TEST_F(ChooserTest, HoveringHighlightsButNeverTheChosenOne) {
  Ref<Comp> part = chooser->choice(kDstPart)->component();
  Rect r = part->screenBounds();
  ASSERT_TRUE(GuiProbe::move(r.x + r.w / 2, r.y + r.h / 2));
  pump();
  ASSERT_TRUE(GuiProbe::move(r.x + r.w / 2 + 1, r.y + r.h / 2));
  pump();
  EXPECT_EQ(marked(false), (std::vector<i32>{kDstPart}));
  Rect d = chooser->choice(kDstDisk)->component()->screenBounds();
  ASSERT_TRUE(GuiProbe::move(d.x + d.w / 2, d.y + d.h / 2));  // the chosen target disk
  pump();
  EXPECT_EQ(marked(false), (std::vector<i32>{kDstPart}));
}

TEST_F(ChooserTest, PicturesFollowTheState) {
  AppLock lock;
  Ref<CopyTypeChoice> disk = chooser->choice(kDstDisk), image = chooser->choice(kDstImage);
  EXPECT_TRUE(sameObject(disk->picture()->image(), resourceImage("harddisk64x51.gif")));
  EXPECT_TRUE(sameObject(image->picture()->image(), resourceImage("grayimage64x51.gif")));
  image->setHighlighted(true);
  EXPECT_TRUE(sameObject(image->picture()->image(), resourceImage("image64x51mouse.gif")));
  EXPECT_EQ(image->caption()->textColor(), 0xFFFFFFu);
  image->setHighlighted(false);
  EXPECT_EQ(image->caption()->textColor(), 0u);
}

TEST_F(ChooserTest, KindsSetByTheWizard) {
  AppLock lock;
  chooser->setSourceKind(5);  // any other kind is the image
  EXPECT_TRUE(chooser->choice(kSrcImage)->isSelected());
  EXPECT_FALSE(chooser->choice(kSrcDisk)->isSelected());
  EXPECT_EQ(std::string(chooser->arrowName()), "arrow_id.gif");
  chooser->setSourceKind(2);
  chooser->setTargetKind(3);
  EXPECT_EQ(std::string(chooser->arrowName()), "arrow_pi.gif");
  chooser->setSourceKind(3);  // image to image has no arrow: the last one stays
  EXPECT_EQ(std::string(chooser->arrowName()), "arrow_pi.gif");
}

}  // namespace
