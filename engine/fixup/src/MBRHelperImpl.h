// The state of one boot-record fix-up run and its steps (see MbrHelper.h): the source, the target
// as a disk and, for a partition target, its partition, and the CHS layout the steps use.
#pragma once
#include <vector>

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/copy/CopySource.h"
#include "engine/fixup/MbrHelperOptions.h"
#include "lib/rng/random.h"

// A CHS layout: set when all four are non-zero. mode 1: the heads are used as given.
struct ChsLayout {
  u32 cylinders = 0;
  u32 heads = 0;
  u32 sectorsPerTrack = 0;
  u32 mode = 0;
  bool isSet() const { return cylinders && heads && sectorsPerTrack && mode; }
  // A table entry's CHS fields hold at most 255 heads and 63 sectors per track.
  bool fitsTable() const { return isSet() && heads <= 255 && sectorsPerTrack <= 63; }
  // The layout at index of the options, mode 1; unset for an index past the four layouts.
  static ChsLayout fromOptions(const MbrHelperOptions& o);
};

class MBRHelperImpl : public Object {
 public:
  MBRHelperImpl(const Ref<CopySource>& source, const Ref<Medium>& target, const Ref<Disk>& sourceDisk,
                const Ref<Disk>& targetDisk, const Ref<Partition>& sourcePartition,
                const Ref<Partition>& targetPartition);

  void setTargetLayout(const ChsLayout& layout) { layout_ = layout; }

  bool adjustPartitionType(u32 type);
  bool resizePartition(u64 size);
  bool adjustMBRCHS();
  bool changeMBRWinIDAndBCD();
  bool adjustBSOffset();
  bool patchLBA();
  bool adjustBSCHS();
  bool changeTargetVolumeID();

  // The generator of new disk signatures and serial numbers, one for the process.
  static Ref<RandomInt> random();

 private:
  // What a step did on one partition.
  enum Outcome : u32 { kNotApplicable, kDone, kFailed };
  enum Scope : u32 { kEveryPartition, kDataPartitions };

  struct Listed {
    u32 index;  // in the target disk's list
    Ref<Partition> partition;
  };
  // The target partition, or every partition of the target disk (kDataPartitions: primary and
  // logical ones only).
  std::vector<Listed> partitions(Scope scope);
  // Runs step(index, partition) -> Outcome on each: true when it was done on at least one and
  // failed on none.
  template <class Step>
  bool onPartitions(Scope scope, Step step);

  // The table sector that holds the partition's entry, read whole and checked to be a table
  // whose slot still holds an entry of the partition's start.
  bool readTable(const Ref<Partition>& p, std::vector<u8>& sector);
  bool writeTable(const Ref<Partition>& p, const std::vector<u8>& sector);
  // Sets the geometry fields of a FAT or NTFS boot sector and of its backup.
  Outcome writeBootGeometry(const Ref<Partition>& p, i32 type);
  // Points the boot configuration store of an NTFS partition at the target: for every pair of
  // (old, new) byte offsets the records of the old signature there, then the remaining records
  // of the old signature (0: of any).
  Outcome rewriteStore(const Listed& p, u32 oldSignature, u32 newSignature,
                       const std::vector<std::pair<u64, u64>>& offsets);

  Ref<CopySource> source_;
  Ref<Medium> target_;
  Ref<Disk> targetDisk_;
  Ref<Partition> sourcePartition_;
  Ref<Partition> targetPartition_;
  ChsLayout layout_;
};
