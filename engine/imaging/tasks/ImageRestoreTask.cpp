// The image restore's construction, its phases and the restoration plan.
#include "engine/imaging/ImageRestoreTask.h"

#include <algorithm>

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"
#include "engine/devices/blockdevslice.h"
#include "engine/store/ImageReader.h"
#include "textio/stdio.h"

namespace {
// Also used as a marker: "no following stream" in the room check, and the end of an empty area
// that starts at 0. Adding 1 to it wraps to 0.
constexpr u64 kAllOnes = ~u64{0};
// The first sector number that no longer fits the 32-bit start and length fields of an MBR
// partition entry.
constexpr u64 k32 = u64{1} << 32;

u64 smaller(u64 a, u64 b) { return a < b ? a : b; }
}  // namespace

Ref<ImageRestoreTask> ImageRestoreTask::create(const Ref<ImageAccessorFactory>& store,
                                               const Ref<TList<Ref<Medium>>>& targets,
                                               const std::vector<Ref<PMemSlice>>& windows,
                                               const Ref<CopySourceImage>& source,
                                               const Ref<RestoreSettings>& settings) {
  // states_, excluded_, devices_ and windows_ are all indexed by the same target number, so there
  // must be exactly one window per target.
  if (!store || !targets || !source || !settings || targets->count() == 0 ||
      windows.size() != targets->count())
    return nullptr;
  const u32 n = targets->count();
  i32 limit = settings->getWriteErrorLimit();
  // A limit of zero or below is passed as 0, which the base constructor turns into 0xFFFFFFFF, so
  // that targetFailed practically never stops a target.
  Ref<ImageRestoreTask> t(new (std::nothrow) ImageRestoreTask(n, limit > 0 ? static_cast<u32>(limit) : 0));
  if (!t) return nullptr;
  t->states_.resize(n);
  t->excluded_.assign(n, false);
  for (u32 i = 0; i < n; ++i) {
    Ref<Medium> m = targets->get(i);
    if (!m || !m->device || !windows[i]) return nullptr;
    t->states_[i].wholeDrive = m->start == Medium::kWholeDevice;
    t->states_[i].medium = m;
    t->devices_.push_back(makeMediumDevice(m, true));
    if (!t->devices_.back()) return nullptr;
  }
  t->store_ = store;
  t->settings_ = settings;
  t->areas_ = settings->getAreas();
  t->source_ = source;
  t->windows_ = windows;
  return t;
}

ImageRestoreTask::~ImageRestoreTask() = default;

// Each phase depends on the one before: a failed plan() skips copy, verify and post steps, but the
// release at the end still happens. Errors of a single target stop nothing at this level, so a
// finished run does not mean that each target is good; targetWhole answers that.
void ImageRestoreTask::run() {
  verifyFinished_ = false;
  copyFinished_ = false;
  state_ = kStatePrepare;
  bool planned = plan();
  if (planned && !cancelled()) {
    state_ = kStateWrite;
    copy();
  }
  copyFinished_ = planned && !cancelled() && !imageFailed();
  if (planned && settings_->getVerify() && !imageFailed()) {
    sectorsDone_ = 0;
    state_ = kStateVerify;
    verify();
  }
  // An aborted or failed restore writes nothing more: no table, no boot code, no resize.
  if (copyFinished_ && !cancelled() && !imageFailed()) {
    state_ = kStatePost;
    runPostSteps();
  }
  Logger::log(kLogInfo)->print(copyFinished_ && !cancelled() && !imageFailed() ? "Image restore done" : "Image restore failed")
      ->newline();
  // The devices and the image go before the task reports its end: a caller may reuse them.
  for (u32 t = 0; t < targetCount(); ++t) {
    // partMan was created over devices_[t], so it goes before devices_ is cleared. The memory is
    // detached from the media's devices before windows_ lets go of its slices.
    states_[t].partMan = nullptr;
    states_[t].medium->device->setMemory(nullptr);
  }
  devices_.clear();
  store_ = nullptr;
  if (Ref<Medium> m = source_->medium()) {
    if (m->device) m->device->setMemory(nullptr);
  }
  windows_.clear();
  state_ = kStateDone;
}

// Takes one target out while the others go on. The flag in excluded_ outlasts a new round of
// planStreams, which derives copied from it; the loop corrects the entries already planned.
void ImageRestoreTask::excludeTarget(u32 t, u32 status) {
  excluded_[t] = true;
  target(t).status = status;
  for (RestorePlanEntry& e : plan_) e.areas[t].copied = false;
}

