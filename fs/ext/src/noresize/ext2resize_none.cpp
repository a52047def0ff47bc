#include "engine/base/logger.h"
#include "fs/ext/ext2filesystem.h"
#include "fs/ext/ext2resize.h"

// Built without the platform's program loader: nothing can be started, so nothing is resized.
bool EXT2FileSystem::resizeExternal(u64, u32*, u32*, const Ref<String>& device, u64) {
  if (device)
    Logger::log(kLogError)->print("resize2fs cannot be started: no program loader")->newline();
  return false;
}
