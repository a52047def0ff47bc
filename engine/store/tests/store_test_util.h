// Helpers of the store tests: the three kinds of store over volumes made by the real tools (FAT32
// in a partition of a disk-image file, NTFS, a host folder as a Windows drive), and small
// readers and writers of whole files through a store.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/devices/blockdevslice.h"
#include "engine/store/ImageAccessorFactory.h"
#include "engine/store/ImageReader.h"
#include "engine/store/ImageWriter.h"
#include "testutil.h"
#include "engine/store/ImageStoreFat.h"
#include "engine/store/ImageStoreNtfs.h"
#include "engine/store/ImageStoreW32.h"
#include "fat_test_util.h"
#include "ntfs_test_util.h"
#include "svc/disk/devices.h"

namespace storetest {

inline std::string text(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : "<null>"; }

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Everything a reader delivers.
inline std::string readAll(const Ref<InStrm>& in) {
  std::string out;
  char buf[70000];
  for (u32 n; in && (n = in->read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// Writes data in commits of the given size through getBuffer/commit, then ends the file.
inline bool writeInCommits(const Ref<OutFilterBase>& w, const std::string& data, u32 commit) {
  if (!w) return false;
  for (size_t at = 0; at < data.size(); at += commit) {
    u32 n = static_cast<u32>(data.size() - at < commit ? data.size() - at : commit);
    Ref<MemOutStream> b = w->getBuffer();
    if (!b || b->size() < n) return false;
    Mem::copy(b->address(), data.data() + at, n);
    if (w->commit(n) != n) return false;
  }
  w->eof();
  return true;
}

// The test's own folder under the build folder, removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& tag) {
    const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = ti ? std::string(ti->test_suite_name()) + "." + ti->name() : "x";
    for (char& c : name)
      if (c == '/') c = '_';
    path = std::string(TARVIK_BINARY_DIR) + "/store-" + name + "-" + tag + "-" +
           std::to_string(getpid());
    std::system(("rm -rf '" + path + "'").c_str());
    ::mkdir(path.c_str(), 0755);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A host folder as drive E: of the emulated Windows host.
struct HostDrive {
  static constexpr u32 kDrive = 4;  // E:
  TempDir dir;
  std::string folder;
  Ref<W32FileSys> fs;
  explicit HostDrive(const std::string& tag = "drive") : dir(tag) {
    folder = dir.path + "/E";
    ::mkdir(folder.c_str(), 0755);
    std::string conf = dir.path + "/w32host.conf";
    std::ofstream(conf) << "folder E " << folder << "\n";
    ::setenv("TARVIK_W32_CONFIG", conf.c_str(), 1);
    fs = W32FileSys::create();
  }
  ~HostDrive() { ::unsetenv("TARVIK_W32_CONFIG"); }
  Ref<ImageStoreW32> store() const { return ImageStoreW32::create(fs, kDrive); }
};

// A disk-image file with one FAT32 partition at sector 2048, made by sfdisk and mkfs.vfat.
struct FatDisk {
  static constexpr u64 kStart = 2048;
  fattest::Image img;
  u64 sectors = 0;
  bool ok = false;
  explicit FatDisk(const char* tag, u32 mib = 48) : img(tag) {
    u64 bytes = static_cast<u64>(mib) << 20;
    sectors = bytes / 512 - kStart;
    if (!img.create(bytes)) return;
    std::string out;
    std::string script = img.path + ".sfdisk";
    std::ofstream(script) << "label: dos\nstart=" << kStart << ", type=c\n";
    int rc = fattest::run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q '" + img.path + "' < '" + script + "'"}, &out);
    ::unlink(script.c_str());
    if (rc != 0) {
      ADD_FAILURE() << "sfdisk: " << out;
      return;
    }
    ok = fattest::run({"/usr/sbin/mkfs.vfat", "-F", "32", "-s", "1", "-n", "STOREFAT",
                       "--offset=" + std::to_string(kStart), img.path,
                       std::to_string(sectors / 2)},
                      &out) == 0;
    if (!ok) ADD_FAILURE() << "mkfs.vfat: " << out;
  }
  u64 byteOffset() const { return kStart * 512; }
  // The partition as a device (through a fault-injecting layer that counts writes).
  Ref<FaultBlockDev> partition(bool writable = true) const {
    Ref<FileBlockDev> f = FileBlockDev::create(S(img.path.c_str()), writable);
    if (!f) return nullptr;
    Ref<BlockDev> slice = BlockDevSlice::create(Ref<BlockDev>(f), writable, kStart, sectors);
    return slice ? FaultBlockDev::create(slice) : nullptr;
  }
  bool clean(std::string* why) const { return img.fsckClean(why, byteOffset()); }
  std::string mdir(const std::string& path) const { return img.mdir(path, byteOffset()); }
  bool mcopy(const std::string& path, std::string* out) const {
    return img.mcopyOut(path, out, byteOffset());
  }
  std::string mattrib(const std::string& path) const {
    std::string out;
    fattest::run({"/usr/bin/mattrib", "-i", img.mtoolsDrive(byteOffset()), "::" + path}, &out,
                 {"MTOOLS_SKIP_CHECK=1"});
    return out;
  }
};

// A store over a mounted volume; the mount lives as long as the store.
inline Ref<ImageStoreFat> fatStore(const Ref<BlockDev>& dev, bool writable = true) {
  Ref<FATFileSystem> fs = FATFileSystem::mount(dev, !writable);
  return fs ? ImageStoreFat::create(fs, dev) : nullptr;
}

inline Ref<ImageStoreNtfs> ntfsStore(const Ref<BlockDev>& dev, bool writable = true) {
  Ref<Storage> st = StorageWrapper::create(dev, writable);
  Ref<NTFSFileSysImpl> fs = st ? NTFSFileSysImpl::create(st) : nullptr;
  return fs && fs->mount() ? ImageStoreNtfs::create(Ref<NTFSFileSys>(fs), dev) : nullptr;
}

inline Ref<FaultBlockDev> fileDevice(const std::string& path, bool writable) {
  Ref<FileBlockDev> f = FileBlockDev::create(S(path.c_str()), writable);
  return f ? FaultBlockDev::create(Ref<BlockDev>(f)) : nullptr;
}

// Encodes the areas of dev (stream block b is device block offset + b; offset all ones: the
// stream's start) into a new stream of the writer, marks it complete when asked and closes it.
// Answers the stream's bytes ("" when a step failed).
inline std::string writeStream(const Ref<ImageWriter>& w, const Ref<BlockDev>& dev,
                               const Ref<AreaEnumerator>& areas, u64 start, u32 kind,
                               bool complete = true, u64 offset = ~u64{0}) {
  EncoderMemory mem(dev, 0x10000);
  Ref<BlockStreamEncoder> e =
      BlockStreamEncoder::create(dev, areas, offset == ~u64{0} ? start : offset, mem.window, 0);
  Ref<ImageStreamWriter> s = w ? w->createStream(start, kind) : nullptr;
  if (!e || !s) return "";
  Bytes bytes = drain(*e, 0x8000);
  std::string out(bytes.begin(), bytes.end());
  for (size_t at = 0; at < out.size();) {
    u32 n = s->write(out.data() + at, static_cast<u32>(out.size() - at));
    if (n == 0) return "";
    at += n;
  }
  s->setBlockCount(e->blocksEmitted());
  s->setHighestBlock(e->highestBlock());
  if (complete) s->markComplete();
  dev->setMemory(nullptr);
  return s->close() ? out : "";
}

// The blocks a stream decodes to.
inline std::map<u64, Bytes> decodeStream(const Ref<ImageStreamReader>& s, bool* finished = nullptr) {
  Ref<MapSink> sink(new MapSink());
  Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(Ref<BlockSink>(sink));
  std::string all = readAll(Ref<InStrm>(s));
  d->write(all.data(), static_cast<u32>(all.size()));
  if (finished) *finished = d->finished() && !d->damaged();
  return sink->blocks;
}

}  // namespace storetest
