// Disk: a block device seen as a whole disk with an MBR partition table. It wraps one opened
// device, forwards every transfer to it and keeps the partition list built by scanPartitions.
//
// Hosted on Windows (full build), a disk also carries the host-drive information published in the
// device's firmware text, and holds back writes of sector 0 in a cache until commitSectorZero.
//
// Threads: a disk is built on one thread and may then be read and transferred through from any;
// the partition list is changed only by scanPartitions and the editing operations, which callers
// run on one thread while nobody else walks the list.
#pragma once
#include <mutex>

#include "disk/config.h"
#include "disk/containers.h"
#include "disk/mbr.h"
#include "svc/disk/blockdev.h"

DISK_NS_BEGIN

class Partition;

// A table entry (or a link's target) that the scan did not list, and why: the copy must copy
// what such an entry points at as it lies rather than leave it out.
struct RejectedEntry {
  u64 tableSector = 0;  // the table sector holding the entry
  u32 slot = 0;         // its slot, 0 to 3
  u64 start = 0;        // the absolute first sector the entry names
  u64 count = 0;        // the sectors it names (for a link, the extended area)
  const char* reason = "";
};

struct DiskGeometry {
  u32 sectorsPerTrack = 0;
  u32 cylinders = 0;
  u32 heads = 0;
};

enum BusType : u32 { kBusIde = 0, kBusScsi = 1, kBusUsb = 2, kBus1394 = 3, kBusAhci = 4 };

class Disk : public Object, public virtual BlockDev {
 public:
  // Opens the device service of that name and builds the disk. Null when the device does not
  // open, or (not hosted) when it has no sectors.
  [[nodiscard]] static Ref<Disk> create(const Ref<String>& name);
  // The same over an opened device.
  [[nodiscard]] static Ref<Disk> create(const Ref<BlockDev>& device, const Ref<String>& name);
  ~Disk() override;

  virtual Ref<Partition> partition(u32 i);
  virtual u32 partitionCount();
  virtual DiskGeometry geometry();
  virtual Ref<BlockDev> blockDev();
#if DISK_EDITING
  // Recomputes the CHS bytes of the entries in sector 0 for that geometry. False when the
  // geometry is unusable or a table sector could not be read or written.
  virtual bool rewriteChs(u32 cylinders, u32 heads, u32 sectorsPerTrack);
  // Fits the table to a new last sector: the last partition grows to it, or (addPartition) a
  // partition is added up to it. Rescans. False when the table is full or a step failed.
  virtual bool arrangePartitions(bool addPartition, u64 newLast);
#endif
  virtual void visitPartitions();
  virtual u32 deviceType();
  virtual void detectBusType();
  virtual Ref<String> deviceName();
#if DISK_EDITING
  // Moves the end of list element index so that the entry reaches up to newLast (the entry's
  // count is newLast - start). False (nothing written) when refused or a read failed.
  virtual bool resizePartition(u32 index, u64 newLast);
  // Adds an entry: 0 a primary after the last partition, 1 a logical partition in a new extended
  // boot record, 2 an extended link after the last partition. False when refused.
  virtual bool createPartition(u32 mode);
#endif
  virtual void scanPartitions(bool entriesOnly);

  // What the last scan rejected, in scan order, and the table sectors it read other than sector
  // 0 (every one of them is in use by the chain).
  u32 rejectedCount() const { return rejected_.count(); }
  RejectedEntry rejected(u32 i) const { return i < rejected_.count() ? rejected_.at(i) : RejectedEntry(); }
  u32 tableSectorCount() const { return tableSectors_.count(); }
  u64 tableSector(u32 i) const { return i < tableSectors_.count() ? tableSectors_.at(i) : 0; }

