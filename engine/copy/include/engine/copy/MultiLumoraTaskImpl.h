// The multi-target copy's base: answers the copy-task operations, owns the counters, the
// per-target records, the transfer memory and the pause/cancel machinery, starts the worker
// thread and handles device errors. Its worker body is the subclass's (MultiLumoraTaskSkip).
//
// Threads: the caller's thread calls the CopyTask operations; the worker thread runs the phases;
// device threads (AsyncBlockDev) may call handleError. Counters are atomics written by the worker
// and read by any thread; the worker and the target-device list are guarded by lock_.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "disk/containers.h"
#include "disk/medium.h"
#include "engine/devices/asyncblockdev.h"
#include "engine/devices/copytask.h"

class MultiLumoraTaskImpl : public Object,
                            public virtual CopyTask,
                            public virtual Exec,
                            public virtual DeviceErrorHandler {
 public:
  // Internal states; status() maps them to the copy phases.
  enum State : u32 {
    kStatePlan = 0,
    kStateCopy = 1,
    kStateRetry = 2,
    kStateUnused = 3,
    kStateVerify = 4,
    kStatePost = 5,
    kStateDone = 6,
    // The phases are over and the worker does its last bookkeeping; the task reports no phase
    // but is not finished yet, so nothing a caller reads after isFinished() is still changing.
    kStateEnding = 7,
  };

  // CopyTask.
  void start() override;
  void pause() override;
  void resume() override;
  void abort() override;
  void setThrottle(u32 sleepMs, u32 steps) override;
  u32 reserved5() override { return 0; }
  u64 sectorCount() override { return sectorCount_.load(); }
  u64 sectorsDone() override { return sectorsDone_.load(); }
  u32 status() override;
  bool isFinished() override;
  u64 readErrors() override { return readErrors_.load(); }
  u64 targetWriteErrors(u32 target) override;
  u64 writeErrors() override;
  u64 targetVerifyErrors(u32 target) override;
  u64 verifyErrors() override;
  u64 targetVerifyReadErrors(u32 target) override;
  u64 verifyReadErrors() override;
  void reserved17() override {}
  bool verifyEnabled() override { return verify_; }
  void reserved19(u32) override {}
  u32 bufferBytes() override { return bufferBytes_.load(); }
  u32 bufferBlocks() override;
  bool verifyDone() override { return verifyDone_.load(); }
  bool copyDone() override { return copyDone_.load(); }
  u32 errorCode() override { return errorCode_.load(); }
  u64 totalSectors() override { return 0; }
  u64 totalSectorsDone() override { return 0; }
  u64 targetSectorsWritten(u32 target) override;
  u64 targetPosition(u32 target) override;
  bool targetFailed(u32 target) override;
  u64 getOption(u32 id) override;
  void setOption(u32 id, u64 value) override;
  bool hasOption(u32 id) override { return id == kCopyOptionOverlapIo; }

  // DeviceErrorHandler: negative codes stop the task, positive ones pause it until the user
  // resumes (true) or aborts (false). Safe on any thread.
  bool handleError(i32 code) override;

  ~MultiLumoraTaskImpl() override;

 protected:
  struct TargetCounters {
    std::atomic<u64> writeErrors{0};
    std::atomic<u64> verifyErrors{0};
    std::atomic<u64> verifyReadErrors{0};
    std::atomic<u64> position{0};
    std::atomic<u64> sectorsWritten{0};
    // Set when the target can take no part in the copy at all (its block size differs from the
    // source's or is unknown); such a target is never written and reports failed.
    std::atomic<bool> excluded{false};
  };

  MultiLumoraTaskImpl(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                      u32 bufferSize, bool retryBadBlocks, bool verify, bool overlapIo,
                      u32 writeErrorLimit, const Ref<PMem>& memory);

  // Opens the devices; false when the source cannot be opened. Called by the factory.
  bool openDevices();

  // The check before every transfer step: true to go on, false when the task was cancelled.
  bool waitWhilePaused();
  void throttleStep();
  bool cancelledNow() const;
  Ref<PMem> acquireTransferMemory(u32 size, u32 minimum, u32 step);
  // Moves count blocks between the device and the attached memory, splitting a short transfer
  // into halves (second half first) down to single blocks at depth 1. A block that stays
  // unreadable is zero-filled in the memory, so nothing stale is ever written in its place.
  // With moved (count flags), each block's flag says whether it was moved.
  u32 moveSplit(const Ref<BlockDev>& dev, const Ref<PMem>& mem, u64 position, u32 count, u64 shift,
                u32 offset, u32 depth, bool write, u8* moved = nullptr);
  // Every counter back to its state at creation (a start begins the copy anew).
  void resetCounters();
  // AsyncBlockDevs of the running phase, cancelled by abort so that a handler waiting on one of
  // their threads gives up.
  void registerAsync(const Ref<AsyncBlockDev>& dev);
  void unregisterAllAsync();
  void detachMemory();
  // Attaches the phase's memory to the source and to every target that takes part (live targets
  // only when liveOnly).
  void attachMemory(const Ref<PMem>& mem, bool liveOnly);
  // Wraps the source and the targets that take part in asynchronous devices, registered for
  // abort; false (with everything stopped again) when one cannot be made.
  bool startAsync(Ref<AsyncBlockDev>* src, std::vector<Ref<AsyncBlockDev>>* dst, bool liveOnly);

  bool targetLive(u32 t) const;
  u32 targetCount() const { return static_cast<u32>(targetDevs_.size()); }

  Ref<Medium> source_;
  Ref<TList<Ref<Medium>>> targets_;
  Ref<BlockDev> sourceDev_;
  std::vector<Ref<BlockDev>> targetDevs_;
  // The target media in list order, taken once: the list's own walk is not safe from several
  // threads (the post step's).
  std::vector<Ref<Medium>> targetMedia_;
  std::deque<TargetCounters> counters_;

  std::atomic<u32> state_{kStatePlan};
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  Ref<Sem> sem_;

  std::atomic<u64> sectorsDone_{0};
  std::atomic<u64> readErrors_{0};
  std::atomic<u64> sectorCount_{0};
  bool retryBadBlocks_ = false;
  std::atomic<bool> overlapIo_{true};
  bool verify_ = false;
  std::atomic<bool> postStepNeeded_{false};
  std::atomic<bool> verifyDone_{false};
  std::atomic<bool> copyDone_{false};
  std::atomic<u32> throttleSleep_{0};
  std::atomic<u32> throttleSteps_{0};
  u32 throttleCounter_ = 0;  // worker only
  std::atomic<u32> bufferBytes_{0};
  u32 requestedBuffer_ = 0;
  std::atomic<u32> errorCode_{0};
  u64 writeErrorLimit_ = 0xFFFFFFFFu;
  Ref<PMem> preallocated_;
  Ref<PMem> memory_;  // the memory attached to the devices during a phase (worker only)

 private:
  std::mutex lock_;
  Ref<Thd> worker_;
  Ref<Thd> retired_;  // an aborted worker that may still be ending
  std::vector<Ref<AsyncBlockDev>> async_;
};
