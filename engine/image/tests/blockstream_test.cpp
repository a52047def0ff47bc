/*
 * Tests the way from a block device through BlockStreamEncoder to a byte stream, and back through
 * BlockStreamDecoder into a MapSink, along with the memory streams and the block buffer. Many
 * cases drain an encoder over a device filled with known patterns and compare the bytes, the list
 * of items or the decoded blocks. Fault rules on the device play the part of bad media. Reading
 * and writing in odd pieces checks that both sides carry their state from call to call.
 */
#include <cstring>

#include "testutil.h"

using namespace imgfmt;

namespace {

// The offset leads from a stream's block number to the device block it is read from: with 63,
// stream block 100 comes from device block 163.
Ref<BlockStreamEncoder> encoderOver(const Ref<BlockDev>& dev, EncoderMemory& m,
                                    std::vector<std::pair<u64, u64>> ranges, u64 offset = 0,
                                    u32 mode = BlockStreamEncoder::kRetryByHalves) {
  return BlockStreamEncoder::create(dev, rangesOf(ranges), offset, m.window, mode);
}

// Requires an undamaged decoder after each write and a finished one at the end. A write that takes
// less than it was offered ends the loop, since the decoder has then left bytes it does not want.
Ref<MapSink> decodeAll(const Bytes& stream, u32 piece = 0xFFFFFFFFu) {
  Ref<MapSink> sink(new MapSink());
  Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(sink);
  EXPECT_TRUE(d);
  size_t at = 0;
  while (at < stream.size()) {
    u32 n = static_cast<u32>(std::min<size_t>(piece, stream.size() - at));
    u32 used = d->write(stream.data() + at, n);
    EXPECT_FALSE(d->damaged());
    if (used == 0) break;
    at += used;
    if (used < n) break;
  }
  EXPECT_TRUE(d->finished());
  return sink;
}

// The items of a stream as the format's tables describe them: "S<block>" for a sync record,
// "E" for the end record, "R<count>" for a run (its blocks skipped).
std::vector<std::string> items(const Bytes& s, u32 bs = 512) {
  std::vector<std::string> out;
  size_t at = 0;
  bool expectSync = true;
  while (at < s.size()) {
    // expectSync holds only for the first item. Later items are told apart by their first four
    // bytes: "BLOC" starts a sync record, other values are a run count.
    if (expectSync || (s.size() - at >= 4 && std::memcmp(&s[at], "BLOC", 4) == 0)) {
      u64 b = 0;
      if (s.size() - at < kSyncSize || !parseSync(&s[at], &b)) {
        out.push_back("BAD");
        return out;
      }
      at += kSyncSize;
      out.push_back(b == kEndBlock ? std::string("E") : std::string("S").append(std::to_string(b)));
      expectSync = false;
      continue;
    }
    u32 n = le::get32(&s[at]);
    // Widened before multiplying, as a large count would overflow 32 bits: 0x800000 blocks of 512
    // bytes are already 2^32.
    at += 4 + u64{n} * bs;
    out.push_back(std::string("R").append(std::to_string(n)));
  }
  return out;
}

}  // namespace

// A record is 12 bytes of text, 8 of block number and 2 of checksum, numbers with the low byte
// first. For block 100 the 16-bit words add up to 0x170D0, folding gives 0x170D1, and the low half
// of the complement, 0x8F2E, is stored as 2E 8F.
TEST(SyncRecord, GoldenBytes) {
  const Bytes sync100 = {0x42, 0x4C, 0x4F, 0x43, 0x4B, 0x53, 0x30, 0x2E, 0x30, 0x2E, 0x30,
                         0x31, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x8F};
  const Bytes end = {0x42, 0x4C, 0x4F, 0x43, 0x4B, 0x53, 0x30, 0x2E, 0x30, 0x2E, 0x30,
                     0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x92, 0x8F};
  EXPECT_EQ(syncBytes(100), sync100);
  EXPECT_EQ(syncBytes(kEndBlock), end);
  u64 b = 0;
  EXPECT_TRUE(parseSync(sync100.data(), &b));
  EXPECT_EQ(b, 100u);
  Bytes bad = sync100;
  bad[13] = 1;  // block number changed, checksum not
  EXPECT_FALSE(parseSync(bad.data(), &b));
  bad = sync100;
  // This is the last character of the text, so the record is refused before its checksum is looked
  // at.
  bad[11] = '2';
  EXPECT_FALSE(parseSync(bad.data(), &b));
}

