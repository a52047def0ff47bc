/*
 * Feeds W32HostConfig::parse one text that mixes good and bad lines, and checks that a bad line is
 * dropped by itself while the good lines after it still count.
 */
#include <gtest/gtest.h>

#include "lib/hostwin/hostconfig.h"

TEST(W32HostConfig, LinesParseAndBadOnesAreIgnored) {
  const char* text =
      "# drives of the emulated host\n"
      "folder e /srv/images\n"
      "folder E: /other\n"         // named twice: the first line holds
      "folder 7 /x\n"              // not a letter
      "disk 0 disk0.img\n"
      "disk 2 /dev/sdz 4096\n"
      "disk 3 /a 1000\n"           // no such block size
      "disk 64 /b\n"               // number out of range
      "volume C 0 1 NTFS\n"
      "volume d: 0 5 FAT32 2\n"
      "volume F 0 0 NTFS\n"        // no partition 0
      "volume G 0 1\n";            // too few words
  W32HostConfig::Config c = W32HostConfig::parse(text, "/etc/tarvik");
  ASSERT_EQ(c.folders.size(), 1u);
  // Drive letters become indexes counted from A = 0 in either case: e gives 4, and "volume d:" is
  // found as 3.
  EXPECT_EQ(c.folders[0].drive, 4u);
  EXPECT_EQ(c.folders[0].path, "/srv/images");
  ASSERT_EQ(c.disks.size(), 2u);
  EXPECT_EQ(c.disk(0)->path, "/etc/tarvik/disk0.img");
  EXPECT_EQ(c.disk(0)->blockSize, 0u);
  EXPECT_EQ(c.disk(2)->blockSize, 4096u);
  EXPECT_EQ(c.disk(3), nullptr);
  ASSERT_EQ(c.volumes.size(), 2u);
  EXPECT_EQ(c.volume(2)->fileSystem, "NTFS");
  // The line for C names no drive type and gets 3; the line for d: ends in an explicit 2.
  EXPECT_EQ(c.volume(2)->driveType, 3u);
  EXPECT_EQ(c.volume(3)->partition, 5u);
  EXPECT_EQ(c.volume(3)->driveType, 2u);
  EXPECT_EQ(c.volume(5), nullptr);
}
