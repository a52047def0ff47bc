#include "engine/store/ImageStoreFat.h"

#include "fs/fat/fat_dir.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_structs.h"
#include "storelog.h"

using namespace fat;

namespace {

class ImageFileReaderFat : public ImageFileReader {
 public:
  explicit ImageFileReaderFat(const Ref<FATFileSystem>& fs) : fs_(fs) {}

 protected:
  // Mode 1: read only, never created.
  bool openPiece(const Ref<String>& name) override {
    file_ = fs_->openFile(name, 1);
    return file_ && !file_->isDirectory();
  }
  u64 pieceSize() override { return file_ ? file_->getSize() : 0; }
  u32 readPiece(u64 position, void* buffer, u32 count) override {
    file_->seek(static_cast<i64>(position), false);
    if (file_->getPosition() != position) return 0;
    return file_->read(buffer, count);
  }
  void closePiece() override { file_ = nullptr; }

 private:
  Ref<FATFileSystem> fs_;
  Ref<FATFile> file_;
};

class ImageFileWriterFat : public ImageFileWriter {
 public:
  explicit ImageFileWriterFat(const Ref<FATFileSystem>& fs) : fs_(fs) {}

 protected:
  // Mode 10: writable, created when missing; an existing piece is emptied.
  bool startPiece(const Ref<String>& name) override {
    file_ = fs_->openFile(name, kFatWritable | kFatCreate);
    if (!file_) return false;
    file_->seek(0, false);
    if (!file_->truncate()) {
      file_ = nullptr;
      return false;
    }
    return true;
  }
  u32 writePiece(const void* data, u32 count) override { return file_->write(data, count); }
  // The driver writes the size into the directory entry when the file is released; the store's
  // sync carries it to the medium.
  bool endPiece() override {
    file_ = nullptr;
    return true;
  }

 private:
  Ref<FATFileSystem> fs_;
  Ref<FATFile> file_;
};

class ImageDirListerFat : public Object, public virtual ImageDirLister {
 public:
  explicit ImageDirListerFat(const Ref<FATDirBase>& dir) : dir_(dir) {}
  // Long names where the entry has one; dot entries, labels and deleted entries are skipped.
  Ref<ImageDirEntry> next() override {
    FATDirInfo info;
    if (index_ >= FATDirBase::kMaxEntries || !dir_->getEntryInfo(index_, &info) || !info.name)
      return nullptr;
    ++index_;
    return ImageDirEntryName::make(info.name);
  }

 private:
  Ref<FATDirBase> dir_;
  u32 index_ = 0;
};

}  // namespace

Ref<ImageStoreFat> ImageStoreFat::create(const Ref<FATFileSystem>& fs, const Ref<BlockDev>& device) {
  if (!fs) return nullptr;
  Ref<ImageStoreFat> s(new (std::nothrow) ImageStoreFat());
  if (!s) return nullptr;
  s->fs_ = fs;
  s->device_ = device;
  return s;
}

Ref<InFilterBase> ImageStoreFat::openFile(const Ref<String>& path) {
  return ImageFileReader::make<ImageFileReaderFat>(fs_, path);
}

Ref<OutFilterBase> ImageStoreFat::createFile(const Ref<String>& path, u32 limit) {
  if (!path) return nullptr;
  for (u32 at = path->indexOf('/'); at != 0xFFFFFFFFu; at = path->indexOf('/', at + 1)) {
    if (at == 0) continue;
    if (!fs_->openDir(path->substring(0, at), 0x0B)) return nullptr;
  }
  return ImageFileWriter::make<ImageFileWriterFat>(fs_, path, limit);
}

Ref<ImageDirLister> ImageStoreFat::openDir(const Ref<String>& path) {
  Ref<FATDirBase> d = fs_->openDir(path, 1);
  return d ? Ref<ImageDirLister>(new (std::nothrow) ImageDirListerFat(d)) : nullptr;
}

Ref<String> ImageStoreFat::joinPath(const Ref<String>& a, const Ref<String>& b) {
  return imagestore::joinPath(a, b, '/');
}

bool ImageStoreFat::exists(const Ref<String>& path) {
  Ref<FATFile> f = fs_->openFile(path, 1);
  return f && !f->isDirectory();
}

u64 ImageStoreFat::freeSectors() {
  return fs_->getFreeBlocks() * fs_->geometry().bytesPerSector / 512;
}

bool ImageStoreFat::setAttribute(const Ref<String>& path, const Ref<String>& key,
                                 const Ref<String>& value) {
  Ref<FATFile> f = fs_->openFile(path, kFatWritable | 1);
  if (!f) {
    // A folder opens as a folder only; its entry is reached through its contents' file.
    Ref<FATDir> d = fs_->openDir(path, kFatWritable | 1).cast<FATDir>();
    if (d) f = d->file();
  }
  return f && f->setAttribute(key, value);
}

bool ImageStoreFat::sync() {
  bool ok = fs_->sync();
  return imagestore::flushDevice(device_) && ok;
}

bool ImageStoreFat::replaceFile(const Ref<String>& from, const Ref<String>& to) {
  Ref<String> folder = imagestore::parentOf(to, '/');
  Ref<String> fromLeaf = imagestore::leafOf(from, '/'), toLeaf = imagestore::leafOf(to, '/');
  Ref<String> fromFolder = imagestore::parentOf(from, '/');
  if (!folder || !fromLeaf || !toLeaf || !fromFolder || fromFolder->compare(*folder) != 0)
    return false;
  // The new file's data must be on the medium before any entry points at it.
  if (!sync()) return false;
  Ref<FATDirBase> dir = fs_->openDir(folder, kFatWritable | 1);
  if (!dir) return false;
  if (!dir->lookup(toLeaf)) {
    Ref<FATFile> f = fs_->openFile(to, kFatWritable | kFatCreate);
    if (!f) return false;
  }
  Ref<FATDirEntry> a = dir->lookup(toLeaf), b = dir->lookup(fromLeaf);
  u8 ea[kDirEntrySize], eb[kDirEntrySize];
  if (!a || !b || a->index() == b->index() || !dir->readEntry(a->index(), ea) ||
      !dir->readEntry(b->index(), eb) || (ea[kDirAttrOff] & kAttrDir) || (eb[kDirAttrOff] & kAttrDir))
    return false;
  u32 oldFirst = (static_cast<u32>(le::get16(ea + kDirClusHiOff)) << 16) | le::get16(ea + kDirClusLoOff);
  // The new file gives up its chain first: an interruption now leaves the old file and lost
  // clusters, never two entries on one chain.
  Mem::copy(ea + kDirClusHiOff, eb + kDirClusHiOff, 2);
  Mem::copy(ea + kDirClusLoOff, eb + kDirClusLoOff, 2);
  Mem::copy(ea + kDirSizeOff, eb + kDirSizeOff, 4);
  Mem::copy(ea + kDirWTimeOff, eb + kDirWTimeOff, 4);
  le::put16(eb + kDirClusHiOff, 0);
  le::put16(eb + kDirClusLoOff, 0);
  le::put32(eb + kDirSizeOff, 0);
  eb[kDirAttrOff] |= kAttrHidden;  // what stays of the replacement is an empty, hidden file
  if (!dir->writeEntry(b->index(), eb) || !sync()) return false;
  if (!dir->writeEntry(a->index(), ea) || !sync()) return false;
  if (oldFirst >= 2) {
    ClusterExtentVector runs = fs_->walkChain(oldFirst);
    if (!fs_->freeClusters(runs, 0)) storelog::line(kLogWarning, "Couldn't free old file ", to);
  }
  return sync();
}
