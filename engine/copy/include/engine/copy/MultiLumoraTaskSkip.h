// The multi-target copy itself: the plan (which source sectors go where, and the new partition
// layouts of resized targets), the copy and retry passes, the verify and the post step (file
// systems grown to their new partitions).
#pragma once
#include "engine/areas/AreaInfo.h"
#include "engine/copy/MultiLumoraTaskImpl.h"
#include "engine/copy/PlannedRange.h"
#include "parttool/PartMan.h"

class FileSystem;

class MultiLumoraTaskSkip : public MultiLumoraTaskImpl {
 public:
  // Null when the arguments are unusable (no source, no target list) or the source device does
  // not open; see MultiLumoraTask::create.
  static Ref<MultiLumoraTaskSkip> create(const Ref<Medium>& source,
                                         const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
                                         bool retryBadBlocks, bool verify, bool overlapIo,
                                         const Ref<TList<AreaInfo>>& resizeAreas, bool skipUnused,
                                         u32 writeErrorLimit, bool copyInterPartition,
                                         const Ref<PMem>& memory);

  u64 totalSectors() override;
  u64 totalSectorsDone() override;
  void run() override;

  // For tests and the planning code: the plan as it stands.
  const PlannedRangeSet& plan() const { return plan_; }
  u64 plannedTotal() const { return plannedTotal_; }
  // Whether target t was to be resized and its layout or a file system could not be; valid
  // once the task has finished (the error code is then kCopyErrorResize).
  bool targetNotResized(u32 t) const { return t < notResized_.size() && notResized_[t]; }

 protected:
  MultiLumoraTaskSkip(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                      u32 bufferSize, bool retryBadBlocks, bool verify, bool overlapIo,
                      const Ref<TList<AreaInfo>>& resizeAreas, bool skipUnused,
                      u32 writeErrorLimit, bool copyInterPartition, const Ref<PMem>& memory);

 private:
  friend class MultiLumoraTaskTestAccess;

  // Phases.
  void plan();
  void copy();
  void copyPass();
  void retryPass();
  void verify();
  void postStep();

  // Planning helpers.
  bool planFileSystem(const Ref<BlockDev>& dev, u64 partStart, i64 newPartIndex);
  bool findResizeArea(u64 start, AreaInfo* out);
  void checkTargets();
  void countUnwritable();
  void insert(const PlannedRange& r);

 public:
  // Post step: resizes target t's file systems to their new partitions (run on a run-once thread).
  bool resizeTarget(u32 t);

 private:
  bool resizeFileSystem(const Ref<FileSystem>& fs, const Ref<Medium>& medium, u64 start,
                        u64 newSize);
  // The state after a pass, per the switches and what is left to do.
  u32 nextStateAfterCopy();

  PlannedRangeSet plan_;
  PlannedRangeSet retry_;
  bool resize_ = false;
  std::atomic<u64> plannedTotal_{0};
  bool skipUnused_ = false;
  bool copyInterPartition_ = false;
  Ref<TList<AreaInfo>> resizeAreas_;
  std::vector<Ref<PartMan>> managers_;
  // Written by the post step's threads, one element each; read after they ended.
  std::deque<bool> notResized_;
  std::vector<u64> singleAreaSizes_;  // set by the post step before its threads start
  bool sourceHasTable_ = false;
};
