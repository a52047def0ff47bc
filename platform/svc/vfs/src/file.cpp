/*
 * Maps platform paths to host paths and works on files and folders through POSIX calls. Each path
 * goes through components() before the root folder is put in front, so a refused path reaches no
 * open or mkdir. A File keeps its own position in pos_ and hands it to pread and pwrite, leaving
 * the descriptor's offset unused. A Directory reads its whole listing while opening and holds no
 * descriptor afterwards.
 */
#include "svc/vfs/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {
// Splits the platform path into checked components; false when it is refused.
bool components(const Ref<String>& path, std::vector<std::string>& out) {
  if (!path) return false;
  const char* p = path->chars();
  // An embedded NUL makes strlen fall short of length(), and the path is refused.
  if (std::strlen(p) != path->length()) return false;
  std::string cur;
  for (u32 i = 0; i <= path->length(); ++i) {
    // One step past the end supplies a '/' that closes the last component: "/logs//x" gives "logs"
    // and "x", the empty pieces being dropped.
    char c = i < path->length() ? p[i] : '/';
    if (c == '/') {
      if (cur == "..") return false;
      if (!cur.empty() && cur != ".") out.push_back(cur);
      cur.clear();
      continue;
    }
    if (c == '\\' || static_cast<u8>(c) < 0x20) return false;
    cur += c;
  }
  return true;
}

bool hostPath(const Ref<String>& path, std::string& out) {
  std::vector<std::string> parts;
  if (!components(path, parts)) return false;
  Ref<String> root = Settings::rootFolder();
  if (!root) return false;
  out = root->chars();
  for (const std::string& s : parts) out += "/" + s;
  return true;
}
}  // namespace

Ref<String> vfsHostPath(const Ref<String>& path) {
  std::string p;
  return hostPath(path, p) ? String::create(p.c_str()) : nullptr;
}

Ref<File> File::open(const char* path, bool writable) {
  return open(String::create(path), writable);
}
Ref<File> File::create(const char* path) { return create(String::create(path)); }

Ref<File> File::open(const Ref<String>& path, bool writable) {
  std::string p;
  if (!hostPath(path, p)) return nullptr;
  Ref<File> f(new (std::nothrow) File());
  if (!f) return nullptr;
  // O_NONBLOCK: a FIFO or device under the root must not hold the caller at open; only regular
  // files are taken.
  f->fd_ = ::open(p.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (f->fd_ < 0) return nullptr;
  struct stat st;
  // Returning here drops the only reference, and the destructor closes the descriptor.
  if (::fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  ::fcntl(f->fd_, F_SETFL, ::fcntl(f->fd_, F_GETFL) & ~O_NONBLOCK);
  f->writable_ = writable;
  return f;
}

Ref<File> File::create(const Ref<String>& path) {
  std::string p;
  if (!hostPath(path, p)) return nullptr;
  Ref<File> f(new (std::nothrow) File());
  if (!f) return nullptr;
  f->fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (f->fd_ < 0) return nullptr;
  struct stat st;
  if (::fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  f->writable_ = true;
  return f;
}

u32 File::read(void* buf, u32 count) {
  if (fd_ < 0 || !buf) return 0;
  u32 done = 0;
  u8* p = static_cast<u8*>(buf);
  // Short reads are continued until count is met or the file ends, and an interrupted call is
  // repeated. An error after some bytes still answers those bytes, with pos_ just behind them.
  while (done < count) {
    ssize_t k = ::pread(fd_, p + done, count - done, static_cast<off_t>(pos_));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += static_cast<u32>(k);
    pos_ += static_cast<u64>(k);
  }
  return done;
}

u32 File::write(const void* buf, u32 count) {
  if (fd_ < 0 || !writable_ || !buf) return 0;
  u32 done = 0;
  const u8* p = static_cast<const u8*>(buf);
  while (done < count) {
    ssize_t k = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(pos_));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += static_cast<u32>(k);
    // pos_ moves only by what was written, so after a partial write the caller can carry on from
    // position().
    pos_ += static_cast<u64>(k);
  }
  return done;
}

u64 File::size64() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<u64>(st.st_size);
}

u32 File::size() {
  u64 s = size64();
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(s);
}

bool File::seek(u64 position) {
  // The limit keeps the position from turning negative as a signed 64-bit offset. Positions past
  // the end of the file are accepted.
  if (fd_ < 0 || position > static_cast<u64>(INT64_MAX)) return false;
  pos_ = position;
  return true;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second close, such as the destructor's, does nothing.
  fd_ = -1;
}

File::~File() { close(); }

Ref<Directory> Directory::open(const char* path, bool create) {
  return open(String::create(path), create);
}

Ref<Directory> Directory::open(const Ref<String>& path, bool create) {
  std::vector<std::string> parts;
  if (!components(path, parts)) return nullptr;
  Ref<String> root = Settings::rootFolder();
  if (!root) return nullptr;
  std::string p = root->chars();
  for (const std::string& s : parts) {
    p += "/" + s;
    // The path grows by one component per round, so parents are made before children. EEXIST is no
    // failure here; if the existing thing is not a folder, O_DIRECTORY makes the open below fail.
    if (create && ::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds, so this branch closes it itself;
  // later exits use closedir.
  if (!d) {
    ::close(fd);
    return nullptr;
  }
  Ref<Directory> dir(new (std::nothrow) Directory());
  if (!dir) {
    ::closedir(d);
    return nullptr;
  }
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    Ref<DirEntry> en(new (std::nothrow) DirEntry());
    if (!en) break;
    en->name_ = String::create(e->d_name);
    struct stat st;
    // Flags of 0 follow symbolic links, so a link to a folder lists as a folder. When the call
    // fails, as for a dangling link, the entry stays listed as a non-folder of size 0.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
      en->dir_ = S_ISDIR(st.st_mode);
      en->size_ = S_ISREG(st.st_mode) ? static_cast<u64>(st.st_size) : 0;
    }
    dir->entries_.push_back(en);
  }
  ::closedir(d);
  std::sort(dir->entries_.begin(), dir->entries_.end(),
            [](const Ref<DirEntry>& a, const Ref<DirEntry>& b) {
              return a->name()->compare(*b->name()) < 0;
            });
  return dir;
}
