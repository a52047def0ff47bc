// The common part of the image tasks (the backup here, the restore after it): the CopyTask
// answers, the worker thread, pause and resume, throttling, the counters and one record per
// target. A task class supplies run(), the worker body, and ends it in state kStateDone.
//
// Threads: the caller's thread calls the CopyTask operations while the worker runs the body;
// pipeline jobs of the body run on its thread pool. Counters and states are atomics written by
// the worker (and its jobs) and read by any thread; the worker reference is guarded by lock_.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>

#include "basekit/basekit.h"
#include "engine/devices/copytask.h"

class ImageCopyTaskBase : public Object, public virtual CopyTask, public virtual Exec {
 public:
  // Internal states; status() maps them to the copy phases.
  enum State : u32 {
    kStatePrepare = 0,     // initialising and planning
    kStateWrite = 1,       // copying
    kStateSecondPass = 2,  // the retry of unreadable ranges
    kStateVerify = 3,
    kStatePost = 4,
    kStateDone = 5,        // finished; every body ends here
  };

  // abort waits at most this long (platform ms) for the worker to end: a device that hangs must
  // not hold the caller. The worker still ends by itself afterwards.
  static constexpr u32 kAbortWaitMs = 10000;

  // One per target, in the caller's order.
  struct TargetState {
    std::atomic<u64> writeErrors{0};
    std::atomic<u64> verifyErrors{0};
    std::atomic<u64> verifyReadErrors{0};
    std::atomic<u32> status{0};  // a CopyTaskError code or 0
    std::atomic<u64> sectorsWritten{0};
    std::atomic<u64> position{0};
  };

  // CopyTask. start runs the body on a worker of its own, once: later calls do nothing.
  void start() override;
  void pause() override;
  void resume() override;
  void abort() override;
  void setThrottle(u32 sleepMs, u32 steps) override;
  u32 reserved5() override { return 0; }
  u64 sectorCount() override { return sectorCount_.load(); }
  u64 sectorsDone() override { return sectorsDone_.load(); }
  u32 status() override;
  bool isFinished() override { return state_.load() >= kStateDone; }
  u64 readErrors() override { return readErrors_.load(); }
  u64 targetWriteErrors(u32 t) override { return t < targetCount() ? targets_[t].writeErrors.load() : 0; }
  u64 writeErrors() override;
  u64 targetVerifyErrors(u32 t) override { return t < targetCount() ? targets_[t].verifyErrors.load() : 0; }
  u64 verifyErrors() override;
  u64 targetVerifyReadErrors(u32 t) override {
    return t < targetCount() ? targets_[t].verifyReadErrors.load() : 0;
  }
  u64 verifyReadErrors() override;
  void reserved17() override {}
  void reserved19(u32) override {}
  u32 bufferBlocks() override { return bufferBlocks_.load(); }
  bool verifyDone() override { return verifyFinished_.load() && verifyEnabled(); }
  bool copyDone() override { return copyFinished_.load(); }
  // The status of the first target whose status is not 0.
  u32 errorCode() override;
  u64 totalSectors() override;
  u64 totalSectorsDone() override;
  u64 targetSectorsWritten(u32 t) override {
    return t < targetCount() ? targets_[t].sectorsWritten.load() : 0;
  }
  u64 targetPosition(u32 t) override { return t < targetCount() ? targets_[t].position.load() : 0; }
  bool targetFailed(u32 t) override;
  u64 getOption(u32) override { return 0; }
  void setOption(u32, u64) override {}
  bool hasOption(u32) override { return false; }

  // Called by the worker after each transfer step: throttles, waits while paused (polling the
  // cancel every 250 ms), and answers whether the task was cancelled. Only the worker calls it.
  bool checkpoint();

  u32 targetCount() const { return static_cast<u32>(targets_.size()); }
  TargetState& target(u32 t) { return targets_[t]; }

 protected:
  // writeErrorLimit 0 means none.
  ImageCopyTaskBase(u32 targets, u32 writeErrorLimit);
  ~ImageCopyTaskBase() override;
  // The worker's cancel flag, as the body sees it.
  static bool cancelled() { return Thd::cancelled(); }

  std::atomic<u32> state_{kStatePrepare};
  std::atomic<u64> sectorCount_{0};
  std::atomic<u64> sectorsDone_{0};
  std::atomic<u64> readErrors_{0};
  std::atomic<u32> bufferBlocks_{1};
  std::atomic<u32> throttleCounter_{0};
  std::atomic<bool> verifyFinished_{false};
  std::atomic<bool> copyFinished_{false};

 private:
  std::atomic<bool> running_{false};
  std::atomic<u32> throttleSleep_{0};
  std::atomic<u32> throttleStep_{0xFFFFFFFFu};
  u32 writeErrorLimit_ = 0xFFFFFFFFu;
  Ref<Sem> sem_;
  std::mutex lock_;
  Ref<Thd> worker_;  // guarded by lock_
  bool started_ = false;  // guarded by lock_
  std::deque<TargetState> targets_;
};

// The file name of an image: letters, digits, bytes from 0x80 up and the characters
// ".$%-_@~`!(){}^#&" stay, every other byte (NUL included) becomes "_"; ".img" is appended when
// the name does not end in it. A result longer than one path component may be is cut before
// its ".img". Null only for a null name or when memory runs out.
Ref<String> sanitizeImageName(const Ref<String>& name);
