// FAT directories: the entry array of the fixed FAT12/16 root region (FATRootDir) or of a
// cluster chain (FATDir, also the FAT32 root), name lookup with long names, creation of entries
// with long names and generated 8.3 names, and FATDirEntry handles on single short entries.
// Entries are never freed. A directory object is used by one thread at a time; its operations
// take the volume's monitor where they touch shared state.
#pragma once
#include "fs/fat/fat_filesystem.h"

class FATDirEntry;

// One listed entry.
struct FATDirInfo {
  Ref<String> name;
  u64 size = 0;
  u64 allocSize = 0;
  u64 created = 0;  // creation date << 32 | creation time << 8 | tenths
  u32 reserved = 0;
  u32 accessDate = 0;
  bool directory = false;
};

class FATDirBase : public Object {
 public:
  // A hard cap on entries per directory (the format allows 65,536).
  static constexpr u32 kMaxEntries = 65536;

  virtual bool writeEntry(u32 index, const u8* entry32) = 0;
  void freeEntry(u32 index);
  // The first index of count consecutive free entries that may be written; 0xFFFFFFFF when the
  // directory cannot hold them.
  u32 allocEntries(u32 count);
  virtual bool readEntry(u32 index, u8* entry32) = 0;
  // The short entry whose long or 8.3 name equals name (case-insensitive); null when none.
  Ref<FATDirEntry> lookup(const Ref<String>& name);
  // A new entry with a long name and a generated 8.3 name; null when the name is not allowed, no
  // short name is free, or the entries cannot be written.
  Ref<FATDirEntry> create(const Ref<String>& name, bool directory);
  virtual u32 getFirstCluster() = 0;
  virtual bool isRoot() = 0;
  bool getEntryInfo(u32 i, FATDirInfo* info);
  // The 8.3 name ("NAME.EXT") for a long name in this directory; null when none is free.
  Ref<String> makeShortName(const Ref<String>& name);

  Ref<FATFileSystem> volume() { return vol_.get(); }

  // Name helpers (exposed for tests).
  static u8 lfnChecksum(const u8* name11);
  // Text of an entry: the units of a long-name piece in the project code page (units it lacks
  // become '_'), or the 8.3 text of a short entry (its bytes as stored).
  static std::string entryToName(const u8* e);
  // Stores the 13 units of piece k of a code-page name into a long-name entry.
  static void putLfnPiece(u8* e, const Ref<String>& name, u32 k);
  // Creation, write and access stamps of a new entry, from the clock.
  static void stampNew(u8* e);

 protected:
  explicit FATDirBase(FATFileSystem* v) { vol_.set(v); }
  // Collects the entries of the directory in order. For each live short entry (labels
  // included) calls f(index, entry, longName); stops when f answers false.
  template <class F>
  void scan(F&& f);
  FatWeak<FATFileSystem> vol_;
};

class FATRootDir : public FATDirBase {
 public:
  static Ref<FATRootDir> create(FATFileSystem* v, u64 startSector, u32 bytes);
  bool writeEntry(u32 index, const u8* entry32) override;
  bool readEntry(u32 index, u8* entry32) override;
  u32 getFirstCluster() override { return 0; }
  bool isRoot() override { return true; }

 private:
  FATRootDir(FATFileSystem* v) : FATDirBase(v) {}
  u64 start_ = 0;
  u32 bytes_ = 0;
};

class FATDir : public FATDirBase {
 public:
  static Ref<FATDir> create(FATFileSystem* v, const Ref<FATFile>& file, bool root);
  bool writeEntry(u32 index, const u8* entry32) override;
  bool readEntry(u32 index, u8* entry32) override;
  u32 getFirstCluster() override;
  bool isRoot() override { return root_; }
  Ref<FATFile> file() { return file_; }

 private:
  FATDir(FATFileSystem* v) : FATDirBase(v) {}
  Ref<FATFile> file_;
  bool root_ = false;
};

class FATDirEntry : public Object {
 public:
  // A handle on the short entry at index (moved past a long-name set when index holds one).
  static Ref<FATDirEntry> create(const Ref<FATDirBase>& dir, u32 index);
  u32 getSize();
  u32 getFirstCluster();
  bool setFirstCluster(u32 cluster);
  bool setSize(u32 size);
  bool isDirectory();
  // kind 0 system (system and read-only bits together), 1 hidden, 2 read-only.
  bool setFlag(u32 kind, bool on);
  // Writes "." and ".." into the directory this entry names (dirOfEntry: a directory over it).
  bool writeDot(const Ref<FATDirBase>& dirOfEntry);
  u32 index() const { return index_; }
  Ref<FATDirBase> dir() { return dir_; }

 private:
  FATDirEntry() = default;
  bool load(u8* e);
  Ref<FATDirBase> dir_;
  u32 index_ = 0;
};
