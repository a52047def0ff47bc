// Handles of physical drives, volumes and shadow copies.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "internal.h"

namespace W32Host {

// Opens emulated drives, volumes and shadow copies as handles and carries out block reads, writes,
// locks and flushes on them. The open functions resolve a number or a path, fill a HandleImpl and
// give it to a Handle, which deletes it. Requests on a drive or volume become byte offsets on one
// underlying drive, while a shadow copy reads through its snapshot. A write first passes the check
// against Linux's own use, then saves old data for the shadow copies, and only then changes the
// drive. Range locks in a lock file per drive coordinate separate handles; mu guards the state
// inside one handle.
class HandleImpl {
 public:
  Kind kind = Kind::kPhysical;
  u32 number = 0;
  // The open functions set writable only together with io, so a writable handle can also read.
  bool io = false, writable = false;
  DriveFacts drive;
  u32 partition = 0;
  std::string fileSystemName;
  u32 driveType = 0;
  u64 offset = 0, length = 0;  // bytes of the drive this handle reaches
  // -1 means not opened, which the destructor relies on when an open function gives up halfway.
  // lockFd stays -1 for a shadow copy, which can neither be written nor locked.
  int fd = -1, lockFd = -1;
  Ref<SnapFile> snap;
  DriveTexts texts;

  std::mutex mu;  // writes, the lock state and the file-system facts
  bool locked = false;
  bool probed = false;
  FileSystemFacts fs;
  // Handed to snapFilesOf on each write and kept between writes; touched only under mu.
  std::map<std::string, Ref<SnapFile>> cow;

  ~HandleImpl() {
    if (fd >= 0) ::close(fd);
    // Closing the lock file's description also drops the range locks still held through it, so a
    // deleted handle leaves no volume locked.
    if (lockFd >= 0) ::close(lockFd);
  }

  std::string title() const {
    switch (kind) {
      case Kind::kPhysical: return cat("\\\\.\\PhysicalDrive", std::to_string(number));
      case Kind::kVolume: return std::string(1, static_cast<char>('A' + number)).append(":");
      case Kind::kShadow: return cat("shadow copy ", std::to_string(number));
    }
    return {};
  }

  // at counts from the start of what the handle covers, not from the start of the drive. Takes no
  // mu, because facts() calls it with mu already held and std::mutex cannot be locked twice by one
  // thread.
  bool readBytes(u64 at, u64 n, u8* buf) {
    if (kind == Kind::kShadow) {
      // The shared access lock spans both the liveness check and the read, so the releaser, which
      // needs the lock alone, cannot step in between them.
      if (!lockSnapAccess(*snap, false)) return false;
      bool ok = snapAlive(*snap) && readSnapshot(*snap, fd, at, n, buf);
      unlockSnapAccess(*snap);
      return ok;
    }
    return readAll(fd, buf, n, offset + at);
  }

  // Writes bytes of the drive, saving first what the drive's shadow copies still need.
  bool writeDrive(u64 at, u64 n, const u8* buf, u32* error) {
    // at is a drive offset here, unlike in readBytes. The order is gate byte, list of shadow
    // copies, their access locks, saving, writing: a snapshot maker needs the gate alone, so no
    // new copy can appear after the list is taken.
    std::lock_guard<std::mutex> g(mu);
    if (!rangeLock(lockFd, F_RDLCK, kGateByte, 1, true)) {
      *error = W32Error::kLockViolation;
      return false;
    }
    snapFilesOf(drive.key, &cow);
    // These references keep the snapshot files open until their access locks are released at the
    // end.
    std::vector<Ref<SnapFile>> held;
    for (auto& [name, s] : cow)
      if (at < s->offset + s->length && s->offset < at + n) held.push_back(s);
    // Every writer takes the access locks in ascending id order; two writers that took them in
    // different orders could each wait for the other.
    std::sort(held.begin(), held.end(), [](const Ref<SnapFile>& a, const Ref<SnapFile>& b) { return a->id < b->id; });
    // Counts the access locks really obtained. If the third of three fails, it stays at 2 and just
    // those two are unlocked below.
    size_t locked = 0;
    bool ok = true;
    for (; locked < held.size(); ++locked)
      if (!lockSnapAccess(*held[locked], true)) {
        ok = false;
        break;
      }
    // All the copies must have saved the old data before the first new byte is written, since the
    // old data is gone afterwards. A copy that has died meanwhile is skipped.
    for (size_t i = 0; ok && i < locked; ++i)
      if (snapAlive(*held[i]) && !preserve(*held[i], fd, at, n)) ok = false;
    if (!ok) {
      *error = W32Error::kWriteFault;
      record(cat("write to ", title(), " refused: a shadow copy could not save the old data"));
    } else if (!writeAll(fd, buf, n, at)) {
      *error = W32Error::kWriteFault;
      ok = false;
    }
    // The access locks are released only after the write, so no reader of a shadow copy sees the
    // drive between saving and overwriting.
    for (size_t i = 0; i < locked; ++i) unlockSnapAccess(*held[i]);
    (void)rangeLock(lockFd, F_UNLCK, kGateByte, 1, false);
    return ok;
  }

