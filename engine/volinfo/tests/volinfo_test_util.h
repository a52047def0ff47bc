// Helpers of the volume information tests: a probe over a writable device that counts writes
// (none may happen), and the bytes a list of extents covers on the device.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engine/volinfo/volumeinfo.h"
#include "svc/disk/devices.h"

namespace volinfotest {

inline std::string text(const Ref<String>& s) { return s ? std::string(s->chars()) : "<null>"; }

// VolumeInfo::createFromDevice over the image; on release it checks that nothing was written.
struct Probe {
  Ref<FaultBlockDev> fault;
  Ref<VolumeInfo> info;
  Probe(const std::string& path, u32 blockSize) {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(path.c_str()), true, blockSize);
    if (dev) fault = FaultBlockDev::create(Ref<BlockDev>(dev));
    if (fault) info = VolumeInfo::createFromDevice(Ref<BlockDev>(fault));
  }
  ~Probe() {
    info = nullptr;
    if (fault) {
      EXPECT_EQ(fault->sectorsWritten(), 0u);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
};

// The bytes of the extents as the device holds them, in list order.
inline std::string readExtents(const Ref<BlockDev>& dev, const Ref<TList<Extent>>& list) {
  std::string out;
  u32 bs = dev->blockSize();
  for (u32 i = 0; i < list->count(); ++i) {
    Extent e = list->get(i);
    std::string buf(e.count * bs, '\0');
    if (dev->read(e.start, static_cast<u32>(e.count), buf.data()) != e.count) return "<short>";
    out += buf;
  }
  return out;
}

inline u64 sectorsOf(const Ref<TList<Extent>>& list) {
  u64 n = 0;
  for (u32 i = 0; i < list->count(); ++i) n += list->get(i).count;
  return n;
}

}  // namespace volinfotest
