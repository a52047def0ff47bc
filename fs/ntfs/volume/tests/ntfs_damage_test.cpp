// Damaged boot sectors, records, attributes and run lists patched into real volumes: refused or
// bounded, never a crash, a hang or a write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "fs/ntfs/volume/ntfs_structures.h"
#include "ntfs_fixture.h"

using namespace ntfstest;

namespace {

// Where things lie in a fresh image (its $MFT is one contiguous run).
struct Where {
  u32 bs = 0, cb = 0, rs = 0;
  u64 mft = 0, mirr = 0, clusters = 0;
  // Byte offset of record n: with $MFT at cluster 4, 4096-byte clusters and 1024-byte records,
  // record 3 lies at 16384 + 3072 = 19456.
  u64 record(u64 n) const { return mft * cb + n * rs; }
};

// Reads the fields without checking them, so it must be given an undamaged image; the tests call
// it before they patch anything.
Where locate(const std::vector<u8>& img, u32 bs) {
  Where w;
  w.bs = bs;
  w.cb = bs * img[0x0D];
  w.mft = le::get64(&img[0x30]);
  w.mirr = le::get64(&img[0x38]);
  w.clusters = le::get64(&img[0x28]) / img[0x0D];
  i8 v = static_cast<i8>(img[0x40]);
  // The same rule as in parseBootSector: -10 means 1 << 10 bytes, a positive value counts
  // clusters.
  w.rs = v < 0 ? 1u << -v : w.cb * static_cast<u32>(v);
  return w;
}

// Byte offset in the image of the first attribute of record n with that type (and, for a
// non-zero nameLen, that name length); 0 when there is none.
u64 attr(const std::vector<u8>& img, const Where& w, u64 n, u32 type, u32 nameLen = 0) {
  u64 rec = w.record(n);
  u64 off = rec + le::get16(&img[rec + 0x14]);
  while (off + 8 < rec + w.rs) {
    u32 t = le::get32(&img[off]);
    u32 len = le::get32(&img[off + 4]);
    // Besides the end marker, a zero length has to stop the walk, since off would no longer
    // advance.
    if (t == 0xFFFFFFFFu || len == 0) return 0;
    // The name length is compared even when it is 0, so a search for the unnamed $DATA passes over
    // a named one such as $Bad.
    if (t == type && img[off + 9] == nameLen) return off;
    off += len;
  }
  return 0;
}

// Makes sense only for a non-resident attribute, where offset 0x20 holds the start of the mapping
// pairs.
u64 pairs(const std::vector<u8>& img, u64 a) { return a + le::get16(&img[a + 0x20]); }

// kRefused demands that openVolume gives nothing and that detection reports type -1. kEither
// leaves opening open, but a volume that does open must still survive the calls that follow.
enum Expect { kRefused, kEither };

// The name is more than a label: entries starting with "$MFT:" are patched a second time in the
// mirror. That is why patch takes its locations as a parameter instead of holding them.
struct Damage {
  const char* name;
  Expect expect;
  std::function<void(std::vector<u8>&, const Where&)> patch;
};

void put16(std::vector<u8>& img, u64 at, u16 v) { le::put16(&img[at], v); }
void put32(std::vector<u8>& img, u64 at, u32 v) { le::put32(&img[at], v); }
void put64(std::vector<u8>& img, u64 at, u64 v) { le::put64(&img[at], v); }

// Each patch breaks one thing and leaves the rest plausible, so that a refusal can be traced to
// that field. A new entry that damages record 0 needs the "$MFT:" prefix if it is to be refused,
// because the intact mirror would otherwise serve in its place.
std::vector<Damage> damages() {
  using I = std::vector<u8>;
  using W = const Where&;
  return {
      {"boot: sector size 1024", kRefused, [](I& i, W) { put16(i, 0x0B, 1024); }},
      {"boot: sector size 300", kRefused, [](I& i, W) { put16(i, 0x0B, 300); }},
      {"boot: 0 sectors per cluster", kRefused, [](I& i, W) { i[0x0D] = 0; }},
      {"boot: 3 sectors per cluster", kRefused, [](I& i, W) { i[0x0D] = 3; }},
      {"boot: records of 2^32 bytes", kRefused, [](I& i, W) { i[0x40] = 0xE0; }},
      {"boot: records of 127 clusters", kRefused, [](I& i, W) { i[0x40] = 0x7F; }},
      {"boot: more sectors than the device", kRefused,
       [](I& i, W) { put64(i, 0x28, le::get64(&i[0x28]) * 16); }},
      {"boot: all-ones total sectors", kRefused, [](I& i, W) { put64(i, 0x28, ~u64{0}); }},
      {"boot: $MFT past the end", kRefused, [](I& i, W w) { put64(i, 0x30, w.clusters + 100); }},
      {"boot: $MFT at cluster 1", kRefused, [](I& i, W) { put64(i, 0x30, 1); }},
      {"boot: no signature", kRefused, [](I& i, W) { i[3] = 'X'; }},
      {"$MFT: BAAD record", kRefused, [](I& i, W w) { std::memcpy(&i[w.record(0)], "BAAD", 4); }},
      {"$MFT: update-sequence count 0xFFFF", kRefused,
       [](I& i, W w) { put16(i, w.record(0) + 6, 0xFFFF); }},
      {"$MFT: update-sequence count one too many", kRefused,
       [](I& i, W w) { put16(i, w.record(0) + 6, static_cast<u16>(w.rs / 512 + 2)); }},
      {"$MFT: update-sequence array past the record", kRefused,
       [](I& i, W w) { put16(i, w.record(0) + 4, static_cast<u16>(w.rs - 2)); }},
      {"$MFT: torn last stride", kRefused, [](I& i, W w) { i[w.record(0) + w.rs - 2] ^= 0x5A; }},
      {"$MFT: first attribute past the end", kRefused,
       [](I& i, W w) { put16(i, w.record(0) + 0x14, 0xFFF0); }},
      {"$MFT: bytes in use all ones", kRefused,
       [](I& i, W w) { put32(i, w.record(0) + 0x18, 0xFFFFFFFFu); }},
      {"$MFT: first attribute of length 0", kRefused,
       [](I& i, W w) { put32(i, w.record(0) + le::get16(&i[w.record(0) + 0x14]) + 4, 0); }},
      {"$MFT: first attribute of huge length", kRefused,
       [](I& i, W w) {
         // A multiple of 8 with the top bit clear, so the size is what is wrong with it, not its
         // alignment or sign.
         put32(i, w.record(0) + le::get16(&i[w.record(0) + 0x14]) + 4, 0x7FFFFFF8u);
       }},
      {"$MFT: $DATA of length 8", kRefused,
       [](I& i, W w) { put32(i, attr(i, w, 0, 0x80) + 4, 8); }},
      {"$MFT: $DATA pairs with a 9-byte length", kRefused,
       [](I& i, W w) { i[pairs(i, attr(i, w, 0, 0x80))] = 0x19; }},
      {"$MFT: $DATA pairs without terminator", kRefused,
       [](I& i, W w) {
         u64 a = attr(i, w, 0, 0x80);
         // Filling up to the attribute's end leaves no zero header to stop at. Each pair reads as
         // 17 clusters, 17 further on, until the attribute or the volume runs out.
         for (u64 p = pairs(i, a); p < a + le::get32(&i[a + 4]); ++p) i[p] = 0x11;
       }},
      {"$MFT: $DATA run far past the volume", kRefused,
       [](I& i, W w) {
         u64 p = pairs(i, attr(i, w, 0, 0x80));
         // One length byte (16 clusters) and eight offset bytes that make 2^62: positive as a
         // signed value, yet far beyond the cluster count.
         const u8 far[] = {0x81, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x40, 0};
         std::memcpy(&i[p], far, sizeof far);
       }},
      {"$MFT: $DATA run before cluster 0", kRefused,
       [](I& i, W w) {
         u64 p = pairs(i, attr(i, w, 0, 0x80));
         // The offset 0x8000 in two bytes is -32768. As the first run counts from 0, its LCN comes
         // out negative.
         const u8 neg[] = {0x21, 0x10, 0x00, 0x80, 0};
         std::memcpy(&i[p], neg, sizeof neg);
       }},
      {"$MFT: $DATA mapping-pairs offset past the attribute", kRefused,
       [](I& i, W w) { put16(i, attr(i, w, 0, 0x80) + 0x20, 0xFFF0); }},
      {"$MFT: $DATA highest VCN disagrees with its runs", kRefused,
       [](I& i, W w) {
         u64 a = attr(i, w, 0, 0x80);
         // The runs stay as they are, so they now cover 7 clusters fewer than the attribute
         // claims.
         put64(i, a + 0x18, le::get64(&i[a + 0x18]) + 7);
       }},
      {"$MFT: $DATA starts at VCN 5 (an extent)", kRefused,
       [](I& i, W w) {
         u64 a = attr(i, w, 0, 0x80);
         // Lowest and highest VCN move together, so the span still agrees with the runs and the
         // non-zero start is the one thing wrong.
         put64(i, a + 0x10, 5);
         put64(i, a + 0x18, le::get64(&i[a + 0x18]) + 5);
       }},
      {"$MFT: $DATA allocated beyond its runs", kRefused,
       [](I& i, W w) {
         u64 a = attr(i, w, 0, 0x80);
         put64(i, a + 0x28, le::get64(&i[a + 0x28]) * 4);
       }},
      {"$MFT: non-resident flag 7", kRefused, [](I& i, W w) { i[attr(i, w, 0, 0x80) + 8] = 7; }},
      {"$MFT: $DATA name of 255 units", kRefused,
       [](I& i, W w) { i[attr(i, w, 0, 0x80) + 9] = 255; }},
      {"$MFT: an attribute list beside a complete $DATA", kEither,
       [](I& i, W w) { put32(i, attr(i, w, 0, 0x10), 0x20); }},
      {"$MFTMirr record torn", kEither, [](I& i, W w) { i[w.record(1) + 510] ^= 1; }},
      {"$Volume: name value longer than its attribute", kEither,
       [](I& i, W w) { put32(i, attr(i, w, 3, 0x60) + 0x10, 0xFFFF); }},
      {"$Bitmap: run of length 0", kRefused,
       [](I& i, W w) {
         u64 p = pairs(i, attr(i, w, 6, 0x80));
         // A well-formed pair of one length byte and one offset byte whose length is 0.
         const u8 zero[] = {0x11, 0x00, 0x10, 0};
         std::memcpy(&i[p], zero, sizeof zero);
       }},
      {"$Bitmap: run past the volume", kRefused,
       [](I& i, W w) {
         u64 p = pairs(i, attr(i, w, 6, 0x80));
         // One cluster at LCN 0x7FFFFF, or 8388607, while an 8 MiB volume with 4096-byte clusters
         // has about 2048.
         const u8 far[] = {0x31, 0x01, 0xFF, 0xFF, 0x7F, 0};
         std::memcpy(&i[p], far, sizeof far);
       }},
      {"$Bitmap: initialised size of one byte", kRefused,
       [](I& i, W w) { put64(i, attr(i, w, 6, 0x80) + 0x38, 1); }},
      {"$Bitmap: record torn", kRefused, [](I& i, W w) { i[w.record(6) + 510] ^= 1; }},
      {"$BadClus: $Bad pairs header 0xFF", kRefused,
       [](I& i, W w) { i[pairs(i, attr(i, w, 8, 0x80, 4))] = 0xFF; }},
      {"$BadClus: $Bad renamed", kRefused,
       [](I& i, W w) {
         u64 a = attr(i, w, 8, 0x80, 4);
         // Changing the first letter of the stored name makes the lookup of $Bad by name fail,
         // although the attribute itself is intact.
         i[a + le::get16(&i[a + 10])] = 'X';
       }},
  };
}

// The parameter is the sector size in bytes.
class Damaged : public ::testing::TestWithParam<u32> {};

}  // namespace

