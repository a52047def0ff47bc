// The host drive device against a stand-in host: read and write paths, the identification block,
// flags, texts, block sizes and the volume's extents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fakehost.h"
#include "hostfixture.h"
#include "w32drivedevice.h"

namespace {
// Volumes are counted from A as 0, so C is 2, with the volume bit set on top.
constexpr u32 kVolC = kW32VolumeBit | 2;

struct Aligned {
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
  // 51200 bytes become 53248, or 13 pages. The size field keeps what was asked for.
  explicit Aligned(size_t n) : p(static_cast<u8*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))), size(n) {}
  ~Aligned() { std::free(p); }
  u8* p;
  size_t size;
};

class Device : public ::testing::Test {
 protected:
  void SetUp() override { h = &fake::install(); }
  // The fake gets a copy of d, so later changes must go to h->numbers[number]; an open device sees
  // those at its next call.
  Ref<W32DriveDevice> drive(u32 number, const fake::Drive& d = fake::Drive()) {
    h->numbers[number] = d;
    return W32DriveDevice::create(number);
  }
  fake::Host* h = nullptr;
  // The location check looks at the emulated host; this one has no drives.
  w32fx::Host host{"device"};
};

// An aligned buffer goes to the host in a single call with the count unchanged. Of the 100 blocks
// from 2000 on, a drive of 2048 has 48, and it is the host that cuts.
TEST_F(Device, AnAlignedReadIsOneHostCallEvenPastTheEnd) {
  Ref<W32DriveDevice> d = drive(1);
  ASSERT_TRUE(d);
  Aligned buf(100 * 512);
  // Drops what create() itself asked of the host, so that only the read is counted.
  h->clearCalls();
  EXPECT_EQ(d->read(2000, 100, buf.p), 48u) << "the host cuts at the end";
  std::vector<fake::Call> r = h->of("read");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, 2000u);
  EXPECT_EQ(r[0].count, 100u);
}

// 600 blocks become 256 + 256 + 88, starting at 10, 266 and 522. Each start is the previous one
// plus the blocks already done.
TEST_F(Device, AnUnalignedReadGoesInPiecesOf256) {
  fake::Drive fd;
  fd.blocks = 4096;
  Ref<W32DriveDevice> d = drive(1, fd);
  std::vector<u8> buf(600 * 512 + 1);
  u8* p = buf.data() + 1;  // not page-aligned
  h->clearCalls();
  ASSERT_EQ(d->read(10, 600, p), 600u);
  std::vector<fake::Call> r = h->of("read");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].count, 256u);
  EXPECT_EQ(r[1].count, 256u);
  EXPECT_EQ(r[2].count, 88u);
  EXPECT_EQ(r[1].first, 266u);
  EXPECT_EQ(r[2].first, 522u);
  EXPECT_EQ(0, std::memcmp(p, h->numbers[1].data.data() + 10 * 512, 600 * 512)) << "each piece after the last";
  // Cut at the end of the drive before asking the host.
  h->clearCalls();
  // Unlike the aligned path, this one asks only for what exists: 4096 - 4000 leaves 96. A start
  // past the end reads nothing.
  EXPECT_EQ(d->read(4000, 600, p), 96u);
  r = h->of("read");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].count, 96u);
  EXPECT_EQ(d->read(5000, 1, p), 0u);
}

TEST_F(Device, ShortAnswersAdvanceAndAFailedPieceEndsTheRead) {
  fake::Drive fd;
  // Each piece is answered with 100 blocks at most, so the read goes on from where the answer
  // stopped, not from where the request would have ended. That takes six calls for 600 blocks.
  fd.most = 100;
  Ref<W32DriveDevice> d = drive(1, fd);
  std::vector<u8> buf(600 * 512 + 8);
  u8* p = buf.data() + 8;
  h->clearCalls();
  ASSERT_EQ(d->read(0, 600, p), 600u);
  EXPECT_EQ(h->of("read").size(), 6u);
  EXPECT_EQ(0, std::memcmp(p, h->numbers[1].data.data(), 600 * 512));
  h->numbers[1].failTransfers = true;
  EXPECT_EQ(d->read(0, 600, p), 0u);
  h->numbers[1].failTransfers = false;
  // The fake now answers one block more than asked, 11 for 10. The checks cover the unaligned
  // read, the aligned read and the aligned write, since an oversized count must not be passed on
  // by either path.
  h->numbers[1].answerTooMuch = true;
  EXPECT_EQ(d->read(0, 10, p), 0u) << "more than asked is no answer";
  Aligned a(4096);
  EXPECT_EQ(d->read(0, 8, a.p), 0u);
  EXPECT_EQ(d->write(0, 8, a.p), 0u);
}

