// The raw floppy writer on 1.44 MB floppies made by mkfs.fat: what it writes is judged by
// fsck.fat, read back by mtools, and the image is compared (cmp) outside the file's clusters,
// FAT entries and directory entry.
#include <gtest/gtest.h>

#include <fstream>

#include "floppywriter.h"
#include "logsave_fixture.h"
#include "svc/disk/devices.h"
#include "svc/platform/rtc.h"

using namespace lstest;

namespace {

const VolumeKind& floppyKind() {
  static const VolumeKind k = volumeKinds()[0];
  return k;
}

struct Floppy {
  Floppy() : v(floppyKind()) {
    EXPECT_TRUE(v.made);
    dev = FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(S(v.img.path.c_str()), true, 512)));
  }
  // Writes one file; false at the first refusal (the writer's code tells why).
  bool write(FloppyWriter& w, const char* name, const std::string& data) {
    if (!w.floppyCreateFile(name)) return false;
    for (char c : data)
      if (!w.floppyWriteByte(static_cast<u8>(c))) return false;
    return w.floppyClose();
  }
  void patch(u64 offset, const std::string& bytes) {
    std::fstream f(v.img.path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void expectClean() {
    std::string out;
    EXPECT_TRUE(v.fsckClean(&out)) << out;
  }
  Volume v;
  Ref<FaultBlockDev> dev;
};

std::string contents(const Volume& v, const std::string& name) {
  std::string got;
  return v.read(name, &got) ? got : std::string("<unreadable>");
}

TEST(FloppyWriter, FilesOfEverySizeReadBackAndNothingElseChanges) {
  for (u32 size : {0u, 1u, 511u, 512u, 513u, 1024u, 5000u}) {
    SCOPED_TRACE(size);
    Floppy f;
    const std::string before = f.v.snapshot();
    FloppyWriter w;
    ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
    ASSERT_FALSE(w.floppyFindFile("TARVK001LOG"));
    EXPECT_EQ(w.floppyLastError(), kFloppyNotFound);
    const std::string data = fattest::pattern(size, size);
    ASSERT_TRUE(f.write(w, "TARVK001LOG", data)) << w.floppyLastError();
    w.floppyFreeBuffers();
    f.expectClean();
    EXPECT_TRUE(contents(f.v, "TARVK001.LOG") == data);
    // mdir's size column is ten characters wide after the extension.
    const std::string digits = std::to_string(size);
    EXPECT_NE(f.v.mdir().find(std::string("TARVK001 LOG").append(10 - digits.size(), ' ').append(digits)), std::string::npos)
        << f.v.mdir();
    // The chain: one cluster for each 512 bytes begun, none for an empty file.
    std::vector<ByteRange> where = fileBytes(f.v, "TARVK001.LOG", "TARVK001LOG");
    u64 clusterBytes = 0;
    for (const ByteRange& r : where) clusterBytes += r.count == 512 ? 512 : 0;
    EXPECT_EQ(clusterBytes, (size + 511) / 512 * 512);
    EXPECT_EQ(changedOutside(before, f.v.img.path, where), "");
    }
}

// The judge itself: a byte changed outside the ranges is seen, one inside is not.
TEST(FloppyWriter, TheComparisonSeesChangesOutsideTheFile) {
  Floppy f;
  const std::string before = f.v.snapshot();
  f.patch(40000, "x");
  EXPECT_EQ(changedOutside(before, f.v.img.path, {{40000, 1}}), "");
  EXPECT_NE(changedOutside(before, f.v.img.path, {{39999, 1}}), "");
  EXPECT_NE(changedOutside(before, f.v.img.path + ".missing", {}), "");
}

TEST(FloppyWriter, AFoundFileIsOpenedForNothing) {
  Floppy f;
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  ASSERT_TRUE(f.write(w, "TARVK001LOG", "first"));
  const u64 writes = f.dev->writeCalls();
  ASSERT_TRUE(w.floppyFindFile("TARVK001LOG"));
  EXPECT_FALSE(w.floppyWriteByte('x'));
  EXPECT_EQ(w.floppyLastError(), kFloppyNotWriting);
  EXPECT_FALSE(w.floppyCreateFile("TARVK002LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyFileOpen);
  EXPECT_TRUE(w.floppyClose());
  EXPECT_FALSE(w.floppyClose());
  EXPECT_EQ(w.floppyLastError(), kFloppyNotWriting);
  EXPECT_EQ(f.dev->writeCalls(), writes);
  EXPECT_EQ(contents(f.v, "TARVK001.LOG"), "first");
}

TEST(FloppyWriter, AShortNameIsPaddedWithBlanks) {
  Floppy f;
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  ASSERT_TRUE(f.write(w, "ABC", "padded"));
  ASSERT_TRUE(w.floppyFindFile("ABC        "));
  f.expectClean();
  EXPECT_EQ(contents(f.v, "ABC"), "padded");
}

TEST(FloppyWriter, AFullRootRefusesTheFileAndWritesNothing) {
  Floppy f;
  // All 224 entries in use: none starts with 0x00 or 0xE5.
  std::string root;
  for (u32 i = 0; i < 224; ++i) {
    std::string e(32, '\0');
    std::string name = std::string("F").append(std::to_string(1000 + i)).append("   TXT");
    e.replace(0, 11, name);
    e[11] = 0x20;
    root += e;
  }
  f.patch(19 * 512, root);
  const std::string before = f.v.snapshot();
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  EXPECT_FALSE(w.floppyCreateFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyRootFull);
  EXPECT_EQ(f.dev->writeCalls(), 0u);
  EXPECT_EQ(changedOutside(before, f.v.img.path, {}), "");
}

TEST(FloppyWriter, AFileThatFillsTheDiskExactlyFits) {
  Floppy f;
  const std::string data = fattest::pattern(2847 * 512, 3);
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  ASSERT_TRUE(f.write(w, "TARVK001LOG", data)) << w.floppyLastError();
  f.expectClean();
  EXPECT_TRUE(contents(f.v, "TARVK001.LOG") == data);
  EXPECT_EQ(w.floppyFindFreeCluster(), 0u);
}

TEST(FloppyWriter, WithoutAFreeClusterNothingIsCreated) {
  Floppy f;
  ASSERT_TRUE(f.v.put("FILL.BIN", fattest::pattern(2847 * 512, 4)));
  const std::string before = f.v.snapshot();
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  EXPECT_FALSE(w.floppyCreateFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyDiskFull);
  EXPECT_EQ(f.dev->writeCalls(), 0u);
  EXPECT_EQ(changedOutside(before, f.v.img.path, {}), "");
}

// The disk fills in the middle of the file: the writer ends it with every byte it stored, and
// the entry's size and chain agree.
TEST(FloppyWriter, ADiskThatFillsEndsTheFileWithWhatItHolds) {
  Floppy f;
  ASSERT_TRUE(f.v.put("FILL.BIN", fattest::pattern(2844 * 512, 5)));
  const std::string data = fattest::pattern(4 * 512 + 10, 6);
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  EXPECT_FALSE(f.write(w, "TARVK001LOG", data));
  EXPECT_EQ(w.floppyLastError(), kFloppyDiskFull);
  EXPECT_EQ(w.bytesStored(), 3u * 512);
  EXPECT_FALSE(w.floppyWriteByte('x'));
  EXPECT_EQ(w.floppyLastError(), kFloppyNotWriting);
  f.expectClean();
  EXPECT_TRUE(contents(f.v, "TARVK001.LOG") == data.substr(0, 3 * 512));
}

// A sector that cannot be written ends the file before it: a full one in the middle, or the
// partial last one at close. The code says so (not "no space").
TEST(FloppyWriter, ASectorThatCannotBeWrittenEndsTheFileBeforeIt) {
  struct Case {
    const char* name;
    u32 size, badCluster;  // the file's clusters are 2, 3, 4, ...
    bool failsInClose;
    u32 stored;
  };
  const Case cases[] = {{"middle", 2000, 4, false, 1024}, {"first", 600, 2, false, 0}, {"last at close", 700, 3, true, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Floppy f;
    f.dev->addRule(FaultBlockDev::kFailWrite, c.badCluster + 31, c.badCluster + 31);
    const std::string data = fattest::pattern(c.size, 7);
    FloppyWriter w;
    ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
    ASSERT_TRUE(w.floppyCreateFile("TARVK001LOG"));
    bool wrote = true;
    for (u32 i = 0; i < c.size && wrote; ++i) wrote = w.floppyWriteByte(static_cast<u8>(data[i]));
    EXPECT_EQ(wrote, c.failsInClose);
    if (c.failsInClose) {
      EXPECT_FALSE(w.floppyClose());
    }
    EXPECT_EQ(w.floppyLastError(), kFloppyWriteFailed);
    EXPECT_EQ(w.bytesStored(), c.stored);
    f.dev->clearRules();
    f.expectClean();
    EXPECT_TRUE(contents(f.v, "TARVK001.LOG") == data.substr(0, c.stored));
  }
}

TEST(FloppyWriter, Fat12EntriesPackTwoToThreeBytes) {
  Floppy f;
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  ASSERT_FALSE(w.floppyFindFile("NOSUCHNAME "));  // loads the tables
  ASSERT_TRUE(w.floppySetFat12(2, 0xABC));
  ASSERT_TRUE(w.floppySetFat12(3, 0x123));
  ASSERT_TRUE(w.floppySetFat12(2847, 0x456));
  ASSERT_TRUE(w.floppySetFat12(2848, 0xFFF));
  EXPECT_EQ(w.floppyGetFat12(2), 0xABC);
  EXPECT_EQ(w.floppyGetFat12(3), 0x123);
  EXPECT_EQ(w.floppyGetFat12(2847), 0x456);
  EXPECT_EQ(w.floppyGetFat12(2848), 0xFFF);
  // An even entry's change keeps its odd neighbour and the other way round.
  ASSERT_TRUE(w.floppySetFat12(2, 0x001));
  EXPECT_EQ(w.floppyGetFat12(3), 0x123);
  ASSERT_TRUE(w.floppySetFat12(3, 0x000));
  EXPECT_EQ(w.floppyGetFat12(2), 0x001);
  // Values wider than 12 bits keep 12.
  ASSERT_TRUE(w.floppySetFat12(4, 0xF123));
  EXPECT_EQ(w.floppyGetFat12(4), 0x123);
  for (u32 n : {0u, 1u, 2849u, 70000u}) {
    EXPECT_EQ(w.floppyGetFat12(n), 0xFFF) << n;
    EXPECT_FALSE(w.floppySetFat12(n, 0)) << n;
  }
  EXPECT_FALSE(w.floppyReadCluster(1));
  EXPECT_FALSE(w.floppyWriteCluster(2849));
}

// The table bytes on the disk, after a file of three clusters from cluster 2: entries 2 to 4
// packed as 03 40 00 FF 0F (after the media and end words of entries 0 and 1).
TEST(FloppyWriter, TheChainIsPackedOnTheDisk) {
  Floppy f;
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  ASSERT_TRUE(f.write(w, "TARVK001LOG", fattest::pattern(1500, 8)));
  std::ifstream in(f.v.img.path, std::ios::binary);
  for (u64 fat : {512u, 10u * 512}) {
    in.seekg(static_cast<std::streamoff>(fat));
    char b[9];
    in.read(b, 9);
    EXPECT_EQ(std::string(b, 9), std::string("\xF0\xFF\xFF\x03\x40\x00\xFF\x0F\x00", 9)) << fat;
  }
}

TEST(FloppyWriter, TimeAndDateOfTheEntryComeFromTheClock) {
  // 2026-03-14 15:09:26 UTC.
  RTC::setForTest(1773500966);
  Floppy f;
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  ASSERT_TRUE(f.write(w, "TARVK001LOG", "dated"));
  RTC::setForTest(RTC::kLive);
  std::ifstream in(f.v.img.path, std::ios::binary);
  in.seekg(19 * 512);
  u8 e[32];
  in.read(reinterpret_cast<char*>(e), 32);
  EXPECT_EQ(le::get16(e + 22), 15 * 2048 + 9 * 32 + 26 / 2);
  EXPECT_EQ(le::get16(e + 24), (2026 - 1980) * 512 + 3 * 32 + 14);
  EXPECT_EQ(e[11], 0x20);
  for (u32 i = 12; i < 22; ++i) EXPECT_EQ(e[i], 0) << i;
  EXPECT_NE(f.v.mdir().find("2026-03-14  15:09"), std::string::npos) << f.v.mdir();
}

// Only the 1.44 MB layout is written: every other disk is refused before anything is read past
// its boot sector, and stays as it was.
TEST(FloppyWriter, OtherDisksAreRefused) {
  struct Case {
    const char* name;
    u64 bytes;
    std::vector<std::string> mkfs;  // empty: no file system
    u32 blockSize;
  };
  const Case cases[] = {
      {"720K floppy", 737280, {"-F", "12"}, 512},
      {"FAT12 with 2 sectors per cluster", 1474560, {"-F", "12", "-s", "2"}, 512},
      {"FAT12 with 112 root entries", 1474560, {"-F", "12", "-r", "112"}, 512},
      {"FAT16", 16 << 20, {"-F", "16"}, 512},
      {"blank", 1474560, {}, 512},
      {"large sectors", 1474560 * 8, {"-F", "12", "-S", "4096", "-s", "1"}, 4096},
      {"larger disk", 8 << 20, {"-F", "12"}, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fattest::Image img("other");
    ASSERT_TRUE(img.create(c.bytes));
    if (!c.mkfs.empty()) {
      ASSERT_TRUE(img.mkfs(c.mkfs));
    }
    Ref<FaultBlockDev> d = FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(S(img.path.c_str()), true, c.blockSize)));
    FloppyWriter w;
    EXPECT_FALSE(w.floppyOpen(Ref<BlockDev>(d)));
    EXPECT_EQ(w.floppyLastError(), kFloppyNotFormatted);
    EXPECT_FALSE(w.floppyCreateFile("TARVK001LOG"));
    EXPECT_EQ(w.floppyLastError(), kFloppyNoDevice);
    EXPECT_EQ(d->writeCalls(), 0u);
  }
}

TEST(FloppyWriter, WithoutDeviceOrBuffersEveryCallIsRefused) {
  FloppyWriter w;
  EXPECT_FALSE(w.floppyFindFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyNoDevice);
  EXPECT_FALSE(w.floppyOpen(Ref<BlockDev>()));
  EXPECT_EQ(w.floppyLastError(), kFloppyNoDevice);
  EXPECT_FALSE(w.floppyOpen(S("USBUHCI0FLOPPY1")));
  EXPECT_FALSE(w.floppyCreateFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyNoDevice);
  Floppy f;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  w.floppyFreeBuffers();
  w.floppyFreeBuffers();
  EXPECT_FALSE(w.floppyCreateFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyNoDevice);
  EXPECT_FALSE(w.floppyWriteByte(1));
  EXPECT_EQ(w.floppyLastError(), kFloppyNotWriting);
}

TEST(FloppyWriter, AnUnreadableTableFailsTheCall) {
  Floppy f;
  f.dev->addRule(FaultBlockDev::kFailRead, 19, 32);
  FloppyWriter w;
  ASSERT_TRUE(w.floppyOpen(Ref<BlockDev>(f.dev)));
  EXPECT_FALSE(w.floppyFindFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyReadFailed);
  EXPECT_FALSE(w.floppyCreateFile("TARVK001LOG"));
  EXPECT_EQ(w.floppyLastError(), kFloppyReadFailed);
  EXPECT_EQ(f.dev->writeCalls(), 0u);
}

}  // namespace
