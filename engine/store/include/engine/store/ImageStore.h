// The image store: the one interface through which the imaging code reaches the place where
// images are kept (a FAT volume, an NTFS volume or a Windows host drive). It opens files for
// reading, creates files for writing (with the folders on the way), lists folders, joins paths,
// reports free space, sets attributes, replaces one file by another and flushes.
//
// Every file the store writes is split into pieces of bounded size: piece 0 of a file N is N
// itself, piece k >= 1 is N "." k in upper-case hexadecimal (N.1 ... N.F, N.10, ...). Its
// readers read such a piece set back as one byte stream. A piece set has no end marker: a
// reader stops at the first piece that does not exist, so a reader that knows how long the file
// is (setExpectedLength) reports a set that stops short as failed rather than as ended.
//
// Threads: a store, its readers and writers are used by one thread at a time; the image writer
// serialises its own use with its monitor.
#pragma once
#include <vector>

#include "basekit/basekit.h"
#include "engine/image/filters.h"
#include "svc/disk/blockdev.h"

class ImageDirEntry : public virtual RefCount {
 public:
  virtual Ref<String> name() = 0;
};

// An entry that is its name (what every store's lister hands out).
class ImageDirEntryName : public Object, public virtual ImageDirEntry {
 public:
  explicit ImageDirEntryName(const Ref<String>& name) : name_(name) {}
  Ref<String> name() override { return name_; }
  // Null for a null name (or when memory runs out).
  static Ref<ImageDirEntry> make(const Ref<String>& name) {
    return name ? Ref<ImageDirEntry>(new (std::nothrow) ImageDirEntryName(name)) : nullptr;
  }

 private:
  Ref<String> name_;
};

// The entries of one folder, in the order the file system keeps them; "." and "..", deleted
// entries and volume labels are never listed.
class ImageDirLister : public virtual RefCount {
 public:
  // The next entry; null at the end.
  virtual Ref<ImageDirEntry> next() = 0;
};

class ImageStore : public virtual RefCount {
 public:
  // A reader of the piece set at path; null when piece 0 does not open (or memory runs out).
  virtual Ref<InFilterBase> openFile(const Ref<String>& path) = 0;
  // A writer that creates the folders of path and then the pieces as data comes, each below
  // limit bytes (a piece whose first write alone reaches it excepted). Null when a folder of the
  // path cannot be made or opened.
  virtual Ref<OutFilterBase> createFile(const Ref<String>& path, u32 limit) = 0;
  // Null when the folder does not open.
  virtual Ref<ImageDirLister> openDir(const Ref<String>& path) = 0;
  // a without its trailing separators, one separator, b without its leading separators.
  virtual Ref<String> joinPath(const Ref<String>& a, const Ref<String>& b) = 0;
  // The path opens as a file (on NTFS also as a folder).
  virtual bool exists(const Ref<String>& path) = 0;
  // Free space in units of 512 bytes.
  virtual u64 freeSectors() = 0;
  // Sets (value "true") or clears the attribute "readonly" or "hidden" of a file or folder;
  // true when it was changed.
  virtual bool setAttribute(const Ref<String>& path, const Ref<String>& key,
                            const Ref<String>& value) = 0;
  // Writes what the file system caches (and the device below buffers) to the medium; false when
  // some of it did not reach the medium.
  virtual bool sync() = 0;
  // Puts piece 0 of from in the place of piece 0 of to (which need not exist), so that to names
  // the old file or the new one whatever happens on the way; from then is empty or gone. Both
  // lie in one folder. False when it could not be done (to then still names the old file).
  virtual bool replaceFile(const Ref<String>& from, const Ref<String>& to) = 0;
  // The separator of this store's paths: '/' on FAT and NTFS, '\' on a Windows drive.
  virtual char separator() = 0;
};

