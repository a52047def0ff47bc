/*
 * Checks the device map at two levels: parse is given texts directly, with a made-up folder, and
 * load runs inside a sandbox with real files. Together the tests fix the line syntax, the reports
 * for lines left out, and the choice between map file, setting and disks folder. No device is
 * opened, so most paths named here need not exist.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "drivertesting.h"
#include "drivers/devicemap.h"

namespace {
// Makes the unexpected problems readable in the failure message.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s.append(x).append("\n");
  return s;
}
}  // namespace

TEST(DeviceMap, LinesGiveNamePathBlockSizeAndReadOnly) {
  std::vector<std::string> problems;
  std::vector<DeviceMapEntry> e = DeviceMap::parse(
      "# the test's disks\n"
      "\n"
      "AHCI000  system.img\n"
      "IDE010   /abs/old.img  4096   # a comment\n"
      "SCSI0A0  \"with blank.img\" ro\n"
      "FW1BD2   /dev/sdz 512 ro\n",
      "/maps", &problems);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_STREQ(e[0].name->chars(), "AHCI000");
  EXPECT_EQ(e[0].path, "/maps/system.img");
  // 0 stands for a size not given; the default is not filled in by the parser.
  EXPECT_EQ(e[0].blockSize, 0u);
  EXPECT_FALSE(e[0].readOnly);
  EXPECT_TRUE(e[0].listed);
  // The comment and the blank line before it count.
  EXPECT_EQ(e[0].line, 3u);
  EXPECT_EQ(e[0].address.kind, DriverKind::kAhci);
  EXPECT_EQ(e[1].path, "/abs/old.img");
  EXPECT_EQ(e[1].blockSize, 4096u);
  EXPECT_EQ(e[1].address.kind, DriverKind::kAta);
  EXPECT_EQ(e[1].address.channel, 1u);
  EXPECT_EQ(e[2].path, "/maps/with blank.img");
  EXPECT_TRUE(e[2].readOnly);
  // The target digit A is hexadecimal, hence 10; for SCSI the target is kept in channel.
  EXPECT_EQ(e[2].address.channel, 10u);
  EXPECT_EQ(e[3].address.kind, DriverKind::kIeee1394);
  EXPECT_EQ(e[3].address.controller, 1u);
  EXPECT_EQ(e[3].address.channel, 2u);
  // The parser keeps the size even for a path under /dev; it is DriverDevice::open that ignores it
  // for block devices.
  EXPECT_EQ(e[3].blockSize, 512u);
}

// The names fail for different reasons: AHCI900 has a known prefix but controller 9 is beyond 7,
// while USBEHCI0BD10 has no disk driver's prefix.
TEST(DeviceMap, LinesThatDoNotParseAreLeftOutAndReported) {
  struct Case {
    const char* line;
    const char* problem;
  } cases[] = {
      {"AHCI000", "a name and a path are needed"},
      {"AHCI900 x.img", "not a device name"},
      {"USBEHCI0BD10 x.img", "not a device name"},
      {"AHCI000 \"x.img", "quote is not closed"},
      {"AHCI000 x.img 1024", "unknown word 1024"},
      {"AHCI000 x.img 512 4096", "unknown word 4096"},
      {"AHCI000 x.img rw", "unknown word rw"},
      {"AHCI000 \"\"", "the path is empty"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    std::vector<DeviceMapEntry> e = DeviceMap::parse(c.line, "/m", &problems);
    EXPECT_TRUE(e.empty()) << c.line;
    // Exactly one report is expected, because parse leaves a line at its first fault.
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("line 1"), std::string::npos) << problems[0];
  }
  std::vector<std::string> problems;
  // Two good lines for one name: only the second is reported, and the first entry stays as it was.
  std::vector<DeviceMapEntry> e = DeviceMap::parse("AHCI000 a.img\nAHCI000 b.img\n", "/m", &problems);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].path, "/m/a.img") << "the first line for a name holds";
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("named twice"), std::string::npos);
}

TEST(DeviceMap, WithoutAMapTheImagesOfTheDisksFolderAreTheDevices) {
  // The sandbox unsets TARVIK_DEVICE_MAP and writes no map, so load has to turn to the disks
  // folder.
  drvtest::Sandbox box;
  box.image("SCSI000", 1 << 20);
  box.image("AHCI000", 1 << 20);
  box.image("IDE000", 1 << 20);
  box.image("AHCI900", 1 << 20);      // no device name
  box.file("disks/AHCI010.raw", 1 << 20);  // not an image name
  box.file("disks/notes.txt", 10);
  std::vector<DeviceMapEntry> e = DeviceMap::load(nullptr);
  ASSERT_EQ(e.size(), 3u);
  // The images were made in another order, so this also checks the sorting.
  EXPECT_STREQ(e[0].name->chars(), "AHCI000");
  EXPECT_STREQ(e[1].name->chars(), "IDE000");
  EXPECT_STREQ(e[2].name->chars(), "SCSI000");
  EXPECT_EQ(e[0].path, box.root + "/disks/AHCI000.img");
  for (const DeviceMapEntry& d : e) EXPECT_FALSE(d.listed) << "no block device is taken from the folder";
}

TEST(DeviceMap, AMapFileReplacesTheFolderAndTheSettingNamesAnother) {
  drvtest::Sandbox box;
  box.image("AHCI000", 1 << 20);
  // AHCI000.img lies in the disks folder but must not appear once a map exists. mine.img is never
  // created, since load does not look at the paths.
  box.writeMap("IDE000 mine.img\n");
  std::vector<DeviceMapEntry> e = DeviceMap::load(nullptr);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_STREQ(e[0].name->chars(), "IDE000");
  EXPECT_EQ(e[0].path, box.root + "/mine.img") << "relative to the map's folder";
  std::string other = box.root + "/sub/other.map";
  // Called for its side effect of creating the folder sub, without which fopen could not make the
  // file.
  box.file("sub/other.map", 0);
  {
    std::FILE* f = std::fopen(other.c_str(), "w");
    std::fputs("SCSI010 there.img 4096\n", f);
    std::fclose(f);
  }
  ::setenv("TARVIK_DEVICE_MAP", other.c_str(), 1);
  // Passes only if the setting is looked up afresh on each call.
  e = DeviceMap::load(nullptr);
  ::unsetenv("TARVIK_DEVICE_MAP");
  ASSERT_EQ(e.size(), 1u);
  // The base is the folder of the map in use, sub, and not the root.
  EXPECT_EQ(e[0].path, box.root + "/sub/there.img");
  // With the setting gone, the map under the root is in use again.
  EXPECT_EQ(DeviceMap::mapPath(), box.root + "/devices.map");
}