// For damage in the image itself, which hits the targets alike: run() then skips verification and
// post steps. A target that already has a status keeps it, so its own earlier cause is not hidden.
void ImageRestoreTask::failImage(u32 code) {
  imageFailed_ = true;
  for (u32 t = 0; t < targetCount(); ++t)
    if (!target(t).status.load()) target(t).status = code;
}

// Stricter than targetFailed, which turns true only at the error limit: with a limit of 100, a
// single write error leaves targetFailed false but already makes the target not whole.
bool ImageRestoreTask::targetWhole(u32 t) {
  const TargetState& s = target(t);
  return !excluded_[t] && !targetFailed(t) && s.status.load() == 0 && s.writeErrors.load() == 0 &&
         s.verifyErrors.load() == 0 && s.verifyReadErrors.load() == 0;
}

// Block 0 of the slice is sector a.start of the target's device, so block numbers are the same
// wherever the area lies. Null covers both a stream not meant for this target and one that found
// no room.
Ref<BlockDev> ImageRestoreTask::areaDevice(const RestorePlanEntry& e, u32 t, bool writable) const {
  const RestoreTargetArea& a = e.areas[t];
  if (!a.copied || a.sectors() == 0) return nullptr;
  return BlockDevSlice::create(devices_[t], writable, a.start, a.sectors());
}

// Raises areas below their minimum and takes the difference from those above it, so a target's
// total stays the same. With minimums of 100 and 100, sizes of 60 and 150 become 100 and 110. With
// 60 and 130 the second area can give only 30, 10 sectors stay missing, and the target is flagged
// in shortOfRoom.
void ImageRestoreTask::trimTargetSizes(const Ref<TList<AreaInfo>>& areas, u32 targets,
                                       std::vector<bool>* shortOfRoom) {
  if (!areas) return;
  dumpAreaInfo(areas, StdIO::stdOutPrinter());
  const u32 n = areas->count();
  for (u32 t = 0; t < targets; ++t) {
    std::vector<AreaInfo> list;
    for (u32 i = 0; i < n; ++i) list.push_back(areas->get(i));
    u64 excess = 0;
    for (AreaInfo& a : list) {
      if (t >= a.targetSizes.count() || a.targetSizes.at(t) >= a.minimumSize) continue;
      excess += a.minimumSize - a.targetSizes.at(t);
      a.targetSizes.at(t) = a.minimumSize;
    }
    // One walk takes all the room the others can give; what is still missing cannot be had.
    for (AreaInfo& a : list) {
      if (excess == 0) break;
      if (t >= a.targetSizes.count() || a.targetSizes.at(t) <= a.minimumSize) continue;
      u64 d = smaller(a.targetSizes.at(t) - a.minimumSize, excess);
      a.targetSizes.at(t) -= d;
      excess -= d;
    }
    if (excess) {
      Logger::log(kLogError)->print("Target ")->print(t)->print(" cannot hold the areas: ")->print(excess)
          ->print(" sectors short")->newline();
      if (shortOfRoom) {
        shortOfRoom->resize(targets, false);
        (*shortOfRoom)[t] = true;
      }
      continue;
    }
    // Reached only when the shortage was fully covered; a target still short has left by the
    // continue above.
    for (u32 i = 0; i < n; ++i) areas->set(i, list[i]);
  }
  dumpAreaInfo(areas, StdIO::stdOutPrinter());
}

// Finds how far a restore into a partition may reach and whether a primary entry must be made for
// it. Table positions are absolute sectors of the device, while room counts from the target's
// start, hence the subtractions: with a start of 2048 and the next partition at 10000, room is at
// most 7952.
void ImageRestoreTask::placePartitionTarget(u32 t) {
  RestoreTargetState& r = states_[t];
  const u64 start = r.medium->start;
  const u64 count = devices_[t]->blockCount();
  r.room = count;
  r.createPrimary = true;
  r.primaryStart = start;
  r.primarySectors = count;
  Ref<Disk> disk = Disk::create(r.medium->device, S(""));
  if (!disk || disk->partitionCount() == 0) {
    r.createPrimary = false;
    return;
  }
  bool inside = false;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (!p || p->isArea()) continue;
    const u64 a = p->start(), c = p->sectorCount();
    // Written as start - a < c so that the test cannot overflow. A target at 8000 inside a
    // partition of 10000 sectors from 5000 gets 15000 - 8000 = 7000 at most. An extended partition
    // counts as a hit but sets no end here.
    if (start >= a && start - a < c) {
      inside = true;
      // A target inside a data partition ends where that partition ends.
      if (!p->isExtended() && a != start) r.room = smaller(r.room, a + c - start);
    } else if (start < a) {
      r.primarySectors = smaller(r.primarySectors, a - start);
      r.room = smaller(r.room, a - start);
    }
    // Nor is a table sector at or behind the start ever written over (an extended boot record
    // where the target begins leaves it no room at all).
    if (p->ptSector() >= start) r.room = smaller(r.room, p->ptSector() - start);
  }
  if (inside) r.createPrimary = false;
  if (r.createPrimary && start >= k32) {
    Logger::log(kLogWarning)->print("No table entry can start at ")->print(start)->newline();
    r.createPrimary = false;
  }
  // The entry's sectors stay below 2^32, and so does what is restored into it.
  if (r.createPrimary) {
    r.primarySectors = smaller(r.primarySectors, k32 - start);
    r.room = smaller(r.room, r.primarySectors);
  }
}

