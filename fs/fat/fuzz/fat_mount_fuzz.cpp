// libFuzzer target: the input is the start of a volume on a 512-byte-sector device.
#include <cstddef>
#include <cstdint>

#include "../tests/fat_workload.h"
#include "svc/disk/devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (1u << 22)) return 0;
  const u64 blocks = 16384;  // room for the volume to lie beyond the input
  Ref<MemBlockDev> dev = MemBlockDev::create(512, blocks);
  if (!dev) return 0;
  const u32 n = static_cast<u32>(size / 512);
  dev->write(0, n, data);
  bool bad = false;
  fattest::runWorkload(dev, &bad);
  if (bad) __builtin_trap();
  return 0;
}