// Applies the damages one by one to a copy of the same populated image, opens the result through a
// device that counts writes, and checks the outcome against the entry's Expect. Whatever the
// outcome, the write count must stay 0.
TEST_P(Damaged, VolumesAreRefusedOrBoundedAndNeverWritten) {
  u32 bs = GetParam();
  TempPath base("base");
  ASSERT_TRUE(makeVolume(base, 8u << 20, bs, 4096));
  ASSERT_TRUE(populate(base, {{"d/a.txt", pattern(3, 300)}, {"d/b.bin", pattern(4, 50000)}}));
  const std::vector<u8> clean = readFile(base);
  ASSERT_FALSE(clean.empty());
  const Where w = locate(clean, bs);
  // attr answers 0 when it finds nothing, and a patch built on that would hit the boot sector
  // instead of the attribute it is named for.
  ASSERT_NE(attr(clean, w, 0, 0x80), 0u);
  ASSERT_NE(attr(clean, w, 6, 0x80), 0u);
  ASSERT_NE(attr(clean, w, 8, 0x80, 4), 0u);
  TempPath img("img");
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    // A fresh copy per entry keeps the damages from adding up.
    std::vector<u8> bytes = clean;
    d.patch(bytes, w);
    // The colon matters: with five characters compared, the "$MFTMirr" entry does not match and is
    // patched once.
    if (std::strncmp(d.name, "$MFT:", 5) == 0) {
      // Record 0 is damaged in its copy in $MFTMirr too, or the volume opens from there.
      Where m = w;
      m.mft = w.mirr;
      // Pointing mft at the mirror makes record(0) the mirror's first record, so the same patch
      // works unchanged. It holds because these entries touch record 0 alone.
      d.patch(bytes, m);
    }
    // A patch that changed nothing would leave the entry testing an undamaged volume.
    ASSERT_NE(bytes, clean);
    FILE* f = std::fopen(img.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(img, bs, true));
    ASSERT_TRUE(dev);
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
    if (d.expect == kRefused) {
      EXPECT_FALSE(fs);
    }
    if (fs) {
      std::vector<BlockRange> ranges = usedRanges(*fs);
      EXPECT_FALSE(ranges.empty());
      (void)fs->getFreeBlocks();
      (void)fs->getLabel();
      u8 serial[8];
      EXPECT_TRUE(fs->getSerial(serial, 8));
      // The results do not matter here; numbers without a usable record must simply come back
      // without a crash or a hang.
      for (u64 n = 0; n < 64; ++n) (void)fs->readRecord(n);
      const u16 missing[] = {'n', 'o', 'n', 'e'};
      EXPECT_FALSE(fs->findByName(missing, 4));
    }
    // The probe as the engine runs it.
    Ref<FileSystem> any = FileSystem::detect(dev);
    // Detection hands back an object even when no file system is recognised; the type tells the
    // difference.
    ASSERT_TRUE(any);
    if (d.expect == kRefused) {
      EXPECT_EQ(any->getType(), -1);
    }
    // Both references are dropped before counting, so a write made while the objects are torn down
    // would show up too.
    fs = nullptr;
    any = nullptr;
    EXPECT_EQ(dev->writeCalls(), 0u);
  }
  unlink(img.c_str());
  unlink(base.c_str());
}

