// The composed lines of the copy confirmation, the lock failures, the copy errors, the disk
// signature and the format question, over device lists of real partition tables.
#include "dialogkinds.h"
#include "dialogs_fixture.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

// Checks the text lines composed for the copy confirmation, lock failures, copy and image-target
// errors, the disk signature, the format question and unclean volumes. Most tests call a line
// builder directly and compare its result with resource texts; only the last one opens a real
// confirmation dialog and clicks its start button. The confirmation and format tests first add
// disks through the fixture, because the builders get only device numbers and look the disks up in
// DeviceManager. The values filled in by a test are therefore valid only while those disks stay in
// the list.
const char* const kTwoParts =
    "label: dos\nstart=2048, size=20480, type=c\nstart=22528, size=40960, type=7\nstart=63488, size=30000, type=83\n";

// Keeps the order and number of the lines, so an index found in the result also fits the
// DialogLines it came from.
std::vector<std::string> utf8Lines(const DialogLines& lines) {
  std::vector<std::string> out;
  for (const DialogLine& l : lines) out.push_back(DialogsTest::utf8(l.text));
  return out;
}

// compare() clamps the length to what s holds, so a string shorter than the prefix simply compares
// unequal.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
u32 count(const std::string& s, char c) { return static_cast<u32>(std::count(s.begin(), s.end(), c)); }

// Builds confirmation values for up to nine partition targets. The shared table has three
// partitions in spite of its name, back to back from sector 2048 to 93487, so it fits the 100000
// sectors of each disk.
class Lines : public DialogsTest {
 protected:
  // Targets: partitions 1 to 3 of three disks, in disk order, as many as asked for.
  CopyConfirmValues partitionTargets(u32 n) {
    CopyConfirmValues v;
    v.sourceKind = 2;
    v.sourceDevice = static_cast<i32>(addDisk(100000, kTwoParts, "Source"));
    v.sourcePartition = 0;
    const u32 disks[3] = {addDisk(100000, kTwoParts, "A"), addDisk(100000, kTwoParts, "B"), addDisk(100000, kTwoParts, "C")};
    v.targetKind = 2;
    // Needs n of at most 9, since disks has three entries. Target 7, for example, is disk 7 / 3 =
    // 2 and partition 7 % 3 = 1, both counted from 0.
    for (u32 i = 0; i < n; ++i) {
      v.targetDevices.append(disks[i / 3]);
      v.targetPartitions.append(i % 3);
    }
    // The single target fields repeat the first entry of the lists, so both describe the same
    // choice.
    v.targetDevice = static_cast<i32>(disks[0]);
    v.targetPartition = 0;
    v.targetCount = n;
    return v;
  }
};

TEST_F(Lines, NineTargetsOnSeveralDisksStandFiveAndFourUnderOneAnother) {
  const std::string label = t(TextId::kCommonPartitions) + ": ";
  // 8 and 9 are the two sides of the limit: eight pairs still stand on one line, nine are split
  // into five and four.
  for (u32 n : {8u, 9u}) {
    SCOPED_TRACE(n);
    const CopyConfirmValues v = partitionTargets(n);
    const DialogLines lines = copyConfirmLines(v);
    const std::vector<std::string> text = utf8Lines(lines);
    auto first = std::find_if(text.begin(), text.end(), [&](const std::string& s) { return startsWith(s, label); });
    ASSERT_NE(first, text.end());
    if (n == 8) {
      EXPECT_EQ(count(*first, '#'), 8u);
      EXPECT_EQ(count(*(first + 1), '#'), 0u) << "all on one line";
    } else {
      EXPECT_EQ(count(*first, '#'), 5u);
      // The original line is fetched by the same index, because the filler has to be examined
      // character by character before any conversion to UTF-8.
      const DialogLine& second = lines[static_cast<size_t>(first - text.begin()) + 1];
      EXPECT_EQ(count(utf8(second.text), '#'), 4u);
      // The second line starts under the first pair: a filler as wide as the label.
      Ref<String> s = second.text;
      // Counts the leading 0x80 filler characters. The cast to u8 makes the comparison work
      // whether or not the character type is signed.
      u32 fill = 0;
      while (fill < s->length() && static_cast<u8>(s->charAt(fill)) == 0x80) ++fill;
      // The alignment is a matter of drawn width, not of the number of characters, so both sides
      // are measured in the normal font.
      EXPECT_EQ(fontNormal()->width(s->substring(0, fill)), fontNormal()->width(labelled(TextId::kCommonPartitions)));
      EXPECT_EQ(s->charAt(fill), '#');
    }
    // Each pass adds four disks of its own, so the list is reset before the next pass adds its
    // four.
    DeviceManager::reset();
  }
}

