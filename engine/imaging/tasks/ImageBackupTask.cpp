/*
 * Backs up a whole device, or one partition with its boot partition, into an image on every
 * target. The run goes through prepare, write and an optional verify. Preparing estimates the size
 * and finds the excluded files and the boot partition, which the later walks depend on. One walk
 * turns the partition table into areas and hands each to a visitor; writing and verifying use the
 * same walk, so the verify looks for each stream under the start and kind it was written with.
 */
#include "engine/imaging/ImageBackupTask.h"

#include "BackupRuns.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"
#include "engine/devices/blockdevslice.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "engine/volinfo/volumeinfo.h"
#include "fs/core/filesystem.h"

namespace {
// Ranges include their last block, so a count of 63 gives 0 to 62. A count of 0 gives an empty
// list, as count - 1 would wrap around.
Ref<AreaEnumerator> rawRange(u64 count) {
  BlockRangeVector v;
  if (count) v.push_back(BlockRange{0, count - 1});
  return VectorAreaEnumerator::create(v);
}
}  // namespace

Ref<ImageBackupTask> ImageBackupTask::create(const Ref<Medium>& source, const Ref<PMemSlice>& buffer,
                                             const Ref<TList<Ref<ImageAccessorFactory>>>& stores,
                                             const Ref<BackupSettings>& settings) {
  // The number of targets is fixed by the store list here; the list itself is read again when the
  // images are opened and verified.
  if (!source || !source->device || !buffer || !stores || !settings) return nullptr;
  Ref<ImageBackupTask> t(new (std::nothrow) ImageBackupTask(stores->count()));
  if (!t) return nullptr;
  t->medium_ = source;
  t->device_ = source->device;
  t->disk_ = Disk::create(t->device_, S(""));
  t->mediumStart_ = source->start;
  if (t->mediumStart_ != Medium::kWholeDevice) t->partition_ = findPartition(t->disk_, t->mediumStart_);
  t->stores_ = stores;
  t->settings_ = settings;
  t->buffer_ = buffer;
  return t;
}

// A task is good for one run, because the references it works with are dropped at the end. A
// failed verify shows in verifyFinished_ and leaves copyFinished_ alone, but a cancel during the
// verify clears both.
void ImageBackupTask::run() {
  verifyFinished_ = false;
  state_ = kStatePrepare;
  prepare();
  sectorsDone_ = 0;
  state_ = kStateWrite;
  bool ok = writeImage();
  if (settings_->getVerify() && ok && !cancelled()) {
    // The verify counts the same sectors and its own source read errors from zero again.
    sectorsDone_ = 0;
    readErrors_ = 0;
    state_ = kStateVerify;
    verifyFinished_ = verifyImage();
  }
  // An image counts as written only when every target's image is whole.
  for (u32 t = 0; t < targetCount(); ++t) ok = ok && target(t).status.load() == 0;
  copyFinished_ = ok && !cancelled();
  if (copyFinished_) {
    // The total may be only an estimate, so both counters take the larger value and progress ends
    // full: 990 done of an estimated 1000 becomes 1000 of 1000.
    u64 m = sectorCount_ > sectorsDone_ ? sectorCount_.load() : sectorsDone_.load();
    sectorCount_ = m;
    sectorsDone_ = m;
  }
  Logger::log(kLogInfo)->print(copyFinished_ ? "Image backup done" : "Image backup failed")->newline();
  // The devices and images go before the task reports its end: a caller may reuse them at once.
  device_->setMemory(nullptr);
  stores_ = nullptr;
  partition_ = nullptr;
  disk_ = nullptr;
  device_ = nullptr;
  buffer_ = nullptr;
  state_ = kStateDone;
}

