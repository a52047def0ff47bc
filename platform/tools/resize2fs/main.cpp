// bin/resize2fs: the system's resize2fs program. Runs the real resize2fs of e2fsprogs (by
// absolute path, with an argument vector; no shell) on a volume inside an image file or on a
// device, first running e2fsck -f -p when resize2fs asks for a check, turns its -p progress
// output into a percentage and serves it on the progress channel (see common.h).
//
// resize2fs sets the length of a regular file to the new size of the file system, whatever the
// "?offset=" I/O option says: run on a disk image it would cut off or extend the image at the
// wrong place. A volume inside an image file is therefore copied into a file of its own next to
// the image, resized and checked there, and only after a successful resize written back (the
// sectors that changed) at its place in the image. Block devices are resized in place, at the
// offset through the "?offset=" I/O option. A device text that names no file but a published
// block device (the interactive program's drives, such as "IDE010") is treated as an image: the
// volume is copied out through the block-device service into a private temporary file and the
// changed sectors are written back through the service.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "svc/disk/blockdev.h"

extern char** environ;

namespace {

constexpr const char* kResize2fs = "/sbin/resize2fs";
constexpr const char* kE2fsck = "/sbin/e2fsck";
constexpr u32 kFinalWaitMs = 30000;
constexpr size_t kKeptOutput = 65536;

// Runs the program with its standard output and error into a pipe; answers its exit status, or
// -1 when it did not start or ended by a signal. Output is kept (bounded) and fed to the parser.
int runTool(const std::vector<std::string>& argv, std::string& output, r2fs::ProgressParser* parser) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < kKeptOutput) output.append(buf, static_cast<size_t>(n));
    if (parser) parser->feed(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The device's size in bytes (image file or block device); 0 when it cannot be opened.
u64 deviceBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  return end > 0 ? static_cast<u64>(end) : 0;
}

// Runs resize2fs (and e2fsck -f -p first when it asks for it) on the target.
bool runResize(const std::string& target, u64 bytes, r2fs::ProgressServer& server) {
  std::string sizeArg = std::to_string(bytes / 512) + "s";  // 512-byte units of resize2fs
  r2fs::ProgressParser parser(server);
  std::string out;
  int rc = runTool({kResize2fs, "-p", target, sizeArg}, out, &parser);
  if (rc != 0 && out.find("e2fsck -f") != std::string::npos) {
    // resize2fs wants a checked file system first; -p repairs only what is safe without asking.
    std::fputs(out.c_str(), stderr);
    std::string check;
    int fsck = runTool({kE2fsck, "-f", "-p", target}, check, nullptr);
    std::fputs(check.c_str(), stderr);
    if (fsck != 0 && fsck != 1) {
      std::fprintf(stderr, "resize2fs: e2fsck -f ended with %d\n", fsck);
      return false;
    }
    out.clear();
    rc = runTool({kResize2fs, "-p", target, sizeArg}, out, &parser);
  }
  std::fputs(out.c_str(), stderr);
  return rc == 0;
}

