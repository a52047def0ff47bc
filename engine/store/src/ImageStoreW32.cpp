/*
 * Keeps images in the Windows file system, under the root folder of one drive. Incoming paths are
 * relative and get root_ put in front before they reach W32FileSys. The reader and writer supply
 * the single-piece steps that the shared buffering code calls, and the lister walks one folder.
 * Each of these objects owns one handle, with 0 standing for none, and closes it when destroyed.
 */
#include "engine/store/ImageStoreW32.h"

#include "storelog.h"

namespace {

class ImageFileReaderW32 : public ImageFileReader {
 public:
  explicit ImageFileReaderW32(const Ref<W32FileSys>& fs) : fs_(fs) {}
  // The shared code closes a piece only on moving past it, so a reader that stops at its expected
  // length or is dropped midway still holds one.
  ~ImageFileReaderW32() override { closePiece(); }

 protected:
  bool openPiece(const Ref<String>& name) override {
    closePiece();
    handle_ = fs_->open(name, W32FileSys::kFile, 0);
    return handle_ != 0;
  }
  u64 pieceSize() override { return fs_->size(handle_); }
  u32 readPiece(u64 position, void* buffer, u32 count) override {
    return fs_->read(handle_, position, count, buffer);
  }
  void closePiece() override {
    if (handle_) fs_->close(handle_);
    handle_ = 0;
  }

 private:
  Ref<W32FileSys> fs_;
  u32 handle_ = 0;
};

class ImageFileWriterW32 : public ImageFileWriter {
 public:
  explicit ImageFileWriterW32(const Ref<W32FileSys>& fs) : fs_(fs) {}
  ~ImageFileWriterW32() override {
    // A handle left here never went through endPiece(), so it is closed without a flush and
    // nothing reports the result.
    if (handle_) fs_->close(handle_);
  }

 protected:
  bool startPiece(const Ref<String>& name) override {
    u32 dir = fs_->open(imagestore::parentOf(name, '\\'), W32FileSys::kFolder, 1);
    if (dir) {
      // The result is ignored because the file may already exist; the open below decides.
      fs_->create(dir, imagestore::leafOf(name, '\\'), W32FileSys::kFile);
      fs_->close(dir);
    }
    handle_ = fs_->open(name, W32FileSys::kFile, 1);
    if (!handle_) return false;
    position_ = 0;
    // Old contents have to go first, or a shorter new piece would keep the tail of the previous
    // one and read back too long.
    if (!fs_->setSize(handle_, 0)) {
      fs_->close(handle_);
      handle_ = 0;
      return false;
    }
    return true;
  }
  u32 writePiece(const void* data, u32 count) override {
    u32 done = fs_->write(handle_, position_, count, data);
    position_ += done;
    return done;
  }
  // Each piece reaches the medium when it ends, so that a failing medium shows here.
  bool endPiece() override {
    // No open piece counts as success.
    if (!handle_) return true;
    bool ok = fs_->flush(handle_);
    fs_->close(handle_);
    handle_ = 0;
    return ok;
  }

 private:
  Ref<W32FileSys> fs_;
  u32 handle_ = 0;
  u64 position_ = 0;
};

// Takes over the folder handle it is given. The entry count is asked for again on each call, and
// null marks the end.
class ImageDirListerW32 : public Object, public virtual ImageDirLister {
 public:
  ImageDirListerW32(const Ref<W32FileSys>& fs, u32 handle) : fs_(fs), handle_(handle) {}
  ~ImageDirListerW32() override { fs_->close(handle_); }
  Ref<ImageDirEntry> next() override {
    if (index_ >= fs_->entryCount(handle_)) return nullptr;
    Ref<W32DirEntry> e = fs_->entry(handle_, index_++);
    return ImageDirEntryName::make(e ? e->name() : nullptr);
  }

 private:
  Ref<W32FileSys> fs_;
  u32 handle_ = 0;
  u32 index_ = 0;
};

}  // namespace

