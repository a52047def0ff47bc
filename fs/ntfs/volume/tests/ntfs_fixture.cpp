/*
 * Builds NTFS images as sparse files, fills them through a real mount and reads them back with
 * command-line tools, so that the tests hold the volume code against independent programs. An
 * image starts in makeVolume, gets its contents from populate or the functions built on it, and is
 * judged by filesIntact and ntfsfixClean. These steps share nothing but the image path: the mount
 * folder, the ntfscat output and the ntfsfix log are named after it, so two steps on one image
 * must not overlap. WindowDev and usedRanges work on device and file system objects instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ntfs_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace ntfstest {

// Output is discarded, so callers learn nothing but the status. A command the shell cannot find
// gives 127, not -1; -1 means that system itself failed or the shell did not exit normally.
int run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

std::string tempPath(const std::string& tag) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "none";
  // Parameterized tests have slashes in their names, which would otherwise point into folders that
  // do not exist.
  for (char& ch : name) {
    if (ch == '/') ch = '_';
  }
  return std::string(TARVIK_BINARY_DIR) + "/ntfsvol-" + name + "-" + tag + "-" +
         std::to_string(getpid());
}

TempPath::~TempPath() { unlink(c_str()); }

bool makeVolume(const std::string& path, u64 bytes, u32 sectorSize, u32 clusterSize,
                u64 sectors, u64 hidden) {
  unlink(path.c_str());
  // After the unlink this normally fails for want of a file, and fopen creates an empty one. The
  // second truncate then extends it without writing data, which is what keeps it sparse.
  if (truncate(path.c_str(), 0) != 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fclose(f);
  }
  if (truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) return false;
  std::string cmd = "/usr/sbin/mkntfs -F -f -Q -q -s " + std::to_string(sectorSize) + " -c " +
                    std::to_string(clusterSize) + " -p " + std::to_string(hidden) + " -L 'Vol One' '" +
                    path + "'";
  if (sectors) cmd.append(" ").append(std::to_string(sectors));
  return run(cmd) == 0;
}

// The + 1 keeps seed 0 out of the all-zero state, which xorshift cannot leave. Words are stored
// low byte first and the last may be cut: length 20 takes 8, 8 and 4 bytes. A shorter length with
// the same seed gives a prefix of the longer one.
std::vector<u8> pattern(u64 seed, u64 length) {
  // xorshift64*, eight bytes a step: cheap enough for the sanitizer build.
  u64 x = seed * 0x9E3779B97F4A7C15ull + 1;
  std::vector<u8> v(length);
  for (u64 i = 0; i < length; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    u64 w = x * 0x2545F4914F6CDD1Dull;
    for (u64 k = 0; k < 8 && i + k < length; ++k) v[i + k] = static_cast<u8>(w >> (8 * k));
  }
  return v;
}

std::vector<u8> readFile(const std::string& path) {
  std::vector<u8> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  if (fseeko(f, 0, SEEK_END) == 0) {
    off_t n = ftello(f);
    if (n > 0 && fseeko(f, 0, SEEK_SET) == 0) {
      v.resize(static_cast<size_t>(n));
      // A short read cuts the vector to the bytes that arrived. A file that cannot be opened and
      // an empty file both give an empty vector.
      v.resize(std::fread(v.data(), 1, v.size(), f));
    }
  }
  std::fclose(f);
  return v;
}

bool writeAt(const std::string& path, u64 offset, const void* data, u64 len) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
            std::fwrite(data, 1, len, f) == len;
  // fclose comes first so that the file is closed even after a failed write, and its result counts
  // because buffered bytes may fail only when they are flushed here.
  return std::fclose(f) == 0 && ok;
}

u64 fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

bool populate(const std::string& image, const std::vector<FileData>& files,
              const std::vector<std::string>& remove, u64 holeBytes) {
  std::string mnt = image + ".mnt";
  mkdir(mnt.c_str(), 0700);
  if (run("/usr/bin/ntfs-3g '" + image + "' '" + mnt + "'") != 0) {
    rmdir(mnt.c_str());
    return false;
  }
  bool ok = true;
  for (const FileData& f : files) {
    std::string full = mnt + "/" + f.path;
    // Makes each parent in turn: small/dir1/f1.txt gives small, then small/dir1. The results are
    // ignored because the folder often exists already; a real failure shows up when fopen fails.
    for (size_t p = f.path.find('/'); p != std::string::npos; p = f.path.find('/', p + 1)) {
      mkdir((mnt + "/" + f.path.substr(0, p)).c_str(), 0755);
    }
    FILE* out = std::fopen(full.c_str(), "wb");
    if (!out) {
      ok = false;
      continue;
    }
    u64 skip = 0;
    // The skipped bytes are not looked at, so the first holeBytes of such a file must be zero or
    // it will read back different.
    if (holeBytes && f.bytes.size() > holeBytes && f.path.find("sparse") != std::string::npos) {
      skip = holeBytes;
      fseeko(out, static_cast<off_t>(skip), SEEK_SET);
    }
    if (std::fwrite(f.bytes.data() + skip, 1, f.bytes.size() - skip, out) !=
        f.bytes.size() - skip) {
      ok = false;
    }
    if (std::fclose(out) != 0) ok = false;
  }
  for (const std::string& r : remove) {
    if (unlink((mnt + "/" + r).c_str()) != 0) ok = false;
  }
  // The loops above note a failure and go on instead of returning, so that this unmount is reached
  // and the image is not left mounted.
  if (run("umount '" + mnt + "'") != 0) ok = false;
  rmdir(mnt.c_str());
  return ok;
}

std::vector<FileData> standardFiles(u64 seed, bool withLarge) {
  std::vector<FileData> files;
  for (int i = 0; i < 40; ++i) {  // small enough to stay resident in their records
    files.push_back({"small/dir" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
                     pattern(seed + i, 20 + static_cast<u64>(i) * 9)});
  }
  for (int i = 0; i < 16; ++i) {
    files.push_back({"frag/piece" + std::to_string(i), pattern(seed + 100 + i, 24576)});
  }
  if (withLarge) files.push_back({"frag/large.bin", pattern(seed + 200, 300000)});
  // 1 MiB of zeros with data in the last 5000 bytes, from offset 1043576. The 512 KiB hole that
  // populateStandard asks for ends well before that.
  std::vector<u8> sparse(1 << 20, 0);
  std::vector<u8> tail = pattern(seed + 300, 5000);
  std::copy(tail.begin(), tail.end(), sparse.end() - 5000);
  files.push_back({"sparse.bin", sparse});
  return files;
}

bool populateStandard(const std::string& image, std::vector<FileData>* remaining, u64 seed,
                      bool withLarge) {
  std::vector<FileData> all = standardFiles(seed, withLarge);
  std::vector<FileData> first, later;
  std::vector<std::string> gone;
  for (const FileData& f : all) {
    if (f.path == "frag/large.bin") {
      later.push_back(f);
    } else {
      first.push_back(f);
    }
  }
  if (!populate(image, first, {}, 1 << 19)) return false;
  // Every other piece goes, so that the large file has to fill the holes.
  for (int i = 0; i < 16; i += 2) gone.push_back("frag/piece" + std::to_string(i));
  if (!populate(image, later, gone)) return false;
  remaining->clear();
  // With the large file there are 58 files; the eight even-numbered pieces drop out and 50 remain.
  for (const FileData& f : all) {
    bool removed = false;
    for (const std::string& g : gone) removed = removed || g == f.path;
    if (!removed) remaining->push_back(f);
  }
  return true;
}

bool fragmentMft(const std::string& image, const std::vector<FileData>& keep) {
  if (!populate(image, keep)) return false;
  std::string mnt = image + ".mnt";
  mkdir(mnt.c_str(), 0700);
  if (run("/usr/bin/ntfs-3g '" + image + "' '" + mnt + "'") != 0) {
    rmdir(mnt.c_str());
    return false;
  }
  std::vector<u8> block(4096, 0x5A);
  u32 filled = 0;
  // 4096 bytes are too many to stay resident, so each file takes clusters. The file that fails
  // ends the loop uncounted, and zero counted files make the whole function fail.
  for (; filled < 100000; ++filled) {
    FILE* f = std::fopen((mnt + "/c" + std::to_string(filled)).c_str(), "wb");
    if (!f) break;
    bool ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    if (std::fclose(f) != 0 || !ok) break;
  }
  for (u32 i = 0; i < filled; i += 2) unlink((mnt + "/c" + std::to_string(i)).c_str());
  // An empty file needs no data clusters but does need a record, so $MFT has to grow into the gaps
  // freed above.
  for (u32 i = 0; i < 100000; ++i) {
    FILE* f = std::fopen((mnt + "/t" + std::to_string(i)).c_str(), "wb");
    if (!f || std::fclose(f) != 0) break;
  }
  bool ok = run("umount '" + mnt + "'") == 0;
  rmdir(mnt.c_str());
  return ok && filled > 0;
}

bool catFile(const std::string& image, const std::string& path, std::vector<u8>* out) {
  std::string dst = image + ".cat";
  // Calls system directly because run would throw the output away. The output is read even when
  // ntfscat fails, so *out may hold partial data when the result is false.
  int rc = std::system(("/usr/bin/ntfscat '" + image + "' '" + path + "' > '" + dst +
                        "' 2>/dev/null").c_str());
  bool ok = rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  *out = readFile(dst);
  unlink(dst.c_str());
  return ok;
}

::testing::AssertionResult filesIntact(const std::string& image,
                                       const std::vector<FileData>& files) {
  for (const FileData& f : files) {
    std::vector<u8> got;
    if (!catFile(image, f.path, &got)) {
      return ::testing::AssertionFailure() << "ntfscat cannot read " << f.path;
    }
    if (got != f.bytes) return ::testing::AssertionFailure() << f.path << " differs";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ntfsfixClean(const std::string& image) {
  std::string log = image + ".fix";
  int rc = std::system(("/usr/bin/ntfsfix -n '" + image + "' > '" + log + "' 2>&1").c_str());
  std::vector<u8> text = readFile(log);
  unlink(log.c_str());
  std::string s(text.begin(), text.end());
  // The exit status alone is not enough: the success message must appear as well. The whole log
  // goes into the failure text.
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0 ||
      s.find("processed successfully") == std::string::npos) {
    return ::testing::AssertionFailure() << "ntfsfix -n: " << s;
  }
  return ::testing::AssertionSuccess();
}

bool readBitmap(const std::string& image, std::vector<u8>* bits) {
  return catFile(image, "$Bitmap", bits);
}

Ref<WindowDev> WindowDev::create(const Ref<BlockDev>& inner, u64 first, u64 count) {
  Ref<WindowDev> d(new (std::nothrow) WindowDev());
  // The window must end inside the device: on 100 blocks, first 90 goes with count 10 but not with
  // 11.
  if (!d || !inner || first + count > inner->blockCount()) return nullptr;
  d->inner_ = inner;
  d->first_ = first;
  d->count_ = count;
  return d;
}

u32 WindowDev::read(u64 lba, u32 count, void* buf) {
  if (lba >= count_) return 0;
  // Cuts a request that crosses the window's end: in a window of 10 blocks, 4 blocks at lba 8
  // become 2. The caller sees the short count, and the blocks behind the window stay untouched.
  if (count > count_ - lba) count = static_cast<u32>(count_ - lba);
  return inner_->read(first_ + lba, count, buf);
}

u32 WindowDev::write(u64 lba, u32 count, const void* buf) {
  if (lba >= count_) return 0;
  if (count > count_ - lba) count = static_cast<u32>(count_ - lba);
  return inner_->write(first_ + lba, count, buf);
}

Ref<FileBlockDev> openImage(const std::string& path, u32 blockSize, bool writable) {
  return FileBlockDev::create(S(path.c_str()), writable, blockSize);
}

std::vector<BlockRange> usedRanges(NTFSFileSystem& fs) {
  std::vector<BlockRange> out;
  fs.reset(true);
  BlockRange r;
  // The guard ends the loop if the enumerator never does, so a fault there gives a wrong list
  // instead of a hung test.
  for (int guard = 0; guard < 10000000 && fs.next(r); ++guard) out.push_back(r);
  return out;
}

}  // namespace ntfstest
