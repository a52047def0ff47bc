// The NTFS volume layer: what the copy engine needs of an NTFS volume (used clusters, free
// space, serial number, label, bad clusters, growth in place) without the full driver. It reads
// the boot sector, $MFT and $MFTMirr, and finds $Volume, $Bitmap and $BadClus by name.
//
// Every object here is used by one thread at a time (the engine's worker); resize's progress
// counters are the one exception and are stored atomically for a polling thread.
#pragma once
#include <vector>

#include "basekit/basekit.h"
#include "fs/core/filesystem.h"
#include "fs/ntfs/common/ntfs_common.h"
#include "svc/disk/blockdev.h"

// The boot-sector geometry and cluster access of a volume, with a one-cluster buffer.
class NTFSBootSector : public Object {
 public:
  // Null when sector0 is no valid NTFS boot sector, its sector size differs from the device's
  // block size, or the device cannot hold every cluster the volume counts.
  [[nodiscard]] static Ref<NTFSBootSector> create(const Ref<BlockDev>& dev, const u8* sector0,
                                                  u32 len);
  ~NTFSBootSector() override;

  const ntfs::Geometry& geometry() const { return g_; }
  u32 sectorsPerCluster() const { return g_.sectorsPerCluster; }
  u32 clusterBytes() const { return g_.clusterBytes; }
  u32 recordSize() const { return g_.recordSize; }
  u64 totalSectors() const { return g_.totalSectors; }
  u64 clusterCount() const { return g_.clusterCount; }
  const Ref<BlockDev>& device() const { return dev_; }

  // Reads the cluster into the buffer unless it is held already; a failed read drops it.
  [[nodiscard]] bool loadCluster(u64 lcn);
  // Copies min(n, cluster bytes - offset) bytes of the cluster; 0 when the load failed.
  u32 readBytes(void* dst, u32 n, u64 lcn, u32 offset);
  // Changes bytes of the cluster and writes the whole cluster back. 0 when the cluster could not
  // be loaded (nothing is written then) or the write failed (the buffer is dropped).
  u32 writeBytes(const void* src, u32 n, u64 lcn, u32 offset);
  // Stores c × sectors per cluster as the boot sector's total sectors; true when written.
  [[nodiscard]] bool setTotalClusters(u64 c);
  // Stores the boot sector's total sectors (the clusters follow from it); true when written.
  [[nodiscard]] bool setTotalSectors(u64 sectors);
  // Forgets the held cluster (after writes that bypassed the buffer).
  void dropBuffer() { held_ = ~u64{0}; }

 private:
  NTFSBootSector() = default;
  Ref<BlockDev> dev_;
  ntfs::Geometry g_;
  u8* buf_ = nullptr;
  u64 held_ = ~u64{0};
};

// One attribute of a record, copied into its own buffer. Non-resident runs are decoded on first
// use and checked against the volume.
class NTFSVolAttribute : public Object {
 public:
  // Null when the attribute's own fields do not fit its length.
  [[nodiscard]] static Ref<NTFSVolAttribute> create(const u8* bytes, u32 length);

  u32 type() const;
  u32 length() const { return static_cast<u32>(bytes_.size()); }
  bool nonResident() const { return bytes_[8] != 0; }
  u32 nameLength() const { return bytes_[9]; }
  const u8* nameBytes() const;  // nameLength() UTF-16 units
  bool nameIs(const u16* name, u32 len) const;
  // Resident value (null and 0 for a non-resident attribute).
  const u8* value() const;
  u32 valueLength() const;
  u64 lowestVcn() const;
  u64 highestVcn() const;
  u64 allocatedSize() const;
  u64 dataSize() const;
  u64 initializedSize() const;
  void setSizes(u64 dataSize, u64 initializedSize);

