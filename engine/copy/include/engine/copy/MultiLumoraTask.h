// The multi-target copy's exports: one source medium (a disk or a partition) copied sector by
// sector to one or more targets at once, with retries, verify and resize.
#pragma once
#include "disk/containers.h"
#include "disk/medium.h"
#include "engine/areas/AreaInfo.h"
#include "engine/devices/copytask.h"

class MultiLumoraTask {
 public:
  // Installs "lumora.log" as the engine log and makes the task (not started). Null when the
  // source or the target list is missing or the source device cannot be opened; a target that
  // cannot be opened, or whose sector size differs from the source's, is left out and reported
  // failed. resizeAreas null means no resize; writeErrorLimit 0 means no limit.
  static Ref<CopyTask> create(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                              u32 bufferSize, bool retryBadBlocks, bool verify, bool overlapIo,
                              const Ref<TList<AreaInfo>>& resizeAreas, bool noSkip,
                              bool copyInterPartition, u32 writeErrorLimit);
  // The areas of a source medium (boot area, partitions, gaps) for the resize list; null when
  // no copy source can be made.
  static Ref<TList<AreaInfo>> analyzeAreas(const Ref<Medium>& medium);
};
