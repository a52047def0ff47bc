// W32FileSys: the Windows host's file API for image files, emulated on Linux. Drive letters A to
// Z stand for host folders that the host configuration names (its "folder LETTER PATH" lines,
// hostconfig.h). Paths are Windows paths: a drive letter, ':' and components separated by '\'
// ("C:\Tarvik Images\name\name.img"); "C:" and "C:\" are the drive's root folder.
//
// Confinement: nothing outside a drive's folder can be reached. Components "", "." and "..",
// components with a character that Windows refuses in names (below 0x20, <>:"/\|?*) and the
// name of the attribute store are refused, and no symbolic link is followed anywhere below the
// drive's folder (the configured folder itself may be one).
//
// Attributes: "read-only" and "hidden" are kept beside the files, in a file ".w32attributes" of
// each folder (one line per marked entry), which the listings never show. A read-only file does
// not open writable (as on Windows); a read-only folder still takes new entries.
//
// Names are texts of the project code page; on the host they are UTF-8.
//
// Handles are u32 numbers, 0 meaning failure. Any thread may call any operation; transfers on
// one handle from several threads at once are the callers' business.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basekit/basekit.h"

// One entry of a folder listing.
class W32DirEntry : public Object {
 public:
  W32DirEntry(const Ref<String>& name, u64 size, bool folder)
      : name_(name), size_(size), folder_(folder) {}
  Ref<String> name() const { return name_; }
  u64 size() const { return size_; }
  bool isFolder() const { return folder_; }

 private:
  Ref<String> name_;
  u64 size_ = 0;
  bool folder_ = false;
};

class W32FileSys : public Object {
 public:
  enum Kind : u32 { kFolder = 1, kFile = 2 };

  // The host file system with the drives that the configuration names now (read once). Null
  // only when memory runs out.
  [[nodiscard]] static Ref<W32FileSys> create();
  // "A:" for 0 to "Z:" for 25; null for any other index.
  static Ref<String> driveRoot(u32 driveIndex);

  // Opens a folder (kind 1) or a file (kind 2); writable 1 asks for writing. A folder's listing
  // is taken when it opens. 0 when the path is refused, missing or of the other kind.
  u32 open(const Ref<String>& path, u32 kind, u32 writable);
  // Creates name in the open folder as a folder (kind 1) or an empty file (kind 2). True also
  // when an entry of that kind exists already (it is left as it is).
  bool create(u32 folder, const Ref<String>& name, u32 kind);
  void close(u32 handle);
  // Bytes moved; fewer at the end of a file or on failure.
  u32 read(u32 file, u64 position, u32 count, void* buffer);
  u32 write(u32 file, u64 position, u32 count, const void* buffer);
  u64 size(u32 file);
  bool setSize(u32 file, u64 size);
  // The entries of the listing taken at open, sorted by name; other handles answer 0 and null.
  u32 entryCount(u32 folder);
  Ref<W32DirEntry> entry(u32 folder, u32 index);
  // Total and free bytes of the drive whose root the path names ("C:" or "C:\").
  bool space(const Ref<String>& root, u64* total, u64* free);
  // Sets both attributes of the open file or folder (non-zero: set); false for a drive's root.
  bool setAttributes(u32 handle, u32 readOnly, u32 hidden);
  // The attributes as stored (for listings and tests); false when the path does not resolve.
  bool getAttributes(const Ref<String>& path, bool* readOnly, bool* hidden);
  // Moves the file from one path to another of the same drive in one step, replacing a file
  // there (the moved file keeps its attributes). The moved file's data reaches the medium
  // before the move does, so after a crash the target holds the old file or the whole new one.
  bool replace(const Ref<String>& from, const Ref<String>& to);
  // Flushes a file's data to the medium.
  bool flush(u32 file);

  ~W32FileSys() override;

 private:
  struct Handle;
  W32FileSys() = default;
  std::shared_ptr<Handle> get(u32 handle);
  // The folder of the drive as a host path; empty when the drive has none.
  std::string driveFolder(u32 drive) const;

  mutable std::mutex lock_;
  std::map<u32, std::string> drives_;             // drive index -> host folder
  std::map<u32, std::shared_ptr<Handle>> open_;   // guarded by lock_
  u32 next_ = 1;                                  // guarded by lock_
};
