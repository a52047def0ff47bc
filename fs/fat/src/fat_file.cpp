/*
 * Gives byte access to a cluster chain, held in memory as runs. read and write turn the position
 * into a cluster through clusterAt and move at most one cluster per step. write first extends the
 * chain when needed and changes just the size in memory; the directory entry learns it from
 * truncate or the destructor. Position and size are kept at or below 2^31 - 1.
 */
#include "fs/fat/fat_file.h"

#include "fat_log.h"

Ref<FATFile> FATFile::create(FATFileSystem* v, const Ref<FATDirEntry>& entry, bool readOnly) {
  if (!v || !entry) return nullptr;
  Ref<FATFile> f(new (std::nothrow) FATFile());
  if (!f) {
    fat::log(3, "Out of memory");
    return nullptr;
  }
  f->hold_ = Ref<FATFileSystem>(v);
  f->entry_ = entry;
  f->dir_ = entry->isDirectory();
  f->readOnly_ = readOnly || v->readOnly();
  u32 first = entry->getFirstCluster();
  f->runs_ = v->walkChain(first);
  u64 cap = static_cast<u64>(f->runs_.total()) * v->geometry().clusterBytes();
  if (first != 0 && f->runs_.empty()) {
    // The chain could not be followed: writing would start a second chain beside the old one.
    fat::log(3, "File chain unusable; opened read-only");
    f->readOnly_ = true;
  }
  if (f->dir_) {
    // A directory's size is the room in its chain; the size field of its entry is not used.
    f->size_ = static_cast<u32>(cap > 0x7FFFFFFFu ? 0x7FFFFFFFu : cap);
  } else {
    f->size_ = entry->getSize();
    if (f->size_ > cap) {
      fat::log(4, "File size beyond its cluster chain; cut to the chain");
      f->size_ = static_cast<u32>(cap);
    }
  }
  return f;
}

// Opens a chain that has no directory entry, so no size or first cluster is ever stored for it.
Ref<FATFile> FATFile::create(FATFileSystem* v, const ClusterExtentVector& runs) {
  if (!v) return nullptr;
  Ref<FATFile> f(new (std::nothrow) FATFile());
  if (!f) return nullptr;
  f->vol_.set(v);
  f->runs_ = runs;
  f->readOnly_ = v->readOnly();
  u64 cap = static_cast<u64>(runs.total()) * v->geometry().clusterBytes();
  f->size_ = static_cast<u32>(cap > 0x7FFFFFFFu ? 0x7FFFFFFFu : cap);
  return f;
}

FATFile::~FATFile() {
  Ref<FATFileSystem> v = volume();
  if (!v) return;
  // Stores the size that writes have reached. It needs the volume, so nothing happens when that is
  // already gone.
  if (entry_ && !readOnly_ && !dir_) entry_->setSize(size_);
  if (!key_.empty()) v->forgetOpen(key_, this);
}

// Both forms keep the position within 0 to size_, so a seek cannot open a gap behind the end. A
// negative absolute offset is ignored.
void FATFile::seek(i64 offset, bool relative) {
  if (relative) {
    if (offset > 0) {
      u64 p = static_cast<u64>(pos_) + static_cast<u64>(offset);
      pos_ = static_cast<u32>(p > size_ ? size_ : p);
    } else {
      u64 back = static_cast<u64>(-offset);
      pos_ = back > pos_ ? 0 : static_cast<u32>(pos_ - back);
    }
    return;
  }
  if (offset < 0) return;
  pos_ = static_cast<u64>(offset) > size_ ? size_ : static_cast<u32>(offset);
}

u32 FATFile::read(void* buf, u32 len) {
  Ref<FATFileSystem> v = volume();
  if (!v || runs_.empty() || !buf) return 0;
  u32 cb = v->geometry().clusterBytes();
  u8* out = static_cast<u8*>(buf);
  u32 done = 0;
  while (done < len && pos_ < size_) {
    // With 4096-byte clusters, position 5000 is in logical cluster 1 at offset 904, and this step
    // moves at most 3192 bytes.
    u32 c = runs_.clusterAt(pos_ / cb);
    if (!c) break;
    u32 off = pos_ % cb;
    u32 n = cb - off;
    if (n > len - done) n = len - done;
    if (n > size_ - pos_) n = size_ - pos_;
    u32 got = v->readCluster(out + done, c, off, n);
    done += got;
    pos_ += got;
    if (got < n) break;
  }
  return done;
}

