/*
 * Describes a source medium for copying: the partition table in its first block and the areas a
 * resize can work on. CopySourceDevice::create reads block 0 once and keeps the result as an
 * MbrSnapshot, while areas() opens the medium again and builds one record for each partition it
 * can slice and for the spaces between. areaOf fills a record from the detected file system, gapOf
 * from a bare size.
 */
#include "engine/copy/CopySource.h"

#include <vector>

#include "copylog.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/devices/blockdevslice.h"
#include "engine/volinfo/volumeinfo.h"
#include "fs/core/filesystem.h"
#include "textio/charwriter.h"

// Null only when the object cannot be allocated. Missing or short data, or a sector without the
// 0x55 0xAA mark at 510, gives a snapshot that is not valid, so ask valid() before using its
// contents.
Ref<MbrSnapshot> MbrSnapshot::create(const u8* data, u32 length) {
  Ref<MbrSnapshot> s(new (std::nothrow) MbrSnapshot());
  if (!s || !data || length < 512 || data[510] != 0x55 || data[511] != 0xAA) return s;
  s->valid_ = true;
  s->signature_ = le::get32(data + 440);
  for (u32 i = 0; i < 4; ++i) {
    MbrEntry e = mbr::readEntry(data, i);
    // Unused slots (type 0) are dropped, so an index here is not the slot number: with slots 0 and
    // 2 in use, slot 2 becomes entry 1.
    if (e.type != 0) s->entries_.push_back(e);
  }
  return s;
}

Ref<CopySourceDevice> CopySourceDevice::create(const Ref<Medium>& medium) {
  if (!medium || !medium->device) return nullptr;
  Ref<CopySourceDevice> s(new (std::nothrow) CopySourceDevice());
  if (!s) return nullptr;
  s->medium_ = medium;
  u32 bs = medium->device->blockSize();
  s->sectorSize_ = bs;
  // A buffer of one device block, at least the 512 bytes of a table sector.
  std::vector<u8> buf(bs > 512 ? bs : 512, 0);
  // A failed read does not refuse the source: the zeroed buffer lacks the table mark, so the
  // snapshot reports no table.
  if (bs == 0 || medium->device->read(0, 1, buf.data()) != 1) std::fill(buf.begin(), buf.end(), 0);
  s->snapshot_ = MbrSnapshot::create(buf.data(), static_cast<u32>(buf.size()));
  return s;
}

namespace {
AreaInfo areaOf(const Ref<BlockDev>& dev) {
  AreaInfo a;
  Ref<FileSystem> fs = FileSystem::detect(dev);
  u64 total = fs->getTotalBlocks();
  a.currentSize = a.minimumSize = total;
  a.maximumSize = fs->getResizeLimits(nullptr, nullptr, nullptr) ? 0xFFFFFFFFull : total;
  a.hardMaximumSize = ~u64{0};
  a.name = fs->getLabel();
  u32 n = fs->getSerialSize();
  if (n && n <= 64 && a.serial.resize(n) && !fs->getSerial(&a.serial.at(0), n)) a.serial.resize(0);
  a.flags = 0;
  a.fileSystemName = FileSystemType::name(fs->getType());
  a.tag = ~u64{0};
  a.type = 1;
  return a;
}

AreaInfo gapOf(u64 size, u64 tag, const char* name, u32 type) {
  AreaInfo a;
  a.currentSize = a.minimumSize = a.maximumSize = a.hardMaximumSize = size;
  a.name = S(name);
  a.flags = 0;
  a.fileSystemName = FileSystemType::name(-1);
  a.tag = tag;
  a.type = type;
  return a;
}
}  // namespace

// Free space at or above the size gives 0, where the subtraction would wrap: size 1000 with 300
// free gives 700, with 1200 free 0.
u64 estimateVolumeUsed(const Ref<VolumeInfo>& volume) {
  if (!volume) return 0;
  u64 size = volume->size(), unused = volume->freeSpace();
  return unused < size ? size - unused : 0;
}

