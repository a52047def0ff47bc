// The post step: the resized targets' partition layouts are finished and their file systems grown
// to their new partitions, one thread per target.
#include "copylog.h"
#include "engine/copy/MultiLumoraTaskSkip.h"
#include "engine/devices/blockdevslice.h"
#include "fs/core/filesystem.h"
#include "fs/ext/ext2filesystem.h"

namespace {
// One target's resize on a thread of its own.
class ResizeJob : public Object, public virtual Exec {
 public:
  ResizeJob(const Ref<MultiLumoraTaskSkip>& task, u32 target) : task_(task), target_(target) {}
  void run() override { task_->resizeTarget(target_); }

 private:
  Ref<MultiLumoraTaskSkip> task_;
  u32 target_;
};
}  // namespace

void MultiLumoraTaskSkip::postStep() {
  if (!resize_) return;
  // The progress of the post step: sectors of the file systems resized so far out of those to
  // resize (each resize adds its size when it starts and counts it done when it ends).
  sectorCount_ = 0;
  sectorsDone_ = 0;
  for (u32 t = 0; t < managers_.size(); ++t) {
    Ref<PartMan>& m = managers_[t];
    if (!m || m->commit()) continue;
    clog(3)->print("Partition table could not be written to target ")->print(t)->newline();
    errorCode_ = kCopyErrorResize;
    // Its file systems stay as copied: nothing is grown past a table that is not there.
    m = nullptr;
    notResized_[t] = true;
  }
  // The new size of a target without partition table, read here once: the resize threads
  // share no list.
  singleAreaSizes_.assign(targetCount(), ~u64{0});
  if (resizeAreas_ && resizeAreas_->count() == 1) {
    AreaInfo a = resizeAreas_->get(0);
    for (u32 t = 0; t < targetCount() && t < a.targetSizes.count(); ++t) singleAreaSizes_[t] = a.targetSizes.at(t);
  }
  std::vector<Ref<Thd>> threads;
  for (u32 t = 0; t < targetCount(); ++t) {
    if (!targetLive(t)) continue;
    Ref<ResizeJob> job(new (std::nothrow) ResizeJob(Ref<MultiLumoraTaskSkip>(this), t));
    Ref<Thd> th = job ? Thd::create(job, 8, 0x10000, "RunOnce::RunOnce") : nullptr;
    if (th && th->start()) threads.push_back(th);
    else if (job) job->run();  // no thread to be had: resize on this one
  }
  for (auto& th : threads) th->wait(kInfinite);
}

bool MultiLumoraTaskSkip::resizeTarget(u32 t) {
  if (t >= targetCount() || !targetDevs_[t]) return resize_;
  Ref<Medium> medium = targetMedia_[t];
  Ref<BlockDev> dev = targetDevs_[t];
  bool ok = true;
  if (medium && medium->start == Medium::kWholeDevice && sourceHasTable_) {
    Ref<PartMan> m = managers_[t];
    if (!m) return resize_;
    for (u32 k = 0; k < m->partitionCount(); ++k) {
      u64 start = 0, size = 0;
      if (!m->partition(k, &start, &size)) continue;
      clog(1)->print("Resizing partition #")->hex()->print(k)->print(" Start: ")->print(start)
          ->print(" New size: ")->print(size)->newline();
      Ref<BlockDev> slice = BlockDevSlice::create(dev, true, start, size);
      Ref<FileSystem> fs = slice ? FileSystem::detect(slice) : nullptr;
      ok = (fs && resizeFileSystem(fs, medium, start, size)) && ok;
    }
  } else {
    Ref<BlockDev> slice = BlockDevSlice::create(dev, true, 0, ~u64{0});
    Ref<FileSystem> fs = slice ? FileSystem::detect(slice) : nullptr;
    u64 size = dev->blockCount();
    if (t < singleAreaSizes_.size() && singleAreaSizes_[t] < size) size = singleAreaSizes_[t];
    ok = fs && resizeFileSystem(fs, medium, 0, size);
  }
  if (!ok) {
    // The copy itself is whole, but the target is not what was asked for: the task says so.
    clog(3)->print("Target ")->print(t)->print(" was not resized")->newline();
    errorCode_ = kCopyErrorResize;
    notResized_[t] = true;
  }
  return resize_;
}

bool MultiLumoraTaskSkip::resizeFileSystem(const Ref<FileSystem>& fs, const Ref<Medium>& medium,
                                           u64 start, u64 newSize) {
  u32 done = 0, total = 0;
  i32 type = fs->getType();
  const bool ext = type == FileSystemType::kExt2 || type == FileSystemType::kExt3 ||
                   type == FileSystemType::kExt4;
  Ref<EXT2FileSystem> extFs = ext ? fs.cast<EXT2FileSystem>() : nullptr;
  if (type < 0) {
    // Copied whole; there is nothing this system could grow.
    clog(1)->print("No file system recognised, not resized")->newline();
    return true;
  }
  // A file system that already has its partition's size needs nothing; ext counts whole
  // blocks, so a partition less than a block larger holds the same volume.
  u64 current = fs->getTotalBlocks();
  if (extFs && extFs->blockCount()) {
    u64 perBlock = current / extFs->blockCount();
    if (perBlock && newSize / perBlock == extFs->blockCount()) current = newSize;
  }
  if (current == newSize) {
    clog(1)->print("File system keeps its size ")->hex()->print(newSize)->newline();
    return true;
  }
  sectorCount_ += newSize;
  bool ok;
  if (ext) {
    if (!extFs || !medium || !medium->text) {
      clog(3)->print("No device name for resize2fs: ext file system not resized")->newline();
      return false;
    }
    u64 base = medium->start == Medium::kWholeDevice ? 0 : medium->start;
    ok = extFs->resizeExternal(newSize, &done, &total, medium->text, base + start);
  } else {
    ok = fs->resize(newSize, &done, &total);
  }
  sectorsDone_ += newSize;
  if (!ok) clog(3)->print("File system could not be resized to ")->hex()->print(newSize)->newline();
  return ok;
}