Ref<ImageStoreW32> ImageStoreW32::create(const Ref<W32FileSys>& fs, u32 drive) {
  // A drive without a root gives no store at all, so the other methods can use root_ unchecked.
  Ref<String> root = W32FileSys::driveRoot(drive);
  if (!fs || !root) return nullptr;
  Ref<ImageStoreW32> s(new (std::nothrow) ImageStoreW32());
  if (!s) return nullptr;
  s->fs_ = fs;
  s->root_ = root;
  return s;
}

Ref<InFilterBase> ImageStoreW32::openFile(const Ref<String>& path) {
  return ImageFileReader::make<ImageFileReaderW32>(fs_, joinPath(root_, path));
}

Ref<OutFilterBase> ImageStoreW32::createFile(const Ref<String>& path, u32 limit) {
  Ref<String> f = joinPath(root_, path);
  if (!f) return nullptr;
  // For "C:\A\B\x.img" this opens "C:" and makes "A", opens "C:\A" and makes "B", then opens
  // "C:\A\B" and stops, leaving the file to the writer. The result of create() isn't looked at: an
  // existing folder is fine, and one that couldn't be made fails the next open.
  for (u32 at = f->indexOf('\\'); at != 0xFFFFFFFFu; at = f->indexOf('\\', at + 1)) {
    u32 dir = fs_->open(f->substring(0, at), W32FileSys::kFolder, 1);
    if (!dir) {
      storelog::line(kLogWarning, "Couldn't create Tarvik Images directory");
      return nullptr;
    }
    u32 next = f->indexOf('\\', at + 1);
    if (next != 0xFFFFFFFFu)
      fs_->create(dir, f->substring(at + 1, next - at - 1), W32FileSys::kFolder);
    fs_->close(dir);
  }
  return ImageFileWriter::make<ImageFileWriterW32>(fs_, f, limit);
}

Ref<ImageDirLister> ImageStoreW32::openDir(const Ref<String>& path) {
  if (!path) return nullptr;
  u32 h = fs_->open(root_->append("\\")->append(path), W32FileSys::kFolder, 0);
  if (!h) return nullptr;
  Ref<ImageDirLister> l(new (std::nothrow) ImageDirListerW32(fs_, h));
  // The lister closes the handle once it exists, so only a failed allocation leaves that to this
  // function.
  if (!l) fs_->close(h);
  return l;
}

Ref<String> ImageStoreW32::joinPath(const Ref<String>& a, const Ref<String>& b) {
  return imagestore::joinPath(a, b, '\\');
}

bool ImageStoreW32::exists(const Ref<String>& path) {
  // The path is tried as a file only, without the second try as a folder that setAttribute()
  // makes.
  u32 h = fs_->open(joinPath(root_, path), W32FileSys::kFile, 0);
  if (h) fs_->close(h);
  return h != 0;
}

u64 ImageStoreW32::freeSectors() {
  u64 total = 0, free = 0;
  // Free bytes are rounded down to whole 512-byte sectors, so 1300 bytes give 2. A failed query
  // also gives 0 and looks the same as a full drive.
  return fs_->space(root_, &total, &free) ? free / 512 : 0;
}

bool ImageStoreW32::setAttribute(const Ref<String>& path, const Ref<String>& key,
                                 const Ref<String>& value) {
  if (!path || !key) return false;
  Ref<String> p = root_->append("\\")->append(path);
  // Attributes are set through any handle, so a read-only file can have them cleared again.
  u32 h = fs_->open(p, W32FileSys::kFile, 0);
  if (!h) h = fs_->open(p, W32FileSys::kFolder, 0);
  if (!h) return false;
  bool on = value && value->equals("true");
  // Both flags go into one call: "hidden" with "true" passes 0 and 1. Any value other than "true",
  // null included, passes 0 for both, as does an unknown key.
  u32 readOnly = on && key->equals("readonly") ? 1 : 0;
  u32 hidden = on && key->equals("hidden") ? 1 : 0;
  bool done = fs_->setAttributes(h, readOnly, hidden);
  fs_->close(h);
  return done;
}

bool ImageStoreW32::replaceFile(const Ref<String>& from, const Ref<String>& to) {
  // Both paths are put under root_, and the exchange itself is left to W32FileSys, whose result is
  // returned unchanged.
  return fs_->replace(joinPath(root_, from), joinPath(root_, to));
}