void ImageBackupTask::prepare() {
  bool usedOnly = settings_->getUsedAreasOnly();
  // Set before the disk is looked at, so that a device without a readable table has a total too.
  sectorCount_ = ImagingCopyTask::estimateImageSize(medium_, usedOnly, settings_->getCopyInterPartition());
  if (!disk_) return;
  for (u32 i = 0; i < disk_->partitionCount() && !cancelled(); ++i) {
    Ref<Partition> p = disk_->partition(i);
    if (!p || (!p->isPrimary() && !p->isLogical())) continue;
    u64 s = p->start();
    Ref<VolumeInfo> v = VolumeInfo::create(Ref<BlockDev>(p));
    if (!v) continue;
    if (!settings_->getKeepSwapFiles()) {
      BlockRangeVector out;
      for (const char* f : {"/hiberfil.sys", "/pagefile.sys"}) out.addExtents(v->findFiles(S(f), nullptr));
      if (!out.empty()) {
        Logger::log(kLogTrace)->print("Excluded areas for Partition starting at ")->print(s)->newline();
        for (const BlockRange& r : out)
          Logger::log(kLogTrace)->print("Start: ")->print(r.first)->print(" end: ")->print(r.last)->newline();
        // Keyed by the partition's start, which is how partitionAreas finds it; the ranges count
        // from that start.
        excludedAreas_[s] = out;
      }
    }
    // The boot partition of a single-partition backup goes into the image with it. Every
    // partition still gets its exclusions.
    u64 used = v->size() > v->freeSpace() ? v->size() - v->freeSpace() : 0;
    u32 bs = p->blockSize() ? p->blockSize() : 512;
    // bootStart_ still holding all ones means none was found yet, so the first match wins. The
    // limit is 100 MiB in use: 204800 blocks of 512 bytes, or 25600 of 4096.
    if (mediumStart_ != Medium::kWholeDevice && bootStart_ == ~u64{0} && p->isPrimary() &&
        p->entry().type == 7 && v->fileSystemName() && v->fileSystemName()->equals("NTFS") &&
        used < 0x6400000u / bs && v->fileExists(S("/bootmgr"))) {
      Logger::log(kLogInfo)->print("Found boot partition at ")->hex()->print(s)->newline();
      bootStart_ = s;
      // If the chosen partition is itself the boot partition, the estimate already includes it.
      if (s != mediumStart_) sectorCount_ += usedOnly ? used : p->blockCount();
    }
  }
}

// Gives the blocks to image, counted from the start of the slice, or null when only used areas are
// wanted and no file system is detected. Exclusions also apply to a full copy: 0 to 99 without 10
// to 19 leaves 0 to 9 and 20 to 99.
Ref<AreaEnumerator> ImageBackupTask::partitionAreas(const Ref<BlockDev>& slice, u64 start,
                                                    bool usedOnly) {
  Ref<AreaEnumerator> areas;
  if (usedOnly) {
    Ref<FileSystem> fs = FileSystem::detect(slice);
    if (fs) fs->reset(true);
    areas = fs;
  } else {
    areas = rawRange(slice->blockCount());
  }
  auto ex = excludedAreas_.find(start);
  if (!areas || ex == excludedAreas_.end()) return areas;
  return MinusEnumerator::create(areas, VectorAreaEnumerator::create(ex->second));
}

