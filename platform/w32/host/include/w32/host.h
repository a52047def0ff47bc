// The emulated Windows host's storage: its physical drives, its lettered volumes and their shadow
// copies, as the configuration (lib/hostwin/hostconfig.h: the `disk` and `volume` lines) makes
// them out of disk-image files and Linux block devices. KERNEL32, SETUPAPI, the hosted runtime's
// drive functions and lib.shadowcopy all stand on this.
//
// - A physical drive is the file of its `disk` line; its blocks are the file's (the configured
//   block size, else the device's logical sector size, 512 for image files).
// - A volume is a partition of a physical drive (its MBR, primary slots 1-4 and the logical
//   partitions of the extended chain from 5, as Linux numbers them), looked up afresh at each
//   open; its one extent is that partition.
// - Use and locks work across processes through byte-range locks (open file description locks)
//   on one lock file per physical drive in the runtime folder (RUN/w32host/), over the drive's
//   byte ranges: every handle that reads or writes a volume holds a shared lock on the volume's
//   range while it is open; a volume lock is the exclusive lock of that range, so it fails while
//   any other handle has the volume open, and also while Linux has any part of it mounted or in
//   use as swap (/proc/self/mountinfo, /proc/swaps, the loop devices' backing files). A locked
//   volume opens for nobody else. A physical drive's lock is the exclusive lock of its whole
//   range.
// - Writes never go under a Linux mount: a write that touches a range Linux has mounted is
//   refused, whatever handle it comes through.
// - A shadow copy is a copy-on-write snapshot of a volume kept in ROOT/w32shadow/: before any
//   write through this layer changes a block of a shadowed range, the block's old contents are
//   saved in the snapshot's store (chunks of 64 KiB), so that reads through the shadow copy give
//   the volume as it was when the snapshot was made. A snapshot lives while its maker holds it;
//   when the maker releases it, or its process ends, the snapshot is gone and reads of it fail.
//   Writes that pass by this layer (another program writing the image file, a Linux mount) are
//   not seen; a volume mounted on Linux is therefore never snapshotted.
// - Update and dismount do what Linux allows (flushing written data and the page cache, asking
//   the kernel to re-read a block device's partitions, the volume's extent read afresh) and are
//   recorded: a line on the debug output and in ROOT/logs/w32host.log.
//
// Paths a handle opens by name, all of them Windows device paths of the configured host (no Linux
// path opens):
//   \\.\PhysicalDriveN                              physical drive N
//   \\.\X:  or  \\.\X:\                             volume X:
//   \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN shadow copy N (read-only)
//   \\?\tarvik#disk#N#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}   the disk interface of drive N
//
// Handles are thread-safe.
#pragma once
#include <string>
#include <vector>

#include "basekit/basekit.h"

namespace W32Host {

enum class Kind : u32 { kPhysical = 0, kVolume = 1, kShadow = 2 };

// One extent of a volume: bytes on a physical drive.
struct Extent {
  u32 disk = 0;
  u64 offset = 0;
  u64 length = 0;
};

// What a volume's file system says of itself.
struct FileSystemFacts {
  bool known = false;
  std::string label;  // in the project code page
  u64 freeBytes = 0;
  u64 totalBytes = 0;
  u32 clusterBytes = 0;
};

class HandleImpl;

class Handle : public Object {
 public:
  // io: the handle reads and writes (else it only answers questions, as a handle opened
  // without access rights does, and does not count as using the volume). writable asks for
  // writing too. Null with *error (a W32Error code) when there is no such drive, its file does
  // not open, or a volume is locked by another handle.
  static Ref<Handle> openPhysical(u32 number, bool io, bool writable, u32* error);
  static Ref<Handle> openVolume(u32 letter, bool io, bool writable, u32* error);
  static Ref<Handle> openShadow(u32 id, u32* error);
  static Ref<Handle> openPath(const char* path, bool io, bool writable, u32* error);

  Kind kind() const;
  // The drive number, the drive-letter index (0 for A) or the shadow copy's number.
  u32 number() const;
  bool canRead() const;
  bool canWrite() const;
  u32 blockSize() const;
  u64 blockCount() const;
  // Blocks moved (cut at the end of the drive or volume); 0 with *error on failure.
  u32 read(u64 lba, u32 count, void* buf, u32* error = nullptr);
  u32 write(u64 lba, u32 count, const void* buf, u32* error = nullptr);

  bool lock(u32* error = nullptr);
  void unlock();
  bool locked() const;
  bool update();
  bool dismount();

  // The host's texts 0 to 12 of the drive (see docs/platform.md), in the project code page.
  Ref<String> info(u32 index) const;
  // The Windows drive type of a volume (3 fixed, 2 removable, ...); 0 for a physical drive.
  u32 driveType() const;
  FileSystemFacts fileSystem() const;
  // A volume's extents (one); false for other handles.
  bool extents(std::vector<Extent>* out) const;
  // The drive number and partition number (0 for a whole drive); false for shadow copies.
  bool deviceNumber(u32* disk, u32* partition) const;

  ~Handle() override;

 private:
  Handle() = default;
  HandleImpl* impl_ = nullptr;
};

// One shadow copy; released with its last reference.
class Snapshot : public Object {
 public:
  u32 id() const { return id_; }
  u32 letter() const { return letter_; }
  // \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN
  Ref<String> devicePath() const;
  ~Snapshot() override;

 private:
  friend bool snapshotVolumes(const std::vector<u32>&, std::vector<Ref<Snapshot>>*, u32*,
                              std::string*);
  Snapshot() = default;
  u32 id_ = 0;
  u32 letter_ = 0;
  int mapFd_ = -1;
  std::string mapPath_, dataPath_;
};

// Makes one shadow copy of each volume (drive-letter indexes), all at one instant. False with
// *error and a reason when a volume does not exist, is mounted on Linux, or the store cannot be
// made; nothing is left behind then.
bool snapshotVolumes(const std::vector<u32>& letters, std::vector<Ref<Snapshot>>* out, u32* error,
                     std::string* why);

// What the host has at this moment (the configured drives and volumes that open).
std::vector<u32> physicalDrives();
std::vector<u32> volumeLetters();
// The location text of a physical drive (its bus position, or the image file); empty when none.
std::string driveLocation(u32 number);
// The disk interface path of a physical drive.
std::string diskInterfacePath(u32 number);
// A configured drive-letter folder (`folder` lines); empty when the letter has none.
std::string letterFolder(u32 letter);

// The record of update and dismount: one line on the debug output and in ROOT/logs/w32host.log.
void record(const std::string& line);

}  // namespace W32Host