TEST(SyncRecord, EveryBlockNumberGivesAValidRecord) {
  // 0xFFFF and 0x10000 lie on either side of a 16-bit word, the unit the checksum adds up; ~1 is
  // the number just below the end mark.
  for (u64 b : {u64{0}, u64{1}, u64{0xFFFF}, u64{0x10000}, u64{0xFFFFFFFF}, u64{0x123456789ABCDEF},
                ~u64{1}, kEndBlock}) {
    Bytes s = syncBytes(b);
    u64 back = 0;
    EXPECT_TRUE(parseSync(s.data(), &back)) << b;
    EXPECT_EQ(back, b);
  }
}

TEST(BlockStreamEncoder, EmptyAreaGivesOnlyTheEndRecord) {
  Ref<MemBlockDev> dev = MemBlockDev::create(512, 16);
  EncoderMemory m(dev, 4096);
  Ref<BlockStreamEncoder> e = encoderOver(dev, m, {});
  ASSERT_TRUE(e);
  u8 buf[64];
  ASSERT_EQ(e->read(buf, sizeof buf), kSyncSize);
  EXPECT_EQ(Bytes(buf, buf + kSyncSize), syncBytes(kEndBlock));
  // Once the end record is out, a read returns 0 to signal the end.
  EXPECT_EQ(e->read(buf, sizeof buf), 0u);
  EXPECT_EQ(e->blocksEmitted(), 0u);
  EXPECT_EQ(e->highestBlock(), 0u);
}

TEST(BlockStreamEncoder, GoldenStreamOfThreeBlocks) {
  Ref<MemBlockDev> dev = patternDevice(512, 200, 163, 165);
  EncoderMemory m(dev, 8192);
  // Stream blocks 100..102 read from device blocks 163..165.
  Ref<BlockStreamEncoder> e = encoderOver(dev, m, {{100, 102}}, 63);
  ASSERT_TRUE(e);
  Bytes golden = {0x42, 0x4C, 0x4F, 0x43, 0x4B, 0x53, 0x30, 0x2E, 0x30, 0x2E, 0x30,
                  0x31, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x8F,
                  0x03, 0x00, 0x00, 0x00};
  for (u64 b = 163; b <= 165; ++b) append(golden, patternBlock(b));
  append(golden, {0x42, 0x4C, 0x4F, 0x43, 0x4B, 0x53, 0x30, 0x2E, 0x30, 0x2E, 0x30,
                  0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x92, 0x8F});
  // Sync record, run count, three blocks and end record: 1584 bytes.
  ASSERT_EQ(golden.size(), 22u + 4 + 3 * 512 + 22);
  EXPECT_EQ(drain(*e, 65536), golden);
  EXPECT_EQ(e->blocksEmitted(), 3u);
  EXPECT_EQ(e->highestBlock(), 102u);
  EXPECT_EQ(e->unreadableBlocks(), 0u);
  Ref<MapSink> sink = decodeAll(golden);
  ASSERT_EQ(sink->order, (std::vector<u64>{100, 101, 102}));
  // The stream carries its own numbers, not the device's: block 101 holds the data of device block
  // 101 + 63 = 164.
  EXPECT_EQ(sink->blocks[101], patternBlock(164));
}