TEST_F(Lines, TheSizeWarningStandsOnlyForALargerSourceWithoutResizeAndNotForImages) {
  // The source has 200000 sectors; the targets are one of half that size and one of exactly the
  // same size, which is the limit at which the warning must vanish.
  const u32 big = addDisk(200000, "", "Big"), small = addDisk(100000, "", "Small"), same = addDisk(200000, "", "Same");
  CopyConfirmValues v;
  v.sourceDevice = static_cast<i32>(big);
  v.targetCount = 1;
  v.targetDevices.append(small);
  // This value in the partition list goes with a target that is a whole disk.
  v.targetPartitions.append(0xFFFFFFFFu);
  v.targetDevice = static_cast<i32>(small);
  const std::string larger = t(TextId::kConfirmLargerOne);
  // Finds the warning by its text and checks its style and colour on the way. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  auto warned = [&](const CopyConfirmValues& values) {
    for (const DialogLine& l : copyConfirmLines(values))
      if (utf8(l.text) == larger) {
        EXPECT_EQ(l.style, DialogLine::kColoredBold);
        EXPECT_EQ(l.color, 0x800000u);
        return true;
      }
    return false;
  };
  EXPECT_TRUE(warned(v));
  const std::vector<std::string> text = utf8Lines(copyConfirmLines(v));
  // The loss named is the difference between source and target: 200000 - 100000 = 100000 sectors.
  const std::string lost = t(TextId::kConfirmLostBefore) + utf8(formatSectorsMB(100000)) + t(TextId::kConfirmLostAfter);
  EXPECT_NE(std::find(text.begin(), text.end(), lost), text.end());
  CopyConfirmValues resized = v;
  resized.resize = true;
  EXPECT_FALSE(warned(resized));
  CopyConfirmValues equal = v;
  // Both the list entry and the single target field must change, or the values would name two
  // different targets.
  equal.targetDevices.at(0) = same;
  equal.targetDevice = static_cast<i32>(same);
  EXPECT_FALSE(warned(equal));
  CopyConfirmValues image = v;
  // The device fields still name the small disk, so it is the target kind alone that silences the
  // warning.
  image.targetKind = 3;
  image.targetImageName = S("backup");
  EXPECT_FALSE(warned(image));
  const std::vector<std::string> imageText = utf8Lines(copyConfirmLines(image));
  EXPECT_NE(std::find(imageText.begin(), imageText.end(), "Image: backup"), imageText.end());
  EXPECT_EQ(std::find(imageText.begin(), imageText.end(), t(TextId::kConfirmQuestion)), imageText.end());
}

TEST_F(Lines, TheSmallestOfSeveralTargetDisksAndTheSourceRangeCount) {
  // The first target, 300000 sectors, has room for the source; only the second, 120000, is too
  // small. Looking at targetDevice alone would miss the warning.
  const u32 source = addDisk(150000), a = addDisk(300000), b = addDisk(120000);
  CopyConfirmValues v;
  v.sourceDevice = static_cast<i32>(source);
  v.targetDevice = static_cast<i32>(a);
  v.targetCount = 2;
  v.targetDevices.append(a);
  v.targetDevices.append(b);
  v.targetPartitions.append(0xFFFFFFFFu);
  v.targetPartitions.append(0xFFFFFFFFu);
  const std::string larger = t(TextId::kConfirmLargerSeveral);
  std::vector<std::string> text = utf8Lines(copyConfirmLines(v));
  EXPECT_NE(std::find(text.begin(), text.end(), larger), text.end()) << "150000 sectors onto 120000";
  EXPECT_NE(std::find(text.begin(), text.end(), t(TextId::kCommonDisks) + ": " + utf8(formatIndexList(v.targetDevices))),
            text.end());
  v.sourceRangeSet = true;
  v.sourceRangeFirst = 1000;
  // Both ends belong to the range: 100999 - 1000 + 1 = 100000 sectors, which fit the smaller
  // target of 120000. The size of the range, not of the whole disk, decides.
  v.sourceRangeLast = 100999;  // 100000 sectors
  text = utf8Lines(copyConfirmLines(v));
  EXPECT_EQ(std::find(text.begin(), text.end(), larger), text.end());
  const std::string range = t(TextId::kCommonSectorRange) + ": 1000 " + t(TextId::kCommonRangeTo) + " 100999 (" +
                            utf8(formatSectorsMB(100000)) + " MB) ";
  EXPECT_NE(std::find(text.begin(), text.end(), range), text.end());
}

