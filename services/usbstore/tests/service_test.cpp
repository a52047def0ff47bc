// A served unit as its clients see it: sizes, texts, flags, the identification block, reads and
// writes split into the unit's transfers, READ(16) beyond block 2^32, and the request layer's
// answers to requests that do not fit.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fixture.h"

using namespace ufx;

namespace {
// The tests plug a simulated stick into the service and check it from both ends: what a client
// gets back and what the stick was asked. Clients come in two kinds: BlockDev makes ordinary
// calls, while Con sends raw requests, so that replies without a result and malformed arguments
// can be seen too. Media filled by block number let a read prove which blocks it returned. Where
// commands are counted for one step, the transcript is cleared just before it, because it also
// holds whatever came earlier.
class BlockSizes : public UsbStoreTest, public ::testing::WithParamInterface<u32> {};

struct Counts {
  u32 read10 = 0, read16 = 0;
  std::vector<u32> lengths;  // bytes of each read wrapper
};
// Walks the transcript in order, so lengths keeps the order in which the transfers were sent. Both
// read forms share that one list; the two counters tell which form was used.
Counts readCommands(const Ref<UsbSimStick>& s) {
  Counts c;
  for (const UsbSimEvent& e : s->commands()) {
    if (e.opcode == scsi::kRead10) ++c.read10;
    if (e.opcode == scsi::kRead16) ++c.read16;
    if (e.opcode == scsi::kRead10 || e.opcode == scsi::kRead16) c.lengths.push_back(e.requested);
  }
  return c;
}
}  // namespace

TEST_P(BlockSizes, AUnitAnswersItsSizeTextsAndFlags) {
  u32 bs = GetParam();
  Plugged p = plugMedium(patterned(bs, 3000));
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d) << p.name(0);
  EXPECT_EQ(p.name(0), "USBEHCI0BD50");
  EXPECT_EQ(d->blockSize(), bs);
  EXPECT_EQ(d->blockCount(), 3000u);
  EXPECT_STREQ(d->controller()->chars(), "USB 2.0 (EHCI)");
  EXPECT_STREQ(d->channel()->chars(), "N/A");
  EXPECT_STREQ(d->device()->chars(), "5");
  EXPECT_STREQ(d->lun()->chars(), "0");
  EXPECT_STREQ(d->name()->chars(), "TARVIK Sim Stick");
  EXPECT_STREQ(d->serial()->chars(), "SER42");
  EXPECT_STREQ(d->vendor()->chars(), "N/A");
  EXPECT_STREQ(d->firmware()->chars(), "1.00");
  EXPECT_EQ(d->flags(), 3u);
  EXPECT_EQ(d->flagMask(), 0x1000000u);
  // setFlags answers the flags now in force, not its argument. The low bits 3 survive even an
  // argument of 0, and only the bit in flagMask moves: 0x1000000 gives 0x1000003.
  EXPECT_EQ(d->setFlags(0x1000000), 0x1000003u);
  EXPECT_EQ(d->setFlags(0), 3u);
  EXPECT_EQ(d->setFlags(0xFFFFFFFF & ~0x1000000u), 3u);  // only the slow bit changes
  EXPECT_EQ(d->maxTransfer(), 65536u);
  EXPECT_EQ(d->serviceFlag(), 1u);
  EXPECT_EQ(p.device->serviceCount(), 1u);
  EXPECT_EQ(p.device->activations(), 1u);
}

