// NTFS volumes as VolumeInfo sees them, judged against mkntfs, ntfscp and ntfsinfo; every probe
// runs over a writable device that counts writes, and none may happen.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/volinfo/volumeinfo.h"
#include "ntfs_test_util.h"
#include "volinfo_test_util.h"

using namespace ntfstest;
using namespace volinfotest;

namespace {

// The number after "key: " in a tool's text; 0 when missing.
u64 valueAfter(const std::string& out, const std::string& key) {
  // Only the first occurrence of the key counts. stoull skips blanks before the number and stops
  // at the first character that is no digit.
  size_t p = out.find(key);
  return p == std::string::npos ? 0 : std::stoull(out.substr(p + key.size()));
}

// Sets the dirty flag of $Volume's volume information, as a volume in use would carry it.
void markDirty(const Image& img) {
  std::fstream f(img.path, std::ios::in | std::ios::out | std::ios::binary);
  u8 boot[512];
  f.read(reinterpret_cast<char*>(boot), 512);
  // Bytes per sector times sectors per cluster, for example 512 * 8 = 4096.
  u64 cluster = static_cast<u64>(le::get16(boot + 0x0B)) * boot[0x0D];
  i8 rc = static_cast<i8>(boot[0x40]);
  // A negative value is a power of two in bytes: 0xF6 is -10 and gives 1 << 10 = 1024. A positive
  // one counts clusters.
  u32 size = rc < 0 ? 1u << -rc : static_cast<u32>(rc) * static_cast<u32>(cluster);
  ASSERT_TRUE(size >= 1024 && size <= 65536);
  // $Volume is record 3 of the MFT, whose first cluster stands at 0x30. With the MFT at cluster 4,
  // 4096-byte clusters and 1024-byte records this gives 16384 + 3072 = 19456.
  u64 at = le::get64(boot + 0x30) * cluster + 3 * size;
  std::vector<u8> r(size);
  f.seekg(static_cast<std::streamoff>(at));
  f.read(reinterpret_cast<char*>(r.data()), size);
  // The update sequence: the last two bytes of every 512-byte stride hold the sequence number.
  u32 usa = le::get16(&r[4]), n = le::get16(&r[6]);
  // n counts the sequence number itself plus one saved pair per stride, so a 1024-byte record has
  // n = 3. The check keeps both the stride ends and the saved pairs inside the buffer.
  ASSERT_TRUE(n >= 1 && (n - 1) * 512 <= size && usa + 2 * n <= size);
  // Put the real bytes back first, as an attribute may lie across a stride end and would otherwise
  // be read or changed wrongly.
  for (u32 i = 1; i < n; ++i) {
    r[i * 512 - 2] = r[usa + 2 * i];
    r[i * 512 - 1] = r[usa + 2 * i + 1];
  }
  // The first attribute's offset is at 0x14, and each attribute starts with its type and length. A
  // zero length ends the walk, which could not advance past it.
  u32 p = le::get16(&r[0x14]);
  while (p + 8 < size && le::get32(&r[p]) != 0x70 && le::get32(&r[p + 4]) != 0)
    p += le::get32(&r[p + 4]);
  ASSERT_EQ(le::get32(&r[p]), 0x70u);
  // The attribute's value begins at the offset held at 0x14 of its header. The volume flags are at
  // byte 10 of that value, and bit 0 means dirty.
  r[p + le::get16(&r[p + 0x14]) + 10] |= 1;
  // Save the real bytes before stamping the sequence number over them. Without matching stamps a
  // reader would take the record for a torn write.
  for (u32 i = 1; i < n; ++i) {
    r[usa + 2 * i] = r[i * 512 - 2];
    r[usa + 2 * i + 1] = r[i * 512 - 1];
    r[i * 512 - 2] = r[usa];
    r[i * 512 - 1] = r[usa + 1];
  }
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(r.data()), size);
}

// The parameter is the sector size of the image, which the probe's device then uses as well.
class VolInfoNtfs : public ::testing::TestWithParam<u32> {};

