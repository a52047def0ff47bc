// The volume layer against real volumes: used areas, copies of them, serial, label, records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "basekit/codepage.h"
#include "fs/ntfs/volume/ntfs_structures.h"
#include "fs/probe/registry.h"
#include "ntfs_fixture.h"

using namespace ntfstest;

namespace {

// One volume shape for the suite. Sizes are in bytes except mib, which the test shifts left by 20;
// clusterSize has to be a multiple of sectorSize because their quotient becomes the sectors per
// cluster.
struct Layout {
  const char* name;
  u32 sectorSize;
  u32 clusterSize;
  u64 mib;
  u64 hidden;     // the -p value
  bool embedded;  // the volume lies inside a disk image, opened through a window
};

// GoogleTest finds this by argument lookup and prints the name in failure messages instead of a
// dump of the struct's bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class UsedAreas : public ::testing::TestWithParam<Layout> {};

// True when a single range holds all of first to last, both inclusive. The ranges must be sorted
// and disjoint: upper_bound finds the first range starting after first, so the one before it is
// the only candidate. With {0,7} and {16,31}, 16 to 23 is covered, while 6 to 9 picks {0,7} and
// fails because 7 is below 9. A span that crosses from one range into an adjoining one counts as
// not covered.
bool covered(const std::vector<BlockRange>& ranges, u64 first, u64 last) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), first,
                             [](u64 v, const BlockRange& r) { return v < r.first; });
  if (it == ranges.begin()) return false;
  --it;
  return it->first <= first && it->last >= last;
}

}  // namespace