  // Probes the file system on first use and returns the stored result until update() or dismount()
  // clears probed. A physical drive is never probed and gives the default facts.
  const FileSystemFacts& facts() {
    std::lock_guard<std::mutex> g(mu);
    if (!probed && (kind == Kind::kVolume || kind == Kind::kShadow)) {
      // Comparing n with length - at, after at <= length, keeps the test free of overflow: with
      // length 1000 and at 900, n may be at most 100.
      ByteReader r = [this](u64 at, u32 n, u8* buf) { return at <= length && n <= length - at && readBytes(at, n, buf); };
      fs = probeFileSystem(r, length);
      probed = true;
    }
    return fs;
  }
};

namespace {
// Reads s[from, to) as a decimal number no greater than max. An empty range, a sign or any other
// character fails, and *out is then left alone. Leading zeros pass, so "007" gives 7.
bool digits(const std::string& s, size_t from, size_t to, u32 max, u32* out) {
  // Nine digits give at most 999999999, so v cannot overflow.
  if (from >= to || to - from > 9) return false;
  u64 v = 0;
  for (size_t i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<u64>(s[i] - '0');
  }
  if (v > max) return false;
  *out = static_cast<u32>(v);
  return true;
}

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// openPath compares these three with an upper-cased path, so they must be written in capitals
// themselves.
constexpr const char* kShadowPrefix = "\\\\?\\GLOBALROOT\\DEVICE\\HARDDISKVOLUMESHADOWCOPY";
constexpr const char* kInterfacePrefix = "\\\\?\\TARVIK#DISK#";
constexpr const char* kInterfaceSuffix = "#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

// Returns a descriptor the caller must close, or -1 with *error set.
int openDrive(const DriveFacts& d, bool writable, u32* error) {
  int fd = ::open(d.path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    *error = (errno == EACCES || errno == EROFS || errno == EPERM) ? W32Error::kAccessDenied
                                                                    : W32Error::kNotReady;
    return -1;
  }
  // The file must still be the one the configuration was read for.
  if (fileKey(fd) != d.key) {
    ::close(fd);
    *error = W32Error::kNotReady;
    return -1;
  }
  return fd;
}

// Lets an open function leave in one statement. The unique_ptr there still owns the HandleImpl, so
// its descriptors are closed on the way out.
Ref<Handle> fail(u32* error, u32 code) {
  if (error) *error = code;
  return nullptr;
}
}  // namespace

Ref<Handle> Handle::openPhysical(u32 number, bool io, bool writable, u32* error) {
  u32 e = 0;
  DriveFacts d;
  if (!findDrive(W32HostConfig::load(), number, &d, &e)) return fail(error, e);
  auto impl = std::make_unique<HandleImpl>();
  impl->kind = Kind::kPhysical;
  impl->number = number;
  impl->io = io;
  // Write access without io is dropped, and the drive file is then opened read-only.
  impl->writable = io && writable;
  impl->drive = d;
  impl->offset = 0;
  // The handle spans the whole drive, so block numbers on it are block numbers of the drive.
  impl->length = d.bytes;
  impl->fd = openDrive(d, impl->writable, &e);
  if (impl->fd < 0) return fail(error, e);
  impl->lockFd = openLockFile(d.key);
  if (impl->lockFd < 0) return fail(error, W32Error::kAccessDenied);
  impl->texts = driveTexts(d);
  Ref<Handle> h(new (std::nothrow) Handle());
  if (!h) return fail(error, W32Error::kNotEnoughMemory);
  // Ownership passes only once the Handle exists; released any earlier, the HandleImpl would leak
  // when the allocation fails.
  h->impl_ = impl.release();
  return h;
}

// letter counts from 0 for A, so 2 is C. Without io no range lock is taken, and such a handle
// opens even while another one has the volume locked.
Ref<Handle> Handle::openVolume(u32 letter, bool io, bool writable, u32* error) {
  u32 e = 0;
  VolumeFacts v;
  if (letter > 25 || !findVolume(W32HostConfig::load(), letter, &v, &e))
    return fail(error, letter > 25 ? W32Error::kInvalidParameter : e);
  auto impl = std::make_unique<HandleImpl>();
  impl->kind = Kind::kVolume;
  impl->number = letter;
  impl->io = io;
  impl->writable = io && writable;
  impl->drive = v.drive;
  impl->partition = v.partition;
  impl->fileSystemName = v.fileSystem;
  impl->driveType = v.driveType;
  impl->offset = v.offset;
  impl->length = v.length;
  impl->fd = openDrive(v.drive, impl->writable, &e);
  if (impl->fd < 0) return fail(error, e);
  impl->lockFd = openLockFile(v.drive.key);
  if (impl->lockFd < 0) return fail(error, W32Error::kAccessDenied);
  // A handle that reads or writes uses the volume: nobody may lock it meanwhile, and a volume
  // locked by another handle opens for nobody.
  if (io && !rangeLock(impl->lockFd, F_RDLCK, v.offset, v.length, false))
    return fail(error, W32Error::kAccessDenied);
  impl->texts = driveTexts(v.drive);
  Ref<Handle> h(new (std::nothrow) Handle());
  if (!h) return fail(error, W32Error::kNotEnoughMemory);
  h->impl_ = impl.release();
  return h;
}

// Opens a live shadow copy read-only. The drive is opened too, because readSnapshot takes its
// descriptor along with the snapshot's files.
Ref<Handle> Handle::openShadow(u32 id, u32* error) {
  Ref<SnapFile> s = openSnapFile(id, false);
  if (!s || !snapAlive(*s)) return fail(error, W32Error::kFileNotFound);
  auto impl = std::make_unique<HandleImpl>();
  impl->kind = Kind::kShadow;
  impl->number = id;
  impl->io = true;
  impl->snap = s;
  impl->offset = s->offset;
  impl->length = s->length;
  impl->fileSystemName = s->fileSystem;
  impl->driveType = 3;
  impl->partition = 0;
  DriveFacts d;
  d.number = s->drive;
  d.path = s->drivePath;
  d.blockSize = s->blockSize;
  d.key = s->driveKey;
  impl->fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl->fd < 0) return fail(error, W32Error::kNotReady);
  bool blockDevice = false;
  dev_t rdev = 0;
  // The drive file must still have the identity recorded with the snapshot; otherwise reads would
  // mix in another drive's data.
  if (fileKey(impl->fd, &blockDevice, &rdev) != d.key) return fail(error, W32Error::kNotReady);
  d.blockDevice = blockDevice;
  d.rdev = rdev;
  impl->drive = d;
  impl->texts = driveTexts(d);
  Ref<Handle> h(new (std::nothrow) Handle());
  if (!h) return fail(error, W32Error::kNotEnoughMemory);
  h->impl_ = impl.release();
  return h;
}

