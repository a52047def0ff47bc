// ntfs-put: copies files onto an NTFS volume image through the driver, as ntfs-3g's ntfscp does,
// for the directory index benchmark.
//   ntfs-put IMAGE SECTOR_SIZE HOST_FILE DEST
//       mounts the volume, copies the host file to the absolute path DEST (its folder must
//       exist), writes everything back and unmounts: one ntfscp run.
//   ntfs-put --fill IMAGE SECTOR_SIZE FOLDER COUNT PREFIX
//       creates the folder when missing and COUNT empty files PREFIX0, PREFIX1, ... in it, in one
//       mount.
// Exit status 0 on success, 1 on failure, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/logger.h"
#include "ntfs/driver/ntfs_driver.h"
#include "textio/stdio.h"
#include "svc/disk/devices.h"

namespace {

struct Volume {
  Ref<Storage> storage;
  Ref<NTFSFileSysImpl> fs;
  bool open(const char* image, u32 sectorSize) {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(image), true, sectorSize);
    storage = dev ? StorageWrapper::create(Ref<BlockDev>(dev), true) : nullptr;
    fs = storage ? NTFSFileSysImpl::create(storage) : nullptr;
    return fs && fs->mount();
  }
  bool close() {
    bool ok = fs->flush(NTFSFileSys::kVolumeHandle);
    fs = nullptr;
    storage = nullptr;
    return ok;
  }
};

bool readHost(const char* path, std::vector<u8>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  u8 buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int put(const char* image, u32 ss, const char* host, const std::string& dest) {
  std::vector<u8> data;
  size_t slash = dest.rfind('/');
  if (!readHost(host, data) || dest.empty() || dest[0] != '/' || slash + 1 >= dest.size() ||
      data.size() > 0xFFFFFFFFu)
    return 1;
  Volume v;
  if (!v.open(image, ss)) return 1;
  std::string folder = slash == 0 ? "/" : dest.substr(0, slash);
  u32 dir = v.fs->open(S(folder.c_str()), NTFSFileSys::kModeDirectory, false);
  if (!dir) return 1;
  Ref<String> name = S(dest.c_str() + slash + 1);
  u32 h = v.fs->open(S(dest.c_str()), NTFSFileSys::kModeFile, true);
  if (!h && v.fs->create(dir, name, NTFSFileSys::kModeFile))
    h = v.fs->open(S(dest.c_str()), NTFSFileSys::kModeFile, true);
  if (!h) return 1;
  IoBuffer io;
  io.data = data.data();
  u32 len = static_cast<u32>(data.size());
  bool ok = v.fs->setSize(h, len) == len || len == 0;
  ok = ok && v.fs->write(h, io, 0, len) == len;
  v.fs->close(h);
  v.fs->close(dir);
  return v.close() && ok ? 0 : 1;
}

int fill(const char* image, u32 ss, const std::string& folder, u32 count,
         const std::string& prefix) {
  Volume v;
  if (!v.open(image, ss) || folder.empty() || folder[0] != '/') return 1;
  u32 dir = v.fs->open(S(folder.c_str()), NTFSFileSys::kModeDirectory, false);
  if (!dir && folder != "/") {
    size_t slash = folder.rfind('/');
    std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
    u32 p = v.fs->open(S(parent.c_str()), NTFSFileSys::kModeDirectory, false);
    if (!p || !v.fs->create(p, S(folder.c_str() + slash + 1), NTFSFileSys::kModeDirectory))
      return 1;
    dir = v.fs->open(S(folder.c_str()), NTFSFileSys::kModeDirectory, false);
  }
  if (!dir) return 1;
  for (u32 i = 0; i < count; ++i) {
    std::string n = prefix + std::to_string(i);
    if (!v.fs->create(dir, S(n.c_str()), NTFSFileSys::kModeFile)) {
      std::fprintf(stderr, "ntfs-put: creating %s failed\n", n.c_str());
      return 1;
    }
  }
  v.fs->close(dir);
  return v.close() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The driver's warnings and errors go to standard error; its diagnostics to standard output.
  Logger::setOutput(0, StdIO::stdErr());
  Logger::setLevel(kLogWarning);
  if (argc == 7 && std::string(argv[1]) == "--fill")
    return fill(argv[2], static_cast<u32>(std::atoi(argv[3])), argv[4],
                static_cast<u32>(std::atoi(argv[5])), argv[6]);
  if (argc == 5) return put(argv[1], static_cast<u32>(std::atoi(argv[2])), argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: ntfs-put IMAGE SECTOR_SIZE HOST_FILE DEST\n"
               "       ntfs-put --fill IMAGE SECTOR_SIZE FOLDER COUNT PREFIX\n");
  return 2;
}
