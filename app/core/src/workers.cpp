// The drive-information worker (the image-size estimates of the chosen source) and the format
// worker (the image targets formatted as FAT32).
#include "app/core/workers.h"

#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "disk/partition.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "lib/gui/core/app.h"
#include "textio/stdio.h"
#include "ui/wizard/listeners.h"
#include "internal.h"

namespace {
// Whole refers to the device passed in: for a partition the medium covers that partition, not the
// disk around it.
Ref<Medium> wholeMedium(const Ref<BlockDev>& device) { return appcore::medium(device, Medium::kWholeDevice); }
}  // namespace

// The fields are set before the thread starts, because run() reads them without a lock. Null means
// that no thread is running and no listener will be called.
Ref<DriveInfoWorker> DriveInfoWorker::start(const Ref<BlockDev>& device, const Ref<DriveInfoListener>& listener) {
  Ref<DriveInfoWorker> w(new (std::nothrow) DriveInfoWorker());
  if (!w) return nullptr;
  w->device_ = device;
  w->listener_ = listener;
  Ref<Thd> t = Thd::create(Ref<Exec>(w), 8, 0x10000, "Drive Info Thread");
  if (!t || !t->start()) {
    StdIO::stdOutPrinter()->print("Drive Info Thread could not be started")->newline();
    return nullptr;
  }
  return w;
}

DriveInfoWorker::~DriveInfoWorker() = default;

bool DriveInfoWorker::lookup(u32 device, u32 partition, u64* value) {
  // done_ is tested first, which keeps readers away from entries_ while run() is still setting it.
  if (!isDone() || !entries_) return false;
  for (u32 i = 0; i < entries_->count(); ++i) {
    Entry e = entries_->get(i);
    if (e.device == device && e.partition == partition) {
      if (value) *value = e.value;
      return e.flag != 0;
    }
  }
  return false;
}

// 0 also stands for "not ready yet"; isDone() tells the two apart.
u64 DriveInfoWorker::getEstimate1() { return isDone() ? estimate1_ : 0; }
u64 DriveInfoWorker::getEstimate2() { return isDone() ? estimate2_ : 0; }
bool DriveInfoWorker::isDone() { return done_.load(std::memory_order_acquire); }

void DriveInfoWorker::run() {
  Ref<Medium> medium = wholeMedium(device_);
  estimate1_ = ImagingCopyTask::estimateImageSize(medium, true, false);
  estimate2_ = ImagingCopyTask::estimateImageSize(medium, false, true);
  entries_ = TList<Entry>::create();
  // Published before the listener is called, so that driveInfoReady() can already read the
  // estimates. The release pairs with the acquire in isDone().
  done_.store(true, std::memory_order_release);
  // The local reference keeps the listener alive after listener_ is cleared, until the lock below
  // has been released.
  Ref<DriveInfoListener> listener = listener_;
  if (!listener) return;
  // Taken only now, so the slow estimates do not hold up the user interface.
  AppLock lock;
  listener->driveInfoReady();
  // The wizard holds the worker: the reference back to it goes once it has been told.
  listener_ = nullptr;
}

Ref<FormatWorker> FormatWorker::create(const TArray<u32>& targets, const TArray<u32>& partitions) {
  Ref<FormatWorker> w(new (std::nothrow) FormatWorker());
  if (!w) return nullptr;
  w->targets_ = targets;
  w->partitions_ = partitions;
  u32 n = targets.count();
  if (!w->formatted_.resize(n) || !w->lockFailed_.resize(n)) return nullptr;
  // Every target starts as formatted and run() records only failures. A result therefore counts
  // only once isDone() is true.
  for (u32 i = 0; i < n; ++i) w->formatted_.at(i) = 1;
  Ref<Thd> t = Thd::create(Ref<Exec>(w));
  if (!t || !t->start()) {
    StdIO::stdOutPrinter()->print("Format worker could not be started")->newline();
    return nullptr;
  }
  return w;
}

FormatWorker::~FormatWorker() = default;

bool FormatWorker::isDone() { return done_.load(std::memory_order_acquire); }

// The lock is needed because run() writes from its own thread. An index past the end answers
// false.
bool FormatWorker::isFormatted(u32 i) {
  std::lock_guard<std::mutex> g(lock_);
  return i < formatted_.count() && formatted_.at(i) != 0;
}

bool FormatWorker::isLockFailed(u32 i) {
  std::lock_guard<std::mutex> g(lock_);
  return i < lockFailed_.count() && lockFailed_.at(i) != 0;
}

u32 FormatWorker::getTargetCount() { return targets_.count(); }
TArray<u32> FormatWorker::getTargets() { return targets_; }
TArray<u32> FormatWorker::getPartitions() { return partitions_; }

void FormatWorker::run() {
  bool hosted = isW32Host();
  for (u32 i = 0; i < targets_.count(); ++i) {
    auto result = [&](bool formatted, bool lockFailed) {
      std::lock_guard<std::mutex> g(lock_);
      formatted_.at(i) = formatted ? 1 : 0;
      lockFailed_.at(i) = lockFailed ? 1 : 0;
    };
    Ref<Disk> disk = DeviceManager::getDevice(targets_.at(i));
    if (!disk) {
      result(false, false);
      continue;
    }
    bool logical = hosted && disk->isLogical();
    if (hosted) {
      if (logical) disk->lock();
      // On a Windows host a target is formatted only if it is logical and its lock really holds;
      // otherwise it is reported as a lock failure.
      if (!logical || !disk->isLocked()) {
        result(false, true);
        continue;
      }
    }
    Ref<BlockDev> device(disk);
    // 0xFFFFFFFF selects the whole disk, as does a missing entry: with targets {2, 5} and
    // partitions {0}, disk 5 is formatted whole.
    u32 part = i < partitions_.count() ? partitions_.at(i) : 0xFFFFFFFFu;
    if (part != 0xFFFFFFFFu) {
      Ref<Partition> p = disk->partition(part);
      // A partition that is not found gives null, which counts as a failure below instead of
      // falling back to the whole disk.
      device = p ? Ref<BlockDev>(p) : nullptr;
    }
    if (!device || !ImagingCopyTask::format(wholeMedium(device))) result(false, false);
    // Reached after a failed format too, so the lock is given back. Sector zero is committed while
    // it is still held.
    if (hosted) {
      disk->commitSectorZero();
      if (logical) disk->unlock();
      disk->dismount();
    }
  }
  done_.store(true, std::memory_order_release);
}
