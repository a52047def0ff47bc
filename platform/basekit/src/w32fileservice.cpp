// The hosted runtime's file service over the files of this machine.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "basekit/sys.h"
#include "basekit/w32services.h"

// Maps the handles given to callers to file descriptors. Handles start at 1 because open and
// create return 0 for failure.
struct W32FileService::Open {
  std::map<u32, int> fds;
  u32 next = 1;
};

Ref<W32FileService> W32ServiceDirectory::createFileService() {
  // The service exists only while the hosted flag is on; the flag is read here, not on later
  // calls.
  if (Sys::info(40) == 0) return nullptr;
  Ref<W32FileService> s(new (std::nothrow) W32FileService());
  if (!s) return nullptr;
  s->files_ = new (std::nothrow) W32FileService::Open();
  // The Ref drops the half-made service, whose destructor returns early when files_ is null.
  if (!s->files_) return nullptr;
  return s;
}

W32FileService::~W32FileService() {
  if (!files_) return;
  // Descriptors that the caller left open are closed with the service.
  for (auto& f : files_->fds) ::close(f.second);
  delete files_;
}

namespace {
// Takes over the descriptor and returns its handle; a negative descriptor gives 0. After the
// counter wraps, numbers still in the table are stepped over, so a handle held for long is not
// overwritten.
u32 adopt(std::map<u32, int>& fds, u32& next, int fd) {
  if (fd < 0) return 0;
  if (next == 0) next = 1;
  while (fds.count(next)) ++next;
  const u32 h = next++;
  fds[h] = fd;
  return h;
}
}  // namespace

u32 W32FileService::open(const char* path) {
  if (!files_ || !path || !*path) return 0;
  // O_NONBLOCK: a FIFO must not hold the caller; only regular files are taken.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  // The check looks at the open descriptor and not at the path, so the file judged is the file
  // that was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  return adopt(files_->fds, files_->next, fd);
}

u32 W32FileService::create(const char* path) {
  if (!files_ || !path || !*path) return 0;
  // O_EXCL: nothing that exists under the name (file, link, device) is ever opened.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  return adopt(files_->fds, files_->next, fd);
}

void W32FileService::close(u32 handle) {
  if (!files_) return;
  auto it = files_->fds.find(handle);
  // An unknown handle is ignored, and erasing the entry makes a second close do nothing.
  if (it == files_->fds.end()) return;
  ::close(it->second);
  files_->fds.erase(it);
}

// Returns the number of bytes written, which is less than count after an error. A handle from open
// is read-only, so writing through it gives 0.
u32 W32FileService::write(u32 handle, const void* bytes, u32 count) {
  if (!files_ || !bytes) return 0;
  auto it = files_->fds.find(handle);
  if (it == files_->fds.end()) return 0;
  const char* p = static_cast<const char*>(bytes);
  u32 done = 0;
  while (done < count) {
    ssize_t n = ::write(it->second, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<u32>(n);
  }
  return done;
}
