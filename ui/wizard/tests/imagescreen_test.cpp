// The image selection screen: its rows, the name field, the used-areas toggle, the free space
// against the estimate and the check of the chosen target, over the platform's disks and images
// the engine writes.
#include "app/devices/devicemanager.h"
#include "disk/medium.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "lib/gui/core/app.h"
#include "screenparts.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"
#include "ui/wizard/imagescreen.h"
#include "wizardpage.h"

namespace {

using namespace wiztest;

// Disk A: FAT "ALPHA" of 3 MiB and FAT of 4 MiB; disk B: a partition without a file system and
// FAT "BETA" of 4 MiB. Rows: header A, A0, A1, A2 (free), header B, B0, B1, B2 (free).
std::vector<DiskSpec> imageDisks() {
  return {{16384, "start=2048, size=6144, type=c\nstart=8192, size=8192, type=c\n", "ALPHA"},
          {16384, "start=2048, size=6144, type=83\nstart=8192, size=8192, type=c\n", "BETA"}};
}

class ImageScreenTest : public WizardTest {
 protected:
  void open(bool target) {
    AppLock lock;
    listener = makeRef<FakeSelection>();
    screen = ImageScreen::create(listener, target);
  }
  // Writes an image of disk B's FAT partition under the name into partition p of disk A.
  void storeImage(const char* name, u32 p) {
    Ref<Medium> source = makeRef<Medium>(), target = makeRef<Medium>();
    source->device = DeviceManager::getDevice(1)->partition(1);
    source->start = Medium::kWholeDevice;
    target->device = DeviceManager::getDevice(0)->partition(p);
    target->start = Medium::kWholeDevice;
    Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
    targets->append(target);
    Ref<BackupSettings> settings = BackupSettings::create();
    settings->setName(S(name));
    settings->setUsedAreasOnly(true);
    Ref<CopyTask> task = ImagingCopyTask::createImage(source, targets, settings);
    ASSERT_TRUE(task);
    task->start();
    ASSERT_TRUE(waitFor([&] { return task->isFinished(); }));
    ASSERT_EQ(task->errorCode(), 0u);
  }
  u32 validate() {
    AppLock lock;
    u32 code = 0;
    return screen->validateTarget(&code) ? 0 : code;
  }
  Ref<FakeSelection> listener;
  Ref<ImageScreen> screen;
};

TEST_F(ImageScreenTest, RowsPairsAndStates) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open(false);
  AppLock lock;
  const i32 pairs[][2] = {{-1, -1}, {0, 0}, {0, 1}, {0, 2}, {-1, -1}, {1, 0}, {1, 1}, {-1, -1}};
  for (u32 r = 0; r < 8; ++r) {
    i32 d, p;
    screen->rowToItem(r, &d, &p);
    EXPECT_EQ(d, pairs[r][0]) << "row " << r;
    EXPECT_EQ(p, pairs[r][1]) << "row " << r;
  }
  EXPECT_EQ(screen->rowOf(1, 0), 5);
  EXPECT_EQ(screen->rowOf(-1, 0), -1);
  // Header rows and free areas cannot be chosen.
  std::vector<bool> enabled;
  for (u32 r = 0; r < screen->locations()->rowCount(); ++r) enabled.push_back(screen->locations()->isRowEnabled(r));
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, false, false, true, false}));
}

TEST_F(ImageScreenTest, TargetRowsTellTheFreeSpace) {
  ASSERT_TRUE(withDisks(imageDisks()));
  open(true);
  AppLock lock;
  std::string free = std::string(" ") + uiText(TextId::kImageFree)->chars();
  auto text = [&](u32 r) { return std::string(screen->locations()->rowText(r)->chars()); };
  EXPECT_NE(text(1).find(free), std::string::npos) << text(1);
  EXPECT_EQ(text(5).find(free), std::string::npos) << "no file system: no free space " << text(5);
  EXPECT_NE(text(6).find(free), std::string::npos) << text(6);
}

TEST_F(ImageScreenTest, NameFilter) {
  Ref<ImageNameFilter> f = ImageNameFilter::create();
  struct Case {
    u8 ch;
    bool taken;
  };
  const Case cases[] = {{'a', true},  {'Z', true},  {'0', true},  {'_', true},  {'-', true},  {'\'', true},
                        {'(', true},  {')', true},  {'{', true},  {'}', true},  {'!', true},  {0x80, true},
                        {0x81, true}, {0xE9, true}, {0xFF, true}, {'.', false}, {' ', false}, {'/', false},
                        {'\\', false}, {0, false},  {1, false},   {'\t', false}, {'\n', false}, {0x1F, false},
                        {0x7F, false}};
  for (const Case& c : cases) EXPECT_EQ(f->accept(c.ch), c.taken ? c.ch : 0) << "character " << u32{c.ch};
}