TEST(BlockStreamEncoder, SmallReadsGiveTheSameBytesAsOneLargeRead) {
  const std::vector<std::pair<u64, u64>> ranges = {{0, 9}, {20, 300}, {1000, 1000}, {1001, 1003}};
  Ref<MemBlockDev> dev = patternDevice(512, 1100, 0, 1099);
  EncoderMemory m1(dev, 8 * 512);  // refills inside every range
  Bytes whole = drain(*encoderOver(dev, m1, ranges), 1u << 20);
  // 26 bytes are the least that hold a sync record with its run count (22 + 4). 511 to 513 lie
  // around the block size, so the cuts wander through the block data.
  for (u32 piece : {26u, 27u, 511u, 512u, 513u, 4096u}) {
    EncoderMemory m(dev, 8 * 512);
    EXPECT_EQ(drain(*encoderOver(dev, m, ranges), piece), whole) << piece;
  }
  EXPECT_EQ(items(whole).front(), "S0");
  Ref<MapSink> sink = decodeAll(whole);
  EXPECT_EQ(sink->order.size(), 10u + 281 + 1 + 3);
  EXPECT_EQ(sink->blocks[300], patternBlock(300));
}

// A read can return 0 although the stream is not finished: where a run starts with a sync record,
// the caller must offer at least 26 bytes to get any further. Block data has no such limit and may
// be cut at any byte.
TEST(BlockStreamEncoder, ShortReadsYieldNothingBeforeTheNextItemFits) {
  Ref<MemBlockDev> dev = patternDevice(512, 16, 0, 15);
  EncoderMemory m(dev, 4096);
  Ref<BlockStreamEncoder> e = encoderOver(dev, m, {{0, 1}});
  u8 buf[600];
  EXPECT_EQ(e->read(buf, 25), 0u);  // a sync record and its run count are never split
  ASSERT_EQ(e->read(buf, 26), 26u);
  // The next read starts with the first bytes of block 0, without a second sync record.
  ASSERT_EQ(e->read(buf, 10), 10u);
  Bytes block0 = patternBlock(0);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(block0.begin(), block0.begin() + 10));
}

TEST(BlockStreamEncoder, LongRangesCarryASyncRecordEvery65536Blocks) {
  Ref<MemBlockDev> dev = MemBlockDev::create(512, 80000);
  // Puts a pattern in the first block behind the second sync record, so that a slip in the
  // numbering there would show in the decoded data.
  dev->write(5 + 65536, 1, patternBlock(7).data());
  EncoderMemory m(dev, 70000 * 512);  // one request could fill the whole range
  Ref<BlockStreamEncoder> e = encoderOver(dev, m, {{5, 70004}, {70010, 70010}});
  Bytes s = drain(*e, 1u << 22);
  // The range 5..70004 has 70000 blocks. After 65536 of them a new sync record names block 5 +
  // 65536 = 65541, and 4464 blocks remain. The next range starts with its own sync record.
  EXPECT_EQ(items(s), (std::vector<std::string>{"S5", "R65536", "S65541", "R4464", "S70010",
                                                "R1", "E"}));
  EXPECT_EQ(e->blocksEmitted(), 70001u);
  EXPECT_EQ(e->highestBlock(), 70010u);
  Ref<MapSink> sink = decodeAll(s);
  EXPECT_EQ(sink->order.size(), 70001u);
  EXPECT_EQ(sink->blocks[65541], patternBlock(7));
}

