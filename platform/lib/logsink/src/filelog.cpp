/*
 * Gathers what each thread writes until a line ends, then passes whole lines to a descriptor
 * opened for appending, moving to a new file when the size bound calls for it. One mutex covers
 * write and the destructor, and the helpers ending in Locked rely on the caller holding it. The
 * first failed write or reopen sets failed_, which is not cleared again, so later calls answer 0.
 */
#include "lib/logsink/filelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {
constexpr size_t kMaxPending = 64u << 10;

class FileLogStrm : public Object, public virtual OutStrm {
 public:
  std::string path;
  u32 limit = 0;

  bool openFile(bool append) {
    // O_APPEND puts each write at the file's current end, so two streams on one log do not
    // overwrite each other's bytes.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0644);
    return fd_ >= 0;
  }

  u32 write(const void* buf, u32 len) override {
    std::lock_guard<std::mutex> g(lock_);
    if (failed_ || fd_ < 0) return 0;
    if (len == 0) return 0;
    // Each thread's unfinished line waits apart, so that pieces of lines never mix.
    std::string& pending = pending_[Thd::currentId()];
    pending.append(static_cast<const char*>(buf), len);
    // Searching from the back finds the last complete line: after "def\r\nsecond", upto covers
    // "def\r\n" and "second" keeps waiting.
    size_t end = pending.rfind('\n');
    size_t upto = end == std::string::npos ? 0 : end + 1;
    if (upto == 0 && pending.size() >= kMaxPending) upto = pending.size();
    if (upto) {
      passOnLocked(pending.data(), upto);
      pending.erase(0, upto);
    }
    // Dropping empty buffers keeps the map from growing with each thread that ever wrote.
    if (pending.empty()) pending_.erase(Thd::currentId());
    return failed_ ? 0 : len;
  }

  ~FileLogStrm() override {
    std::lock_guard<std::mutex> g(lock_);
    // No newline is added to the leftovers, so a stream that appends later carries on the same
    // line.
    for (auto& [id, pending] : pending_)
      if (!failed_ && fd_ >= 0) passOnLocked(pending.data(), pending.size());
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // Writes whole lines, one at a time, each after the size check.
  void passOnLocked(const char* p, size_t n) {
    while (n > 0 && !failed_) {
      const void* nl = std::memchr(p, '\n', n);
      size_t line = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) + 1 : n;
      boundLocked(line);
      writeAllLocked(p, line);
      p += line;
      n -= line;
    }
  }

  void boundLocked(size_t line) {
    if (limit == 0) return;
    struct stat fs, ps;
    if (::fstat(fd_, &fs) != 0) return;
    // Another stream on the same log may have begun a new file: follow it.
    if (::stat(path.c_str(), &ps) != 0 || ps.st_ino != fs.st_ino || ps.st_dev != fs.st_dev) {
      reopenLocked();
      if (failed_ || ::fstat(fd_, &fs) != 0) return;
    }
    u64 have = static_cast<u64>(fs.st_size);
    // With limit 100 and 90 bytes in the file, a 30-byte line makes 120 and starts a new file. An
    // empty file takes a line of whatever length, as renaming it would gain nothing.
    if (have == 0 || have + line <= limit) return;
    std::string old = path + ".old";
    if (::rename(path.c_str(), old.c_str()) != 0) return;  // keep writing where we are
    reopenLocked();
  }

  void reopenLocked() {
    // There is no O_TRUNC here, because the file may be one that another stream has already begun
    // to fill. The old descriptor is closed only once the new one is open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      failed_ = true;
      return;
    }
    ::close(fd_);
    fd_ = fd;
  }

  void writeAllLocked(const char* p, size_t n) {
    while (n > 0) {
      ssize_t k = ::write(fd_, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        failed_ = true;
        Debug::out(("log file " + path + " cannot be written\n").c_str());
        return;
      }
      // A write may take only part of the bytes; the loop goes on with the rest.
      p += k;
      n -= static_cast<size_t>(k);
    }
  }

  std::mutex lock_;
  int fd_ = -1;
  bool failed_ = false;
  std::map<u32, std::string> pending_;  // by thread
};
}  // namespace

Ref<OutStrm> FileLog::out(const Ref<String>& name, bool append, u32 size) {
  if (!isValidServiceName(name)) return nullptr;
  Ref<String> root = Settings::rootFolder();
  if (!root) return nullptr;
  std::string folder = std::string(root->chars()) + "/logs";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
  Ref<FileLogStrm> s = makeRef<FileLogStrm>();
  if (!s) return nullptr;
  // openFile reads path, so it has to be set first.
  s->path = folder + "/" + name->chars();
  s->limit = size;
  if (!s->openFile(append)) return nullptr;
  return s;
}

Ref<OutStrm> FileLog::out(const char* name, bool append, u32 size) {
  return out(String::create(name), append, size);
}