// Tries the four path forms in turn, ignoring case, and passes the number found to the matching
// open function. A path that fits none of them gives kFileNotFound.
Ref<Handle> Handle::openPath(const char* path, bool io, bool writable, u32* error) {
  if (!path) return fail(error, W32Error::kInvalidParameter);
  std::string p = upper(path);
  u32 n = 0;
  const std::string drivePrefix = "\\\\.\\PHYSICALDRIVE";
  if (p.compare(0, drivePrefix.size(), drivePrefix) == 0 &&
      digits(p, drivePrefix.size(), p.size(), 0xFFFF, &n))
    return openPhysical(n, io, writable, error);
  // Six characters name the volume itself, and a seventh may only be a trailing backslash.
  if ((p.size() == 6 || (p.size() == 7 && p[6] == '\\')) && p.compare(0, 4, "\\\\.\\") == 0 &&
      p[4] >= 'A' && p[4] <= 'Z' && p[5] == ':')
    return openVolume(static_cast<u32>(p[4] - 'A'), io, writable, error);
  const std::string shadow = kShadowPrefix;
  if (p.compare(0, shadow.size(), shadow) == 0 && digits(p, shadow.size(), p.size(), 0xFFFFFFFFu, &n)) {
    if (!io) return fail(error, W32Error::kAccessDenied);
    return openShadow(n, error);
  }
  const std::string ifp = kInterfacePrefix, ifs = kInterfaceSuffix;
  // The path must be longer than prefix and suffix together, so the two cannot overlap and at
  // least one character is left for the number.
  if (p.size() > ifp.size() + ifs.size() && p.compare(0, ifp.size(), ifp) == 0 &&
      p.compare(p.size() - ifs.size(), ifs.size(), ifs) == 0 &&
      digits(p, ifp.size(), p.size() - ifs.size(), 0xFFFF, &n))
    return openPhysical(n, io, writable, error);
  return fail(error, W32Error::kFileNotFound);
}

