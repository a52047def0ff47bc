// The wizard window over a fake controller: steps, buttons, keys, the forwarding queries, the
// source's exclusion on the target step, help topics and the drive-information wait.
#include "app/devices/devicemanager.h"
#include "svc/hid/keys.h"
#include "ui/base/helpviewer.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"
#include "wizardpage.h"

namespace {

using namespace wiztest;

// Adds nothing to the page fixture and only gives these tests a suite name of their own.
class WizardWindowTest : public WizardPageTest {};

// The window is checked at step 0, before a source step has been entered, when the selection
// screens do not exist and each query has nothing to forward to.
TEST_F(WizardWindowTest, StartsAtTheCopyType) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  EXPECT_EQ(wizard->getStep(), 0u);
  EXPECT_TRUE(GuiProbe::isShowing(wizard->chooser()->component()));
  EXPECT_FALSE(GuiProbe::isShowing(wizard->backButton()));
  EXPECT_FALSE(GuiProbe::isShowing(wizard->startButton()));
  EXPECT_TRUE(GuiProbe::isEnabled(wizard->nextButton()));
  EXPECT_FALSE(wizard->driveScreen(false)) << "the selection screens come with the first source step";
  AppLock lock;
  // The queries answer neutral values while the selection screens do not exist.
  EXPECT_EQ(wizard->getSourceDevice(), 0);
  // The neutral device is 0, not -1, so a caller cannot tell a missing screen from the first disk
  // by the device alone. The partition's -1 can be told from an index.
  EXPECT_EQ(wizard->getSourcePartition(), -1);
  EXPECT_EQ(wizard->getTargetDevices().count(), 0u);
  EXPECT_EQ(wizard->getTargetPartitions().count(), 0u);
  EXPECT_STREQ(wizard->getSourceImageName()->chars(), "");
  EXPECT_STREQ(wizard->getTargetImageName()->chars(), "");
  // The setters have no screen to hand the value to either. No expectation follows, so these two
  // calls only have to return.
  wizard->setSourceDevice(1);
  wizard->setTargetPartition(1);
}

// The fake controller counts calls and acts on none, so a click leaves the wizard's step where it
// was and each counter shows how often the wizard passed a click or key on.
TEST_F(WizardWindowTest, ButtonsAndKeysGoToTheController) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  clickButton(wizard->nextButton());
  EXPECT_EQ(controller->nexts, 1);
  EXPECT_EQ(wizard->getStep(), 0u) << "the controller moves the steps";
  // The back button is hidden at step 0, so the test moves on itself: source kind 1, target kind
  // 1, step 1. The help page expected at the end, "srcdrv", follows from this step and source
  // kind.
  go(1, 1, 1);
  pump();
  clickButton(wizard->backButton());
  EXPECT_EQ(controller->backs, 1);
  clickButton(wizard->closeButton());
  EXPECT_EQ(controller->quits, 1);
  // The close button has already brought quits to 1. A wizard that acted on both the press and the
  // release of the key would bring it to 3.
  ASSERT_TRUE(GuiProbe::key(Key::kEscape));
  pump();
  EXPECT_EQ(controller->quits, 2) << "the quit key, once per stroke";
  ASSERT_TRUE(GuiProbe::key(Key::kF1));
  pump();
  ASSERT_TRUE(HelpViewer::shownPage());
  EXPECT_NE(std::string(HelpViewer::shownPage()->chars()).find("srcdrv"), std::string::npos);
}

TEST_F(WizardWindowTest, SameStepTouchesNothing) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  go(1, 1, 1);
  Ref<DriveScreen> source;
  Ref<Comp> shown;
  {
    AppLock lock;
    source = wizard->driveScreen(false);
    shown = wizard->contentArea()->child(0);
    // These three settings are marks that a real change to step 1 would overwrite: it shows the
    // back button, sets the title and enables the next button by the screen. If they survive
    // setStep(1), the call left early, though it still answers true.
    wizard->nextButton()->setEnabled(false);
    wizard->backButton()->setVisible(false);
    wizard->titleLabel()->setText(S("kept"));
    EXPECT_TRUE(wizard->setStep(1));
    EXPECT_TRUE(sameObject(wizard->driveScreen(false), source)) << "no screen rebuilt";
    EXPECT_TRUE(sameObject(wizard->contentArea()->child(0), shown));
    EXPECT_EQ(wizard->contentArea()->childCount(), 1u);
    EXPECT_FALSE(wizard->nextButton()->isEnabled()) << "no button touched";
    EXPECT_FALSE(wizard->backButton()->isVisible());
    EXPECT_STREQ(wizard->titleLabel()->text()->chars(), "kept");
  }
}

