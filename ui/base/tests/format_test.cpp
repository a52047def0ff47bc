// The text forms of sizes, times, speeds and list entries, as tables of worked examples in the
// languages whose separators differ; padded list rows measured in the program's own fonts.
#include <gtest/gtest.h>

#include "basekit/sys.h"
#include "disk/medium.h"
#include "disk/partition.h"
#include "disk/tokenizer.h"
#include "fixtures.h"
#include "svc/disk/devices.h"
#include "ui/base/format.h"
#include "uitest.h"

using uitest::str;

namespace {

// The language is a shared setting, so it is put back to English on both sides of a test; a test
// that switches it, even one that stops at a failed assertion, does not affect the next.
class Format : public ::testing::Test {
 protected:
  void SetUp() override { uitest::useLanguage("en"); }
  void TearDown() override { uitest::useLanguage("en"); }
};

TArray<u32> arr(std::initializer_list<u32> v) {
  TArray<u32> a;
  for (u32 x : v) a.append(x);
  return a;
}

// A disk of the model over a memory device of that many blocks, with a name and a bus.
Ref<Disk> disk(u64 blocks, u32 blockSize = 512, const char* name = "Disk A", u32 bus = kBusIde) {
  Ref<MemBlockDev> dev = MemBlockDev::create(blockSize, blocks);
  dev->setText(4, S(name));
  Ref<Disk> d = Disk::create(Ref<BlockDev>(dev), S("MEM0"));
  if (d) d->setBusType(bus);
  return d;
}

// The product must be formed in more than 64 bits before dividing. Results round down, 10 * 3 / 4
// = 7.5 giving 7, and a zero divisor gives 0, which the layout bar meets when its total is 0.
TEST_F(Format, MulDiv64TakesTheWholeProduct) {
  struct Case {
    u64 a, b, c, want;
  } cases[] = {
      {0, 5, 7, 0},
      {10, 3, 4, 7},
      {u64{1} << 63, 4, 8, u64{1} << 62},  // the product needs 66 bits
      {~u64{0}, ~u64{0}, ~u64{0}, ~u64{0}},
      {u64{1} << 40, u64{1} << 40, 1, ~u64{0}},  // a quotient beyond 64 bits saturates
      {5, 100, 0, 0},                            // no divisor
      {4096, 100, 8192, 50},
  };
  for (const Case& k : cases) EXPECT_EQ(mulDiv64(k.a, k.b, k.c), k.want) << k.a << " " << k.b << " " << k.c;
}

// Polish groups with the byte 0xA0. Its literals are split after the escape because \xA0 would
// otherwise swallow the digits that follow as further hex digits.
TEST_F(Format, NumbersInTheLanguagesSeparators) {
  struct Case {
    const char* lang;
    u64 value;
    const char* grouped;
  } cases[] = {
      {"en", 0, "0"},
      {"en", 999, "999"},
      {"en", 1000, "1,000"},
      {"en", 1234567, "1,234,567"},
      {"en", ~u64{0}, "18,446,744,073,709,551,615"},
      {"de", 1234567, "1.234.567"},
      {"pl", 1234567, "1\xA0" "234\xA0" "567"},
  };
  for (const Case& k : cases) {
    uitest::useLanguage(k.lang);
    EXPECT_EQ(str(formatGrouped(k.value)), k.grouped) << k.lang;
  }
}

// 2048 sectors of 512 bytes make one MiB, and a begun MiB counts as whole. The largest input, 2^64
// - 1, must give 2^53: adding 2047 before dividing would overflow in 64 bits, so the rounding has
// to be done another way.
TEST_F(Format, SectorsToMiBRoundUp) {
  struct Case {
    u64 sectors;
    const char* mb;
  } cases[] = {{0, "0"}, {1, "1"}, {2048, "1"}, {2049, "2"}, {20971520, "10,240"}, {~u64{0}, "9,007,199,254,740,992"}};
  for (const Case& k : cases) EXPECT_EQ(str(formatSectorsMB(k.sectors)), k.mb) << k.sectors;
}

// One MiB is 256 blocks of 4096 bytes, so 257 blocks round up to 2 MB just as 2049 blocks of 512
// do. The entries at the end show the zero-based index plus one: index 2 becomes #3.
TEST_F(Format, DeviceSizesRoundUpByWholeMiBWhateverTheBlockSize) {
  struct Case {
    u64 blocks;
    u32 size;
    const char* text;
  } cases[] = {
      {0, 512, "0 MB"},       {2048, 512, "1 MB"},   {2049, 512, "2 MB"},
      {256, 4096, "1 MB"},    {257, 4096, "2 MB"},   // one more 4 KiB block is one more MiB, not eight
      {1, 4096, "1 MB"},      {2621440, 4096, "10,240 MB"},
  };
  for (const Case& k : cases) EXPECT_EQ(str(formatSizeMB(k.blocks, k.size)), k.text) << k.blocks << "x" << k.size;
  EXPECT_EQ(str(formatDiskEntry(disk(257, 4096), 0)), "#1 Disk A (2 MB)");
  EXPECT_EQ(str(formatDiskEntry(disk(2049), 2)), "#3 Disk A (2 MB)");
}

// The unit changes between 9,998 and 9,999 MiB. 9,999 / 1024 is 9.76 and shows as 10 GB, so the GB
// figure is not cut off; 2^31 sectors are 2^20 MiB or 1,024 GB.
TEST_F(Format, SizeUnitsGroupTheirDigits) {
  struct Case {
    const char* lang;
    u64 sectors;
    const char* text;
  } cases[] = {
      {"en", 20477952, "10 GB"},     // 9,999 MiB
      {"en", 20475904, "9,998 MB"},  // 9,998 MiB
      {"de", 20475904, "9.998 MB"},
      {"en", 0, "0 MB"},
      {"en", 1, "1 MB"},
      {"en", u64{1} << 31, "1,024 GB"},
      {"en", u64{1} << 42, "2,097,152 GB"},
  };
  for (const Case& k : cases) {
    uitest::useLanguage(k.lang);
    EXPECT_EQ(str(formatSizeUnit(k.sectors)), k.text) << k.lang << " " << k.sectors;
  }
}

// From 4096 KiB/s on, the speed is shown in MB/s with one decimal, cut and not rounded: 0xFFFFFFFF
// / 1024 is just under 4194304 and gives 4194303.9. The MB/s figure has no group separators,
// unlike the KB/s one.
TEST_F(Format, SpeedsAndTimes) {
  struct Speed {
    const char* lang;
    u32 kib;
    const char* text;
  } speeds[] = {
      {"en", 0, "0 KB/s"},        {"en", 4095, "4,095 KB/s"}, {"en", 4096, "4.0 MB/s"},
      {"en", 5120, "5.0 MB/s"},   {"en", 1048576, "1024.0 MB/s"},
      {"de", 4095, "4.095 KB/s"}, {"de", 4096, "4,0 MB/s"},
      {"en", 0xFFFFFFFFu, "4194303.9 MB/s"},
  };
  for (const Speed& k : speeds) {
    uitest::useLanguage(k.lang);
    EXPECT_EQ(str(formatSpeed(k.kib)), k.text) << k.lang << " " << k.kib;
  }
  // Hours appear from 3600 seconds on and are not folded into days: 360000 seconds are 100 hours
  // and take three digits.
  struct Time {
    u64 seconds;
    const char* text;
  } times[] = {{0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {3599, "59:59"}, {3600, "01:00:00"},
               {3661, "01:01:01"}, {360000, "100:00:00"}};
  for (const Time& k : times) EXPECT_EQ(str(formatHms(k.seconds)), k.text) << k.seconds;
}

// formatDiskRow takes the disk, its index, the number of rows, and the smallest and largest size
// in the list. Count and largest size decide how far the index and size columns are padded, so a
// row can be formatted without seeing the others.
TEST_F(Format, DiskRowsLineUpTheirNumbersAndSizes) {
  Ref<Disk> d = disk(2048 * 1000);
  // Index 0 of 12: a digit's width of fill before the 1.
  EXPECT_EQ(str(formatDiskRow(d, 0, 12, 1000, 1000)), std::string("# \xA0" "1:   IDE     1,000 MB  -  Disk A"));
  EXPECT_EQ(str(formatDiskRow(d, 11, 12, 1000, 1000)), "#12:   IDE     1,000 MB  -  Disk A");
  // One digit and one group separator short of the largest size.
  EXPECT_EQ(str(formatDiskRow(d, 0, 9, 5, 12345)), std::string("#1:   IDE      \xA0" "1,000 MB  -  Disk A"));
  EXPECT_EQ(str(formatDiskRow(disk(2048 * 5), 0, 1, 5, 12345)),
            std::string("#1:   IDE     \xA0 \xA0 \xA0 \xA0 \xA0" "5 MB  -  Disk A"));
  // Three-digit counts get a fill per missing digit.
  EXPECT_EQ(str(formatDiskRow(d, 0, 100, 1000, 1000)).substr(0, 7), std::string("# \xA0 \xA0" "1:"));
  struct Bus {
    u32 type;
    const char* label;
  } buses[] = {{kBusIde, "IDE     "}, {kBusScsi, "SCSI  \x80"}, {kBusUsb, "USB    "}, {kBus1394, "FW      \x80"}, {kBusAhci, "AHCI  "}, {9, ""}};
  // A bus type without a label, 9 here, leaves the column empty. The other labels carry their own
  // padding, as their letters differ in width.
  for (const Bus& b : buses) {
    Ref<Disk> x = disk(2048, 512, "N", b.type);
    EXPECT_EQ(str(formatDiskRow(x, 0, 1, 1, 1)), std::string("#1:   ") + b.label + "1 MB  -  N") << b.type;
  }
  Ref<Disk> dyn = disk(2048, 512, "N");
  // The disk still has the IDE bus; the dynamic mark takes precedence over it in the label.
  dyn->setDynamic(true);
  EXPECT_EQ(str(formatDiskRow(dyn, 0, 1, 1, 1)), "#1:   DYN    1 MB  -  N");
}

// Rows of one list are equally wide up to the end of their size column in the real fonts.
TEST_F(Format, PaddedRowsOfOneListHaveEqualPixelWidths) {
  for (const char* lang : {"en", "de", "pl"}) {
    uitest::useLanguage(lang);
    // Lengths from one to seven digits, with and without separators. Twelve rows over nine sizes
    // also bring in two-digit indexes, from i = 9 on.
    const u64 sizes[] = {1, 9, 10, 999, 1000, 9999, 10000, 123456, 1234567};
    const u64 largest = 1234567;
    std::vector<u32> widths;
    for (const Ref<Font>& font : {fontNormal(), fontBold()}) {
      ASSERT_TRUE(font);
      widths.clear();
      for (u32 i = 0; i < 12; ++i) {
        std::string row = str(formatDiskRow(disk(2048 * sizes[i % 9]), i, 12, 1, largest));
        std::string head = row.substr(0, row.find(" MB"));
        widths.push_back(font->width(head.c_str(), static_cast<u32>(head.size())));
      }
      for (u32 w : widths) EXPECT_EQ(w, widths[0]) << lang;
    }
  }
}

TEST_F(Format, PartitionRowsAndEntries) {
  Ref<MemBlockDev> dev = MemBlockDev::create(512, 2048 * 4000);
  dev->setText(4, S("Disk B"));
  // Two partitions back to back: the first covers 1000 MiB from sector 2048 and ends at 2048 *
  // 1001, where the second of 100 MiB begins.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(dev), 0, {{0, fx::entry(0x0C, 2048, 2048 * 1000)}, {1, fx::entry(0x07, 2048 * 1001, 2048 * 100)}}));
  Ref<Disk> d = Disk::create(Ref<BlockDev>(dev), S("MEM1"));
  ASSERT_TRUE(d);
  ASSERT_GE(d->partitionCount(), 2u);
  Ref<Partition> p0 = d->partition(0), p1 = d->partition(1);
  std::string name0 = str(p0->name());
  EXPECT_EQ(str(formatPartitionEntry(p0, 0)), "#1 " + name0 + " (1,000 MB)");
  EXPECT_EQ(str(formatPartitionTitle(p0, 0)), "#1 " + name0);
  Ref<Font> bold = fontBold();
  // Both labels are brought to 80 pixels first, so that a difference in row width would have to
  // come from the other columns.
  Ref<String> label0 = padText(S("'DATA'"), bold, 80, false), label1 = padText(S("[none]"), bold, 80, false);
  std::string r0 = str(formatPartitionRow(p0, 0, 2, 100, 1000, label0));
  std::string r1 = str(formatPartitionRow(p1, 1, 2, 100, 1000, label1));
  EXPECT_EQ(r0.substr(0, 8), "#1:   - ");
  std::string h0 = r0.substr(0, r0.find(" MB")), h1 = r1.substr(0, r1.find(" MB"));
  // The partition lists draw their rows in the bold font, which the labels were padded in.
  EXPECT_EQ(bold->width(h0.c_str(), static_cast<u32>(h0.size())), bold->width(h1.c_str(), static_cast<u32>(h1.size())));
  EXPECT_NE(r1.find(" \xA0" "100 MB  -  "), std::string::npos) << r1;
}

TEST_F(Format, ListsOfIndexes) {
  // Indexes are zero-based inside and one-based in text, and this list keeps the order it is
  // given.
  EXPECT_EQ(str(formatIndexList(arr({2, 0, 1}))), "#1, #2, #3");
  EXPECT_EQ(str(formatIndexList(arr({}))), "");
  EXPECT_EQ(str(formatIndexPairList(arr({1, 0}), arr({0, 2}))), "#2:1, #1:3");
  EXPECT_EQ(str(formatIndexPairList(arr({1, 0, 4}), arr({0}))), "#2:1") << "pairs stop at the shorter list";
  EXPECT_EQ(countDistinct(arr({3, 1, 3})), 2u);
  // An empty list counts as one, the same as a single index.
  EXPECT_EQ(countDistinct(arr({})), 1u);
  EXPECT_EQ(countDistinct(arr({7})), 1u);
  TArray<u32> sorted = sortAscending(arr({5, 3, 9, 3}));
  ASSERT_EQ(sorted.count(), 4u);
  EXPECT_EQ(sorted.at(0), 3u);
  EXPECT_EQ(sorted.at(3), 9u);
  EXPECT_EQ(sortAscending(arr({})).count(), 0u);
  std::string disk1 = str(uiText(62)), disks = str(uiText(63)), part1 = str(uiText(60)), parts = str(uiText(61));
  EXPECT_EQ(str(formatDiskList(arr({4}))), disk1 + " #5");
  // Unlike formatIndexList, the disk list sorts: 4 and 1 come out as #2, #5. More than one entry
  // takes the plural word.
  EXPECT_EQ(str(formatDiskList(arr({4, 1}))), disks + " #2, #5");
  EXPECT_EQ(str(formatPartitionList(arr({0}))), part1 + " #1");
  EXPECT_EQ(str(formatPartitionList(arr({1, 0}))), parts + " #1, #2");
  EXPECT_EQ(str(formatDiskPartitionList(arr({0, 1}), arr({2, 0}))), parts + " #1:3, #2:1");
  EXPECT_EQ(str(formatDiskPartitionList(arr({0}), arr({2}))), part1 + " #1:3");
  EXPECT_EQ(str(formatDriveLetterList(arr({0, 1}))), "") << "natively no device has a drive letter";
}

TEST_F(Format, TextsPaddedStrippedAndSplit) {
  Ref<Font> f = fontNormal();
  Ref<String> padded = padText(S("abc"), f, 60, false);
  EXPECT_EQ(f->width(padded), 60u);
  EXPECT_EQ(str(padded).substr(0, 3), "abc");
  EXPECT_EQ(str(padText(S("abc"), f, 60, true)).back(), 'c');
  EXPECT_EQ(str(padText(S("abc"), f, 1, true)), "abc") << "a wider text stays as it is";
  EXPECT_EQ(f->width(padText(nullptr, f, 12, false)), 12u);
  struct Strip {
    const char* in;
    const char* out;
  } strips[] = {{"backup.img", "backup"}, {".IMG", ".IMG"}, {"x.Img", "x"}, {"a.imgx", "a.imgx"}, {"img", "img"}};
  // The ending is matched in either case and must stand at the very end; .IMG alone stays, as
  // nothing would remain of the name.
  for (const Strip& k : strips) EXPECT_EQ(str(stripImgExtension(S(k.in))), k.out) << k.in;
  EXPECT_TRUE(stripImgExtension(nullptr).isNull());
  // Two delimiters in a row yield an empty token, and null marks the end. readTextFile relies on
  // this to keep blank lines between line feeds.
  Ref<StringTokenizer> t = StringTokenizer::create(S("a\n\nb"));
  EXPECT_EQ(str(StringTokenizer::next(t, '\n')), "a");
  EXPECT_EQ(str(StringTokenizer::next(t, '\n')), "");
  EXPECT_EQ(str(StringTokenizer::next(t, '\n')), "b");
  EXPECT_TRUE(StringTokenizer::next(t, '\n').isNull());
  Ref<BlockDev> dev = Ref<BlockDev>(MemBlockDev::create(512, 10));
  Ref<Medium> whole = Medium::createWhole(dev);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->device == dev);
  EXPECT_EQ(whole->start, Medium::kWholeDevice);
  EXPECT_TRUE(whole->text.isNull());
}

// A host volume the host gives no sectors for (a drive without a medium).
class NoSectors : public BlockDevBase {
 public:
  u32 blockSize() override { return 512; }
  u64 blockCount() override { return 0; }
  u32 read(u64, u32, void*) override { return 0; }
  u32 write(u64, u32, const void*) override { return 0; }
};

class FormatHosted : public Format {
 protected:
  // The hosted flag is set on Sys and not on the fixture, so TearDown must clear it or later tests
  // would run as hosted.
  void SetUp() override {
    Format::SetUp();
    Sys::setHostedForTest(true);
  }
  void TearDown() override {
    Sys::setHostedForTest(false);
    Format::TearDown();
  }
  // A host volume: drive number, file system, label, size in MiB as the host says it.
  static Ref<Disk> volume(u32 drive, const char* fs, const char* label, u64 blocks, u32 hostMB) {
    Ref<BlockDevBase> dev = blocks ? Ref<BlockDevBase>(MemBlockDev::create(512, blocks)) : makeRef<NoSectors>();
    std::string fw = "1.0\nlogical\n0\n" + std::to_string(drive) + "\nX:\\\n\n" + fs + "\n" + label + "\n0\n" +
                     std::to_string(hostMB) + "\n3";
    dev->setText(7, S(fw.c_str()));
    dev->setText(0, S("IDE"));
    return Disk::create(Ref<BlockDev>(dev), S("VOL"));
  }
};

TEST_F(FormatHosted, VolumeEntries) {
  std::string none = str(uiText(344));
  Ref<Disk> c = volume(2, "NTFS", "DATA", 2048 * 10240, 10240);
  ASSERT_TRUE(c);
  EXPECT_EQ(str(formatVolumeEntry(c)), "Volume C: 'DATA' - NTFS -  (10,240 MB)");
  // N/A and an empty string come out the same: no label and no file system name.
  EXPECT_EQ(str(formatVolumeEntry(volume(4, "N/A", "N/A", 2048, 1))), "Volume E: [" + none + "] -  (1 MB)");
  EXPECT_EQ(str(formatVolumeEntry(volume(4, "", "", 0, 77))), "Volume E: [" + none + "] -  (77 MB)")
      << "a volume without sectors shows the host's size";
}

}  // namespace
