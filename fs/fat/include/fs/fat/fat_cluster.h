// ClusterExtent and ClusterExtentVector: a cluster chain as runs of consecutive clusters.
#pragma once
#include <vector>

#include "basekit/basekit.h"

struct ClusterExtent {
  u32 first = 0;    // first cluster of the run
  u32 logical = 0;  // index of that cluster within the chain
  u32 count = 0;
};

class ClusterExtentVector {
 public:
  std::vector<ClusterExtent> runs;

  bool empty() const { return runs.empty(); }
  size_t size() const { return runs.size(); }
  // Clusters in the chain.
  u32 total() const { return runs.empty() ? 0 : runs.back().logical + runs.back().count; }
  // The last cluster of the chain (0 when empty).
  u32 lastCluster() const { return runs.empty() ? 0 : runs.back().first + runs.back().count - 1; }
  u32 firstCluster() const { return runs.empty() ? 0 : runs.front().first; }
  // Index of the run holding logical cluster x; size() when none.
  size_t find(u32 x) const;
  // Cuts the run holding x so that a run starts at x; answers its index (size() when none).
  size_t split(u32 x);
  // Appends the runs of more, merging a run that continues the last one; answers the total.
  u32 append(const ClusterExtentVector& more);
  // The device cluster of logical cluster x (0 when outside the chain).
  u32 clusterAt(u32 x) const;
};
