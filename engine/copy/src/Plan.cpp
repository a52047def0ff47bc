// The plan: which source sectors are copied and where they go on each target, and the new
// partition layouts of resized targets.
#include <algorithm>

#include "copylog.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/copy/MultiLumoraTaskSkip.h"
#include "engine/devices/blockdevslice.h"
#include "fs/core/filesystem.h"

void MultiLumoraTaskSkip::insert(const PlannedRange& r) { plan_.insert(r); }

bool MultiLumoraTaskSkip::findResizeArea(u64 start, AreaInfo* out) {
  return resizeAreas_ && findAreaByTag(resizeAreas_, start, out);
}

// A target whose sectors are of another size than the source's cannot receive a sector copy:
// it is left out (and reported failed) rather than written at the wrong places.
void MultiLumoraTaskSkip::checkTargets() {
  const u32 bs = sourceDev_->blockSize();
  for (u32 t = 0; t < targetCount(); ++t) {
    if (!targetDevs_[t]) {
      clog(3)->print("Target ")->print(t)->print(" could not be opened")->newline();
      counters_[t].excluded = true;
      errorCode_ = kCopyErrorOpenTarget;
      continue;
    }
    u32 tbs = targetDevs_[t]->blockSize();
    if (tbs != bs || tbs == 0) {
      clog(3)->print("Block size of target ")->print(t)->print(" (")->print(tbs)
          ->print(") differs from the source's (")->print(bs)->print("), target left out")
          ->newline();
      counters_[t].excluded = true;
      errorCode_ = kCopyErrorOpenTarget;
    }
  }
}

// Probes the file system on dev and inserts its ranges (absolute: + partStart). newPartIndex is
// the index of the partition in the targets' new layouts, or -1 without one.
bool MultiLumoraTaskSkip::planFileSystem(const Ref<BlockDev>& dev, u64 partStart,
                                         i64 newPartIndex) {
  const u32 n = targetCount();
  Ref<FileSystem> fs = FileSystem::detect(dev);
  if (!fs) return true;
  fs->reset(skipUnused_);
  std::vector<u64> newStart(n, 0), newSize(n, 0);
  std::vector<bool> placed(n, false);
  if (resize_ && newPartIndex >= 0) {
    for (u32 t = 0; t < n; ++t) {
      if (!managers_[t]) continue;
      u64 s = 0, z = 0;
      if (managers_[t]->partition(static_cast<u32>(newPartIndex), &s, &z)) {
        newStart[t] = s;
        newSize[t] = z;
        placed[t] = true;
      } else {
        clog(2)->print("New partition not found :(")->newline();
        // From here on that target is copied as if it were not resized.
        managers_[t] = nullptr;
      }
    }
  }
  BlockRange br;
  while (fs->next(br)) {
    if (!waitWhilePaused()) return false;
    if (br.last < br.first) continue;
    PlannedRange r;
    r.range = BlockRange{br.first + partStart, br.last + partStart};
    if (resize_) {
      r.shifts.assign(n, 0);
      for (u32 t = 0; t < n; ++t)
        if (placed[t] && managers_[t])
          r.shifts[t] = newStart[t] - partStart + fs->getResizeShift(newSize[t]);
    }
    if (r.range.last > sectorsDone_) sectorsDone_ = r.range.last;
    insert(r);
  }
  return true;
}