// Settles what stays fixed across rounds (exclusions, trimmed areas, newLayout), then repeats
// planStreams until no target changes its layout. This ends because a round asks for another only
// after clearing one target's newLayout, which the loop does not set again.
bool ImageRestoreTask::plan() {
  const u32 n = targetCount();
  Ref<ImageReader> image = store_->openImage(settings_->getName());
  sectorCount_ = 0;
  if (!image) {
    Logger::log(kLogError)->print("Couldn't open image")->newline();
    for (u32 t = 0; t < n; ++t) target(t).status = kCopyErrorRestoreSetup;
    return false;
  }
  // Targets this restore cannot write: image blocks are 512 bytes.
  for (u32 t = 0; t < n; ++t) {
    if (devices_[t]->blockSize() != 512) {
      Logger::log(kLogError)->print("Target ")->print(t)->print(" does not have 512-byte sectors")->newline();
      excluded_[t] = true;
      target(t).status = kCopyErrorOpenTarget;
    }
  }
  std::vector<bool> shortOfRoom(n, false);
  trimTargetSizes(areas_, n, &shortOfRoom);
  for (u32 t = 0; t < n; ++t) states_[t].newLayout = states_[t].wholeDrive && areas_;
  for (bool again = true; again;) {
    again = false;
    if (!planStreams(image, shortOfRoom, &again)) return false;
  }
  logPlan();
  return true;
}