TEST_P(BlockSizes, ReadsAndWritesGoThroughAndSplitIntoTransfersOfTheDataBuffer) {
  u32 bs = GetParam();
  Plugged p = plugMedium(patterned(bs, 3000));
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);
  // Blocks that fit one 65,536-byte transfer: 128 of 512 bytes or 16 of 4,096.
  u32 per = 65536 / bs;
  // Two full transfers and a partial one at either size. With 4,096-byte blocks this is 32 + 16 *
  // 11 / 32 = 37, so the last transfer carries 5 blocks or 20,480 bytes. The product must come
  // before the division, since 11 / 32 alone is 0 in integers.
  u32 count = 2 * per + per * 11 / 32;  // 300 blocks of 512 bytes: 128 + 128 + 44
  std::vector<u8> buf(u64{count} * bs);
  p.stick->clearTranscript();
  ASSERT_EQ(d->read(7, count, buf.data()), count);
  EXPECT_TRUE(holdsPattern(buf.data(), bs, 7, count));
  Counts c = readCommands(p.stick);
  EXPECT_EQ(c.lengths, (std::vector<u32>{65536, 65536, (count - 2 * per) * bs}));
  EXPECT_EQ(c.read16, 0u);
  // The slow bit: the same read, each transfer after its pause.
  d->setFlags(kFlagSlow);
  // Without this the data of the first read would still be there and would satisfy the check by
  // itself.
  std::memset(buf.data(), 0, buf.size());
  ASSERT_EQ(d->read(7, count, buf.data()), count);
  EXPECT_TRUE(holdsPattern(buf.data(), bs, 7, count));
  d->setFlags(0);

  // Three blocks more than one transfer holds (131 or 19), so the write has to be split as well.
  std::vector<u8> w(u64{per + 3} * bs);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<u8>(i * 31 + 1);
  ASSERT_EQ(d->write(100, per + 3, w.data()), per + 3);
  std::vector<u8> back(w.size());
  ASSERT_EQ(d->read(100, per + 3, back.data()), per + 3);
  EXPECT_EQ(back, w);
  // A read that starts 10 blocks before the end and asks for 20 answers 10.
  ASSERT_EQ(d->read(2990, 20, buf.data()), 10u);
  EXPECT_TRUE(holdsPattern(buf.data(), bs, 2990, 10));
  // Block 3000 is one past the last, so the answer is 0 blocks, not a failed request.
  EXPECT_EQ(d->read(3000, 1, buf.data()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizes, ::testing::Values(512u, 4096u));

TEST_F(UsbStoreTest, ARawReadOf300BlocksIsThreeTransfersInOneReply) {
  Plugged p = plugMedium(patterned(512, 1000));
  Ref<Con> c = Con::create(S(p.name(0).c_str()));
  ASSERT_TRUE(c);
  p.stick->clearTranscript();
  Ref<InMsg> r = request(c, kReqRead, transferArgs(0, 300));
  ASSERT_TRUE(r && r->resultSet());
  EXPECT_EQ(r->result(), 300u);
  std::vector<u8> data = payload(r);
  // 300 * 512 bytes: the reply is not bound to the size of one transfer, and its payload is the
  // three pieces joined in order.
  ASSERT_EQ(data.size(), 153600u);
  EXPECT_TRUE(holdsPattern(data.data(), 512, 0, 300));
  std::vector<UsbSimEvent> reads = commandsWith(p.stick, scsi::kRead10);
  ASSERT_EQ(reads.size(), 3u);
  const u32 blocks[] = {128, 128, 44};
  const u32 lbas[] = {0, 128, 256};
  for (u32 i = 0; i < 3; ++i) {
    // The event holds the whole command wrapper, and the SCSI command starts at this offset in it.
    // READ(10) keeps its first block big-endian in bytes 2 to 5 and its block count in bytes 7 and
    // 8.
    const u8* cdb = reads[i].bytes.data() + bot::kCbwOffsetCommand;
    EXPECT_EQ(scsi::get32be(cdb + 2), lbas[i]);
    EXPECT_EQ(scsi::get16be(cdb + 7), blocks[i]);
    EXPECT_EQ(reads[i].requested, blocks[i] * 512);
  }
}

TEST_F(UsbStoreTest, TheIdentificationBlockGivesTheGeometryWords) {
  // Cylinders are blocks / (16 heads * 63 sectors), rounded down and capped at 65,535: 2048 / 1008
  // gives 2, 16777216 / 1008 gives 16644, and 2^40 blocks hit the cap.
  struct Case {
    u64 blocks;
    u16 cylinders;
  } cases[] = {{2048, 2}, {16777216, 16644}, {u64{1} << 40, 65535}};
  u8 address = 5;
  for (const Case& k : cases) {
    UsbSimConfig cfg;
    cfg.luns.resize(1);
    cfg.luns[0].medium = MemBlockDev::create(512, k.blocks);
    Plugged p = plug(cfg, {}, "OHCI", 0, address++);
    Ref<Con> c = Con::create(S(p.name(0).c_str()));
    ASSERT_TRUE(c) << p.name(0);
    Ref<InMsg> r = request(c, kReqRead, transferArgs(kIdentifyBlock, 1));
    ASSERT_TRUE(r && r->resultSet());
    EXPECT_EQ(r->result(), 1u);
    std::vector<u8> id = payload(r);
    ASSERT_EQ(id.size(), 512u);
    EXPECT_EQ(le::get16(&id[2]), k.cylinders) << k.blocks;
    EXPECT_EQ(le::get16(&id[6]), 16);
    EXPECT_EQ(le::get16(&id[12]), 63);
    // Clears the bytes checked above, so that the count of 512 zeros proves the rest of the block
    // is empty.
    id[2] = id[3] = id[6] = id[12] = 0;
    EXPECT_EQ(std::count(id.begin(), id.end(), 0), 512);
    // No identification block to write.
    std::vector<u8> w = transferArgs(kIdentifyBlock, 1);
    // One full block of data, so the length fits and the 0 below comes from the block address
    // alone.
    w.resize(w.size() + 512);
    r = request(c, kReqWrite, w);
    ASSERT_TRUE(r && r->resultSet());
    EXPECT_EQ(r->result(), 0u);
  }
}

TEST_F(UsbStoreTest, UnitsPastBlock2To32UseReadCapacity16AndRead16) {
  // A sparse image file of 2^32 + 4096 blocks.
  std::string path = scratchPath("big");
  u64 blocks = (u64{1} << 32) + 4096;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Extends the file without writing data, so about 2 TiB take up hardly any disk space.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(blocks * 512)), 0);
  std::vector<u8> mark(512);
  // Only blocks the reads below look at are filled: 2^32 - 10, 2^32, 2^32 + 9 and the last one.
  // The rest stay holes that read as zeros.
  for (u64 b : {u64{0xFFFFFFF6}, u64{1} << 32, (u64{1} << 32) + 9, blocks - 1}) {
    for (u32 k = 0; k < 512; ++k) mark[k] = patternByte(b, k);
    ASSERT_EQ(::pwrite(fd, mark.data(), 512, static_cast<off_t>(b * 512)), 512);
  }
  ::close(fd);
  Ref<FileBlockDev> medium = FileBlockDev::create(S(path.c_str()), true);
  ASSERT_TRUE(medium);
  Plugged p = plugMedium(medium);
  EXPECT_EQ(commandsWith(p.stick, scsi::kServiceActionIn16).size(), 1u);
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), blocks);

  // First block below 2^32, but first + count reaches it: READ(16) from the start.
  std::vector<u8> buf(20 * 512);
  p.stick->clearTranscript();
  // 0xFFFFFFF6 is 2^32 - 10, so the 20 blocks end at 2^32 + 9. The marked blocks land at positions
  // 0, 10 and 19 of the buffer.
  ASSERT_EQ(d->read(0xFFFFFFF6, 20, buf.data()), 20u);
  EXPECT_TRUE(holdsPattern(buf.data(), 512, 0xFFFFFFF6, 1));
  EXPECT_TRUE(holdsPattern(buf.data() + 10 * 512, 512, u64{1} << 32, 1));
  EXPECT_TRUE(holdsPattern(buf.data() + 19 * 512, 512, (u64{1} << 32) + 9, 1));
  Counts c = readCommands(p.stick);
  EXPECT_EQ(c.read16, 1u);
  EXPECT_EQ(c.read10, 0u);
  std::vector<UsbSimEvent> r16 = commandsWith(p.stick, scsi::kRead16);
  ASSERT_EQ(r16.size(), 1u);
  EXPECT_EQ(scsi::get64be(r16[0].bytes.data() + bot::kCbwOffsetCommand + 2), 0xFFFFFFF6u);
  ASSERT_EQ(d->read(blocks - 1, 5, buf.data()), 1u);
  EXPECT_TRUE(holdsPattern(buf.data(), 512, blocks - 1, 1));
  // A write there goes as WRITE(16) and lands in the file.
  std::vector<u8> w(2 * 512, 0x5C);
  ASSERT_EQ(d->write((u64{1} << 32) + 100, 2, w.data()), 2u);
  EXPECT_EQ(commandsWith(p.stick, scsi::kWrite16).size(), 1u);
  // Reads the file directly, so that the check does not depend on the service's own read path.
  fd = ::open(path.c_str(), O_RDONLY);
  std::vector<u8> back(1024);
  ASSERT_EQ(::pread(fd, back.data(), 1024, static_cast<off_t>(((u64{1} << 32) + 100) * 512)), 1024);
  ::close(fd);
  EXPECT_EQ(back, w);
  // Below 2^32 it stays READ(10).
  p.stick->clearTranscript();
  ASSERT_EQ(d->read(100, 8, buf.data()), 8u);
  EXPECT_EQ(readCommands(p.stick).read10, 1u);
  unplug(p);
  medium = nullptr;
  ::unlink(path.c_str());
}

