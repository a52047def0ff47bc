/*
 * Opens DriverDevice objects from device map entries and checks what they answer: size, texts,
 * whether they can be written and, if not, why. The first tests work on image files in a sandbox
 * folder. The fixture tests put a loop device over an ext4 image and skip themselves where root
 * rights, mkfs.ext4 or loop devices are missing. Entries are built in code by entryFor, so no map
 * text is parsed here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/driverdevice.h"
#include "drivertesting.h"

namespace {
// The address is parsed from the name, so the two agree. A name that does not parse fails the
// test, but the entry is still returned, because EXPECT does not stop the caller.
DeviceMapEntry entryFor(const char* name, const std::string& path, bool listed = true) {
  DeviceMapEntry e;
  e.name = S(name);
  EXPECT_TRUE(parseNativeBlockDevName(e.name, &e.address));
  e.path = path;
  e.listed = listed;
  return e;
}

// Runs a shell command and returns what it prints, with line ends and blanks cut off the end so
// that a printed path can be used as it is. The exit status is dropped; a command that prints
// nothing gives an empty string.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
}  // namespace

TEST(DriverDevice, AnImageAnswersItsSizeAndTheTextsOfItsPlace) {
  drvtest::Sandbox box;
  // A block size of 0 in the entry leaves the device at 512 bytes. The images hold 1 MiB, which
  // makes 2048 blocks of 512 bytes or 256 blocks of 4096. In the texts the controller stays a hex
  // digit, while the number after it is decimal: the C of FW3BDC comes out as 12.
  struct Case {
    const char* name;
    u32 blockSize;
    u64 blocks;
    const char* texts;
  } cases[] = {
      {"AHCI010", 0, 2048, "AHCI 0|1|0|0|AHCI010.img||Tarvik|1.0|"},
      {"IDEB11", 4096, 256, "IDE B|1|1|0|IDEB11.img||Tarvik|1.0|"},
      {"SCSIF30", 512, 2048, "SCSI F|3|0|0|SCSIF30.img||Tarvik|1.0|"},
      {"FW3BDC", 0, 2048, "1394 3|12|0|0|FW3BDC.img||Tarvik|1.0|"},
  };
  for (const Case& c : cases) {
    DeviceMapEntry e = entryFor(c.name, box.image(c.name, 1 << 20));
    e.blockSize = c.blockSize;
    std::string why;
    Ref<DriverDevice> d = DriverDevice::open(e, &why);
    ASSERT_TRUE(d) << why;
    EXPECT_TRUE(d->writable());
    EXPECT_TRUE(d->readOnlyReason().empty());
    EXPECT_FALSE(d->isBlockDevice());
    EXPECT_EQ(d->device()->blockSize(), c.blockSize ? c.blockSize : 512u);
    EXPECT_EQ(d->device()->blockCount(), c.blocks);
    EXPECT_EQ(drvtest::texts(d->device()), c.texts);
  }
}

TEST(DriverDevice, TheFileNameIsShownInTheProjectCodePage) {
  drvtest::Sandbox box;
  // The literal is split before the "d" because d is a hex digit and would be read as part of the
  // escape. Each accented letter takes two bytes in the path and one in the expected name: C5 81
  // becomes 87.
  std::string path = box.file("dysk \xC5\x81\xC3\xB3" "d\xC5\xBA.img", 1 << 20);  // "dysk Łódź.img"
  Ref<DriverDevice> d = DriverDevice::open(entryFor("AHCI000", path), nullptr);
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->device()->name()->chars(), "dysk \x87\xF3" "d\x8E.img");
}

TEST(DriverDevice, AReadOnlyLineGivesADeviceThatIsNeverWritten) {
  drvtest::Sandbox box;
  DeviceMapEntry e = entryFor("AHCI000", box.image("AHCI000", 1 << 20));
  e.readOnly = true;
  Ref<DriverDevice> d = DriverDevice::open(e, nullptr);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->writable());
  EXPECT_NE(d->readOnlyReason().find("read-only in the device map"), std::string::npos);
  u8 block[512] = {1, 2, 3};
  EXPECT_EQ(d->device()->write(0, 1, block), 0u);
  // Starts with 9 so that a read that fills nothing is noticed; the 0 expected below shows that
  // the 1 of the refused write did not reach the image.
  u8 back[512] = {9};
  EXPECT_EQ(d->device()->read(0, 1, back), 1u);
  EXPECT_EQ(back[0], 0);
}

TEST(DriverDevice, OnlyImageFilesAndListedBlockDevicesOpen) {
  drvtest::Sandbox box;
  std::string why;
  EXPECT_FALSE(DriverDevice::open(entryFor("AHCI000", box.root + "/missing.img"), &why));
  EXPECT_NE(why.find("cannot see"), std::string::npos) << why;
  EXPECT_FALSE(DriverDevice::open(entryFor("AHCI000", box.root + "/disks"), &why)) << "a folder";
  EXPECT_NE(why.find("neither an image file nor a block device"), std::string::npos) << why;
  // Opening a pipe can block until its other end is opened, so a device that tried would hang the
  // test instead of failing it.
  std::string fifo = box.root + "/pipe.img";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(DriverDevice::open(entryFor("AHCI000", fifo), &why)) << "a pipe is never opened";
  EXPECT_FALSE(DriverDevice::open(entryFor("AHCI000", box.file("empty.img", 100)), &why))
      << "shorter than a block";
  // The entry is marked as not listed, and that alone must be the reason for the refusal. Machines
  // without this block device pass over the check.
  struct stat st;
  if (::stat("/dev/loop0", &st) == 0 && S_ISBLK(st.st_mode)) {
    EXPECT_FALSE(DriverDevice::open(entryFor("AHCI000", "/dev/loop0", false), &why));
    EXPECT_NE(why.find("only when the device map names it"), std::string::npos) << why;
  }
}

// Linux block devices, on a loop device over a small image (needs root and loop devices).
class DriverBlockDevice : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests can take loop as a valid
  // device path. Strings whose step was not reached stay empty, and TearDown goes by that.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    image = box.file("loop.img", 8 << 20);
    if (std::system(("/sbin/mkfs.ext4 -q -F " + image + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "mkfs.ext4 is missing";
    loop = sh("/usr/sbin/losetup --find --show " + image + " 2>/dev/null");
    if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device could be set up";
  }
  // The file system is unmounted first, because a mounted loop device is still in use. The sandbox
  // is a member and is destroyed only after this, so the image outlives the loop device.
  void TearDown() override {
    if (!mountPoint.empty()) (void)std::system(("/usr/bin/umount " + mountPoint + " 2>/dev/null").c_str());
    if (!loop.empty()) (void)std::system(("/usr/sbin/losetup -d " + loop + " 2>/dev/null").c_str());
  }
  drvtest::Sandbox box;
  std::string image, loop, mountPoint;
};

TEST_F(DriverBlockDevice, AFreeDeviceIsClaimedSoThatLinuxCannotMountIt) {
  std::string why;
  DeviceMapEntry e = entryFor("SCSI000", loop);
  e.blockSize = 4096;  // a block device keeps its own sector size
  Ref<DriverDevice> d = DriverDevice::open(e, &why);
  ASSERT_TRUE(d) << why;
  EXPECT_TRUE(d->isBlockDevice());
  EXPECT_TRUE(d->writable()) << d->readOnlyReason();
  EXPECT_EQ(d->device()->blockSize(), 512u);
  // 8 MiB in sectors of 512 bytes make 16384; with the 4096 of the entry it would be 2048.
  EXPECT_EQ(d->device()->blockCount(), 16384u);
  // Dropping the five characters of "/dev/" leaves the bare device name.
  EXPECT_STREQ(d->device()->name()->chars(), loop.substr(5).c_str()) << "sysfs has no model of a loop device";
  std::string mnt = box.root + "/mnt";
  ::mkdir(mnt.c_str(), 0700);
  std::string mount = "/usr/bin/mount " + loop + " " + mnt + " 2>/dev/null";
  EXPECT_NE(std::system(mount.c_str()), 0) << "the claim keeps the device from being mounted";
  d = nullptr;
  // Once the device is let go, Linux may mount it again (else the check above proves nothing).
  if (std::system(mount.c_str()) == 0) mountPoint = mnt;
  else GTEST_SKIP() << "no file system can be mounted here";
}

TEST_F(DriverBlockDevice, AMountedDeviceIsPublishedReadOnly) {
  // Set before the mount, so that TearDown unmounts even when an assertion ends the test early.
  mountPoint = box.root + "/mnt";
  ::mkdir(mountPoint.c_str(), 0700);
  if (std::system(("/usr/bin/mount " + loop + " " + mountPoint + " 2>/dev/null").c_str()) != 0) {
    // Nothing was mounted, so TearDown must not try to unmount the folder.
    mountPoint.clear();
    GTEST_SKIP() << "the loop device could not be mounted here";
  }
  std::string why;
  Ref<DriverDevice> d = DriverDevice::open(entryFor("SCSI000", loop), &why);
  ASSERT_TRUE(d) << why;
  EXPECT_FALSE(d->writable());
  EXPECT_NE(d->readOnlyReason().find("Linux uses it"), std::string::npos) << d->readOnlyReason();
  u8 block[512] = {};
  EXPECT_EQ(d->device()->write(0, 1, block), 0u) << "nothing is written under a mount";
  EXPECT_EQ(d->device()->read(0, 1, block), 1u);
}