// Chooses the streams per target, sorts them by start, settles each target's limits, then places
// each stream. State of an earlier round is cleared first. False means a damaged image; true with
// *again set means the plan is incomplete and must not be used.
bool ImageRestoreTask::planStreams(const Ref<ImageReader>& image, const std::vector<bool>& shortOfRoom, bool* again) {
  const u32 n = targetCount();
  u64 bootSectors = 63;
  plan_.clear();
  sectorCount_ = 0;
  for (RestoreTargetState& r : states_) r.partMan = nullptr;
  const u32 p = source_->partition();
  bool kind2Seen = false;
  struct Sizing {
    u64 sectors;
    i32 fsType;
  };
  std::vector<Sizing> sizing;
  std::vector<u64> starts;  // of every stream, planned or not
  for (u32 i = 0; i < image->streamCount(); ++i) {
    Ref<ImageStreamReader> s = image->openStream(i);
    if (!s) {
      Logger::log(kLogError)->print("Image stream ")->print(i)->print(" does not open")->newline();
      failImage(kCopyErrorImageDamaged);
      return false;
    }
    const bool partition = s->isPartition();
    starts.push_back(s->start());
    // A highest block of 62 gives 63 boot sectors, which is also the default. The bound keeps out
    // kAllOnes, where the + 1 would wrap to 0.
    if (i == 0 && !partition && s->start() == 0 && s->highestBlock() < k32) bootSectors = s->highestBlock() + 1;
    RestorePlanEntry e;
    e.streamIndex = i;
    e.streamStart = s->start();
    e.kind = s->kind();
    const bool known = s->fsType() != 0xFFFFFFFFu;
    e.resize = partition && areas_ && known;
    e.areas.resize(n);
    bool any = false;
    for (u32 t = 0; t < n; ++t) {
      const bool whole = states_[t].wholeDrive;
      bool copied;
      if (!partition) {
        // Data outside partitions goes only to whole drives. Apart from stream 0 at sector 0 it
        // needs the image's own layout, since in a new one its sectors may belong to a partition.
        copied = whole && ((i == 0 && s->start() == 0) || !states_[t].newLayout);
      } else {
        // Three ways in: the stream was chosen by number, the whole image goes to a whole drive,
        // or the whole image goes to a partition, which takes just the first kStreamPartition
        // stream. kind2Seen is set after this loop so that several partition targets get the same
        // one.
        copied = p == i || (p == 0xFFFFFFFFu && whole) ||
                 (p == 0xFFFFFFFFu && !whole && !kind2Seen && e.kind == kStreamPartition);
      }
      e.areas[t].copied = copied && !excluded_[t];
      any = any || e.areas[t].copied;
    }
    if (e.kind == kStreamPartition) kind2Seen = true;
    if (!any) continue;
    // The volume's whole extent when its file system is known, and never less than the blocks
    // the stream holds.
    u64 held = s->highestBlock() == kAllOnes ? kAllOnes : s->highestBlock() + 1;
    // In 512-byte sectors: 1000 units of 4096 bytes make 8000. If the stream's highest block is
    // 8191, held is 8192 and wins below.
    u64 extent = known ? s->fsTotalUnits() * s->fsUnitSize() / 512 : 0;
    sizing.push_back({extent > held ? extent : held, known ? static_cast<i32>(s->fsType()) : -1});
    plan_.push_back(e);
    sectorCount_ += s->blockCount();
  }
  // By stream start; the sizes travel with their entries.
  std::vector<u32> order(plan_.size());
  // Sorting indices keeps plan_ and sizing in step. The order matters to a new layout, where
  // PartMan receives the partitions one after another.
  for (u32 k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](u32 a, u32 b) { return plan_[a].streamStart < plan_[b].streamStart; });
  std::vector<RestorePlanEntry> sorted;
  std::vector<Sizing> sizes;
  for (u32 k : order) {
    sorted.push_back(plan_[k]);
    sizes.push_back(sizing[k]);
  }
  plan_.swap(sorted);
  std::sort(starts.begin(), starts.end());

  // Runs after plan_ is complete, because excludeTarget clears flags in its entries, and before
  // the placement, which reads r.room.
  for (u32 t = 0; t < n; ++t) {
    if (shortOfRoom[t] && !excluded_[t]) excludeTarget(t, kCopyErrorNoSpace);
    if (!states_[t].wholeDrive && !excluded_[t]) placePartitionTarget(t);
  }

  const bool table = source_->hasPartitionTable();
  for (u32 k = 0; k < plan_.size(); ++k) {
    RestorePlanEntry& e = plan_[k];
    const bool partition = e.kind == kStreamPartition || e.kind == kStreamBootPartition;
    AreaInfo area;
    bool found = areas_ && findAreaByTag(areas_, e.streamIndex, &area);
    u8 type = static_cast<u8>(FileSystemType::partitionType(sizes[k].fsType, e.streamStart));
    bool primary = true, active = false;
    // Without a table in the source a partition is made primary. With one, only a stream starting
    // where an entry starts is primary, and the entry's type counts only if the file system gave
    // none.
    if (table) {
      primary = false;
      for (u32 i = 0; i < source_->partitionCount(); ++i) {
        const MbrEntry* m = source_->partitionEntry(i);
        if (!m || m->startSector() != e.streamStart) continue;
        primary = true;
        if (type == 0) type = m->type;
        active = m->status == 0x80;
      }
    }
    if (type == 0) type = 7;
    // The next stream's area begins where the image says this one's ends at the latest.
    auto after = std::upper_bound(starts.begin(), starts.end(), e.streamStart);
    // upper_bound skips equal starts: with starts of 0, 63, 63 and 5000, a stream at 63 must end
    // before 5000. Streams that no target copies are in the list too, so their sectors are
    // respected.
    const u64 next = after != starts.end() ? *after : kAllOnes;
    for (u32 t = 0; t < n; ++t) {
      RestoreTargetArea& a = e.areas[t];
      if (!a.copied) continue;
      RestoreTargetState& r = states_[t];
      u64 size = sizes[k].sectors;
      if (e.resize && found && t < area.targetSizes.count()) size = area.targetSizes.at(t);
      // What a new layout must give the partition: its size, or its volume's whole extent where
      // that is less (a grown partition may fall short of its new size, never of its volume).
      const u64 needed = smaller(size, sizes[k].sectors);
      u64 room = devices_[t]->blockCount();
      if (!partition || (r.wholeDrive && !r.newLayout)) {
        a.start = e.streamStart;
        room = smaller(room, next);
      } else if (!r.wholeDrive) {
        // The target's device begins at the partition itself, so the stream starts at its block 0.
        a.start = 0;
        room = r.room;
        if (r.createPrimary && r.primaryType == 0) r.primaryType = type;
      } else {
        if (!r.partMan) r.partMan = PartMan::create(devices_[t], bootSectors, 63, 255);
        u64 most = r.partMan ? r.partMan->maxSize(primary) : 0;
        // The layout goes partition by partition, on cylinder boundaries: where it leaves a later
        // partition too little room (a target hardly larger than the image's own layout), the
        // target gets the image's own layout, which holds every volume whole.
        if (r.partMan && most < needed) {
          Logger::log(kLogWarning)->print("Target ")->print(t)
              ->print(" too small for a new layout, restoring the image's own")->newline();
          // Cleared for good: the next round starts with an empty plan_ and new partMan objects,
          // and places this target's streams at their original sectors.
          r.newLayout = false;
          *again = true;
          return true;
        }
        // Only growth is cut here, because most covers needed: a volume of 8000 sectors to be
        // grown to 10000 gets 9000 if that is the most, while 7000 would have taken the branch
        // above. Without a PartMan, most is 0 and the next test ends in the error branch.
        if (size > most) size = most;
        u64 first = 0, count = 0;
        if (!r.partMan || !r.partMan->addPartition(size, type, primary, active) ||
            !r.partMan->partition(r.partMan->partitionCount() - 1, &first, &count)) {
          Logger::log(kLogError)->print("Couldn't create partition!")->newline();
          Logger::log(kLogError)->print("Dropping partition for that target!")->newline();
          a.start = 0;
          a.end = kAllOnes;  // no room: every block of the stream counts as not written
          continue;
        }
        // The position and length are read back from PartMan instead of taken from the request,
        // and room is the partition's end, so the checks below leave size as it is.
        a.start = first;
        size = count;
        room = first + count;
      }
      // Nothing beyond the target's room: what does not fit is counted when it is written.
      if (a.start >= room || size == 0) {
        Logger::log(kLogError)->print("No room for stream ")->print(e.streamIndex)->print(" on target ")
            ->print(t)->newline();
        // An end one below the start marks an area without sectors, while copied stays true. At
        // start 0 it wraps to kAllOnes, the same pair as for a dropped partition.
        a.end = a.start - 1;
        continue;
      }
      if (size > room - a.start) {
        Logger::log(kLogError)->print("Target ")->print(t)->print(" too small for stream ")->print(e.streamIndex)
            ->newline();
        // With start 4000, size 3000 and room 5000, 1000 sectors remain and the inclusive end is
        // 4999.
        size = room - a.start;
      }
      a.end = a.start + size - 1;
    }
  }
  return true;
}

