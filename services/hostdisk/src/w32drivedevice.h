// A host physical drive, lettered volume or host path as a block device that svc.disk serves.
//
// The device reads its texts, sizes and (for a physical drive) its location once, at
// construction. firmware() answers the 12-line description that the disk model parses into the
// host properties of its Disk:
//    1 the firmware text            7 the file-system name
//    2 "logical" or "physical"      8 the volume label
//    3 a volume's physical disks    9 free space in MiB, rounded up
//    4 the drive number             10 size in MiB, rounded up
//    5 the volume path              11 the drive type
//    6 the volume name              12 the physical drive's location
// each ended by "\n". Line breaks inside the host's texts are taken out first, so that no text
// can shift the lines that follow it.
#pragma once
#include <atomic>
#include <mutex>

#include "hostdriveapi.h"
#include "svc/disk/blockdev.h"
#include "svc/hostdiskmgr/admin.h"

class W32DriveDevice : public Object, public virtual BlockDevice {
 public:
  // A physical drive by number, or a volume by drive-letter index with bit 31 set; a host path.
  // Null when the drive does not open or its block size is not 512.
  static Ref<W32DriveDevice> create(u32 number);
  static Ref<W32DriveDevice> create(const Ref<String>& path);
  ~W32DriveDevice() override;
  // The volume's extents, in blocks of its block size; null when the host cannot say.
  virtual Ref<W32VolumeLocations> location();

  u32 blockSize() override { return blockSize_; }
  u64 blockCount() override { return blockCount_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  bool setMemory(const Ref<PMem>& mem) override;
  Ref<String> controller() override { return controller_; }
  Ref<String> channel() override { return channel_; }
  Ref<String> device() override { return device_; }
  Ref<String> lun() override { return lun_; }
  Ref<String> name() override { return name_; }
  Ref<String> serial() override { return serial_; }
  Ref<String> vendor() override { return vendor_; }
  Ref<String> firmware() override;
  u32 flagMask() override { return kFlagLock; }
  u32 flags() override;
  u32 setFlags(u32 value) override;
  u32 maxTransfer() override { return kPiece; }
  u32 serviceFlag() override { return 1; }
  // The low 32 bits of the block count, clamped, as every block device answers it.
  u32 blockCount32() override;

  bool isVolume() const { return isVolume_; }
  u32 driveNumber() const { return driveNumber_; }

  // Blocks the host is asked for at once where the buffer is not page-aligned.
  static constexpr u32 kPiece = 256;
  static constexpr u32 kInfoSize = 1024;

 private:
  W32DriveDevice() = default;
  void setUp();
  Ref<String> infoText(u32 index, bool trimmed);
  // The blocks of count from lba that lie on the drive.
  u32 onDrive(u64 lba, u32 count) const;
  // A read or write in pieces the host takes.
  template <class Buf, class Call>
  u32 transfer(u64 lba, u32 count, Buf* buf, Call host);
  // The whole blocks of count that fit in the shared memory from offset; 0 without memory.
  u32 inMemory(u32 count, u32 offset, u8** where, Ref<PMem>* keep);

  HostDriveApi api_;
  u32 hostHandle_ = 0;
  Ref<PMem> sharedMemory_;
  std::mutex memoryLock_;
  u32 driveNumber_ = 0;
  char infoBuffer_[kInfoSize] = {};
  Ref<String> name_, serial_, controller_, channel_, device_, lun_, vendor_, firmware_;
  bool isVolume_ = false;
  std::atomic<bool> locked_{false};
  Ref<String> info8_, info9_, info10_, info11_, info12_;
  Ref<String> location_;
  u64 blockCount_ = 0;
  u32 blockSize_ = 0;
  u64 freeBytes_ = 0, totalBytes_ = 0;
  u32 driveType_ = 0;
};

// The location text of physical drive d through the host's set-up interface; null when none.
Ref<String> locationCheck(u32 d);
// The text without spaces, tabs, line feeds, form feeds and carriage returns at its ends.
Ref<String> trimHostText(const Ref<String>& text);
// The text without line breaks (line feed, carriage return, vertical tab, form feed).
Ref<String> oneLine(const Ref<String>& text);
