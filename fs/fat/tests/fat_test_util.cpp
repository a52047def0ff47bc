/*
 * Runs mkfs.vfat, fsck.fat and the mtools programs as child processes on image files of the host,
 * and turns their exit status and text into answers the tests can check. The methods of Image that
 * call a tool go through run(), and the mtools ones share one environment. openDev, sliceDev,
 * readAll and writeAll go the other way, through the FAT code under test, so each side can judge
 * what the other wrote. An image needs create() before mkfs(), as mkfs.vfat takes the volume's
 * size from the file unless told otherwise.
 */
#include "fat_test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fattest {

// Answers -1 when the pipe or fork fails or a signal ends the child, and 127 when execv can't
// start the program.
int run(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Both streams share one pipe, so a tool's error messages land in the same text as its output.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    // With no input to read, a tool that asks a question meets end of file instead of waiting at
    // the terminal.
    int nul = ::open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    // putenv keeps the pointer it is given; env outlives the call to execv, and only the child's
    // environment changes.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, whose
    // pending output would otherwise appear twice.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &st, 0);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string tempPath(const char* tag) {
  static std::atomic<u32> seq{0};
  const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised tests have slashes in their names, which would be taken as directories, so they
  // become underscores. The process id and the counter keep parallel runs and several images of
  // one test apart.
  std::string name = ti ? std::string(ti->test_suite_name()) + "." + ti->name() : "x";
  for (char& c : name)
    if (c == '/') c = '_';
  return std::string(TARVIK_BINARY_DIR) + "/fat-" + name + "-" + std::to_string(getpid()) + "-" +
         tag + "-" + std::to_string(seq++) + ".img";
}

Image::~Image() { unlink(path.c_str()); }

bool Image::create(u64 bytes) const {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  if (fd < 0) return false;
  // Growing the empty file leaves a hole that reads as zeros; tests that copy used areas onto a
  // fresh image count on that.
  bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  return ok;
}

bool Image::mkfs(const std::vector<std::string>& args, u64 offsetSectors, u64 kib) const {
  // --invariant replaces the random or time-based fields, such as the volume ID, with constants,
  // so equal arguments give equal volumes.
  std::vector<std::string> a{"/usr/sbin/mkfs.vfat", "--invariant"};
  a.insert(a.end(), args.begin(), args.end());
  if (offsetSectors) a.push_back("--offset=" + std::to_string(offsetSectors));
  a.push_back(path);
  if (kib) a.push_back(std::to_string(kib));
  std::string out;
  int rc = run(a, &out);
  if (rc != 0) ADD_FAILURE() << "mkfs.vfat failed: " << out;
  return rc == 0;
}

std::string Image::mtoolsDrive(u64 off) const {
  // The offset is in bytes: a volume at sector 2048 of 512 bytes becomes "path@@1048576".
  return off ? path + "@@" + std::to_string(off) : path;
}

// The UTF-8 locale makes mtools take and print long names as UTF-8, which the name tests compare
// byte for byte.
static const std::vector<std::string> kMtEnv{"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                             "MTOOLS_LOWER_CASE=0"};

bool Image::fsckClean(std::string* out, u64 off) const {
  std::string text;
  int rc;
  if (off) {
    // fsck.fat reads whole devices only: judge a copy of the volume's bytes.
    std::string part = path + ".part";
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(off));
    std::ofstream o(part, std::ios::binary);
    o << in.rdbuf();
    // Closing flushes the copy before fsck.fat opens it.
    o.close();
    rc = run({"/usr/sbin/fsck.fat", "-n", part}, &text);
    unlink(part.c_str());
  } else {
    rc = run({"/usr/sbin/fsck.fat", "-n", path}, &text);
  }
  if (out) *out = text;
  // Exit 0 and no report of anything it would change.
  return rc == 0 && text.find("Leaving filesystem unchanged") == std::string::npos &&
         text.find("differ") == std::string::npos;
}

bool Image::mcopyIn(const std::string& host, const std::string& dos, u64 off) const {
  std::string out;
  int rc = run({"/usr/bin/mcopy", "-o", "-i", mtoolsDrive(off), host, "::" + dos}, &out, kMtEnv);
  if (rc != 0) ADD_FAILURE() << "mcopy in failed: " << out;
  return rc == 0;
}

