/*
 * Exercises drive naming and the opening of floppy drives that are backed by plain image files.
 * Tests that touch the disk start with a FreshRoot, which points the platform's environment
 * variables at folders of their own, then lay down an image with makeImage and open it through
 * FloppyDrives. The naming test needs neither.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "svc/floppy/floppy.h"

namespace {

// A platform root and runtime folder of the test's own, removed afterwards.
struct FreshRoot {
  // Process id and test name keep parallel runs and neighbouring tests apart. The folders are not
  // created here, so each test makes what it needs.
  FreshRoot()
      : path(std::string(TARVIK_BINARY_DIR) + "/floppy-root-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    setenv("TARVIK_ROOT", path.c_str(), 1);
    setenv("TARVIK_RUN", (path + "-run").c_str(), 1);
  }
  ~FreshRoot() { (void)system(("rm -rf '" + path + "' '" + path + "-run'").c_str()); }
  std::string path;
};

// ftruncate sets the size without writing data, so the image reads as zeros.
bool makeImage(const std::string& path, off_t bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, bytes) == 0;
  close(fd);
  return ok;
}

TEST(FloppyDrives, Names) {
  EXPECT_STREQ(FloppyDrives::legacyName(0)->chars(), "/dev/floppy/0");
  EXPECT_STREQ(FloppyDrives::usbName(S("UHCI"), 0, 1)->chars(), "USBUHCI0FLOPPY1");
  // The controller number is printed in decimal (12) and the drive number in hexadecimal (0xFE
  // becomes FE).
  EXPECT_STREQ(FloppyDrives::usbName(S("EHCI"), 12, 0xFE)->chars(), "USBEHCI12FLOPPYFE");
  EXPECT_FALSE(FloppyDrives::usbName(nullptr, 0, 1));
  for (const char* good : {"/dev/floppy/0", "/dev/floppy/123"}) EXPECT_TRUE(FloppyDrives::isLegacyName(S(good))) << good;
  for (const char* bad : {"/dev/floppy/", "/dev/floppy/1234", "/dev/floppy/../x", "/dev/floppy/a", "dev/floppy/0"})
    EXPECT_FALSE(FloppyDrives::isLegacyName(S(bad))) << bad;
}

TEST(FloppyDrives, TheLegacyDriveIsTheImageUnderTheRoot) {
  FreshRoot fresh;
  const std::string& root = fresh.path;
  EXPECT_FALSE(FloppyDrives::open(S("/dev/floppy/0")));
  ASSERT_EQ(system(("mkdir -p '" + root + "/dev/floppy'").c_str()), 0);
  ASSERT_TRUE(makeImage(root + "/dev/floppy/0", 1474560));
  Ref<BlockDev> d = FloppyDrives::open(S("/dev/floppy/0"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockSize(), 512u);
  // 1474560 bytes / 512 = 2880 blocks, so block 2879 written below is the last one.
  EXPECT_EQ(d->blockCount(), 2880u);
  u8 sector[512] = {1, 2, 3};
  EXPECT_EQ(d->write(2879, 1, sector), 1u);
  EXPECT_FALSE(FloppyDrives::open(S("/dev/floppy/1")));
}

TEST(FloppyDrives, AUsbDriveIsServedUnderItsName) {
  FreshRoot fresh;
  const std::string& root = fresh.path;
  ASSERT_EQ(system(("mkdir -p '" + root + "'").c_str()), 0);
  const std::string img = root + "/usb.img";
  ASSERT_TRUE(makeImage(img, 1474560));
  Ref<BlockdevService> s = FloppyDrives::publishUsb(S("OHCI"), 1, 1, S(img.c_str()), true);
  ASSERT_TRUE(s);
  Ref<BlockDev> d = FloppyDrives::open(S("USBOHCI1FLOPPY1"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), 2880u);
  // The name is still taken while s lives, so a second publication is refused.
  EXPECT_FALSE(FloppyDrives::publishUsb(S("OHCI"), 1, 1, S(img.c_str()), true));
  s = nullptr;
  d = nullptr;
  EXPECT_FALSE(FloppyDrives::open(S("USBOHCI1FLOPPY1")));
}

}  // namespace
