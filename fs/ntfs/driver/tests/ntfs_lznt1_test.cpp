// LZNT1 units: round trips, stored-chunk headers, and damaged chunks refused within bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "ntfs_internal.h"
#include "ntfs_test_util.h"

using namespace ntfstest;

namespace {
// Each char is converted to u8 by value, so bytes above 0x7F keep their bits whether or not char
// is signed.
std::vector<u8> bytesOf(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }
}  // namespace

// The three inputs cover the extremes of one 64 KiB unit: nothing but repeats, ordinary repeats,
// and data with nothing to gain. Each must come back byte for byte from exactly the n bytes the
// compressor reported.
TEST(Lznt1, RoundTripsZerosTextAndRandomUnits) {
  const u32 unit = 65536;
  std::string text;
  while (text.size() < unit) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(unit);
  for (const std::string& s : {std::string(unit, '\0'), text, pattern(unit, 4)}) {
    // The output buffer has 65536 + 4096 + 64 = 69696 bytes, because data that does not compress
    // grows: 16 chunks of 4096 bytes with a 2-byte header each take 65568.
    std::vector<u8> in = bytesOf(s), out(unit + unit / 16 + 64), back(unit);
    u32 n = lznt1Compress(in.data(), unit, out.data(), static_cast<u32>(out.size()));
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(lznt1Decompress(out.data(), n, back.data(), unit));
    EXPECT_TRUE(back == in);
  }
}

// Both inputs fill a whole unit, so each gives 16 chunks of 4096 bytes. The header of a chunk
// holds its total size minus 3 in the low 12 bits, the signature 3 above that, and the compressed
// flag in the top bit.
TEST(Lznt1, ZerosNeedOneClusterAndRandomChunksAreStoredWithSignature3) {
  std::vector<u8> zeros(65536, 0), out(70000);
  u32 n = lznt1Compress(zeros.data(), 65536, out.data(), static_cast<u32>(out.size()));
  EXPECT_LE(n, 4096u);
  // The mask drops the size bits: 0x8000 for compressed plus 0x3000 for the signature leaves
  // 0xB000, however short the chunk came out.
  EXPECT_EQ(le::get16(out.data()) & 0xF000, 0xB000);
  std::vector<u8> rnd = bytesOf(pattern(65536, 11));
  n = lznt1Compress(rnd.data(), 65536, out.data(), static_cast<u32>(out.size()));
  ASSERT_GE(n, 16u * 4098);
  // Stored chunks have a fixed stride of 2 + 4096 = 4098 bytes. Their header is 0x3FFF: top bit
  // clear, signature 3, and 4098 - 3 = 0xFFF as the size.
  for (u32 k = 0; k < 16; ++k) EXPECT_EQ(le::get16(&out[k * 4098]), 0x3FFF) << k;
  // A buffer too small is refused, never overrun.
  EXPECT_EQ(lznt1Compress(rnd.data(), 65536, out.data(), 8704), 0u);
}

// The chunk is built by hand, so the decoder is checked against the format itself and not against
// the compressor's own idea of it.
TEST(Lznt1, BackReferenceLengthFieldShrinksWithPosition) {
  // 17 literals, then a back-reference at position 17 (11-bit length field) reaching 17 back.
  std::vector<u8> src;
  // Two bytes are held for the header, which is filled in once the size of the chunk is known.
  src.push_back(0);
  src.push_back(0);
  std::string lit = "ABCDEFGHIJKLMNOPQ";
  src.push_back(0);  // 8 literals
  for (int i = 0; i < 8; ++i) src.push_back(static_cast<u8>(lit[i]));
  src.push_back(0);
  for (int i = 8; i < 16; ++i) src.push_back(static_cast<u8>(lit[i]));
  // Flag bits are read from the lowest up: bit 0 clear means one literal, bit 1 set means a
  // two-byte reference.
  src.push_back(0x02);  // literal Q, then a back-reference
  src.push_back(static_cast<u8>('Q'));
  // The distance is stored minus 1 and the length minus 3, so the token is 16 << 11 | 2 = 0x8002.
  // A decoder still using a 12-bit length here would read distance 9 and copy "IJKLM" in place of
  // "ABCDE".
  u16 tok = static_cast<u16>(((17 - 1) << 11) | (5 - 3));
  src.push_back(static_cast<u8>(tok));
  src.push_back(static_cast<u8>(tok >> 8));
  // The chunk is 24 bytes long with its header, so the size field is 21 and the header 0xB015.
  le::put16(src.data(), static_cast<u16>(0xB000 | (src.size() - 3)));
  std::vector<u8> out(4096);
  ASSERT_TRUE(lznt1Decompress(src.data(), static_cast<u32>(src.size()), out.data(), 4096));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 22), lit + "ABCDE");
}