TEST_F(Lines, LockFailuresNameEveryLetter) {
  // Each character of the string is one drive letter. Several letters are joined by a slash in the
  // source's line but only by blanks in the target's line further down.
  std::vector<std::string> s = utf8Lines(sourceLockFailedLines(S("CD"), false, 1));
  EXPECT_EQ(s[0], t(TextId::kLockSeveralBefore) + "C: / D: " + t(TextId::kLockSeveralRead));
  EXPECT_EQ(s[3], t(TextId::kLockWithoutLock));
  s = utf8Lines(sourceLockFailedLines(S("C"), true, 3));
  EXPECT_EQ(s[0], t(TextId::kLockOneBefore) + "C: " + t(TextId::kLockOneRead));
  EXPECT_EQ(s[3], t(TextId::kLockWithoutLockLumora));
  // The size is asserted before index 5 is read; the note about images is expected with 3 as the
  // last argument.
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[5], t(TextId::kLockImageNote));
  s = utf8Lines(targetLockFailedLines(S("EF")));
  EXPECT_EQ(s[0], t(TextId::kLockSeveralBefore) + "E: F: " + t(TextId::kLockSeveralWrite));
  s = utf8Lines(targetLockFailedLines(S("E")));
  EXPECT_EQ(s[0], t(TextId::kLockOneBefore) + "E: " + t(TextId::kLockOneWrite));
}

TEST_F(Lines, CopyErrorsAndImageTargetErrorsByCode) {
  struct Row {
    u32 code, sourceKind, targetKind;
    std::vector<u32> ids;
  };
  // The code selects the reason and the kinds select the line before it. With the top bit set,
  // 0x1000 loses its advice to make room. Where both kinds are 3, the line about writing the image
  // wins over the one about restoring it, and 0x2000 gives no line at all.
  const Row rows[] = {
      {0x1000, 1, 1, {TextId::kCopyErrorNoSpace, TextId::kCopyErrorMakeRoom}},
      {0x80001000u, 1, 1, {TextId::kCopyErrorNoSpace}},
      {0x1001, 1, 3, {TextId::kCopyErrorWritingImage, TextId::kCopyErrorNoSpace}},
      {0x80001002u, 3, 1, {TextId::kCopyErrorRestoringImage, TextId::kCopyErrorExists}},
      {0x1003, 1, 1, {TextId::kCopyErrorRestoreSetup}},
      {0x80001004u, 3, 3, {TextId::kCopyErrorWritingImage, TextId::kCopyErrorOpenFailed}},
      {0x2000, 1, 1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    std::vector<std::string> want;
    for (u32 id : r.ids) want.push_back(t(id));
    EXPECT_EQ(utf8Lines(copyErrorLines(r.code, r.sourceKind, r.targetKind)), want);
  }
  EXPECT_EQ(utf8Lines(imageTargetErrorLines(0x1001)),
            (std::vector<std::string>{t(TextId::kImageTargetLine), t(TextId::kImageTargetNoSpace)}));
  EXPECT_EQ(utf8Lines(imageTargetErrorLines(0x80001004u)),
            (std::vector<std::string>{t(TextId::kImageTargetLine), t(TextId::kImageTargetUnusable)}));
  // A code without a text of its own still gives the general first line.
  EXPECT_EQ(utf8Lines(imageTargetErrorLines(1)), std::vector<std::string>{t(TextId::kImageTargetLine)});
}

TEST_F(Lines, TheSignatureIsFourBytesInHexEachFollowedByABlank) {
  // The lowest byte comes first, as it lies on a little-endian disk: 0xFF0A0B0C gives 0C, 0B, 0A,
  // FF. The blank after the last byte is part of the text.
  EXPECT_EQ(utf8(signatureText(0xFF0A0B0Cu)), "0C 0B 0A FF ");
  EXPECT_EQ(utf8(signatureText(0)), "00 00 00 00 ");
}

TEST_F(Lines, TheFormatQuestionNamesItsTargets) {
  const u32 d = addDisk(100000, kTwoParts, "Store");
  TArray<u32> devices, partitions;
  devices.append(d);
  // Partitions count from 0, so this is the second entry of the table.
  partitions.append(1);
  std::vector<std::string> s = utf8Lines(formatQuestionLines(devices, partitions));
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0], t(TextId::kFormatqEraseOne));
  EXPECT_EQ(s[4], t(TextId::kFormatqDisk) + utf8(formatDiskEntry(DeviceManager::getDevice(d), d)));
  EXPECT_EQ(s[5], t(TextId::kFormatqPartition) +
                      utf8(formatPartitionEntry(DeviceManager::getDevice(d)->partition(1), 1)));
  devices.append(d);
  partitions.append(0);
  s = utf8Lines(formatQuestionLines(devices, partitions));
  // One line fewer than for a single target: the disk line and the partition line give way to one
  // list of index pairs.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0], t(TextId::kFormatqEraseSeveral));
  EXPECT_EQ(s[4], t(TextId::kFormatqPartitions) + utf8(formatIndexPairList(devices, partitions)));
}