TEST_F(WizardWindowTest, StepsShowTheirScreens) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  struct Step {
    u32 source, target, step, title;
    const char* picture;
    bool back, next, start;
  };
  // Kind 1 is a disk, 2 a partition and 3 an image, for source and target alike. Step 1 takes
  // title and picture from the source kind, step 2 from the target kind. Back is missing only at
  // step 0, and start takes the place of next only at step 4. The last row goes back to step 0 to
  // show that the buttons return to their first state.
  const Step steps[] = {
      {1, 1, 1, TextId::kWizardTitleSourceDisk, "harddisk32.gif", true, true, false},
      {1, 2, 2, TextId::kWizardTitleTargetPartition, "partition32.gif", true, true, false},
      {1, 2, 3, TextId::kWizardOptions, "opticonbig.gif", true, true, false},
      {1, 2, 4, TextId::kWizardTitleCopy, "cycle32.gif", true, false, true},
      {3, 1, 1, TextId::kWizardTitleSourceImage, "image32.gif", true, true, false},
      {3, 1, 2, TextId::kWizardTitleTargetDisk, "harddisk32.gif", true, true, false},
      {2, 3, 1, TextId::kWizardTitleSourcePartition, "partition32.gif", true, true, false},
      {2, 3, 2, TextId::kWizardTitleTargetImage, "image32.gif", true, true, false},
      {1, 1, 0, TextId::kWizardCopyType, "harddisk32.gif", false, true, false},
  };
  for (const Step& s : steps) {
    go(s.source, s.target, s.step);
    pump();
    SCOPED_TRACE(s.step);
    AppLock lock;
    EXPECT_EQ(wizard->getStep(), s.step);
    EXPECT_STREQ(wizard->titleLabel()->text()->chars(), uiText(s.title)->chars());
    // Compares identity, not pixels, so it relies on resourceImage giving the same object for the
    // same name.
    EXPECT_TRUE(sameObject(wizard->stepImage()->image(), resourceImage(s.picture)));
    EXPECT_EQ(wizard->backButton()->isVisible(), s.back);
    EXPECT_EQ(wizard->nextButton()->isVisible(), s.next);
    EXPECT_EQ(wizard->startButton()->isVisible(), s.start);
    EXPECT_EQ(wizard->contentArea()->childCount(), 1u);
  }
  AppLock lock;
  // A false answer does not mean that nothing happened: the screen shown before is taken out all
  // the same.
  EXPECT_FALSE(wizard->setStep(5));
  EXPECT_EQ(wizard->contentArea()->childCount(), 0u) << "a step above 4 leaves the content empty";
}

// Steps 1 and 2 enable the next button by the screen; the options step keeps its state; back
// from the copy step shows the options as they were.
TEST_F(WizardWindowTest, NextFollowsTheSelectionScreens) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  go(3, 1, 1);  // an image source without an image chosen
  pump();
  EXPECT_FALSE(GuiProbe::isEnabled(wizard->nextButton()));
  // A disk target with both disks free has something to choose, so entering step 2 must enable the
  // button that the empty image source left disabled.
  go(1, 1, 2);
  pump();
  {
    AppLock lock;
    EXPECT_TRUE(wizard->nextButton()->isEnabled());
    // With two disks, excluding device 0 leaves row 1 as the one possible target, and the next
    // line takes that away too.
    wizard->driveScreen(true)->setExcludedDevice(0);
    wizard->driveScreen(true)->list()->setRowEnabled(1, false);  // no disk left as a target
    // Called by hand because the rows were changed directly on the list. This is where the wizard
    // asks the screen again and sets the next button.
    wizard->selectionChanged();
    EXPECT_FALSE(wizard->nextButton()->isEnabled());
    wizard->setStep(3);
    EXPECT_FALSE(wizard->nextButton()->isEnabled()) << "the options step keeps the state";
    // The opposite state is set before the trip to step 4, which hides the button. Coming back to
    // step 3 must show it again without changing whether it is enabled.
    wizard->nextButton()->setEnabled(true);
    wizard->setStep(4);
    wizard->setStep(3);
    EXPECT_TRUE(wizard->nextButton()->isVisible());
    EXPECT_TRUE(wizard->nextButton()->isEnabled());
  }
}

