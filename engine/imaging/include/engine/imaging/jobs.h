// The units of work of the image tasks. Each job is built once per target (or buffer), refilled
// through its setters and either run on the task's thread or handed to the task's thread pool.
//
// Protocol: fill a job only while it is not pending; startJob runs it at once (no pool) or
// submits it and marks it pending; finishJob waits once on a pending job's semaphore and clears
// the mark, and must come before its results are read or it is refilled. A job run at once is not
// waited for: its signal stays on the semaphore. A task that shuts its pool down (which waits for
// the running jobs) must do so before the memory its jobs point into is released; jobs that
// point into memory can hold that memory's owner to make this safe (the keep arguments).
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"
#include "disk/medium.h"
#include "engine/base/threadpool.h"
#include "engine/image/blockstream.h"
#include "engine/image/filters.h"
#include "engine/image/memstreams.h"
#include "fs/core/sectormapper.h"
#include "svc/disk/blockdev.h"

class ImageDescriptor;

// What every job shares: the semaphore its run signals once.
class PipelineJob : public Object, public virtual Exec {
 public:
  const Ref<Sem>& done() const { return done_; }

 protected:
  PipelineJob() = default;
  // False when the semaphore cannot be had.
  bool init();
  Ref<Sem> done_;
};

// Runs the job at once without a pool (or with a pool that has no workers), else submits it and
// sets *pending.
void startJob(const Ref<ThreadPool>& pool, PipelineJob& job, bool* pending);
// Waits for a pending job once and clears *pending; nothing when it is not pending.
void finishJob(PipelineJob& job, bool* pending);

class CompareJob : public PipelineJob {
 public:
  [[nodiscard]] static Ref<CompareJob> create();
  // keep holds the owner of the two buffers until the next set.
  void set(const u8* a, const u8* b, u32 length, const Ref<Object>& keep = nullptr);
  void run() override;
  bool equal() const { return equal_; }

 private:
  CompareJob() = default;
  const u8* a_ = nullptr;
  const u8* b_ = nullptr;
  u32 length_ = 0;
  bool equal_ = false;
  Ref<Object> keep_;
};

// Moves blocks between a device and the memory attached to it; a mapper moves runs of blocks
// that share one shift as one request each.
class DeviceIoJob : public PipelineJob {
 public:
  [[nodiscard]] static Ref<DeviceIoJob> create(const Ref<BlockDev>& device);
  void setWrite(u64 first, u32 count, u32 offset, const Ref<SectorMapper>& mapper);
  void setRead(u64 first, u32 count, u32 offset, const Ref<SectorMapper>& mapper);
  void run() override;

  u32 blocksDone() const { return done_blocks_; }
  u32 blocksFailed() const { return failed_; }
  const Ref<BlockDev>& device() const { return device_; }

 private:
  DeviceIoJob() = default;
  void set(u64 first, u32 count, u32 offset, const Ref<SectorMapper>& mapper, u32 mode);
  u64 first_ = 0;
  u32 count_ = 0;
  u32 offset_ = 0;
  u32 done_blocks_ = 0;
  Ref<BlockDev> device_;
  Ref<SectorMapper> mapper_;
  u32 failed_ = 0;
  u32 mode_ = 0;  // 1 write, 0 read
};

// Feeds what a stream filter holds to a block-stream decoder.
class BlockDecodeJob : public PipelineJob {
 public:
  [[nodiscard]] static Ref<BlockDecodeJob> create(const Ref<BlockStreamDecoder>& decoder);
  // Also starts the decoder afresh.
  void setSource(const Ref<InFilterBase>& source);
  // False when the decoder refuses the sink (another block size).
  bool setSink(const Ref<BlockSink>& sink);
  void run() override;
  u32 bytesConsumed() const { return consumed_; }
  const Ref<BlockStreamDecoder>& decoder() const { return decoder_; }

 private:
  BlockDecodeJob() = default;
  u32 consumed_ = 0;
  Ref<BlockStreamDecoder> decoder_;
  Ref<InFilterBase> source_;
};

// Lets a block-stream encoder fill an output buffer once.
class BlockEncodeJob : public PipelineJob {
 public:
  [[nodiscard]] static Ref<BlockEncodeJob> create(const Ref<BlockStreamEncoder>& encoder);
  void setOutput(const Ref<MemOutStream>& output, u32 length);
  void run() override;
  u32 bytesProduced() const { return produced_; }

 private:
  BlockEncodeJob() = default;
  u32 produced_ = 0;
  Ref<MemOutStream> output_;
  u32 length_ = 0;
  Ref<BlockStreamEncoder> encoder_;
};

// Writes a buffer to a stream, again after each partial write, until all is written or a write
// takes nothing.
class StreamWriteJob : public PipelineJob {
 public:
  [[nodiscard]] static Ref<StreamWriteJob> create(const Ref<OutStrm>& stream);
  // Also sets bytes written to 0. keep holds the buffer's owner until the next setBuffer.
  void setBuffer(const u8* buffer, u32 length, const Ref<Object>& keep = nullptr);
  void run() override;
  u32 bytesWritten() const { return written_; }
  // Not all of the buffer was taken.
  bool incomplete() const { return incomplete_; }

 private:
  StreamWriteJob() = default;
  u32 written_ = 0;
  Ref<OutStrm> stream_;
  const u8* buffer_ = nullptr;
  u32 length_ = 0;
  bool incomplete_ = false;
  Ref<Object> keep_;
};

// One target of a restore's verify: the read-back job, its buffer, whether its results are
// outstanding, and the comparison.
struct RestoreVerifyUnit {
  Ref<DeviceIoJob> readBack;
  Ref<PMem> buffer;
  bool pending = false;
  Ref<CompareJob> compare;
};

// Holds a monitor entered for its lifetime (null: holds nothing).
class ScopedLock {
 public:
  explicit ScopedLock(const Ref<Mon>& mon) : mon_(mon) {
    if (mon_) mon_->enter();
  }
  ~ScopedLock() {
    if (mon_) mon_->leave();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Ref<Mon> mon_;
};

// Empty reference lists of the imaging code; null only when memory runs out.
[[nodiscard]] Ref<TList<Ref<ImageDescriptor>>> newImageDescriptorList();
[[nodiscard]] Ref<TList<Ref<Medium>>> newMediumList();