template <class Visit>
bool ImageBackupTask::walkAreas(Visit&& visit) {
  bool usedOnly = settings_->getUsedAreasOnly();
  std::vector<Ref<Partition>> parts = sortedPartitions(disk_);
  bool anyImaged = mediumStart_ == Medium::kWholeDevice;
  for (const Ref<Partition>& p : parts)
    if ((p->isPrimary() || p->isLogical()) && p->start() == mediumStart_) anyImaged = true;
  // No table, or a medium that starts where no partition does: the sectors from its start.
  if (!disk_ || disk_->partitionCount() == 0 || !anyImaged) {
    u64 from = mediumStart_ == Medium::kWholeDevice ? 0 : mediumStart_;
    Ref<BlockDev> m = BlockDevSlice::create(device_, false, from, BlockDevSlice::kAll);
    if (!m) return false;
    Area a;
    a.start = from;
    if (usedOnly) {
      Ref<FileSystem> fs = FileSystem::detect(m);
      if (!fs) return false;
      u64 total = fs->getTotalBlocks(), free = fs->getFreeBlocks();
      // The file system's own count replaces the estimate made while preparing.
      sectorCount_ = total > free ? total - free : 0;
      a.kind = kImageStreamPartition;
      a.ranges = partitionAreas(m, mediumStart_, true);
    } else {
      sectorCount_ = m->blockCount();
      a.kind = kImageStreamRawArea;
      a.ranges = rawRange(m->blockCount());
    }
    a.partition = true;
    return a.ranges && visit(a);
  }
  // The change goes into the settings themselves, so the verify walk sees it too. It must come
  // before gaps is read below.
  if (hasDynamicPartition(disk_)) {
    settings_->setUsedAreasOnly(false);
    settings_->setCopyInterPartition(true);
    usedOnly = false;
  }
  const bool gaps = settings_->getCopyInterPartition();
  bool ok = true, partitionsOk = true;
  // end is the first sector behind the partitions passed so far; first stays all ones when there
  // is no partition.
  u64 end = 0, first = ~u64{0};
  for (const Ref<Partition>& p : parts)
    if ((p->isPrimary() || p->isLogical()) && p->start() < first) first = p->start();
  // An empty area counts as success and makes no stream.
  auto raw = [&](u64 start, u32 kind, u64 count) {
    Area a;
    a.start = start;
    a.kind = kind;
    a.ranges = rawRange(count);
    return count == 0 || (a.ranges && visit(a));
  };
  // Without gaps the sectors before the first partition are still stored: a first partition at
  // 2048 gives a stream of 0 to 2047. With gaps on, the gap code below starts from end = 0
  // instead.
  if (!gaps && first != ~u64{0}) ok = raw(0, kImageStreamBootArea, first) && ok;
  for (const Ref<Partition>& p : parts) {
    // The table sector of every logical partition is stored, even if the partition itself is not.
    // With gaps on it needs no stream of its own where it lies in a stored gap, as containers do
    // not move end.
    if (!gaps && p->isLogical()) ok = raw(p->ptSector(), kImageStreamRawArea, 1) && ok;
    if (!p->isPrimary() && !p->isLogical()) continue;
    u64 s = p->start(), c = p->blockCount();
    if (mediumStart_ == Medium::kWholeDevice || s == mediumStart_ || s == bootStart_) {
      u32 kind = s == bootStart_ ? kImageStreamBootPartition : kImageStreamPartition;
      if (gaps && s > end) ok = raw(end, kImageStreamRawArea, s - end) && ok;
      // After a failed partition stream no later one is written; gaps are still tried.
      if (partitionsOk) {
        Ref<BlockDev> slice = BlockDevSlice::create(Ref<BlockDev>(p), false, 0, c);
        Area a;
        a.start = s;
        a.kind = kind;
        a.partition = true;
        a.ranges = slice ? partitionAreas(slice, s, usedOnly) : nullptr;
        partitionsOk = a.ranges && visit(a);
        ok = partitionsOk && ok;
      }
    }
    // Moved on for partitions that are not imaged as well, so a gap reaches back only to the
    // nearest one before it. A partition at 2048 with 1000 sectors sets 3048, and a next one at
    // 4096 has a gap of 1048.
    end = s + c;
  }
  u64 total = device_->blockCount();
  if (gaps && mediumStart_ == Medium::kWholeDevice && ok && total > end)
    ok = raw(end, kImageStreamRawArea, total - end) && ok;
  return ok;
}

bool ImageBackupTask::writeImage() {
  if (cancelled()) return false;
  BackupWriteRun run(*this);
  if (!run.openWriters()) return false;
  bool ok = walkAreas([&](Area& a) { return run.writeArea(a.start, a.kind, a.ranges); });
  // Called before ok is tested, as is finish, so that a failed walk still closes its streams and
  // images.
  ok = run.retryBadRanges() && ok;
  return run.finish() && ok;
}

bool ImageBackupTask::verifyImage() {
  for (u32 t = 0; t < targetCount(); ++t)
    if (target(t).status.load()) return false;
  BackupVerifyRun run(*this);
  return walkAreas([&](Area& a) { return run.verifyArea(a.start, a.kind, a.ranges); });
}