// One button both starts and cancels a copy. The running look decides which of the two a click
// means, and a cancel latches until step 4 is entered anew, so that impatient clicks cannot start
// a second copy.
TEST_F(WizardWindowTest, CancelLatch) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  go(1, 1, 4);
  pump();
  clickButton(wizard->startButton());
  EXPECT_EQ(controller->copies, 1) << "no copy runs: a start";
  {
    AppLock lock;
    // The fake controller starts no copy, so the test puts up the running look itself. From here a
    // click means cancel.
    wizard->showCopyRunning();
    EXPECT_STREQ(wizard->startButton()->text()->chars(), uiText(TextId::kWizardStop)->chars());
    EXPECT_FALSE(wizard->backButton()->isEnabled());
    EXPECT_TRUE(wizard->isProgressAnimating());
  }
  clickButton(wizard->startButton());
  EXPECT_EQ(controller->cancels, 1) << "a running copy: one cancel";
  EXPECT_TRUE(wizard->cancelRequested());
  {
    AppLock lock;
    // The text reads as a start again, but cancelRequested() still holds, so the two clicks below
    // reach neither counter.
    wizard->showCopyPaused();
    EXPECT_STREQ(wizard->startButton()->text()->chars(), uiText(TextId::kWizardStart)->chars());
    EXPECT_TRUE(wizard->backButton()->isEnabled());
  }
  clickButton(wizard->startButton());
  clickButton(wizard->startButton());
  EXPECT_EQ(controller->copies, 1) << "paused after a cancel: nothing until step 4 comes again";
  EXPECT_EQ(controller->cancels, 1);
  // The way over step 3 is needed: setting a step that is already shown touches nothing and would
  // leave the latch set.
  go(1, 1, 3);
  go(1, 1, 4);
  pump();
  EXPECT_FALSE(wizard->cancelRequested());
  clickButton(wizard->startButton());
  EXPECT_EQ(controller->copies, 2);
  // Outside the copy step the running and paused looks change nothing.
  go(1, 1, 3);
  AppLock lock;
  wizard->showCopyRunning();
  EXPECT_FALSE(wizard->isProgressAnimating());
  EXPECT_TRUE(wizard->backButton()->isEnabled());
}

// Where the source lies, as the target screen of each kind is told on the target step.
TEST_F(WizardWindowTest, TargetStepExcludesTheSource) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  struct Case {
    u32 source, target;
    i32 device, partition;  // the source chosen on the source screen
    bool hosted;
    i32 wantDevice, wantPartition;
  };
  // In the image to disk case the image lies in partition 1 of device 0, and a whole disk is to be
  // overwritten, so device 0 is excluded and the partition plays no part. With a partition as the
  // target, only partition 1 of that device would be ruled out, as in the image to partition case.
  const Case cases[] = {
      {1, 1, 1, -1, false, 1, -1},   // disk to disk
      {1, 2, 0, -1, false, 0, -1},   // disk to partition: the whole disk
      {2, 2, 1, 0, false, 1, 0},     // partition to partition
      {3, 2, 0, 1, false, 0, 1},     // image to partition: where the image lies
      {1, 3, 1, -1, false, 1, -1},   // disk to image
      {2, 3, 0, 1, false, 0, 1},     // partition to image
      {3, 1, 0, 1, false, 0, -1},    // image to disk: the image's device
      {1, 3, 1, -1, true, -1, -1},   // hosted: an image target never excludes
      {2, 3, 0, 1, true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " to " << c.target << (c.hosted ? " hosted" : ""));
    {
      AppLock lock;
      // Each case starts from step 0, so the kinds are set before a selection screen is shown and
      // both later steps are real changes.
      wizard->setStep(0);
      wizard->setCopyKinds(c.source, c.target, false);
      wizard->setStep(1);
      if (c.source == 1) wizard->driveScreen(false)->selectDevice(static_cast<u32>(c.device));
      if (c.source == 2) wizard->partitionScreen(false)->selectPartition(c.device, c.partition);
      if (c.source == 3) wizard->imageScreen(false)->selectLocation(c.device, c.partition);
      // Makes sure the choice took effect; otherwise a wrong exclusion below could come from the
      // source screen and not from the target step.
      ASSERT_EQ(wizard->getSourceDevice(), c.device);
      // The hosted setting matters while step 2 is entered, since the exclusion is worked out
      // there. It is process-wide, so it is put back before the checks and cannot reach the next
      // case.
      Sys::setHostedForTest(c.hosted);
      wizard->setStep(2);
      Sys::setHostedForTest(false);
      // No case expects -2, so a target kind that none of the branches below reads would fail.
      i32 d = -2, p = -2;
      // The comma keeps both assignments under the if. The -1 is the test's own value, as only the
      // device is read from a drive screen.
      if (c.target == 1) d = wizard->driveScreen(true)->excludedDevice(), p = -1;
      if (c.target == 2) {
        d = wizard->partitionScreen(true)->excludedDevice();
        p = wizard->partitionScreen(true)->excludedPartition();
      }
      if (c.target == 3) {
        d = wizard->imageScreen(true)->excludedDevice();
        p = wizard->imageScreen(true)->excludedPartition();
      }
      EXPECT_EQ(d, c.wantDevice);
      EXPECT_EQ(p, c.wantPartition);
    }
  }
}

