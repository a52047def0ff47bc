// The image backup: a source medium (a whole disk or one partition) written into the image folder
// of every target at once, one stream per area of the source (boot area, partitions, gaps,
// extended boot records), and read back for verification when the settings ask for it.
//
// Phases: kStatePrepare (size estimate, swap and hibernation files to leave out), kStateWrite
// (kStateSecondPass while unreadable ranges are read again), kStateVerify, kStateDone. The task
// reports copyDone only when every stream of every target's image, its header and what the
// target's file system cached reached the medium.
//
// Threads: created on the caller's thread; the body runs on the task's worker and, with
// overlapped I/O, on one thread pool per phase.
#pragma once
#include <map>
#include <vector>

#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "disk/medium.h"
#include "engine/devices/pmemslice.h"
#include "engine/imaging/ImageCopyTaskBase.h"
#include "engine/imaging/settings.h"
#include "engine/store/ImageAccessorFactory.h"
#include "fs/core/areaenumerators.h"

// What a stream of the backup holds (ImageWriter::createStream's kind).
enum ImageStreamType : u32 {
  kImageStreamBootArea = 0,       // the sectors before the first partition
  kImageStreamRawArea = 1,        // a gap, the trailing sectors, a table sector, a raw medium
  kImageStreamPartition = 2,      // a partition (or a medium without table by its used areas)
  kImageStreamBootPartition = 3,  // the boot partition of a single-partition backup
  kImageStreamRawImage = 4,       // the data of a raw image
};

class BackupWriteRun;
class BackupVerifyRun;

class ImageBackupTask : public ImageCopyTaskBase {
 public:
  // The entry points make it: the source medium, the window of the transfer memory the source
  // is read into (the memory is attached to the source's device), one accessor factory per
  // target, the settings. Null when an argument is missing or memory runs out.
  [[nodiscard]] static Ref<ImageBackupTask> create(const Ref<Medium>& source,
                                                   const Ref<PMemSlice>& buffer,
                                                   const Ref<TList<Ref<ImageAccessorFactory>>>& stores,
                                                   const Ref<BackupSettings>& settings);

  void run() override;
  bool verifyEnabled() override { return settings_ && settings_->getVerify(); }
  u32 bufferBytes() override { return settings_ ? settings_->getBufferSize() : 0; }

  // The phases (the worker runs them; public for the tests).
  void prepare();
  bool writeImage();
  bool verifyImage();

  // What prepare found: the ranges left out of each partition (by its start sector, in blocks
  // of the partition) and the boot partition of a single-partition backup (all ones: none).
  const std::map<u64, BlockRangeVector>& excludedAreas() const { return excludedAreas_; }
  u64 bootPartitionStart() const { return bootStart_; }

 private:
  friend class BackupWriteRun;
  friend class BackupVerifyRun;
  ImageBackupTask(u32 targets) : ImageCopyTaskBase(targets, 0) {}

  // One area of the source as writeImage and verifyImage walk it: the stream's start, kind and
  // the ranges to store (in blocks from the start).
  struct Area {
    u64 start = 0;
    u32 kind = 0;
    Ref<AreaEnumerator> ranges;
    bool partition = false;  // a partition stream: after a failed one no more are written
  };
  // Walks the source's areas in stream order, calling visit for each; visit answers whether the
  // area went well. Answers whether all did.
  template <class Visit>
  bool walkAreas(Visit&& visit);
  Ref<AreaEnumerator> partitionAreas(const Ref<BlockDev>& slice, u64 start, bool usedOnly);

  Ref<Medium> medium_;
  Ref<BlockDev> device_;  // the medium's device (whole disk)
  Ref<Disk> disk_;
  Ref<Partition> partition_;  // the partition the medium names; null for a whole disk
  Ref<TList<Ref<ImageAccessorFactory>>> stores_;
  Ref<BackupSettings> settings_;
  Ref<PMemSlice> buffer_;
  u64 mediumStart_ = ~u64{0};
  u64 bootStart_ = ~u64{0};
  std::map<u64, BlockRangeVector> excludedAreas_;
  // The ranges of each area (by stream start and kind) that the second pass read again, for the
  // verify; in stream block numbers.
  std::map<std::pair<u64, u32>, BlockRangeVector> reread_;
};