// Takes the used ranges of the intact volume, tears record 0 in $MFT but not in $MFTMirr, and
// expects the same ranges again.
TEST_P(Damaged, ADamagedFirstRecordIsReadFromItsMirror) {
  u32 bs = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8u << 20, bs, 4096));
  ASSERT_TRUE(populate(vol, {{"m/a.bin", pattern(12, 30000)}}));
  std::vector<BlockRange> before;
  {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, false));
    ASSERT_TRUE(fs);
    before = usedRanges(*fs);
  }
  std::vector<u8> img = readFile(vol);
  Where w = locate(img, bs);
  // Bytes 510 and 511 end the first stride and hold the update sequence number. Flipping one makes
  // the stride disagree with the array, so unprotectRecord reports a torn record.
  img[w.record(0) + 510] ^= 0xFF;  // a torn first stride
  ASSERT_TRUE(writeAt(vol, w.record(0) + 510, &img[w.record(0) + 510], 1));
  Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(vol, bs, true));
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  std::vector<BlockRange> after = usedRanges(*fs);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].last, before[i].last);
  }
  // Falling back on the mirror must not repair the damaged copy on the disk.
  EXPECT_EQ(dev->writeCalls(), 0u);
  fs = nullptr;
  unlink(vol.c_str());
}

// A bitmap that shows $MFT's own first cluster as free contradicts the volume. It still opens, but
// the enumerator must then report the whole device as one used range.
TEST_P(Damaged, ABitmapThatLeavesMetadataFreeMakesEverySectorUsed) {
  u32 bs = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8u << 20, bs, 4096));
  std::vector<u8> img = readFile(vol);
  Where w = locate(img, bs);
  // The bitmap's own first run: clear the bit of the first cluster of $MFT.
  u64 p = pairs(img, attr(img, w, 6, 0x80));
  // Decodes the first mapping pair by hand: the low half of the header is the size of the length,
  // the high half that of the offset. The first offset counts from 0, so it is the LCN itself.
  u32 lb = img[p] & 0x0F, ob = img[p] >> 4;
  u64 lcn = 0;
  for (u32 i = 0; i < ob; ++i) lcn |= u64{img[p + 1 + lb + i]} << (8 * i);
  // Cluster x is bit x % 8 of byte x / 8: for $MFT at cluster 4, bit 4 of the bitmap's first byte.
  u64 at = lcn * w.cb + w.mft / 8;
  // The bit must be set beforehand, which also confirms that the hand-made decoding found the
  // bitmap.
  ASSERT_TRUE((img[at] >> (w.mft % 8)) & 1);
  img[at] = static_cast<u8>(img[at] & ~(1u << (w.mft % 8)));
  ASSERT_TRUE(writeAt(vol, at, &img[at], 1));
  Ref<FileBlockDev> dev = openImage(vol, bs, false);
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  std::vector<BlockRange> ranges = usedRanges(*fs);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first, 0u);
  EXPECT_EQ(ranges[0].last, dev->blockCount() - 1);
  fs = nullptr;
  unlink(vol.c_str());
}

