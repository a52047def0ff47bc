// Split image files as block devices: a raw image is the source's sectors one after the other in
// the pieces P, P.1, P.2, ... (the store's piece naming), and these devices make such a piece set
// a BlockDev, so that the multi-target copy can write into it and a restore read from it.
//
// The block size is 512; block b lies in piece b / N at byte (b mod N) x 512, N being the piece
// size / 512. The device has a settable size (setBlockCount, 0xFFFFFFFF until set); nothing at
// or past it is transferred.
//
// Reads report only what they really read and never create or change anything on the volume: a
// missing or short piece ends the read there. Writes create the pieces (and their folders) as
// they go; a piece that cannot be opened or created is reported to the error handler as
// 0x80001004, a write the file system does not take whole as 0x1000 (the handler's true retries
// the rest, after a 0). The FAT and NTFS devices write through: each write reaches the medium
// before it is reported done.
//
// Threads: one request at a time (the copy's asynchronous devices see to that); the error
// handler may be set from another thread.
#pragma once
#include <mutex>

#include "disk/weakref.h"
#include "engine/devices/copytask.h"
#include "fs/fat/fat_file.h"
#include "lib/hostwin/w32filesys.h"
#include "ntfs/driver/ntfs_driver.h"
#include "svc/disk/blockdev.h"

class LoopbackBlockDev : public BlockDevBase {
 public:
  static constexpr u32 kBlockSize = 512;
  static constexpr u64 kNoLimit = ~u64{0};

  u32 blockSize() override { return kBlockSize; }
  u64 blockCount() override { return count_; }
  // The device's size in blocks (what the image holds).
  void setBlockCount(u64 blocks) { count_ = blocks; }
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  Ref<String> controller() override;
  Ref<String> device() override;
  Ref<String> name() override { return path_; }
  u32 maxTransfer() override { return 0; }

  // The handler's answer, or true without a (live) handler.
  bool reportError(i32 code);
  bool hasErrorHandler();
  // Kept weakly: the task that handles the errors owns its devices, not the other way round.
  void setErrorHandler(const Ref<DeviceErrorHandler>& handler);

  const Ref<String>& path() const { return path_; }
  u64 blocksPerPiece() const { return perPiece_; }

 protected:
  LoopbackBlockDev() = default;
  bool init(const Ref<String>& path, u64 pieceBytes, bool writable, u64 limit);
  // Transfers inside the device's size and limit (count > 0); answer the blocks moved.
  virtual u32 readBlocks(u64 lba, u32 count, u8* buf) = 0;
  virtual u32 writeBlocks(u64 lba, u32 count, const u8* buf) = 0;
  // The pieces' name for index k.
  Ref<String> pieceName(u32 k) const;
  // Walks the blocks [lba, lba + count) one piece at a time: part(piece, first block in the
  // piece, blocks in this piece, blocks walked before) answers the blocks it moved, and the walk
  // ends after a part that moved fewer. Answers the blocks moved.
  template <class Part>
  u32 eachPiece(u64 lba, u32 count, Part&& part) {
    u32 done = 0;
    while (done < count) {
      u64 b = lba + done;
      u64 k = b / perPiece_, in = b % perPiece_;
      u64 n = perPiece_ - in < count - done ? perPiece_ - in : count - done;
      u32 moved = k > 0xFFFFFFFEu ? 0 : part(static_cast<u32>(k), in, static_cast<u32>(n), done);
      done += moved < n ? moved : static_cast<u32>(n);
      if (moved < n) break;
    }
    return done;
  }
  // Writes count bytes to the piece through put (which answers the bytes it took), reporting
  // a short write as 0x1000; false when the handler gives up. done receives the bytes written.
  template <class Put>
  bool writeAll(const u8* data, u64 count, u64* done, Put&& put);
  // Calls flush until it succeeds, asking the handler after each failure as for a short write;
  // false when the handler gives up (or there is none).
  template <class Flush>
  bool flushAll(Flush&& flush) {
    while (!flush()) {
      if (!hasErrorHandler() || !reportError(0x1000)) return false;
      reportError(0);
    }
    return true;
  }

  Ref<String> path_;
  u64 perPiece_ = 0;
  bool writable_ = false;
  u64 limit_ = kNoLimit;
  u64 count_ = 0xFFFFFFFFull;

 private:
  std::mutex handlerLock_;
  WeakRef<DeviceErrorHandler> handler_;
};

// The pieces on a FAT volume, through the FAT driver.
class ChunkFileBlockDevFat : public LoopbackBlockDev {
 public:
  // device, when given, is what the volume is mounted on (its buffering is written back with
  // every write). Null when fs or path is missing, the piece size holds no block, or memory runs
  // out.
  [[nodiscard]] static Ref<ChunkFileBlockDevFat> create(const Ref<FATFileSystem>& fs,
                                                        const Ref<String>& path, u64 pieceBytes,
                                                        bool writable,
                                                        const Ref<BlockDev>& device = nullptr);

 protected:
  u32 readBlocks(u64 lba, u32 count, u8* buf) override;
  u32 writeBlocks(u64 lba, u32 count, const u8* buf) override;