TEST_F(UsbStoreTest, SharedMemoryTransfersStayInsideTheMemoryOfTheirOwnConnection) {
  Plugged p = plugMedium(patterned(512, 1000));
  Ref<Con> c = Con::create(S(p.name(0).c_str()));
  Ref<Con> other = Con::create(S(p.name(0).c_str()));
  ASSERT_TRUE(c && other);
  // Gives -1 for a missing reply or one without a result, which keeps those apart from a request
  // that was answered with 0.
  auto result = [](const Ref<InMsg>& r) -> i64 { return r && r->resultSet() ? r->result() : -1; };
  // No memory attached yet.
  EXPECT_EQ(result(request(c, kReqReadMem, memArgs(0, 8, 0))), 0);
  Ref<PMem> mem = PMem::create(65536);
  ASSERT_TRUE(mem);
  EXPECT_EQ(result(request(c, kReqSetMemory, valueArg(0x12345678))), 0);  // no such block
  EXPECT_EQ(result(request(c, kReqSetMemory, valueArg(mem->handle()))), 1);
  struct Case {
    u32 offset, count;
    i64 moved;
  } cases[] = {
      {61440, 8, 8},         // ends at the memory's end
      {62000, 8, 0},         // 62,000 + 4,096 exceeds 65,536
      {65536, 1, 0},         // at the end
      {70000, 1, 0},         // past it
      {0xFFFFF000u, 8, 0},   // would wrap round to 0 in 32 bits
      {0, 129, 0},           // more than the memory holds
      {0, 128, 128},         // all of it, in two transfers
  };
  for (const Case& k : cases) {
    // A known fill shows any byte a refused transfer might have written.
    std::memset(mem->address(), 0xEE, mem->size());
    EXPECT_EQ(result(request(c, kReqReadMem, memArgs(10, k.count, k.offset))), k.moved)
        << "offset " << k.offset << " count " << k.count;
    if (k.moved) {
      EXPECT_TRUE(holdsPattern(mem->address() + k.offset, 512, 10, k.count));
    } else {
      // Refusal is all or nothing: at offset 62000 some of the 8 blocks would fit, yet not one
      // byte may change.
      EXPECT_EQ(std::count(mem->address(), mem->address() + mem->size(), 0xEE), 65536);
    }
  }
  // The other connection has no memory of its own: it moves nothing.
  EXPECT_EQ(result(request(other, kReqReadMem, memArgs(0, 8, 0))), 0);
  // writeMem from the memory, read back with read.
  for (u32 i = 0; i < 4096; ++i) mem->address()[512 + i] = static_cast<u8>(i ^ 0x3C);
  EXPECT_EQ(result(request(c, kReqWriteMem, memArgs(900, 8, 512))), 8);
  // 0xFFFFFF00 + 4096 would wrap to 3840 in 32 bits and look as if it fitted. The read that
  // follows also shows that blocks 900 to 907 still hold the first write.
  EXPECT_EQ(result(request(c, kReqWriteMem, memArgs(900, 8, 0xFFFFFF00u))), 0);
  Ref<InMsg> r = request(c, kReqRead, transferArgs(900, 8));
  ASSERT_EQ(result(r), 8);
  std::vector<u8> back = payload(r);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), mem->address() + 512));
  // A failed setMemory leaves none attached.
  EXPECT_EQ(result(request(c, kReqSetMemory, valueArg(0))), 0);
  // One block at offset 0 would have fitted the memory attached before, so a 0 here means that
  // memory is gone.
  EXPECT_EQ(result(request(c, kReqReadMem, memArgs(0, 1, 0))), 0);
}