// Walks through read and write faults in turn. The rules pile up until clearRules is called, so
// the order of the steps decides which transfers fail at each point.
TEST_P(Damaged, FailedTransfersAreReportedAndNeverWriteStaleClusters) {
  u32 bs = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8u << 20, bs, 4096));
  Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(vol, bs, true));
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
  ASSERT_TRUE(fs);
  Ref<NTFSBootSector> boot = fs->bootSector();
  u32 spc = boot->sectorsPerCluster();
  // A cluster that cannot be read is never written back from another cluster's bytes.
  u8 byte = 0xAB;
  // Fills the cluster buffer with cluster 100, the stale content that must not end up in cluster
  // 101.
  ASSERT_EQ(boot->readBytes(&byte, 1, 100, 0), 1u);
  // Rules count in sectors, hence the multiplication; failing the first sector of cluster 101 is
  // enough to fail its read.
  dev->addRule(FaultBlockDev::kFailRead, 101 * spc, 101 * spc);
  dev->resetCounters();
  // Writing one byte means reading the rest of the cluster first. When that read fails, the call
  // has to answer 0 bytes and send nothing to the device.
  EXPECT_EQ(boot->writeBytes(&byte, 1, 101, 0), 0u);
  EXPECT_EQ(dev->writeCalls(), 0u);
  dev->clearRules();
  // A write that fails is reported, and the cluster is read afresh afterwards.
  dev->addRule(FaultBlockDev::kFailWrite, 0, 0);
  const u8 serial[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(fs->setSerial(serial, 8));
  Ref<NTFSVolRecord> rec = fs->readRecord(3);
  ASSERT_TRUE(rec);
  // Together with the rule for sector 0 still in force, this makes writes fail on the whole device
  // while reads go on working.
  dev->addRule(FaultBlockDev::kFailWrite, 1, dev->blockCount() - 1);
  EXPECT_FALSE(fs->writeRecord(3, rec));
  EXPECT_FALSE(fs->writeRecord(8, fs->readRecord(8)));
  EXPECT_FALSE(fs->clearBadBlocks());
  dev->clearRules();
  // getSerial reads sector 0 from the device on every call, so the fault shows at once and is gone
  // when the rule is cleared.
  dev->addRule(FaultBlockDev::kFailRead, 0, 0);
  u8 got[8];
  EXPECT_FALSE(fs->getSerial(got, 8));
  dev->clearRules();
  ASSERT_TRUE(fs->getSerial(got, 8));
  fs = nullptr;
  // The failed writes must have left the volume as consistent as it was.
  EXPECT_TRUE(ntfsfixClean(vol));
  unlink(vol.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sectors, Damaged, ::testing::Values(512u, 4096u));

// A stretch of bytes in the image; len must not be 0, since randomDamage takes a remainder by it.
struct Region {
  u64 at, len;
};

// Rounds of a few random bytes changed in the regions of a clean image: each opened, walked and
// counted; no round may write. Answers how many rounds still opened.
u32 randomDamage(const std::vector<u8>& clean, u32 bs, const std::vector<Region>& regions,
                 int rounds, u64 seed) {
  Ref<MemBlockDev> mem = MemBlockDev::create(bs, clean.size() / bs);
  EXPECT_TRUE(mem);
  if (!mem) return 0;
  EXPECT_EQ(mem->write(0, static_cast<u32>(clean.size() / bs), clean.data()),
            clean.size() / bs);
  // An xorshift generator: a fixed seed repeats the same rounds, so the round number in a failure
  // is enough to find it again. The seed must not be 0, from which the sequence would never leave.
  u64 x = seed;
  auto rnd = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  u32 opened = 0;
  std::vector<u8> sector(bs);
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::pair<u64, u8>> changes;
    // One to six bytes per round; two may land on the same place, in which case the later one
    // stands.
    int n = 1 + static_cast<int>(rnd() % 6);
    for (int i = 0; i < n; ++i) {
      const Region& r = regions[rnd() % regions.size()];
      changes.push_back({r.at + rnd() % r.len, static_cast<u8>(rnd())});
    }
    for (const auto& c : changes) {
      u64 lba = c.first / bs;
      // The device transfers whole sectors, so one byte is changed by reading its sector, patching
      // it and writing it back.
      mem->read(lba, 1, sector.data());
      sector[c.first % bs] = c.second;
      mem->write(lba, 1, sector.data());
    }
    // The damage went straight to mem, and each round wraps it anew, so the count covers what the
    // file system itself writes in this round.
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
    if (fs) {
      ++opened;
      EXPECT_FALSE(usedRanges(*fs).empty());
      (void)fs->getFreeBlocks();
      (void)fs->getLabel();
      u64 mn = 0;
      (void)fs->getResizeLimits(&mn, nullptr, nullptr);
    }
    fs = nullptr;
    EXPECT_EQ(dev->writeCalls(), 0u) << "round " << round;
    for (const auto& c : changes) {  // back to the clean volume
      u64 lba = c.first / bs;
      // Whole sectors come back from the clean image, so repeated or overlapping changes need no
      // particular order of undoing.
      mem->write(lba, 1, clean.data() + lba * bs);
    }
  }
  return opened;
}