TEST(BlockStreamEncoder, SyncMarksCountFromTheRangeStartAcrossRefills) {
  Ref<MemBlockDev> dev = MemBlockDev::create(512, 140000);
  EncoderMemory m(dev, 1000 * 512);  // refills do not line up with the marks
  Bytes s = drain(*encoderOver(dev, m, {{3, 131075}}), 1u << 20);
  std::vector<std::string> it = items(s);
  u64 blocks = 0;
  std::vector<std::string> syncs;
  for (const std::string& x : it) {
    // How the runs are cut depends on the refills, so only their sum and the limit of 1000 blocks,
    // the size of the window, are checked.
    if (x[0] == 'R') {
      u32 n = static_cast<u32>(std::stoul(x.substr(1)));
      EXPECT_LE(n, 1000u);
      blocks += n;
    } else {
      syncs.push_back(x);
    }
  }
  EXPECT_EQ(blocks, 131073u);
  // Marks fall at 3, 3 + 65536 = 65539 and 3 + 131072 = 131075; the last one covers a single
  // block.
  EXPECT_EQ(syncs, (std::vector<std::string>{"S3", "S65539", "S131075", "E"}));
}

TEST(BlockStreamEncoder, UnreadableBlocksAreZeroAndRecordedInReadModeOne) {
  Ref<MemBlockDev> mem = patternDevice(512, 200, 0, 199);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
  // The bad blocks reach exactly to the end of the first refill, 100..107, so the recorded range
  // is the same as the failing one.
  dev->addRule(FaultBlockDev::kFailRead, 105, 107);
  EncoderMemory m(dev, 8 * 512);
  Ref<BlockStreamEncoder> e =
      encoderOver(dev, m, {{100, 111}}, 0, BlockStreamEncoder::kRecordUnreadable);
  Bytes s = drain(*e, 1u << 20);
  EXPECT_EQ(items(s), (std::vector<std::string>{"S100", "R8", "R4", "E"}));
  EXPECT_EQ(e->unreadableBlocks(), 3u);
  ASSERT_EQ(e->unreadableRanges().size(), 1u);
  EXPECT_EQ(e->unreadableRanges()[0].range, (BlockRange{105, 107}));
  Ref<MapSink> sink = decodeAll(s);
  EXPECT_EQ(sink->blocks[104], patternBlock(104));
  // Zeros take the place of the missing data, so the run keeps its length and the blocks behind it
  // their numbers.
  for (u64 b = 105; b <= 107; ++b) EXPECT_EQ(sink->blocks[b], Bytes(512, 0)) << b;
  EXPECT_EQ(sink->blocks[108], patternBlock(108));  // the next refill starts at 108
}

TEST(BlockStreamEncoder, ReadModeZeroRetriesByHalves) {
  Ref<MemBlockDev> mem = patternDevice(512, 200, 0, 199);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
  // The good block 106 lies between two bad ones, so it is recovered only if a retry gets past
  // 105.
  dev->addRule(FaultBlockDev::kFailRead, 105, 105);
  dev->addRule(FaultBlockDev::kFailRead, 107, 107);
  EncoderMemory m(dev, 8 * 512);
  Ref<BlockStreamEncoder> e = encoderOver(dev, m, {{100, 107}});
  Bytes s = drain(*e, 1u << 20);
  EXPECT_EQ(e->unreadableBlocks(), 2u);
  // This mode counts the unreadable blocks but keeps no list of them, so a second pass cannot be
  // built from it.
  EXPECT_TRUE(e->unreadableRanges().empty());
  Ref<MapSink> sink = decodeAll(s);
  EXPECT_EQ(sink->blocks[106], patternBlock(106));  // read again in a half
  EXPECT_EQ(sink->blocks[105], Bytes(512, 0));
  EXPECT_EQ(sink->blocks[107], Bytes(512, 0));
  EXPECT_EQ(sink->blocks[104], patternBlock(104));
}

// The list stays sorted, and ranges that touch are joined: 13..14 extends 10..12 upwards and
// 16..19 extends 20..22 downwards. Block 15 then fills the gap between 10..14 and 16..22, which
// leaves 0..3 and 10..22.
TEST(BlockStreamEncoder, UnreadableRangesMergeInOrder) {
  std::vector<ShiftedRange> l;
  BlockStreamEncoder::addRange(l, 10, 12);
  BlockStreamEncoder::addRange(l, 20, 22);
  BlockStreamEncoder::addRange(l, 0, 3);
  BlockStreamEncoder::addRange(l, 13, 14);  // touches 10..12
  BlockStreamEncoder::addRange(l, 16, 19);  // touches 20..22
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].range, (BlockRange{10, 14}));
  EXPECT_EQ(l[2].range, (BlockRange{16, 22}));
  BlockStreamEncoder::addRange(l, 15, 15);  // joins both
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].range, (BlockRange{10, 22}));
}

