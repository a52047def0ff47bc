// What the disk model asks of its neighbours: the device manager's host queries, the language
// text table and the volume probe of each new partition.
// The interactive program installs its own; the defaults answer as a program with no host
// volumes, no language file and no volume probe would. Tests install their own to fill them.
#pragma once
#include "basekit/string.h"
#include "disk/config.h"
#include "svc/disk/blockdev.h"

DISK_NS_BEGIN

class Disk;

// What a probe tells of the volume on a partition.
struct VolumeData {
  Ref<String> label;
  Ref<String> fileSystemName;
  u32 writeSupport = 3;  // 0 usable, 1 FAT dirty, 2 NTFS dirty, 3 not recognised
  u32 readSupport = 3;
  u64 freeSpace = 0;  // sectors
  bool dirty = false;
};

class DiskServices : public Object {
 public:
  // The installed services (the defaults when none are); never null.
  static Ref<DiskServices> current();
  // Installs services for the whole process; null brings back the defaults.
  static void install(const Ref<DiskServices>& services);

  // Device manager, hosted on Windows: the host volumes of the last scan and a physical drive
  // by its number.
  virtual u32 getVolumeCountW32() { return 0; }
  virtual Ref<Disk> getVolumeW32(u32 i);
  virtual Ref<Disk> findPhysicalDriveW32(u32 driveNumber);
  // The language text with that id; "<undefined>" when the table has none.
  virtual Ref<String> text(u32 id);
  // Fills out and answers true when the probe recognised a volume on dev.
  virtual bool probeVolume(const Ref<BlockDev>& dev, VolumeData* out) {
    (void)dev;
    (void)out;
    return false;
  }
};

DISK_NS_END