Handle::~Handle() { delete impl_; }

Kind Handle::kind() const { return impl_->kind; }
u32 Handle::number() const { return impl_->number; }
bool Handle::canRead() const { return impl_->io; }
bool Handle::canWrite() const { return impl_->writable && impl_->kind != Kind::kShadow; }
u32 Handle::blockSize() const { return impl_->drive.blockSize; }
// Counts whole blocks of the handle's own range, so on a volume block 0 is the volume's first
// block.
u64 Handle::blockCount() const { return impl_->length / impl_->drive.blockSize; }

// Returns the number of blocks read, 0 on failure. A request running past the end is shortened and
// still succeeds: with 1000 blocks, lba 998 and count 8 give 2.
u32 Handle::read(u64 lba, u32 count, void* buf, u32* error) {
  u32 e = W32Error::kSuccess;
  u32 bs = blockSize();
  u64 blocks = blockCount();
  u32 n = 0;
  if (!impl_->io) {
    e = W32Error::kAccessDenied;
  } else if (!buf || count == 0 || lba >= blocks) {
    e = W32Error::kInvalidParameter;
  } else {
    n = static_cast<u32>(std::min<u64>(count, blocks - lba));
    // lba is below blocks, so lba * bs stays within length. n is widened first because the byte
    // count may exceed 32 bits.
    if (!impl_->readBytes(lba * bs, u64{n} * bs, static_cast<u8*>(buf))) {
      e = impl_->kind == Kind::kShadow ? W32Error::kNotReady : W32Error::kReadFault;
      n = 0;
    }
  }
  if (error) *error = e;
  return n;
}

// Shortens a request at the end as read() does. The order of the checks decides the error: a
// shadow copy reports write protection before access rights are looked at.
u32 Handle::write(u64 lba, u32 count, const void* buf, u32* error) {
  u32 e = W32Error::kSuccess;
  u32 bs = blockSize();
  u64 blocks = blockCount();
  u32 n = 0;
  if (impl_->kind == Kind::kShadow) {
    e = W32Error::kWriteProtect;
  } else if (!impl_->io) {
    e = W32Error::kAccessDenied;
  } else if (!impl_->writable) {
    e = W32Error::kWriteProtect;
  } else if (!buf || count == 0 || lba >= blocks) {
    e = W32Error::kInvalidParameter;
  } else {
    n = static_cast<u32>(std::min<u64>(count, blocks - lba));
    // writeDrive and the busy ranges use drive offsets, so the volume's offset is added here. For
    // a volume at byte 1048576 with 512-byte blocks, lba 2 gives 1049600.
    u64 at = impl_->offset + lba * bs, bytes = u64{n} * bs;
    // Linux's own file systems and swap are never written under.
    if (std::optional<Busy> b = overlapping(linuxUse(impl_->drive.key), at, bytes)) {
      record(cat("write to ", impl_->title(), " refused: ", b->what));
      e = W32Error::kAccessDenied;
      n = 0;
    } else if (!impl_->writeDrive(at, bytes, static_cast<const u8*>(buf), &e)) {
      n = 0;
    }
  }
  if (error) *error = e;
  return n;
}

