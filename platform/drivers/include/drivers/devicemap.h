// The device map: which image file or Linux block device each native device name stands for.
//
// The map is a text file, TARVIK_DEVICE_MAP, else ROOT/devices.map. One device per line:
//
//     NAME  PATH  [BLOCKSIZE]  [ro]      # comment
//
// NAME is a native device name (drivers/devicenames.h: IDE000, SCSI000, FW0BD0, AHCI000, ...);
// PATH an image file or a Linux block device, relative to the map's folder unless absolute, in
// double quotes when it holds blanks; BLOCKSIZE 512 or 4096 (image files only; a block device
// has its logical sector size); "ro" publishes the device read-only. Blank lines and lines
// beginning with "#" are passed over; a line that does not parse is reported and left out, and
// so is a second line for a name.
//
// Without a map file the devices are the image files ROOT/disks/NAME.img whose NAME is a native
// device name (AHCI000.img, IDE010.img), in 512-byte blocks. A Linux block device is used only
// when a map line names it.
#pragma once
#include <string>
#include <vector>

#include "drivers/devicenames.h"

struct DeviceMapEntry {
  Ref<String> name;
  NativeDeviceAddress address;
  std::string path;     // absolute
  u32 blockSize = 0;    // 0: 512 for image files, the logical sector size of a block device
  bool readOnly = false;
  bool listed = false;  // from a map line (only then may the path be a block device)
  u32 line = 0;         // the line of the map, 0 for a file of ROOT/disks
};

class DeviceMap {
 public:
  // The map file in use (it need not exist).
  static std::string mapPath();
  // The devices of the map, or of ROOT/disks when there is no map file, in the map's (or name)
  // order. What was left out, and why, goes to *problems (one text per case) when given.
  static std::vector<DeviceMapEntry> load(std::vector<std::string>* problems);
  // The devices of a map text; relative paths are taken from folder.
  static std::vector<DeviceMapEntry> parse(const std::string& text, const std::string& folder,
                                           std::vector<std::string>* problems);
  // The image files of a folder named after native devices.
  static std::vector<DeviceMapEntry> scanFolder(const std::string& folder);
};