// 300 blocks go out as 256 + 44, the same split as for unaligned reads.
TEST_F(Device, WritesTakeTheSamePaths) {
  Ref<W32DriveDevice> d = drive(1);
  std::vector<u8> src(300 * 512 + 3, 0x3C);
  h->clearCalls();
  ASSERT_EQ(d->write(7, 300, src.data() + 3), 300u);
  std::vector<fake::Call> w = h->of("write");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].count, 44u);
  EXPECT_EQ(h->numbers[1].data[7 * 512], 0x3C);
  EXPECT_EQ(d->write(kIdentifyBlock, 1, src.data()), 0u);
  EXPECT_EQ(h->of("write").size(), 2u) << "the identification block is never written";
}

// The answer is 0 blocks although the buffer is filled, so a caller cannot take 0 to mean an
// untouched buffer here.
TEST_F(Device, TheIdentificationBlockIsZerosAndNothingRead) {
  Ref<W32DriveDevice> d = drive(1);
  std::vector<u8> buf(1024, 0xEE);
  EXPECT_EQ(d->read(kIdentifyBlock, 1, buf.data()), 0u);
  for (u32 i = 0; i < 512; ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[512], 0xEE) << "512 bytes and no more";
  EXPECT_EQ(h->of("read").size(), 0u);
  // Through the shared memory: at the byte offset, and only where it fits.
  EXPECT_EQ(d->readMem(kIdentifyBlock, 1, 0), 0u) << "no memory";
  Ref<PMem> m = PMem::create(4096);
  ASSERT_TRUE(m && d->setMemory(m));
  Mem::fill8(m->address(), 0xEE, 4096);
  // The last argument is a byte offset into the shared memory. The bytes at 1023 and 1536 guard
  // both sides of the 512 that are cleared.
  EXPECT_EQ(d->readMem(kIdentifyBlock, 1, 1024), 0u);
  EXPECT_EQ(m->address()[1023], 0xEE);
  for (u32 i = 1024; i < 1536; ++i) ASSERT_EQ(m->address()[i], 0) << i;
  EXPECT_EQ(m->address()[1536], 0xEE);
  Mem::fill8(m->address(), 0xEE, 4096);
  // 3800 + 512 is 4312, past the 4096 bytes of memory. Nothing is cleared then, not even the part
  // that would fit.
  EXPECT_EQ(d->readMem(kIdentifyBlock, 1, 3800), 0u);
  for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(m->address()[i], 0xEE) << "512 bytes do not fit at 3800";
  EXPECT_EQ(d->readMem(kIdentifyBlock, 1, 9000), 0u);
}

TEST_F(Device, MemoryTransfersStayInTheMemoryAndReadsOnTheDrive) {
  Ref<W32DriveDevice> d = drive(1);
  EXPECT_EQ(d->readMem(0, 8, 0), 0u) << "no memory";
  EXPECT_EQ(d->writeMem(0, 8, 0), 0u);
  Ref<PMem> m = PMem::create(8192);
  ASSERT_TRUE(d->setMemory(m));
  h->clearCalls();
  // From offset 4096 the 8192 bytes of memory have room for 8 blocks, so 100 are cut to 8 before
  // the host is asked.
  EXPECT_EQ(d->readMem(0, 100, 4096), 8u) << "cut to the memory";
  EXPECT_EQ(0, std::memcmp(m->address() + 4096, h->numbers[1].data.data(), 8 * 512));
  EXPECT_EQ(d->readMem(2044, 16, 0), 4u) << "cut at the end of the drive";
  // At offset 8192 no room is left, and the host is not called: only two reads are recorded below.
  EXPECT_EQ(d->readMem(0, 1, 8192), 0u);
  std::vector<fake::Call> r = h->of("read");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].count, 8u);
  EXPECT_EQ(r[1].count, 4u);
  h->clearCalls();
  // All 16 blocks fit the memory, so the host is asked for 16 and itself stops after the 4 that
  // lie on the drive.
  EXPECT_EQ(d->writeMem(2044, 16, 0), 4u);
  ASSERT_EQ(h->of("write").size(), 1u);
  EXPECT_EQ(h->of("write")[0].count, 16u) << "a write is not cut at the end: the host is";
  EXPECT_TRUE(d->setMemory(nullptr));
  EXPECT_EQ(d->readMem(0, 1, 0), 0u);
}