bool Image::mcopyOut(const std::string& dos, std::string* contents, u64 off) const {
  std::string host = path + ".out";
  // A file left from an earlier call must not pass for this one's result. Failure is only
  // returned, not reported, and leaves *contents as it was.
  unlink(host.c_str());
  std::string out;
  int rc = run({"/usr/bin/mcopy", "-n", "-i", mtoolsDrive(off), "::" + dos, host}, &out, kMtEnv);
  if (rc != 0) {
    unlink(host.c_str());
    return false;
  }
  std::ifstream in(host, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *contents = ss.str();
  unlink(host.c_str());
  return true;
}

bool Image::mmd(const std::string& dos, u64 off) const {
  return run({"/usr/bin/mmd", "-i", mtoolsDrive(off), "::" + dos}, nullptr, kMtEnv) == 0;
}

std::string Image::mdir(const std::string& dos, u64 off) const {
  std::string out;
  // The exit status is dropped; on failure the caller gets the tool's error text instead of a
  // listing.
  run({"/usr/bin/mdir", "-a", "-i", mtoolsDrive(off), "::" + dos}, &out, kMtEnv);
  return out;
}

std::string Image::minfo(u64 off) const {
  std::string out;
  run({"/usr/bin/minfo", "-i", mtoolsDrive(off), "::"}, &out, kMtEnv);
  return out;
}

std::string readHostBytes(const std::string& path, u64 offset, u64 count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const u64 size = static_cast<u64>(in.tellg());
  if (offset >= size) return "";
  // Comparing with size - offset can't wrap, as offset is below size here. With 1000 bytes, offset
  // 900 and count 4096, 100 bytes are read.
  if (count > size - offset) count = size - offset;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string s(count, '\0');
  in.read(s.data(), static_cast<std::streamsize>(count));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

bool writeHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream o(path, std::ios::binary);
  o << bytes;
  return static_cast<bool>(o);
}

std::string pattern(u32 size, u32 seed) {
  std::string s(size, '\0');
  // A linear congruential generator on wrapping 32-bit arithmetic. Bits 16 to 23 are taken because
  // the low bits repeat after short periods. Seed 0 starts x at 1, steps it to 1103527590 and
  // gives 0xC6 as the first byte.
  u32 x = seed * 2654435761u + 1;
  for (u32 i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

Ref<BlockDev> openDev(const std::string& path, bool writable, u32 blockSize) {
  return FileBlockDev::create(S(path.c_str()), writable, blockSize);
}

namespace {
// Block numbers are relative to first, and transfers are cut at the slice's end: with count 100,
// eight blocks from 98 become two, and from 100 none. The reference in "in" keeps the inner device
// alive.
class SliceDev : public BlockDevBase {
 public:
  Ref<BlockDev> in;
  u64 first = 0, count = 0;
  u32 blockSize() override { return in->blockSize(); }
  u64 blockCount() override { return count; }
  u32 read(u64 lba, u32 n, void* buf) override {
    if (lba >= count) return 0;
    if (n > count - lba) n = static_cast<u32>(count - lba);
    return in->read(first + lba, n, buf);
  }
  u32 write(u64 lba, u32 n, const void* buf) override {
    if (lba >= count) return 0;
    if (n > count - lba) n = static_cast<u32>(count - lba);
    return in->write(first + lba, n, buf);
  }
};
}  // namespace

Ref<BlockDev> sliceDev(const Ref<BlockDev>& inner, u64 first, u64 count) {
  Ref<SliceDev> s(new SliceDev());
  s->in = inner;
  s->first = first;
  s->count = count;
  return s;
}

std::string minfoValue(const std::string& text, const std::string& key) {
  size_t p = text.find(key);
  while (p != std::string::npos) {
    size_t q = p + key.size();
    while (q < text.size() && (text[q] == ' ' || text[q] == ':' || text[q] == '=')) ++q;
    size_t e = q;
    while (e < text.size() && text[e] != '\n' && text[e] != ' ') ++e;
    // A match counts only when a separator follows the key or the key itself ends in '=';
    // otherwise the search goes on. The value stops at the first space, so a quoted label "NO
    // NAME" comes back as "NO with its opening quote.
    if (q > p + key.size() || key.back() == '=') return text.substr(q, e - q);
    p = text.find(key, p + 1);
  }
  return "";
}

bool readAll(const Ref<FATFileSystem>& v, const char* path, std::string* out) {
  Ref<FATFile> f = v->openFile(S(path), 0);
  if (!f) return false;
  out->assign(static_cast<size_t>(f->getSize()), '\0');
  u32 got = f->read(out->data(), static_cast<u32>(out->size()));
  return got == out->size();
}

bool writeAll(const Ref<FATFileSystem>& v, const char* path, const std::string& data) {
  Ref<FATFile> f = v->openFile(S(path), kFatWritable | kFatCreate);
  if (!f) return false;
  u32 done = 0;
  while (done < data.size()) {
    u32 n = f->write(data.data() + done, static_cast<u32>(data.size() - done));
    // A partial write goes on with the rest, but one that takes nothing means failure; otherwise a
    // full volume would loop here for ever.
    if (!n) return false;
    done += n;
  }
  return true;
}

}  // namespace fattest