TEST_P(UsedAreas, CoverTheBitmapAndACopyOfThemIsTheWholeVolume) {
  const Layout l = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, l.mib << 20, l.sectorSize, l.clusterSize, 0, l.hidden));
  std::vector<FileData> files;
  ASSERT_TRUE(populateStandard(vol, &files, 11));
  ASSERT_TRUE(ntfsfixClean(vol));
  std::vector<u8> bitmap;
  ASSERT_TRUE(readBitmap(vol, &bitmap));

  // The volume as a partition of a disk, or as a device of its own.
  u64 bs = l.sectorSize;
  u64 volBlocks = (l.mib << 20) / bs;
  // The volume starts 1 MiB into the disk image: block 2048 with 512-byte sectors, 256 with
  // 4096-byte ones. Those are also the hidden values of the embedded layouts, so the two have to
  // change together.
  u64 offset = l.embedded ? (1 << 20) / bs : 0;
  TempPath diskFile("disk");
  std::string disk = l.embedded ? std::string(diskFile) : std::string(vol);
  if (l.embedded) {
    // The disk is 2 MiB longer than the volume, which leaves 1 MiB in front of it and 1 MiB
    // behind.
    ASSERT_EQ(run("/usr/bin/truncate -s " + std::to_string((l.mib + 2) << 20) + " '" + disk + "'"), 0);
    // seek=1 skips one 1 MiB output block, notrunc keeps the length set above, and sparse skips
    // writing blocks of zeros, which the new file already reads as.
    ASSERT_EQ(run("/usr/bin/dd if='" + vol + "' of='" + disk + "' bs=1M seek=1 conv=notrunc,sparse"), 0);
  }
  Ref<FileBlockDev> file = openImage(disk, l.sectorSize, false);
  ASSERT_TRUE(file);
  // The window makes block 0 the volume's first sector, so all block numbers from here on are
  // relative to the volume in both cases.
  Ref<BlockDev> dev = l.embedded ? Ref<BlockDev>(WindowDev::create(file, offset, volBlocks))
                                 : Ref<BlockDev>(file);
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getType(), 3);
  u64 spc = l.clusterSize / l.sectorSize;
  u64 total = fs->bootSector()->totalSectors();
  // The boot sector's count leaves out the backup boot sector in the volume's last sector, while
  // getTotalBlocks includes it. For 8 MiB of 512-byte sectors that is 16383 against 16384.
  EXPECT_EQ(total, volBlocks - 1);
  EXPECT_EQ(fs->getTotalBlocks(), volBlocks);

  std::vector<BlockRange> ranges = usedRanges(*fs);
  ASSERT_FALSE(ranges.empty());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    EXPECT_LT(ranges[i].last, volBlocks);
    if (i) {
      // Ranges must ascend with at least one unlisted block between neighbours, so touching ranges
      // have been merged. covered depends on this.
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1);
    }
  }
  // The division drops a partial cluster at the end: 12 MiB with 512-byte sectors and 4 KiB
  // clusters gives 24575 / 8 = 3071 clusters, and the 7 sectors left over belong to none of them.
  u64 clusters = total / spc, used = 0;
  for (u64 c = 0; c < clusters; ++c) {
    // The bitmap holds one bit per cluster, lowest bit first: cluster 10 is bit 2 of byte 1.
    if ((bitmap.at(c / 8) >> (c % 8)) & 1) {
      ++used;
      EXPECT_TRUE(covered(ranges, c * spc, c * spc + spc - 1)) << "cluster " << c;
    }
  }
  EXPECT_TRUE(covered(ranges, 0, 0));
  // This sector lies beyond the last whole cluster, so the bitmap loop can't account for it and it
  // needs a check of its own.
  EXPECT_TRUE(covered(ranges, total, total)) << "backup boot sector";
  EXPECT_EQ(fs->getFreeBlocks(), (clusters - used) * spc);
  // With no gap allowed, nothing free is included either.
  fs->setMaxGap(0);
  // The earlier check only shows that used clusters are listed; this is the reverse. Stepping by
  // spc visits each cluster once, given that ranges start on cluster boundaries. The limit
  // clusters * spc keeps the backup boot sector, which has no bit to test here, out of the loop.
  for (const BlockRange& r : usedRanges(*fs)) {
    for (u64 s = r.first; s <= r.last && s < clusters * spc; s += spc) {
      u64 c = s / spc;
      EXPECT_TRUE((bitmap[c / 8] >> (c % 8)) & 1) << "free cluster " << c << " listed";
    }
  }
  // With false the iteration yields the volume as one range, used or not, and then ends.
  fs->reset(false);
  BlockRange whole;
  ASSERT_TRUE(fs->next(whole));
  EXPECT_EQ(whole.first, 0u);
  EXPECT_EQ(whole.last, volBlocks - 1);
  EXPECT_FALSE(fs->next(whole));

  // Only the used ranges, onto zeros.
  TempPath copy("copy");
  // The target starts as zeros at the volume's full length, so a needed area missing from the
  // ranges would read back as zeros and show up in the checks below.
  ASSERT_EQ(run("/usr/bin/truncate -s " + std::to_string(l.mib << 20) + " '" + copy + "'"), 0);
  {
    Ref<FileBlockDev> dst = openImage(copy, l.sectorSize, true);
    ASSERT_TRUE(dst);
    std::vector<u8> buf(bs * 64);
    // These are the ranges gathered before the gap was set to 0, so the copy is tested with the
    // default gap.
    for (const BlockRange& r : ranges) {
      for (u64 s = r.first; s <= r.last;) {
        // last is inclusive, hence the + 1. A range of 150 blocks goes over as 64, 64 and 22,
        // which never exceeds the buffer.
        u32 n = static_cast<u32>(std::min<u64>(64, r.last - s + 1));
        ASSERT_EQ(dev->read(s, n, buf.data()), n);
        ASSERT_EQ(dst->write(s, n, buf.data()), n);
        s += n;
      }
    }
  }
  EXPECT_TRUE(ntfsfixClean(copy));
  EXPECT_TRUE(filesIntact(copy, files));
  fs = nullptr;
  unlink(vol.c_str());
  unlink(copy.c_str());
  // Without embedding, disk is the same path as vol, which is already gone.
  if (l.embedded) unlink(disk.c_str());
}