// The second pass appends the re-read blocks behind the first end record; they win on decoding.
TEST(BlockStreamEncoder, ReReadBlocksAppendedAfterTheEndRecordWin) {
  Ref<MemBlockDev> mem = patternDevice(512, 300, 0, 299);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
  dev->addRule(FaultBlockDev::kFailRead, 115, 117);  // stream blocks 105..107
  dev->addRule(FaultBlockDev::kFailRead, 250, 250);  // stream block 240, first of its refill
  EncoderMemory m(dev, 8 * 512);
  Ref<BlockStreamEncoder> first =
      encoderOver(dev, m, {{100, 120}, {240, 260}}, 10, BlockStreamEncoder::kRecordUnreadable);
  Bytes stream = drain(*first, 1u << 20);
  Bytes firstPass = stream;
  dev->clearRules();  // the medium gives the blocks on the second try
  std::vector<std::pair<u64, u64>> again;
  for (const ShiftedRange& r : first->unreadableRanges()) again.push_back({r.range.first, r.range.last});
  // The device stops at its first bad block: the rest of that refill counts as unreadable.
  EXPECT_EQ(again, (std::vector<std::pair<u64, u64>>{{105, 107}, {240, 247}}));
  // Three blocks from 105..107 and the eight of the refill 240..247, of which only 240 is bad on
  // the device.
  EXPECT_EQ(first->unreadableBlocks(), 11u);
  // The recorded ranges hold stream block numbers, so the second pass needs the same offset of 10
  // to reach the device blocks again.
  Ref<BlockStreamEncoder> second = BlockStreamEncoder::create(
      dev, ListAreaEnumerator::create(first->unreadableRanges()), 10, m.window, 0);
  append(stream, drain(*second, 1u << 20));

  Ref<MapSink> plain = decodeAll(firstPass);
  EXPECT_EQ(plain->blocks[106], Bytes(512, 0));
  EXPECT_EQ(plain->blocks[245], Bytes(512, 0));
  Ref<MapSink> restored = decodeAll(stream);
  // The first pass gives 21 + 21 blocks and the second 11 more. The sink gets a re-read block
  // twice, and the later data replaces the zeros.
  EXPECT_EQ(restored->order.size(), 42u + 11);
  for (u64 b = 100; b <= 120; ++b) EXPECT_EQ(restored->blocks[b], patternBlock(b + 10)) << b;
  for (u64 b = 240; b <= 260; ++b) EXPECT_EQ(restored->blocks[b], patternBlock(b + 10)) << b;
  // The same one byte at a time.
  Ref<MapSink> bytewise = decodeAll(stream, 1);
  EXPECT_EQ(bytewise->blocks, restored->blocks);
  EXPECT_EQ(bytewise->order, restored->order);
}

TEST(BlockStreamEncoder, RefusesBlockSizesTheFormatDoesNotHold) {
  for (u32 bs : {4096u, 1024u, 2048u}) {
    LogCapture log;
    Ref<MemBlockDev> dev = MemBlockDev::create(bs, 64);
    // The window is a whole number of blocks, so the block size alone is the reason for the
    // refusal.
    EncoderMemory m(dev, 8 * bs);
    EXPECT_FALSE(encoderOver(dev, m, {{0, 3}})) << bs;
    // The size is logged in hexadecimal: 4096 is 1000, 1024 is 400 and 2048 is 800.
    EXPECT_TRUE(log.has("ERROR Block size not supported by the image format: " +
                        std::string(bs == 4096 ? "1000" : bs == 1024 ? "400" : "800")));
    Ref<MapSink> sink(new MapSink(bs));
    EXPECT_FALSE(BlockStreamDecoder::create(sink));
  }
  Ref<MemBlockDev> dev = MemBlockDev::create(512, 64);
  // The block size is fine here, but a window of 511 bytes cannot hold a single block.
  Ref<PMem> mem = PMem::create(4096);
  EXPECT_FALSE(BlockStreamEncoder::create(dev, rangesOf({}), 0,
                                          PMemSlice::create(mem, 0, 511), 0));
}

