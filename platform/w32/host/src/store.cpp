// The layer's files: the lock files of the drives in the runtime folder, the shadow-copy store
// under the root folder, and the byte-range locks between handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace W32Host {
namespace {
// Makes the folder below base and returns its path, or an empty string on failure. mkdir creates
// just the last level, so base itself must exist.
std::string subFolder(const Ref<String>& base, const char* name) {
  if (!base) return {};
  std::string dir = std::string(base->chars()).append("/").append(name);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  // EEXIST also comes back when a plain file holds the name, so the path must prove to be a
  // folder.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

// Repeats a call that a signal interrupted; a waiting lock would otherwise fail though nobody
// refused the range.
bool lockCall(int fd, int cmd, struct flock* fl) {
  for (;;) {
    if (::fcntl(fd, cmd, fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}
}  // namespace

std::string stateFolder() { return subFolder(Settings::runtimeFolder(), "w32host"); }
std::string shadowFolder() { return subFolder(Settings::rootFolder(), "w32shadow"); }

int openLockFile(const std::string& key) {
  std::string dir = stateFolder();
  if (dir.empty() || key.empty()) return -1;
  std::string path = dir + "/" + key + ".lock";
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

bool rangeLock(int fd, short type, u64 start, u64 length, bool wait) {
  // fcntl takes length 0 as "up to the end of the file", so it is refused. The last test keeps
  // start + length within INT64_MAX without a sum that could wrap.
  if (fd < 0 || length == 0 || start > static_cast<u64>(INT64_MAX) ||
      length > static_cast<u64>(INT64_MAX) - start)
    return false;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  // OFD locks belong to the open file description, not to the process, so two opens within one
  // process conflict too. They require l_pid to be 0, which the cleared struct provides.
  return lockCall(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
}

bool rangeTaken(int fd, short type, u64 start, u64 length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  if (fd < 0 || !lockCall(fd, F_OFD_GETLK, &fl)) return true;  // unknown counts as taken
  // F_OFD_GETLK overwrites fl with a conflicting lock, or sets F_UNLCK if there is none. Locks
  // held through fd itself do not conflict.
  return fl.l_type != F_UNLCK;
}

namespace {
// The whole transfer, piece by piece as the kernel takes it; false when it stops short.
template <class Buf, class Call>
bool whole(Buf* p, u64 length, u64 offset, Call call) {
  while (length > 0) {
    ssize_t n = call(p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<u64>(n);
    offset += static_cast<u64>(n);
  }
  return true;
}
}  // namespace

bool readAll(int fd, void* buf, u64 length, u64 offset) {
  return whole(static_cast<u8*>(buf), length, offset,
               [fd](u8* p, u64 n, off_t at) { return ::pread(fd, p, n, at); });
}

bool writeAll(int fd, const void* buf, u64 length, u64 offset) {
  return whole(static_cast<const u8*>(buf), length, offset,
               [fd](const u8* p, u64 n, off_t at) { return ::pwrite(fd, p, n, at); });
}

}  // namespace W32Host
