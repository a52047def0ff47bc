/*
 * Builds Disk objects that take their data from volume shadow copies instead of the live volumes.
 * For a whole disk, creation collects its unlocked volumes, has them shadowed together and records
 * which block range each shadow replaces. Every transfer is then cut into pieces, each routed to
 * the shadow that covers it or, between the extents, to the source disk. For a logical volume, one
 * shadow of at least the same size is paired with it. Both creation paths return null when a
 * shadow cannot stand in block for block.
 */
#include "app/devices/vss.h"

#include "app/devices/devicemanager.h"
#include "svc/hostdiskmgr/admin.h"
#include "textio/stdio.h"

namespace {
Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

// A drive number of 26 or more prints as 'A'; the result is only used for the progress line in
// create.
char letterOf(const Ref<Disk>& v) { return static_cast<char>('A' + (v->driveNumber() < 26 ? v->driveNumber() : 0)); }

// The one extent of a volume as hostdisk knows it, when it lies inside the disk; false when the
// list is missing, not one extent, or out of the disk's range.
bool oneExtent(const Ref<Disk>& volume, const Ref<Disk>& disk, u64* first, u64* count) {
  // first and count may already be written when the result is false, so callers must test the
  // result before using them.
  Ref<W32VolumeLocations> l = makeRef<W32BlockDevAdmin2>()->location(volume->deviceName());
  if (!l || l->count() != 1 || !l->get(0)) return false;
  *first = l->get(0)->firstBlock;
  *count = l->get(0)->blockCount;
  u64 size = disk->blockCount();
  // Subtracting instead of adding first and count avoids overflow: with size 100 and first 90, a
  // count of 10 passes and 11 fails.
  return *count > 0 && *first < size && *count <= size - *first;
}
}  // namespace

VssDisk::VssDisk(const Ref<Disk>& source) : BlockDevForwarder(source->blockDev()), source_(source) {}

// A letter of -1 takes each unlocked volume on the disk; any other value is a drive number (0 for
// A) and limits the set to that volume.
Ref<Disk> VssDisk::create(const Ref<Disk>& disk, i32 letter) {
  if (!disk || disk->isLogical() || !disk->blockDev()) return nullptr;
  out()->print("Make VSS DISK")->newline();
  std::vector<Ref<Disk>> volumes;
  TArray<u32> letters;
  for (u32 i = 0; i < DeviceManager::getVolumeCountW32(); ++i) {
    Ref<Disk> v = DeviceManager::getVolumeW32(i);
    if (!v || !v->sameDisk(disk)) continue;
    out()->print("Volumes overlaps = ")->print(letterOf(v))->newline();
    out()->print("Volume locked = ")->print(v->isLocked())->newline();
    if (v->isLocked() || (letter != -1 && v->driveNumber() != static_cast<u32>(letter))) continue;
    // A volume spread over several disks cannot be mapped as one extent of this disk, so the whole
    // attempt ends here.
    if (v->physicalDiskCount() > 1) return nullptr;
    out()->print("Volume added to snapshot set")->newline();
    // volumes and letters grow in step, because the shadows are matched to the volumes by index
    // below.
    volumes.push_back(v);
    (void)letters.append(v->driveNumber());
  }
  // Nothing to shadow: the caller's own fallback (the locks) applies.
  if (volumes.empty()) return nullptr;
  Ref<TVector<Ref<Disk>>> shadows = w32volumeShadow(letters);
  if (!shadows || shadows->count() != volumes.size()) return nullptr;
  Ref<VssDisk> self(new (std::nothrow) VssDisk(disk));
  if (!self) return nullptr;
  for (u32 i = 0; i < volumes.size(); ++i) {
    Ref<VssExtent> e = makeRef<VssExtent>();
    Ref<Disk> shadow = shadows->get(i);
    // One unusable shadow rejects the whole disk, so a caller never gets a mix of shadowed and
    // live volumes from the chosen set.
    if (!shadow || !oneExtent(volumes[i], disk, &e->firstBlock, &e->blockCount)) return nullptr;
    // The routing counts in the disk's blocks: the shadow copy must have them, and all of them.
    if (shadow->blockSize() != disk->blockSize() || shadow->blockCount() < e->blockCount) return nullptr;
    e->device = shadow;
    self->extents_.push_back(e);
  }
  return Disk::create(Ref<BlockDev>(self), disk->deviceName());
}