// Two kinds of refusal are told apart: an unknown request or cut arguments get a reply with no
// result set, while a well-formed write with the wrong amount of data gets the result 0.
TEST_F(UsbStoreTest, RequestsThatDoNotFitAreAnsweredWithoutResultOrRefused) {
  Ref<MemBlockDev> medium = patterned(512, 100);
  Plugged p = plugMedium(medium);
  Ref<Con> c = Con::create(S(p.name(0).c_str()));
  ASSERT_TRUE(c);
  Ref<InMsg> r = request(c, 13);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  r = request(c, kReqRead, {1, 2, 3});  // arguments cut short
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  r = request(c, kReqSetFlags, {1});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  // A write whose data is not exactly its blocks writes nothing.
  for (u32 bytes : {0u, 511u, 1023u, 1025u}) {
    std::vector<u8> w = transferArgs(3, 2);
    w.resize(w.size() + bytes, 0xAA);
    r = request(c, kReqWrite, w);
    ASSERT_TRUE(r && r->resultSet());
    EXPECT_EQ(r->result(), 0u) << bytes;
  }
  std::vector<u8> b(1024);
  // Looks at the medium behind the service. Together with the absence of any WRITE(10), it shows
  // that the request was turned down before it reached the stick.
  ASSERT_EQ(medium->read(3, 2, b.data()), 2u);
  EXPECT_TRUE(holdsPattern(b.data(), 512, 3, 2));
  EXPECT_EQ(commandsWith(p.stick, scsi::kWrite10).size(), 0u);
  // A read reply never carries more than one message may.
  r = request(c, kReqRead, transferArgs(0, 0xFFFFFFFFu));
  ASSERT_TRUE(r && r->resultSet());
  // The huge count is cut to the 100 blocks the unit has.
  EXPECT_EQ(r->result(), 100u);
}

