// The log-saving tool's build of the FAT code: 8.3 names only, no diagnostic lines, no resize;
// what it writes is judged by fsck.fat and read back by mtools, and what it must leave alone is
// compared byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fat_test_util.h"
#include "fs/fat/fat_options.h"
#include "fs/fat/fat_structs.h"

using namespace fattest;

namespace {

static_assert(!fat::kLongNames && !fat::kLogLines, "this test runs on the log-saving tool's build");

void writeBytes(const std::string& path, u64 offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The 32-byte entries of the fixed root directory of a FAT12/16 image.
std::vector<std::string> rootEntries(const Image& img) {
  std::string boot = readHostBytes(img.path, 0, 512);
  const u8* b = reinterpret_cast<const u8*>(boot.data());
  u64 root = (le::get16(b + 0x0E) + u64{b[0x10]} * le::get16(b + 0x16)) * 512;
  std::string dir = readHostBytes(img.path, root, u64{le::get16(b + 0x11)} * 32);
  std::vector<std::string> out;
  for (size_t i = 0; i + 32 <= dir.size() && dir[i] != 0; i += 32) out.push_back(dir.substr(i, 32));
  return out;
}

// What mtools reads of a file, or a failure naming it.
::testing::AssertionResult holds(const Image& img, const std::string& name, const std::string& contents) {
  std::string got;
  if (!img.mcopyOut(name, &got)) return ::testing::AssertionFailure() << name << " does not read";
  if (got != contents) return ::testing::AssertionFailure() << name << " holds " << got.size() << " other bytes";
  return ::testing::AssertionSuccess();
}

bool makeVolume(const Image& img, u64 bytes, const std::vector<std::string>& mkfs) {
  return img.create(bytes) && img.mkfs(mkfs);
}

// Puts a file onto the volume with mcopy.
bool copyIn(const Image& img, const std::string& dosName, const std::string& contents) {
  const std::string p = img.path + ".in";
  const bool ok = writeHostFile(p, contents) && img.mcopyIn(p, dosName);
  std::remove(p.c_str());
  return ok;
}

TEST(LogsaveFat, NewEntriesHaveShortNamesOnly) {
  Image img("short");
  ASSERT_TRUE(makeVolume(img, 6 << 20, {"-F", "16", "-s", "1"}));
  {
    Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(writeAll(v, "TARVK001.LOG", "combined"));
    ASSERT_TRUE(writeAll(v, "notes.txt", "lower case"));
    ASSERT_TRUE(writeAll(v, "imaging-report.log", pattern(5000, 1)));
  }
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  for (const std::string& e : rootEntries(img)) EXPECT_NE(static_cast<u8>(e[11]), fat::kAttrLfn) << e.substr(0, 11);
  EXPECT_TRUE(holds(img, "TARVK001.LOG", "combined"));
  EXPECT_TRUE(holds(img, "NOTES.TXT", "lower case"));
  EXPECT_TRUE(holds(img, "IMAGIN~1.LOG", pattern(5000, 1)));
}

// A name that 8.3 cannot hold is never cut to a name that exists: TARVK1000.LOG beside
// TARVK100.LOG gets a name of its own, and TARVK100.LOG keeps its contents.
TEST(LogsaveFat, ANameCutTo83NeverTakesAnExistingName) {
  Image img("cut");
  ASSERT_TRUE(makeVolume(img, 6 << 20, {"-F", "16", "-s", "1"}));
  ASSERT_TRUE(copyIn(img, "TARVK100.LOG", "the hundredth log"));
  std::string stored;
  {
    Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
    ASSERT_TRUE(v);
    Ref<FATFile> f = v->openFile(S("TARVK1000.LOG"), kFatWritable | kFatCreate);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->write("the thousandth", 14), 14u);
    u8 e[32];
    ASSERT_TRUE(f->entry()->dir()->readEntry(f->entry()->index(), e));
    stored = FATDirBase::entryToName(e);
  }
  EXPECT_NE(stored, "TARVK100.LOG");
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  EXPECT_TRUE(holds(img, "TARVK100.LOG", "the hundredth log"));
  EXPECT_TRUE(holds(img, stored, "the thousandth"));
}

// A long-name piece whose text equals a name is part of another file's name, never a file: the
// name opens nothing, is created beside it, and the long-named file stays as it was.
TEST(LogsaveFat, LongNameEntriesAreNeverTakenForFiles) {
  Image img("lfn");
  ASSERT_TRUE(makeVolume(img, 6 << 20, {"-F", "16", "-s", "1"}));
  // 13 characters fill the first piece; the second holds exactly "TARVK002.LOG".
  const std::string longName = "abcdefghijklmTARVK002.LOG";
  ASSERT_TRUE(copyIn(img, longName, pattern(3000, 7)));
  const std::vector<std::string> before = rootEntries(img);
  bool piece = false;
  for (const std::string& e : before)
    if (static_cast<u8>(e[11]) == fat::kAttrLfn) piece = piece || FATDirBase::entryToName(reinterpret_cast<const u8*>(e.data())) == "TARVK002.LOG";
  ASSERT_TRUE(piece) << "mtools laid the long name out differently";
  {
    Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->openFile(S("TARVK002.LOG"), 0));
    ASSERT_TRUE(writeAll(v, "TARVK002.LOG", "new log"));
  }
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  const std::vector<std::string> after = rootEntries(img);
  ASSERT_EQ(after.size(), before.size() + 1);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
  EXPECT_TRUE(holds(img, longName, pattern(3000, 7)));
  EXPECT_TRUE(holds(img, "TARVK002.LOG", "new log"));
}

