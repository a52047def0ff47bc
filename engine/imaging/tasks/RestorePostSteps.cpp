// The restore's post steps: each target whose copy went through whole gets, on a thread of its
// own, the partition table the plan built, boot code on an empty master boot record, a primary
// entry for a partition target in free space, its table pruned to the restored partitions, and
// its file systems resized to their areas.
#include <set>

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"
#include "engine/base/threadpool.h"
#include "engine/devices/blockdevslice.h"
#include "engine/imaging/ImageRestoreTask.h"
#include "engine/store/ImageReader.h"
#include "fs/core/filesystem.h"
#include "fs/ext/ext2filesystem.h"

namespace {
constexpr u32 kBootCodeBytes = 440;
constexpr char kBootCodeFile[] = "__bootload.mbr.13.com";
// Records of one extended partition's chain the prune walks at most (more than any table this
// system or the common partitioning tools write).
constexpr u32 kMaxChainRecords = 256;

// Start CHS of a new entry with 16 heads and 63 sectors per track; past cylinder 1023 the
// triple names cylinder 1023, head 254, sector 63, as for every sector beyond CHS.
void startChs(u64 sector, u8 out[3]) {
  const u64 c = sector / 1008, r = sector % 1008;
  if (c > 1023) {
    out[0] = 0xFE;
    out[1] = 0xFF;
    out[2] = 0xFF;
    return;
  }
  out[0] = static_cast<u8>(r / 63);
  out[1] = static_cast<u8>((r % 63 + 1) | ((c >> 2) & 0xC0));
  out[2] = static_cast<u8>(c & 0xFF);
}

struct ChainNode {
  u64 sector = 0;
  std::vector<u8> record;
  MbrEntry logical{};  // entry 0
  u64 logicalStart = 0;  // its start made absolute
  MbrEntry link{};     // entry 1
};

// Walks an extended partition's chain from x: the records in order, ended by a link of type 0,
// a record that does not read or lacks its signature, a link past the device, a record seen
// before, or the bound. False when a record could not be read.
bool walkChain(const Ref<BlockDev>& dev, u64 x, std::vector<ChainNode>* nodes) {
  const u32 bs = dev->blockSize();
  std::set<u64> seen;
  u64 s = x;
  while (nodes->size() < kMaxChainRecords) {
    if (s == 0 || s >= dev->blockCount() || !seen.insert(s).second) {
      Logger::log(kLogWarning)->print("Extended partition chain ends at a bad link to ")->print(s)->newline();
      break;
    }
    ChainNode n;
    n.sector = s;
    n.record.resize(bs);
    if (dev->read(s, 1, n.record.data()) != 1) {
      Logger::log(kLogError)->print("Couldn't read extended boot record at ")->print(s)->newline();
      return false;
    }
    if (!mbr::hasSignature(n.record.data())) break;
    n.logical = mbr::readEntry(n.record.data(), 0);
    n.logicalStart = s + n.logical.startSector();
    n.link = mbr::readEntry(n.record.data(), 1);
    nodes->push_back(n);
    if (n.link.type == 0) break;
    s = x + n.link.startSector();
  }
  return true;
}
}  // namespace

void ImageRestoreTask::runPostSteps() {
  const u64 count = sectorCount_.load(), done = sectorsDone_.load();
  using Step = RunOnce<ImageRestoreTask, u32, bool>;
  std::vector<Ref<Step>> steps;
  for (u32 t = 0; t < targetCount(); ++t) {
    if (!targetWhole(t)) {
      Logger::log(kLogWarning)->print("Target ")->print(t)->print(" is left as the copy left it")->newline();
      continue;
    }
    Ref<Step> s = Step::create(Ref<ImageRestoreTask>(this), &ImageRestoreTask::postStep, t);
    if (s) steps.push_back(s);
    else postStep(t);  // no thread to be had: here
  }
  for (const Ref<Step>& s : steps) s->wait();
  sectorCount_ = count;
  sectorsDone_ = done;
}

