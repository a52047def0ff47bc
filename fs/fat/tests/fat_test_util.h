// Helpers of the FAT tests: images made and judged by the real tools, run by absolute path.
#pragma once
#include <string>
#include <vector>

#include "fs/fat/fat_file.h"
#include "svc/disk/devices.h"

namespace fattest {

// Runs argv[0] (an absolute path) with the arguments and the extra environment; answers the exit
// status and collects standard output and error into *out when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr,
        const std::vector<std::string>& env = {});

// A unique image path for this test (removed by the Image destructor).
std::string tempPath(const char* tag);

struct Image {
  std::string path;
  explicit Image(const char* tag) : path(tempPath(tag)) {}
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // Makes a sparse file of bytes.
  bool create(u64 bytes) const;
  // mkfs.vfat with the arguments before the path; offsetSectors > 0 uses --offset.
  bool mkfs(const std::vector<std::string>& args, u64 offsetSectors = 0, u64 kib = 0) const;
  // The mtools drive name ("path" or "path@@byteoffset").
  std::string mtoolsDrive(u64 byteOffset = 0) const;
  // fsck.fat -n: true when it finds nothing to change. Its text into *out.
  bool fsckClean(std::string* out = nullptr, u64 byteOffset = 0) const;
  bool mcopyIn(const std::string& hostFile, const std::string& dosPath, u64 off = 0) const;
  bool mcopyOut(const std::string& dosPath, std::string* contents, u64 off = 0) const;
  bool mmd(const std::string& dosPath, u64 off = 0) const;
  std::string mdir(const std::string& dosPath, u64 off = 0) const;
  std::string minfo(u64 off = 0) const;
};

// Up to count bytes of a host file from offset (fewer at its end, none when it is missing).
std::string readHostBytes(const std::string& path, u64 offset, u64 count);
// Writes bytes into a host file; true on success.
bool writeHostFile(const std::string& path, const std::string& bytes);
// Deterministic test data.
std::string pattern(u32 size, u32 seed);
// A device over the image (block size as given).
Ref<BlockDev> openDev(const std::string& path, bool writable, u32 blockSize = 512);
// A device over part of another (offset in blocks), for partitions inside an image.
Ref<BlockDev> sliceDev(const Ref<BlockDev>& inner, u64 first, u64 count);
// The value of "key" in minfo's text ("key: value" or "key=value"); empty when missing.
std::string minfoValue(const std::string& text, const std::string& key);
// Reads a whole file through the volume.
bool readAll(const Ref<FATFileSystem>& v, const char* path, std::string* out);
bool writeAll(const Ref<FATFileSystem>& v, const char* path, const std::string& data);

}  // namespace fattest