// The FSInfo sector is written only where both its signatures stand: with either one damaged,
// or its sector number pointing at the boot sector or past the reserved area, every reserved
// sector stays as it was.
TEST(LogsaveFat, FsInfoIsWrittenOnlyWhereBothSignaturesStand) {
  struct Damage {
    const char* name;
    u64 offset;  // in the image
    std::string bytes;
  };
  const Damage cases[] = {
      {"lead signature", 512 + 0, std::string(4, '\0')},
      {"structure signature", 512 + 484, std::string("XXXX")},
      {"pointer to sector 0", fat::kFsInfoOff, std::string(2, '\0')},
      {"pointer past the reserved area", fat::kFsInfoOff, std::string("\x40\x00", 2)},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    Image img("fsinfo");
    ASSERT_TRUE(makeVolume(img, 40 << 20, {"-F", "32", "-s", "1", "-R", "32"}));
    writeBytes(img.path, d.offset, d.bytes);
    const std::string reserved = readHostBytes(img.path, 0, 32 * 512);
    {
      Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
      ASSERT_TRUE(v);
      ASSERT_TRUE(writeAll(v, "TARVK001.LOG", pattern(20000, 3)));
    }
    EXPECT_EQ(readHostBytes(img.path, 0, 32 * 512), reserved);
    EXPECT_TRUE(holds(img, "TARVK001.LOG", pattern(20000, 3)));
  }
}

// With sound signatures the free count goes back right: fsck.fat compares it with the FAT.
TEST(LogsaveFat, FsInfoCountsAreRightAfterAWrite) {
  Image img("fsinfo-ok");
  ASSERT_TRUE(makeVolume(img, 40 << 20, {"-F", "32", "-s", "1"}));
  {
    Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(writeAll(v, "TARVK001.LOG", pattern(70000, 4)));
  }
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  const std::string fsinfo = readHostBytes(img.path, 512, 512);
  EXPECT_NE(le::get32(reinterpret_cast<const u8*>(fsinfo.data()) + fat::kFsInfoFreeOff), 0xFFFFFFFFu);
}

// A file that takes every free cluster reaches the last sectors of the device (a 1.44 MB floppy
// ends with its last cluster).
TEST(LogsaveFat, TheLastSectorsOfTheVolumeAreWritten) {
  Image img("full");
  ASSERT_TRUE(makeVolume(img, 1474560, {"-F", "12", "-M", "0xF0", "-s", "1"}));
  std::string data = pattern(2847 * 512, 9);
  {
    Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
    ASSERT_TRUE(v);
    Ref<FATFile> f = v->openFile(S("TARVK001.LOG"), kFatWritable | kFatCreate);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write(data.data(), static_cast<u32>(data.size())), data.size());
    EXPECT_EQ(f->write("x", 1), 0u);
  }
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  EXPECT_TRUE(holds(img, "TARVK001.LOG", data));
  EXPECT_EQ(readHostBytes(img.path, 2879 * 512, 512), data.substr(data.size() - 512));
}

// A FAT window whose read fails is never used with the contents of the window before it: with
// the first FAT window full and the rest unreadable, nothing is allocated.
TEST(LogsaveFat, AFailedFatReadIsNotAnsweredFromTheOldWindow) {
  Image img("stale");
  ASSERT_TRUE(makeVolume(img, 32 << 20, {"-F", "16", "-s", "1", "-R", "1"}));
  // 16 FAT sectors hold 4096 entries: a file of 4090 clusters uses every cluster they name.
  ASSERT_TRUE(copyIn(img, "BIG.BIN", pattern(4094 * 512, 5)));
  const std::string boot = readHostBytes(img.path, 0, 512);
  const u64 spf = le::get16(reinterpret_cast<const u8*>(boot.data()) + 0x16);
  Ref<FaultBlockDev> f = FaultBlockDev::create(openDev(img.path, true));
  for (u64 copy = 0; copy < 2; ++copy) f->addRule(FaultBlockDev::kFailRead, 1 + copy * spf + 16, copy * spf + spf);
  {
    Ref<FATFileSystem> v = FATFileSystem::mount(Ref<BlockDev>(f), false);
    ASSERT_TRUE(v);
    Ref<FATFile> file = v->openFile(S("TARVK001.LOG"), kFatWritable | kFatCreate);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->write("some log text", 13), 0u);
  }
  f->clearRules();
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  EXPECT_TRUE(holds(img, "BIG.BIN", pattern(4094 * 512, 5)));
  EXPECT_TRUE(holds(img, "TARVK001.LOG", ""));
}

TEST(LogsaveFat, ResizeIsRefused) {
  Image img("resize");
  ASSERT_TRUE(makeVolume(img, 6 << 20, {"-F", "16", "-s", "1"}));
  const std::string before = readHostBytes(img.path, 0, 6 << 20);
  Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, true), false);
  ASSERT_TRUE(v);
  u64 lo = 0, hi = 0, hard = 0;
  EXPECT_FALSE(v->getResizeLimits(&lo, &hi, &hard));
  EXPECT_EQ(hi, v->getTotalBlocks());
  EXPECT_FALSE(v->resize(v->getTotalBlocks() * 2, nullptr, nullptr));
  v = nullptr;
  EXPECT_TRUE(readHostBytes(img.path, 0, 6 << 20) == before);
}

}  // namespace