bool preadAll(int fd, u8* buf, size_t n, u64 at) {
  while (n) {
    ssize_t r = pread(fd, buf, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {  // past the end: zeros
      std::memset(buf, 0, n);
      return true;
    }
    buf += r;
    at += static_cast<u64>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool pwriteAll(int fd, const u8* buf, size_t n, u64 at) {
  while (n) {
    ssize_t w = pwrite(fd, buf, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    at += static_cast<u64>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Byte access to the device that holds the volume.
class VolumeIo {
 public:
  virtual ~VolumeIo() = default;
  virtual bool read(u8* buf, size_t n, u64 at) = 0;
  virtual bool write(const u8* buf, size_t n, u64 at) = 0;
  virtual bool sync() = 0;
};

// An image file.
class FileIo : public VolumeIo {
 public:
  explicit FileIo(int fd) : fd_(fd) {}
  ~FileIo() override {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool read(u8* buf, size_t n, u64 at) override { return preadAll(fd_, buf, n, at); }
  bool write(const u8* buf, size_t n, u64 at) override { return pwriteAll(fd_, buf, n, at); }
  bool sync() override { return fsync(fd_) == 0; }

 private:
  int fd_;
};

// A published block device: transfers of whole blocks (reads of parts of blocks read the blocks
// around them; writes must cover whole blocks).
class ServiceIo : public VolumeIo {
 public:
  explicit ServiceIo(const Ref<BlockDev>& dev) : dev_(dev), bs_(dev ? dev->blockSize() : 0) {}
  u32 blockSize() const { return bs_; }
  u64 bytes() const { return bs_ && dev_->blockCount() <= ~u64{0} / bs_ ? dev_->blockCount() * bs_ : 0; }
  bool read(u8* buf, size_t n, u64 at) override {
    if (!bs_ || n == 0) return n == 0;
    u64 first = at / bs_, last = (at + n - 1) / bs_;
    if (last - first >= 0xFFFFFFFFu / bs_) return false;
    const u32 count = static_cast<u32>(last - first + 1);
    std::vector<u8> b(static_cast<size_t>(count) * bs_);
    if (dev_->read(first, count, b.data()) != count) return false;
    std::memcpy(buf, b.data() + (at - first * bs_), n);
    return true;
  }
  bool write(const u8* buf, size_t n, u64 at) override {
    if (!bs_ || at % bs_ || n % bs_ || n / bs_ > 0xFFFFFFFFu) return false;
    const u32 count = static_cast<u32>(n / bs_);
    return dev_->write(at / bs_, count, buf) == count;
  }
  bool sync() override { return true; }  // the service writes through

 private:
  Ref<BlockDev> dev_;
  u32 bs_;
};

// The byte size of the ext2/3/4 volume at start; 0 when there is none.
u64 volumeBytes(VolumeIo& io, u64 start) {
  u8 sb[1024];
  if (!io.read(sb, sizeof sb, start + 1024)) return 0;
  if (le::get16(sb + 0x38) != 0xEF53) return 0;
  u32 logBs = le::get32(sb + 0x18);
  if (logBs > 6) return 0;
  u64 blocks = le::get32(sb + 0x04);
  if (le::get32(sb + 0x60) & 0x80) blocks |= static_cast<u64>(le::get32(sb + 0x150)) << 32;
  return blocks * (1024u << logBs);
}

// Copies the volume at start (of a device of have bytes) into the new file tmp (opened as
// copyFd), resizes the copy and writes the changed sectors back.
bool resizeCopy(VolumeIo& device, u64 have, u64 start, u64 bytes, const std::string& tmp, int copyFd,
                r2fs::ProgressServer& server) {
  FileIo copy(copyFd);
  if (!copy.ok()) return false;
  struct Unlink {
    std::string path;
    ~Unlink() { unlink(path.c_str()); }
  } unlinkTmp{tmp};
  u64 old = volumeBytes(device, start);
  if (old == 0 || old > have - start) {
    std::fprintf(stderr, "resize2fs: no ext2/3/4 volume at the offset\n");
    return false;
  }
  constexpr size_t kChunk = 1 << 20;
  std::vector<u8> buf(kChunk), cur(kChunk);
  if (ftruncate(copyFd, static_cast<off_t>(old)) != 0) return false;
  for (u64 off = 0; off < old; off += kChunk) {
    size_t n = static_cast<size_t>(std::min<u64>(kChunk, old - off));
    if (!device.read(buf.data(), n, start + off)) return false;
    bool zero = std::all_of(buf.begin(), buf.begin() + static_cast<long>(n), [](u8 b) { return b == 0; });
    if (!zero && !copy.write(buf.data(), n, off)) return false;  // holes stay holes
  }
  if (!copy.sync()) return false;
  if (!runResize(tmp, bytes, server)) return false;
  for (u64 off = 0; off < bytes; off += kChunk) {
    size_t n = static_cast<size_t>(std::min<u64>(kChunk, bytes - off));
    if (!copy.read(buf.data(), n, off) || !device.read(cur.data(), n, start + off)) return false;
    if (std::memcmp(buf.data(), cur.data(), n) != 0 && !device.write(buf.data(), n, start + off)) {
      std::fprintf(stderr, "resize2fs: writing back failed at byte %llu\n",
                   static_cast<unsigned long long>(start + off));
      return false;
    }
  }
  return device.sync();
}

// A volume inside an image file: the copy lies next to the image.
bool resizeInImage(const r2fs::Args& a, u64 start, u64 bytes, r2fs::ProgressServer& server) {
  FileIo image(open(a.device.c_str(), O_RDWR | O_CLOEXEC));
  if (!image.ok()) return false;
  std::string tmp = a.device + ".resize2fs-" + std::to_string(getpid()) + ".tmp";
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return resizeCopy(image, deviceBytes(a.device), start, bytes, tmp, fd, server);
}

// The volume's first byte and its new size in bytes, from the arguments' sectors; false when
// they overflow or run past a device of have bytes.
bool byteRange(const r2fs::Args& a, u64 have, u64* start, u64* bytes) {
  if (a.offset > 0xFFFFFFFFFFFFFFFFull / a.sectorSize || a.size > 0xFFFFFFFFFFFFFFFFull / a.sectorSize)
    return false;
  *start = a.offset * a.sectorSize;
  *bytes = a.size * a.sectorSize;
  if (*start > have || *bytes > have - *start) {
    std::fprintf(stderr, "resize2fs: the new size runs past the end of %s\n", a.device.c_str());
    return false;
  }
  return true;
}

// A volume on a published block device: the copy is a private temporary file.
bool resizeOnService(const r2fs::Args& a, r2fs::ProgressServer& server) {
  ServiceIo device(BlockDev::create(S(a.device.c_str())));
  if (!device.blockSize()) {
    std::fprintf(stderr, "resize2fs: %s is no image file or block device\n", a.device.c_str());
    return false;
  }
  if (device.blockSize() != a.sectorSize) {
    std::fprintf(stderr, "resize2fs: %s has blocks of %u bytes, not %u\n", a.device.c_str(),
                 device.blockSize(), a.sectorSize);
    return false;
  }
  u64 start = 0, bytes = 0;
  const u64 have = device.bytes();
  if (!byteRange(a, have, &start, &bytes)) return false;
  const char* dir = std::getenv("TMPDIR");
  std::string tmp = std::string(dir && *dir == '/' ? dir : "/var/tmp") + "/tarvik-resize2fs-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // a new file of this user's alone (0600)
  if (fd < 0) return false;
  return resizeCopy(device, have, start, bytes, tmp, fd, server);
}

bool resize(const r2fs::Args& a, r2fs::ProgressServer& server) {
  struct stat st;
  // A plain name (no folder) that is no file here is a published block device.
  if (a.device.find('/') == std::string::npos && stat(a.device.c_str(), &st) != 0)
    return resizeOnService(a, server);
  if (stat(a.device.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    std::fprintf(stderr, "resize2fs: %s is no image file or block device\n", a.device.c_str());
    return false;
  }
  u64 start = 0, bytes = 0;
  if (!byteRange(a, deviceBytes(a.device), &start, &bytes)) return false;
  if (S_ISREG(st.st_mode)) return resizeInImage(a, start, bytes, server);
  // The device text holds no "?" (checked), so the one added here is the only I/O-option
  // separator the tools see.
  std::string target = a.device;
  if (start) target += "?offset=" + std::to_string(start);
  return runResize(target, bytes, server);
}

}  // namespace

int main(int argc, char** argv) {
  r2fs::Args a;
  if (!r2fs::parseArgs(argc, argv, a)) return 2;
  r2fs::ProgressServer server;
  if (!server.start(a.channel)) {
    std::fprintf(stderr, "resize2fs: cannot serve channel %s\n", a.channel.c_str());
    return 3;
  }
  bool ok = resize(a, server);
  server.finish(ok ? 100 : (server.state() & 0xFFFF) | r2fs::kFailed, kFinalWaitMs);
  return ok ? 0 : 1;
}
