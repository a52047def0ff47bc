/*
 * Checks that BlockDevShift adds its first block to each request, cuts its block count to what the
 * device has left, and passes no write through when read-only, for both block sizes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/layers/BlockDevShift.h"
#include "svc/disk/devices.h"

class ShiftSizes : public ::testing::TestWithParam<u32> {};

TEST_P(ShiftSizes, CountIsCutToTheDeviceAndRequestsAreShifted) {
  u32 bs = GetParam();
  Ref<MemBlockDev> mem = MemBlockDev::create(bs, 1000);
  Ref<BlockDev> a = BlockDevShift::create(mem, true, 100, ~u64{0});
  // The limit of 2000 is cut to the 900 blocks left after 100.
  Ref<BlockDev> b = BlockDevShift::create(mem, true, 100, 2000);
  Ref<BlockDev> c = BlockDevShift::create(mem, true, ~u64{0}, ~u64{0});
  Ref<BlockDev> d = BlockDevShift::create(mem, true, 5000, 10);
  EXPECT_EQ(a->blockCount(), 900u);
  EXPECT_EQ(b->blockCount(), 900u);
  EXPECT_EQ(c->blockCount(), 1000u);
  EXPECT_EQ(d->blockCount(), 0u);
  std::vector<u8> buf(bs, 0x3C);
  EXPECT_EQ(a->write(5, 1, buf.data()), 1u);
  std::vector<u8> back(bs);
  EXPECT_EQ(mem->read(105, 1, back.data()), 1u);
  EXPECT_EQ(back[bs - 1], 0x3C);
  // Adding 100 would come out at block 49, which exists on the device.
  EXPECT_EQ(a->read(~u64{0} - 50, 1, back.data()), 0u);  // would wrap: refused
}

TEST_P(ShiftSizes, ReadOnlyLayerNeverWrites) {
  u32 bs = GetParam();
  Ref<MemBlockDev> mem = MemBlockDev::create(bs, 10);
  Ref<FaultBlockDev> f = FaultBlockDev::create(mem);
  Ref<BlockDev> s = BlockDevShift::create(f, false, 2, 4);
  std::vector<u8> buf(bs);
  EXPECT_EQ(s->write(0, 1, buf.data()), 0u);
  Ref<PMem> m = PMem::create(bs);
  // Memory is attached so that a missing one cannot be why writeMem below answers 0.
  ASSERT_TRUE(s->setMemory(m));
  EXPECT_EQ(s->writeMem(0, 1, 0), 0u);
  EXPECT_EQ(f->writeCalls(), 0u);
  EXPECT_EQ(s->readMem(1, 1, 0), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShiftSizes, ::testing::Values(512u, 4096u));
