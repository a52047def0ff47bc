// FATFile: a file (or a directory's contents) on a FAT volume: its directory entry plus its
// cluster chain. Used by one thread at a time; transfers take the volume's monitor.
//
// A file with a directory entry keeps its volume alive, so that its size always reaches the
// entry when it is released, whatever order the caller releases things in. A file over a bare
// chain (the FAT32 root directory, owned by the volume) points back weakly.
#pragma once
#include "fs/fat/fat_dir.h"

class FATFile : public Object, public virtual InStrm, public virtual OutStrm {
 public:
  // A file over the entry's chain.
  static Ref<FATFile> create(FATFileSystem* v, const Ref<FATDirEntry>& entry, bool readOnly);
  // A writable file over a bare chain (no entry); size = clusters x cluster bytes.
  static Ref<FATFile> create(FATFileSystem* v, const ClusterExtentVector& runs);

  u64 getSize() { return size_; }
  void seek(i64 offset, bool relative);
  u64 getPosition() { return pos_; }
  // Frees the clusters past the position; the size becomes the position.
  bool truncate();
  bool setAttribute(const Ref<String>& name, const Ref<String>& value);
  FATFile* self() { return this; }
  u32 read(void* buf, u32 len) override;
  u32 write(const void* buf, u32 len) override;

  bool isDirectory() const { return dir_; }
  bool isReadOnly() const { return readOnly_; }
  Ref<FATDirEntry> entry() { return entry_; }
  const ClusterExtentVector& runs() const { return runs_; }
  u32 firstCluster() const { return runs_.firstCluster(); }
  ~FATFile() override;

 private:
  friend class FATFileSystem;
  FATFile() = default;
  Ref<FATFileSystem> volume() { return hold_ ? hold_ : vol_.get(); }
  Ref<FATFileSystem> hold_;  // first member: released last
  FatWeak<FATFileSystem> vol_;
  ClusterExtentVector runs_;
  u32 pos_ = 0;
  u32 size_ = 0;
  Ref<FATDirEntry> entry_;
  bool readOnly_ = false;
  bool dir_ = false;
  std::string key_;  // its key in the volume's open-object table (empty: not entered)
};
