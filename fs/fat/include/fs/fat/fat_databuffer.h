// FATDataBuffer: the volume's write-back window over file and directory contents. Owned by its
// volume and used only under the volume's monitor.
#pragma once
#include <vector>

#include "svc/disk/blockdev.h"

class FATDataBuffer : public Object {
 public:
  // A window of capacity bytes (whole device blocks). Null when memory cannot be had.
  [[nodiscard]] static Ref<FATDataBuffer> create(const Ref<BlockDev>& dev, u32 capacity = 65536);

  // Move bytes between the caller and the device bytes starting offset bytes into block. Both
  // answer the bytes handled; fewer when a block cannot be read, the device ends, or changes
  // that must leave the window cannot be written back. A partly written block keeps the device's
  // other bytes.
  u32 read(u64 block, u32 offset, void* dst, u32 bytes);
  u32 write(u64 block, u32 offset, const void* src, u32 bytes);
  // Writes every changed block; false when some stay unwritten (they stay marked).
  bool flush();
  // Forgets the window without writing (used after the device layout changed underneath).
  void drop();
  ~FATDataBuffer() override;

 private:
  FATDataBuffer() = default;
  // Makes block b part of the window; false when changes could not be written back first.
  bool moveTo(u64 b);
  // Loads block b (and the unloaded blocks after it in the window) from the device.
  bool load(u64 b);
  static constexpr u64 kNone = ~0ull;
  Ref<BlockDev> dev_;
  u8* buf_ = nullptr;
  u32 bs_ = 0;
  u32 nb_ = 0;
  u64 start_ = kNone;
  std::vector<u8> valid_, dirty_;
};