// One damaged input, with the name that tells in a failure message which case was let through.
struct BadChunk {
  const char* name;
  std::vector<u8> data;
};

TEST(Lznt1, DamagedChunksAreRefusedWithinBounds) {
  // The first two bytes are the little-endian header. 0xBFFF declares 0xFFF + 3 = 4098 bytes where
  // only 4 exist. 0xB002 declares the 5 bytes present, so those cases must fail on the token: one
  // copies at position 0, where nothing has been written yet, the other has a single byte left for
  // a two-byte token.
  const std::vector<BadChunk> cases = {
      {"size past input", {0xFF, 0xBF, 0x00, 'a'}},
      {"reference at chunk start", {0x02, 0xB0, 0x01, 0x00, 0x00}},
      {"reference before chunk start", {0x04, 0xB0, 0x02, 'a', 0x00, 0x10}},
      {"truncated reference", {0x02, 0xB0, 0x02, 'a', 0x00}},
      {"stored chunk larger than the output", {0xFF, 0x3F}},
  };
  for (const BadChunk& c : cases) {
    // Exact-size heap copies, so that the sanitizer sees any read past them.
    std::vector<u8> in(c.data);
    std::vector<u8> out(64, 0xAA);
    bool ok = lznt1Decompress(in.data(), static_cast<u32>(in.size()), out.data(),
                              c.data.size() == 2 ? 16 : 64);
    EXPECT_FALSE(ok) << c.name;
  }
  // A header of 0 ends the data: the rest of the unit is zeros.
  std::vector<u8> three(3 * 4098 + 2, 0);
  // Three stored chunks of 4096 bytes are laid end to end. The two spare bytes of the buffer stay
  // 0 and form the end header.
  for (u32 k = 0; k < 3; ++k) {
    le::put16(&three[k * 4098], 0x3FFF);
    std::memset(&three[k * 4098 + 2], 'x', 4096);
  }
  // The unit starts out as 0xAA, so zeros found after the data must have been written by the
  // decompressor.
  std::vector<u8> unit(65536, 0xAA);
  ASSERT_TRUE(lznt1Decompress(three.data(), static_cast<u32>(three.size()), unit.data(), 65536));
  // Three chunks give 12288 bytes: index 12287 is the last byte of data and 12288 the first of the
  // zero fill.
  EXPECT_EQ(unit[3 * 4096 - 1], 'x');
  EXPECT_EQ(unit[3 * 4096], 0);
  EXPECT_EQ(unit[65535], 0);
}

TEST(Lznt1, CompressedFilesWrittenByNtfs3gReadBack) {
  Image img("compressed", 16);
  ASSERT_TRUE(img.ok);
  std::string text;
  while (text.size() < 300000) text += "compressible line " + std::to_string(text.size()) + "\n";
  // 70000 bytes are more than one 64 KiB unit, so the random file has a full unit and a partial
  // one.
  std::string rnd = pattern(70000, 3);
  std::string textFile = writeHostFile("lz-text", text), rndFile = writeHostFile("lz-rnd", rnd);
  // A folder with the compression flag: ntfs-3g compresses every file made in it.
  bool made = withFuse(img, "-o compression",
                       "mkdir c && python3 -c \"import os,struct;a=struct.unpack('>I',"
                       "os.getxattr('c','system.ntfs_attrib_be'))[0];"
                       "os.setxattr('c','system.ntfs_attrib_be',struct.pack('>I',a|0x800))\""
                       " && cp " + quote(textFile) + " c/text.txt && cp " + quote(rndFile) +
                           " c/random.bin\n");
  // The host files go before the skip below, which would otherwise leave them behind.
  std::remove(textFile.c_str());
  std::remove(rndFile.c_str());
  if (!made) GTEST_SKIP() << "no FUSE mount with compression here";
  std::string info = run("/usr/bin/ntfsinfo -f -F /c/text.txt " + quote(img.path));
  // The unit is given as a power of two: 4 means 16 clusters. Without this check a file stored
  // plain would pass the reads below and prove nothing about compression.
  ASSERT_NE(info.find("Compression unit:\t 4"), std::string::npos) << info;
  Mounted m(img, false);
  ASSERT_TRUE(m.mounted);
  u32 h = m.fs->open(S("/c/text.txt"), 2, false);
  ASSERT_NE(h, 0u);
  // The strings are compared inside EXPECT_TRUE so that a failure does not print hundreds of
  // kilobytes.
  EXPECT_TRUE(readAll(*m.fs, h) == text);
  u32 r = m.fs->open(S("/c/random.bin"), 2, false);
  EXPECT_TRUE(readAll(*m.fs, r) == rnd);
  // Unaligned reads across unit boundaries.
  std::string part(1000, '\0');
  IoBuffer b;
  b.data = part.data();
  // The read takes 536 bytes up to the boundary at 65536 and 464 bytes from the next unit.
  EXPECT_EQ(m.fs->read(h, b, 65000, 1000), 1000u);
  EXPECT_TRUE(part == text.substr(65000, 1000));
  EXPECT_EQ(m.fault->sectorsWritten(), 0u);
}

