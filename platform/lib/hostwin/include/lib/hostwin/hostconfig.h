// The configuration of the emulated Windows host: which host folders stand for drive letters (the
// Windows file system for image files), which image files or Linux block devices are the host's
// physical drives, and which of their partitions are volumes with drive letters.
//
// One text file, named by the setting TARVIK_W32_CONFIG, else ROOT/w32host.conf. A line holds
// words separated by blanks; "#" starts a comment line; paths may not hold blanks.
//   folder  LETTER PATH                      drive LETTER:\ is the host folder PATH
//   disk    NUMBER PATH [BLOCKSIZE]          physical drive NUMBER (0-63) is the image file or
//                                            Linux block device PATH (block size 512 or 4096;
//                                            default: the device's own, 512 for image files)
//   volume  LETTER DISK PARTITION FS [TYPE]  partition PARTITION (1-4 primary, 5 and up logical,
//                                            as Linux numbers them) of drive DISK is volume
//                                            LETTER:, with file-system name FS ("NTFS", "FAT32",
//                                            ...) and Windows drive type TYPE (default 3, fixed)
// LETTER is A to Z (case ignored). Relative paths are taken from the folder of the configuration
// file. A line that does not parse is logged and ignored; a letter or number named twice keeps
// its first line. Nothing here opens a file other than the configuration itself.
#pragma once
#include <string>
#include <vector>

#include "basekit/types.h"

namespace W32HostConfig {

struct Folder {
  u32 drive = 0;     // 0 for A
  std::string path;  // absolute
};

struct Disk {
  u32 number = 0;
  std::string path;  // absolute
  u32 blockSize = 0;  // 0: the device's own
};

struct Volume {
  u32 drive = 0;  // 0 for A
  u32 disk = 0;
  u32 partition = 0;
  std::string fileSystem;
  u32 driveType = 3;
};

struct Config {
  std::vector<Folder> folders;
  std::vector<Disk> disks;
  std::vector<Volume> volumes;

  const Folder* folder(u32 drive) const;
  const Disk* disk(u32 number) const;
  const Volume* volume(u32 drive) const;
};

// Parses a configuration text; dir is the folder relative paths are taken from.
Config parse(const std::string& text, const std::string& dir);
// The configuration as the setting names it, read again at each call (tests change it); an
// absent file gives an empty configuration.
Config load();
// The file load() reads.
std::string path();

}  // namespace W32HostConfig
