// FAT, ext and unrecognised volumes as VolumeInfo sees them, judged against mkfs.vfat, mtools,
// fsck.fat and mke2fs; every probe runs over a device that counts writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engine/volinfo/volumeinfo.h"
#include "fat_test_util.h"
#include "svc/disk/devices.h"
#include "volinfo_test_util.h"

using namespace fattest;
using namespace volinfotest;

namespace {

// A 32 MiB FAT16 volume of bs-byte sectors (one sector per cluster at 4096, to stay FAT16).
bool makeFat16(const Image& img, u32 bs, const char* label) {
  if (!img.create(32ull << 20)) return false;
  std::vector<std::string> args{"-F", "16", "-S", std::to_string(bs), "-n", label};
  // 32 MiB hold 8192 sectors of 4096 bytes, so one-sector clusters leave somewhat fewer than 8192
  // clusters, well above the 4085 at which FAT16 begins.
  if (bs == 4096) args.insert(args.end(), {"-s", "1"});
  return img.mkfs(args);
}

// The parameter is the sector size in bytes, used both to format the image and as the block size
// of the probed device.
class VolInfoFat : public ::testing::TestWithParam<u32> {};

TEST_P(VolInfoFat, AnswersAsTheToolsSeeTheVolume) {
  const u32 bs = GetParam();
  Image img("fat");
  ASSERT_TRUE(makeFat16(img, bs, "TARVIKVOL"));
  // None of the three lengths is a multiple of 512, so each file ends inside a sector and its
  // extents reach past its last byte.
  std::string page = pattern(70000, 1), a = pattern(5000, 2), b = pattern(9000, 3);
  std::string hp = img.path + ".page", ha = img.path + ".a", hb = img.path + ".b";
  ASSERT_TRUE(writeHostFile(hp, page) && writeHostFile(ha, a) && writeHostFile(hb, b));
  ASSERT_TRUE(img.mcopyIn(hp, "/pagefile.sys"));
  ASSERT_TRUE(img.mmd("/Boot"));
  ASSERT_TRUE(img.mcopyIn(ha, "/Boot/alpha.txt"));
  ASSERT_TRUE(img.mcopyIn(hb, "/Boot/beta.txt"));
  ASSERT_TRUE(img.mcopyIn(hb, "/Boot/gamma.bin"));
  for (const std::string& f : {hp, ha, hb}) std::remove(f.c_str());

  std::string info = img.minfo();
  // minfo shows the 16-bit count, or 0 there and the 32-bit count as "big size".
  u64 total = std::stoull(minfoValue(info, "small size"));
  if (total == 0) total = std::stoull(minfoValue(info, "big size"));
  u64 spc = std::stoull(minfoValue(info, "cluster size"));
  std::string fsck;
  ASSERT_TRUE(img.fsckClean(&fsck));
  // "N files, used/total clusters"
  size_t slash = fsck.rfind('/');
  // In "5 files, 44/16343 clusters" the last slash parts the two counts and the space before it
  // starts the first, giving used 44 and clusters 16343. stoull stops at the first character that
  // is no digit, so the trailing word does no harm.
  size_t sp = fsck.rfind(' ', slash);
  u64 used = std::stoull(fsck.substr(sp + 1, slash - sp - 1));
  u64 clusters = std::stoull(fsck.substr(slash + 1));

  Probe p(img.path, bs);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(text(p.info->fileSystemName()), "FAT16");
  EXPECT_EQ(text(p.info->label()), "TARVIKVOL");
  // The tools count in sectors of bs bytes and VolumeInfo in 512-byte ones: 8192 sectors of 4096
  // bytes must show as 65536.
  EXPECT_EQ(p.info->size(), total * bs / 512);
  EXPECT_EQ(p.info->freeSpace(), (clusters - used) * spc * bs / 512);
  EXPECT_EQ(p.info->readSupport(), 0u);
  EXPECT_EQ(p.info->writeSupport(), 0u);
  EXPECT_FALSE(p.info->isDirty());
  // The FAT class inherits the answer of VolumeInfoProbed, which is false for every path, even for
  // a file that findFiles reaches.
  EXPECT_FALSE(p.info->fileExists(S("/pagefile.sys")));

  Ref<BlockDev> dev(p.fault);
  // 99 is no result of findFiles, so reading 0 afterwards shows that success was written too.
  u32 err = 99;
  Ref<TList<Extent>> l = p.info->findFiles(S("/pagefile.sys"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(readExtents(dev, l).substr(0, page.size()), page);
  // The expected length is the file rounded up to whole clusters. With 4096-byte clusters, 70000
  // bytes take 18 clusters, or 73728 bytes.
  EXPECT_EQ(sectorsOf(l) * bs, (page.size() + spc * bs - 1) / (spc * bs) * spc * bs);

  // Upper-case components and a wildcard find files stored in lower case, in listing order.
  l = p.info->findFiles(S("/BOOT/*.TXT"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  // A missing leading slash and a doubled one make no difference to the components, and the error
  // pointer may be null.
  Ref<TList<Extent>> la = p.info->findFiles(S("boot/alpha.txt"), nullptr);
  Ref<TList<Extent>> lb = p.info->findFiles(S("/boot//beta.txt"), nullptr);
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(readExtents(dev, la).substr(0, a.size()), a);
  EXPECT_EQ(readExtents(dev, lb).substr(0, b.size()), b);
  EXPECT_EQ(l->count(), la->count() + lb->count());
  EXPECT_EQ(sectorsOf(l), sectorsOf(la) + sectorsOf(lb));

  // A matched directory gives everything it holds.
  l = p.info->findFiles(S("/b*"), &err);
  ASSERT_TRUE(l);
  // Only Boot matches "b*". It holds alpha once and the 9000 bytes of beta twice, as gamma.bin was
  // copied from the same host file.
  EXPECT_EQ(sectorsOf(l), sectorsOf(la) + 2 * sectorsOf(lb));

  l = p.info->findFiles(S("/hiberfil.sys"), &err);
  // No match is a success with an empty list; null is kept for failures.
  ASSERT_TRUE(l);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(l->count(), 0u);
  // The first component matches a file, and the second needs its listing, which a file does not
  // have, hence 1.
  EXPECT_FALSE(p.info->findFiles(S("/pagefile.sys/x"), &err));
  EXPECT_EQ(err, 1u);
}

TEST_P(VolInfoFat, DirtyVolumeReadsButIsNotWritten) {
  const u32 bs = GetParam();
  Image img("fatdirty");
  ASSERT_TRUE(makeFat16(img, bs, "DIRTY"));
  u64 reserved = std::stoull(minfoValue(img.minfo(), "reserved (boot) sectors"));
  {
    // Entry 1 of the first FAT: bit 15 clear marks a volume that was not shut down cleanly.
    std::fstream f(img.path, std::ios::in | std::ios::out | std::ios::binary);
    // FAT16 entries are two bytes, low byte first, so entry 1 lies at bytes 2 and 3 of the FAT and
    // bit 15 is the top bit of byte 3. With 4 reserved sectors of 512 bytes that is offset 2051.
    f.seekg(static_cast<std::streamoff>(reserved * bs + 3));
    char hi = 0;
    f.read(&hi, 1);
    hi = static_cast<char>(hi & 0x7F);
    // The read moved the position on by one byte, and a file stream needs a seek between reading
    // and writing.
    f.seekp(static_cast<std::streamoff>(reserved * bs + 3));
    f.write(&hi, 1);
  }
  Probe p(img.path, bs);
  ASSERT_TRUE(p.info);
  EXPECT_TRUE(p.info->isDirty());
  EXPECT_EQ(p.info->readSupport(), 0u);
  EXPECT_EQ(p.info->writeSupport(), 1u);
}

TEST_P(VolInfoFat, DirectoryLinkedIntoItselfEndsTheSearch) {
  const u32 bs = GetParam();
  Image img("fatloop");
  ASSERT_TRUE(makeFat16(img, bs, "LOOPS"));
  ASSERT_TRUE(img.mmd("/a"));
  ASSERT_TRUE(img.mmd("/a/loop"));
  {
    // Point /a/loop at the clusters of /a, as a damaged volume may.
    std::fstream f(img.path, std::ios::in | std::ios::out | std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A directory entry starts with the name padded to 11 bytes, followed by the attribute byte,
    // where 0x10 marks a directory.
    size_t a = all.find(std::string("A          \x10", 12));
    size_t loop = all.find(std::string("LOOP       \x10", 12));
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(loop, std::string::npos);
    f.clear();
    // Bytes 26 and 27 of an entry hold its first cluster, which on FAT16 is the whole cluster
    // number. Copying them makes /a/loop list the contents of /a.
    f.seekp(static_cast<std::streamoff>(loop + 26));
    f.write(all.data() + a + 26, 2);
  }
  Probe p(img.path, bs);
  ASSERT_TRUE(p.info);
  u32 err = 0;
  // Collecting /a goes on through /a/loop, /a/loop/loop and so on until the depth limit answers 1,
  // which fails the search.
  EXPECT_FALSE(p.info->findFiles(S("/a"), &err));
  EXPECT_EQ(err, 1u);
  // A search that follows the link a few times on purpose still answers.
  Ref<TList<Extent>> l = p.info->findFiles(S("/a/loop/loop/nothing"), &err);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, VolInfoFat, ::testing::Values(512u, 4096u));

// The parameter is the device block size. The ext4 block size stays 4096, so the two differ in the
// 512-byte run.
class VolInfoOther : public ::testing::TestWithParam<u32> {};

TEST_P(VolInfoOther, ExtVolumeIsNamedButNotAccessible) {
  const u32 bs = GetParam();
  Image img("ext");
  ASSERT_TRUE(img.create(16ull << 20));
  std::string out;
  ASSERT_EQ(run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-O", "^64bit", "-L", "extlabel",
                 img.path}, &out), 0) << out;
  Probe p(img.path, bs);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(text(p.info->fileSystemName()), "Ext4");
  EXPECT_EQ(text(p.info->label()), "extlabel");
  // 16 MiB are 32768 sectors for both device block sizes.
  EXPECT_EQ(p.info->size(), (16ull << 20) / 512);
  EXPECT_GT(p.info->freeSpace(), 0u);
  EXPECT_LT(p.info->freeSpace(), p.info->size());
  EXPECT_EQ(p.info->readSupport(), 3u);
  EXPECT_EQ(p.info->writeSupport(), 3u);
  u32 err = 0;
  EXPECT_FALSE(p.info->findFiles(S("/pagefile.sys"), &err));
  // The root cannot be listed, which gives 1 before addExtents, with its own answer of 3, is ever
  // asked.
  EXPECT_EQ(err, 1u);
}

TEST_P(VolInfoOther, UnrecognisedVolumeIsRaw) {
  const u32 bs = GetParam();
  Image img("raw");
  ASSERT_TRUE(img.create(4ull << 20));
  Probe p(img.path, bs);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(text(p.info->fileSystemName()), "");
  EXPECT_EQ(text(p.info->label()), "");
  EXPECT_EQ(p.info->size(), (4ull << 20) / 512);
  EXPECT_EQ(p.info->readSupport(), 3u);
  EXPECT_EQ(p.info->writeSupport(), 3u);
  EXPECT_FALSE(p.info->isDirty());
  u32 err = 0;
  EXPECT_FALSE(p.info->findFiles(S("/x"), &err));
  EXPECT_EQ(err, 1u);
  // "/" has no components, so nothing is listed and addExtents answers for the root with 3,
  // whereas "/x" fails at the listing with 1.
  EXPECT_FALSE(p.info->findFiles(S("/"), &err));
  EXPECT_EQ(err, 3u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, VolInfoOther, ::testing::Values(512u, 4096u));

TEST(VolInfo, NullDeviceGivesNull) {
  EXPECT_FALSE(VolumeInfo::createFromDevice(nullptr));
  // create still directs the log to its file before it looks at the device, then returns without
  // starting a thread.
  EXPECT_FALSE(VolumeInfo::create(nullptr));
}

}  // namespace