TEST(BlockStreamDecoder, OneBytePerWriteGivesTheSameBlocks) {
  Ref<MemBlockDev> dev = patternDevice(512, 400, 0, 399);
  EncoderMemory m(dev, 16 * 512);
  Bytes s = drain(*encoderOver(dev, m, {{1, 40}, {100, 100}, {200, 399}}), 1u << 20);
  Ref<MapSink> whole = decodeAll(s);
  Ref<MapSink> bytes = decodeAll(s, 1);
  // 509 is just short of a block, so the cuts move on by a few bytes each time and fall at
  // changing places in the blocks.
  Ref<MapSink> odd = decodeAll(s, 509);
  EXPECT_EQ(whole->order.size(), 241u);
  EXPECT_EQ(bytes->order, whole->order);
  EXPECT_EQ(bytes->blocks, whole->blocks);
  EXPECT_EQ(odd->blocks, whole->blocks);
}

// The bytes "BLOC" in the place of a run count are taken as a new sync record; as a number they
// would mean over a billion blocks. The position therefore moves from 5 to 10 before any block
// arrives, and the later run of zero blocks delivers nothing.
TEST(BlockStreamDecoder, RunCountSpelledBLOCStartsASyncRecord) {
  Bytes s = syncBytes(5);
  append(s, syncBytes(10));  // a sync record where a run count was expected
  append(s, u32Bytes(1));
  append(s, patternBlock(1));
  append(s, u32Bytes(0));  // a run of no blocks
  append(s, syncBytes(kEndBlock));
  Ref<MapSink> sink = decodeAll(s);
  ASSERT_EQ(sink->order, (std::vector<u64>{10}));
  EXPECT_EQ(sink->blocks[10], patternBlock(1));
}

TEST(BlockStreamDecoder, AFullSinkEndsTheWriteAfterTheLastBlockTaken) {
  Bytes s = syncBytes(7);
  append(s, u32Bytes(3));
  for (u64 b = 0; b < 3; ++b) append(s, patternBlock(b));
  append(s, syncBytes(kEndBlock));
  // The sink takes one block and then refuses more until its limit is raised.
  Ref<MapSink> sink(new MapSink(512, 1));
  Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(sink);
  // The count ends behind block 7: sync record, run count and one block make 538 bytes. The
  // refused block is not counted, so the caller has to offer it again.
  EXPECT_EQ(d->write(s.data(), static_cast<u32>(s.size())), 22u + 4 + 512);
  EXPECT_EQ(d->write(s.data(), 0), 0u);
  // Emptied, the rest goes on from where it stopped, also when a block was staged.
  sink->limit_ = 2;
  u32 at = 22 + 4 + 512;
  EXPECT_EQ(d->write(s.data() + at, 100), 100u);  // staged
  // 412 bytes complete block 8 (100 + 412 = 512), and the other 10 begin block 9.
  EXPECT_EQ(d->write(s.data() + at + 100, 412 + 10), 422u);
  EXPECT_EQ(sink->order.size(), 2u);
  at += 522;
  // Here the decoder already holds the whole block, 10 + 502 bytes, so its bytes count as taken
  // although the sink refuses it. They must not be offered a second time.
  EXPECT_EQ(d->write(s.data() + at, 502), 502u);  // block 9 staged in full, refused
  EXPECT_EQ(sink->order.size(), 2u);
  sink->limit_ = 10;
  at += 502;
  // Only the end record is left to write; the block still held goes to the sink ahead of it.
  EXPECT_EQ(d->write(s.data() + at, static_cast<u32>(s.size() - at)), s.size() - at);
  EXPECT_TRUE(d->finished());
  EXPECT_EQ(sink->order, (std::vector<u64>{7, 8, 9}));
  EXPECT_EQ(sink->blocks[9], patternBlock(2));
}