TEST_F(ImageScreenTest, TypedNameAndPlaceholders) {
  ASSERT_TRUE(withDisks(imageDisks()));
  open(true);
  show(screen->component());
  pump();
  clickRow(screen->locations(), 1);  // FAT on disk A
  ASSERT_TRUE(GuiProbe::click(screen->nameField()));
  ASSERT_TRUE(GuiProbe::type("my disk.v1/x"));
  pump();
  EXPECT_EQ(GuiProbe::text(screen->nameField()), "mydiskv1x");
  EXPECT_TRUE(screen->hasValidSelection());
  int changes = listener->changes;
  clickRow(screen->locations(), 5);  // no file system: a placeholder in the disabled field
  EXPECT_GT(listener->changes, changes);
  EXPECT_FALSE(GuiProbe::isEnabled(screen->nameField()));
  EXPECT_EQ(GuiProbe::text(screen->nameField())[0], '<');
  EXPECT_FALSE(screen->hasValidSelection());
  clickRow(screen->locations(), 6);  // FAT again: the name comes back
  EXPECT_TRUE(GuiProbe::isEnabled(screen->nameField()));
  EXPECT_EQ(GuiProbe::text(screen->nameField()), "mydiskv1x");
  EXPECT_TRUE(screen->hasValidSelection());
  AppLock lock;
  EXPECT_STREQ(screen->getImageName()->chars(), "mydiskv1x");
}

TEST_F(ImageScreenTest, RawImageTurnsTheUsedAreasOff) {
  ASSERT_TRUE(withDisks(imageDisks()));
  open(true);
  show(screen->component());
  pump();
  ASSERT_TRUE(GuiProbe::click(screen->usedAreasToggle()->component()));
  pump();
  EXPECT_TRUE(screen->isUsedAreasChecked());
  // Nothing is chosen: the free space is not shown (and nothing is looked up).
  ASSERT_TRUE(GuiProbe::click(screen->rawCheck()));
  pump();
  EXPECT_TRUE(screen->isRawImage());
  EXPECT_FALSE(screen->isUsedAreasChecked());
  EXPECT_FALSE(GuiProbe::describe(screen->usedAreasCheck()).checked);
  EXPECT_FALSE(GuiProbe::isEnabled(screen->usedAreasToggle()->component()));
  EXPECT_FALSE(GuiProbe::isEnabled(screen->usedAreasCheck()));
  EXPECT_EQ(GuiProbe::text(screen->freeSpaceLabel()), "");
  ASSERT_TRUE(GuiProbe::click(screen->rawCheck()));
  pump();
  EXPECT_TRUE(GuiProbe::isEnabled(screen->usedAreasToggle()->component()));
  EXPECT_TRUE(GuiProbe::isEnabled(screen->usedAreasCheck()));
  clickRow(screen->locations(), 2);
  std::string free = GuiProbe::text(screen->freeSpaceLabel());
  EXPECT_EQ(free.find(uiText(TextId::kImageFreeSpace)->chars()), 0u) << free;
}

TEST_F(ImageScreenTest, FreeSpaceAgainstTheEstimate) {
  ASSERT_TRUE(withDisks(imageDisks()));
  open(true);
  show(screen->component());
  pump();
  Ref<DriveInfoWorker> worker;
  {
    AppLock lock;
    // The estimate of all of disk B (8 MiB) is above the room in A1 (4 MiB); its used areas (the
    // 3 MiB partition without a file system and a little of BETA) are not.
    worker = DriveInfoWorker::start(DeviceManager::getDevice(1), nullptr);
    ASSERT_TRUE(worker);
  }
  ASSERT_TRUE(waitFor([&] { return worker->isDone(); }));
  {
    AppLock lock;
    screen->setDriveInfo(worker);
    screen->setEstimates(DeviceManager::getDevice(1));
  }
  clickRow(screen->locations(), 2);
  EXPECT_EQ(GuiProbe::text(screen->estimateLabel()),
            std::string(uiText(TextId::kImageEstimate)->chars()) + formatSizeUnit(worker->getEstimate2())->chars());
  {
    AppLock lock;
    EXPECT_EQ(screen->freeSpaceLabel()->textColor(), 0x800000u) << "too little room for every sector";
  }
  ASSERT_TRUE(GuiProbe::click(screen->usedAreasToggle()->component()));
  pump();
  AppLock lock;
  EXPECT_EQ(screen->appliedEstimate(), worker->getEstimate1());
  EXPECT_EQ(screen->freeSpaceLabel()->textColor(), 0u) << "room for the used areas";
}

