// A block device driven from a thread of its own, so that a copy can read the next chunk while
// it writes the previous one. At most one transfer is outstanding; transfers go through the
// memory the caller attached to the wrapped device (BlockDev::setMemory), by byte offset.
//
// Threads: exactly one caller thread (the task's worker) starts and collects transfers; the
// device's own thread does them. The request fields are handed over by the request semaphore and
// the result by the completion semaphore, which order every access. cancel() may be called from
// any thread.
//
// Ownership: the device's thread holds a count on this object until stop() ends it, so every
// AsyncBlockDev must be stopped; stop() waits for the thread to end.
#pragma once
#include <atomic>

#include "basekit/basekit.h"
#include "svc/disk/blockdev.h"

class AsyncBlockDev : public Object, public virtual Exec {
 public:
  enum Op : u32 { kOpNone = 0, kOpRead = 1, kOpWrite = 2, kOpStop = 5 };

  // Starts the device's thread ("AsyncBlockDev::AsyncBlockDev", priority 8, 64 KiB stack). Null
  // when dev is null or the semaphores or the thread cannot be made.
  [[nodiscard]] static Ref<AsyncBlockDev> create(const Ref<BlockDev>& dev);

  // Hand a transfer of count blocks at block to the device's thread; false when one is pending.
  [[nodiscard]] bool startRead(u64 block, u32 count, u32 offset);
  [[nodiscard]] bool startWrite(u64 block, u32 count, u32 offset);
  // Waits for the pending read (write) and answers the blocks the device did. 0 at once when no
  // read (write) is pending; a pending transfer of the other kind stays pending.
  u32 waitRead();
  u32 waitWrite();
  // Waits until the pending transfer is done without collecting it: the following waitRead or
  // waitWrite answers its count at once. Returns at once when nothing is pending.
  void wait();
  // Waits for a pending transfer, then ends the device's thread and waits for it to end. An
  // uncollected result is lost. Safe to call more than once.
  void stop();
  // Cancels the device's thread: from now on Thd::cancelled() answers true on it, so an error
  // handler that the wrapped device calls on that thread stops waiting and gives up. The thread
  // still serves transfers (a cancelled task drains them) until stop(). Any thread may call it.
  void cancel();

  Ref<BlockDev> device() const { return dev_; }

  // The device's thread body.
  void run() override;

  ~AsyncBlockDev() override = default;

 private:
  AsyncBlockDev() = default;
  bool startOp(u32 op, u64 block, u32 count, u32 offset);
  u32 waitOp(u32 op);

  Ref<BlockDev> dev_;
  Ref<Sem> request_;
  Ref<Sem> done_;
  Ref<Thd> thread_;
  // Written by the caller before posting request_, read by the device's thread after it.
  u64 block_ = 0;
  u32 count_ = 0;
  u32 offset_ = 0;
  u32 op_ = kOpNone;
  // Written by the device's thread before posting done_, read by the caller after it.
  u32 result_ = 0;
  // The caller's own bookkeeping (only the caller thread touches it).
  bool pending_ = false;
  u32 pendingOp_ = kOpNone;
  bool completionSeen_ = false;
  bool stopped_ = false;
};
