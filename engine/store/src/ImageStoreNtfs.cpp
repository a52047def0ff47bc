#include "engine/store/ImageStoreNtfs.h"

#include <vector>

#include "storelog.h"

namespace {

constexpr u32 kNtfsFolder = NTFSFileSys::kModeDirectory;
constexpr u32 kNtfsFile = NTFSFileSys::kModeFile;

IoBuffer ioBuffer(const void* data) {
  IoBuffer b;
  b.data = const_cast<void*>(data);
  return b;
}

class ImageFileReaderNtfs : public ImageFileReader {
 public:
  explicit ImageFileReaderNtfs(const Ref<NTFSFileSys>& fs) : fs_(fs) {}
  ~ImageFileReaderNtfs() override { closePiece(); }

 protected:
  bool openPiece(const Ref<String>& name) override {
    closePiece();
    handle_ = fs_->open(name, kNtfsFile, false);
    return handle_ != 0;
  }
  u64 pieceSize() override { return handle_ ? fs_->getSize(handle_) : 0; }
  u32 readPiece(u64 position, void* buffer, u32 count) override {
    return fs_->read(handle_, ioBuffer(buffer), position, count);
  }
  void closePiece() override {
    if (handle_) fs_->close(handle_);
    handle_ = 0;
  }

 private:
  Ref<NTFSFileSys> fs_;
  u32 handle_ = 0;
};

class ImageFileWriterNtfs : public ImageFileWriter {
 public:
  explicit ImageFileWriterNtfs(const Ref<NTFSFileSys>& fs) : fs_(fs) {}
  ~ImageFileWriterNtfs() override {
    if (pieceOpen()) endPiece();
  }

 protected:
  bool startPiece(const Ref<String>& name) override {
    u32 dir = fs_->open(imagestore::parentOf(name, '/'), kNtfsFolder, false);
    if (dir) {
      fs_->create(dir, imagestore::leafOf(name, '/'), kNtfsFile);  // fails when it exists
      fs_->close(dir);
    }
    handle_ = fs_->open(name, kNtfsFile, false);
    if (!handle_) return false;
    if (fs_->getSize(handle_) != 0) fs_->setSize(handle_, 0);  // a piece left from before
    if (fs_->getSize(handle_) != 0) {
      fs_->close(handle_);
      handle_ = 0;
      return false;
    }
    position_ = sizeSet_ = 0;
    return true;
  }
  // The piece grows by exactly the bytes about to be written, so that the driver never
  // allocates beyond the data.
  u32 writePiece(const void* data, u32 count) override {
    if (position_ + count > sizeSet_) {
      sizeSet_ = fs_->setSize(handle_, position_ + count);
      if (sizeSet_ < position_ + count) {
        count = sizeSet_ > position_ ? static_cast<u32>(sizeSet_ - position_) : 0;
        if (count == 0) return 0;
      }
    }
    u32 done = fs_->write(handle_, ioBuffer(data), position_, count);
    position_ += done;
    return done;
  }
  bool endPiece() override {
    if (!handle_) return true;
    // The size set ahead is trimmed to what was written.
    bool ok = fs_->setSize(handle_, position_) == position_ && fs_->getSize(handle_) == position_;
    fs_->close(handle_);
    handle_ = 0;
    return ok;
  }

 private:
  Ref<NTFSFileSys> fs_;
  u32 handle_ = 0;
  u64 position_ = 0;
  u64 sizeSet_ = 0;
};

class ImageDirListerNtfs : public Object, public virtual ImageDirLister {
 public:
  ImageDirListerNtfs(const Ref<NTFSFileSys>& fs, u32 handle) : fs_(fs), handle_(handle) {}
  ~ImageDirListerNtfs() override { fs_->close(handle_); }
  Ref<ImageDirEntry> next() override {
    if (index_ >= fs_->getEntryCount(handle_)) return nullptr;
    Ref<NTFSDirEntry> e = fs_->getEntry(handle_, index_++);
    return ImageDirEntryName::make(e ? e->getName() : nullptr);
  }

 private:
  Ref<NTFSFileSys> fs_;
  u32 handle_ = 0;
  u64 index_ = 0;
};

// Opens the path as a file, else as a folder; 0 when neither opens.
u32 openEither(const Ref<NTFSFileSys>& fs, const Ref<String>& path) {
  u32 h = fs->open(path, kNtfsFile, false);
  return h ? h : fs->open(path, kNtfsFolder, false);
}

}  // namespace

Ref<ImageStoreNtfs> ImageStoreNtfs::create(const Ref<NTFSFileSys>& fs, const Ref<BlockDev>& device) {
  if (!fs) return nullptr;
  Ref<ImageStoreNtfs> s(new (std::nothrow) ImageStoreNtfs());
  if (!s) return nullptr;
  s->fs_ = fs;
  s->device_ = device;
  return s;
}

Ref<String> ImageStoreNtfs::absolute(const Ref<String>& path) {
  if (!path) return nullptr;
  return path->startsWith("/") ? path : S("/")->append(path);
}

