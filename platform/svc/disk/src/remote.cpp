#include "remote.h"

namespace blockdev_remote {
Ref<BlockDev> open(const Ref<String>&) { return nullptr; }
Ref<Object> serve(const Ref<String>&, const Ref<BlockDevice>&) { return nullptr; }
void stop(const Ref<Object>&) {}
}  // namespace blockdev_remote
