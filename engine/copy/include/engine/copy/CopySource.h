// Copy sources: what a source of a copy or restore consists of (its partition table as sector 0
// gives it, and its areas: boot area, partitions, gaps), for the resize list and the boot-record
// fix-up. This is the device half; image sources are made by the image code.
#pragma once
#include <vector>

#include "disk/containers.h"
#include "disk/mbr.h"
#include "disk/medium.h"
#include "engine/areas/AreaInfo.h"
#include "textio/charprinter.h"

enum CopySourceKind : u32 { kCopySourceDevice = 0, kCopySourceImage = 1 };

// The partition table of a source as its first sector gives it.
class MbrSnapshot : public Object {
 public:
  // Valid only for at least 512 bytes ending the table with 0x55 0xAA; then the signature is the
  // u32 at 440 and the entries with a non-zero type are kept, in table order.
  static Ref<MbrSnapshot> create(const u8* data, u32 length);
  bool valid() const { return valid_; }
  u32 signature() const { return signature_; }
  u32 count() const { return static_cast<u32>(entries_.size()); }
  const MbrEntry* entry(u32 i) const { return i < entries_.size() ? &entries_[i] : nullptr; }

 private:
  MbrSnapshot() = default;
  std::vector<MbrEntry> entries_;
  u32 signature_ = 0;
  bool valid_ = false;
};

class CopySourceDevice;
class CopySourceImage;
class ImageReader;

class CopySource : public virtual RefCount {
 public:
  virtual u32 kind() = 0;
  virtual Ref<CopySourceDevice> asDevice() = 0;
  virtual Ref<CopySourceImage> asImage() = 0;
  virtual bool hasPartitionTable() = 0;
  virtual u32 partitionCount() = 0;
  // The i-th kept entry; null without a snapshot or for i at or above partitionCount().
  virtual const MbrEntry* partitionEntry(u32 i) = 0;
  virtual u32 diskSignature() = 0;
  virtual u32 sectorSize() = 0;
  virtual Ref<TList<AreaInfo>> areas() = 0;
};

// An image in an image folder as a copy source; the image code implements it.
class CopySourceImage : public virtual CopySource {
 public:
  // The image of that name in the image folder of the medium's FAT or NTFS volume (read-only), or
  // of a Windows host drive. The source is made also when the image does not open (reader()
  // null, no partition table, no areas); null only when memory runs out.
  static Ref<CopySourceImage> create(const Ref<Medium>& medium, const Ref<String>& name);
  static Ref<CopySourceImage> create(u32 drive, const Ref<String>& name);

  virtual Ref<String> name() = 0;
  // The Windows drive-letter index, all ones when the image lies on a medium.
  virtual u32 driveNumber() = 0;
  virtual Ref<Medium> medium() = 0;
  // Which partition of the image to restore, all ones for all.
  virtual void setPartition(u32 partition) = 0;
  virtual u32 partition() = 0;
  // The open image; null when it did not open.
  virtual Ref<ImageReader> reader() = 0;
};

class CopySourceDevice : public Object, public virtual CopySource {
 public:
  // Takes the snapshot from block 0 of the medium's device. Null when the medium or its device
  // is missing, or memory runs out.
  static Ref<CopySourceDevice> create(const Ref<Medium>& medium);
  Ref<Medium> medium() { return medium_; }

  u32 kind() override { return kCopySourceDevice; }
  Ref<CopySourceDevice> asDevice() override { return Ref<CopySourceDevice>(this); }
  Ref<CopySourceImage> asImage() override { return nullptr; }
  bool hasPartitionTable() override { return snapshot_ && snapshot_->valid(); }
  u32 partitionCount() override { return snapshot_ ? snapshot_->count() : 0; }
  const MbrEntry* partitionEntry(u32 i) override { return snapshot_ ? snapshot_->entry(i) : nullptr; }
  u32 diskSignature() override { return snapshot_ ? snapshot_->signature() : 0; }
  u32 sectorSize() override { return sectorSize_; }
  Ref<TList<AreaInfo>> areas() override;

 private:
  CopySourceDevice() = default;
  Ref<Medium> medium_;
  Ref<MbrSnapshot> snapshot_;
  u32 sectorSize_ = 512;
};

class VolumeInfo;
// The sectors a volume uses: its size less its free space, in 512-byte sectors (0 for a null
// volume, and never below 0 for one whose free space exceeds its size).
u64 estimateVolumeUsed(const Ref<VolumeInfo>& volume);

// The text dump of an area list.
void dumpAreaInfo(const Ref<TList<AreaInfo>>& list, const Ref<CharPrinter>& out);
void dumpAreaInfo(const Ref<TList<AreaInfo>>& list, const Ref<OutStrm>& out);