// The layouts give 1, 8, 128, 1 and 4 sectors per cluster. Their names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UsedAreas,
    ::testing::Values(Layout{"s512_c512", 512, 512, 8, 0, false},
                      Layout{"s512_c4096_offset", 512, 4096, 12, 2048, true},
                      Layout{"s512_c65536", 512, 65536, 24, 0, false},
                      Layout{"s4096_c4096", 4096, 4096, 16, 0, false},
                      Layout{"s4096_c16384_offset", 4096, 16384, 24, 256, true}),
    [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// The parameter is the sector size in bytes. These tests use 4096-byte clusters throughout, so a
// cluster is 8 sectors or 1.
class SectorSizes : public ::testing::TestWithParam<u32> {};

TEST_P(SectorSizes, SerialAndLabelAgreeWithTheTools) {
  u32 bs = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8 << 20, bs, 4096));
  ASSERT_EQ(run("/usr/sbin/ntfslabel --new-serial=1122334455667788 '" + vol + "'"), 0);
  {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
    ASSERT_TRUE(fs);
    EXPECT_STREQ(fs->getLabel()->chars(), "Vol One");
    EXPECT_EQ(fs->getSerialSize(), 8u);
    u8 serial[8];
    ASSERT_TRUE(fs->getSerial(serial, 8));
    // The serial is stored lowest byte first, so the tool's 1122334455667788 comes back starting
    // with 0x88.
    const u8 want[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(serial, want, 8), 0);
    // A length other than the serial's 8 bytes is refused, for reading and for writing alike.
    EXPECT_FALSE(fs->getSerial(serial, 4));
    const u8 fresh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(fs->setSerial(fresh, 4));
    ASSERT_TRUE(fs->setSerial(fresh, 8));
  }
  std::vector<u8> img = readFile(vol);
  const u8 fresh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(img.data() + 0x48, fresh, 8), 0);
  // The image is exactly as long as the volume, so the backup is its last sector: byte 8388096 of
  // 8388608 with 512-byte sectors.
  u64 backup = img.size() - bs;
  EXPECT_EQ(std::memcmp(img.data() + backup + 0x48, fresh, 8), 0) << "backup boot sector";
  // Nothing else of the boot sector's cluster changed.
  ASSERT_EQ(run("/usr/sbin/ntfslabel --new-serial=1122334455667788 '" + vol + "'"), 0);
  std::vector<u8> again = readFile(vol);
  img.resize(4096);
  again.resize(4096);
  // The serials differ on purpose, as the tool has just set its own again. Copying those eight
  // bytes over leaves any other difference in the first 4096 bytes to fail the comparison.
  std::memcpy(img.data() + 0x48, again.data() + 0x48, 8);
  EXPECT_EQ(img, again);
  EXPECT_TRUE(ntfsfixClean(vol));

  {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
    ASSERT_TRUE(fs);
    ASSERT_TRUE(fs->setGeometry(255, 63, 2048));
  }
  img = readFile(vol);
  // Offset 0x18 holds the sectors per track and 0x1A the heads, so setGeometry takes the heads
  // first and the sectors second.
  EXPECT_EQ(le::get16(img.data() + 0x18), 63u);
  EXPECT_EQ(le::get16(img.data() + 0x1A), 255u);
  EXPECT_TRUE(ntfsfixClean(vol));
  ASSERT_EQ(run("/usr/sbin/ntfslabel '" + vol + "' 'Second'"), 0);
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, false));
  ASSERT_TRUE(fs);
  EXPECT_STREQ(fs->getLabel()->chars(), "Second");
  fs = nullptr;
  // Labels are UTF-16 on the volume and code-page text here.
  const std::string polish = "\xC5\xBB\xC3\xB3\xC5\x82w \xC5\x82\xC4\x85ka caf\xC3\xA9";  // "Żółw łąka café"
  ASSERT_EQ(run("/usr/sbin/ntfslabel '" + vol + "' '" + polish + "'"), 0);
  fs = NTFSFileSystem::openVolume(openImage(vol, bs, false));
  ASSERT_TRUE(fs);
  EXPECT_EQ(CodePage::toUtf8(*fs->getLabel()), polish);
  // Each character is one byte here, so the 20 bytes of UTF-8 become 14. The hex escapes end where
  // they should because the w and k after them are not hex digits.
  EXPECT_STREQ(fs->getLabel()->chars(), "\x8F\xF3\x88w \x88\x82ka caf\xE9");
  fs = nullptr;
  unlink(vol.c_str());
}