// Takes the handle's range alone, without waiting. An open volume handle's shared lock is turned
// into the exclusive one. Ranges are drive bytes in one lock file, so a physical drive cannot be
// locked while another handle reads or writes a volume on it.
bool Handle::lock(u32* error) {
  HandleImpl& h = *impl_;
  u32 e = W32Error::kSuccess;
  {
    std::lock_guard<std::mutex> g(h.mu);
    // Locks do not nest: after several calls one unlock() is enough.
    if (h.locked) return true;
    if (h.kind == Kind::kShadow) {
      e = W32Error::kInvalidFunction;
    } else if (std::optional<Busy> b = overlapping(linuxUse(h.drive.key), h.offset, h.length)) {
      record(cat("lock of ", h.title(), " refused: ", b->what));
      e = W32Error::kAccessDenied;
    } else if (!rangeLock(h.lockFd, F_WRLCK, h.offset, h.length, false)) {
      e = W32Error::kAccessDenied;  // another handle has it open, or locked
    } else {
      h.locked = true;
    }
  }
  if (error) *error = e;
  return e == W32Error::kSuccess;
}

void Handle::unlock() {
  HandleImpl& h = *impl_;
  std::lock_guard<std::mutex> g(h.mu);
  // Also keeps a shadow copy, which has no lock file, away from rangeLock.
  if (!h.locked) return;
  // Back to the shared use an open volume handle holds (the change is atomic), or to nothing.
  short back = h.kind == Kind::kVolume && h.io ? F_RDLCK : F_UNLCK;
  (void)rangeLock(h.lockFd, back, h.offset, h.length, false);
  h.locked = false;
}

bool Handle::locked() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->locked;
}

namespace {
std::string errnoText(int e) { return std::strerror(e); }
}  // namespace

// Flushes written data, asks the kernel to re-read the partitions of a block device and forgets
// the probed file system. Failed steps are noted in the log line and do not change the result. The
// handle keeps the extent it was opened with.
bool Handle::update() {
  HandleImpl& h = *impl_;
  if (h.kind == Kind::kShadow) return false;
  std::string what = cat("update of ", h.title(), " (", h.drive.path, "): written data flushed");
  if (::fsync(h.fd) != 0) what += cat(" (flush failed: ", errnoText(errno), ")");
  if (h.drive.blockDevice) {
    what += ::ioctl(h.fd, BLKRRPART) == 0 ? ", partitions re-read by the kernel"
                                           : cat(", kernel did not re-read partitions: ", errnoText(errno));
  }
  (void)::posix_fadvise(h.fd, 0, 0, POSIX_FADV_DONTNEED);
  if (h.kind == Kind::kVolume) {
    u32 e;
    VolumeFacts now;
    if (!findVolume(W32HostConfig::load(), h.number, &now, &e))
      what += "; the volume is no longer in the partition table";
    else if (now.offset != h.offset || now.length != h.length)
      what += "; the volume's extent changed (handles opened from now on see it)";
  }
  {
    std::lock_guard<std::mutex> g(h.mu);
    // The next facts() call probes the file system again.
    h.probed = false;
  }
  record(what);
  return true;
}

// Flushes and drops cached data for the handle's range; no Linux mount is undone and the handle
// stays usable.
bool Handle::dismount() {
  HandleImpl& h = *impl_;
  if (h.kind == Kind::kShadow) return false;
  std::string what = cat("dismount of ", h.title(), " (", h.drive.path, "): written data flushed");
  // The flush comes first because dropping cached pages leaves out those not yet written.
  if (::fsync(h.fd) != 0) what += cat(" (flush failed: ", errnoText(errno), ")");
  if (h.drive.blockDevice && ::ioctl(h.fd, BLKFLSBUF, 0) != 0)
    what += cat(", kernel buffers kept: ", errnoText(errno));
  (void)::posix_fadvise(h.fd, static_cast<off_t>(h.offset), static_cast<off_t>(h.length),
                        POSIX_FADV_DONTNEED);
  if (std::optional<Busy> b = overlapping(linuxUse(h.drive.key), h.offset, h.length))
    what += cat("; still ", b->what, " (Linux mounts are left to Linux)");
  {
    std::lock_guard<std::mutex> g(h.mu);
    h.probed = false;
  }
  record(what);
  return true;
}

