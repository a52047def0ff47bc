// Files and folders of the platform's file namespace. Platform paths ("/logs/tarvik.log") map
// under the root folder (Settings::rootFolder()); a path with a ".." component, a "\" or a
// control character opens nothing, and "." components and repeated "/" are passed over. Relative
// paths count from the root as well.
//
// File and Directory objects may be used by one thread at a time.
#pragma once
#include <vector>

#include "basekit/basekit.h"

class File : public Object {
 public:
  // Opens an existing regular file for reading (and writing when writable), positioned at its
  // start. Null when there is no such file or it does not open.
  static Ref<File> open(const Ref<String>& path, bool writable = false);
  static Ref<File> open(const char* path, bool writable = false);
  // Makes the file (emptying one that exists), open for reading and writing. Its folder must
  // exist. Null when it cannot be made.
  static Ref<File> create(const Ref<String>& path);
  static Ref<File> create(const char* path);

  // Reads up to count bytes at the current position; answers the bytes read (0 at the end).
  u32 read(void* buf, u32 count);
  // Writes count bytes at the current position; answers the bytes written (0 when read-only).
  u32 write(const void* buf, u32 count);
  // The size in bytes (size() answers 0xFFFFFFFF for a file of 4 GiB or more).
  u32 size();
  u64 size64();
  bool seek(u64 position);
  u64 position() const { return pos_; }
  // Closes the file; later reads and writes answer 0.
  void close();
  ~File() override;

 private:
  File() = default;
  int fd_ = -1;
  bool writable_ = false;
  u64 pos_ = 0;
};

class DirEntry : public Object {
 public:
  Ref<String> name() const { return name_; }
  bool isDirectory() const { return dir_; }
  u64 size() const { return size_; }

 private:
  friend class Directory;
  DirEntry() = default;
  Ref<String> name_;
  bool dir_ = false;
  u64 size_ = 0;
};

// The entries of a folder as they were when it was opened, sorted by name (bytewise), without
// "." and "..". Sub-folders are listed (isDirectory true).
class Directory : public Object {
 public:
  // Null when the folder cannot be read; create makes a missing folder (and its parents) first.
  static Ref<Directory> open(const Ref<String>& path, bool create = false);
  static Ref<Directory> open(const char* path, bool create = false);
  u32 count() const { return static_cast<u32>(entries_.size()); }
  // Null for an index at or past count().
  Ref<DirEntry> entry(u32 i) const { return i < entries_.size() ? entries_[i] : nullptr; }
  Ref<String> name(u32 i) const { return i < entries_.size() ? entries_[i]->name() : nullptr; }

 private:
  Directory() = default;
  std::vector<Ref<DirEntry>> entries_;
};

// The host path of a platform path under the root folder; null when the path is refused.
Ref<String> vfsHostPath(const Ref<String>& path);