  // The decoded runs; null when the attribute is resident or its mapping pairs are damaged.
  const ntfs::RunList* runs(u64 clusterCount);
  // True when the runs describe the whole attribute (one extent, from VCN 0 to its allocation).
  bool isComplete(u64 clusterCount, u32 clusterBytes);
  // Replaces the runlist: new mapping pairs, length, highest VCN and allocated size.
  [[nodiscard]] bool setRuns(const ntfs::RunList& runs, bool sparseWithoutOffset,
                             u32 clusterBytes);

  const std::vector<u8>& bytes() const { return bytes_; }

 private:
  NTFSVolAttribute() = default;
  std::vector<u8> bytes_;
  ntfs::RunList runs_;
  bool decoded_ = false;
  bool damaged_ = false;
};

// One FILE record, its update-sequence protection removed, with its attributes.
class NTFSVolRecord : public Object {
 public:
  // Null when the record is not a valid, bounded FILE record. raw is recordSize bytes as read.
  [[nodiscard]] static Ref<NTFSVolRecord> create(u64 number, const u8* raw, u32 recordSize);

  u64 number() const { return number_; }
  u16 flags() const;
  bool inUse() const { return (flags() & 1) != 0; }
  u64 baseRecord() const;
  // The first attribute of that type and name (an empty name matches only unnamed ones).
  Ref<NTFSVolAttribute> attribute(u32 type, const u16* name = nullptr, u32 nameLen = 0) const;
  bool hasAttribute(u32 type) const;
  const std::vector<Ref<NTFSVolAttribute>>& attributes() const { return attrs_; }
  // Serialises the record for writing, protected: the bytes up to the first attribute (header
  // and update-sequence array) as read, the attributes, the end marker. False when it no longer
  // fits its allocation.
  [[nodiscard]] bool serialise(std::vector<u8>& out) const;

 private:
  NTFSVolRecord() = default;
  u64 number_ = 0;
  std::vector<u8> image_;  // the record as read, fixed up
  std::vector<Ref<NTFSVolAttribute>> attrs_;
};

// A seekable byte stream over an attribute's value.
class NTFSVolStream : public Object {
 public:
  // Null for a non-resident attribute whose runs are damaged.
  [[nodiscard]] static Ref<NTFSVolStream> create(const Ref<NTFSBootSector>& boot,
                                                 const Ref<NTFSVolAttribute>& attr);
  u64 size() const { return size_; }
  u64 position() const { return pos_; }
  // Moves to offset (from the start, or from the position when relative), clamped to [0, size].
  void seek(i64 offset, bool relative);
  // Moves up to len bytes; stops at the end, a sparse or unmapped cluster, or a failure.
  u32 read(void* buf, u32 len);
  // Resident streams take no writes (0).
  u32 write(const void* buf, u32 len);

 private:
  NTFSVolStream() = default;
  Ref<NTFSBootSector> boot_;
  Ref<NTFSVolAttribute> attr_;
  const ntfs::RunList* runs_ = nullptr;
  u64 size_ = 0;
  u64 pos_ = 0;
};

class NTFSFileSystem : public FileSystemBase {
 public:
  [[nodiscard]] static bool recognize(const u8* boot, u32 length, FileSystemInfo* info);
  [[nodiscard]] static Ref<FileSystem> open(const Ref<BlockDev>& dev);
  // The volume itself, for callers that use more than the interface (null when not NTFS).
  [[nodiscard]] static Ref<NTFSFileSystem> openVolume(const Ref<BlockDev>& dev);
  ~NTFSFileSystem() override;

  // FileSystem.
  bool clearBadBlocks() override;
  u64 getTotalBlocks() override;
  u64 getFreeBlocks() override;
  u32 getSerialSize() override { return 8; }
  bool getSerial(void* buffer, u32 size) override;
  bool setSerial(const void* buffer, u32 size) override;
  bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
  bool resize(u64 newTotalBlocks, u32* done, u32* total) override;
  i32 getType() override { return 3; }
  Ref<String> getLabel() override;
  // Writes sectors per track and heads into the boot sector (the FAT volume's arguments; the
  // hidden-sector count is not part of what this writes). False when the write failed.
  bool setGeometry(u32 heads, u32 sectorsPerTrack, u32 hiddenSectors);

