// One physical-memory buffer in front of a device, so that the many small sector requests of a
// file-system driver become few large transfers: a read miss reads a whole buffer ahead, and
// consecutive writes are gathered until something else is touched. Gathered writes stay in memory
// until a miss, a write outside the gathered run, flush() or the last reference goes.
//
// A write-back the device refuses is never dropped: it is logged, the buffer stays dirty, and the
// transfer that needed the buffer stops short (so does flush()); the next transfer or flush tries
// the write-back again. Blocks past the end of the device are neither cached nor accepted.
// Transfers are serialised, so the layer may be shared between threads.
#pragma once
#include <mutex>

#include "engine/devices/pmemslice.h"
#include "svc/disk/forwarder.h"

class BufferedBlockDev : public BlockDevForwarder {
 public:
  // first all ones means 0. The device is given the buffer's parent memory. Null when device or
  // buffer is null, the device's block size is 0, the buffer holds no whole block, the device
  // refuses the memory, or memory runs out.
  [[nodiscard]] static Ref<BlockDev> create(const Ref<BlockDev>& device, bool writable,
                                            const Ref<PMemSlice>& buffer, u64 first);
  ~BufferedBlockDev() override;

  // The device's blocks from the first block on.
  u64 blockCount() override;
  // The device's whole block count (the first block is not subtracted), all ones above 32 bits.
  u32 blockCount32() override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  // The same through the memory the client attached, at a byte offset.
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  // Keeps the client's memory for readMem/writeMem; the device keeps the buffer's memory.
  bool setMemory(const Ref<PMem>& mem) override;

  // Writes a dirty buffer back; false when the device did not take all of it (it stays dirty).
  bool flush();
  // Blocks the buffer holds.
  u32 capacity() const { return capacity_; }

 private:
  explicit BufferedBlockDev(const Ref<BlockDev>& device) : BlockDevForwarder(device) {}
  bool flushLocked();
  u64 countLocked();
  u32 readLocked(u64 lba, u32 count, u8* dst);
  u32 writeLocked(u64 lba, u32 count, const u8* src);
  // Where count blocks at offset lie in the client's memory, cut to what fits; 0 when none.
  u32 clientWindow(u32 count, u32 offset, u8** where);

  std::mutex lock_;
  bool writable_ = false;
  u64 first_ = 0;
  Ref<PMem> client_;
  Ref<PMemSlice> buffer_;
  u64 cachedFirst_ = 0;
  u32 cachedCount_ = 0;
  bool dirty_ = false;
  u32 blockSize_ = 0;
  u32 capacity_ = 0;
};
