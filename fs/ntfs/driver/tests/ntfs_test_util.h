// Fixtures for the NTFS driver tests: volumes made by mkntfs and judged by the ntfs-3g tools.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/codepage.h"
#include "ntfs/driver/ntfs_driver.h"
#include "svc/disk/devices.h"

namespace ntfstest {

inline std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int r = pclose(p);
  if (rc) *rc = WEXITSTATUS(r);
  return out;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// The driver takes and gives names in the project code page; the ntfs-3g tools speak UTF-8.
inline Ref<String> cp(const std::string& utf8) {
  return CodePage::fromUtf8(utf8.data(), static_cast<u32>(utf8.size()));
}
inline std::string utf8(const Ref<String>& text) { return text ? CodePage::toUtf8(*text) : ""; }

// A fresh image file name unique to this process and test.
inline std::string tempImage(const std::string& tag) {
  return std::string(TARVIK_BINARY_DIR) + "/ntfsdrv-" + std::to_string(getpid()) + "-" + tag +
         ".img";
}

struct Image {
  std::string path;
  u32 sector = 512;
  explicit Image(const std::string& tag, u32 mib = 8, u32 sectorSize = 512, u32 cluster = 4096)
      : path(tempImage(tag)), sector(sectorSize) {
    std::remove(path.c_str());
    run("truncate -s " + std::to_string(mib) + "M " + quote(path));
    ok = std::system(("/usr/sbin/mkntfs -F -f -Q -q -s " + std::to_string(sectorSize) + " -c " +
                      std::to_string(cluster) + " " + quote(path) + " >/dev/null 2>&1")
                         .c_str()) == 0;
  }
  ~Image() { std::remove(path.c_str()); }
  bool ok = false;
  // Copies a host file onto the volume with ntfscp.
  bool put(const std::string& hostFile, const std::string& dest) {
    int rc = 1;
    run("/usr/sbin/ntfscp -f " + quote(path) + " " + quote(hostFile) + " " + quote(dest), &rc);
    return rc == 0;
  }
  // The names ntfsls lists in a folder, without its "." and ".." lines.
  std::string ls(const std::string& dir) {
    std::istringstream in(run("/usr/bin/ntfsls -f " + quote(path) + " -p " + quote(dir)));
    std::string line, out;
    while (std::getline(in, line)) {
      if (line != "." && line != "..") out += line + "\n";
    }
    return out;
  }
  std::string cat(const std::string& file, int* rc = nullptr) {
    return run("/usr/bin/ntfscat -f " + quote(path) + " " + quote(file), rc);
  }
  // ntfsfix -n finds nothing to mend and ntfsresize's check is clean.
  bool clean(std::string* why = nullptr) {
    int a = 1, b = 1;
    std::string fa = run("/usr/bin/ntfsfix -n " + quote(path), &a);
    std::string fb = run("/usr/sbin/ntfsresize -i -f " + quote(path), &b);
    if (why) *why = fa + fb;
    // A full volume cannot shrink, which ntfsresize reports as an error after its checks.
    bool full = fb.find("ERROR: Volume is full") != std::string::npos &&
                fb.find("Space in use") != std::string::npos;
    if (full) fb.erase(fb.find("ERROR: Volume is full"));
    return a == 0 && (b == 0 || full) && fa.find("processed successfully") != std::string::npos &&
           fb.find("rror") == std::string::npos;
  }
};

inline std::string writeHostFile(const std::string& tag, const std::string& data) {
  std::string p = tempImage(tag) + ".dat";
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

struct Mounted {
  Ref<FileBlockDev> dev;
  Ref<FaultBlockDev> fault;
  Ref<Storage> storage;
  Ref<NTFSFileSysImpl> fs;
  bool mounted = false;
  Mounted(const Image& img, bool writable) {
    dev = FileBlockDev::create(S(img.path.c_str()), writable, img.sector);
    if (!dev) return;
    fault = FaultBlockDev::create(Ref<BlockDev>(dev));
    storage = StorageWrapper::create(Ref<BlockDev>(fault), writable);
    fs = NTFSFileSysImpl::create(storage);
    mounted = fs && fs->mount();
  }
  void release() {
    fs = nullptr;
    storage = nullptr;
    fault = nullptr;
    if (dev) dev->sync();
    dev = nullptr;
  }
  ~Mounted() { release(); }
};

inline std::string readAll(NTFSFileSys& fs, u32 h) {
  u64 size = fs.getSize(h);
  std::string out(size, '\0');
  IoBuffer b;
  b.data = out.data();
  u32 got = fs.read(h, b, 0, static_cast<u32>(size));
  out.resize(got);
  return out;
}

inline bool writeAll(NTFSFileSys& fs, u32 h, const std::string& data, u64 at = 0) {
  if (fs.getSize(h) < at + data.size() && fs.setSize(h, at + data.size()) != at + data.size())
    return false;
  IoBuffer b;
  b.data = const_cast<char*>(data.data());
  return fs.write(h, b, at, static_cast<u32>(data.size())) == data.size();
}

inline std::string pattern(size_t n, u32 seed) {
  std::string s(n, '\0');
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// Runs a shell script against the FUSE mount of the image; false when FUSE is not usable here.
inline bool withFuse(Image& img, const std::string& options, const std::string& script) {
  if (access("/dev/fuse", F_OK) != 0 || geteuid() != 0) return false;
  std::string dir = tempImage("fuse-mnt");
  run("mkdir -p " + quote(dir));
  int rc = 1;
  run("/usr/bin/ntfs-3g " + options + " " + quote(img.path) + " " + quote(dir), &rc);
  if (rc != 0) {
    run("rmdir " + quote(dir));
    return false;
  }
  std::string sh = tempImage("fuse-script") + ".sh";
  std::ofstream(sh) << "cd " << quote(dir) << " || exit 1\n" << script;
  run("sh " + quote(sh), &rc);
  std::remove(sh.c_str());
  run("umount " + quote(dir));
  run("rmdir " + quote(dir));
  return rc == 0;
}

}  // namespace ntfstest
