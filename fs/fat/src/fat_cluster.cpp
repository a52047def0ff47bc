/*
 * Maps positions in a cluster chain to runs of consecutive volume clusters. The binary search in
 * find needs the runs sorted by logical, and split and clusterAt both build on it.
 */
#include "fs/fat/fat_cluster.h"

size_t ClusterExtentVector::find(u32 x) const {
  size_t lo = 0, hi = runs.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (runs[mid].logical <= x) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return runs.size();
  const ClusterExtent& r = runs[lo - 1];
  if (static_cast<u64>(x) < static_cast<u64>(r.logical) + r.count) return lo - 1;
  return runs.size();
}

// Makes x the start of a run and returns that run's index, or size() when x lies past the chain.
// Splitting {first 100, logical 10, count 5} at 12 leaves count 2 and inserts {102, 12, 3}.
size_t ClusterExtentVector::split(u32 x) {
  size_t i = find(x);
  if (i == runs.size()) return i;
  ClusterExtent& r = runs[i];
  if (x == r.logical) return i;
  u32 d = x - r.logical;
  ClusterExtent tail{r.first + d, x, r.count - d};
  r.count = d;
  runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
  return i + 1;
}

u32 ClusterExtentVector::append(const ClusterExtentVector& more) {
  for (const ClusterExtent& e : more.runs) {
    if (e.count == 0) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == e.first) {
      runs.back().count += e.count;
    } else {
      runs.push_back({e.first, total(), e.count});
    }
  }
  return total();
}

u32 ClusterExtentVector::clusterAt(u32 x) const {
  size_t i = find(x);
  if (i == runs.size()) return 0;
  return runs[i].first + (x - runs[i].logical);
}
