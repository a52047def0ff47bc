// Fuzzes recognition, opening and both enumerations of an ext2/3/4 volume whose first bytes are
// the input; the rest of a sparse 1 GiB device reads as zeros.
#include <cstring>
#include <vector>

#include "fs/ext/ext2filesystem.h"
#include "svc/disk/devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FileSystemInfo info;
  EXT2FileSystem::recognize(data, static_cast<u32>(size), &info);
  for (u32 ss : {512u, 4096u}) {
    Ref<MemBlockDev> dev = MemBlockDev::create(ss, (1ull << 30) / ss);
    if (!dev) return 0;
    std::vector<u8> buf((size + ss - 1) / ss * ss, 0);
    if (size == 0) return 0;
    std::memcpy(buf.data(), data, size);
    dev->write(0, static_cast<u32>(buf.size() / ss), buf.data());
    Ref<FileSystem> fs = EXT2FileSystem::open(dev);
    if (!fs) continue;
    for (bool usedOnly : {true, false}) {
      fs->reset(usedOnly);
      BlockRange r;
      for (u32 n = 0; n < 100000 && fs->next(r); ++n) {
      }
    }
    fs->getTotalBlocks();
    fs->getLabel();
  }
  return 0;
}