TEST_F(Lines, DirtyVolumesSayWhatStillWorks) {
  auto ids = [](std::initializer_list<u32> l) {
    std::vector<std::string> v;
    for (u32 id : l) v.push_back(t(id));
    return v;
  };
  // With the first argument true there is no FAT line. Otherwise the second argument chooses
  // between the write and the read line, and the read case also gets a risk line at the end.
  EXPECT_EQ(utf8Lines(dirtyVolumeLines(true, true)), ids({TextId::kDirtyLine1, TextId::kDirtyCheck, TextId::kDirtyRestart}));
  EXPECT_EQ(utf8Lines(dirtyVolumeLines(false, true)),
            ids({TextId::kDirtyLine1, TextId::kDirtyFatWrite, TextId::kDirtyCheck, TextId::kDirtyRestart}));
  EXPECT_EQ(utf8Lines(dirtyVolumeLines(false, false)), ids({TextId::kDirtyLine1, TextId::kDirtyFatRead, TextId::kDirtyCheck,
                                                            TextId::kDirtyRestart, TextId::kDirtyFatReadRisk}));
}

TEST_F(Lines, TheConfirmationOpensWithItsLinesAndButtons) {
  const u32 source = addDisk(100000, kTwoParts, "Source"), target = addDisk(100000, kTwoParts, "Target");
  CopyConfirmValues v;
  v.sourceDevice = static_cast<i32>(source);
  v.targetDevice = static_cast<i32>(target);
  v.targetCount = 1;
  v.targetDevices.append(target);
  v.targetPartitions.append(0xFFFFFFFFu);
  {
    // The inner scope releases the lock before pump() runs.
    AppLock lock;
    openCopyConfirmDialog(frame, app, v);
  }
  pump();
  Ref<StdDialog> d = keptDialog(DialogKind::kCopyConfirm);
  EXPECT_TRUE(shows(d, t(TextId::kCommonDisk) + ": " + utf8(formatDiskEntry(DeviceManager::getDevice(source), source))));
  EXPECT_TRUE(shows(d, t(TextId::kConfirmOverwriteOne)));
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-confirm.png").c_str()));
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kConfirmStart).c_str())));
  pump();
  // The whole call list is compared, so a second start or any other recorded call would fail here
  // too.
  EXPECT_EQ(app->calls(), std::vector<std::string>{"startCopy(1,1)"});
}

}  // namespace
}  // namespace dlgtest
