/*
 * Checks block devices within one process: backed by a file, held in memory, wrapped to inject
 * faults, and published under a name. Transfers answer the number of blocks moved, so running past
 * the device or the attached memory shows up as a smaller count, and refusal as 0. The
 * parameterised tests repeat the clipping checks for 512 and 4096 byte blocks. File tests build a
 * temporary image, open a device over it and unlink the path at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "svc/disk/devices.h"

namespace {
// The process id keeps simultaneous runs apart, and the tag keeps the tests of one run apart.
std::string tempPath(const char* tag) {
  return std::string(TARVIK_BINARY_DIR) + "/svcdisk-" + tag + "-" + std::to_string(getpid()) +
         ".img";
}

// Writing one zero as the last byte gives the file its exact length without writing the rest.
// Length 0 skips the seek because bytes - 1 would wrap. A failed ASSERT here leaves only this
// helper, not the calling test.
void makeFile(const std::string& p, u64 bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  if (bytes) {
    ASSERT_EQ(fseeko(f, static_cast<off_t>(bytes - 1), SEEK_SET), 0);
    std::fputc(0, f);
  }
  std::fclose(f);
}

class BlockSizes : public ::testing::TestWithParam<u32> {};
}  // namespace

TEST_P(BlockSizes, FileDeviceClipsAtTheEnd) {
  u32 bs = GetParam();
  std::string p = tempPath("clip");
  makeFile(p, u64{bs} * 10 + 100);  // a partial block at the end is not addressable
  Ref<FileBlockDev> d = FileBlockDev::create(S(p.c_str()), true, bs);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockSize(), bs);
  EXPECT_EQ(d->blockCount(), 10u);
  std::vector<u8> buf(u64{bs} * 4, 0xAB);
  // Only blocks 8 and 9 are left before the end, so four requested blocks become two.
  EXPECT_EQ(d->write(8, 4, buf.data()), 2u);
  EXPECT_EQ(d->write(10, 1, buf.data()), 0u);
  EXPECT_EQ(d->read(10, 1, buf.data()), 0u);
  std::vector<u8> back(u64{bs} * 2);
  EXPECT_EQ(d->read(8, 2, back.data()), 2u);
  EXPECT_EQ(back[0], 0xAB);
  EXPECT_EQ(d->read(kIdentifyBlock, 1, back.data()), 0u);
  // Lets go of the device before the file's size is measured.
  d = nullptr;
  FILE* f = std::fopen(p.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), static_cast<long>(u64{bs} * 10 + 100));  // nothing past the end
  std::fclose(f);
  unlink(p.c_str());
}

TEST_P(BlockSizes, ReadMemStaysInsideTheAttachedMemory) {
  u32 bs = GetParam();
  Ref<MemBlockDev> d = MemBlockDev::create(bs, 64);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->readMem(0, 1, 0), 0u);  // nothing attached
  Ref<PMem> m = PMem::create(bs * 3);
  ASSERT_TRUE(d->setMemory(m));
  // The memory holds three blocks: offset 0 leaves room for three, offset bs for two, and offset
  // bs * 3 for none.
  EXPECT_EQ(d->readMem(0, 8, 0), 3u);
  EXPECT_EQ(d->readMem(0, 8, bs), 2u);
  EXPECT_EQ(d->readMem(0, 1, bs * 3), 0u);
  std::memset(m->address(), 0x5A, bs);
  // The memory would allow three blocks, but 63 is the last of 64, so the device's end cuts the
  // write to one.
  EXPECT_EQ(d->writeMem(63, 4, 0), 1u);
  std::vector<u8> b(bs);
  EXPECT_EQ(d->read(63, 1, b.data()), 1u);
  EXPECT_EQ(b[bs - 1], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizes, ::testing::Values(512u, 4096u));

TEST(FileBlockDev, BadInputGivesNull) {
  EXPECT_FALSE(FileBlockDev::create(S("/no/such/file.img"), false));
  std::string p = tempPath("empty");
  makeFile(p, 0);
  EXPECT_FALSE(FileBlockDev::create(S(p.c_str()), false));
  makeFile(p, 100);
  EXPECT_FALSE(FileBlockDev::create(S(p.c_str()), false));
  EXPECT_FALSE(FileBlockDev::create(S(p.c_str()), false, 1000));  // not a power of two
  unlink(p.c_str());
  EXPECT_FALSE(FileBlockDev::create(S("/dev/null"), false));  // a character device
}

TEST(FileBlockDev, ReadOnlyRefusesWrites) {
  std::string p = tempPath("ro");
  makeFile(p, 4096);
  Ref<FileBlockDev> d = FileBlockDev::create(S(p.c_str()), false);
  ASSERT_TRUE(d);
  u8 b[512] = {1};
  EXPECT_EQ(d->write(0, 1, b), 0u);
  unlink(p.c_str());
}

TEST(MemBlockDev, SparseAndIdentify) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, u64{1} << 33);
  ASSERT_TRUE(d);
  u8 b[512];
  // 2^33 blocks of 512 bytes are 4 TiB. Reading the last one succeeds without storage being set
  // aside for it, as bytesHeld() shows.
  EXPECT_EQ(d->read((u64{1} << 33) - 1, 1, b), 1u);
  EXPECT_EQ(d->bytesHeld(), 0u);
  EXPECT_EQ(d->read(kIdentifyBlock, 1, b), 0u);
  u8 id[512] = {};
  id[2] = 0x10;
  d->setIdentify(id);
  EXPECT_EQ(d->read(kIdentifyBlock, 1, b), 1u);
  EXPECT_EQ(b[2], 0x10);
  EXPECT_FALSE(MemBlockDev::create(1000, 4));
  EXPECT_FALSE(MemBlockDev::create(512, 0));
}

TEST(FaultBlockDev, FailsShortensCorruptsAndCounts) {
  Ref<MemBlockDev> mem = MemBlockDev::create(512, 100);
  Ref<FaultBlockDev> f = FaultBlockDev::create(mem);
  ASSERT_TRUE(f);
  std::vector<u8> buf(512 * 16, 0x11);
  // Both ends of a rule's range are included: block 10 fails, and 13 is the first good block after
  // it.
  f->addRule(FaultBlockDev::kFailRead, 10, 12);
  EXPECT_EQ(f->read(5, 10, buf.data()), 5u);   // stops before sector 10
  EXPECT_EQ(f->read(10, 1, buf.data()), 0u);
  EXPECT_EQ(f->read(13, 4, buf.data()), 4u);
  f->addRule(FaultBlockDev::kFailWrite, 50, 50, 1);  // fails once, then lapses
  // Blocks 48 and 49 go through before the rule stops the write at 50. The repeat moves all four
  // because the rule was good for one failure.
  EXPECT_EQ(f->write(48, 4, buf.data()), 2u);
  EXPECT_EQ(f->write(48, 4, buf.data()), 4u);
  f->setShortReads(3);
  EXPECT_EQ(f->read(0, 8, buf.data()), 3u);
  f->setShortReads(0);
  f->addRule(FaultBlockDev::kCorruptWrite, 70, 70);
  std::fill(buf.begin(), buf.end(), 0x22);
  // Corruption is silent: the full count is reported, while block 70 reaches the device inverted
  // (0x22 becomes 0xDD) and block 69 intact.
  EXPECT_EQ(f->write(69, 2, buf.data()), 2u);
  EXPECT_EQ(buf[512], 0x22);  // the caller's buffer is untouched
  std::vector<u8> back(1024);
  EXPECT_EQ(mem->read(69, 2, back.data()), 2u);
  EXPECT_EQ(back[0], 0x22);
  EXPECT_EQ(back[512], 0xDD);
  // The counters follow blocks really moved: reads 5 + 0 + 4 + 3 = 12, writes 2 + 4 + 2 = 8. The
  // read made directly on mem is not counted.
  EXPECT_EQ(f->readCalls(), 4u);
  EXPECT_EQ(f->writeCalls(), 3u);
  EXPECT_EQ(f->sectorsRead(), 12u);
  EXPECT_EQ(f->sectorsWritten(), 8u);
  f->overrideBlockSize(0);
  EXPECT_EQ(f->blockSize(), 0u);
  f->setWriteBudget(1);
  EXPECT_EQ(f->write(0, 1, buf.data()), 0u);
}

TEST(BlockdevService, PublishOpenWithdrawInProcess) {
  Ref<MemBlockDev> mem = MemBlockDev::create(4096, 8);
  EXPECT_FALSE(BlockdevService::create2(S("bad/name"), mem));
  EXPECT_FALSE(BlockDev::create(S("..")));
  EXPECT_FALSE(BlockDev::create(S("NOBODY_SERVES_THIS")));
  std::string name = "TESTDEV" + std::to_string(getpid());
  Ref<BlockdevService> svc = BlockdevService::create2(S(name.c_str()), mem);
  ASSERT_TRUE(svc);
  // The name is still registered in this process, so a second publication gets null and leaves the
  // first in place.
  EXPECT_FALSE(BlockdevService::create2(S(name.c_str()), mem));
  Ref<BlockDev> a = BlockDev::create(S(name.c_str()));
  Ref<BlockDev> b = BlockDev::create(S(name.c_str()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->blockSize(), 4096u);
  // Each client has its own attached memory.
  Ref<PMem> ma = PMem::create(4096), mb = PMem::create(4096);
  a->setMemory(ma);
  b->setMemory(mb);
  std::memset(ma->address(), 1, 4096);
  std::memset(mb->address(), 2, 4096);
  // Client a stores its ones on the shared device; b then reads them over the twos in its own
  // memory.
  EXPECT_EQ(a->writeMem(0, 1, 0), 1u);
  EXPECT_EQ(b->readMem(0, 1, 0), 1u);
  EXPECT_EQ(mb->address()[100], 1);
  svc->withdraw();
  EXPECT_FALSE(BlockDev::create(S(name.c_str())));
}