  // AreaEnumerator.
  bool next(BlockRange& range) override;
  void reset(bool usedOnly) override;
  u32 getMaxGap() override { return maxGap_; }
  void setMaxGap(u32 gap) override { maxGap_ = gap; }
  u64 getResizeShift(u64) override { return 0; }

  // Records and streams.
  Ref<NTFSVolRecord> readRecord(u64 n);
  Ref<NTFSVolRecord> findByName(const u16* name, u32 len);
  [[nodiscard]] bool writeRecord(u64 n, const Ref<NTFSVolRecord>& record);
  Ref<NTFSVolStream> openStream(const Ref<NTFSVolAttribute>& attr);

  // Cluster bookkeeping.
  bool isClusterUsed(u64 c);
  [[nodiscard]] bool setClusters(u64 first, u64 count);
  [[nodiscard]] bool clearClusters(u64 first, u64 count);
  bool isBadCluster(u64 c);
  // Runs of n free clusters (one run unless fragments are allowed), marked used; empty when
  // there is not enough free space (nothing changes then).
  ntfs::RunList allocateClusters(u64 hint, u32 n, bool allowFragments);

  const Ref<NTFSBootSector>& bootSector() const { return boot_; }
  u32 version() const { return version_; }

 private:
  NTFSFileSystem() = default;
  bool build();
  Ref<NTFSVolAttribute> readMftData(u64 lcn);
  // $MFT's $DATA gathered from the extension records its $ATTRIBUTE_LIST names; kept in memory
  // only (record 0 is never written from it). Null when any extent is missing or out of order.
  Ref<NTFSVolAttribute> joinMftExtents(const Ref<NTFSVolRecord>& base,
                                       const Ref<NTFSVolAttribute>& first);
  bool readBitmapByte(u64 byteIndex, u8* out);
  bool bitmapClaimsMetadata();
  bool reopenBitmap();
  bool findFreeRun(u64 hint, u64 n, u64* start);
  bool grow(u64 newTotalSectors, u32* done, u32* total);
  bool shrink(u64 newTotalSectors);
  bool writeBackupBoot(u64 sector, u64 totalSectors);
  bool writeBootField(u32 offset, const void* bytes, u32 len);
  // The $Bitmap and $BadClus records that a resize changes, read afresh.
  struct SizeRecords {
    Ref<NTFSVolRecord> bitmap, bad;
    Ref<NTFSVolAttribute> bitmapData, badData;
    ntfs::RunList bitmapRuns, badRuns;
  };
  bool loadSizeRecords(SizeRecords* r);
  bool setSizeRecords(SizeRecords& r, const ntfs::RunList& bitmapRuns,
                      const ntfs::RunList& badRuns, u64 newClusters);
  bool commitSize(SizeRecords& r, u64 newTotalSectors);
  bool modifyBits(u64 first, u64 count, bool set);
  u64 minimumBlocks();

  Ref<NTFSBootSector> boot_;
  // Enumerator state.
  u64 cur_ = 0;
  bool usedOnly_ = true;
  bool whole_done_ = false;
  bool bitmapDoubtful_ = false;  // the used areas are then the whole volume
  u32 maxGap_ = 256;
  u64 freeCache_ = ~u64{0};
  u32 version_ = 0;
  // $MFT and $MFTMirr.
  Ref<NTFSVolAttribute> mftData_, mirrData_;
  Ref<NTFSVolStream> mftStream_, mirrStream_;
  // $Bitmap and its window.
  Ref<NTFSVolRecord> bitmapRec_;
  Ref<NTFSVolAttribute> bitmapData_;
  Ref<NTFSVolStream> bitmapStream_;
  std::vector<u8> window_;
  u64 windowStart_ = ~u64{0};
  u32 windowLen_ = 0;
  // $BadClus and its $Bad stream.
  Ref<NTFSVolRecord> badRec_;
  Ref<NTFSVolAttribute> badData_;
};