TEST_P(VolInfoNtfs, AnswersAsTheToolsSeeTheVolume) {
  const u32 bs = GetParam();
  Image img("volinfo-" + std::to_string(bs), 16, bs, 4096);
  ASSERT_TRUE(img.ok);
  run("/usr/sbin/ntfslabel -f " + quote(img.path) + " TarvikNtfs");
  std::string page = pattern(300000, 7), a = pattern(9000, 8), b = pattern(20000, 9);
  std::string hp = writeHostFile("page", page), ha = writeHostFile("a", a),
              hb = writeHostFile("b", b);
  ASSERT_TRUE(img.put(hp, "/pagefile.sys"));
  ASSERT_TRUE(img.put(ha, "/bootmgr.dat"));
  ASSERT_TRUE(img.put(hb, "/bootsect.bak"));
  for (const std::string& f : {hp, ha, hb}) std::remove(f.c_str());
  std::string info = run("/usr/bin/ntfsinfo -m -f " + quote(img.path));
  u64 clusterSize = valueAfter(info, "Cluster Size: ");
  u64 freeClusters = valueAfter(info, "Free Clusters: ");
  u64 clusters = valueAfter(info, "Volume Size in Clusters: ");
  // valueAfter gives 0 for text it does not find, and with a zero cluster size the lower bounds
  // below would hold for any answer.
  ASSERT_GT(clusterSize, 0u);

  Probe p(img.path, img.sector);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(text(p.info->fileSystemName()), "NTFS");
  EXPECT_EQ(text(p.info->label()), "TarvikNtfs");
  // The volume spans its clusters and at most one cluster more (the backup boot sector).
  EXPECT_GE(p.info->size() * 512, clusters * clusterSize);
  EXPECT_LE(p.info->size() * 512, (clusters + 1) * clusterSize);
  // Sizes are in 512-byte units whatever the device's sector size, so a 4096-byte cluster counts
  // as 8 even on 4096-byte sectors.
  EXPECT_GE(p.info->freeSpace() * 512, freeClusters * clusterSize);
  EXPECT_LE(p.info->freeSpace() * 512, (freeClusters + 1) * clusterSize);
  // 0 stands for a usable volume; the tests below expect 2 for a dirty one and 3 for a hibernated
  // one.
  EXPECT_EQ(p.info->readSupport(), 0u);
  EXPECT_EQ(p.info->writeSupport(), 0u);
  EXPECT_FALSE(p.info->isDirty());
  EXPECT_TRUE(p.info->fileExists(S("/pagefile.sys")));
  EXPECT_FALSE(p.info->fileExists(S("/hiberfil.sys")));

  Ref<BlockDev> dev(p.fault);
  // Starts at a value no result here uses, so the check for 0 proves that findFiles set it.
  u32 err = 99;
  Ref<TList<Extent>> l = p.info->findFiles(S("/PAGEFILE.SYS"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  // Extents cover whole sectors and so may run past the end of the file; only the file's own
  // length is compared.
  EXPECT_EQ(readExtents(dev, l).substr(0, page.size()), page);

  Ref<TList<Extent>> la = p.info->findFiles(S("/bootmgr.dat"), nullptr);
  Ref<TList<Extent>> lb = p.info->findFiles(S("/bootsect.bak"), nullptr);
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(readExtents(dev, la).substr(0, a.size()), a);
  EXPECT_EQ(readExtents(dev, lb).substr(0, b.size()), b);
  // The system file $Boot does not match, as its name starts with a dollar sign.
  l = p.info->findFiles(S("/boot*"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), la->count() + lb->count());

  l = p.info->findFiles(S("/hiberfil.sys"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(l->count(), 0u);
  // A folder that is not there matches nothing; a file taken for a folder fails.
  l = p.info->findFiles(S("/nowhere/pagefile.sys"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), 0u);
  EXPECT_FALSE(p.info->findFiles(S("/pagefile.sys/x"), &err));
  EXPECT_EQ(err, 1u);
}

TEST_P(VolInfoNtfs, VolumeWithoutPagefileGivesAnEmptyList) {
  Image img("volinfo-empty", 8, GetParam(), 4096);
  ASSERT_TRUE(img.ok);
  Probe p(img.path, img.sector);
  ASSERT_TRUE(p.info);
  u32 err = 99;
  Ref<TList<Extent>> l = p.info->findFiles(S("/pagefile.sys"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(l->count(), 0u);
}

TEST_P(VolInfoNtfs, DirtyVolumeIsNamedAndNotUsed) {
  Image img("volinfo-dirty", 8, GetParam(), 4096);
  ASSERT_TRUE(img.ok);
  // Must come before the Probe, whose constructor already examines the volume.
  markDirty(img);
  Probe p(img.path, img.sector);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(text(p.info->fileSystemName()), "NTFS");
  EXPECT_EQ(text(p.info->label()), "");
  EXPECT_EQ(p.info->size(), 0u);
  EXPECT_EQ(p.info->freeSpace(), 0u);
  EXPECT_EQ(p.info->readSupport(), 2u);
  EXPECT_EQ(p.info->writeSupport(), 2u);
  EXPECT_TRUE(p.info->isDirty());
  // A refused volume leaves err untouched, so a caller has to test the returned list and not err
  // alone.
  u32 err = 77;
  EXPECT_FALSE(p.info->findFiles(S("/pagefile.sys"), &err));
  EXPECT_EQ(err, 77u);
}

TEST_P(VolInfoNtfs, FilesInFolders) {
  Image img("volinfo-dirs", 16, GetParam(), 4096);
  ASSERT_TRUE(img.ok);
  // The 8 bytes of tiny fit inside a file record, while the other two are too long for one and get
  // extents.
  std::string bcd = pattern(40000, 11), log = pattern(12000, 12), tiny = "resident";
  {
    // The inner scope ends the mount before the image is checked and probed.
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("Boot"), 1));
    m.fs->close(root);
    u32 dir = m.fs->open(S("/Boot"), 1, false);
    ASSERT_TRUE(m.fs->create(dir, S("BCD"), 2));
    ASSERT_TRUE(m.fs->create(dir, S("bcd.log"), 2));
    ASSERT_TRUE(m.fs->create(dir, S("tiny.ini"), 2));
    m.fs->close(dir);
    for (const auto& [path, data] :
         {std::pair{"/Boot/BCD", &bcd}, {"/Boot/bcd.log", &log}, {"/Boot/tiny.ini", &tiny}}) {
      u32 h = m.fs->open(S(path), 2, true);
      ASSERT_TRUE(writeAll(*m.fs, h, *data));
      m.fs->close(h);
    }
  }
  ASSERT_EQ(img.cat("/Boot/BCD"), bcd);
  ASSERT_TRUE(img.clean());

  Probe p(img.path, img.sector);
  ASSERT_TRUE(p.info);
  Ref<BlockDev> dev(p.fault);
  u32 err = 99;
  Ref<TList<Extent>> l = p.info->findFiles(S("/boot/bcd"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(readExtents(dev, l).substr(0, bcd.size()), bcd);
  Ref<TList<Extent>> lg = p.info->findFiles(S("/BOOT/*.LOG"), &err);
  ASSERT_TRUE(lg);
  EXPECT_EQ(readExtents(dev, lg).substr(0, log.size()), log);
  // A matched folder gives the extents of everything in it.
  Ref<TList<Extent>> all = p.info->findFiles(S("/Bo*/B*"), &err);
  ASSERT_TRUE(all);
  // B* takes in BCD and bcd.log, as case is ignored, but not tiny.ini, which would make the search
  // fail.
  EXPECT_EQ(sectorsOf(all), sectorsOf(l) + sectorsOf(lg));
  // Data kept inside the file record has no extents of its own.
  EXPECT_FALSE(p.info->findFiles(S("/Boot/tiny.ini"), &err));
  EXPECT_EQ(err, 3u);
  // The folder fails as a whole because tiny.ini in it has no extents.
  EXPECT_FALSE(p.info->findFiles(S("/Boot"), &err));
  EXPECT_EQ(err, 3u);
  EXPECT_TRUE(p.info->fileExists(S("/Boot/BCD")));
  EXPECT_FALSE(p.info->fileExists(S("/Boot")));
}

// A hibernated volume must not be written: it is not offered as a usable NTFS volume.
TEST_P(VolInfoNtfs, HibernatedVolumeIsNotOfferedForUse) {
  Image img("volinfo-hib", 8, GetParam(), 4096);
  ASSERT_TRUE(img.ok);
  // The leading "hibr" is the signature of a hiberfil.sys that holds a saved session; the bytes
  // after it are filler.
  std::string host = writeHostFile("hib", "hibr" + pattern(8192, 5));
  ASSERT_TRUE(img.put(host, "/hiberfil.sys"));
  std::remove(host.c_str());
  Probe p(img.path, img.sector);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(text(p.info->fileSystemName()), "NTFS");
  EXPECT_EQ(p.info->readSupport(), 3u);
  EXPECT_EQ(p.info->writeSupport(), 3u);
  // Unlike a dirty volume, a hibernated one still reports its size.
  EXPECT_GT(p.info->size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, VolInfoNtfs, ::testing::Values(512u, 4096u));

}  // namespace
