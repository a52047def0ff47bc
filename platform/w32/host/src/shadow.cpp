// Shadow copies: a copy-on-write store per snapshot in ROOT/w32shadow/.
//
// Each snapshot N of a volume on the drive with key K has two files:
//   N.K.map   a 4096-byte header (below) and then one bit per 64 KiB chunk of the volume: set once
//             the chunk's old contents are saved
//   N.K.data  a sparse file as long as the volume; a saved chunk lies at its own offset
// and these byte-range locks of the map file (open file description locks):
//   kOwnerByte   held alone by the snapshot's maker for as long as the snapshot lives; when no
//                one holds it (the maker's process ended) the snapshot is gone
//   kAccessByte  shared by readers of the snapshot, alone by a writer while it saves chunks and
//                writes the live drive, and by the maker when it releases the snapshot
// A writer takes the drive's gate shared (internal.h) for the whole write, so a snapshot, made
// under the gate taken alone, starts between two writes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "internal.h"

namespace W32Host {
namespace {
constexpr char kMagic[8] = {'T', 'V', 'K', 'S', 'N', 'A', 'P', '1'};
constexpr u32 kVersion = 1;
// The size is written into each header and openByName refuses any other, so a change here makes
// existing snapshots unusable.
constexpr u32 kChunk = 64 * 1024;
constexpr u32 kHeader = 4096;
constexpr u32 kMaxPath = 1024;
constexpr u32 kMaxKey = 64;
constexpr u32 kMaxFs = 32;
// Locks may cover bytes past the end of a file, so these positions stay clear of the header and
// bitmap without making the map any longer.
constexpr u64 kOwnerByte = 1ull << 40;
constexpr u64 kAccessByte = kOwnerByte + 1;

// Header fields.
constexpr u32 kOffAlive = 12, kOffOffset = 16, kOffLength = 24, kOffBlockSize = 32,
              kOffChunk = 36, kOffLetter = 40, kOffDrive = 44, kOffId = 48, kOffPid = 56,
              kOffPath = 64, kOffKey = kOffPath + 4 + kMaxPath, kOffFs = kOffKey + 4 + kMaxKey;

// Chunks are rounded up and one byte is added, so a partly filled last byte has room: 1 MiB is 16
// chunks and gets 3 bytes. makeFiles and openByName must agree on this size.
u64 bitmapBytes(u64 length) { return (length + kChunk - 1) / kChunk / 8 + 1; }

// Text is stored as a 32-bit length and then the bytes, without a terminator. Text longer than its
// field is refused, not cut.
bool putText(u8* h, u32 at, const std::string& s, u32 max) {
  if (s.size() > max) return false;
  le::put32(h + at, static_cast<u32>(s.size()));
  std::memcpy(h + at + 4, s.data(), s.size());
  return true;
}

// The length is checked before any byte is copied, which keeps the read inside the field. Text
// with a NUL in it is refused.
bool getText(const u8* h, u32 at, u32 max, std::string* out) {
  u32 n = le::get32(h + at);
  if (n > max) return false;
  out->assign(reinterpret_cast<const char*>(h + at + 4), n);
  return out->find('\0') == std::string::npos;
}

// "N.K.map" → N and K.
bool parseName(const std::string& name, u32* id, std::string* key) {
  size_t dot = name.find('.');
  // The first dot ends the number, so a key may itself contain dots. The least size leaves room
  // for one key character: "7.K.map" has its dot at 1 and 7 characters.
  if (dot == 0 || dot == std::string::npos || name.size() < dot + 6 ||
      name.compare(name.size() - 4, 4, ".map") != 0)
    return false;
  u64 v = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9' || dot > 9) return false;
    v = v * 10 + static_cast<u64>(name[i] - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFull) return false;
  *id = static_cast<u32>(v);
  *key = name.substr(dot + 1, name.size() - dot - 5);
  return !key->empty();
}

std::vector<std::string> mapFiles() {
  std::vector<std::string> names;
  std::string dir = shadowFolder();
  DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    u32 id;
    std::string key;
    if (parseName(e->d_name, &id, &key)) names.push_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Gives a SnapFile only if name, header and both file sizes agree, and null otherwise. The object
// holds each descriptor as soon as it is opened, so the early returns close them through its
// destructor.
Ref<SnapFile> openByName(const std::string& name, bool forWriting) {
  u32 id;
  std::string key;
  std::string dir = shadowFolder();
  if (dir.empty() || !parseName(name, &id, &key)) return nullptr;
  Ref<SnapFile> s = makeRef<SnapFile>();
  if (!s) return nullptr;
  s->mapPath = dir + "/" + name;
  s->dataPath = s->mapPath.substr(0, s->mapPath.size() - 4) + ".data";
  s->mapFd = ::open(s->mapPath.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (s->mapFd < 0) return nullptr;
  u8 h[kHeader];
  struct stat st;
  if (!readAll(s->mapFd, h, kHeader, 0) || std::memcmp(h, kMagic, 8) != 0 ||
      le::get32(h + 8) != kVersion || fstat(s->mapFd, &st) != 0)
    return nullptr;
  s->id = id;
  s->offset = le::get64(h + kOffOffset);
  s->length = le::get64(h + kOffLength);
  s->blockSize = le::get32(h + kOffBlockSize);
  s->letter = le::get32(h + kOffLetter);
  s->drive = le::get32(h + kOffDrive);
  // The header must match the number and key in the file name, and the map must be long enough for
  // each chunk's bit, so a map whose header is written but which has not yet its full size is
  // refused.
  if (le::get64(h + kOffId) != id || le::get32(h + kOffChunk) != kChunk ||
      (s->blockSize != 512 && s->blockSize != 4096) || s->length == 0 ||
      s->length % s->blockSize != 0 || s->offset > ~0ull - s->length || s->letter > 25 ||
      !getText(h, kOffPath, kMaxPath, &s->drivePath) || !getText(h, kOffKey, kMaxKey, &s->driveKey) ||
      !getText(h, kOffFs, kMaxFs, &s->fileSystem) || s->driveKey != key ||
      static_cast<u64>(st.st_size) < kHeader + bitmapBytes(s->length))
    return nullptr;
  s->dataFd = ::open(s->dataPath.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (s->dataFd < 0 || fstat(s->dataFd, &st) != 0 || static_cast<u64>(st.st_size) != s->length)
    return nullptr;
  return s;
}

void removeFiles(const std::string& mapPath, const std::string& dataPath) {
  ::unlink(dataPath.c_str());
  ::unlink(mapPath.c_str());
}

// The next snapshot number, counted in ROOT/w32shadow/ids under its own lock.
u32 nextId() {
  std::string dir = shadowFolder();
  if (dir.empty()) return 0;
  int fd = ::open((dir + "/ids").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  u32 id = 0;
  // The lock covers reading, raising and writing back the number, so two processes cannot draw the
  // same one. It goes with the close. A counter that cannot be read counts as 0, which makes 1 the
  // first number and leaves 0 to mean failure.
  if (rangeLock(fd, F_WRLCK, 0, 8, true)) {
    u8 b[8] = {};
    u64 last = readAll(fd, b, 8, 0) ? le::get64(b) : 0;
    if (last < 0xFFFFFFFFull) {
      le::put64(b, last + 1);
      if (writeAll(fd, b, 8, 0)) id = static_cast<u32>(last + 1);
    }
  }
  ::close(fd);
  return id;
}

// Plain data with no destructor, copied into the plan list by value. mapFd carries the owner lock,
// so snapshotVolumes must either close it or hand it to a Snapshot.
struct Planned {
  VolumeFacts v;
  u32 id = 0;
  int mapFd = -1;
  std::string mapPath, dataPath;
};

bool makeFiles(Planned& p, std::string* why) {
  std::string dir = shadowFolder();
  p.id = nextId();
  if (dir.empty() || p.id == 0) {
    *why = "no shadow-copy store";
    return false;
  }
  std::string base = dir + "/" + std::to_string(p.id) + "." + p.v.drive.key;
  p.mapPath = base + ".map";
  p.dataPath = base + ".data";
  u8 h[kHeader] = {};
  std::memcpy(h, kMagic, 8);
  le::put32(h + 8, kVersion);
  le::put32(h + kOffAlive, 1);
  le::put64(h + kOffOffset, p.v.offset);
  le::put64(h + kOffLength, p.v.length);
  le::put32(h + kOffBlockSize, p.v.drive.blockSize);
  le::put32(h + kOffChunk, kChunk);
  le::put32(h + kOffLetter, p.v.letter);
  le::put32(h + kOffDrive, p.v.drive.number);
  le::put64(h + kOffId, p.id);
  le::put32(h + kOffPid, Proc::current());
  // Checked before any file is created, so this failure leaves nothing to remove.
  if (!putText(h, kOffPath, p.v.drive.path, kMaxPath) ||
      !putText(h, kOffKey, p.v.drive.key, kMaxKey) ||
      !putText(h, kOffFs, p.v.fileSystem.substr(0, kMaxFs), kMaxFs)) {
    *why = "drive path too long";
    return false;
  }
  // The data file gets its full length before the map appears, since the folder is searched by map
  // name and openByName needs both.
  int data = ::open(p.dataPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = data >= 0 && ::ftruncate(data, static_cast<off_t>(p.v.length)) == 0;
  if (data >= 0) ::close(data);
  if (ok) {
    p.mapFd = ::open(p.mapPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The owner lock comes last, on the descriptor that is kept. Until it is held, snapAlive says
    // no and snapFilesOf would remove the files; snapshotVolumes runs this with the drive's gate
    // held alone.
    ok = p.mapFd >= 0 && writeAll(p.mapFd, h, kHeader, 0) &&
         ::ftruncate(p.mapFd, static_cast<off_t>(kHeader + bitmapBytes(p.v.length))) == 0 &&
         rangeLock(p.mapFd, F_WRLCK, kOwnerByte, 1, false);
  }
  // The message is made before the clean-up, whose own calls may change errno.
  if (!ok) {
    *why = std::string("shadow-copy store not written: ").append(std::strerror(errno));
    if (p.mapFd >= 0) ::close(p.mapFd);
    p.mapFd = -1;
    removeFiles(p.mapPath, p.dataPath);
  }
  return ok;
}
}  // namespace

SnapFile::~SnapFile() {
  if (mapFd >= 0) ::close(mapFd);
  if (dataFd >= 0) ::close(dataFd);
}

Ref<SnapFile> openSnapFile(u32 id, bool forWriting) {
  // The dot belongs to the prefix, so that number 1 does not match "12.K.map".
  std::string prefix = std::to_string(id) + ".";
  for (const std::string& n : mapFiles())
    if (n.compare(0, prefix.size(), prefix) == 0) return openByName(n, forWriting);
  return nullptr;
}

// Two signs are needed: the flag is cleared on an orderly release, and the owner lock vanishes
// when the maker's process ends. Ask through a descriptor of its own, as an open file description
// lock does not conflict with the descriptor that holds it.
bool snapAlive(const SnapFile& s) {
  u8 b[4];
  if (!readAll(s.mapFd, b, 4, kOffAlive) || le::get32(b) != 1) return false;
  return rangeTaken(s.mapFd, F_WRLCK, kOwnerByte, 1);
}

void snapFilesOf(const std::string& driveKey, std::map<std::string, Ref<SnapFile>>* cache) {
  std::map<std::string, Ref<SnapFile>> now;
  // With its leading dot the suffix matches whole keys only: for key "b8-1", "7.b8-1.map" fits and
  // "7.xb8-1.map" does not.
  std::string suffix = cat(".", driveKey, ".map");
  for (const std::string& n : mapFiles()) {
    if (n.size() <= suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    auto it = cache->find(n);
    // Files already open are used again. New ones are opened for writing because preserve stores
    // chunks and bits through them.
    Ref<SnapFile> s = it != cache->end() ? it->second : openByName(n, true);
    if (!s) continue;
    // The flag may be cleared while the maker still holds the owner lock, in the middle of a
    // release; the files are then left for the maker to remove.
    if (!snapAlive(*s)) {
      // Released, or its maker's process ended without releasing it: nobody reads it again.
      if (!rangeTaken(s->mapFd, F_WRLCK, kOwnerByte, 1)) removeFiles(s->mapPath, s->dataPath);
      continue;
    }
    now[n] = s;
  }
  // Only live snapshots were carried over, so the swap drops ended ones and lets go of their
  // references.
  cache->swap(now);
}

// Without this lock a reader could see a chunk's bit clear and then read the live drive after a
// writer had already changed it.
bool lockSnapAccess(const SnapFile& s, bool exclusive) {
  return rangeLock(s.mapFd, exclusive ? F_WRLCK : F_RDLCK, kAccessByte, 1, true);
}

void unlockSnapAccess(const SnapFile& s) { (void)rangeLock(s.mapFd, F_UNLCK, kAccessByte, 1, false); }

// Saves the old contents of each chunk that a write to the drive will touch. Call it before that
// write and with the access lock held alone: the bits are read, changed and written back as whole
// bytes, so two callers at once could lose each other's. If it fails, the old contents may not be
// saved.
bool preserve(const SnapFile& s, int driveFd, u64 offset, u64 length) {
  // offset counts from the start of the drive. The range is cut to the snapshot's volume, and a
  // write outside it needs no saving.
  u64 lo = std::max(offset, s.offset);
  u64 hi = std::min(offset + length, s.offset + s.length);
  if (lo >= hi) return true;
  // hi - 1 is the last byte touched. For a volume at 1048576, a write of 8192 bytes at 1112064
  // covers volume bytes 63488 to 71679, so chunks 0 and 1.
  u64 c0 = (lo - s.offset) / kChunk, c1 = (hi - 1 - s.offset) / kChunk;
  u64 b0 = c0 / 8, b1 = c1 / 8;
  std::vector<u8> bits(b1 - b0 + 1);
  if (!readAll(s.mapFd, bits.data(), bits.size(), kHeader + b0)) return false;
  std::vector<u8> chunk;
  bool changed = false;
  for (u64 c = c0; c <= c1; ++c) {
    u8& byte = bits[c / 8 - b0];
    u8 bit = static_cast<u8>(1u << (c % 8));
    // The first copy is the one from the snapshot's time; saving again would replace it with newer
    // data.
    if (byte & bit) continue;
    u64 at = c * kChunk;
    // The last chunk is shorter when the volume's length is not a multiple of 64 KiB.
    u64 n = std::min<u64>(kChunk, s.length - at);
    chunk.resize(n);
    if (!readAll(driveFd, chunk.data(), n, s.offset + at) || !writeAll(s.dataFd, chunk.data(), n, at))
      return false;
    byte |= bit;
    changed = true;
  }
  // Bits are written only after the data of all the chunks. After a stop in between, the bits are
  // still clear and readers use the live drive, which has not been changed yet.
  return !changed || writeAll(s.mapFd, bits.data(), bits.size(), kHeader + b0);
}

// Here offset counts from the start of the volume, not of the drive as in preserve. Hold the
// access lock, at least shared, so that bits and data stay in step.
bool readSnapshot(const SnapFile& s, int driveFd, u64 offset, u64 length, u8* buf) {
  if (length == 0) return true;
  // Written as a subtraction so that a huge length cannot wrap past the check.
  if (offset >= s.length || length > s.length - offset) return false;
  u64 c0 = offset / kChunk, c1 = (offset + length - 1) / kChunk;
  std::vector<u8> bits(c1 / 8 - c0 / 8 + 1);
  if (!readAll(s.mapFd, bits.data(), bits.size(), kHeader + c0 / 8)) return false;
  u64 pos = offset;
  while (pos < offset + length) {
    u64 c = pos / kChunk;
    // Each step stays within one chunk, as neighbours may come from different files: 10000 bytes
    // at 60000 are read as 5536 up to 65536 and then 4464.
    u64 end = std::min((c + 1) * kChunk, offset + length);
    bool saved = bits[c / 8 - c0 / 8] & (1u << (c % 8));
    bool ok = saved ? readAll(s.dataFd, buf + (pos - offset), end - pos, pos)
                    : readAll(driveFd, buf + (pos - offset), end - pos, s.offset + pos);
    if (!ok) return false;
    pos = end;
  }
  return true;
}

std::string shadowDevicePath(u32 id) {
  return cat("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", std::to_string(id));
}

Ref<String> Snapshot::devicePath() const { return String::create(shadowDevicePath(id_).c_str()); }

Snapshot::~Snapshot() {
  // The flag is cleared under the access lock, after readers inside have finished. The map is
  // closed last, which keeps the owner lock until the files are unlinked. If the access lock
  // fails, that close alone ends the snapshot.
  if (mapFd_ < 0) return;
  // Readers and writers see it gone the moment they next take the access lock.
  if (rangeLock(mapFd_, F_WRLCK, kAccessByte, 1, true)) {
    u8 zero[4] = {};
    (void)writeAll(mapFd_, zero, 4, kOffAlive);
  }
  removeFiles(mapPath_, dataPath_);
  ::close(mapFd_);
}

// Makes snapshots of all the volumes or of none. All letters are checked first, then the gates of
// all drives are held together while the files are made, so the snapshots share one point in time;
// only then are the Snapshot objects built.
bool snapshotVolumes(const std::vector<u32>& letters, std::vector<Ref<Snapshot>>* out, u32* error,
                     std::string* why) {
  out->clear();
  W32HostConfig::Config cfg = W32HostConfig::load();
  std::vector<Planned> plan;
  std::set<u32> seen;
  for (u32 l : letters) {
    // A repeated letter is taken once, so out can be shorter than letters.
    if (!seen.insert(l).second) continue;
    Planned p;
    // The range test comes first, so findVolume gets no letter above 25; the error for that case
    // is therefore set here.
    if (l > 25 || !findVolume(cfg, l, &p.v, error)) {
      *why = std::string("no volume ").append(1, static_cast<char>('A' + (l > 25 ? 0 : l))).append(":");
      if (l > 25) *error = W32Error::kInvalidParameter;
      return false;
    }
    std::vector<Busy> busy = linuxUse(p.v.drive.key);
    if (std::optional<Busy> b = overlapping(busy, p.v.offset, p.v.length)) {
      *error = W32Error::kNotSupported;
      *why = std::string(1, static_cast<char>('A' + l)).append(": is in use by Linux (").append(b->what).append("), whose writes this layer cannot see");
      return false;
    }
    plan.push_back(p);
  }
  // Every drive's gate, in one order, so that two makers never wait for each other.
  std::set<std::string> keys;
  // The set also joins volumes on one drive. Locking the same gate through a second descriptor
  // would conflict with the first.
  for (const Planned& p : plan) keys.insert(p.v.drive.key);
  std::vector<int> gates;
  bool ok = true;
  for (const std::string& k : keys) {
    int fd = openLockFile(k);
    if (fd < 0 || !rangeLock(fd, F_WRLCK, kGateByte, 1, true)) {
      if (fd >= 0) ::close(fd);
      *error = W32Error::kAccessDenied;
      *why = "drive lock file not usable";
      ok = false;
      break;
    }
    gates.push_back(fd);
  }
  size_t made = 0;
  // made counts finished pairs only. A makeFiles that fails cleans up after itself, so the undo
  // below covers just the entries before it.
  for (; ok && made < plan.size(); ++made) {
    if (!makeFiles(plan[made], why)) {
      *error = W32Error::kWriteFault;
      ok = false;
      break;
    }
  }
  // Closing a gate drops its lock. By now each finished snapshot has its owner lock, so writers
  // that go on will find it alive.
  for (int fd : gates) ::close(fd);
  if (!ok) {
    for (size_t i = 0; i < made; ++i) {
      ::close(plan[i].mapFd);
      removeFiles(plan[i].mapPath, plan[i].dataPath);
    }
    return false;
  }
  for (Planned& p : plan) {
    Ref<Snapshot> s(new (std::nothrow) Snapshot());
    if (!s) {
      ::close(p.mapFd);
      removeFiles(p.mapPath, p.dataPath);
      // The loop goes on so that each remaining plan is still handed over or cleaned up; the size
      // check below reports the failure.
      continue;
    }
    s->id_ = p.id;
    s->letter_ = p.v.letter;
    // The descriptor and the owner lock on it now belong to the Snapshot, whose destructor
    // releases them.
    s->mapFd_ = p.mapFd;
    s->mapPath_ = p.mapPath;
    s->dataPath_ = p.dataPath;
    out->push_back(s);
  }
  if (out->size() != plan.size()) {
    // Dropping these references lets the destructors release the snapshots already built and
    // remove their files.
    out->clear();
    *error = W32Error::kNotEnoughMemory;
    *why = "out of memory";
    return false;
  }
  return true;
}

}  // namespace W32Host