bool ImageRestoreTask::postStep(u32 j) {
  RestoreTargetState& r = states_[j];
  const Ref<Medium>& m = r.medium;
  const Ref<BlockDev>& d = m->device;
  const u32 bs = d->blockSize();
  auto failed = [&](const char* why) {
    Logger::log(kLogError)->print(why)->print(" on target ")->print(j)->newline();
    target(j).status = kCopyErrorResize;
    return true;
  };
  std::vector<u8> before(bs < 512 ? 512 : bs), sector(before.size());
  if (bs < 512 || d->read(0, 1, before.data()) != 1) return failed("Couldn't read sector 0");
  if (r.partMan && r.wholeDrive && !r.partMan->commit()) return failed("Partition table could not be written");
  if (d->read(0, 1, sector.data()) != 1) return failed("Couldn't read sector 0");
  u8* entries = sector.data() + mbr::kTableOffset;
  bool dirty = false;
  if (r.wholeDrive) {
    // Sector 0 as the restore left it, before a new table went in.
    bool empty = before[510] == 0 && before[511] == 0;
    for (u32 i = 0; empty && i < kBootCodeBytes; ++i) empty = before[i] == 0;
    if (empty) {
      if (Ref<EmbFile> code = EmbFile::open(S(kBootCodeFile)))
        code->read(0, sector.data(), code->size() < kBootCodeBytes ? code->size() : kBootCodeBytes);
      else
        Logger::log(kLogWarning)->print("No boot code file ")->print(kBootCodeFile)->newline();
      sector[510] = 0x55;
      sector[511] = 0xAA;
      dirty = true;
    }
    if (!r.newLayout) {
      std::set<u64> keep;
      for (const RestorePlanEntry& e : plan_)
        if ((e.kind == kStreamPartition || e.kind == kStreamBootPartition) && e.areas[j].copied)
          keep.insert(e.areas[j].start);
      if (!pruneTableEntries(keep, entries, d)) return failed("Couldn't prune the partition table");
      dirty = true;
    }
  } else if (r.createPrimary) {
    bool active = true;
    for (u32 i = 0; i < mbr::kSlots; ++i) {
      MbrEntry e = mbr::readEntry(sector.data(), i);
      if (e.type != 0 && e.status == 0x80) active = false;
    }
    u32 slot = 0;
    while (slot < mbr::kSlots && mbr::readEntry(sector.data(), slot).type != 0) ++slot;
    if (slot == mbr::kSlots) {
      Logger::log(kLogWarning)->print("No free table entry for the restored partition")->newline();
    } else {
      MbrEntry e{};
      e.status = active ? 0x80 : 0x00;
      startChs(r.primaryStart, e.startChs);
      e.type = r.primaryType ? r.primaryType : 0x07;
      e.endChs[0] = 0xFE;
      e.endChs[1] = 0xFF;
      e.endChs[2] = 0xFF;
      e.setStart(static_cast<u32>(r.primaryStart));
      e.setCount(static_cast<u32>(r.primarySectors));
      mbr::writeEntry(sector.data(), slot, e);
      dirty = true;
    }
  }
  if (dirty && d->write(0, 1, sector.data()) != 1) return failed("Couldn't write sector 0");

  // Resizing.
  Ref<Disk> disk = Disk::create(d, S(""));
  const bool partitioned = m->start == Medium::kWholeDevice && disk && disk->partitionCount() != 0 &&
                           disk->partition(0);
  if (partitioned) {
    if (hasDynamicPartition(disk)) return true;
    for (const RestorePlanEntry& e : plan_) {
      const RestoreTargetArea& a = e.areas[j];
      if (!resizes(e, j) || !a.copied || a.sectors() == 0) continue;
      Logger::log(kLogInfo)->print("Resizing area no. ")->hex()->print(e.streamIndex)->newline();
      Ref<Partition> p = disk->partitionAtSector(a.start);
      if (!p) {
        Logger::log(kLogWarning)->print("Couldn't find partition at address ")->hex()->print(a.start)->newline();
        continue;
      }
      Ref<BlockDev> v = BlockDevSlice::create(Ref<BlockDev>(p), true, 0, p->blockCount());
      if (!resizeArea(v, a.sectors(), m->text, p->start())) {
        Logger::log(kLogError)->print("Resizing failed on target")->dec()->print(j)->print(" at partition ")
            ->hex()->print(a.start)->newline();
        target(j).status = kCopyErrorResize;
      }
    }
    return true;
  }
  // A partition target, or a whole drive without table: the one stream it received.
  for (const RestorePlanEntry& e : plan_) {
    const RestoreTargetArea& a = e.areas[j];
    if (!a.copied) continue;
    if (!resizes(e, j) || a.sectors() == 0) break;
    const u64 base = m->start == Medium::kWholeDevice ? 0 : m->start;
    Ref<BlockDev> v = areaDevice(e, j, true);
    if (!resizeArea(v, a.sectors(), m->text, base + a.start)) {
      Logger::log(kLogError)->print("Resizing failed on target")->dec()->print(j)->print(" at volume offset ")
          ->hex()->print(base + a.start)->newline();
      target(j).status = kCopyErrorResize;
    }
    break;
  }
  return true;
}

