// Small helpers the controller's sources share.
#pragma once
#include "disk/disk.h"
#include "disk/medium.h"
#include "disk/partition.h"

namespace appcore {

// Partition index of the device's list; -1 (or all ones as u32) and indexes past the list give
// null.
inline Ref<Partition> partitionOf(const Ref<Disk>& disk, i32 index) {
  return disk && index >= 0 ? disk->partition(static_cast<u32>(index)) : nullptr;
}
inline Ref<Partition> partitionOf(const Ref<Disk>& disk, u32 index) {
  return partitionOf(disk, static_cast<i32>(index));
}

// The first sector of a partition of the list (its table entry's start), all ones for none.
template <class I>
u64 partitionStart(const Ref<Disk>& disk, I index) {
  Ref<Partition> p = partitionOf(disk, index);
  return p ? p->start() : Medium::kWholeDevice;
}

inline Ref<Medium> medium(const Ref<BlockDev>& device, u64 start, const Ref<String>& text = nullptr) {
  return makeRef<Medium>(device, static_cast<u32>(start), static_cast<u32>(start >> 32), text);
}

inline constexpr u32 kFatalBit = 0x80000000u;  // an error code the task cannot go on from

}  // namespace appcore