TEST(BlockStreamDecoder, BytesAfterTheEndRecordThatAreNoSyncRecordAreLeft) {
  Bytes s = syncBytes(1);
  append(s, u32Bytes(1));
  append(s, patternBlock(1));
  append(s, syncBytes(kEndBlock));
  const u32 streamLen = static_cast<u32>(s.size());
  // Another sequence may follow an end record, so the decoder has to judge these bytes. "BLOB"
  // differs from "BLOC" in the fourth byte, which makes it foreign data to be left alone, not
  // damage.
  append(s, Bytes{'B', 'L', 'O', 'B', 0, 0, 0, 0});
  Ref<MapSink> sink(new MapSink());
  Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(sink);
  u32 used = d->write(s.data(), static_cast<u32>(s.size()));
  EXPECT_EQ(used, streamLen);  // "BLOB" is no sync record
  EXPECT_TRUE(d->finished());
  EXPECT_FALSE(d->damaged());
  EXPECT_EQ(d->write(s.data() + used, 5), 0u);
  // After a reset the decoder starts afresh and takes the same stream from its beginning.
  d->reset();
  EXPECT_EQ(d->write(s.data(), streamLen), streamLen);
  EXPECT_TRUE(d->finished());
}

TEST(BlockStreamDecoder, DamagedStreamsAreRefused) {
  Bytes good = syncBytes(3);
  append(good, u32Bytes(2));
  append(good, patternBlock(0));
  append(good, patternBlock(1));
  append(good, syncBytes(kEndBlock));
  struct Case {
    const char* what;
    size_t at;    // byte changed
    u8 value;
    size_t cut;   // length kept (0: all)
    bool damaged; // refused with 0, else only unfinished
  };
  // In the first sync record byte 3 belongs to the text and byte 20 is the low byte of the
  // checksum; the run count starts at 22. A changed record counts as damage, while a stream that
  // is merely cut short leaves the decoder waiting.
  const Case cases[] = {
      {"checksum of the first sync record", 20, 0x00, 0, true},
      {"text of the first sync record", 3, 'X', 0, true},
      {"checksum of the end record", good.size() - 2, 0x00, 0, true},
      {"stream cut inside a block", 0, 0, 22 + 4 + 100, false},
      {"stream cut inside the end record", 0, 0, good.size() - 5, false},
      {"stream cut after the run count", 0, 0, 26, false},
      {"absurd run count", 22, 0xF0, 0, false},
  };
  for (const Case& c : cases) {
    Bytes s = good;
    if (c.cut) s.resize(c.cut);
    else s[c.at] = c.value;
    // Replaces all four bytes, since the one changed above would only give a run of 240 blocks.
    // Even the huge count is no damage in itself: the decoder just waits for more blocks.
    if (std::string(c.what) == "absurd run count") le::put32(&s[22], 0xFFFFFFF0u);
    Ref<MapSink> sink(new MapSink());
    Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(sink);
    u32 used = d->write(s.data(), static_cast<u32>(s.size()));
    EXPECT_EQ(d->damaged(), c.damaged) << c.what;
    if (c.damaged) {
      // Zero is returned even where good blocks came before the damage, as in the case of the end
      // record.
      EXPECT_EQ(used, 0u) << c.what;
    }
    EXPECT_FALSE(d->finished()) << c.what;
    if (c.damaged) {
      EXPECT_EQ(d->write(s.data(), static_cast<u32>(s.size())), 0u) << c.what;  // for good
    }
  }
  // A second sequence after the end record whose sync record is damaged: refused, not ignored.
  Bytes twice = good;
  Bytes more = syncBytes(9);
  // Changes the checksum but leaves the text whole, so the bytes are recognised as a sync record
  // and refused. This is what sets them apart from foreign bytes after the end record, which are
  // left without an error.
  more[21] ^= 1;
  append(twice, more);
  Ref<MapSink> sink(new MapSink());
  Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(sink);
  EXPECT_EQ(d->write(twice.data(), static_cast<u32>(twice.size())), 0u);
  EXPECT_TRUE(d->damaged());
}

