// Run lists, update sequences and boot-sector checks, without devices: the one parser of these
// structures that the volume layer and the driver share.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "basekit/mem.h"
#include "fs/ntfs/common/ntfs_common.h"

using namespace ntfs;

namespace {
// The default of 2^40 clusters keeps the volume limit out of the way for tests that are not about
// it.
bool decode(const std::vector<u8>& p, RunList* out, u64 clusters = u64{1} << 40) {
  const char* why = nullptr;
  return decodeMappingPairs(p.data(), static_cast<u32>(p.size()), clusters, out, &why);
}
}  // namespace

TEST(NtfsRuns, DecodesRelativeSignedOffsetsAndSparseRuns) {
  RunList r;
  // Header 0x21 reads length 0x18 and offset 0x5634; 0x11 reads length 0x30 and offset 0xE0, that
  // is -0x20, giving 0x5614; 0x01 has no offset byte and so makes a hole of 8.
  ASSERT_TRUE(decode({0x21, 0x18, 0x34, 0x56, 0x11, 0x30, 0xE0, 0x01, 0x08, 0x00}, &r));
  ASSERT_EQ(r.runs.size(), 3u);
  EXPECT_EQ(u64{r.runs[0].lcn}, 0x5634u);
  EXPECT_EQ(u64{r.runs[0].length}, 0x18u);
  EXPECT_EQ(u64{r.runs[1].lcn}, 0x5634u - 0x20);
  EXPECT_EQ(u64{r.runs[1].length}, 0x30u);
  EXPECT_TRUE(r.runs[2].sparse);
  EXPECT_EQ(u64{r.runs[2].length}, 8u);
  // The first run covers VCNs 0 to 0x17, so 0x19 is the second cluster of the second run.
  EXPECT_EQ(r.lcnOf(0x18 + 1), 0x5614u + 1);
  EXPECT_EQ(r.lcnOf(0x18 + 0x30), kNoLcn);
  EXPECT_TRUE(r.isSparseAt(0x18 + 0x30));
  // Past the last run counts as not sparse, although lcnOf gives kNoLcn there too.
  EXPECT_FALSE(r.isSparseAt(1000));
  EXPECT_EQ(r.sum(true, false), 8u);
  EXPECT_EQ(r.sum(false, true), 0x48u);
}

TEST(NtfsRuns, DecodesFiveToEightByteLengthsAndOffsets) {
  RunList r;
  // 5-byte length 0x01'0000'0000, 6-byte offset 0x0123'4567'89AB; then a far jump back by a
  // 5-byte negative offset, and an 8-byte length.
  ASSERT_TRUE(decode({0x65, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
                      0x58, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00},
                     &r, u64{1} << 48));
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(u64{r.runs[0].length}, u64{1} << 32);
  EXPECT_EQ(u64{r.runs[0].lcn}, 0x0123456789ABull);
  EXPECT_EQ(u64{r.runs[1].length}, 2u);
  // The offset bytes 00 00 00 00 FF are sign-extended from five bytes to -2^32.
  EXPECT_EQ(u64{r.runs[1].lcn}, 0x0123456789ABull - (u64{1} << 32));
}

// Each list breaks one rule of the decoder. In the volume case the run starts in the last of 0x80
// clusters but is 0x10 long; in the case below cluster 0, the second offset 0xE0 takes the LCN
// from 0x10 to -0x10.
TEST(NtfsRuns, RefusesDamagedMappingPairs) {
  struct Case {
    const char* what;
    std::vector<u8> pairs;
    u64 clusters;
  } cases[] = {
      {"length field of 9 bytes", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0}, 1000},
      {"offset field of 9 bytes", {0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 1000},
      {"no length bytes", {0x10, 5, 0}, 1000},
      {"zero length", {0x11, 0, 5, 0}, 1000},
      {"negative 8-byte length", {0x18, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}, 1000},
      {"cut off inside a pair", {0x21, 0x10, 0x34}, 1000},
      {"no terminator", {0x11, 0x10, 0x34}, 1000},
      {"run past the volume", {0x11, 0x10, 0x7F, 0}, 0x80},
      {"offset below cluster 0", {0x11, 0x10, 0x10, 0x11, 0x10, 0xE0, 0}, 1000},
      {"8-byte huge offset", {0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}, 1000},
  };
  for (const Case& c : cases) {
    RunList r;
    EXPECT_FALSE(decode(c.pairs, &r, c.clusters)) << c.what;
  }
  RunList r;
  // An empty vector may hand over a null pointer with length 0; the decoder must refuse it without
  // reading.
  EXPECT_FALSE(decode({}, &r));
}