TEST_P(Damaged, RandomDamageToTheMetadataIsBoundedAndNeverWritten) {
  u32 bs = GetParam();
  TempPath base("base");
  ASSERT_TRUE(makeVolume(base, 8u << 20, bs, 4096));
  ASSERT_TRUE(populate(base, {{"r/a.bin", pattern(13, 20000)}, {"r/b.txt", pattern(14, 100)}}));
  const std::vector<u8> clean = readFile(base);
  unlink(base.c_str());
  const Where w = locate(clean, bs);
  // The metadata the layer reads: the boot sector and the first records of $MFT and $MFTMirr.
  std::vector<Region> regions = {{0, bs}, {w.record(0), 16u * w.rs}, {w.mirr * w.cb, 4u * w.rs}};
  // At least one round must open; otherwise the walks and counts on a damaged but accepted volume
  // would not have been exercised. Adding bs gives each sector size its own sequence.
  EXPECT_GT(randomDamage(clean, bs, regions, 300, 0x1234567 + bs), 0u);
}

TEST(DamagedList, AttributeListsAndExtensionRecordsOfMftAreRefusedOrBounded) {
  TempPath base("base");
  ASSERT_TRUE(makeVolume(base, 16u << 20, 512, 4096));
  ASSERT_TRUE(fragmentMft(base, {{"k.bin", pattern(15, 9000)}}));
  std::vector<u8> clean = readFile(base);
  const Where w = locate(clean, 512);
  ASSERT_NE(attr(clean, w, 0, 0x20), 0u) << "the fixture must split $MFT";
  // Every entry of the list made 0 bytes long, in both copies of record 0: refused.
  {
    std::vector<u8> img = clean;
    // Both copies are changed, because an intact one could stand in for the other.
    for (u64 rec : {w.record(0), w.mirr * w.cb}) {
      Where one = w;
      one.mft = rec / w.cb;
      u64 a = attr(img, one, 0, 0x20);
      ASSERT_NE(a, 0u);
      // Flag 0 means the list lies inside the record, its value starting at the offset held at
      // 0x14. An entry's length is at byte 4, and a reader that steps by a length of 0 would stay
      // where it is.
      if (img[a + 8] == 0) {
        put16(img, a + le::get16(&img[a + 0x14]) + 4, 0);
      } else {  // in clusters of its own, shared by both copies: the first run's first cluster
        u64 p = pairs(img, a);
        u32 lb = img[p] & 0x0F, ob = img[p] >> 4;
        u64 lcn = 0;
        for (u32 i = 0; i < ob; ++i) lcn |= u64{img[p + 1 + lb + i]} << (8 * i);
        put16(img, lcn * w.cb + 4, 0);
      }
    }
    Ref<MemBlockDev> mem = MemBlockDev::create(512, img.size() / 512);
    ASSERT_EQ(mem->write(0, static_cast<u32>(img.size() / 512), img.data()), img.size() / 512);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    EXPECT_FALSE(NTFSFileSystem::openVolume(dev));
    EXPECT_EQ(dev->writeCalls(), 0u);
  }
  // Random damage to record 0, the extension records and the mirror.
  std::vector<Region> regions = {{w.record(0), w.rs}, {w.record(12), 8u * w.rs},
                                 {w.mirr * w.cb, w.rs}};
  (void)randomDamage(clean, 512, regions, 200, 0xABCDEF);
  unlink(base.c_str());
}