// Bit 0x2000000 asks for a lock, 0x4000000 for an update and 0x8000000 for a dismount, in that
// order of precedence; with none of them set, the drive is unlocked. Each value must lead to
// exactly one host call.
TEST_F(Device, SetFlagsDoesOneThingInOrderOfPrecedence) {
  struct Case {
    u32 value;
    const char* call;
    u32 flagsAfter;
  } cases[] = {
      {0x6000000, "lock", kFlagLock},  // lock wins over update
      {0x2000000 | 0x8000000, "lock", kFlagLock},
      {0, "unlock", 0},
      {0xC000000, "update", 0},  // update wins over dismount
      {0x8000000, "dismount", 0},
      {0x1000000, "unlock", 0},  // no lock, update or dismount bit: unlock
  };
  Ref<W32DriveDevice> d = drive(kVolC);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->flagMask(), 0x2000000u);
  EXPECT_EQ(d->flags(), 0u) << "starts unlocked";
  // The cases share one device and run in order. The update and dismount cases start unlocked, so
  // their 0 does not tell what they would do to a lock already held.
  for (const Case& c : cases) {
    h->clearCalls();
    EXPECT_EQ(d->setFlags(c.value), 0u);
    u32 n = 0;
    for (const char* what : {"lock", "unlock", "update", "dismount"})
      n += static_cast<u32>(h->of(what).size());
    EXPECT_EQ(n, 1u) << std::hex << c.value;
    EXPECT_EQ(h->of(c.call).size(), 1u) << std::hex << c.value;
    EXPECT_EQ(d->flags(), c.flagsAfter) << std::hex << c.value;
  }
  h->numbers[kVolC].lockAnswer = 0;
  Ref<W32DriveDevice> busy = W32DriveDevice::create(kVolC);
  // The refusal shows only in flags(), which stays 0.
  busy->setFlags(kFlagLock);
  EXPECT_EQ(busy->flags(), 0u) << "the host refused the lock";
}

TEST_F(Device, FixedAnswersAndTheBlockCountIn32Bits) {
  fake::Drive big;
  // Costs no memory, because the fake makes a drive's data at the first transfer and this test
  // makes none. 2^33 does not fit 32 bits; plain truncation would give 0 instead of the largest
  // value.
  big.blocks = 1ull << 33;
  Ref<W32DriveDevice> d = drive(1, big);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->maxTransfer(), 256u);
  EXPECT_EQ(d->serviceFlag(), 1u);
  EXPECT_EQ(d->blockCount(), 1ull << 33);
  EXPECT_EQ(d->blockCount32(), 0xFFFFFFFFu) << "clamped";
  EXPECT_EQ(drive(2)->blockCount32(), 2048u);
}

TEST_F(Device, OnlyDrivesThatOpenWith512ByteBlocksAreDevices) {
  fake::Drive zero, large, odd;
  zero.blockSize = 0;
  large.blockSize = 4096;
  odd.blockSize = 520;
  EXPECT_FALSE(drive(1, zero)) << "a block size of 0 would divide later";
  EXPECT_FALSE(drive(2, large));
  EXPECT_FALSE(drive(3, odd));
  Ref<W32DriveDevice> fine = drive(4);
  EXPECT_TRUE(fine);
  EXPECT_FALSE(W32DriveDevice::create(9)) << "does not open";
  // Drive 9 never opened and the device for drive 4 is still held, so the three closes belong to
  // the three refused drives.
  EXPECT_EQ(h->of("close").size(), 3u) << "the refused drives were closed";
  h->paths["\\\\?\\x"] = fake::Drive();
  EXPECT_TRUE(W32DriveDevice::create(S("\\\\?\\x")));
  // The string is 7 bytes long, with the zero at index 5. Read as a C string it would be the path
  // that opened just above, so the length has to be looked at.
  EXPECT_FALSE(W32DriveDevice::create(String::create("\\\\?\\x\0y", 7))) << "a zero byte inside";
  EXPECT_FALSE(W32DriveDevice::create(Ref<String>()));
}