Ref<InFilterBase> ImageStoreNtfs::openFile(const Ref<String>& path) {
  return ImageFileReader::make<ImageFileReaderNtfs>(fs_, absolute(path));
}

Ref<OutFilterBase> ImageStoreNtfs::createFile(const Ref<String>& path, u32 limit) {
  Ref<String> p = absolute(path);
  if (!p) return nullptr;
  // Each folder on the way is opened, and the next one made in it. A folder that cannot be made
  // makes the next open fail, and so the whole call.
  for (u32 at = p->indexOf('/'); at != 0xFFFFFFFFu; at = p->indexOf('/', at + 1)) {
    u32 dir = fs_->open(at == 0 ? S("/") : p->substring(0, at), kNtfsFolder, false);
    if (!dir) return nullptr;
    u32 next = p->indexOf('/', at + 1);
    if (next != 0xFFFFFFFFu) fs_->create(dir, p->substring(at + 1, next - at - 1), kNtfsFolder);
    fs_->close(dir);
  }
  return ImageFileWriter::make<ImageFileWriterNtfs>(fs_, p, limit);
}

Ref<ImageDirLister> ImageStoreNtfs::openDir(const Ref<String>& path) {
  u32 h = fs_->open(absolute(path), kNtfsFolder, false);
  if (!h) return nullptr;
  Ref<ImageDirLister> l(new (std::nothrow) ImageDirListerNtfs(fs_, h));
  if (!l) fs_->close(h);
  return l;
}

Ref<String> ImageStoreNtfs::joinPath(const Ref<String>& a, const Ref<String>& b) {
  return imagestore::joinPath(a, b, '/');
}

bool ImageStoreNtfs::exists(const Ref<String>& path) {
  u32 h = openEither(fs_, absolute(path));
  if (h) fs_->close(h);
  return h != 0;
}

u64 ImageStoreNtfs::freeSectors() {
  u32 v = fs_->open(S("/"), NTFSFileSys::kModeVolume, false);
  if (!v) return 0;
  u64 size = fs_->getVolumeSize(v), used = fs_->getSize(v);
  fs_->close(v);
  return size > used ? (size - used) / 512 : 0;
}

bool ImageStoreNtfs::setAttribute(const Ref<String>& path, const Ref<String>& key,
                                  const Ref<String>& value) {
  if (!key) return false;
  u32 h = openEither(fs_, absolute(path));
  if (!h) return false;
  u8 on = value && value->equals("true") ? 1 : 0;
  bool done = false;
  // "readonly" is carried by the system attribute, which is what marks a customised folder.
  if (key->equals("readonly")) done = fs_->setAttribute(h, S("system"), &on, 1) == 0;
  else if (key->equals("hidden")) done = fs_->setAttribute(h, S("hidden"), &on, 1) == 0;
  fs_->close(h);
  return done;
}

bool ImageStoreNtfs::sync() {
  bool ok = fs_->flush(NTFSFileSys::kVolumeHandle);
  return imagestore::flushDevice(device_) && ok;
}

bool ImageStoreNtfs::replaceFile(const Ref<String>& fromPath, const Ref<String>& toPath) {
  Ref<String> from = absolute(fromPath), to = absolute(toPath);
  Ref<String> folder = imagestore::parentOf(to, '/');
  Ref<String> fromFolder = imagestore::parentOf(from, '/');
  Ref<String> leaf = imagestore::leafOf(to, '/'), fromLeaf = imagestore::leafOf(from, '/');
  if (!folder || !fromFolder || !leaf || !fromLeaf || folder->compare(*fromFolder) != 0) return false;
  if (folder->length() == 0) folder = S("/");
  if (!sync()) return false;
  u32 dir = fs_->open(folder, kNtfsFolder, false);
  if (!dir) return false;
  bool ok = true;
  u32 old = fs_->open(to, kNtfsFile, false);
  if (old) {
    fs_->close(old);
    ok = fs_->remove(dir, leaf);
  }
  u32 item = ok ? fs_->open(from, kNtfsFile, false) : 0;
  bool renamed = item && fs_->rename(dir, leaf, item);
  if (ok && item && !renamed) {
    // The driver cannot give a file a second name while its record is full (small data lives in
    // the record). Such a file is small: its bytes go into a new file of the old name, whose
    // record then takes them in one write, and the replacement goes after that.
    u64 size = fs_->getSize(item);
    std::vector<u8> bytes(size);
    IoBuffer in = ioBuffer(bytes.data());
    ok = size <= 0x1000000 && fs_->read(item, in, 0, static_cast<u32>(size)) == size &&
         fs_->create(dir, leaf, kNtfsFile);
    u32 h = ok ? fs_->open(to, kNtfsFile, false) : 0;
    ok = h && fs_->setSize(h, size) == size &&
         fs_->write(h, ioBuffer(bytes.data()), 0, static_cast<u32>(size)) == size;
    if (h) fs_->close(h);
    fs_->close(item);
    item = 0;
    ok = ok && sync() && fs_->remove(dir, fromLeaf);
    renamed = ok;
  }
  if (item) fs_->close(item);
  fs_->close(dir);
  return sync() && renamed;
}
