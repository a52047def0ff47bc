/*
 * Exercises BufferedBlockDev over a memory device, with a fault layer between them that counts
 * transfers and can make writes fail. Each parameterized test builds its own Rig, opens the layer
 * through it, and compares data and call counts with what one run of buffered blocks should cause.
 * Content is checked beneath the fault layer, so these checks do not disturb the counters.
 * Dropping the last reference is part of several tests, since the destructor writes back and
 * detaches the memory.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/layers/BufferedBlockDev.h"
#include "svc/disk/devices.h"

namespace {

// A device of 1,000 blocks behind a fault layer that counts transfers, and a 64-block buffer
// that lies one block into a larger memory (so offsets into the parent are exercised).
struct Rig {
  u32 bs;
  Ref<MemBlockDev> mem;
  Ref<FaultBlockDev> fault;
  Ref<PMem> memory;
  Ref<PMemSlice> slice;

  explicit Rig(u32 blockSize, u32 bufferBlocks = 64, u64 blocks = 1000) : bs(blockSize) {
    mem = MemBlockDev::create(bs, blocks);
    fault = FaultBlockDev::create(mem);
    // One spare block lies before the slice and one after it.
    memory = PMem::create(bs * (bufferBlocks + 2));
    slice = PMemSlice::create(memory, bs, bs * bufferBlocks);
  }
  // The cast gives the tests capacity(); a refused create() comes out as a null reference, which
  // the tests assert on.
  Ref<BufferedBlockDev> open(bool writable, u64 first = 0) {
    Ref<BlockDev> d = BufferedBlockDev::create(fault, writable, slice, first);
    return Ref<BufferedBlockDev>(dynamic_cast<BufferedBlockDev*>(d.get()));
  }
  std::vector<u8> pattern(u64 block) const {
    std::vector<u8> b(bs);
    // Neighbouring blocks differ by 7 (mod 256) in each byte, and the content repeats after 256
    // blocks: block 40 starts with 280 mod 256 = 24.
    for (u32 i = 0; i < bs; ++i) b[i] = static_cast<u8>(block * 7 + i);
    return b;
  }
  void fill(u64 from, u64 to) {
    // Writing to mem directly goes beneath the fault layer. A failed ASSERT here leaves only
    // fill(), not the calling test.
    for (u64 b = from; b < to; ++b) ASSERT_EQ(mem->write(b, 1, pattern(b).data()), 1u);
    fault->resetCounters();
  }
  std::vector<u8> onDevice(u64 block) {
    std::vector<u8> b(bs);
    EXPECT_EQ(mem->read(block, 1, b.data()), 1u);
    return b;
  }
};

class Buffered : public ::testing::TestWithParam<u32> {};

TEST_P(Buffered, ReadMissReadsAWholeBufferAheadAndLaterHitsNeedNoDevice) {
  Rig r(GetParam());
  r.fill(0, 100);
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->capacity(), 64u);
  std::vector<u8> got(r.bs);
  ASSERT_EQ(d->read(5, 1, got.data()), 1u);
  EXPECT_EQ(got, r.pattern(5));
  EXPECT_EQ(r.fault->readCalls(), 1u);
  EXPECT_EQ(r.fault->sectorsRead(), 64u);  // blocks 5-68
  // A middle block, the last one (5 + 64 - 1) and the first of the cached run, so both ends are
  // covered.
  const u64 hits[] = {40, 68, 5};
  for (u64 b : hits) {
    ASSERT_EQ(d->read(b, 1, got.data()), 1u);
    EXPECT_EQ(got, r.pattern(b)) << b;
  }
  EXPECT_EQ(r.fault->readCalls(), 1u);
  ASSERT_EQ(d->read(69, 1, got.data()), 1u);  // just past the cached range: a new read-ahead
  EXPECT_EQ(got, r.pattern(69));
  EXPECT_EQ(r.fault->readCalls(), 2u);
}

TEST_P(Buffered, ConsecutiveWritesReachTheDeviceAsOneWriteAtTheNextFlush) {
  Rig r(GetParam());
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  for (u64 b : {10, 11, 12}) ASSERT_EQ(d->write(b, 1, r.pattern(b).data()), 1u);
  EXPECT_EQ(r.fault->writeCalls(), 0u);
  std::vector<u8> got(r.bs);
  ASSERT_EQ(d->read(11, 1, got.data()), 1u);  // served from the gathered buffer
  EXPECT_EQ(got, r.pattern(11));
  EXPECT_EQ(r.fault->readCalls(), 0u);
  ASSERT_EQ(d->write(20, 1, r.pattern(20).data()), 1u);  // outside the run: flush first
  EXPECT_EQ(r.fault->writeCalls(), 1u);
  EXPECT_EQ(r.fault->sectorsWritten(), 3u);
  for (u64 b : {10, 11, 12}) EXPECT_EQ(r.onDevice(b), r.pattern(b)) << b;
  EXPECT_NE(r.onDevice(20), r.pattern(20));  // still gathered
  d = nullptr;  // the last reference writes back
  EXPECT_EQ(r.fault->writeCalls(), 2u);
  EXPECT_EQ(r.onDevice(20), r.pattern(20));
}

TEST_P(Buffered, ReadMissFlushesAndAFullBufferStartsANewRun) {
  // Four blocks are few enough to fill the buffer in the middle of one request.
  Rig r(GetParam(), 4);
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  std::vector<u8> six;
  for (u64 b = 0; b < 6; ++b) {
    std::vector<u8> p = r.pattern(b);
    six.insert(six.end(), p.begin(), p.end());
  }
  ASSERT_EQ(d->write(0, 6, six.data()), 6u);  // 4 gathered, flushed, then 2 more
  // Only blocks 0-3 have gone out; 4 and 5 wait as a new run.
  EXPECT_EQ(r.fault->writeCalls(), 1u);
  std::vector<u8> got(r.bs);
  ASSERT_EQ(d->read(500, 1, got.data()), 1u);  // a miss writes the run back first
  EXPECT_EQ(r.fault->writeCalls(), 2u);
  for (u64 b = 0; b < 6; ++b) EXPECT_EQ(r.onDevice(b), r.pattern(b)) << b;
}

TEST_P(Buffered, ReadOnlyLayerRefusesWritesAndKeepsItsCache) {
  Rig r(GetParam());
  r.fill(0, 80);
  Ref<BufferedBlockDev> d = r.open(false);
  ASSERT_TRUE(d);
  std::vector<u8> got(r.bs);
  ASSERT_EQ(d->read(5, 1, got.data()), 1u);
  EXPECT_EQ(d->write(6, 1, r.pattern(99).data()), 0u);
  Ref<PMem> client = PMem::create(r.bs);
  // Attached so that writeMem below is refused for being read-only, not for lack of memory.
  ASSERT_TRUE(d->setMemory(client));
  EXPECT_EQ(d->writeMem(6, 1, 0), 0u);
  // Block 6 is in the read-ahead of 5-68, so its old content shows that the refused writes left
  // the buffer alone, without another device read.
  ASSERT_EQ(d->read(6, 1, got.data()), 1u);
  EXPECT_EQ(got, r.pattern(6));
  EXPECT_EQ(r.fault->readCalls(), 1u);
  d = nullptr;
  // The buffer was never dirtied, so the destructor has nothing to write.
  EXPECT_EQ(r.fault->writeCalls(), 0u);
}

TEST_P(Buffered, FailedWriteBackStaysDirtyAndStopsTheTransferThatNeededTheBuffer) {
  Rig r(GetParam());
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->write(10, 1, r.pattern(10).data()), 1u);
  ASSERT_EQ(d->write(11, 1, r.pattern(11).data()), 1u);
  // The gathered run is 10-11, so a rule on block 11 alone spoils the write-back of both. The two
  // failing transfers below use up its count of 2.
  r.fault->addRule(FaultBlockDev::kFailWrite, 11, 11, 2);  // the next two write-backs fail
  std::vector<u8> got(r.bs);
  EXPECT_EQ(d->read(300, 1, got.data()), 0u);   // cannot give up the dirty buffer
  EXPECT_EQ(d->write(50, 1, r.pattern(50).data()), 0u);
  ASSERT_EQ(d->read(10, 1, got.data()), 1u);    // the gathered data is still there
  EXPECT_EQ(got, r.pattern(10));
  EXPECT_TRUE(d->flush());                        // the rule lapsed: written back now
  for (u64 b : {10, 11}) EXPECT_EQ(r.onDevice(b), r.pattern(b)) << b;
  ASSERT_EQ(d->read(300, 1, got.data()), 1u);
}

TEST_P(Buffered, FlushReportsAWriteBackTheDeviceRefuses) {
  Rig r(GetParam());
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->write(7, 1, r.pattern(7).data()), 1u);
  r.fault->addRule(FaultBlockDev::kFailWrite, 7, 7);
  EXPECT_FALSE(d->flush());
  // Given no count, the rule outlasts the first failure, and the failed flush left the run dirty,
  // so the second attempt reaches the device and fails too.
  EXPECT_FALSE(d->flush());
  r.fault->clearRules();
  EXPECT_TRUE(d->flush());
  EXPECT_EQ(r.onDevice(7), r.pattern(7));
}

TEST_P(Buffered, FirstBlockShiftsAndTheEndOfTheDeviceIsNeverPassed) {
  Rig r(GetParam(), 64, 100);
  r.fill(0, 100);
  Ref<BufferedBlockDev> d = r.open(true, 90);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), 10u);
  EXPECT_EQ(d->blockCount32(), 100u);
  std::vector<u8> got(r.bs * 12);
  EXPECT_EQ(d->read(8, 4, got.data()), 2u);  // blocks 98, 99 of the device, then its end
  EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + r.bs), r.pattern(98));
  EXPECT_EQ(r.fault->sectorsRead(), 2u);     // the read-ahead stops at the end too
  // Block 9 is already in the buffer from the read-ahead and is overwritten there with the first
  // block of got, which holds device block 98.
  EXPECT_EQ(d->write(9, 3, got.data()), 1u); // nothing is accepted past the end
  EXPECT_EQ(d->read(10, 1, got.data()), 0u);
  // Released before the next open, because the destructor clears the memory of the device both
  // layers share.
  d = nullptr;
  EXPECT_EQ(r.onDevice(99), r.pattern(98));  // what block 9 was given
  Ref<BufferedBlockDev> whole = r.open(true, ~u64{0});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->blockCount(), 100u);
}

TEST_P(Buffered, ClientMemoryTransfersStayInsideTheAttachedMemory) {
  Rig r(GetParam());
  r.fill(0, 10);
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->readMem(0, 1, 0), 0u);  // nothing attached
  Ref<PMem> client = PMem::create(r.bs * 2);
  ASSERT_TRUE(d->setMemory(client));
  EXPECT_EQ(d->readMem(0, 4, 0), 2u);  // cut to what fits
  EXPECT_EQ(std::vector<u8>(client->address() + r.bs, client->address() + 2 * r.bs),
            r.pattern(1));
  EXPECT_EQ(d->readMem(0, 1, r.bs * 2), 0u);
  EXPECT_EQ(d->readMem(0, 1, r.bs + 1), 0u);  // less than a block left
  std::vector<u8> p = r.pattern(3);
  std::copy(p.begin(), p.end(), client->address());
  // Block 3 came in with the read-ahead at block 0, so it is replaced inside that run and written
  // back with it.
  EXPECT_EQ(d->writeMem(3, 1, 0), 1u);
  EXPECT_TRUE(d->flush());
  EXPECT_EQ(r.onDevice(3), r.pattern(3));
}

TEST_P(Buffered, MemoryIsAttachedToTheDeviceAndDetachedAtTheEnd) {
  Rig r(GetParam());
  Ref<BufferedBlockDev> d = r.open(true);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.fault->memory().get(), r.memory.get());
  d = nullptr;
  EXPECT_FALSE(r.fault->memory());
}

// A device that takes no shared memory.
class NoMemory : public BlockDevForwarder {
 public:
  explicit NoMemory(const Ref<BlockDev>& d) : BlockDevForwarder(d) {}
  bool setMemory(const Ref<PMem>&) override { return false; }
};

TEST(BufferedCreate, RefusesWhatCannotHoldABlock) {
  Ref<MemBlockDev> mem = MemBlockDev::create(4096, 10);
  Ref<FaultBlockDev> fault = FaultBlockDev::create(mem);
  Ref<PMem> memory = PMem::create(8192);
  // 2048 / 4096 is 0, so the slice has room for no block.
  Ref<PMemSlice> small = PMemSlice::create(memory, 0, 2048);
  Ref<PMemSlice> fits = PMemSlice::create(memory, 0, 8192);
  EXPECT_FALSE(BufferedBlockDev::create(nullptr, true, fits, 0));
  EXPECT_FALSE(BufferedBlockDev::create(fault, true, nullptr, 0));
  EXPECT_FALSE(BufferedBlockDev::create(fault, true, small, 0));
  // A block size of 0 must be refused before the buffer size is divided by it.
  fault->overrideBlockSize(0);
  EXPECT_FALSE(BufferedBlockDev::create(fault, true, fits, 0));
  fault->overrideBlockSize(4096);
  EXPECT_TRUE(BufferedBlockDev::create(fault, true, fits, 0));
  // This layer fails after construction, so its destructor runs with no buffer and leaves the
  // device alone.
  EXPECT_FALSE(BufferedBlockDev::create(makeRef<NoMemory>(fault), true, fits, 0));
  EXPECT_EQ(fault->writeCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Buffered, ::testing::Values(512u, 4096u));

}  // namespace