TEST_P(SectorSizes, UnchangedRecordsRoundTripAndKeepTheMirror) {
  u32 bs = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8 << 20, bs, 4096));
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
  ASSERT_TRUE(fs);
  u32 rs = fs->bootSector()->recordSize();
  // Record 0 describes $MFT and record 1 $MFTMirr; their data streams give the records as stored,
  // with the update sequence still applied.
  Ref<NTFSVolStream> mft = fs->openStream(fs->readRecord(0)->attribute(ntfs::kAttrData));
  Ref<NTFSVolStream> mirr = fs->openStream(fs->readRecord(1)->attribute(ntfs::kAttrData));
  ASSERT_TRUE(mft && mirr);
  // Reads record n as raw bytes; with 1024-byte records, record 6 starts at byte 6144. It uses
  // EXPECT because the ASSERT macros can't be used in a function that returns a value.
  auto rawRecord = [&](const Ref<NTFSVolStream>& s, u64 n) {
    std::vector<u8> raw(rs);
    s->seek(static_cast<i64>(n * rs), false);
    EXPECT_EQ(s->read(raw.data(), rs), rs);
    return raw;
  };
  for (u64 n : {3u, 6u, 8u}) {
    std::vector<u8> before = rawRecord(mft, n);
    // Records 6 and 8 have no counterpart in the mirror, so its record 0 is watched instead to
    // show that writing them leaves it alone.
    std::vector<u8> mirrBefore = rawRecord(mirr, n < 4 ? n : 0);
    Ref<NTFSVolRecord> r = fs->readRecord(n);
    ASSERT_TRUE(r);
    ASSERT_TRUE(fs->writeRecord(n, r));
    std::vector<u8> after = rawRecord(mft, n);
    EXPECT_NE(before, after) << "the update sequence number advances";
    const char* why = nullptr;
    ASSERT_TRUE(ntfs::unprotectRecord(before.data(), rs, &why));
    // Unprotecting puts the original bytes back at the sector ends, where the sequence number had
    // been stamped. After that the two copies may differ only in the number itself.
    ASSERT_TRUE(ntfs::unprotectRecord(after.data(), rs, &why)) << why;
    // Everything but the sequence number itself is as it was.
    u32 usa = le::get16(before.data() + 4);
    after[usa] = before[usa];
    after[usa + 1] = before[usa + 1];
    EXPECT_EQ(before, after) << "record " << n;
    std::vector<u8> mirrAfter = rawRecord(mirr, n < 4 ? n : 0);
    if (n < 4) {
      // The record is read from $MFT again because after has been unprotected and patched by now
      // and no longer matches the stored bytes.
      EXPECT_EQ(mirrAfter, rawRecord(mft, n)) << "$MFTMirr keeps step";
    } else {
      EXPECT_EQ(mirrAfter, mirrBefore) << "$MFTMirr holds only the first records";
    }
  }
  fs = nullptr;
  EXPECT_TRUE(ntfsfixClean(vol));
  unlink(vol.c_str());
}