u32 FATFile::write(const void* buf, u32 len) {
  Ref<FATFileSystem> v = volume();
  if (!v || readOnly_ || !buf || len == 0) return 0;
  const u32 cb = v->geometry().clusterBytes();
  u64 newEnd = static_cast<u64>(pos_) + len;
  if (newEnd > 0x7FFFFFFFu) newEnd = 0x7FFFFFFFu;
  if (newEnd <= pos_) return 0;
  u64 cap = static_cast<u64>(runs_.total()) * cb;
  if (newEnd > cap) {
    // With 4096-byte clusters, two of them present and newEnd 10000, three are needed and one is
    // requested.
    u64 need = (newEnd + cb - 1) / cb - runs_.total();
    bool wasEmpty = runs_.empty();
    ClusterExtentVector more = v->allocateClusters(static_cast<u32>(need), runs_.lastCluster());
    if (more.empty()) return 0;
    runs_.append(more);
    // Only the first allocation changes the entry, as later clusters hang on the chain it already
    // names.
    if (wasEmpty && entry_ && !entry_->setFirstCluster(runs_.firstCluster())) {
      // The entry does not know the chain: give the clusters back rather than lose them.
      v->freeClusters(runs_, 0);
      runs_.runs.clear();
      return 0;
    }
    cap = static_cast<u64>(runs_.total()) * cb;
    if (newEnd > cap) newEnd = cap;  // the volume filled up: write what fits
  }
  const u8* in = static_cast<const u8*>(buf);
  u32 total = static_cast<u32>(newEnd - pos_), done = 0;
  while (done < total) {
    u32 c = runs_.clusterAt(pos_ / cb);
    if (!c) break;
    u32 off = pos_ % cb;
    u32 n = cb - off;
    if (n > total - done) n = total - done;
    u32 w = v->writeCluster(in + done, c, off, n);
    done += w;
    pos_ += w;
    // Grows with each step, so after a failed write the size covers just the bytes that got
    // through.
    if (pos_ > size_) size_ = pos_;
    if (w < n) break;
  }
  return done;
}

// Cuts the file at the current position. Later steps still run after a failure, and the result
// tells whether all of them worked.
bool FATFile::truncate() {
  Ref<FATFileSystem> v = volume();
  if (!v || readOnly_ || dir_) return false;
  u32 cb = v->geometry().clusterBytes();
  // Rounded up, so a partly used cluster stays: with 4096-byte clusters, position 5000 keeps 2,
  // 4096 keeps 1 and 0 keeps none.
  u32 keep = static_cast<u32>((static_cast<u64>(pos_) + cb - 1) / cb);
  bool ok = true;
  // Puts a run boundary at the cut, so that whole runs can move to tail. An index equal to size()
  // means there is nothing to free.
  size_t i = runs_.split(keep);
  if (i < runs_.size()) {
    ClusterExtentVector tail;
    tail.runs.assign(runs_.runs.begin() + static_cast<std::ptrdiff_t>(i), runs_.runs.end());
    runs_.runs.erase(runs_.runs.begin() + static_cast<std::ptrdiff_t>(i), runs_.runs.end());
    u32 newLast = keep ? runs_.clusterAt(keep - 1) : 0;
    // Comes before the freeing, so that the entry lets go of the chain first.
    if (!keep && entry_) ok = entry_->setFirstCluster(0) && ok;
    ok = v->freeClusters(tail, newLast) && ok;
  }
  size_ = pos_;
  if (entry_) ok = entry_->setSize(size_) && ok;
  return ok;
}

bool FATFile::setAttribute(const Ref<String>& name, const Ref<String>& value) {
  if (!entry_ || !name || readOnly_) return false;
  // Any value other than "true", null included, turns the flag off.
  bool on = value && value->equals("true");
  if (name->equals("system")) return entry_->setFlag(0, on);
  if (name->equals("hidden")) return entry_->setFlag(1, on);
  if (name->equals("readonly")) return entry_->setFlag(2, on);
  return false;
}
