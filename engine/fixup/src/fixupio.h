// Whole-block transfers of the fix-up: a block is edited only when it was read whole, and every
// transfer that fails is logged.
#pragma once
#include <vector>

#include "engine/base/logger.h"
#include "svc/disk/blockdev.h"

namespace fixupio {
// Boot records and tables take the first 512 bytes of a block.
inline constexpr u32 kMinBlockSize = 512;

inline bool readBlock(const Ref<BlockDev>& dev, u64 lba, std::vector<u8>& buf, const char* what) {
  const u32 bs = dev ? dev->blockSize() : 0;
  if (bs < kMinBlockSize) {
    Logger::log(kLogError)->print("Blocks of ")->print(bs)->print(" bytes cannot hold a ")->print(what)->newline();
    return false;
  }
  buf.assign(bs, 0);
  if (dev->read(lba, 1, buf.data()) == 1) return true;
  Logger::log(kLogError)->print("Reading the ")->print(what)->print(" at sector ")->hex()->print(lba)
      ->print(" failed, left unchanged")->newline();
  return false;
}

inline bool writeBlock(const Ref<BlockDev>& dev, u64 lba, const std::vector<u8>& buf, const char* what) {
  if (dev && buf.size() == dev->blockSize() && dev->write(lba, 1, buf.data()) == 1) return true;
  Logger::log(kLogError)->print("Writing the ")->print(what)->print(" at sector ")->hex()->print(lba)
      ->print(" failed")->newline();
  return false;
}
}  // namespace fixupio
