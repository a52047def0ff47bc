// The two background workers the window side waits for: the image-size estimate of the chosen
// source (the wizard shows a wait dialog meanwhile) and the formatting of image targets (the
// format progress dialog polls it once a second). Each runs once on a thread of its own; its
// fields are written by that thread alone until its done flag is set, and the window side reads
// the results only after that.
#pragma once
#include <atomic>
#include <mutex>

#include "basekit/basekit.h"
#include "disk/containers.h"
#include "svc/disk/blockdev.h"

class DriveInfoListener;  // ui/wizard/listeners.h

class DriveInfoWorker : public Object, public virtual Exec {
 public:
  // Makes the worker and starts it on the thread "Drive Info Thread" (priority 8, 64 KiB
  // stack). When both estimates are in, listener (may be null) is told under the application
  // lock. Null when the thread could not be made.
  static Ref<DriveInfoWorker> start(const Ref<BlockDev>& device, const Ref<DriveInfoListener>& listener);
  ~DriveInfoWorker() override;

  // Always false: the worker keeps no cached entries (value is left alone).
  virtual bool lookup(u32 device, u32 partition, u64* value);
  // The estimate of the used areas (ImagingCopyTask::estimateImageSize(medium, true, false)) and
  // of every sector (estimateImageSize(medium, false, true)), 512-byte sectors.
  virtual u64 getEstimate1();
  virtual u64 getEstimate2();
  virtual bool isDone();

  void run() override;

 private:
  DriveInfoWorker() = default;
  // A cached estimate (the list stays empty).
  struct Entry {
    u32 device = 0;
    u32 partition = 0;
    u8 flag = 0;
    u64 value = 0;
    bool operator==(const Entry&) const = default;
  };
  u64 estimate1_ = 0;
  u64 estimate2_ = 0;
  std::atomic<bool> done_{false};
  Ref<TList<Entry>> entries_;
  Ref<DriveInfoListener> listener_;
  Ref<BlockDev> device_;
};

class FormatWorker : public Object, public virtual Exec {
 public:
  // Makes the worker for the targets (device-list indexes) and their partitions (all ones for
  // the whole device) and starts it on a thread of its own. Null when the thread could not be
  // made.
  static Ref<FormatWorker> create(const TArray<u32>& targets, const TArray<u32>& partitions);
  ~FormatWorker() override;

  bool isDone();
  // Whether target i was formatted, and whether its volume could not be locked (hosted); false
  // for an i at or past the number of targets.
  bool isFormatted(u32 i);
  bool isLockFailed(u32 i);
  u32 getTargetCount();
  TArray<u32> getTargets();
  TArray<u32> getPartitions();

  void run() override;

 private:
  FormatWorker() = default;
  std::atomic<bool> done_{false};
  std::mutex lock_;  // the two result arrays
  TArray<u8> formatted_;
  TArray<u32> targets_;
  TArray<u32> partitions_;
  TArray<u8> lockFailed_;
};