// With an extent at 100 of 50 blocks, b = 90 and n = 20 give 10 blocks from the source at 90; the
// next call, b = 100 and n = 10, gives the shadow's block 0.
Ref<BlockDev> VssDisk::route(u64 b, u32 n, u64* routedBlock, u32* routedCount) {
  // The next extent that begins after b bounds a piece that starts outside every extent.
  u64 limit = n;
  for (const Ref<VssExtent>& e : extents_) {
    if (e->firstBlock <= b && b - e->firstBlock < e->blockCount) {
      u64 inside = b - e->firstBlock;
      u64 left = e->blockCount - inside;
      *routedBlock = inside;
      *routedCount = static_cast<u32>(left < n ? left : n);
      return e->device;
    }
    // Taking the smallest distance makes the result independent of the order of the extents.
    if (e->firstBlock > b && e->firstBlock - b < limit) limit = e->firstBlock - b;
  }
  *routedBlock = b;
  *routedCount = static_cast<u32>(limit);
  return source_;
}

template <class Piece>
u32 VssDisk::transfer(u64 lba, u32 count, Piece&& piece) {
  u32 total = 0;
  while (total < count) {
    u64 block = 0;
    u32 n = 0;
    // route returns at least one block for a non-zero request, so each full piece advances the
    // loop.
    Ref<BlockDev> dev = route(lba + total, count - total, &block, &n);
    u32 got = piece(dev, block, n, total);
    total += got < n ? got : n;
    // A short piece ends the transfer: what follows it was not read.
    if (got < n) break;
  }
  return total;
}

u32 VssDisk::read(u64 lba, u32 count, void* buf) {
  u64 size = source_->blockSize();
  return transfer(lba, count, [&](const Ref<BlockDev>& dev, u64 block, u32 n, u32 done) {
    return dev->read(block, n, static_cast<u8*>(buf) + done * size);
  });
}

u32 VssDisk::readMem(u64 lba, u32 count, u32 offset) {
  u64 size = source_->blockSize();
  return transfer(lba, count, [&](const Ref<BlockDev>& dev, u64 block, u32 n, u32 done) -> u32 {
    u64 at = offset + done * size;
    // readMem takes a 32-bit offset; a piece starting beyond that range counts as zero blocks and
    // ends the transfer short.
    if (at > 0xFFFFFFFFull) return 0;
    return dev->readMem(block, n, static_cast<u32>(at));
  });
}

bool VssDisk::setMemory(const Ref<PMem>& mem) {
  for (const Ref<VssExtent>& e : extents_) (void)e->device->setMemory(mem);
  (void)source_->setMemory(mem);
  return true;
}

VssVolume::VssVolume(const Ref<Disk>& source, const Ref<Disk>& shadow)
    : BlockDevForwarder(source->blockDev()), source_(source), shadow_(shadow) {}

Ref<Disk> VssVolume::create(const Ref<Disk>& volume) {
  if (!volume || !volume->isLogical() || !volume->blockDev()) return nullptr;
  // The shadow is requested by list index, so a volume that is not in the current list cannot be
  // shadowed.
  i32 index = DeviceManager::indexOf(volume);
  if (index < 0) return nullptr;
  i32 at = w32volumeShadow(static_cast<u32>(index));
  Ref<Disk> shadow = at >= 0 ? DeviceManager::getDevice(static_cast<u32>(at)) : nullptr;
  if (!shadow || shadow->blockSize() != volume->blockSize() || shadow->blockCount() < volume->blockCount())
    return nullptr;
  Ref<VssVolume> self(new (std::nothrow) VssVolume(volume, shadow));
  if (!self) return nullptr;
  return Disk::create(Ref<BlockDev>(self), volume->deviceName());
}

// Only the shadow gets the memory here, whereas VssDisk also passes it to its source for blocks
// outside the extents.
bool VssVolume::setMemory(const Ref<PMem>& mem) {
  (void)shadow_->setMemory(mem);
  return true;
}
