/*
 * Collects the disk extents of files that match a path pattern, and reports label, size and free
 * space for each kind of mounted volume. The pattern walk is shared: searchFiles takes one
 * component per level, picks names through listDirectory and, once the components run out, passes
 * the path to addExtents, both of which the FAT and NTFS classes answer in their own way. Results
 * travel back up as codes, and the first non-zero one ends the whole search. NTFS work goes
 * through driver handles, closed by the method that opened them or by the listing that took them
 * over.
 */
#include "volumeinfo_impl.h"

#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"

namespace {

// Joins a parent path and a name with '/'.
Ref<String> childPath(const Ref<String>& path, const Ref<String>& name) {
  // The search starts from an empty root path, so "Boot" becomes "/Boot" and "a.txt" below it
  // "/Boot/a.txt".
  Ref<String> withSlash = path->append("/");
  return withSlash ? withSlash->append(name) : nullptr;
}

// A name of a listing that may be walked into: "." and ".." would loop, and a name holding '/'
// would change the path it is joined into.
bool walkableName(const Ref<String>& name) {
  if (!name || name->length() == 0) return false;
  if (name->equals(".") || name->equals("..")) return false;
  return name->indexOf('/') == 0xFFFFFFFFu;
}

}  // namespace

// ---------------------------------------------------------------- search

bool VolumeInfoBase::appendExtent(const Ref<TList<Extent>>& list, const Extent& e) {
  // The limit is 1 << 22, or 4194304 extents for one search. Callers turn false into result 3,
  // which fails the search rather than cutting the list short.
  if (list->count() >= kMaxExtents) {
    Logger::log(kLogError)->print("Volume search stopped: too many extents")->newline();
    return false;
  }
  return list->insertAt(list->count(), e);
}

Ref<TList<Extent>> VolumeInfoBase::findFiles(const Ref<String>& pattern, u32* error) {
  Ref<TList<Extent>> list = TList<Extent>::create();
  Ref<TList<Ref<String>>> parts = splitString(pattern, '/');
  Ref<String> root = S("");
  u32 result = list && parts && root ? searchFiles(parts, 0, root, list) : 3;
  if (error) *error = result;
  return result == 0 ? list : nullptr;
}

u32 VolumeInfoBase::searchFiles(const Ref<TList<Ref<String>>>& parts, u32 depth,
                                const Ref<String>& path, const Ref<TList<Extent>>& list) {
  // With no component left, path itself is the match; a pattern without components gets here at
  // once, with the root.
  if (depth == parts->count()) return addExtents(path, list);
  Ref<DirNameList> names = listDirectory(path);
  if (!names) return 1;
  Ref<String> component = parts->get(depth);
  for (u32 i = 0;; ++i) {
    Ref<String> name = names->nameAt(i);
    // Null marks the end of the listing; an entry without a name comes as an empty text, so that
    // it is skipped instead of ending the loop.
    if (!name) break;
    if (!walkableName(name) || !wildcardMatch(name, component, false)) continue;
    Ref<String> next = childPath(path, name);
    if (!next) return 3;
    u32 r = searchFiles(parts, depth + 1, next, list);
    if (r != 0) return r;
  }
  return 0;
}

// ---------------------------------------------------------------- any recognised volume

u64 VolumeInfoProbed::toSectors(u64 blocks) const {
  // With 4096-byte blocks per is 8, so 100 blocks give 800 sectors. A product that would overflow
  // becomes the largest u64, and a block size that is no multiple of 512 leaves the count as it
  // is.
  if (blockSize_ == 0 || blockSize_ % 512 != 0) return blocks;
  u64 per = blockSize_ / 512;
  return blocks > ~u64{0} / per ? ~u64{0} : blocks * per;
}

Ref<String> VolumeInfoProbed::label() {
  Ref<String> l = fs_->getLabel();
  return l ? l : S("");
}

u64 VolumeInfoProbed::size() { return toSectors(fs_->getTotalBlocks()); }

u64 VolumeInfoProbed::freeSpace() { return toSectors(fs_->getFreeBlocks()); }

Ref<String> VolumeInfoProbed::fileSystemName() { return FileSystemType::name(fs_->getType()); }

// ---------------------------------------------------------------- FAT

Ref<String> FatDirNameList::nameAt(u32 index) {
  FATDirInfo info;
  if (!dir_->getEntryInfo(index, &info)) return nullptr;
  return info.name ? info.name : S("");
}

namespace {
// FAT paths are relative to the root: the search builds "/a/b".
Ref<String> fatPath(const Ref<String>& path) {
  if (path && path->charAt(0) == '/') return path->substring(1);
  return path;
}
}  // namespace

u32 VolumeInfoFat::addExtents(const Ref<String>& path, const Ref<TList<Extent>>& list) {
  return addExtentsAt(path, list, 0);
}

u32 VolumeInfoFat::addExtentsAt(const Ref<String>& path, const Ref<TList<Extent>>& list,
                                u32 depth) {
  Ref<String> p = fatPath(path);
  if (!p) return 3;
  const FatGeometry& g = fat_->geometry();
  // Opening as a file is tried first; a failure leads on to the directory attempt, and if both
  // fail the path is neither.
  if (Ref<FATFile> f = fat_->openFile(p, 0)) {
    for (const ClusterExtent& run : f->runs().runs) {
      // FAT data clusters are numbered from 2, so a lower number has no sector to convert to.
      if (run.first < 2 || run.count == 0) continue;
      Extent e{g.clusterToSector(run.first), static_cast<u64>(run.count) * g.sectorsPerCluster};
      if (!appendExtent(list, e)) return 3;
    }
    return 0;
  }
  Ref<FATDirBase> dir = fat_->openDir(p, 0);
  if (!dir) return 1;
  // The matched path has depth 0. Files at depth 64 are still taken, but a directory there ends
  // the search with 1.
  if (depth >= kMaxDepth) {
    Logger::log(kLogError)->print("Volume search: directories nested too deep at ")->print(path)
        ->newline();
    return 1;
  }
  FATDirInfo info;
  for (u32 i = 0; dir->getEntryInfo(i, &info); ++i) {
    if (!walkableName(info.name)) continue;
    Ref<String> child = childPath(path, info.name);
    if (!child) return 3;
    u32 r = addExtentsAt(child, list, depth + 1);
    if (r != 0) return r;
  }
  return 0;
}

