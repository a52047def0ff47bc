// The parts of the emulated host behind Handle and Snapshot.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/hostwin/hostconfig.h"
#include "w32/errors.h"
#include "w32/host.h"

namespace W32Host {

// Texts joined end to end (g++ 12 at -O3 misreads "literal" + std::string as an overlapping copy).
inline void appendTo(std::string&) {}
template <class T, class... R>
void appendTo(std::string& s, const T& first, const R&... rest) {
  s.append(first);
  appendTo(s, rest...);
}
template <class... A>
std::string cat(const A&... parts) {
  std::string s;
  appendTo(s, parts...);
  return s;
}

// ---- drives and volumes (layout.cpp) ----

// A configured physical drive as it is now.
struct DriveFacts {
  u32 number = 0;
  std::string path;
  u32 blockSize = 512;
  u64 bytes = 0;          // whole blocks only
  bool blockDevice = false;
  dev_t rdev = 0;         // block devices
  std::string key;        // identity of the file: "f<dev>-<ino>" or "b<major>-<minor>"
};

struct VolumeFacts {
  u32 letter = 0;
  DriveFacts drive;
  u32 partition = 0;
  u64 offset = 0;  // bytes on the drive
  u64 length = 0;
  std::string fileSystem;
  u32 driveType = 3;
};

// The drive as the configuration names it; false with *error when it is not configured or its
// file does not open as a drive.
bool findDrive(const W32HostConfig::Config& c, u32 number, DriveFacts* out, u32* error);
// The volume with its extent read from the drive's partition table.
bool findVolume(const W32HostConfig::Config& c, u32 letter, VolumeFacts* out, u32* error);
// The identity key of an open file; empty when it cannot be told.
std::string fileKey(int fd, bool* blockDevice = nullptr, dev_t* rdev = nullptr);

// One partition of an MBR partition table, in blocks of the drive.
struct TablePartition {
  u32 number = 0;  // 1-4 primary, 5 and up logical
  u8 type = 0;
  u64 start = 0;
  u64 count = 0;
};
// The partitions of a drive, read through the reader (byte offset, length, buffer → true).
using ByteReader = std::function<bool(u64 offset, u32 length, u8* buf)>;
std::vector<TablePartition> readPartitionTable(const ByteReader& read, u32 blockSize, u64 blocks);

// ---- file descriptors and range locks (store.cpp) ----

// RUN/w32host/ and ROOT/w32shadow/, made on first use (mode 0700); empty when they cannot be.
std::string stateFolder();
std::string shadowFolder();
// The drive's lock file, opened anew (a new open file description, so its locks are its own).
int openLockFile(const std::string& key);
// Byte-range locks of one open file description: F_RDLCK, F_WRLCK or F_UNLCK.
bool rangeLock(int fd, short type, u64 start, u64 length, bool wait);
// Whether another open file description holds a lock that conflicts with type over the range.
bool rangeTaken(int fd, short type, u64 start, u64 length);

// The one byte of each lock file that writers share and snapshot makers take alone, so that a
// snapshot never begins in the middle of a write.
inline constexpr u64 kGateByte = 1ull << 62;

bool readAll(int fd, void* buf, u64 length, u64 offset);
bool writeAll(int fd, const void* buf, u64 length, u64 offset);

// ---- shadow copies (shadow.cpp) ----

// A shadow copy's files as one handle sees them.
class SnapFile : public Object {
 public:
  u32 id = 0;
  u64 offset = 0, length = 0;  // the volume's bytes on its drive
  u32 blockSize = 512;
  u32 letter = 0, drive = 0;
  std::string drivePath, driveKey, fileSystem;
  int mapFd = -1, dataFd = -1;
  std::string mapPath, dataPath;
  ~SnapFile() override;
};

// \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN
std::string shadowDevicePath(u32 id);
// The shadow copy of that number, or null.
Ref<SnapFile> openSnapFile(u32 id, bool forWriting);
// The live shadow copies over the drive (each held open until the caller lets go).
void snapFilesOf(const std::string& driveKey, std::map<std::string, Ref<SnapFile>>* cache);
// Whether the snapshot still lives: its maker holds it and has not released it.
bool snapAlive(const SnapFile& s);
// Saves the old contents of every chunk of [offset, offset + length) (drive bytes) that the
// snapshot has not saved yet, reading them from driveFd. The caller holds the snapshot's access
// lock alone.
bool preserve(const SnapFile& s, int driveFd, u64 offset, u64 length);
// Reads bytes of the volume as the snapshot froze them (offset from the volume's start).
bool readSnapshot(const SnapFile& s, int driveFd, u64 offset, u64 length, u8* buf);
// The snapshot's access lock: shared for readers, alone for writers and the releaser.
bool lockSnapAccess(const SnapFile& s, bool exclusive);
void unlockSnapAccess(const SnapFile& s);

// ---- Linux's use of the drives (mounts.cpp) ----

// The byte ranges of the drive that Linux has mounted or uses as swap.
struct Busy {
  u64 offset = 0, length = 0;
  std::string what;
};
std::vector<Busy> linuxUse(const std::string& driveKey);
// The first busy range that overlaps, if any.
std::optional<Busy> overlapping(const std::vector<Busy>& busy, u64 offset, u64 length);
// For tests: the files read in place of /proc/self/mountinfo and /proc/swaps and the folder in
// place of /sys (empty: the real ones).
void setLinuxFilesForTest(const std::string& mountinfo, const std::string& swaps,
                          const std::string& sys);

// ---- file systems (probe.cpp) ----

FileSystemFacts probeFileSystem(const ByteReader& read, u64 length);

// ---- texts of the host (texts.cpp) ----

// The texts 0-7 of a physical drive and its location text.
struct DriveTexts {
  std::string texts[8];
  std::string location;
};
DriveTexts driveTexts(const DriveFacts& d);
std::string volumeGuidPath(const std::string& driveKey, u64 offset);
// Bytes from the host (UTF-8) in the project code page, without control characters.
std::string hostText(const std::string& utf8);

}  // namespace W32Host