 private:
  ChunkFileBlockDevFat() = default;
  bool openPiece(u32 k, bool forWrite);
  bool flushed();
  Ref<FATFileSystem> fs_;
  Ref<BlockDev> device_;
  u32 index_ = 0;
  Ref<FATFile> file_;
  bool fileWritable_ = false;
};

// The pieces through a file API of handles (0 for failure).
class ChunkFileBlockDev : public LoopbackBlockDev {
 public:
  ~ChunkFileBlockDev() override;

  // Creates the folders of path and then its last component as a file: every text before a
  // separator is opened as a folder (the volume's root for an empty text) and the component
  // after it created there. True when every folder opened.
  bool makePath(const Ref<String>& path);

 protected:
  ChunkFileBlockDev() = default;
  // The file API: kind 1 folder, 2 file.
  virtual u32 fileOpen(const Ref<String>& path, u32 kind, bool writable) = 0;
  virtual void fileClose(u32 handle) = 0;
  virtual u64 fileRead(u32 handle, u64 position, u32 count, void* buf) = 0;
  virtual u64 fileWrite(u32 handle, u64 position, u32 count, const void* buf) = 0;
  virtual u64 fileSize(u32 handle) = 0;
  virtual bool fileSetSize(u32 handle, u64 size) = 0;
  virtual bool fileCreate(u32 folder, const Ref<String>& name, u32 kind) = 0;
  // After each write: carry it to the medium.
  virtual bool fileFlush(u32 handle) = 0;
  virtual char separator() const = 0;
  virtual Ref<String> rootFolder() const = 0;
  // Must be called by the subclass's destructor (the file API is gone after it).
  void closePiece();

  u32 readBlocks(u64 lba, u32 count, u8* buf) override;
  u32 writeBlocks(u64 lba, u32 count, const u8* buf) override;

 private:
  bool openPiece(u32 k, bool forWrite);
  u32 index_ = 0;
  u32 handle_ = 0;
  bool handleWritable_ = false;
};

// The pieces on a Windows host drive; path is a Windows path ("C:\Tarvik Images\x\data").
class ChunkFileBlockDevW32 : public ChunkFileBlockDev {
 public:
  [[nodiscard]] static Ref<ChunkFileBlockDevW32> create(const Ref<W32FileSys>& fs,
                                                        const Ref<String>& path, u64 pieceBytes,
                                                        bool writable, u64 limit);
  ~ChunkFileBlockDevW32() override { closePiece(); }

 protected:
  u32 fileOpen(const Ref<String>& path, u32 kind, bool writable) override;
  void fileClose(u32 handle) override;
  u64 fileRead(u32 handle, u64 position, u32 count, void* buf) override;
  u64 fileWrite(u32 handle, u64 position, u32 count, const void* buf) override;
  u64 fileSize(u32 handle) override;
  bool fileSetSize(u32 handle, u64 size) override;
  bool fileCreate(u32 folder, const Ref<String>& name, u32 kind) override;
  // The host's page cache is trusted between writes: a piece is flushed when it is closed.
  bool fileFlush(u32) override { return true; }
  char separator() const override { return '\\'; }
  Ref<String> rootFolder() const override;

 private:
  ChunkFileBlockDevW32() = default;
  Ref<W32FileSys> fs_;
};

// The pieces on an NTFS volume, through the NTFS driver; path is absolute ("/Tarvik Images/x/data").
class ChunkFileBlockDevNtfs : public ChunkFileBlockDev {
 public:
  [[nodiscard]] static Ref<ChunkFileBlockDevNtfs> create(const Ref<NTFSFileSys>& fs,
                                                         const Ref<String>& path, u64 pieceBytes,
                                                         bool writable, u64 limit,
                                                         const Ref<BlockDev>& device = nullptr);
  ~ChunkFileBlockDevNtfs() override { closePiece(); }

 protected:
  u32 fileOpen(const Ref<String>& path, u32 kind, bool writable) override;
  void fileClose(u32 handle) override;
  u64 fileRead(u32 handle, u64 position, u32 count, void* buf) override;
  u64 fileWrite(u32 handle, u64 position, u32 count, const void* buf) override;
  u64 fileSize(u32 handle) override;
  bool fileSetSize(u32 handle, u64 size) override;
  bool fileCreate(u32 folder, const Ref<String>& name, u32 kind) override;
  bool fileFlush(u32 handle) override;
  char separator() const override { return '/'; }
  Ref<String> rootFolder() const override { return S("/"); }

 private:
  ChunkFileBlockDevNtfs() = default;
  Ref<NTFSFileSys> fs_;
  Ref<BlockDev> device_;
};

// The split files at path on a FAT or NTFS target: FAT when it mounts there, else NTFS (path
// made absolute); null when neither does. offset must be 0 (it is not used). A device that is
// not writable mounts the volume read-only.
[[nodiscard]] Ref<LoopbackBlockDev> openImageStorage(const Ref<BlockDev>& target,
                                                     const Ref<String>& path, u64 pieceBytes,
                                                     u64 offset, bool writable);
