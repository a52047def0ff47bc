/*
 * Checks a write guard placed over an in-memory disk that sits inside a fault device. One test
 * opens the guard writable and expects identity, sizes, buffer transfers and shared-memory
 * transfers to come through. The next opens it read-only and reads the inner device's call counter
 * to show that refused writes stop at the guard. The last covers the 32-bit block count and a null
 * device.
 */
#include <gtest/gtest.h>

#include "basekit/pmem.h"
#include "svc/disk/devices.h"
#include "writeguard.h"

namespace {

// Text slots 0, 4 and 7 come back through the guard as controller, name and firmware.
Ref<FaultBlockDev> device(u64 blocks) {
  Ref<MemBlockDev> m = MemBlockDev::create(512, blocks);
  m->setText(0, S("USB 2.0 (EHCI)"));
  m->setText(4, S("Stick"));
  m->setText(7, S("1.00"));
  return FaultBlockDev::create(Ref<BlockDev>(m));
}

TEST(WriteGuardDevice, AWritableGuardPassesEverythingOn) {
  Ref<FaultBlockDev> inner = device(4096);
  Ref<WriteGuardDevice> g = WriteGuardDevice::create(Ref<BlockDev>(inner), true);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->blockSize(), 512u);
  EXPECT_EQ(g->blockCount(), 4096u);
  EXPECT_STREQ(g->controller()->chars(), "USB 2.0 (EHCI)");
  EXPECT_STREQ(g->name()->chars(), "Stick");
  EXPECT_STREQ(g->firmware()->chars(), "1.00");
  EXPECT_EQ(g->maxTransfer(), inner->maxTransfer());
  EXPECT_EQ(g->serviceFlag(), inner->serviceFlag());
  u8 out[1024], in[1024] = {};
  for (u32 i = 0; i < sizeof out; ++i) out[i] = static_cast<u8>(i * 7);
  EXPECT_EQ(g->write(10, 2, out), 2u);
  EXPECT_EQ(g->read(10, 2, in), 2u);
  EXPECT_TRUE(Mem::equal(in, out, sizeof out));
  // Block 4095 is the last of 4096, so a two-block write is cut to 1.
  EXPECT_EQ(g->write(4095, 2, out), 1u);
  Ref<PMem> mem = PMem::create(4096);
  ASSERT_TRUE(mem);
  ASSERT_TRUE(g->setMemory(mem));
  EXPECT_EQ(g->writeMem(20, 1, 0), 1u);
  EXPECT_EQ(g->readMem(10, 2, 512), 2u);
}

TEST(WriteGuardDevice, AReadOnlyGuardNeverCallsTheInnerWrites) {
  Ref<FaultBlockDev> inner = device(4096);
  Ref<WriteGuardDevice> g = WriteGuardDevice::create(Ref<BlockDev>(inner), false);
  ASSERT_TRUE(g);
  u8 buf[512] = {1};
  EXPECT_EQ(g->write(0, 1, buf), 0u);
  Ref<PMem> mem = PMem::create(4096);
  ASSERT_TRUE(g->setMemory(mem));
  EXPECT_EQ(g->writeMem(0, 1, 0), 0u);
  EXPECT_EQ(inner->writeCalls(), 0u);
  EXPECT_EQ(g->read(0, 1, buf), 1u);
  // The buffer held 1 before the read, so 0 shows that block 0 kept its original content.
  EXPECT_EQ(buf[0], 0);
  EXPECT_STREQ(g->name()->chars(), "Stick");
}

TEST(WriteGuardDevice, The32BitCountNeverWrapsToASmallDevice) {
  struct Case {
    u64 blocks;
    u32 count32;
  };
  // Cut to 32 bits, 0x100000005 would become 5; the count must saturate at 0xFFFFFFFF instead.
  for (const Case& c : {Case{1000, 1000}, Case{0xFFFFFFFFull, 0xFFFFFFFFu}, Case{0x100000005ull, 0xFFFFFFFFu}}) {
    Ref<WriteGuardDevice> g = WriteGuardDevice::create(Ref<BlockDev>(MemBlockDev::create(512, c.blocks)), true);
    EXPECT_EQ(g->blockCount(), c.blocks);
    EXPECT_EQ(g->blockCount32(), c.count32) << c.blocks;
  }
  EXPECT_FALSE(WriteGuardDevice::create(Ref<BlockDev>(), true));
}

}  // namespace