// An index past 12, or a text that does not apply to this kind of handle, gives an empty string.
Ref<String> Handle::info(u32 index) const {
  HandleImpl& h = *impl_;
  std::string t;
  if (index < 8) {
    t = h.texts.texts[index];
  } else if (index == 8) {
    t = h.kind == Kind::kPhysical ? h.title()
        : h.kind == Kind::kVolume ? h.title() + "\\"
                                  : shadowDevicePath(h.number);
  } else if (index == 9) {
    t = h.kind == Kind::kVolume ? std::to_string(h.drive.number) : "";
  } else if (index == 10) {
    t = h.kind == Kind::kVolume ? volumeGuidPath(h.drive.key, h.offset) : "";
  } else if (index == 11) {
    t = h.kind == Kind::kPhysical ? "" : h.facts().label;
  } else if (index == 12) {
    t = h.kind == Kind::kPhysical ? "" : hostText(h.fileSystemName);
  }
  return String::create(t.c_str());
}

u32 Handle::driveType() const { return impl_->kind == Kind::kPhysical ? 0 : impl_->driveType; }

FileSystemFacts Handle::fileSystem() const { return impl_->facts(); }

// A volume is a single partition here, so there is exactly one extent. Other kinds return false
// and leave *out untouched.
bool Handle::extents(std::vector<Extent>* out) const {
  if (impl_->kind != Kind::kVolume) return false;
  out->assign(1, Extent{impl_->drive.number, impl_->offset, impl_->length});
  return true;
}

bool Handle::deviceNumber(u32* disk, u32* partition) const {
  if (impl_->kind == Kind::kShadow) return false;
  *disk = impl_->drive.number;
  *partition = impl_->kind == Kind::kVolume ? impl_->partition : 0;
  return true;
}

namespace {
// The numbers of the configured drives or volumes that open, in order.
template <class Facts, class Item>
std::vector<u32> present(const W32HostConfig::Config& c, const std::vector<Item>& items,
                         u32 Item::*number,
                         bool (*find)(const W32HostConfig::Config&, u32, Facts*, u32*)) {
  std::vector<u32> out;
  for (const Item& i : items) {
    Facts f;
    u32 e;
    // Looking an entry up opens its file, so entries whose drive is absent or unreadable are left
    // out and the error code is dropped.
    if (find(c, i.*number, &f, &e)) out.push_back(i.*number);
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

// One loaded configuration serves both the list and the lookups, so the two cannot disagree.
std::vector<u32> physicalDrives() {
  W32HostConfig::Config c = W32HostConfig::load();
  return present<DriveFacts>(c, c.disks, &W32HostConfig::Disk::number, findDrive);
}

std::vector<u32> volumeLetters() {
  W32HostConfig::Config c = W32HostConfig::load();
  return present<VolumeFacts>(c, c.volumes, &W32HostConfig::Volume::drive, findVolume);
}

// Empty when the drive is not configured or does not open.
std::string driveLocation(u32 number) {
  DriveFacts d;
  u32 e;
  if (!findDrive(W32HostConfig::load(), number, &d, &e)) return {};
  return driveTexts(d).location;
}

// openPath accepts this path again, since it ignores case; a change of the text here needs the
// same change in its prefix and suffix.
std::string diskInterfacePath(u32 number) {
  return cat("\\\\?\\tarvik#disk#", std::to_string(number), "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

std::string letterFolder(u32 letter) {
  W32HostConfig::Config c = W32HostConfig::load();
  const W32HostConfig::Folder* f = c.folder(letter);
  return f ? f->path : std::string();
}

// Called with a handle's mu held by writeDrive and lock(), so it must not call back into that
// handle. When the log file cannot be used, the line still goes to Debug::out.
void record(const std::string& line) {
  std::string l = cat("w32host: ", line, "\n");
  Debug::out(l.c_str());
  Ref<String> root = Settings::rootFolder();
  if (!root) return;
  std::string dir = std::string(root->chars()) + "/logs";
  (void)::mkdir(dir.c_str(), 0700);
  int fd = ::open((dir + "/w32host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = ::write(fd, l.data(), l.size());  // one write: lines of several processes never mix
  (void)n;
  ::close(fd);
}

}  // namespace W32Host
