// Helpers of the image task tests: the project's demo disk (FAT32, NTFS and, in an extended
// partition, ext4), made once per build by tools/make-demo-disks and shared read-only.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <string>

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

}  // namespace imagingtest