TEST(NtfsRuns, EncodingUsesFewestBytesAndRoundTrips) {
  RunList one;
  one.runs.push_back(ntfs::Run{0x10, 0x80, 0});
  u8 out[32];
  u32 used = 0;
  ASSERT_TRUE(encodeMappingPairs(one, true, out, sizeof out, &used));
  // The pair takes 4 bytes and the terminator a fifth, padded to 8. The length 0x80 needs a second
  // byte to keep its top bit clear.
  EXPECT_EQ(used, 8u);
  const u8 golden[] = {0x12, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(out, golden, 8), 0);

  // The fixed seed makes every run of the test use the same lists.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    RunList list;
    u64 lcn = 0;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      bool sparse = rng() % 4 == 0;
      // The shift is 4 to 63, so lengths of very different byte widths occur, from 1 up to 2^60.
      u64 len = 1 + (rng() >> (rng() % 60 + 4));
      if (sparse) {
        list.runs.push_back(ntfs::Run{kNoLcn, len, 1});
      } else {
        // LCNs stay below 2^48. Adding the longest run still ends below the 2^63 - 1 clusters
        // passed to the decoder, so no run is refused as outside the volume.
        lcn = rng() >> (rng() % 40 + 16);
        list.runs.push_back(ntfs::Run{lcn, len, 0});
      }
    }
    // Twelve runs of at most 17 bytes each (header, 8 for the length, 8 for the offset) need 204
    // bytes, so the buffer always suffices.
    std::vector<u8> buf(512);
    ASSERT_TRUE(encodeMappingPairs(list, true, buf.data(), 512, &used));
    EXPECT_EQ(used % 8, 0u);
    RunList back;
    const char* why = nullptr;
    ASSERT_TRUE(decodeMappingPairs(buf.data(), used, ~u64{0} >> 1, &back, &why)) << why;
    // The encoder does not merge neighbours, so the runs must come back one for one.
    ASSERT_EQ(back.runs.size(), list.runs.size());
    for (size_t i = 0; i < list.runs.size(); ++i) {
      EXPECT_EQ(u64{back.runs[i].length}, u64{list.runs[i].length});
      EXPECT_EQ(u64{back.runs[i].sparse}, u64{list.runs[i].sparse});
      if (!list.runs[i].sparse) {
        EXPECT_EQ(u64{back.runs[i].lcn}, u64{list.runs[i].lcn});
      }
    }
  }
  // The pair itself just fits into 4 bytes; it is the terminator with its padding that does not.
  EXPECT_FALSE(encodeMappingPairs(one, true, out, 4, &used));
}

TEST(NtfsRuns, MergeAndCut) {
  RunList r;
  // The runs at 10 and 15 touch and join to a length of 10, and the two holes join to 7. The runs
  // at 40 and 50 have a gap between them and stay apart.
  r.runs = {{10, 5, 0}, {15, 5, 0}, {kNoLcn, 3, 1}, {kNoLcn, 4, 1}, {40, 2, 0}, {50, 2, 0}};
  r.merge();
  ASSERT_EQ(r.runs.size(), 4u);
  EXPECT_EQ(u64{r.runs[0].length}, 10u);
  EXPECT_EQ(u64{r.runs[1].length}, 7u);
  // VCN 12 lies 2 into the hole that starts at VCN 10, so the hole is split into 2 and 5.
  RunList tail = r.cut(12);
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(u64{r.runs[1].length}, 2u);
  ASSERT_EQ(tail.runs.size(), 3u);
  EXPECT_EQ(u64{tail.runs[0].length}, 5u);
  EXPECT_TRUE(tail.runs[0].sparse);
  // Only 12 VCNs are left, so a cut at 100 takes nothing away.
  RunList none = r.cut(100);
  EXPECT_TRUE(none.runs.empty());
  // A cut at 0 moves everything: the run of 10 and the remaining hole of 2.
  RunList all = r.cut(0);
  EXPECT_TRUE(r.runs.empty());
  EXPECT_EQ(all.sum(true, true), 12u);
}