TEST_F(WizardWindowTest, QueriesForwardToTheScreenOfTheKind) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  AppLock lock;
  wizard->setCopyKinds(2, 2, false);
  wizard->setStep(1);
  wizard->setSourceDevice(1);  // partition 0 of the device
  EXPECT_EQ(wizard->getSourceDevice(), 1);
  EXPECT_EQ(wizard->getSourcePartition(), 0);
  // The number alone decides the place: the choice leaves device 1, set just above, for device 0.
  // Setting a device and then a partition therefore does not combine the two.
  wizard->setSourcePartition(2);  // on device 0
  EXPECT_EQ(wizard->getSourceDevice(), 0);
  EXPECT_EQ(wizard->getSourcePartition(), 2);
  wizard->setTargetDevice(1);
  // The two arrays run side by side: entry 0 of both together names partition 0 of device 1.
  TArray<u32> devices = wizard->getTargetDevices(), parts = wizard->getTargetPartitions();
  ASSERT_EQ(devices.count(), 1u);
  EXPECT_EQ(devices.at(0), 1u);
  EXPECT_EQ(parts.at(0), 0u);
  // The kinds change while step 1 stays shown, and the queries follow the new kinds at once.
  wizard->setCopyKinds(1, 1, false);
  EXPECT_EQ(wizard->getSourcePartition(), -1) << "a disk source has no partition";
  EXPECT_EQ(wizard->getTargetPartitions().count(), 0u);
  wizard->setOption(2, 1);
  EXPECT_EQ(wizard->getOption(2), 1u);
  wizard->setSizeRange2(1, 2);
  u64 a = 0, b = 0;
  wizard->getSizeRange2(&a, &b);
  // 1 + 2 = 3: the sum shows that both values came back, not which is which.
  EXPECT_EQ(a + b, 3u);
  wizard->setProgressRowNumber(0, 42);
  EXPECT_STREQ(wizard->progressPanel()->cell(0)->text()->chars(), "42");
  wizard->setProgressFlag(1);
  EXPECT_EQ(wizard->getProgressFlag(), 1);
  // The view checks answer only for the screen of the side's kind.
  EXPECT_FALSE(wizard->isSourceShowPartitions());
  // The source kind is a disk here, so the partition view setting is not reported even after it
  // has been set.
  wizard->setSourceShowPartitions(true);
  EXPECT_FALSE(wizard->isSourceShowPartitions());
}