// Called after the last round, so abandoned layouts are not printed. "No room" and "not copied"
// are kept apart because only the former counts as blocks not written.
void ImageRestoreTask::logPlan() {
  Ref<CharPrinter> out = Logger::log(kLogInfo);
  out->dec()->newline()->print("Restoration plan:")->newline();
  out->print(static_cast<u32>(plan_.size()))->print(" areas to restore")->newline();
  for (u32 k = 0; k < plan_.size(); ++k) {
    const RestorePlanEntry& e = plan_[k];
    out->newline()->print("Area ")->print(k)->print(":")->newline();
    out->print("Stream ID:    ")->print(e.streamIndex)->newline();
    out->print("Stream start: ")->print(e.streamStart)->newline();
    out->print("Resize:       ")->print(e.resize)->newline();
    out->newline()->print("Per-target settings:")->newline();
    for (u32 t = 0; t < targetCount(); ++t) {
      out->print("Target ")->print(t)->print(":");
      if (e.areas[t].copied && e.areas[t].sectors() == 0) {
        out->print("(no room)")->newline();
      } else if (e.areas[t].copied) {
        out->newline()->print("Area start:   ")->print(e.areas[t].start)->newline();
        out->print("Area end:     ")->print(e.areas[t].end)->newline();
      } else {
        out->print("(not copied)")->newline();
      }
    }
  }
  out->newline()->print("Target plans:")->newline();
  for (u32 t = 0; t < targetCount(); ++t) {
    const RestoreTargetState& r = states_[t];
    out->print("Target ")->print(t)->print(" device: ")->print(r.medium->text ? r.medium->text : S(""))
        ->print(":")->newline();
    out->print("Whole drive: ")->print(r.wholeDrive)->newline();
    if (r.createPrimary)
      out->print("Creating primary partition from ")->print(r.primaryStart)->print(" with ")
          ->print(r.primarySectors)->print(" sectors")->newline();
  }
  if (areas_) dumpAreaInfo(areas_, out);
}