Ref<TList<AreaInfo>> CopySourceDevice::areas() {
  Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
  if (!list) return nullptr;
  clog(1)->print("Analyzing areas of ")->print(medium_->text)->newline();
  clog(1)->print("Volume offset: ")->hex()->print(medium_->start)->newline();
  Ref<BlockDev> dev = makeMediumDevice(medium_, false);
  if (!dev) return list;
  Ref<Disk> disk = Disk::create(dev, S(""));
  if (!disk || disk->partitionCount() == 0) {
    // The medium's own device: a partition medium ends where its partition ends, whatever its
    // file system (an unrecognised one is planned over exactly that range).
    Ref<BlockDev> slice = BlockDevSlice::create(dev, false, 0, ~u64{0});
    if (slice) {
      AreaInfo a = areaOf(slice);
      a.tag = medium_->start;
      list->append(a);
    }
    return list;
  }
  u64 end = 0;
  u32 i = 0;
  // Needs ascending partitions, since end is where the last one stopped. Partitions of 1000 blocks
  // at 2048 and 4096 on a disk of 6000 give a boot area of 2048, a gap of 1048 tagged 3048 and 904
  // trailing sectors tagged 5096.
  for (const Ref<Partition>& p : sortedPartitions(disk)) {
    // Such an entry leaves end alone, so space in it that no partition holds is still listed as a
    // gap. It counts in i, so a gap after it is not named a boot area.
    if (!p->isPrimary() && !p->isLogical()) {
      ++i;
      continue;
    }
    u64 start = p->start();
    if (start > end) list->append(gapOf(start - end, end, i == 0 ? "Boot Area" : "Gap", i == 0 ? 0 : 2));
    Ref<BlockDev> slice = BlockDevSlice::create(Ref<BlockDev>(p), false, 0, p->blockCount());
    if (slice) {
      AreaInfo a = areaOf(slice);
      if (p->entry().status == 0x80) a.flags = 0x80;
      a.tag = start;
      list->append(a);
    }
    // Moves on even when no slice was made, so that partition's space is not listed as a gap.
    end = start + p->blockCount();
    ++i;
  }
  u64 total = dev->blockCount();
  if (total > end) list->append(gapOf(total - end, end, "Trailing sectors", 2));
  return list;
}

void dumpAreaInfo(const Ref<TList<AreaInfo>>& list, const Ref<CharPrinter>& out) {
  if (!list || !out) return;
  u32 n = list->count();
  out->print(n)->print(" areas in the AreaInfoList:\n\n");
  for (u32 i = 0; i < n; ++i) {
    AreaInfo a = list->get(i);
    out->print("Printing area information of area #")->print(i)->newline();
    out->print("Current size: ")->print(a.currentSize)->newline();
    out->print("Minimum size: ")->print(a.minimumSize)->newline();
    out->print("Maximum size: ")->print(a.maximumSize)->newline();
    out->print("Tag/ID: ")->print(a.tag)->newline();
    if (a.type == 0) out->print("Area type: ")->print("Boot area\n");
    else if (a.type == 1) out->print("Area type: ")->print("Data partition\n");
    else if (a.type == 2) out->print("Area type: ")->print("Gap\n");
    else out->print("Area type: ");
    if (a.targetSizes.count()) {
      out->print("Target sizes: ");
      for (u32 k = 0; k < a.targetSizes.count(); ++k) out->print(a.targetSizes.at(k))->print(" ");
      out->newline();
    }
  }
}

void dumpAreaInfo(const Ref<TList<AreaInfo>>& list, const Ref<OutStrm>& out) {
  if (!out) return;
  Ref<CharWriter> w = CharWriter::create(out);
  Ref<CharPrinter> p = w ? CharPrinter::create(w) : nullptr;
  dumpAreaInfo(list, p);
}