TEST_P(SectorSizes, ALongerPartitionKeepsTheRealBackupBootSector) {
  u32 bs = GetParam();
  TempPath vol("vol");
  u64 blocks = (12u << 20) / bs;
  // With 512-byte sectors the partition has 24576 blocks and the volume 24536, counting its backup
  // boot sector, which therefore sits at sector 24535 and not at the end of the device.
  u64 volSectors = blocks - 40;  // the partition runs on past the volume
  ASSERT_TRUE(makeVolume(vol, blocks * bs, bs, 4096, volSectors));
  std::vector<FileData> files = {{"a.txt", pattern(1, 3000)}, {"b.bin", pattern(2, 70000)}};
  ASSERT_TRUE(populate(vol, files));
  Ref<FileBlockDev> dev = openImage(vol, bs, false);
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  u64 s = fs->bootSector()->totalSectors();
  ASSERT_EQ(s, volSectors - 1);
  std::vector<BlockRange> ranges = usedRanges(*fs);
  ASSERT_FALSE(ranges.empty());
  // The last range must be that one sector alone: nothing of the 40 blocks behind the volume is
  // listed.
  EXPECT_EQ(ranges.back().first, s);
  EXPECT_EQ(ranges.back().last, s);
  TempPath copy("copy");
  ASSERT_EQ(run("/usr/bin/truncate -s " + std::to_string(blocks * bs) + " '" + copy + "'"), 0);
  {
    Ref<FileBlockDev> dst = openImage(copy, bs, true);
    std::vector<u8> buf(bs);
    for (const BlockRange& r : ranges) {
      for (u64 x = r.first; x <= r.last; ++x) {
        ASSERT_EQ(dev->read(x, 1, buf.data()), 1u);
        ASSERT_EQ(dst->write(x, 1, buf.data()), 1u);
      }
    }
  }
  std::vector<u8> a = readFile(vol), b = readFile(copy);
  EXPECT_EQ(std::memcmp(a.data() + s * bs, b.data() + s * bs, bs), 0);
  // The checker looks for the backup in the device's last sector, so it judges the volume's own
  // extent, sectors 0 to S.
  ASSERT_EQ(truncate(copy.c_str(), static_cast<off_t>((s + 1) * bs)), 0);
  EXPECT_TRUE(ntfsfixClean(copy));
  EXPECT_TRUE(filesIntact(copy, files));
  fs = nullptr;
  unlink(vol.c_str());
  unlink(copy.c_str());
}

TEST_P(SectorSizes, SizeIsTheVolumeWithItsBackupAndASameSizeTargetFits) {
  u32 bs = GetParam();
  // S a multiple of the cluster: the backup boot sector is the first sector of cluster C.
  u32 spc = 4096 / bs;
  // This gives 16385 blocks of 512 bytes or 2049 of 4096. With 512-byte sectors S is 16384, and
  // the backup is the first sector of cluster 2048, just past the last counted one.
  u64 blocks = 2048 * spc + 1;
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, blocks * bs, bs, 4096, blocks));
  Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(vol, bs, true));
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  u64 s = fs->bootSector()->totalSectors();
  ASSERT_EQ(s % spc, 0u);
  EXPECT_EQ(fs->getTotalBlocks(), s + 1);
  EXPECT_EQ(fs->getTotalBlocks(), blocks);
  u64 mn = 0, mx = 0, hard = 0;
  ASSERT_TRUE(fs->getResizeLimits(&mn, &mx, &hard));
  EXPECT_LE(mn, fs->getTotalBlocks());
  EXPECT_EQ(mx, u64{1} << 39);
  EXPECT_EQ(hard, ~u64{0});
  // Clears the counts so that only writes made by the two resize calls below are seen.
  dev->resetCounters();
  EXPECT_FALSE(fs->resize(blocks, nullptr, nullptr)) << "same size changes nothing";
  EXPECT_FALSE(fs->resize(blocks + 1, nullptr, nullptr)) << "past the partition";
  // resize returns false both for no change and for a refusal, so the write count is what shows
  // that the volume was left untouched.
  EXPECT_EQ(dev->writeCalls(), 0u);
  fs = nullptr;
  unlink(vol.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sectors, SectorSizes, ::testing::Values(512u, 4096u));

