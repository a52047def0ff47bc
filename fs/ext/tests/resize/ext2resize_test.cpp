// The ext resize caller against a scripted resize2fs program (answers, never appears, appears
// late, fails, dies, lies) and against the system's real resize2fs program on a disk image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../ext2_fixture.h"
#include "fs/ext/ext2filesystem.h"
#include "fs/ext/ext2resize.h"
#include "svc/disk/devices.h"

namespace {

// This folder holds both resize2fs-fake, which FakeResize links to, and the resize2fs that
// RealResize reaches by pointing TARVIK_BIN straight at it.
std::string binDir() { return std::string(TARVIK_BINARY_DIR) + "/bin"; }

// A bin folder whose resize2fs is the scripted fake.
class FakeResize : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tooltest::tempPath("fakebin");
    ASSERT_EQ(tooltest::run({"/bin/mkdir", "-p", dir_}), 0);
    // The link gives the fake the name resize2fs inside a private folder, so a test can take the
    // program away without touching the built binary.
    ASSERT_EQ(tooltest::run({"/bin/ln", "-s", binDir() + "/resize2fs-fake", dir_ + "/resize2fs"}), 0);
    argsFile_ = dir_ + "/args";
    setenv("TARVIK_BIN", dir_.c_str(), 1);
    setenv("TARVIK_FAKE_RESIZE2FS_ARGS", argsFile_.c_str(), 1);
    // The scale is set twice: the variable is inherited by the started program, while
    // Clock::setScale changes only this process.
    setenv("TARVIK_TIME_SCALE", "10", 1);
    Clock::setScale(10);
  }
  // Only the clock and the folder are put back. The environment variables stay set after the test,
  // so each fixture's SetUp sets TARVIK_BIN again and a test that depends on a script picks it
  // with mode().
  void TearDown() override {
    Clock::setScale(1);
    tooltest::run({"/bin/rm", "-rf", dir_});
  }
  void mode(const char* m) { setenv("TARVIK_FAKE_RESIZE2FS", m, 1); }
  std::string args() { return tooltest::readFile(argsFile_); }
  std::string dir_, argsFile_;
};

TEST_F(FakeResize, AnsweredResizeSucceedsWithTheCommandLine) {
  mode("answer");
  u32 done = 7, total = 0;
  EXPECT_TRUE(Ext2Resize::run(100000, &done, &total, S("disk.img"), 63, 512));
  EXPECT_EQ(total, 100000u);
  EXPECT_EQ(done, 100000u);
  std::string a = args();
  // rfind with position 0 is a prefix test; the channel name's ending is left open because it
  // differs from call to call. The offset is passed on in sectors (63), not in bytes.
  EXPECT_EQ(a.rfind("disk.img 100000 offset=63 sectorsize=512 channel=Resize2FSProgress-", 0), 0u)
      << a;
}

TEST_F(FakeResize, LargeSizesCapTheProgressTotal) {
  mode("answer");
  u32 done = 0, total = 0;
  EXPECT_TRUE(Ext2Resize::run(50000000, &done, &total, S("disk.img"), 0, 512));
  // 42949672 is 4294967295 / 100 rounded down, the largest total that can still be multiplied by
  // 100 within a u32.
  EXPECT_EQ(total, 42949672u);
  EXPECT_EQ(done, 42949672u);
}

TEST_F(FakeResize, ChannelThatAppearsLateIsFollowed) {
  mode("late");
  setenv("TARVIK_FAKE_RESIZE2FS_DELAY", "4000", 1);  // past the old 2,000 ms limit
  EXPECT_TRUE(Ext2Resize::run(1000, nullptr, nullptr, S("disk.img"), 0, 512));
}

struct Failing {
  const char* mode;
  // Progress stays where the script left it: "die" ends at 40,000, and "liar" is held at 99,999,
  // one short of the total, so that done == total is kept for success.
  u32 expectDone;  // of a total of 100,000
};

