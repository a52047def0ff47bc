// Pictures of every screen of the wizard in the five languages, for a person to look at
// (testroot/wizard/LANGUAGE-SCREEN.png), and the check that every text fits the component that
// shows it in the fonts the program draws with, and that nothing stands outside its place or
// on another component.
#include <string>

#include "app/devices/devicemanager.h"
#include "lib/gui/arrange/layouts.h"
#include "ui/base/resources.h"
#include "wizardpage.h"

namespace {

using namespace wiztest;

class Screenshots : public WizardPageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Takes the picture and checks the window (the main one unless a dialog is given).
  void judge(const std::string& name, Ref<Frame> window = nullptr) {
    shot(std::string(GetParam()) + "-" + name);
    for (const std::string& problem : layoutProblems(window ? window : frame_))
      ADD_FAILURE() << GetParam() << "-" << name << ": " << problem;
  }
  // Walks the steps up to step as the controller does, with the kinds.
  void reach(u32 source, u32 target, u32 step) {
    AppLock lock;
    wizard->setStep(0);
    wizard->setCopyKinds(source, target, false);
    for (u32 s = 1; s <= step; ++s) wizard->setStep(s);
  }
};

TEST_P(Screenshots, EveryScreen) {
  useLanguage(GetParam());
  ASSERT_TRUE(withDisks({{16384, "start=2048, size=6144, type=c\nstart=8192, size=8192, type=c\n", "ALPHA"},
                         {16384, "start=2048, size=6144, type=83\nstart=8192, size=8192, type=c\n", "BETA"}}));
  open();
  {
    AppLock lock;
    for (u32 i = 0; i < 4; ++i) side->setStepLabel(i, uiText(576 + i));
    side->setCopyType(1, 1);
  }
  judge("copytype");
  reach(1, 1, 1);
  {
    AppLock lock;
    wizard->driveScreen(false)->selectDevice(1);
  }
  judge("srcdrv");
  reach(1, 1, 2);
  {
    AppLock lock;
    side->setSourceDisk(S("#2 IDE001.img (8 MB)"));
    side->setCurrentStep(2);
    wizard->driveScreen(true)->multiCheck()->setChecked(true);
    wizard->driveScreen(true)->selectDevice(0);
  }
  judge("dstdrv");
  reach(2, 2, 1);
  {
    AppLock lock;
    wizard->partitionScreen(false)->selectPartition(1, 1);
  }
  judge("srcpart");
  reach(2, 2, 2);
  judge("dstpart");
  reach(3, 1, 1);
  {
    AppLock lock;
    wizard->imageScreen(false)->selectLocation(0, 0);
  }
  judge("srcimage");
  reach(1, 3, 2);
  {
    AppLock lock;
    wizard->imageScreen(true)->selectLocation(1, 0);  // no file system: the placeholder
  }
  judge("dstimage-nofs");
  {
    AppLock lock;
    wizard->imageScreen(true)->selectLocation(0, 1);
    wizard->imageScreen(true)->nameField()->setText(S("backup-2024"));
    wizard->imageScreen(true)->setEstimates(DeviceManager::getDevice(1));
  }
  judge("dstimage");
  reach(1, 1, 3);
  {
    AppLock lock;
    side->setOptions(S("Velocan=On  |  Guardel=Off  |  Verify=On  |  Lumora=Off"));
    side->setCurrentStep(3);
    wizard->setOption(28, 1);
    wizard->setOption(16, 1);
    wizard->setOptionEnabled(16, true);
    wizard->setSizeRange1(0, 16383);
  }
  judge("options");
  {
    AppLock lock;
    wizard->optionsScreen()->advancedDialog()->show(frame_);
  }
  judge("advanced", wizard->optionsScreen()->advancedDialog()->dialog()->frame());
  {
    AppLock lock;
    wizard->optionsScreen()->advancedDialog()->hide();
  }
  reach(1, 1, 4);
  {
    AppLock lock;
    side->setCurrentStep(4);
    wizard->setCopyKinds(1, 1, true);
    wizard->showCopyRunning();
    const char* values[8] = {"12.345.678", "512 KB", "0", "0", "01:02:03", "00:45", "48,2 MB/s", "0"};
    for (u32 r = 0; r < 8; ++r) wizard->setProgressRowText(r, S(values[r]));
    wizard->setProgressPercent(42);
    wizard->setProgressStatus(uiText(76));
  }
  judge("copy");
  {
    AppLock lock;
    wizard->showCopyPaused();
    wizard->startDriveInfo(DeviceManager::getDevice(0));
  }
  // The worker's notification comes later: the picture shows the wait, unless it came first.
  Ref<Frame> wait;
  {
    AppLock lock;
    if (wizard->driveInfoDialog()) wait = wizard->driveInfoDialog()->frame();
  }
  judge("driveinfo", wait);
  EXPECT_TRUE(waitFor([&] { return !wizard->driveInfoDialog(); }));
}

// Lists of many rows scroll inside the page: the image screens over four disks of five
// partitions each keep the page, its header and its buttons inside the window.
TEST_F(Screenshots, LongListsScrollInsideTheWindow) {
  useLanguage("en");
  const std::string five = "start=2048, size=2048, type=c\nstart=4096, size=2048, type=c\n"
                           "start=6144, size=2048, type=c\nstart=8192, size=2048, type=83\n";
  ASSERT_TRUE(withDisks({{12288, five, "A"}, {12288, five, "B"}, {12288, five, "C"}, {12288, five, "D"}}));
  open();
  reach(1, 3, 2);
  {
    AppLock lock;
    wizard->imageScreen(true)->selectLocation(3, 0);
  }
  pump();
  shot("long-dstimage");
  for (const std::string& problem : layoutProblems(frame_)) ADD_FAILURE() << "long-dstimage: " << problem;
  Rect page;
  {
    AppLock lock;
    page = wizard->component()->screenBounds();
  }
  EXPECT_GE(page.y, 0) << "the page runs past the window's top";
  EXPECT_LE(page.y + page.h, 480) << "the page runs past the window's bottom";
  reach(3, 1, 1);
  {
    AppLock lock;
    wizard->imageScreen(false)->selectLocation(3, 0);
  }
  pump();
  shot("long-srcimage");
  for (const std::string& problem : layoutProblems(frame_)) ADD_FAILURE() << "long-srcimage: " << problem;
}

// The check itself finds a cut text and a component on another.
TEST_F(WizardTest, LayoutCheckFindsCutTextsAndOverlaps) {
  Ref<Container> box;
  {
    AppLock lock;
    box = Container::create();
    box->setLayout(HLayout::create());
    box->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
    Ref<Label> cut = Label::create(S("a text much wider than its place"), fontNormal(), 0);
    cut->setPreferredSize(Dim(30, 0));
    box->add(cut);
  }
  Ref<Frame> frame = show(box);
  std::vector<std::string> problems = layoutProblems(frame);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("much wider"), std::string::npos) << problems[0];
  {
    AppLock lock;
    box->removeAll();
    std::string words;
    for (int i = 0; i < 12; ++i) words += "several words ";
    box->add(Label::create(S(words.c_str()), fontNormal(), 0));  // wider than the window
    box->add(Label::create(S("the next one"), fontNormal(), 0));
  }
  problems = layoutProblems(frame);
  EXPECT_FALSE(problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values("de", "en", "it", "pt", "pl"));

}  // namespace