bool ImageRestoreTask::resizeArea(const Ref<BlockDev>& volume, u64 size, const Ref<String>& text,
                                  u64 offset) {
  if (!volume) return true;
  Logger::log(kLogInfo)->print("Resizing to ")->hex()->print(size)->newline();
  Ref<FileSystem> fs = FileSystem::detect(volume);
  sectorsDone_ = 0;
  if (!fs) return false;
  const i32 type = fs->getType();
  const bool ext = type == FileSystemType::kExt2 || type == FileSystemType::kExt3 || type == FileSystemType::kExt4;
  Ref<EXT2FileSystem> extFs = ext ? fs.cast<EXT2FileSystem>() : nullptr;
  // A volume that already fills its area needs nothing; ext counts whole blocks, so an area less
  // than a block larger holds the same volume.
  u64 current = fs->getTotalBlocks();
  if (extFs && extFs->blockCount() && current / extFs->blockCount() &&
      size / (current / extFs->blockCount()) == extFs->blockCount())
    current = size;
  if (type >= 0 && current == size) {
    Logger::log(kLogInfo)->print("File system keeps its size")->newline();
    return true;
  }
  // The task's progress shows the resize: its size, done when it ends.
  u32 done = 0, total = 0;
  sectorCount_ = size;
  bool ok;
  if (ext) {
    if (!text || !extFs) {
      Logger::log(kLogWarning)->print("Cannot resize Ext2 due to missing device mapping!")->newline();
      return false;
    }
    ok = extFs->resizeExternal(size, &done, &total, text, offset);
  } else {
    ok = fs->resize(size, &done, &total);
  }
  sectorsDone_ = size;
  return ok;
}

bool ImageRestoreTask::pruneTableEntries(const std::set<u64>& keep, u8* entries, const Ref<BlockDev>& dev) {
  auto entry = [&](u32 slot) {
    MbrEntry e;
    Mem::copy(&e, entries + 16 * slot, sizeof e);
    return e;
  };
  for (u32 i = 0; i <= 3;) {
    const MbrEntry e = entry(i);
    if (e.type == 0) {
      ++i;
      continue;
    }
    bool drop;
    if (isExtendedPartitionType(e.type)) {
      const u64 x = e.startSector();
      std::vector<ChainNode> chain;
      if (!dev || !walkChain(dev, x, &chain)) return false;
      // The first record keeps its place (it is where the extended partition begins); a later
      // one that goes leaves the chain, and the record before it links past it.
      std::vector<ChainNode> out;
      for (size_t k = 0; k < chain.size(); ++k) {
        ChainNode& n = chain[k];
        const bool stays = n.logical.type != 0 && keep.count(n.logicalStart) != 0;
        if (k == 0) {
          if (!stays) n.logical = MbrEntry{};
          out.push_back(n);
        } else if (stays) {
          out.push_back(n);
        } else {
          out.back().link = n.link;
        }
      }
      if (!out.empty()) out.back().link = MbrEntry{};
      if (!out.empty() && (out[0].logical.type != 0 || out.size() > 1)) {
        for (ChainNode& n : out) {
          if (n.logical.type != 0) n.logical.setStart(static_cast<u32>(n.logicalStart - n.sector));
          mbr::writeEntry(n.record.data(), 0, n.logical);
          mbr::writeEntry(n.record.data(), 1, n.link);
          if (dev->write(n.sector, 1, n.record.data()) != 1) {
            Logger::log(kLogError)->print("Couldn't write extended boot record at ")->print(n.sector)->newline();
            return false;
          }
        }
        drop = false;
      } else {
        drop = true;
      }
    } else {
      drop = keep.count(e.startSector()) == 0;
    }
    if (!drop) {
      ++i;
      continue;
    }
    for (u32 d = i; d < 3; ++d) {
      Logger::log(kLogTrace)->dec()->print("Copying from ")->print(d + 1)->print(" to ")->print(d)->newline();
      Mem::copy(entries + 16 * d, entries + 16 * (d + 1), 16);
    }
    Mem::fill8(entries + 48, 0, 16);
  }
  return true;
}