TEST(MemStreams, ReadAndWriteStopAtTheAreaEnd) {
  u8 area[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Ref<MemInStream> in = MemInStream::create(area, 10);
  u8 buf[100];
  EXPECT_EQ(in->read(buf, 100), 10u);
  EXPECT_EQ(buf[9], 10);
  EXPECT_EQ(in->read(buf, 100), 0u);
  Ref<MemOutStream> out = MemOutStream::create(8);
  EXPECT_EQ(out->write(area, 5), 5u);
  EXPECT_EQ(out->write(area, 5), 3u);
  EXPECT_EQ(out->write(area, 5), 0u);
  out->reset(buf, 4);
  EXPECT_EQ(out->written(), 0u);
  // Only four bytes of the array remain from this place on. The room of 4 cuts the length of 10,
  // so nothing behind the array is read.
  EXPECT_EQ(out->write(area + 6, 10), 4u);
  EXPECT_EQ(buf[0], 7);
}

TEST(BlockBuffer, TakesItsSlotsAndGivesRuns) {
  Ref<BlockBuffer> b = BlockBuffer::create(4096, 512);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->slots(), 8u);
  // Runs follow the order in which blocks were put in, not their numbers: 10..12, 20..21 and then
  // 5..7.
  const u64 numbers[] = {10, 11, 12, 20, 21, 5, 6, 7};
  for (u64 n : numbers) {
    Bytes blk = patternBlock(n);
    EXPECT_TRUE(b->put(n, MemInStream::create(blk.data(), 512)));
  }
  Bytes blk = patternBlock(99);
  // All eight slots are taken, so a ninth block is refused.
  EXPECT_FALSE(b->put(99, MemInStream::create(blk.data(), 512)));
  u8* data = nullptr;
  u64 first = 0;
  u32 count = 0;
  // Peeking does not use up the run: the nextRun after it still starts at block 10.
  ASSERT_TRUE(b->peekRun(&data, &first, &count));
  ASSERT_TRUE(b->nextRun(&data, &first, &count));
  EXPECT_EQ(first, 10u);
  EXPECT_EQ(count, 3u);
  // The blocks of a run lie side by side, so the third one starts at 2 * 512 = 1024.
  EXPECT_EQ(Bytes(data + 1024, data + 1536), patternBlock(12));
  ASSERT_TRUE(b->nextRun(&data, &first, &count));
  EXPECT_EQ(first, 20u);
  EXPECT_EQ(count, 2u);
  Ref<MemInStream> s = MemInStream::create();
  u64 n = 0;
  // Takes block 5 alone out of the run 5..7; the next run then starts at 6 with two blocks.
  ASSERT_TRUE(b->nextBlock(s, &n));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(s->remaining(), 512u);
  ASSERT_TRUE(b->nextRun(&data, &first, &count));
  EXPECT_EQ(first, 6u);
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(b->nextRun(&data, &first, &count));
  b->clear();
  EXPECT_FALSE(b->nextBlock(s, &n));
  // 511 bytes give no complete slot, and a block size of zero is refused as well.
  EXPECT_FALSE(BlockBuffer::create(511, 512));
  EXPECT_FALSE(BlockBuffer::create(4096, 0));
}
