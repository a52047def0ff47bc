// Physical-memory blocks: page-aligned shared memory that serves as transfer buffer and as the
// memory a block-device client shares with its service. Another process opens a block by its
// handle. The memory stays valid while any PMem object over it lives.
#pragma once
#include "basekit/object.h"

class PMem : public Object {
 public:
  // A zero-filled block of size bytes (rounded up to whole pages internally; size() answers the
  // asked size). contiguous and align are accepted for the callers' sake (every block here is
  // page aligned; an align above the page size is refused). Null when the memory cannot be had
  // or the size is 0 or absurd (above the platform's limit, see maxSize()).
  static Ref<PMem> create(u32 size, bool contiguous = false, u32 align = 4096);
  // Opens the block made elsewhere (this or another process) by its handle; null when there is
  // no such block.
  static Ref<PMem> open(u32 handle);
  static u32 maxSize();

  u8* address() const { return addr_; }
  u32 size() const { return size_; }
  u32 handle() const { return handle_; }

  ~PMem() override;

 private:
  PMem() = default;
  u8* addr_ = nullptr;
  u32 size_ = 0;
  u64 mapped_ = 0;
  u32 handle_ = 0;
  bool owner_ = false;
};
