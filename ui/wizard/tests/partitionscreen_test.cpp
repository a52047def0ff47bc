// The partition selection screen over the platform's disks.
#include "app/devices/devicemanager.h"
#include "lib/gui/core/app.h"
#include "screenparts.h"
#include "ui/base/resources.h"
#include "ui/wizard/partitionscreen.h"
#include "wizardpage.h"

namespace {

using namespace wiztest;

// Checks how the partition list turns flat row numbers into pairs of device and partition, which
// rows may be chosen, and in what order several choices are handed out. The disks are published
// with withDisks before open builds the screen, since the rows are expected to be there as soon as
// it returns. A row is either a disk's header or one entry of that disk, and -1 stands for "none"
// in both halves of a pair. Excluding the copy's source disables rows and can take away the
// current selection.
class PartitionScreenTest : public WizardTest {
 protected:
  // The lock ends with this method, so a test can go on to show the window, pump and click without
  // holding it.
  void open(bool target) {
    AppLock lock;
    listener = makeRef<FakeSelection>();
    screen = PartitionScreen::create(listener, target);
  }
  Ref<FakeSelection> listener;
  Ref<PartitionScreen> screen;
};

// Disks of three list entries (two partitions and the free area before them) and of two.
TEST_F(PartitionScreenTest, RowsAndPairs) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open(false);
  AppLock lock;
  ASSERT_EQ(DeviceManager::getDevice(0)->partitionCount(), 3u);
  ASSERT_EQ(DeviceManager::getDevice(1)->partitionCount(), 2u);
  // One header row for a disk plus its entries: (1 + 3) + (1 + 2) = 7.
  ASSERT_EQ(screen->list()->rowCount(), 7u);
  struct Row {
    i32 device, partition;
  };
  // Rows 7 and 8 lie past the end and must give the same (-1, -1) as a header row.
  const Row rows[] = {{-1, -1}, {0, 0}, {0, 1}, {0, 2}, {-1, -1}, {1, 0}, {1, 1}, {-1, -1}, {-1, -1}};
  for (u32 r = 0; r < 9; ++r) {
    // 7 is no expected answer, so an output that rowToItem leaves unwritten fails the comparison.
    i32 d = 7, p = 7;
    screen->rowToItem(r, &d, &p);
    EXPECT_EQ(d, rows[r].device) << "row " << r;
    EXPECT_EQ(p, rows[r].partition) << "row " << r;
    // Header rows give no device to map back, so the round trip is checked for entry rows.
    if (d >= 0) {
      EXPECT_EQ(screen->rowOf(d, p), static_cast<i32>(r));
    }
  }
  // Device 0 takes rows 0 to 3, device 1's header is row 4, so its entry 0 is row 5.
  EXPECT_EQ(screen->rowOf(1, 0), 5);
  EXPECT_EQ(screen->rowOf(1, -1), 4) << "the whole device: its header row";
  EXPECT_EQ(screen->rowOf(-1, 0), -1);
  screen->selectPartition(1, 1);
  EXPECT_EQ(screen->getSelectedDevice(), 1);
  EXPECT_EQ(screen->getSelectedPartition(), 1);
  screen->selectPartition(1, -1);  // a header row cannot be chosen
  EXPECT_EQ(screen->getSelectedDevice(), -1);
  EXPECT_EQ(screen->getSelectedPartition(), -1);
  // Header rows are disabled, partition rows (free areas too) enabled.
  std::vector<bool> enabled;
  for (u32 r = 0; r < 7; ++r) enabled.push_back(screen->list()->isRowEnabled(r));
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, false, true, true}));
}