void MultiLumoraTaskSkip::plan() {
  const u32 n = targetCount();
  clog(1)->print("Resize: ")->print(resize_)->newline();
  clog(1)->print("NoSkip: ")->print(!skipUnused_)->newline();
  clog(1)->print("Source sectors: ")->hex()->print(sourceDev_->blockCount())->newline();
  clog(1)->print("Number of targets: ")->hex()->print(n)->newline();
  u64 largest = 0;
  for (u32 t = 0; t < n; ++t) {
    u64 c = targetDevs_[t] ? targetDevs_[t]->blockCount() : 0;
    clog(1)->print("Number of sectors of target ")->print(t)->print(": ")->print(c)->newline();
    largest = std::max(largest, c);
  }
  sectorCount_ = std::min(sourceDev_->blockCount(), largest);
  sectorsDone_ = 0;
  verifyDone_ = false;
  copyDone_ = false;
  clog(1)->print("Number of overall sectors: ")->hex()->print(sectorCount_.load())->newline();
  plan_.clear();
  postStepNeeded_ = false;
  std::fill(notResized_.begin(), notResized_.end(), false);
  checkTargets();
  if (sourceDev_->blockSize() == 0) {
    clog(3)->print("Source reports no block size")->newline();
    state_ = kStateEnding;
    return;
  }

  Ref<Disk> disk = Disk::create(sourceDev_, S(""));
  Ref<Partition> first = disk ? disk->partition(0) : nullptr;
  sourceHasTable_ = static_cast<bool>(first);
  if (!first) {
    // No partition table: the source is one file system (or a partition).
    Ref<BlockDev> slice = BlockDevSlice::create(sourceDev_, false, ~u64{0}, ~u64{0});
    Ref<FileSystem> fs = slice ? FileSystem::detect(slice) : nullptr;
    if (fs) {
      fs->reset(skipUnused_);
      BlockRange br;
      while (fs->next(br)) {
        if (!waitWhilePaused()) return;
        if (br.last < br.first) continue;
        PlannedRange r;
        r.range = br;
        if (resize_) {
          r.shifts.assign(n, 0);
          for (u32 t = 0; t < n; ++t) {
            u64 size = targetDevs_[t] ? targetDevs_[t]->blockCount() : 0;
            if (resizeAreas_ && resizeAreas_->count() == 1) {
              AreaInfo a = resizeAreas_->get(0);
              if (t < a.targetSizes.count() && a.targetSizes.at(t) < size) size = a.targetSizes.at(t);
            }
            r.shifts[t] = fs->getResizeShift(size);
          }
        }
        if (r.range.last > sectorsDone_) sectorsDone_ = r.range.last;
        insert(r);
      }
    }
    clog(1)->print("Allocated sectors: ")->hex()->print(u64{0})->newline();
  } else {
    std::vector<Ref<Partition>> parts = sortedPartitions(disk);
    if (hasDynamicPartition(disk)) {
      skipUnused_ = false;
      resize_ = false;
      copyInterPartition_ = true;
    }
    // Entries the table scan could not list still name sectors that may hold data. Nothing of
    // them may be lost: the disk is copied as it lies, with the space between the partitions,
    // and no target gets a new layout that could put other data over them.
    for (u32 i = 0; i < disk->rejectedCount(); ++i) {
      RejectedEntry rj = disk->rejected(i);
      clog(3)->print("Table entry ")->print(rj.slot)->print(" of sector ")->print(rj.tableSector)
          ->print(" (start ")->print(rj.start)->print(", ")->print(rj.count)->print(" sectors) rejected: ")
          ->print(rj.reason)->newline();
    }
    if (disk->rejectedCount()) {
      if (resize_) clog(3)->print("Damaged partition table: copied as it lies, without resize")->newline();
      resize_ = false;
      copyInterPartition_ = true;
    }
    const u64 firstStart = first->entry().startSector();
    if (resize_) {
      for (u32 t = 0; t < n; ++t) {
        if (!targetDevs_[t] || counters_[t].excluded) continue;
        managers_[t] = PartMan::create(targetDevs_[t], firstStart, 63, 255);
      }
      for (const Ref<Partition>& p : parts) {
        if (!p->isPrimary() && !p->isLogical()) continue;
        MbrEntry e = p->entry();
        bool active = e.status == 0x80;
        AreaInfo area;
        bool found = findResizeArea(p->start(), &area);
        for (u32 t = 0; t < n; ++t) {
          if (!managers_[t]) continue;
          u64 requested = p->blockCount();
          if (found && t < area.targetSizes.count()) requested = area.targetSizes.at(t);
          u64 limit = managers_[t]->largestSize(p->isPrimary());
          if (found) limit = std::min(limit, area.maximumSize);
          u64 size = std::min(requested, limit);
          // A partition whose area was not given cannot be made smaller than it is: nothing says
          // how much of it its file system needs.
          size = std::max(size, found ? area.minimumSize : p->blockCount());
          if (size > limit) {
            clog(1)->print("Target too small to resize, continuing without resizing target ")
                ->print(t)->newline();
            managers_[t] = nullptr;
          } else if (!managers_[t]->addPartition(size, e.type, p->isPrimary(), active)) {
            clog(4)->print("Partition could not be created, continuing without resizing target ")
                ->print(t)->newline();
            managers_[t] = nullptr;
          }
        }
      }
    }
    std::vector<BlockRange> extents;
    i64 k = 0;
    for (const Ref<Partition>& p : parts) {
      clog(1)->print("Start: ")->hex()->print(p->start())->newline();
      clog(1)->print("Size: ")->hex()->print(p->blockCount())->newline();
      if (!p->isPrimary() && !p->isLogical()) continue;
      if (p->blockCount() == 0) continue;
      extents.push_back(BlockRange{p->start(), p->start() + p->blockCount() - 1});
      Ref<BlockDev> slice = BlockDevSlice::create(Ref<BlockDev>(p), false, 0, ~u64{0});
      if (slice && !planFileSystem(slice, p->start(), k)) return;  // cancelled
      ++k;
    }
    std::vector<u64> noWrite;
    if (resize_) {
      noWrite.assign(n, 0);
      for (u32 t = 0; t < n; ++t)
        if (managers_[t]) noWrite[t] = kNoWrite;
    }
    if (!copyInterPartition_ || resize_) {
      clog(1)->print("Skipping inter-partition areas")->newline();
      // Every target gets the source's boot code, disk signature and boot track; a new layout
      // replaces only the table bytes of sector 0 (and writes its own extended tables).
      if (firstStart > 0) insert(PlannedRange{BlockRange{0, firstStart - 1}, {}});
      for (u32 i = 1;; ++i) {
        Ref<Partition> p = disk->partition(i);
        if (!p) break;
        if (!p->isLogical()) continue;
        if (p->ptSector() < p->start())
          insert(PlannedRange{BlockRange{p->ptSector(), p->start() - 1}, noWrite});
      }
    } else {
      std::sort(extents.begin(), extents.end());
      u64 cursor = 0;
      for (const BlockRange& x : extents) {
        // The boot area (up to the first partition) is no free space.
        if (x.first > cursor) insert(PlannedRange{BlockRange{cursor, x.first - 1}, {}, cursor > 0});
        cursor = std::max(cursor, x.last + 1);
      }
      u64 total = sourceDev_->blockCount();
      if (!extents.empty() && cursor < total && extents.back().first < sectorCount_)
        insert(PlannedRange{BlockRange{cursor, total - 1}, {}, true});
      clog(1)->print("Inter-partition sectors: ")->hex()->print(u64{0})->newline();
    }
  }
  u64 total = 0;
  for (const PlannedRange& r : plan_) total += r.length();
  if (total == 0 && sourceDev_->blockCount() > 0) {
    // A plan that covers nothing of a disk that holds sectors has misread it: every sector is
    // copied, at its own place, and no target is laid out anew.
    clog(3)->print("Nothing of the source was planned: copying every sector")->newline();
    for (auto& m : managers_) m = nullptr;
    plan_.clear();
    insert(PlannedRange{BlockRange{0, sourceDev_->blockCount() - 1}, {}});
    total = sourceDev_->blockCount();
  }
  plannedTotal_ = total;
  clog(1)->print("Overall sectors to copy: ")->hex()->print(total)->newline();
  state_ = kStateCopy;
}