namespace {
// A record of size bytes with an update-sequence array of count entries at 0x30.
std::vector<u8> protectedRecord(u32 size, u32 count) {
  // The record comes back in its plain form, with sequence number 0x41 and zeros in the array's
  // other entries; tests call protectRecord on it first.
  std::vector<u8> rec(size);
  std::memcpy(rec.data(), "FILE", 4);
  le::put16(rec.data() + 4, 0x30);
  le::put16(rec.data() + 6, static_cast<u16>(count));
  le::put16(rec.data() + 0x30, 0x0041);
  for (u32 i = 0; i < size; ++i) {
    // The pattern starts after the array so as not to overwrite it. It puts F5 FC at the end of
    // each stride, which differs from the sequence numbers used, so a stride end that was not
    // restored shows up.
    if (i >= 0x30 + 2 * count) rec[i] = static_cast<u8>(i * 7 + 3);
  }
  return rec;
}
}  // namespace

TEST(NtfsFixups, FourKibRecordsUseTheFiveHundredTwelveByteStride) {
  std::vector<u8> rec = protectedRecord(4096, 9);
  std::vector<u8> plain = rec;
  ASSERT_TRUE(protectRecord(rec.data(), 4096));
  EXPECT_EQ(le::get16(rec.data() + 0x30), 0x0042);
  for (u32 i = 1; i <= 8; ++i) EXPECT_EQ(le::get16(rec.data() + i * 512 - 2), 0x0042);
  const char* why = nullptr;
  ASSERT_TRUE(unprotectRecord(rec.data(), 4096, &why));
  // After the round trip just the array may differ from the start: the number has gone from 0x41
  // to 0x42 and the entries hold the saved stride ends. Both are carried over into plain, so the
  // comparison covers all the other bytes.
  plain[0x30] = 0x42;
  for (u32 i = 1; i <= 8; ++i) le::put16(plain.data() + 0x30 + 2 * i, le::get16(rec.data() + 0x30 + 2 * i));
  EXPECT_EQ(rec, plain);
}

TEST(NtfsFixups, RefusesTornAndOversizedSequences) {
  const char* why = nullptr;
  std::vector<u8> rec = protectedRecord(1024, 3);
  ASSERT_TRUE(protectRecord(rec.data(), 1024));
  std::vector<u8> torn = rec;
  // Changes one bit in the last stride's end, so it reads 0x0043 instead of 0x0042.
  torn[1022] ^= 1;
  EXPECT_FALSE(unprotectRecord(torn.data(), 1024, &why));
  // A count beyond the record's strides, or an array past the end, is refused before any access.
  for (u32 count : {4u, 9u, 0xFFFFu}) {
    std::vector<u8> big = rec;
    le::put16(big.data() + 6, static_cast<u16>(count));
    EXPECT_FALSE(unprotectRecord(big.data(), 1024, &why)) << count;
    EXPECT_FALSE(protectRecord(big.data(), 1024)) << count;
  }
  std::vector<u8> off = rec;
  // An even offset with the right count, but the array would run past the end of the record.
  le::put16(off.data() + 4, 1020);
  EXPECT_FALSE(unprotectRecord(off.data(), 1024, &why));
  // Lies in range, but an odd offset is refused.
  le::put16(off.data() + 4, 0x31);
  EXPECT_FALSE(unprotectRecord(off.data(), 1024, &why));
}

namespace {
// Writes the fields at their on-disk offsets. cpr is used for both the record size and the
// index-block size, and $MFTMirr is put at cluster 2, so a case can fail on its own field with the
// mirror still valid.
std::vector<u8> bootSector(u32 bps, u8 spc, u8 cpr, u64 total, u64 mft) {
  std::vector<u8> b(512);
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  le::put16(b.data() + 0x0B, static_cast<u16>(bps));
  b[0x0D] = spc;
  le::put64(b.data() + 0x28, total);
  le::put64(b.data() + 0x30, mft);
  le::put64(b.data() + 0x38, 2);
  b[0x40] = cpr;
  b[0x44] = cpr;
  return b;
}
}  // namespace

