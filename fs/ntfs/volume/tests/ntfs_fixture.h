// Real NTFS volumes for the tests, made with mkntfs and filled through an ntfs-3g mount, and
// the real tools that judge what the volume layer did.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/ntfs/volume/ntfs_volume.h"
#include "svc/disk/devices.h"

namespace ntfstest {

struct FileData {
  std::string path;  // relative to the volume's root, '/'-separated
  std::vector<u8> bytes;
};

// Runs a command line of fixed, quoted arguments; the exit status (-1 when it did not run).
int run(const std::string& cmd);
// A unique path under the build folder for this test and process.
std::string tempPath(const std::string& tag);
// Such a path, removed when it goes out of scope (also when an assertion ends the test).
struct TempPath : std::string {
  explicit TempPath(const std::string& tag) : std::string(tempPath(tag)) {}
  ~TempPath();
};
// Makes a sparse file of bytes and formats it: mkntfs -F -f -Q with the sector and cluster
// sizes; sectors (0: the whole file) gives the volume's sector count, hidden the -p value.
bool makeVolume(const std::string& path, u64 bytes, u32 sectorSize, u32 clusterSize,
                u64 sectors = 0, u64 hidden = 0);
// Mounts the image with ntfs-3g, writes the files (folders made as needed), deletes the named
// ones, unmounts. A file whose bytes start with a hole of holeBytes is written with a seek.
bool populate(const std::string& image, const std::vector<FileData>& files,
              const std::vector<std::string>& remove = {}, u64 holeBytes = 0);
// The standard contents: folders, many small (resident) files, fragmented files (every other
// one of a series deleted before a large file is written) and a sparse file. Returns the files
// that remain.
std::vector<FileData> standardFiles(u64 seed, bool withLarge = true);
bool populateStandard(const std::string& image, std::vector<FileData>* remaining, u64 seed,
                      bool withLarge = true);
// Fragments $MFT until its $DATA no longer fits record 0 and moves under an $ATTRIBUTE_LIST:
// clusters filled with small files, every other one freed, then empty files until the volume
// is full. The files given are written first and stay.
bool fragmentMft(const std::string& image, const std::vector<FileData>& keep);
// ntfscat of one file.
bool catFile(const std::string& image, const std::string& path, std::vector<u8>* out);
// Every file reads back byte for byte.
::testing::AssertionResult filesIntact(const std::string& image,
                                       const std::vector<FileData>& files);
// ntfsfix -n reports the volume clean.
::testing::AssertionResult ntfsfixClean(const std::string& image);
// The volume's own $Bitmap as ntfscat gives it.
bool readBitmap(const std::string& image, std::vector<u8>* bits);
std::vector<u8> pattern(u64 seed, u64 length);
std::vector<u8> readFile(const std::string& path);
bool writeAt(const std::string& path, u64 offset, const void* data, u64 len);
u64 fileSize(const std::string& path);

// A window of a device: blocks [first, first + count) as a device of their own.
class WindowDev : public BlockDevBase {
 public:
  static Ref<WindowDev> create(const Ref<BlockDev>& inner, u64 first, u64 count);
  u32 blockSize() override { return inner_->blockSize(); }
  u64 blockCount() override { return count_; }
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;

 private:
  Ref<BlockDev> inner_;
  u64 first_ = 0, count_ = 0;
};

Ref<FileBlockDev> openImage(const std::string& path, u32 blockSize, bool writable);

// Every range the enumerator gives in used mode.
std::vector<BlockRange> usedRanges(NTFSFileSystem& fs);

}  // namespace ntfstest
