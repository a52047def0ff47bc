// Helpers of the image task tests: the project's demo disk (FAT32, NTFS and, in an extended
// partition, ext4), made once per build by tools/make-demo-disks and shared read-only.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "engine/imaging/ImagingCopyTask.h"
#include "store_test_util.h"

namespace imagingtest {

// The demo source disk image; made on first use (one maker at a time across test processes).
inline std::string demoSource() {
  std::string dir = std::string(TARVIK_BINARY_DIR) + "/testdata/demo-disks";
  std::string done = dir + "/done";
  struct stat st;
  if (::stat(done.c_str(), &st) == 0) return dir + "/source.img";
  std::system(("mkdir -p '" + dir + "'").c_str());
  int lock = ::open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  if (::stat(done.c_str(), &st) != 0) {
    std::string out;
    int rc = fattest::run({std::string(TARVIK_SOURCE_DIR) + "/tools/make-demo-disks", dir}, &out);
    if (rc == 0) {
      ::unlink((dir + "/target1.img").c_str());
      ::unlink((dir + "/target2.img").c_str());
      std::ofstream(done) << "ok\n";
    } else {
      ADD_FAILURE() << "make-demo-disks: " << out;
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return dir + "/source.img";
}

inline Ref<Medium> wholeMedium(const Ref<BlockDev>& d) {
  return makeRef<Medium>(d, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
}

inline Ref<Medium> mediumAt(const Ref<BlockDev>& d, u64 start) {
  return makeRef<Medium>(d, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

// Starts the task and waits until it has finished; a task that pauses for a failed image write
// is aborted (nobody is there to resume it). Answers false when it did not end in time.
inline bool runToEnd(const Ref<CopyTask>& t, bool abortOnWriteError = true, u32 seconds = 120) {
  t->start();
  for (u32 i = 0; i < seconds * 1000 && !t->isFinished(); ++i) {
    if (abortOnWriteError && t->errorCode() == kCopyErrorImageWrite) t->abort();
    ::usleep(1000);
  }
  return t->isFinished();
}

inline Ref<BackupSettings> settings(const char* name, bool verify = true) {
  Ref<BackupSettings> s = BackupSettings::create();
  s->setName(S(name));
  s->setVerify(verify);
  s->setBufferSize(0x40000);
  return s;
}

inline Ref<TList<u32>> drives(u32 d) {
  Ref<TList<u32>> l = TList<u32>::create();
  l->append(d);
  return l;
}

inline Ref<TList<Ref<Medium>>> media(std::initializer_list<Ref<Medium>> m) {
  Ref<TList<Ref<Medium>>> l = TList<Ref<Medium>>::create();
  for (const Ref<Medium>& x : m) l->append(x);
  return l;
}

// Writes every block of every stream of the image at its place (stream start + block) into a
// sparse file of the given size: the disk as the image holds it.
inline bool reconstruct(const Ref<ImageReader>& r, const std::string& path, u64 sectors) {
  if (!r) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = ::ftruncate(fileno(f), static_cast<off_t>(sectors * 512)) == 0;
  for (u32 i = 0; ok && i < r->streamCount(); ++i) {
    Ref<ImageStreamReader> s = r->openStream(i);
    if (!s) {
      ok = false;
      break;
    }
    bool finished = false;
    for (const auto& [block, data] : storetest::decodeStream(s, &finished)) {
      ok = ok && std::fseek(f, static_cast<long>((s->start() + block) * 512), SEEK_SET) == 0 &&
           std::fwrite(data.data(), 1, data.size(), f) == data.size();
    }
    ok = ok && finished && !s->failed();
  }
  return std::fclose(f) == 0 && ok;
}

// The project's checkers on a disk image (table and every file system) and its demo files
// against the demo source's.
inline bool demoDiskChecks(const std::string& disk, std::string* out) {
  std::string a, b;
  int r1 = fattest::run({std::string(TARVIK_SOURCE_DIR) + "/tools/check-demo-disk", disk}, &a);
  int r2 = fattest::run({std::string(TARVIK_SOURCE_DIR) + "/tools/check-demo-files", demoSource(), disk}, &b);
  if (out) *out = a + b;
  return r1 == 0 && r2 == 0;
}

}  // namespace imagingtest
