// FATTable: the sector-window cache of one FAT copy. Owned by its volume and used only under the
// volume's monitor.
#pragma once
#include "svc/disk/blockdev.h"

class FATTable : public Object {
 public:
  // A table caching windows of bufferBlocks device blocks; its domain is the whole device until
  // setDomain. Null when the buffer cannot be had.
  [[nodiscard]] static Ref<FATTable> create(const Ref<BlockDev>& dev, u32 bufferBlocks);

  // The bytes of device block b inside the window, loading the window when needed. Null when b
  // lies outside the domain, when the window cannot be loaded, or when the window that would be
  // replaced holds changes that cannot be written back (they are kept).
  u8* sector(u64 b);
  void markDirty() { dirty_ = true; }
  // Writes the window back when changed; true when nothing is left unwritten.
  bool flush();
  // Flushes, drops the window and sets the blocks that may be cached to [start, end), cut to
  // the device. False when the old window could not be written back (the domain changes anyway
  // and the unwritten changes are dropped, since they belonged to the old layout).
  bool setDomain(u64 start, u64 end);
  bool isDirty() const { return dirty_; }
  ~FATTable() override;

 private:
  FATTable() = default;
  static constexpr u64 kNone = ~0ull;
  Ref<BlockDev> dev_;
  u8* buf_ = nullptr;
  u32 blockSize_ = 0;
  u32 bufBlocks_ = 0;
  u64 winStart_ = kNone;
  u32 winBlocks_ = 0;
  bool dirty_ = false;
  u64 domStart_ = 0, domEnd_ = 0;
};