TEST_F(Device, TheExtentsOfAVolumeInTheHostsOrder) {
  fake::Drive v;
  // Byte values become blocks of 512: 1048576 is block 2048, 40 MB is 81920 blocks, and 512300
  // bytes are 1000 blocks with the rest dropped. The third start, 2^40, needs 64 bits.
  v.extents = {{0, 1048576, 40 * 1048576}, {1, 0, 512 * 1000 + 300}, {2, i64(1) << 40, 1048576}};
  Ref<W32DriveDevice> d = drive(kVolC, v);
  Ref<W32VolumeLocations> l = d->location();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->count(), 3u);
  EXPECT_EQ(l->get(0)->diskNumber, 0u);
  EXPECT_EQ(l->get(0)->firstBlock, 2048u);
  EXPECT_EQ(l->get(0)->blockCount, 81920u);
  EXPECT_EQ(l->get(1)->diskNumber, 1u);
  EXPECT_EQ(l->get(1)->firstBlock, 0u);
  EXPECT_EQ(l->get(1)->blockCount, 1000u) << "whole blocks";
  EXPECT_EQ(l->get(2)->firstBlock, (1ull << 40) / 512);
  h->numbers[kVolC].extents.clear();
  l = W32DriveDevice::create(kVolC)->location();
  ASSERT_TRUE(l);
  // A volume without extents gives an empty list; the failures below give null.
  EXPECT_EQ(l->count(), 0u);
  h->numbers[kVolC].extents = {{0, -512, 1024}};
  EXPECT_FALSE(W32DriveDevice::create(kVolC)->location()) << "a negative offset";
  // 50 extents need 8 + 24 * 50 = 1208 bytes. The fake answers success with that size, so the
  // device itself has to notice that the list was cut.
  h->numbers[kVolC].extents = std::vector<std::tuple<u32, i64, i64>>(50, {0, 0, 512});
  EXPECT_FALSE(W32DriveDevice::create(kVolC)->location()) << "more than the buffer holds";
  h->numbers[kVolC].extentsFail = true;
  EXPECT_FALSE(W32DriveDevice::create(kVolC)->location());
  // Only the refused call asks for the host's error. The negative offset and the long list came
  // with a success answer.
  EXPECT_EQ(h->lastErrorAsked, 1u);
}

// trimHostText() touches only the ends and keeps breaks inside the text. oneLine() takes out line
// feeds, carriage returns, vertical tabs and form feeds wherever they stand, but keeps spaces and
// tabs. Bytes above 0x7F pass through both unchanged.
TEST(HostTexts, TrimmedAtTheEndsAndLineBreaksTakenOut) {
  struct Case {
    const char* in;
    const char* trimmed;
    const char* oneLine;
  } cases[] = {
      {"  ST1000 \t\r\n", "ST1000", "  ST1000 \t"},
      {"\f\nA B\n", "A B", "A B"},
      {"two\nlines", "two\nlines", "twolines"},
      {"cr\rlf\nvt\vff\f", "cr\rlf\nvt\vff", "crlfvtff"},
      {"", "", ""},
      {" \t ", "", " \t "},
      {"\xA5\x81 Polish", "\xA5\x81 Polish", "\xA5\x81 Polish"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(trimHostText(S(c.in))->chars(), c.trimmed) << c.in;
    EXPECT_STREQ(oneLine(S(c.in))->chars(), c.oneLine) << c.in;
  }
  EXPECT_STREQ(trimHostText(nullptr)->chars(), "");
}

}  // namespace