TEST_F(PartitionScreenTest, ExcludedSource) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open(true);
  struct Case {
    i32 device, partition;
    std::vector<bool> enabled;
  };
  // The flags run over rows 0 to 6; headers 0 and 4 stay off throughout. Each exclusion replaces
  // the one before: after (0, -1) turned off rows 1 to 3, (0, 1) leaves just row 2 off among them.
  const Case cases[] = {
      {0, -1, {false, false, false, false, false, true, true}},  // the whole source disk
      {0, 1, {false, true, false, true, false, true, true}},     // one partition
      {1, 0, {false, true, true, true, false, false, true}},
      {-1, -1, {false, true, true, true, false, true, true}},
  };
  for (const Case& c : cases) {
    {
      AppLock lock;
      screen->setExcluded(c.device, c.partition);
    }
    EXPECT_EQ(enabledRows(screen->list()), c.enabled) << c.device << ", " << c.partition;
  }
  AppLock lock;
  // The last case lifted the exclusion, so row 2 can be chosen again here.
  screen->selectPartition(0, 1);
  EXPECT_EQ(screen->getSelectedPartition(), 1);
  screen->setExcluded(0, 1);  // a disabled row is also deselected
  EXPECT_EQ(screen->getSelectedPartition(), -1);
}

TEST_F(PartitionScreenTest, NoEnabledPartitionRowDisablesNext) {
  // One disk alone: the entries of a second one would stay enabled and keep a row selectable.
  ASSERT_TRUE(withDisks({twoDisks()[0]}));
  open(true);
  AppLock lock;
  EXPECT_TRUE(screen->hasSelectableRow());
  screen->setExcluded(0, -1);
  EXPECT_FALSE(screen->hasSelectableRow());
}

TEST_F(PartitionScreenTest, SeveralPartitionsSortedByRow) {
  ASSERT_TRUE(withDisks(twoDisks()));
  open(true);
  show(screen->component());
  pump();
  ASSERT_TRUE(GuiProbe::click(screen->multiCheck()));
  pump();
  // Clicked against the row order: (1, 0), then (0, 1), then (0, 0). Sorted by row they read (0,
  // 0), (0, 1), (1, 0).
  for (u32 r : {5u, 2u, 1u}) clickRow(screen->list(), r);
  AppLock lock;
  // The two arrays run in parallel: the same index in both names one chosen partition.
  TArray<u32> devices = screen->getSelectedDevices(true), parts = screen->getSelectedPartitions(true);
  ASSERT_EQ(devices.count(), 3u);
  EXPECT_EQ((std::vector<u32>{devices.at(0), devices.at(1), devices.at(2)}), (std::vector<u32>{0, 0, 1}));
  EXPECT_EQ((std::vector<u32>{parts.at(0), parts.at(1), parts.at(2)}), (std::vector<u32>{0, 1, 0}));
  EXPECT_EQ(screen->getSelectedPartitions(false).at(0), 0u) << "unsorted: in the order chosen (1, 0)";
  EXPECT_EQ(screen->getSelectedDevices(false).at(0), 1u);
  EXPECT_GE(listener->changes, 3);
}

// A free area stands without the word for a partition, in blanks of the same width, so that its
// columns line up with the partition rows.
TEST_F(PartitionScreenTest, FreeAreaRowsLineUp) {
  ASSERT_TRUE(withDisks(twoDisks()));
  AppLock lock;
  Ref<Disk> a = DeviceManager::getDevice(0);
  Ref<Partition> partition = a->partition(0), free = a->partition(2);
  ASSERT_TRUE(free->isFreeSpace());
  Ref<String> word = screenparts::partitionPrefix(partition), blanks = screenparts::partitionPrefix(free);
  EXPECT_EQ(std::string(word->chars()), std::string("        ") + uiText(60)->chars() + " ");
  // The widths are compared as drawn in the bold font; the two strings need not have the same
  // number of characters.
  EXPECT_EQ(fontBold()->width(blanks), fontBold()->width(word));
  // The cast keeps the comparison with 0x80 right even where the character type is signed.
  for (u32 i = 0; i < blanks->length(); ++i)
    EXPECT_TRUE(blanks->charAt(i) == ' ' || static_cast<u8>(blanks->charAt(i)) == 0x80) << i;
}

}  // namespace
