// ext2/3/4 volumes: recognition, sizes, label, UUID, version and the used blocks from the block
// bitmaps minus the blocks of the bad-blocks inode. The volume is only read, never written.
//
// The object is made by open() and used by one thread at a time. It holds its device for its
// life.
#pragma once
#include <memory>
#include <vector>

#include "fs/core/filesystem.h"
#include "fs/ext/ext2structs.h"

struct Ext2GroupInfo {
  u64 blockBitmap = 0;
  u64 inodeBitmap = 0;
  u64 inodeTable = 0;
  bool blockBitmapInit = true;  // bg_flags lacks "block bitmap uninitialised"
  bool inodeTableInit = true;   // bg_flags lacks "inode table uninitialised"
  u32 freeBlocks = 0;           // the descriptor's free block count
  // The descriptor's checksum matches (or the volume keeps none); an "uninitialised" flag of a
  // descriptor that fails its checksum is not believed.
  bool checksumOk = true;
};

class EXT2FileSystem : public Object, public virtual FileSystem {
 public:
  // The registry's recogniser: looks at the first 2,048 bytes of a volume.
  static bool recognize(const u8* data, u32 length, FileSystemInfo* info);
  // The registry's open: null when the device does not hold an ext2/3/4 volume this reader
  // understands or its group descriptors cannot be read or are damaged.
  [[nodiscard]] static Ref<FileSystem> open(const Ref<BlockDev>& device);

  bool clearBadBlocks() override { return false; }
  u64 getTotalBlocks() override;
  u64 getFreeBlocks() override;
  u32 getSerialSize() override { return 16; }
  bool getSerial(void* buffer, u32 size) override;
  bool setSerial(const void*, u32) override { return false; }
  bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
  // Refuses: an ext volume is resized only through the outside program (resizeExternal).
  bool resize(u64 newTotalBlocks, u32* done, u32* total) override;
  i32 getType() override;
  Ref<String> getLabel() override;

  bool next(BlockRange& out) override;
  void reset(bool usedOnly) override;
  u32 getMaxGap() override { return maxGap_; }
  void setMaxGap(u32 gap) override { maxGap_ = gap; }
  u64 getResizeShift(u64) override { return 0; }

  // Resizes the volume through the outside resize2fs program: newSize and offset in sectors of
  // this volume's device, device the program's name for that device (null: nothing happens,
  // false). Blocks until the program has ended; true only when it reported a finished resize.
  // done/total (each may be null) report progress while it runs. See ext2resize.h.
  bool resizeExternal(u64 newSize, u32* done, u32* total, const Ref<String>& device,
                      u64 offset);

  // Geometry, for tests and the volume information.
  u32 blockSize() const { return blockSize_; }
  u64 blockCount() const { return blockCount_; }
  u32 groupCount() const { return groupCount_; }
  const BlockRangeVector& badBlocks() const { return badBlocks_; }

  ~EXT2FileSystem() override;

 private:
  EXT2FileSystem() = default;
  bool init(const Ref<BlockDev>& device, const u8* boot);
  // Reads len bytes at a byte offset of the volume through whole device sectors.
  bool readBytes(u64 offset, u32 len, u8* out);
  bool readBlock(u64 block, u8* out) { return readBytes(block * blockSize_, blockSize_, out); }
  bool readDescriptors();
  bool descriptorSound(u32 g, const ext2::GroupDesc& d) const;
  void readBadBlocks();
  // Adds blocks of the bad-blocks inode as one range, clipped to the volume; false (and the
  // list marked damaged) once the list names more blocks than the volume holds or has too many
  // ranges.
  bool addInodeBlocks(u64 start, u64 count);
  void walkIndirect(u64 block, u32 level, u32& reads);
  void walkExtents(const u8* node, u32 nodeBytes, u32 depth, u32& reads);
  bool analyzeGroup(u32 g);
  // Whether the bitmap of group g (count blocks from first) agrees with the descriptor's free
  // count and marks all of the group's own metadata used.
  bool bitmapBelievable(u32 g, u64 first, u32 count, const std::vector<u8>& bitmap, const BlockRangeVector& meta);
  u16 descriptorChecksum(u32 g, const u8* desc) const;
  void groupMetadata(u32 g, BlockRangeVector& out);
  bool groupHasSuperBackup(u32 g) const;
  bool isBad(u64 block) const;
  BlockRange toSectors(u64 first, u64 last) const;
  u64 blocksToSectors(u64 blocks) const;

  Ref<BlockDev> dev_;
  bool valid_ = false;
  bool usedOnly_ = true;
  bool wholeDone_ = false;
  u32 maxGap_ = 256;
  u32 groupCount_ = 0;
  u32 nextGroup_ = 0;

  u64 blockCount_ = 0;
  u64 freeBlocks_ = 0;
  u32 blockSize_ = 0;
  u32 sectorSize_ = 0;
  u32 blocksPerGroup_ = 0;
  u32 inodesPerGroup_ = 0;
  u32 inodeSize_ = 0;
  u32 firstDataBlock_ = 0;
  u32 descBlocks_ = 0;
  ext2::SuperBlock sb_{};

  std::unique_ptr<Ext2GroupInfo[]> groups_;
  // Every group's bitmaps and inode table, coalesced: the used blocks of groups whose block
  // bitmap is not initialised on disk.
  BlockRangeVector metadata_;
  bool metadataBuilt_ = false;
  BlockRangeVector groupRanges_;
  size_t groupCursor_ = 0;
  BlockRangeVector badBlocks_;
  u64 badListed_ = 0;  // blocks the bad-blocks inode named so far, repeats counted
  bool badListDamaged_ = false;
  std::vector<u8> scratch_;
};
