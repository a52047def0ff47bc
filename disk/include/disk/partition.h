// Partition: one table entry of a disk (primary, logical or extended) or one area that no entry
// describes (free space, the whole disk, a superfloppy), as a block device over its range.
// Transfers are shifted by the start, clipped to the length and go through the owning disk, so
// that a hosted disk's sector-0 cache is seen. The disk is held weakly: a partition whose disk
// is gone transfers nothing.
//
// Each partition keeps its own attached memory block for readMem/writeMem, so that users of
// several partitions of one disk (a copy between two of them, a verify beside an image write)
// never see each other's buffers.
#pragma once
#include <mutex>

#include "disk/config.h"
#include "disk/disk.h"
#include "disk/mbr.h"
#include "disk/services.h"
#include "disk/weakref.h"

DISK_NS_BEGIN

class Partition : public Object, public virtual BlockDev {
 public:
  // A partition of the table entry; start is the entry's absolute first sector (64-bit, since
  // an extended boot record may lie near 2^32). The entry's count is clipped to the disk. Null
  // when the start lies beyond the disk or (not extended) the range overlaps a listed partition.
  [[nodiscard]] static Ref<Partition> create(const Ref<Disk>& disk, u32 number, const MbrEntry& entry,
                                             u64 start, u64 ptBase, u64 ptSector, u32 ptIndex);
  // An area from first to last inclusive with a pseudo type.
  [[nodiscard]] static Ref<Partition> createArea(const Ref<Disk>& disk, u32 number, u64 first, u64 last,
                                                 u8 type, bool freeSpace);
  ~Partition() override = default;

  // The entry with its start made absolute (low 32 bits; start() has all 64).
  virtual MbrEntry entry();
  virtual u64 ptBase() { return ptBase_; }
  virtual u64 ptSector() { return ptSector_; }
  virtual u32 ptIndex() { return ptIndex_; }
  virtual bool overlaps(const Ref<Partition>& other);
  virtual bool isExtended() { return mbr::isExtendedType(entry_.type); }
  // Areas (free space, the whole disk, a superfloppy) are neither primary nor logical.
  virtual bool isLogical() { return !area_ && !isExtended() && number_ > 3; }
  virtual bool isPrimary() { return !area_ && !isExtended() && number_ < 4; }
  virtual bool isArea() { return area_; }
#if DISK_TYPE_NAMES
  virtual Ref<String> typeName();
#endif
  virtual u32 number() { return number_; }
#if DISK_EDITING
  // Writes the partition's start into the hidden-sectors field of its FAT or NTFS boot sector.
  // False (nothing written) when the first sector holds no such boot sector or a read failed.
  virtual bool adjustBSOffset(bool patch);
  // As adjustBSOffset, and writes the partition's size into the total-sectors fields of a FAT
  // boot sector whose tables can hold a volume of that size (an NTFS volume keeps its own size,
  // which its resize sets). False when refused.
  virtual bool adjustBSGeometry(bool patch);
  // Recomputes the start and end CHS of the entry copy (memory only) for sectors start + base and
  // start + count - 1 + base.
  virtual void setChs(u32 cylinders, u32 heads, u32 sectorsPerTrack, u64 base);
#endif
  virtual u32 diskType();
  virtual void setArea() { area_ = true; }
  virtual void setModified() { modified_ = true; }
  virtual Ref<String> diskName();
  virtual bool isFreeSpace() { return freeSpace_; }
#if DISK_VOLUME_DATA
  virtual Ref<String> volumeLabel() { return volume_.label; }
  virtual Ref<String> fileSystemName() { return volume_.fileSystemName; }
  virtual u32 writeSupport() { return volume_.writeSupport; }
  virtual u32 readSupport() { return volume_.readSupport; }
  virtual u64 freeSpace() { return volume_.freeSpace; }
  virtual bool isDirty() { return volume_.dirty; }
#endif

  u64 start() const { return start_; }
  u64 sectorCount() const { return sectorCount_; }
  bool isModified() const { return modified_; }

  // BlockDev
  u32 blockSize() override;
  u64 blockCount() override { return sectorCount_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  // Attaches the block to this partition only; the disk's own attachment is not touched.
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

 private:
  Partition() = default;
  // The count of a transfer at lba clipped to the partition (0 when it starts beyond it).
  u32 clip(u64 lba, u32 count) const;
  u32 memTransfer(u64 lba, u32 count, u32 offset, bool write);
#if DISK_EDITING
  bool patchBootSector(bool geometry);
#endif
  void probeVolume();
  // Whether the entry's CHS bytes fit one of the disk's likely translations.
  static bool chsFits(const MbrEntry& e, const DiskGeometry& g);

  MbrEntry entry_{};
  bool modified_ = false;
  WeakRef<Disk> disk_;
  u64 sectorCount_ = 0;
  u32 number_ = 0;
  u64 start_ = 0;
  bool area_ = false;
  u64 ptBase_ = 0;
  u64 ptSector_ = 0;
  u32 ptIndex_ = 0;
  bool freeSpace_ = false;
#if DISK_VOLUME_DATA
  VolumeData volume_;
#endif
  std::mutex memLock_;
  Ref<PMem> mem_;
};

#if DISK_TYPE_NAMES
// The name of a partition type: "unknown" when the type table has none.
Ref<String> partitionTypeName(u8 type);
#endif

DISK_NS_END