TEST(NtfsProbe, DetectAndTheRegistryFindTheVolume) {
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8 << 20, 512, 4096));
  Ref<FileBlockDev> dev = openImage(vol, 512, false);
  Ref<FileSystem> fs = FileSystem::detect(dev);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getType(), 3);
  EXPECT_EQ(fs->getTotalBlocks(), dev->blockCount());
  std::vector<u8> boot(512);
  ASSERT_EQ(dev->read(0, 1, boot.data()), 1u);
  FileSystemInfo info;
  ASSERT_TRUE(FileSystemRegistry::recognize(boot.data(), 512, &info));
  EXPECT_EQ(info.type, 3u);
  // The recogniser reports the boot sector's own count, one less than the device's blocks because
  // the backup sector is left out.
  EXPECT_EQ(info.totalUnits, dev->blockCount() - 1);
  EXPECT_EQ(info.unitSize, 512u);
  ASSERT_EQ(info.serial.size(), 8u);
  EXPECT_EQ(std::memcmp(info.serial.data(), boot.data() + 0x48, 8), 0);
  // The same volume behind a device of another block size is refused.
  Ref<FaultBlockDev> odd = FaultBlockDev::create(dev);
  odd->overrideBlockSize(4096);
  // The boot sector still says 512 bytes per sector while the device now claims 4096.
  EXPECT_FALSE(NTFSFileSystem::open(odd));
  fs = nullptr;
  unlink(vol.c_str());
}

TEST(NtfsMftExtents, AnMftSplitOverRecordsIsJoinedForUsedAreasAndGrowth) {
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 16u << 20, 512, 4096));
  std::vector<FileData> keep = {{"keep/one.bin", pattern(41, 70000)},
                                {"keep/two.txt", pattern(42, 400)}};
  ASSERT_TRUE(fragmentMft(vol, keep));
  ASSERT_TRUE(ntfsfixClean(vol));
  std::vector<u8> bitmap;
  ASSERT_TRUE(readBitmap(vol, &bitmap));
  Ref<FileBlockDev> dev = openImage(vol, 512, false);
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  Ref<NTFSVolRecord> r0 = fs->readRecord(0);
  ASSERT_TRUE(r0);
  // An attribute list means that the attributes of $MFT are spread over several records. Without
  // this check the test could pass on an ordinary volume and prove nothing.
  ASSERT_TRUE(r0->hasAttribute(ntfs::kAttrAttributeList)) << "the fixture must split $MFT";
  // Records past the first extent are reachable.
  u64 records = r0->attribute(ntfs::kAttrData)->dataSize() / fs->bootSector()->recordSize();
  // A record this close to the end can only be located if the extents held in other records were
  // joined; either of the last two will do.
  EXPECT_TRUE(fs->readRecord(records - 1) || fs->readRecord(records - 2));
  std::vector<BlockRange> ranges = usedRanges(*fs);
  // 4096-byte clusters of 512-byte sectors, as made above; the + 7 below is a cluster's last
  // sector.
  u64 spc = 8, clusters = fs->bootSector()->clusterCount();
  for (u64 c = 0; c < clusters; ++c) {
    if ((bitmap.at(c / 8) >> (c % 8)) & 1) {
      bool in = false;
      for (const BlockRange& r : ranges) in = in || (r.first <= c * spc && r.last >= c * spc + 7);
      ASSERT_TRUE(in) << "cluster " << c;
    }
  }
  fs = nullptr;
  // Grown into a larger partition.
  TempPath big("big");
  ASSERT_EQ(run("/usr/bin/cp --sparse=always '" + vol + "' '" + big + "'"), 0);
  u64 blocks = (40u << 20) / 512;
  // Lengthens the copy from 32768 to 81920 sectors. The volume inside keeps its old size until
  // resize is called.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(blocks * 512)), 0);
  {
    Ref<NTFSFileSystem> g = NTFSFileSystem::openVolume(openImage(big, 512, true));
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->resize(blocks, nullptr, nullptr));
  }
  EXPECT_TRUE(ntfsfixClean(big));
  EXPECT_EQ(run("/usr/sbin/ntfsresize --check '" + big + "'"), 0);
  EXPECT_TRUE(filesIntact(big, keep));
  unlink(vol.c_str());
  unlink(big.c_str());
}
