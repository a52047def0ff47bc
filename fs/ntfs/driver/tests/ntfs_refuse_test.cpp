// Volumes that must not be written: marked dirty, hibernated or fast-started, an unclean
// $LogFile. Read-only mounts write nothing at all.
#include <gtest/gtest.h>

#include <cstring>

#include "ntfs_internal.h"
#include "ntfs_test_util.h"

using namespace ntfstest;

namespace {
// Byte offset of a file's first cluster, found through the driver itself.
u64 firstByteOf(Image& img, const char* path) {
  // Zero stands for failure at every step; no file looked up here starts at byte 0, where the boot
  // sector lies. The mount ends on return, so the image is closed before a caller patches it.
  Mounted m(img, false);
  if (!m.fs) return 0;
  u32 h = m.fs->open(S(path), 2, false);
  Ref<NTFSExtentIterator> it = h ? m.fs->getExtents(h) : nullptr;
  if (!it || !it->next(0)) return 0;
  return it->getDiskOffset();
}

// Mode "r+b" overwrites in place and keeps the rest of the image; a missing file gives false
// instead of a new one.
bool patch(const std::string& path, u64 at, const void* p, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(p, 1, n, f) == n;
  std::fclose(f);
  return ok;
}
}  // namespace

TEST(NtfsRefuse, HibernatedVolumeMountsOnlyForReading) {
  for (const char* sig : {"hibr", "HIBR", "wake"}) {
    Image img(std::string("hib-") + sig, 8);
    ASSERT_TRUE(img.ok);
    // The signature has to be the file's first four bytes. The 8196 bytes in all are too many for
    // a 1024-byte FILE record, so they lie in clusters.
    std::string data = std::string(sig) + pattern(8192, 2);
    std::string host = writeHostFile(std::string("hib-") + sig, data);
    ASSERT_TRUE(img.put(host, "/hiberfil.sys"));
    std::remove(host.c_str());
    {
      // Mounted keeps fs when mount() fails, so the reason can still be asked for. The inner scope
      // closes the image before the read-only mount opens it.
      Mounted w(img, true);
      EXPECT_FALSE(w.mounted) << sig;
      EXPECT_TRUE(w.fs->isHibernatedOrUnclean());
      EXPECT_EQ(w.fault->sectorsWritten(), 0u);
    }
    Mounted r(img, false);
    ASSERT_TRUE(r.mounted) << sig;
    u32 h = r.fs->open(S("/hiberfil.sys"), 2, false);
    EXPECT_EQ(readAll(*r.fs, h), data);
    EXPECT_EQ(r.fault->sectorsWritten(), 0u);
  }
}

TEST(NtfsRefuse, UncleanLogFileRefusesWritingAndCleanRestartAreaDoesNot) {
  for (bool clean : {false, true}) {
    Image img(clean ? "log-clean" : "log-dirty", 8);
    ASSERT_TRUE(img.ok);
    u64 at = firstByteOf(img, "/$LogFile");
    ASSERT_NE(at, 0u);
    // A restart page whose restart area has a client in use; clean ones carry flag 2.
    u8 page[512] = {};
    std::memcpy(page, "RSTR", 4);
    le::put16(page + 0x18, 0x30);
    // This is the index of the first client in use, not a count: 0xFFFF would mean none.
    le::put16(page + 0x30 + 0x0C, 0);
    le::put16(page + 0x30 + 0x0E, clean ? 2 : 0);
    ASSERT_TRUE(patch(img.path, at, page, sizeof page));
    Mounted w(img, true);
    EXPECT_EQ(w.mounted, clean);
    Mounted r(img, false);
    EXPECT_TRUE(r.mounted);
  }
}

TEST(NtfsRefuse, DirtyVolumeIsRefusedAndReported) {
  Image img("dirty", 8);
  ASSERT_TRUE(img.ok);
  {
    Mounted m(img, false);
    ASSERT_TRUE(m.mounted);
    EXPECT_FALSE(m.fs->isDirty());
  }
  // ntfs-3g itself sets the dirty flag when mounted and stopped in between; set it by hand.
  u64 mft = 0;
  {
    std::FILE* f = std::fopen(img.path.c_str(), "rb");
    u8 b[512];
    ASSERT_EQ(std::fread(b, 1, 512, f), 512u);
    std::fclose(f);
    // Cluster number × bytes per sector × sectors per cluster: cluster 4 would give 4 × 512 × 8 =
    // 16384.
    mft = le::get64(b + 0x30) * le::get16(b + 0x0B) * b[0x0D];
  }
  std::vector<u8> r(1024);
  {
    std::FILE* f = std::fopen(img.path.c_str(), "rb");
    ASSERT_EQ(std::fseek(f, static_cast<long>(mft + 3 * 1024), SEEK_SET), 0);
    ASSERT_EQ(std::fread(r.data(), 1, 1024, f), 1024u);
    std::fclose(f);
  }
  // The last two bytes of each 512-byte stride sit in the update-sequence array until this puts
  // them back, so it must come before any field is read or changed.
  ASSERT_TRUE(ntfs::unprotectRecord(r.data(), 1024));
  u32 p = le::get16(&r[0x14]);
  while (le::get32(&r[p]) != 0x70) p += le::get32(&r[p + 4]);
  // The value's offset is at 0x14 of the resident attribute; the volume flags start at byte 10 of
  // the value, and bit 0 means dirty.
  r[p + le::get16(&r[p + 0x14]) + 10] |= 1;
  ASSERT_TRUE(ntfs::protectRecord(r.data(), 1024));
  ASSERT_TRUE(patch(img.path, mft + 3 * 1024, r.data(), 1024));
  // Unlike an unclean log, the dirty flag bars reading too.
  for (bool writable : {false, true}) {
    Mounted m(img, writable);
    EXPECT_FALSE(m.mounted);
    EXPECT_TRUE(m.fs->isDirty());
    EXPECT_EQ(m.fault->sectorsWritten(), 0u);
  }
}

TEST(NtfsRefuse, ReadOnlyScanWritesNothingAndRefusesChanges) {
  Image img("ro", 8, 4096, 4096);
  ASSERT_TRUE(img.ok);
  std::string host = writeHostFile("ro", pattern(50000, 8));
  ASSERT_TRUE(img.put(host, "/data.bin"));
  std::remove(host.c_str());
  Mounted m(img, false);
  ASSERT_TRUE(m.mounted);
  u32 root = m.fs->open(S("/"), 1, false);
  EXPECT_EQ(m.fs->getEntryCount(root), 1u);
  u32 f = m.fs->open(S("/data.bin"), 2, false);
  EXPECT_EQ(readAll(*m.fs, f), pattern(50000, 8));
  EXPECT_FALSE(m.fs->create(root, S("new"), 2));
  EXPECT_EQ(m.fs->setSize(f, 10), 0u);
  EXPECT_FALSE(m.fs->remove(root, S("data.bin")));
  m.fs->close(f);
  m.fs->close(root);
  EXPECT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  // Dropping the driver first lets the counter below include anything written during teardown.
  m.fs = nullptr;
  EXPECT_EQ(m.fault->sectorsWritten(), 0u);
  // Reads above zero show that the counting device really was in the path.
  EXPECT_GT(m.fault->sectorsRead(), 0u);
}

TEST(NtfsRefuse, NullDeviceGivesNoStorage) {
  EXPECT_TRUE(StorageWrapper::create(nullptr, true) == nullptr);
}
