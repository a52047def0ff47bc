// The configured drives as files, and their volumes as partitions of their MBR tables.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "internal.h"

namespace W32Host {
namespace {
// Logical partitions followed along the chain at most; real disks hold a few dozen.
constexpr u32 kMaxLogical = 128;

// These types mark containers of further partitions: they start or continue the chain in
// readPartitionTable and are refused as volumes by findVolume.
bool isExtended(u8 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Start and count are in blocks exactly as stored; what start is relative to depends on the table
// it came from.
struct RawEntry {
  u8 type;
  u32 start, count;
};

// Reads 512 bytes whatever the block size. The four 16-byte entries begin at byte 446 and end at
// 510, where the signature stands; without it nothing is filled in.
bool readTable(const ByteReader& read, u64 lba, u32 bs, RawEntry out[4]) {
  u8 sec[512];
  // The division keeps lba * bs from overflowing. bs is not zero, because readPartitionTable
  // refuses anything below 512.
  if (lba > ~0ull / bs || !read(lba * bs, 512, sec)) return false;
  if (sec[510] != 0x55 || sec[511] != 0xAA) return false;
  for (u32 i = 0; i < 4; ++i) {
    const u8* e = sec + 446 + 16 * i;
    out[i].type = e[4];
    out[i].start = le::get32(e + 8);
    out[i].count = le::get32(e + 12);
  }
  return true;
}
}  // namespace

// A block device is named by its device number, so two nodes of one device get the same key, such
// as b8-0. A regular file is named by file system and inode, so a file put in its place gets
// another key.
std::string fileKey(int fd, bool* blockDevice, dev_t* rdev) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  char key[64];
  if (S_ISBLK(st.st_mode)) {
    if (blockDevice) *blockDevice = true;
    if (rdev) *rdev = st.st_rdev;
    std::snprintf(key, sizeof key, "b%u-%u", major(st.st_rdev), minor(st.st_rdev));
  } else if (S_ISREG(st.st_mode)) {
    if (blockDevice) *blockDevice = false;
    std::snprintf(key, sizeof key, "f%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
  } else {
    return {};
  }
  return key;
}

// Checks the drive by opening it read-only and closes it again; *out is written only on success.
bool findDrive(const W32HostConfig::Config& c, u32 number, DriveFacts* out, u32* error) {
  const W32HostConfig::Disk* d = c.disk(number);
  if (!d) {
    *error = W32Error::kFileNotFound;
    return false;
  }
  int fd = ::open(d->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == EACCES ? W32Error::kAccessDenied : W32Error::kFileNotFound;
    return false;
  }
  DriveFacts f;
  f.number = number;
  f.path = d->path;
  f.key = fileKey(fd, &f.blockDevice, &f.rdev);
  u64 bytes = 0;
  u32 own = 512;
  bool ok = !f.key.empty();
  if (ok && f.blockDevice) {
    int ss = 0;
    ok = ioctl(fd, BLKGETSIZE64, &bytes) == 0 && ioctl(fd, BLKSSZGET, &ss) == 0 && ss > 0;
    own = static_cast<u32>(ss);
  } else if (ok) {
    struct stat st;
    ok = fstat(fd, &st) == 0;
    bytes = ok ? static_cast<u64>(st.st_size) : 0;
  }
  ::close(fd);
  // A block size in the configuration wins over the device's own, which is 512 for a regular file.
  f.blockSize = d->blockSize ? d->blockSize : own;
  if (!ok || f.blockSize == 0 || bytes / f.blockSize == 0) {
    *error = W32Error::kNotReady;
    return false;
  }
  // A partial last block is cut off: 1000000 bytes in 512-byte blocks become 1953 blocks, or
  // 999936 bytes.
  f.bytes = bytes / f.blockSize * f.blockSize;
  *out = f;
  return true;
}

// An unreadable or unsigned first table gives an empty list. Containers are listed as well, so
// callers must sort them out.
std::vector<TablePartition> readPartitionTable(const ByteReader& read, u32 bs, u64 blocks) {
  std::vector<TablePartition> parts;
  if (bs < 512) return parts;
  RawEntry mbr[4];
  if (!readTable(read, 0, bs, mbr)) return parts;
  u64 extStart = 0;
  for (u32 i = 0; i < 4; ++i) {
    if (mbr[i].type == 0 || mbr[i].count == 0) continue;
    if (isExtended(mbr[i].type) && extStart == 0) extStart = mbr[i].start;
    // The number is the slot in the table, so the third entry stays 3 even if the second is empty.
    parts.push_back({i + 1, mbr[i].type, mbr[i].start, mbr[i].count});
  }
  // The extended chain: each table's first entry is a logical partition (relative to that
  // table), the second the link to the next table (relative to the chain's start).
  std::set<u64> seen;
  u64 ebr = extStart;
  u32 number = 5;
  // A table visited before ends the loop, so a chain that links back to itself cannot run forever.
  while (ebr != 0 && ebr < blocks && seen.insert(ebr).second && seen.size() <= kMaxLogical) {
    RawEntry t[4];
    if (!readTable(read, ebr, bs, t)) break;
    // An empty entry uses up no number; the next logical partition gets it.
    if (t[0].type != 0 && t[0].count != 0 && !isExtended(t[0].type))
      parts.push_back({number++, t[0].type, ebr + t[0].start, t[0].count});
    if (!isExtended(t[1].type) || t[1].start == 0) break;
    // With the chain starting at 10000 and a link of 5000, the next table is at 15000; a partition
    // starting at 63 in that table begins at block 15063.
    ebr = extStart + t[1].start;
  }
  return parts;
}

bool findVolume(const W32HostConfig::Config& c, u32 letter, VolumeFacts* out, u32* error) {
  const W32HostConfig::Volume* v = c.volume(letter);
  if (!v) {
    *error = W32Error::kFileNotFound;
    return false;
  }
  DriveFacts d;
  if (!findDrive(c, v->disk, &d, error)) return false;
  int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = W32Error::kNotReady;
    return false;
  }
  // Holds the bare descriptor, so it must not be used after the close below.
  ByteReader reader = [fd](u64 off, u32 len, u8* buf) { return readAll(fd, buf, len, off); };
  std::vector<TablePartition> parts = readPartitionTable(reader, d.blockSize, d.bytes / d.blockSize);
  ::close(fd);
  for (const TablePartition& p : parts) {
    if (p.number != v->partition) continue;
    // Start is compared with blocks before the subtraction, which therefore cannot wrap around.
    u64 blocks = d.bytes / d.blockSize;
    // An extended container, a GPT's protective entry or a partition past the drive's end is no
    // volume.
    if (isExtended(p.type) || p.type == 0xEE || p.start == 0 || p.start >= blocks ||
        p.count > blocks - p.start)
      break;
    VolumeFacts f;
    f.letter = letter;
    f.drive = d;
    f.partition = p.number;
    // Blocks become drive bytes: start 2048 with 512-byte blocks gives offset 1048576.
    f.offset = p.start * d.blockSize;
    f.length = p.count * d.blockSize;
    f.fileSystem = v->fileSystem;
    f.driveType = v->driveType;
    *out = f;
    return true;
  }
  *error = W32Error::kNotReady;
  return false;
}

}  // namespace W32Host