  // BlockDev
  u32 blockSize() override { return sectorSize_; }
  u64 blockCount() override { return sectorCount_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  bool setMemory(const Ref<PMem>& mem) override;
  Ref<String> controller() override;
  Ref<String> channel() override;
  Ref<String> device() override;
  Ref<String> lun() override;
  Ref<String> name() override;
  Ref<String> serial() override;
  Ref<String> vendor() override;
  Ref<String> firmware() override;
  u32 flagMask() override;
  u32 flags() override;
  u32 setFlags(u32 value) override;
  u32 maxTransfer() override;
  u32 serviceFlag() override { return 0; }

  void setBusType(u32 type) { busType_ = type; }
  void setDynamic(bool dynamic) { dynamic_ = dynamic; }
  bool isDynamic() const { return dynamic_; }
  bool isLocked();
  void lock();
  void unlock();
  void update();
  void dismount();

  // CHS of a sector with the disk's own geometry.
  u32 cylinderOf(u64 lba) const;
  u32 headOf(u64 lba) const;
  u32 sectorOf(u64 lba) const;

#if DISK_LIST_EXTENDED
  // The first listed partition whose start equals the sector; null when none does.
  Ref<Partition> partitionAtSector(u64 sector);
#endif

#if DISK_HOSTED
  bool isHosted() const { return hosted_; }
  u32 driveNumber() const { return driveNumber_; }
  u32 physicalDiskCount() const { return physicalDisks_.count(); }
  u32 physicalDiskNumber(u32 i) const;
  u32 freeMB() const { return freeMB_; }
  u32 sizeMB() const { return sizeMB_; }
  u32 driveType() const { return driveType_; }
  Ref<String> volumeLabel() const { return hostLine(7); }
  Ref<String> fileSystemName() const { return hostLine(6); }
  bool isLogical() const;
  bool sameDisk(const Ref<Disk>& other) const;
  Ref<Disk> physicalDisk() const;
  bool hasDriveLetter() const;
  bool hasLetteredVolume();
  // Writes the held-back sector 0 to the device. True when there was nothing to write or the
  // sector was written.
  bool commitSectorZero();
  u32 pciSlot() const { return pciField(1); }
  u32 pciBus() const { return pciField(2); }
  u32 pciDevice() const { return pciField(3); }
  u32 pciFunction() const { return pciField(4); }
  u32 pciVendorId() const { return pciField(5); }
  u32 pciDeviceId() const { return pciField(6); }
#endif

  // Bytes of a buffer that holds one sector of this disk (at least a table sector).
  u32 sectorBufferSize() const { return sectorSize_ > mbr::kTableBytes ? sectorSize_ : mbr::kTableBytes; }

 private:
  Disk() = default;
  void build(const Ref<BlockDev>& device, const Ref<String>& name);
  void readGeometry();
  // The current list (may be null).
  Ref<TVector<Ref<Partition>>> list() const { return partitions_; }
  friend class Partition;

  // Scan and editing helpers (scan.cpp, edit.cpp).
  void scanTable(bool entriesOnly);
  void scanFreeAreas();
  bool readSector(u64 lba, u8* buf);
#if DISK_EDITING
  bool writeSector(u64 lba, const u8* buf);
  bool rangeIsFree(u64 first, u64 last, bool againstExtended, const Partition* except);
#endif
  // True when the sector lies inside a listed partition that holds data (not an extended
  // container, not an area): no table sector may be read from or written to there.
  bool insideDataPartition(u64 sector);
  void reject(u64 tableSector, u32 slot, u64 start, u64 count, const char* reason);

  u64 sectorCount_ = 100;
  u32 sectorSize_ = 512;
  Ref<TVector<Ref<Partition>>> partitions_;
  TArray<RejectedEntry> rejected_;
  TArray<u64> tableSectors_;
  Ref<String> name_;
  Ref<BlockDev> device_;
  DiskGeometry geometry_;
  u32 busType_ = kBusIde;
  bool dynamic_ = false;

#if DISK_HOSTED
  Ref<String> hostLine(u32 i) const { return i < 16 && hostTexts_[i] ? hostTexts_[i] : S(""); }
  u32 pciField(u32 i) const;
  void readHostInfo();
  bool hosted_ = false;
  std::mutex zeroLock_;
  TArray<u8> sectorZero_;  // one sector; the cached sector 0
  bool sectorZeroWritten_ = false;
  Ref<PMem> memory_;
  std::mutex memoryLock_;
  // Host lines 0-10 at 0-10, controller fields 0-6 at 11-15 and in pciTexts_.
  Ref<String> hostTexts_[16];
  Ref<String> pciTexts_[7];
  u32 freeMB_ = 0, sizeMB_ = 0, driveType_ = 0;
  u32 driveNumber_ = 0xFFFFFFFFu;
  TArray<u32> physicalDisks_;
#endif
};

#if DISK_LANGUAGE_TEXTS
// The language text for a Windows drive type (alternate: the second set of texts).
Ref<String> driveTypeText(u32 driveType, bool alternate);
#endif

DISK_NS_END
