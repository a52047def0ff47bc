#include "fs/core/blockrange.h"

#include <algorithm>

void BlockRangeVector::coalesce() {
  if (empty()) return;
  std::sort(begin(), end());
  size_t keep = 0;
  for (size_t i = 1; i < size(); ++i) {
    BlockRange& k = (*this)[keep];
    const BlockRange& e = (*this)[i];
    // k.last + 1 would wrap for a range that ends at the last block number: such a range
    // reaches everything behind it.
    if (k.last == BlockRange::kNone || k.last + 1 >= e.first) {
      k.last = std::max(k.last, e.last);
    } else {
      (*this)[++keep] = e;
    }
  }
  resize(keep + 1);
}