TEST_F(WizardWindowTest, ReleasedScreensAreBuiltAnewExistingImageScreensReset) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  go(1, 3, 1);
  Ref<DriveScreen> drive;
  Ref<ImageScreen> image;
  {
    AppLock lock;
    drive = wizard->driveScreen(false);
    image = wizard->imageScreen(true);
    // The name serves as a mark: if it is gone while the object is the same, the screen was reset
    // and not rebuilt.
    image->nameField()->setText(S("name"));
    wizard->setStep(2);
    wizard->setStep(1);  // the existing screens stay; the image screens are reset
    EXPECT_TRUE(sameObject(wizard->driveScreen(false), drive));
    EXPECT_TRUE(sameObject(wizard->imageScreen(true), image));
    EXPECT_STREQ(image->nameField()->text()->chars(), "");
    wizard->setStep(0);
    // Released at step 0, where the content shows the copy type chooser and none of the screens
    // being dropped.
    wizard->releaseScreens();
    EXPECT_FALSE(wizard->driveScreen(false));
    EXPECT_EQ(wizard->getSourceDevice(), 0);
    wizard->setStep(1);
    // Entering step 1 builds the screens of all three kinds for both sides, not just those of the
    // kinds chosen.
    for (bool target : {false, true}) {
      EXPECT_TRUE(wizard->driveScreen(target));
      EXPECT_TRUE(wizard->partitionScreen(target));
      EXPECT_TRUE(wizard->imageScreen(target));
    }
    // The references taken earlier keep the old screens alive, so a new screen cannot come to lie
    // at an old one's address and pass for it.
    EXPECT_FALSE(sameObject(wizard->driveScreen(false), drive));
    EXPECT_FALSE(sameObject(wizard->imageScreen(true), image));
  }
}

// Needs no fixture or window, as helpTopic is called on the class and works from its three numbers
// alone.
TEST(WizardHelp, TopicOfEveryStepAndKind) {
  struct Case {
    u32 step, source, target;
    const char* topic;
  };
  // Step 1 looks at the source kind and step 2 at the target kind. An unknown source kind at step
  // 1, such as 7, and an unknown step, such as 9, lead to the list of topics.
  const Case cases[] = {{0, 3, 3, "tarvik.copytype.hlp"},   {1, 1, 3, "tarvik.srcdrv.hlp"},
                        {1, 2, 1, "tarvik.srcpart.hlp"},    {1, 3, 1, "tarvik.srcimage.hlp"},
                        {1, 7, 1, "tarvik.topics.hlp"},     {2, 1, 1, "tarvik.dstdrv.hlp"},
                        {2, 1, 2, "tarvik.dstpart.hlp"},    {2, 1, 3, "tarvik.dstimage.hlp"},
                        {3, 1, 1, "tarvik.options.hlp"},    {4, 1, 1, "tarvik.copyscreen.hlp"},
                        {9, 1, 1, "tarvik.topics.hlp"}};
  for (const Case& c : cases)
    EXPECT_STREQ(CopyWizard::helpTopic(c.step, c.source, c.target), c.topic) << c.step << c.source << c.target;
}

TEST_F(WizardWindowTest, HelpKeyAtTheImageSourceStep) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  go(3, 1, 1);
  pump();
  ASSERT_TRUE(GuiProbe::key(Key::kF1));
  pump();
  ASSERT_TRUE(HelpViewer::shownPage());
  EXPECT_NE(std::string(HelpViewer::shownPage()->chars()).find("tarvik.srcimage."), std::string::npos)
      << HelpViewer::shownPage()->chars();
}

// The image target waits for the estimates: a dialog while the worker runs, then the target
// step with the estimates on the target image screen.
TEST_F(WizardWindowTest, DriveInformationWait) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open();
  go(1, 3, 1);
  {
    AppLock lock;
    wizard->driveScreen(false)->selectDevice(1);
    // Returns without waiting for the worker, so the step is still 1 right after it.
    wizard->startDriveInfo(DeviceManager::getDevice(1));
    EXPECT_EQ(wizard->getStep(), 1u) << "still the source step";
  }
  // The lock was given up with the block above, so that the event thread can close the dialog and
  // move the step while waitFor polls.
  EXPECT_TRUE(waitFor([&] { return wizard->getStep() == 2; })) << "the target step after the wait";
  EXPECT_FALSE(wizard->driveInfoDialog()) << "the wait dialog is closed";
  std::string estimate = GuiProbe::text(wizard->imageScreen(true)->estimateLabel());
  // Position 0 means that the label begins with the estimate's fixed text; what follows it depends
  // on the disk.
  EXPECT_EQ(estimate.find(uiText(TextId::kImageEstimate)->chars()), 0u) << estimate;
  EXPECT_TRUE(GuiProbe::isShowing(wizard->imageScreen(true)->component()));
}

}  // namespace