TEST(NtfsBoot, ChecksEveryGeometryField) {
  struct Case {
    const char* what;
    std::vector<u8> b;
    bool ok;
    u32 recordSize;
    u32 spc;
  } cases[] = {
      {"plain 512", bootSector(512, 8, 0xF6, 20479, 4), true, 1024, 8},
      {"4096 bytes, 128 sectors per cluster", bootSector(4096, 128, 0xF4, 1 << 20, 4), true,
       4096, 128},
      {"256 sectors per cluster in the negative form", bootSector(512, 0xF8, 0xF6, 1 << 20, 4),
       true, 1024, 256},
      {"two clusters per record of 4 KiB", bootSector(4096, 1, 2, 1 << 16, 4), true, 8192, 1},
      {"256 sectors per cluster as byte 0", bootSector(512, 0, 0xF6, 20479, 4), false, 0, 0},
      {"3 sectors per cluster", bootSector(512, 3, 0xF6, 20479, 4), false, 0, 0},
      {"sector size 8192", bootSector(8192, 1, 0xF6, 20479, 4), false, 0, 0},
      {"sector size 768", bootSector(768, 1, 0xF6, 20479, 4), false, 0, 0},
      {"record size 2^30", bootSector(512, 8, 0xE2, 20479, 4), false, 0, 0},
      {"record size 2^-(-128)", bootSector(512, 8, 0x80, 20479, 4), false, 0, 0},
      {"record size 256", bootSector(512, 8, 0xF8, 20479, 4), false, 0, 0},
      {"record of 3 clusters", bootSector(512, 1, 3, 20479, 4), false, 0, 0},
      {"record of 127 clusters of 64 KiB", bootSector(4096, 16, 127, 1 << 20, 4), false, 0, 0},
      {"record size byte 0", bootSector(512, 8, 0, 20479, 4), false, 0, 0},
      {"$MFT past the end", bootSector(512, 8, 0xF6, 20479, 2559), false, 0, 0},
      {"volume of 0 sectors", bootSector(512, 8, 0xF6, 0, 0), false, 0, 0},
      {"clusters of 32 MiB", bootSector(4096, 0xF3, 0xF6, u64{1} << 40, 4), false, 0, 0},
      {"clusters of 2 MiB", bootSector(512, 0xF4, 0xF6, u64{1} << 24, 4), true, 1024, 4096},
      {"$MFT at cluster 0, over the boot sector", bootSector(512, 8, 0xF6, 20479, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    Geometry g;
    const char* why = nullptr;
    bool ok = parseBootSector(c.b.data(), 512, &g, &why);
    EXPECT_EQ(ok, c.ok) << c.what;
    // A refused sector leaves g unfilled, so the values are compared only after a success.
    if (ok && c.ok) {
      EXPECT_EQ(g.recordSize, c.recordSize) << c.what;
      EXPECT_EQ(g.sectorsPerCluster, c.spc) << c.what;
    }
  }
  std::vector<u8> b = bootSector(512, 8, 0xF6, 20479, 4);
  b[3] = 'M';
  Geometry g;
  const char* why = nullptr;
  EXPECT_FALSE(parseBootSector(b.data(), 512, &g, &why));
  // 56 bytes still include the $MFT position but not the later fields, so the length check must
  // refuse them.
  EXPECT_FALSE(parseBootSector(bootSector(512, 8, 0xF6, 20479, 4).data(), 56, &g, &why));
  // The $MFTMirr cluster and the index-block size are checked like the $MFT and record size.
  for (u64 mirr : {u64{0}, u64{2559}, ~u64{0}}) {
    b = bootSector(512, 8, 0xF6, 20479, 4);
    le::put64(b.data() + 0x38, mirr);
    EXPECT_FALSE(parseBootSector(b.data(), 512, &g, &why)) << mirr;
  }
  // In order: no size at all, 3 clusters or 12 KiB, which is no power of two, 2^30 bytes, and a
  // shift of 128.
  for (u8 index : {u8{0}, u8{3}, u8{0xE2}, u8{0x80}}) {
    b = bootSector(512, 8, 0xF6, 20479, 4);
    b[0x44] = index;
    EXPECT_FALSE(parseBootSector(b.data(), 512, &g, &why)) << int{index};
  }
  b = bootSector(512, 8, 0xF6, 20479, 4);
  b[0x44] = 1;  // one cluster of 4 KiB
  le::put64(b.data() + 0x48, 0x1122334455667788ull);
  ASSERT_TRUE(parseBootSector(b.data(), 512, &g, &why)) << why;
  EXPECT_EQ(g.indexBlockSize, 4096u);
  EXPECT_EQ(g.mftMirrLcn, 2u);
  EXPECT_EQ(g.serial, 0x1122334455667788ull);
  // The device must have the volume's sector size and hold every cluster.
  EXPECT_TRUE(geometryFitsDevice(g, 512, 20480));
  // 20472 sectors are exactly 2559 clusters of 8. The volume's last 7 sectors form no whole
  // cluster, so the device need not hold them; with one sector less, a cluster is missing.
  EXPECT_TRUE(geometryFitsDevice(g, 512, 20479 - 7));
  EXPECT_FALSE(geometryFitsDevice(g, 512, 20479 - 8));
  // The device has room enough, but its block size is not the volume's 512.
  EXPECT_FALSE(geometryFitsDevice(g, 4096, 1 << 20));
}

TEST(NtfsRuns, RunsAtClusterZeroAndOldStyleSparseRuns) {
  // $Boot's data starts at cluster 0: a run there is a run like any other.
  RunList r;
  ASSERT_TRUE(decode({0x11, 0x10, 0x00, 0}, &r, 1000));
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(u64{r.runs[0].lcn}, 0u);
  EXPECT_FALSE(r.runs[0].sparse);
  // An LCN that comes to all ones is a hole, as older volumes wrote them.
  ASSERT_TRUE(decode({0x11, 0x10, 0x05, 0x11, 0x04, 0xFA, 0}, &r, 1000));
  // The second offset 0xFA is -6, and 5 - 6 gives -1, which is all ones. The run is taken as a
  // hole instead of being refused as negative.
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_TRUE(r.runs[1].sparse);
  EXPECT_EQ(u64{r.runs[1].length}, 4u);
}

TEST(NtfsRuns, VcnsAreBoundedFromTheExtentsStart) {
  RunList r;
  const char* why = nullptr;
  std::vector<u8> p = {0x08, 0, 0, 0, 0, 0, 0, 0, 0x20, 0};  // a hole of 2^61 VCNs
  EXPECT_TRUE(decodeMappingPairs(p.data(), static_cast<u32>(p.size()), 1000, &r, &why, 0));
  // 2^61 + 2^61 reaches the limit of 2^62 VCNs exactly and is still accepted; starting one VCN
  // later goes past it.
  EXPECT_TRUE(decodeMappingPairs(p.data(), static_cast<u32>(p.size()), 1000, &r, &why,
                                 u64{1} << 61));
  EXPECT_FALSE(decodeMappingPairs(p.data(), static_cast<u32>(p.size()), 1000, &r, &why,
                                  (u64{1} << 61) + 1));
}

TEST(NtfsFixups, EveryStrideIsCheckedAndTheAreaIsKnown) {
  // An absent or short array is not taken as it stands: the strides it leaves out could be torn.
  const char* why = nullptr;
  // A 1024-byte record needs 3 entries, so each of these counts would leave at least one stride
  // unchecked.
  for (u32 count : {0u, 1u, 2u}) {
    std::vector<u8> rec = protectedRecord(1024, 3);
    ASSERT_TRUE(protectRecord(rec.data(), 1024));
    le::put16(rec.data() + 6, static_cast<u16>(count));
    EXPECT_FALSE(unprotectRecord(rec.data(), 1024, &why)) << count;
  }
  std::vector<u8> rec = protectedRecord(1024, 3);
  // The offset 0 is even and in range of the record, but would place the array over the header
  // fields; it must be at least 0x28.
  le::put16(rec.data() + 4, 0);
  EXPECT_FALSE(unprotectRecord(rec.data(), 1024, &why));
  rec = protectedRecord(4096, 9);
  u32 off = 0, len = 0;
  updateSequenceArea(rec.data(), 4096, &off, &len);
  EXPECT_EQ(off, 0x30u);
  // Nine entries of 2 bytes each.
  EXPECT_EQ(len, 18u);
  // The sequence number never becomes 0 or 0xFFFF.
  le::put16(rec.data() + 0x30, 0xFFFE);
  ASSERT_TRUE(protectRecord(rec.data(), 4096));
  // 0xFFFE would step to 0xFFFF, which is skipped along with 0, so the count goes on at 1.
  EXPECT_EQ(le::get16(rec.data() + 0x30), 1u);
}