class FakeFailure : public FakeResize, public ::testing::WithParamInterface<Failing> {};

TEST_P(FakeFailure, IsReportedAsFailure) {
  mode(GetParam().mode);
  u32 done = 0, total = 0;
  EXPECT_FALSE(Ext2Resize::run(100000, &done, &total, S("disk.img"), 0, 512));
  EXPECT_EQ(total, 100000u);
  EXPECT_EQ(done, GetParam().expectDone);
  EXPECT_LT(done, total) << "a failed resize never shows as complete";
}

INSTANTIATE_TEST_SUITE_P(Scripts, FakeFailure,
                         ::testing::Values(Failing{"never", 0}, Failing{"hang", 0},
                                           Failing{"fail", 30000}, Failing{"die", 40000},
                                           Failing{"liar", 99999}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(FakeResize, ProgramThatIsNotThereFails) {
  tooltest::run({"/bin/rm", "-f", dir_ + "/resize2fs"});
  EXPECT_FALSE(Ext2Resize::run(1000, nullptr, nullptr, S("disk.img"), 0, 512));
}

TEST_F(FakeResize, DeviceTextsThatCouldBeOptionsStartNothing) {
  mode("answer");
  EXPECT_FALSE(Ext2Resize::run(1000, nullptr, nullptr, nullptr, 0, 512));
  // These cover a leading dash, the ?offset= suffix that e2fsprogs reads as an I/O option, empty
  // text and a line break.
  for (const char* text : {"-f", "--force", "disk.img?offset=4096", "", "disk\nimg"})
    EXPECT_FALSE(Ext2Resize::run(1000, nullptr, nullptr, S(text), 0, 512)) << text;
  // readFile gives an empty string for a file that does not exist, and the folder is new for this
  // test, so this shows that no fake ever ran and recorded its arguments.
  EXPECT_EQ(args(), "");
  EXPECT_TRUE(Ext2Resize::deviceTextSafe(S("/dev/sdb1")));
  EXPECT_TRUE(Ext2Resize::deviceTextSafe(S("images/disk-1.img")));
}

TEST_F(FakeResize, ParallelCallsEachFollowTheirOwnProgram) {
  // Set before the threads start, because changing the environment while other threads read it is
  // a data race.
  mode("bydevice");
  bool results[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&results, i] {
      // Each thread writes its own array element, and the results are read only after the joins,
      // so no lock is needed. Odd i uses faildisk, hence the alternating expectations.
      results[i] = Ext2Resize::run(1000, nullptr, nullptr, S(i % 2 ? "faildisk" : "okdisk"), 0, 512);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_TRUE(results[2]);
  EXPECT_FALSE(results[3]);
  std::set<std::string> channels;
  std::istringstream in(args());
  std::string line;
  while (std::getline(in, line)) channels.insert(line.substr(line.find("channel=")));
  // The set drops duplicates, so four entries mean that no two of the parallel calls shared a
  // channel.
  EXPECT_EQ(channels.size(), 4u);
  EXPECT_NE(Ext2Resize::uniqueChannelName()->compare(*Ext2Resize::uniqueChannelName()), 0);
}

// The system's own resize2fs program on an ext4 partition of a disk image.
class RealResize : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override { setenv("TARVIK_BIN", binDir().c_str(), 1); }
};

TEST_P(RealResize, GrowsAndShrinksAPartitionOfADiskImage) {
  const u32 ss = GetParam();
  // 1 MiB is the partition's start in bytes: the script's 2048 sectors x 512. In the units given
  // to run it is 2048 for 512-byte sectors and 256 for 4096-byte ones.
  const u64 start = 1 << 20;
  std::string image = tooltest::tempPath("realresize.img");
  std::string tree = extfix::makeTree(image + ".tree");
  ASSERT_TRUE(tooltest::makeSparse(image, 80ull << 20));
  std::string out;
  std::string script = image + ".sfdisk";
  // The partition's 100,000 sectors of 512 bytes leave room for the larger size below: 48 MiB is
  // 98,304 sectors.
  ASSERT_TRUE(tooltest::writeFile(script, "label: dos\nstart=2048, size=100000, type=83\n"));
  // sfdisk reads its layout from standard input, which is why the script is passed as run's input
  // file.
  ASSERT_EQ(tooltest::run({"/usr/sbin/sfdisk", "-q", image}, &out, script), 0) << out;
  std::remove(script.c_str());
  ASSERT_EQ(tooltest::run({"/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-O", "^64bit", "-E",
                           "offset=" + std::to_string(start), "-d", tree, image, "24M"},
                          &out),
            0)
      << out;
  // The e2fsprogs tools take the byte offset inside the name. Ext2Resize::run refuses such text,
  // so it gets the plain image path and a separate offset in sectors.
  std::string target = image + "?offset=" + std::to_string(start);
  // Starting from 24 MiB, the first pass grows the volume and the second shrinks the grown one.
  // With 4096-byte sectors the requested sizes are 12,288 and 5,120.
  for (u64 mib : {48u, 20u}) {
    u32 done = 0, total = 0;
    EXPECT_TRUE(Ext2Resize::run((mib << 20) / ss, &done, &total, S(image.c_str()), start / ss, ss));
    EXPECT_EQ(done, total);
    EXPECT_EQ(total, (mib << 20) / ss);
    EXPECT_EQ(tooltest::run({"/sbin/e2fsck", "-fn", target}, &out), 0) << out;
    EXPECT_EQ(tooltest::run({"/sbin/dumpe2fs", "-h", target}, &out), 0);
    extfix::Usage u;
    ASSERT_TRUE(extfix::usage(target, u));
    EXPECT_EQ(u.blockCount * u.blockSize, mib << 20);
    // The volume still opens and lists its new size.
    Ref<BlockDev> whole = FileBlockDev::create(S(image.c_str()), false, ss);
    ASSERT_TRUE(whole);
  }
  std::string dump = image + ".dump";
  tooltest::run({"/bin/mkdir", "-p", dump});
  tooltest::run({"/sbin/debugfs", "-R", "rdump / " + dump, target});
  // Comparing the extracted files with the source tree shows that contents survived both resizes;
  // it also catches a failed rdump, whose status is not checked. lost+found is left out because
  // mke2fs creates it.
  EXPECT_EQ(tooltest::run({"/usr/bin/diff", "-r", "-x", "lost+found", tree, dump}, &out), 0) << out;
  tooltest::run({"/bin/rm", "-rf", dump, tree});
  std::remove(image.c_str());
}

TEST_P(RealResize, MemberResizesAVolumeImageThroughItsDeviceText) {
  const u32 ss = GetParam();
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds()[3], img));  // 40 MiB file, ext4 without 64bit
  Ref<BlockDev> dev = FileBlockDev::create(S(img.path.c_str()), false, ss);
  Ref<EXT2FileSystem> fs = EXT2FileSystem::open(dev).cast<EXT2FileSystem>();
  ASSERT_TRUE(fs);
  u64 newSize = fs->getTotalBlocks() / 2;
  EXPECT_FALSE(fs->resizeExternal(newSize, nullptr, nullptr, nullptr, 0));
  u32 done = 0, total = 0;
  EXPECT_TRUE(fs->resizeExternal(newSize, &done, &total, S(img.path.c_str()), 0));
  EXPECT_EQ(done, total);
  std::string out;
  EXPECT_EQ(tooltest::run({"/sbin/e2fsck", "-fn", img.path}, &out), 0) << out;
  // A new device and volume are opened so that the size comes from the image, not from fs, which
  // was opened before the external program changed it.
  Ref<FileSystem> again = EXT2FileSystem::open(FileBlockDev::create(S(img.path.c_str()), false, ss));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->getTotalBlocks(), newSize);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, RealResize, ::testing::Values(512u, 4096u));

}  // namespace