// The check of the chosen locations goes in this order: a device that is gone, an image of that
// name, a location that cannot store images, too little room for the estimate.
TEST_F(ImageScreenTest, ValidateTargetCodesInOrder) {
  ASSERT_TRUE(withDisks(imageDisks()));
  ASSERT_NO_FATAL_FAILURE(storeImage("kept", 1));
  open(true);
  show(screen->component());
  pump();
  ASSERT_TRUE(GuiProbe::click(screen->multiCheck()));
  pump();
  clickRow(screen->locations(), 2);  // A1, which holds "kept"
  clickRow(screen->locations(), 5);  // B0, no file system
  {
    AppLock lock;
    screen->nameField()->setEnabled(true);
    screen->nameField()->setText(S("KEPT"));  // names compare without regard to case
  }
  EXPECT_EQ(validate(), ImageScreen::kImageExists);
  {
    AppLock lock;
    screen->nameField()->setText(S("fresh"));
  }
  EXPECT_EQ(validate(), ImageScreen::kCannotStore);
  clickRow(screen->locations(), 5);  // B0 off again: A1 alone
  EXPECT_EQ(validate(), 0u) << "without a drive-information worker the room is not compared";
  Ref<DriveInfoWorker> worker;
  {
    AppLock lock;
    worker = DriveInfoWorker::start(DeviceManager::getDevice(1), nullptr);
  }
  ASSERT_TRUE(waitFor([&] { return worker->isDone(); }));
  {
    AppLock lock;
    screen->setDriveInfo(worker);
    screen->setEstimates(DeviceManager::getDevice(1));
  }
  EXPECT_EQ(validate(), ImageScreen::kNoSpace);
  clickRow(screen->locations(), 5);  // B0 again: the second pass goes pair by pair, A1 first
  EXPECT_EQ(validate(), ImageScreen::kNoSpace);
  clickRow(screen->locations(), 5);
  ASSERT_TRUE(GuiProbe::click(screen->usedAreasToggle()->component()));
  pump();
  EXPECT_EQ(validate(), 0u) << "the used areas fit";
  {
    AppLock lock;
    screen->nameField()->setText(S("kept"));
    DeviceManager::reset();  // the chosen devices are gone
  }
  EXPECT_EQ(validate(), ImageScreen::kDeviceGone);
}

TEST_F(ImageScreenTest, SourceListsTheImagesOfALocation) {
  ASSERT_TRUE(withDisks(imageDisks()));
  ASSERT_NO_FATAL_FAILURE(storeImage("first", 0));
  ASSERT_NO_FATAL_FAILURE(storeImage("second", 0));
  open(false);
  show(screen->component());
  pump();
  EXPECT_FALSE(screen->hasValidSelection());
  clickRow(screen->locations(), 1);
  std::vector<std::string> rows = WizardTest::rows(screen->images());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find("first - "), 0u) << rows[0];
  EXPECT_EQ(rows[1].find("second - "), 0u) << rows[1];
  clickRow(screen->images(), 1);
  EXPECT_TRUE(screen->hasValidSelection());
  {
    AppLock lock;
    EXPECT_STREQ(stripImgExtension(screen->getImageName())->chars(), "second");
    ASSERT_TRUE(screen->getSourceImage());
  }
  std::string details = allText(screen->details()->component());
  EXPECT_NE(details.find("'second'"), std::string::npos) << details;
  // The same location again rebuilds nothing: the image stays chosen.
  {
    AppLock lock;
    screen->showLocation(DeviceManager::getDevice(0), 0);
  }
  EXPECT_EQ(selection(screen->images()), (std::vector<u32>{1}));
  clickRow(screen->locations(), 2);  // a location without images
  rows = WizardTest::rows(screen->images());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::string(uiText(TextId::kImageNoneFound)->chars()));
  EXPECT_FALSE(screen->hasValidSelection());
  clickRow(screen->locations(), 5);  // no file system
  rows = WizardTest::rows(screen->images());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::string(uiText(TextId::kImageNoFileSystem)->chars()));
}

TEST_F(ImageScreenTest, ResetEmptiesTheTargetScreen) {
  ASSERT_TRUE(withDisks(imageDisks()));
  open(true);
  show(screen->component());
  pump();
  clickRow(screen->locations(), 2);
  ASSERT_TRUE(GuiProbe::click(screen->nameField()));
  ASSERT_TRUE(GuiProbe::type("name"));
  ASSERT_TRUE(GuiProbe::click(screen->rawCheck()));
  pump();
  {
    AppLock lock;
    screen->reset();
  }
  pump();
  EXPECT_EQ(GuiProbe::text(screen->nameField()), "");
  EXPECT_FALSE(screen->isRawImage());
  EXPECT_TRUE(selection(screen->locations()).empty());
  EXPECT_EQ(GuiProbe::text(screen->freeSpaceLabel()), "");
  EXPECT_TRUE(GuiProbe::isEnabled(screen->usedAreasCheck())) << "the raw check's event enables the toggle again";
}

// A host volume's label or file-system name of "n/a" is none, in either case.
TEST(ScreenParts, HostMarkerForNoneInAnyCase) {
  for (const char* none : {"n/a", "N/A", "N/a", ""}) {
    EXPECT_TRUE(screenparts::isMissing(S(none), true)) << none;
  }
  EXPECT_TRUE(screenparts::isMissing(nullptr, true));
  EXPECT_FALSE(screenparts::isMissing(S("n/a"), false)) << "a file system's own label is taken as it stands";
  EXPECT_FALSE(screenparts::isMissing(S("DATA"), true));
}

}  // namespace