// Leading blanks go, inner runs shrink to one blank and control characters are dropped. Vendor and
// product are then joined by a blank, except when the vendor is empty or the product starts with
// '-'. With both empty a fixed name stands in.
TEST_F(UsbStoreTest, InquiryTextsAreCleanedAndNamed) {
  struct Case {
    const char *vendor, *product;
    const char* name;
  } cases[] = {
      {"  AB  CD", "Flash Disk", "AB CD Flash Disk"},
      {"ACME", "-Drive", "ACME-Drive"},
      {"", "Only Product", "Only Product"},
      {"", "", "USB Mass Storage Device"},
      {"Ven\x01", "Pr\x1Fod", "Ven Prod"},
  };
  u8 address = 1;
  for (const Case& k : cases) {
    UsbSimConfig cfg;
    cfg.luns.resize(1);
    cfg.luns[0].medium = MemBlockDev::create(512, 64);
    cfg.luns[0].vendor = k.vendor;
    cfg.luns[0].product = k.product;
    cfg.luns[0].revision = " 2.1";
    Plugged p = plug(cfg, {}, "UHCI", 1, address++);
    Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->name()->chars(), k.name);
    EXPECT_STREQ(d->firmware()->chars(), "2.1");
    EXPECT_STREQ(d->controller()->chars(), "USB 1.0 (UHCI)");
    EXPECT_STREQ(d->serial()->chars(), "N/A");
  }
}