Ref<DirNameList> VolumeInfoFat::listDirectory(const Ref<String>& path) {
  Ref<String> p = fatPath(path);
  Ref<FATDirBase> dir = p ? fat_->openDir(p, 0) : nullptr;
  if (!dir) return nullptr;
  return Ref<DirNameList>(makeRef<FatDirNameList>(dir));
}

// ---------------------------------------------------------------- NTFS

Ref<VolumeInfoNtfs> VolumeInfoNtfs::create(const Ref<NTFSFileSysImpl>& ntfs, u32 sectorSize) {
  if (!ntfs || sectorSize == 0) return nullptr;
  u32 h = ntfs->open(nullptr, NTFSFileSys::kModeVolume, false);
  if (h == 0) return nullptr;
  // The size is read once and kept in bytes, because freeSpace subtracts a byte count from it.
  u64 bytes = ntfs->getVolumeSize(h);
  ntfs->close(h);
  return makeRef<VolumeInfoNtfs>(ntfs, sectorSize, bytes);
}

Ref<String> VolumeInfoNtfs::label() {
  Ref<String> l = ntfs_->getLabel();
  return l ? l : S("");
}

u64 VolumeInfoNtfs::freeSpace() {
  u32 h = ntfs_->open(nullptr, NTFSFileSys::kModeVolume, false);
  if (h == 0) return 0;
  u64 used = ntfs_->getSize(h);
  ntfs_->close(h);
  // The size of the volume handle counts as the used bytes. The comparison keeps the unsigned
  // subtraction from wrapping, and a partial sector is dropped: 48576 free bytes give 94 sectors.
  return used < volumeBytes_ ? (volumeBytes_ - used) / 512 : 0;
}

bool VolumeInfoNtfs::fileExists(const Ref<String>& path) {
  if (!path) return false;
  u32 h = ntfs_->open(path, NTFSFileSys::kModeFile, false);
  if (h == 0) return false;
  ntfs_->close(h);
  return true;
}

u32 VolumeInfoNtfs::addExtents(const Ref<String>& path, const Ref<TList<Extent>>& list) {
  return addExtentsAt(path, list, 0);
}

u32 VolumeInfoNtfs::addExtentsAt(const Ref<String>& path, const Ref<TList<Extent>>& list,
                                 u32 depth) {
  u32 h = ntfs_->open(path, NTFSFileSys::kModeFile, false);
  if (h != 0) {
    Ref<NTFSExtentIterator> it = ntfs_->getExtents(h);
    u32 r = it ? 0 : 3;
    while (r == 0 && it->next(0)) {
      u64 length = it->getLength();
      // The length is rounded up to whole sectors: 5000 bytes take 10 sectors of 512 bytes, or 2
      // of 4096.
      Extent e{it->getDiskOffset() / sectorSize_,
               length / sectorSize_ + (length % sectorSize_ != 0 ? 1 : 0)};
      // The failure is kept in r instead of being returned here, so that the handle is still
      // closed below.
      if (!appendExtent(list, e)) r = 3;
    }
    ntfs_->close(h);
    return r;
  }
  h = ntfs_->open(path, NTFSFileSys::kModeDirectory, false);
  if (h == 0) return 1;
  u32 r = 0;
  if (depth >= kMaxDepth) {
    Logger::log(kLogError)->print("Volume search: directories nested too deep at ")->print(path)
        ->newline();
    r = 1;
  }
  u64 n = r == 0 ? ntfs_->getEntryCount(h) : 0;
  for (u64 i = 0; r == 0 && i < n; ++i) {
    Ref<NTFSDirEntry> entry = ntfs_->getEntry(h, i);
    Ref<String> name = entry ? entry->getName() : nullptr;
    if (!walkableName(name)) continue;
    Ref<String> child = childPath(path, name);
    // The handle of this directory stays open during the descent, so one handle is held per level;
    // kMaxDepth bounds their number too.
    r = child ? addExtentsAt(child, list, depth + 1) : 3;
  }
  ntfs_->close(h);
  return r;
}

Ref<String> NtfsDirNameList::nameAt(u32 index) {
  if (index >= ntfs_->getEntryCount(handle_)) return nullptr;
  Ref<NTFSDirEntry> entry = ntfs_->getEntry(handle_, index);
  Ref<String> name = entry ? entry->getName() : nullptr;
  return name ? name : S("");
}

Ref<DirNameList> VolumeInfoNtfs::listDirectory(const Ref<String>& path) {
  // The root is listed with the empty path the search starts from.
  Ref<String> p = path && path->length() != 0 ? path : S("/");
  u32 h = p ? ntfs_->open(p, NTFSFileSys::kModeDirectory, false) : 0;
  if (h == 0) return nullptr;
  Ref<DirNameList> list(makeRef<NtfsDirNameList>(ntfs_, h));
  // The listing closes the handle when it is released. If it could not be made, nobody else owns
  // the handle, so it is closed here.
  if (!list) ntfs_->close(h);
  return list;
}