namespace imagestore {

// The name of piece k of the file at path (k 0: the path itself).
Ref<String> pieceName(const Ref<String>& path, u32 k);
// joinPath with the given separator.
Ref<String> joinPath(const Ref<String>& a, const Ref<String>& b, char separator);
// An image name that may be used as one path component: 1 to kMaxImageName bytes, not "." or
// "..", no '/', '\' and no control character.
inline constexpr u32 kMaxImageName = 255;
bool isValidImageName(const Ref<String>& name);
// The last four characters are ".img", in any case.
bool hasImageSuffix(const Ref<String>& name);
// The path up to its last separator ("" when it has none), and what follows it.
Ref<String> parentOf(const Ref<String>& path, char separator);
Ref<String> leafOf(const Ref<String>& path, char separator);
// Writes back what a buffering layer (BufferedBlockDev) holds for the device; true for any other
// device and for none.
bool flushDevice(const Ref<BlockDev>& device);

}  // namespace imagestore

// What every store's file reader shares: the piece walk, the 128 KiB buffer and its lending to
// the caller. A store's reader supplies the piece operations.
class ImageFileReader : public InFilterBase {
 public:
  static constexpr u32 kBufferSize = 0x20000;

  // The bytes the whole piece set holds, when the caller knows it (a stream's descriptor does):
  // the reader then delivers exactly that many and reports a set that stops short as failed.
  void setExpectedLength(u64 bytes) { expected_ = bytes; }
  // A piece could not be read to its end, or the set ended before the expected length.
  bool failed() const { return failed_; }
  // All data has been taken from the pieces (what the buffer holds excepted).
  bool ended() const { return ended_; }

  // A store's reader T made with T(fs) over the piece set at path; null when piece 0 does not
  // open.
  template <class T, class Fs>
  static Ref<T> make(const Fs& fs, const Ref<String>& path) {
    Ref<T> r(new (std::nothrow) T(fs));
    return r && r->init(path) ? r : nullptr;
  }

 protected:
  ImageFileReader() = default;
  // Makes the buffer and opens piece 0; false when either fails.
  bool init(const Ref<String>& path);
  // Opens the piece of that name in place of the open one (which it closes); false when it
  // does not open.
  virtual bool openPiece(const Ref<String>& name) = 0;
  // The open piece's size in bytes.
  virtual u64 pieceSize() = 0;
  // Reads from the open piece at a byte position; answers the bytes read.
  virtual u32 readPiece(u64 position, void* buffer, u32 count) = 0;
  virtual void closePiece() = 0;

  Ref<MemInStream> getDataImpl(u32 maximum) override;
  void consumeImpl(u32 count) override;

 private:
  void fill();
  Ref<String> path_;
  u32 next_ = 0;  // index of the next piece to open
  bool open_ = false;
  u64 position_ = 0;  // in the open piece
  u64 pieceSize_ = 0;
  std::vector<u8> buffer_;
  u32 held_ = 0;
  Ref<MemInStream> view_;
  u64 total_ = 0;  // bytes taken from the pieces
  u64 expected_ = ~u64{0};
  bool failed_ = false;
  bool ended_ = false;
};

// What every store's file writer shares: the 128 KiB buffer it lends, the piece limit and the
// switch to the next piece. A store's writer supplies the piece operations.
class ImageFileWriter : public OutFilterBase {
 public:
  static constexpr u32 kBufferSize = 0x20000;

  // A piece could not be started or finished, or a write was refused.
  bool failed() const { return failed_; }

  // A store's writer T made with T(fs).
  template <class T, class Fs>
  static Ref<T> make(const Fs& fs, const Ref<String>& path, u32 limit) {
    Ref<T> w(new (std::nothrow) T(fs));
    return w && w->init(path, limit) ? w : nullptr;
  }

 protected:
  ImageFileWriter() = default;
  bool init(const Ref<String>& path, u32 limit);
  // Creates (or truncates) the piece of that name and opens it for writing at its start, after
  // ending the open one; false when it does not open.
  virtual bool startPiece(const Ref<String>& name) = 0;
  // Appends to the open piece; answers the bytes written.
  virtual u32 writePiece(const void* data, u32 count) = 0;
  // Ends the open piece (its size set, its file closed); false when that did not reach the file
  // system.
  virtual bool endPiece() = 0;
  bool pieceOpen() const { return open_; }

  Ref<MemOutStream> getBufferImpl() override;
  u32 commitImpl(u32 count) override;
  void eofImpl() override;

 private:
  Ref<String> path_;
  u32 next_ = 0;
  u32 limit_ = 0;
  bool open_ = false;
  u64 pieceBytes_ = 0;
  Ref<MemOutStream> buffer_;
  bool failed_ = false;
};
