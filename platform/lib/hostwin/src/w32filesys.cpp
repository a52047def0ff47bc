/*
 * Serves Windows paths out of Linux folders. parsePath splits and checks a path, then walk opens
 * one folder after another from the drive's root, so what follows works on a descriptor and a leaf
 * name instead of a path string. open files the result as a Handle under a number, and later calls
 * fetch it with get, whose shared pointer keeps the descriptors open even if another thread closes
 * the number meanwhile. lock_ guards the handle table and also serialises attribute file rewrites;
 * drives_ is filled in create and only read afterwards, so it needs no lock.
 */
#include "lib/hostwin/w32filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/hostwin/hostconfig.h"

namespace {

constexpr char kAttrFile[] = ".w32attributes";
constexpr char kAttrTemp[] = ".w32attributes.new";
// Counted in bytes of the project code page, before the conversion to UTF-8.
constexpr u32 kMaxComponent = 255;
constexpr u32 kMaxAttrFile = 1u << 20;

// An fd that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The source is left at -1, so each descriptor has one owner and is closed once.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      // Closes the descriptor held so far; walk relies on this to drop each folder as it steps
      // into the next.
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  bool ok() const { return fd >= 0; }
};

// Tests only the first n characters, so one call with kAttrFile matches kAttrTemp too. Only a is
// folded; b must be lower case already.
bool lowerEquals(const std::string& a, const char* b, size_t n) {
  if (a.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A name Windows would take for one component, as UTF-8 for the host; false when refused.
bool component(const char* bytes, u32 len, std::string* utf8) {
  if (len == 0 || len > kMaxComponent) return false;
  std::string raw(bytes, len);
  if (raw == "." || raw == "..") return false;
  for (char ch : raw) {
    u8 c = static_cast<u8>(ch);
    // Compared unsigned, since a byte such as 0xE4 may be negative as a char and would be refused.
    // The first test also catches a zero byte, which strchr would find as its terminator.
    if (c < 0x20 || std::strchr("<>:\"/\\|?*", ch)) return false;
  }
  // The attribute store and its temporary file are never reachable by name.
  if (lowerEquals(raw, kAttrFile, sizeof kAttrFile - 1)) return false;
  *utf8 = CodePage::toUtf8(bytes, len);
  return true;
}

bool driveLetter(char c, u32* drive) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  *drive = static_cast<u32>(c - 'A');
  return true;
}

// "X:" or "X:\" (the root, no components) or "X:\a\b\c".
bool parsePath(const Ref<String>& path, u32* drive, std::vector<std::string>* parts) {
  if (!path) return false;
  const char* p = path->chars();
  u32 n = path->length();
  // A length that differs from strlen means an embedded zero byte, where the host calls would cut
  // the name short.
  if (std::strlen(p) != n || n < 2 || p[1] != ':' || !driveLetter(p[0], drive)) return false;
  parts->clear();
  if (n == 2 || (n == 3 && p[2] == '\\')) return true;
  if (p[2] != '\\') return false;
  u32 from = 3;
  // Runs to i == n so that the last component is closed by the end of the text. "C:\a\b" has n =
  // 6: i = 4 yields "a", i = 6 yields "b". A trailing backslash leaves an empty last component,
  // which is refused.
  for (u32 i = 3; i <= n; ++i) {
    if (i < n && p[i] != '\\') continue;
    std::string c;
    if (!component(p + from, i - from, &c)) return false;
    parts->push_back(c);
    from = i + 1;
  }
  return true;
}

bool isDir(int dirfd, const std::string& name) {
  struct stat st;
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The attribute lines of a folder: name -> bits (1 read-only, 2 hidden).
std::map<std::string, u32> readAttrs(int dirfd) {
  std::map<std::string, u32> out;
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the check for a regular file
  // then turns it away.
  Fd f(::openat(dirfd, kAttrFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!f.ok()) return out;
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAttrFile) return out;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(f.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // The shortest line is two flags, a blank and a one-character name. "RH a b.img" gives bits 3
    // for "a b.img": the name is all from offset 3, blanks included.
    if (line.size() < 4 || line[2] != ' ') continue;
    u32 bits = (line[0] == 'R' ? 1u : 0u) | (line[1] == 'H' ? 2u : 0u);
    if (bits) out[line.substr(3)] = bits;
  }
  return out;
}

// Writes the whole map to the temporary file, flushes it and renames it over the store, so a
// reader sees the old lines or the new ones, not a part. Entries with no bits get no line, which
// is how clearing both attributes removes an entry. All callers hold lock_, as they share the
// temporary name.
bool writeAttrs(int dirfd, const std::map<std::string, u32>& attrs) {
  std::string text;
  for (const auto& [name, bits] : attrs) {
    if (!bits) continue;
    text += (bits & 1) ? 'R' : '-';
    text += (bits & 2) ? 'H' : '-';
    text += ' ';
    text += name;
    text += '\n';
  }
  Fd f(::openat(dirfd, kAttrTemp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!f.ok()) return false;
  if (::pwrite(f.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ::fsync(f.fd) != 0)
    return false;
  f.reset();
  return ::renameat(dirfd, kAttrTemp, dirfd, kAttrFile) == 0;
}

u32 attrsOf(int dirfd, const std::string& name) {
  std::map<std::string, u32> a = readAttrs(dirfd);
  auto it = a.find(name);
  return it == a.end() ? 0 : it->second;
}

}  // namespace

// Shared by open_ and the calls now using it; the descriptors close when the last reference goes.
struct W32FileSys::Handle {
  Fd fd;
  Fd parent;         // the folder that holds the entry; -1 for a drive's root
  std::string leaf;  // its name there (UTF-8)
  bool folder = false;
  std::vector<Ref<W32DirEntry>> listing;
};

Ref<W32FileSys> W32FileSys::create() {
  Ref<W32FileSys> fs(new (std::nothrow) W32FileSys());
  if (!fs) return nullptr;
  W32HostConfig::Config c = W32HostConfig::load();
  for (const W32HostConfig::Folder& f : c.folders)
    if (f.drive < 26 && !f.path.empty()) fs->drives_[f.drive] = f.path;
  return fs;
}

// Index 2 gives "C:".
Ref<String> W32FileSys::driveRoot(u32 index) {
  if (index > 25) return nullptr;
  char t[3] = {static_cast<char>('A' + index), ':', 0};
  return String::create(t);
}

W32FileSys::~W32FileSys() = default;

std::string W32FileSys::driveFolder(u32 drive) const {
  auto it = drives_.find(drive);
  return it == drives_.end() ? std::string() : it->second;
}

namespace {
// Opens the drive's folder and walks to the folder that holds the last component, following no
// symbolic link. With no components the root itself comes back (leaf empty).
bool walk(const std::string& root, const std::vector<std::string>& parts, Fd* parent,
          std::string* leaf) {
  // driveFolder answers an empty string for a drive that is not configured.
  if (root.empty()) return false;
  Fd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.ok()) return false;
  // Stops before the last component: for "C:\a\b\c" it opens a, then b, and leaves "c" as the
  // leaf. O_NOFOLLOW covers only the final name of an openat, hence one call per component.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(at.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return false;
    at = std::move(next);
  }
  *parent = std::move(at);
  *leaf = parts.empty() ? std::string() : parts.back();
  return true;
}
}  // namespace

u32 W32FileSys::open(const Ref<String>& path, u32 kind, u32 writable) {
  u32 drive = 0;
  std::vector<std::string> parts;
  if ((kind != kFolder && kind != kFile) || !parsePath(path, &drive, &parts)) return 0;
  auto h = std::make_shared<Handle>();
  Fd parent;
  std::string leaf;
  if (!walk(driveFolder(drive), parts, &parent, &leaf)) return 0;
  // The path names the drive's root. h->parent stays at -1, by which setAttributes knows a root
  // and refuses it.
  if (leaf.empty()) {
    if (kind != kFolder) return 0;
    h->fd = std::move(parent);
  } else if (kind == kFolder) {
    h->fd = Fd(::openat(parent.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!h->fd.ok()) return 0;
    h->parent = std::move(parent);
  } else {
    if (writable && (attrsOf(parent.fd, leaf) & 1)) return 0;  // read-only, as on Windows
    // O_NONBLOCK and O_NOCTTY make opening a FIFO or terminal harmless until fstat has shown a
    // regular file; the non-blocking flag is then cleared.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    h->fd = Fd(::openat(parent.fd, leaf.c_str(), flags));
    struct stat st;
    if (!h->fd.ok() || ::fstat(h->fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    ::fcntl(h->fd.fd, F_SETFL, ::fcntl(h->fd.fd, F_GETFL) & ~O_NONBLOCK);
    h->parent = std::move(parent);
  }
  h->leaf = leaf;
  h->folder = kind == kFolder;
  if (h->folder) {
    // closedir closes the descriptor given to fdopendir, so the listing works on a duplicate and
    // h->fd stays open for create.
    Fd copy(::dup(h->fd.fd));
    DIR* d = copy.ok() ? ::fdopendir(copy.fd) : nullptr;
    if (!d) return 0;
    // The directory stream owns the descriptor from here on. The duplicate shares its read
    // position with h->fd, hence the rewind.
    copy.release();
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || lowerEquals(n, kAttrFile, sizeof kAttrFile - 1)) continue;
      struct stat st;
      // An entry that vanished since readdir is skipped. Symbolic links are examined as
      // themselves, so the type check below drops them.
      if (::fstatat(h->fd.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      bool exact = false;
      Ref<String> name = CodePage::fromUtf8(n.data(), static_cast<u32>(n.size()), &exact);
      std::string back;
      // Names that would not open again by the name listed are left out.
      if (!name || !exact || !component(name->chars(), name->length(), &back) || back != n) continue;
      Ref<W32DirEntry> entry(new (std::nothrow) W32DirEntry(
          name, S_ISREG(st.st_mode) ? static_cast<u64>(st.st_size) : 0, S_ISDIR(st.st_mode)));
      if (entry) h->listing.push_back(entry);
    }
    ::closedir(d);
    std::sort(h->listing.begin(), h->listing.end(),
              [](const Ref<W32DirEntry>& a, const Ref<W32DirEntry>& b) {
                return a->name()->compare(*b->name()) < 0;
              });
  }
  // Taken only now, so slow folder reads do not hold up other handles. Numbering skips 0 after a
  // wrap, and numbers still open.
  std::lock_guard<std::mutex> g(lock_);
  while (next_ == 0 || open_.count(next_)) ++next_;
  u32 id = next_++;
  open_[id] = h;
  return id;
}

// Takes lock_ itself, and the mutex is not recursive, so callers must not hold it.
std::shared_ptr<W32FileSys::Handle> W32FileSys::get(u32 handle) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : it->second;
}

bool W32FileSys::create(u32 folder, const Ref<String>& name, u32 kind) {
  std::shared_ptr<Handle> h = get(folder);
  std::string n;
  if (!h || !h->folder || !name || !component(name->chars(), name->length(), &n)) return false;
  if (kind == kFolder) {
    if (::mkdirat(h->fd.fd, n.c_str(), 0755) == 0) return true;
    // EEXIST is also reported for a file or link of that name, so the kind is checked.
    return errno == EEXIST && isDir(h->fd.fd, n);
  }
  if (kind != kFile) return false;
  // Without O_EXCL or O_TRUNC an existing file opens with its contents untouched.
  Fd f(::openat(h->fd.fd, n.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  struct stat st;
  return f.ok() && ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode);
}

void W32FileSys::close(u32 handle) {
  // Declared outside the locked block, so that if this is the last reference the descriptors close
  // after lock_ is released.
  std::shared_ptr<Handle> h;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = open_.find(handle);
    if (it == open_.end()) return;
    h = it->second;
    open_.erase(it);
  }
}

u32 W32FileSys::read(u32 file, u64 position, u32 count, void* buffer) {
  std::shared_ptr<Handle> h = get(file);
  // Keeps position + count within off_t; written as a subtraction because the sum could wrap.
  if (!h || h->folder || !buffer || position > static_cast<u64>(INT64_MAX) - count) return 0;
  u32 done = 0;
  while (done < count) {
    ssize_t r = ::pread(h->fd.fd, static_cast<u8*>(buffer) + done, count - done,
                        static_cast<off_t>(position + done));
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the file. Reading 100 bytes at 450 of a 512-byte file moves 62, then gets
    // 0 and returns 62.
    if (r <= 0) break;
    done += static_cast<u32>(r);
  }
  return done;
}

u32 W32FileSys::write(u32 file, u64 position, u32 count, const void* buffer) {
  std::shared_ptr<Handle> h = get(file);
  // Same bound as in read. A write past the end extends the file; on a handle opened without
  // writable pwrite fails and the result is 0.
  if (!h || h->folder || !buffer || position > static_cast<u64>(INT64_MAX) - count) return 0;
  u32 done = 0;
  while (done < count) {
    ssize_t r = ::pwrite(h->fd.fd, static_cast<const u8*>(buffer) + done, count - done,
                         static_cast<off_t>(position + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<u32>(r);
  }
  return done;
}

u64 W32FileSys::size(u32 file) {
  std::shared_ptr<Handle> h = get(file);
  struct stat st;
  // 0 stands for failure as well as for an empty file.
  if (!h || h->folder || ::fstat(h->fd.fd, &st) != 0) return 0;
  return static_cast<u64>(st.st_size);
}

bool W32FileSys::setSize(u32 file, u64 size) {
  std::shared_ptr<Handle> h = get(file);
  // Larger values would turn negative as off_t. Growth reads back as zeros.
  if (!h || h->folder || size > static_cast<u64>(INT64_MAX)) return false;
  return ::ftruncate(h->fd.fd, static_cast<off_t>(size)) == 0;
}

u32 W32FileSys::entryCount(u32 folder) {
  std::shared_ptr<Handle> h = get(folder);
  return h && h->folder ? static_cast<u32>(h->listing.size()) : 0;
}

Ref<W32DirEntry> W32FileSys::entry(u32 folder, u32 index) {
  std::shared_ptr<Handle> h = get(folder);
  if (!h || !h->folder || index >= h->listing.size()) return nullptr;
  return h->listing[index];
}

bool W32FileSys::space(const Ref<String>& root, u64* total, u64* free) {
  u32 drive = 0;
  std::vector<std::string> parts;
  if (!parsePath(root, &drive, &parts) || !parts.empty()) return false;
  std::string folder = driveFolder(drive);
  struct statvfs st;
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return false;
  // Both counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. f_bavail leaves
  // out blocks reserved for privileged users.
  if (total) *total = static_cast<u64>(st.f_blocks) * st.f_frsize;
  if (free) *free = static_cast<u64>(st.f_bavail) * st.f_frsize;
  return true;
}

bool W32FileSys::setAttributes(u32 handle, u32 readOnly, u32 hidden) {
  std::shared_ptr<Handle> h = get(handle);
  if (!h || !h->parent.ok()) return false;
  std::lock_guard<std::mutex> g(lock_);  // one attribute file rewrite at a time
  std::map<std::string, u32> a = readAttrs(h->parent.fd);
  // Replaces both bits at once; a caller changing one must pass the other's present value too.
  a[h->leaf] = (readOnly ? 1u : 0u) | (hidden ? 2u : 0u);
  return writeAttrs(h->parent.fd, a);
}

bool W32FileSys::getAttributes(const Ref<String>& path, bool* readOnly, bool* hidden) {
  u32 drive = 0;
  std::vector<std::string> parts;
  Fd parent;
  std::string leaf;
  if (!parsePath(path, &drive, &parts) || parts.empty() ||
      !walk(driveFolder(drive), parts, &parent, &leaf))
    return false;
  struct stat st;
  // The entry itself must exist; a line left in the store for a missing name does not count.
  if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  u32 bits = attrsOf(parent.fd, leaf);
  if (readOnly) *readOnly = bits & 1;
  if (hidden) *hidden = bits & 2;
  return true;
}

bool W32FileSys::replace(const Ref<String>& from, const Ref<String>& to) {
  u32 d1 = 0, d2 = 0;
  std::vector<std::string> p1, p2;
  // Both paths need a component, as a drive's root cannot be moved or replaced.
  if (!parsePath(from, &d1, &p1) || !parsePath(to, &d2, &p2) || d1 != d2 || p1.empty() ||
      p2.empty())
    return false;
  Fd fromDir, toDir;
  std::string fromLeaf, toLeaf;
  std::string root = driveFolder(d1);
  if (!walk(root, p1, &fromDir, &fromLeaf) || !walk(root, p2, &toDir, &toLeaf)) return false;
  Fd f(::openat(fromDir.fd, fromLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  // The flush must come before the rename, or a crash could leave the new name on data not yet
  // written.
  if (!f.ok() || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fsync(f.fd) != 0) return false;
  f.reset();
  // Held from the read-only check through the attribute rewrites, so setAttributes cannot change
  // either store in between.
  std::lock_guard<std::mutex> g(lock_);
  if (attrsOf(toDir.fd, toLeaf) & 1) return false;  // a read-only target is not replaced
  u32 bits = attrsOf(fromDir.fd, fromLeaf);
  if (::renameat(fromDir.fd, fromLeaf.c_str(), toDir.fd, toLeaf.c_str()) != 0) return false;
  ::fsync(toDir.fd);
  // Both folders may be the same one, so the first store is rewritten before the second is read;
  // otherwise the second write would bring the old name's line back.
  std::map<std::string, u32> a = readAttrs(fromDir.fd);
  if (a.erase(fromLeaf)) writeAttrs(fromDir.fd, a);
  std::map<std::string, u32> b = readAttrs(toDir.fd);
  // A missing line reads as 0, so moving an unmarked file onto an unmarked name writes nothing.
  // Otherwise the moved file's bits replace those of the old target, such as a hidden mark.
  if (b[toLeaf] != bits) {
    b[toLeaf] = bits;
    writeAttrs(toDir.fd, b);
  }
  return true;
}

bool W32FileSys::flush(u32 file) {
  std::shared_ptr<Handle> h = get(file);
  return h && !h->folder && ::fsync(h->fd.fd) == 0;
}