TEST(Lznt1, DriverRewritesUnitsOfCompressedFilesAndNtfs3gReadsThem) {
  Image img("compressed-write", 16);
  ASSERT_TRUE(img.ok);
  std::string text;
  while (text.size() < 400000) text += "compressible line " + std::to_string(text.size()) + "\n";
  std::string textFile = writeHostFile("lzw-text", text);
  bool made = withFuse(img, "-o compression",
                       "mkdir c && python3 -c \"import os,struct;a=struct.unpack('>I',"
                       "os.getxattr('c','system.ntfs_attrib_be'))[0];"
                       "os.setxattr('c','system.ntfs_attrib_be',struct.pack('>I',a|0x800))\""
                       " && cp " + quote(textFile) + " c/text.txt\n");
  std::remove(textFile.c_str());
  if (!made) GTEST_SKIP() << "no FUSE mount with compression here";
  // This string is the model of the file: each change made through the driver is made here too,
  // and the two are compared while mounted and again through ntfs-3g.
  std::string expect = text;
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 h = m.fs->open(S("/c/text.txt"), 2, true);
    ASSERT_NE(h, 0u);
    // A failed assertion returns from the lambda only, before the model is changed. The test
    // itself goes on and later comparisons may fail as well.
    auto put = [&](u64 at, const std::string& d) {
      IoBuffer b;
      // IoBuffer has a plain data pointer for reads and writes alike, hence the cast for a source
      // that is const.
      b.data = const_cast<char*>(d.data());
      ASSERT_EQ(m.fs->write(h, b, at, static_cast<u32>(d.size())), d.size()) << at;
      expect.replace(at, d.size(), d);
    };
    put(100, "patched inside the first unit");
    // The 32 bytes start at 65526: 10 end the first unit and 22 begin the second, so both have to
    // be rewritten.
    put(65536 - 10, "across the boundary of two units");
    put(131072, pattern(65536, 5));          // a whole unit that does not compress
    put(196608, std::string(65536, '\0'));   // a whole unit of zeros
    put(300000, pattern(5000, 6));
    EXPECT_TRUE(readAll(*m.fs, h) == expect);
    // Writes never grow the file; setSize does, with units that hold no clusters yet.
    EXPECT_EQ(m.fs->getSize(h), text.size());
    // The file grows from its seventh unit into its tenth, which leaves whole units in between
    // without data.
    ASSERT_EQ(m.fs->setSize(h, 600000), 600000u);
    expect.resize(600000, '\0');
    // Offset 500000 lies in the unit from 458752 to 524288, which was past the old end of the
    // file. The bytes around the text must read as zeros.
    put(500000, "written after growing");
    // The new end falls inside that same unit, so the unit is cut and not dropped, and the text
    // written at 500000 must survive.
    ASSERT_EQ(m.fs->setSize(h, 520000), 520000u);
    expect.resize(520000);
    EXPECT_TRUE(readAll(*m.fs, h) == expect);
    m.fs->close(h);
  }
  // The check waits for the block above to end, since the image must be unmounted before other
  // tools look at it.
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_TRUE(img.cat("/c/text.txt") == expect);
}
