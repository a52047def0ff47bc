// Devices that misbehave, scripted on the simulated stick: what createService serves, what the
// transport sends to recover (read from the transcript), and what the clients are told.
#include "fixture.h"

using namespace ufx;

namespace {
// An opcode ties the fault to one SCSI command; -1 goes with the Get Max LUN faults, which hit a
// control request instead. With times 0 the fault stays in force until clearFaults(). What value
// means depends on the kind: a status byte, a signature, a block length or a number of missing
// data bytes.
UsbSimFault fault(UsbSimFault::Kind kind, i32 opcode = -1, u32 times = 1, u32 value = 0) {
  UsbSimFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.times = times;
  f.value = value;
  return f;
}
UsbSimFault sense(i32 opcode, u8 key, u8 asc, u8 ascq, u32 times = 1) {
  UsbSimFault f = fault(UsbSimFault::kCheckCondition, opcode, times);
  f.senseKey = key;
  f.asc = asc;
  f.ascq = ascq;
  return f;
}

// The connection is dropped again at once. An empty or unready unit counts as served too, because
// it is published with a block count of 0.
bool served(const std::string& name) { return bool(BlockDev::create(S(name.c_str()))); }

// Resets and cleared halts in the transcript.
struct Recovery {
  u32 resets = 0, clears = 0, pipeResets = 0, stalledSetups = 0;
  std::vector<u32> resetInterfaces;
};
// Counts over the whole transcript, start-up included, so a test that wants the recovery from a
// single command has to clear the transcript after plugging in.
Recovery recovery(const Ref<UsbSimStick>& s) {
  Recovery r;
  for (const UsbSimEvent& e : s->transcript()) {
    if (e.kind == UsbSimEvent::kReset) {
      ++r.resets;
      r.resetInterfaces.push_back(e.value);
    }
    if (e.kind == UsbSimEvent::kClearHalt) ++r.clears;
    if (e.kind == UsbSimEvent::kPipeReset) ++r.pipeResets;
    // A reset addressed to an interface the stick does not have would show here, besides leaving
    // its number in resetInterfaces.
    if (e.kind == UsbSimEvent::kSetup && e.result < 0) ++r.stalledSetups;
  }
  return r;
}

// The defaults give a 1 MiB medium: 2048 blocks of 512 bytes with seed 0, the pattern read8
// compares against.
UsbSimConfig oneUnit(u32 blocks = 2048, u8 iface = 0) {
  UsbSimConfig c;
  c.interfaceNumber = iface;
  c.luns.resize(1);
  c.luns[0].medium = patterned(512, blocks);
  return c;
}

// A read of 8 blocks from block 16 through the raw protocol: its result and payload size.
std::pair<i64, u32> read8(const std::string& name) {
  Ref<Con> c = Con::create(S(name.c_str()));
  // Failures get codes of their own: -2 for no connection, -1 for no reply or a reply without a
  // result, -3 for wrong bytes. A comparison with {8, 4096} therefore vouches for the data as well
  // as the count.
  if (!c) return {-2, 0};
  Ref<InMsg> r = request(c, kReqRead, transferArgs(16, 8));
  if (!r || !r->resultSet()) return {-1, 0};
  std::vector<u8> data = payload(r);
  if (r->result() && !holdsPattern(data.data(), 512, 16, static_cast<u32>(data.size() / 512)))
    return {-3, 0};
  return {r->result(), static_cast<u32>(data.size())};
}
}  // namespace

TEST_F(UsbStoreTest, StalledGetMaxLunGivesOneUnitAfterAResetOfTheRightInterface) {
  // Interface 1 instead of the default 0, so that a reset sent with a fixed 0 would be noticed.
  Plugged p = plug(oneUnit(2048, 1), {fault(UsbSimFault::kStallMaxLun)});
  EXPECT_TRUE(served(p.name(0)));
  EXPECT_FALSE(served(p.name(1)));
  Recovery r = recovery(p.stick);
  EXPECT_EQ(r.resetInterfaces, (std::vector<u32>{1}));
  EXPECT_EQ(r.stalledSetups, 1u);  // the Get Max LUN itself, not the reset
  EXPECT_EQ(p.device->serviceCount(), 1u);
  EXPECT_EQ(p.device->createResults(), (std::vector<u32>{kUsbServiceCreated}));
}

TEST_F(UsbStoreTest, GetMaxLunDecidesTheUnits) {
  struct Case {
    u8 reported;
    u32 units;
  } cases[] = {{0, 1}, {2, 3}, {15, 16}};
  // Nothing in the loop unplugs a stick, so each case takes its own address and with it its own
  // service names.
  u8 address = 1;
  for (const Case& k : cases) {
    UsbSimConfig c;
    c.maxLun = k.reported;
    c.luns.resize(u32{k.reported} + 1);
    for (auto& l : c.luns) l.medium = patterned(512, 64);
    Plugged p = plug(c, {}, "EHCI", 2, address++);
    // A reported value is the highest unit number, not a count: 2 publishes units 0, 1 and 2, and
    // the name of unit 3 must not open.
    EXPECT_EQ(p.device->serviceCount(), k.units);
    for (u32 u = 0; u < k.units; ++u) EXPECT_TRUE(served(p.name(u))) << p.name(u);
    EXPECT_FALSE(served(p.name(k.units)));
  }
  // A failing Get Max LUN serves nothing.
  UsbSimFault failing = fault(UsbSimFault::kFailMaxLun, -1, 1, static_cast<u32>(kUsbIoError));
  Plugged bad = plug(oneUnit(), {failing}, "EHCI", 2, 20);
  // Unlike a stall, which is an accepted way of saying "one unit", a transfer error on Get Max LUN
  // makes createService refuse the device.
  EXPECT_EQ(bad.device->createResults(), (std::vector<u32>{kUsbServiceRefused}));
  EXPECT_EQ(bad.device->serviceCount(), 0u);
  EXPECT_FALSE(served(bad.name(0)));
}

TEST_F(UsbStoreTest, AMaxLunAbove15IsTakenAsOneUnit) {
  // The simulated device cannot say 16; the answer is patched at the control transfer instead.
  UsbSimConfig c = oneUnit();
  Ref<UsbSimStick> inner = UsbSimStick::create(c);
  struct Patch : TransportShim {
    i32 control(u8 t, u8 r, u16 v, u16 i, void* d, u16 l) override {
      i32 x = s->control(t, r, v, i, d, l);
      // Patched only when the request delivered its one byte, so errors pass through unchanged. 16
      // is the first value outside the unit range 0 to 15.
      if (r == bot::kRequestGetMaxLun && x == 1) static_cast<u8*>(d)[0] = 16;
      return x;
    }
  };
  Ref<Patch> t = makeRef<Patch>();
  t->s = inner;
  // plug() builds and attaches a bare stick, so a shim has to be attached by hand. Address 9, unit
  // 0 on EHCI controller 0 gives the name USBEHCI0BD90.
  Ref<UsbAttachedDevice> d = stack->attach(stack->controller(S("EHCI"), 0), t, 9);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->serviceCount(), 1u);
  EXPECT_TRUE(served("USBEHCI0BD90"));
}

TEST_F(UsbStoreTest, TheWrappersOfUnit3CarryItsNumber) {
  UsbSimConfig c;
  c.maxLun = 3;
  c.luns.resize(4);
  for (auto& l : c.luns) l.medium = patterned(512, 64);
  Plugged p = plug(c);
  // Guards against an empty pass: without it the test would succeed if no INQUIRY ever reached
  // unit 3.
  bool seen = false;
  for (const UsbSimEvent& e : commandsWith(p.stick, scsi::kInquiry)) {
    if (e.lun != 3) continue;
    seen = true;
    // The unit number travels twice: plain in byte 13 of the wrapper, and in the top three bits of
    // the second command byte, 3 << 5 = 0x60. The command block starts at byte 15, so its
    // allocation length is at 15 + 4 and has to agree with the wrapper's data length of 36.
    EXPECT_EQ(e.bytes[13], 3);
    EXPECT_EQ(e.bytes[16], 0x60);
    EXPECT_EQ(e.bytes[15 + 4], 36);
    EXPECT_EQ(le::get32(&e.bytes[8]), 36u);
  }
  EXPECT_TRUE(seen);
}

TEST_F(UsbStoreTest, AUnitThatNeedsAStartGetsOneStartStopUnitAndIsServed) {
  UsbSimConfig c = oneUnit();
  c.luns[0].notReadyAsc = scsi::kAscLogicalUnitNotReady;
  // Not ready with qualifier 2 is the SCSI way of asking for an initializing command, which is
  // what makes start-up send START STOP UNIT.
  c.luns[0].notReadyAscq = 2;
  Plugged p = plug(c);
  EXPECT_EQ(commandsWith(p.stick, scsi::kStartStopUnit).size(), 1u);
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), 2048u);
  EXPECT_EQ(read8(p.name(0)).first, 8);
}

TEST_F(UsbStoreTest, APersistentUnitAttentionKeepsTheUnitFromBeingReady) {
  Plugged p = plug(oneUnit(), {sense(scsi::kTestUnitReady, scsi::kSenseUnitAttention,
                                     scsi::kAscMediumChanged, 0, 0)});
  // Start-up: 4 TEST UNIT READY, each with its REQUEST SENSE, and one more pass of 4.
  EXPECT_EQ(commandsWith(p.stick, scsi::kTestUnitReady).size(), 8u);
  EXPECT_EQ(commandsWith(p.stick, scsi::kRequestSense).size(), 8u);
  // Capacity is asked for only after a TEST UNIT READY has passed, which never happens here.
  EXPECT_EQ(commandsWith(p.stick, scsi::kReadCapacity10).size(), 0u);
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);  // still published: it may become ready
  EXPECT_EQ(d->blockCount(), 0u);
  EXPECT_EQ(d->blockSize(), 0u);
  p.stick->clearFaults();
  // No replugging is needed: asking an unready unit for its block count makes it try to become
  // ready again.
  EXPECT_EQ(d->blockCount(), 2048u);
}

TEST_F(UsbStoreTest, AnEmptyCardReaderServesTheCardInsertedLater) {
  UsbSimConfig c;
  c.luns.resize(1);  // no medium
  Plugged p = plug(c);
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), 0u);
  std::vector<u8> b(512);
  EXPECT_EQ(d->read(0, 1, b.data()), 0u);
  p.stick->setMedium(0, patterned(512, 777));
  EXPECT_EQ(d->blockCount(), 777u);
  EXPECT_EQ(d->blockSize(), 512u);
  EXPECT_EQ(read8(p.name(0)), std::make_pair(i64{8}, 4096u));
  // Taken out: the next transfer fails, and the unit answers as an empty one until a card of
  // another size is in.
  p.stick->setMedium(0, nullptr);
  EXPECT_EQ(d->read(0, 1, b.data()), 0u);
  EXPECT_EQ(d->blockCount(), 0u);
  // Seed 5 tells this card's bytes from the first one's: block 299 starts with 63 here and would
  // start with 58 under seed 0. Reading that last block also confirms the new size.
  p.stick->setMedium(0, patterned(512, 300, 5));
  EXPECT_EQ(d->blockCount(), 300u);
  ASSERT_EQ(d->read(299, 1, b.data()), 1u);
  EXPECT_TRUE(holdsPattern(b.data(), 512, 299, 1, 5));
}

TEST_F(UsbStoreTest, ACardChangedWhileReadyIsMeasuredAgain) {
  Plugged p = plugMedium(patterned(512, 2048));
  Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->blockCount(), 2048u);
  p.stick->setMedium(0, patterned(512, 100, 3));
  std::vector<u8> b(512);
  // Block 0 exists on both cards, so a range check alone would let this through. The read must
  // still deliver nothing, since the client asked on the strength of the old card's measurements.
  EXPECT_EQ(d->read(0, 1, b.data()), 0u);  // the change is reported (unit attention)
  EXPECT_EQ(d->blockCount(), 100u);
  // Block 1000 lies inside the old 2048 blocks but outside the new 100, so a capacity kept from
  // the old card would show here.
  EXPECT_EQ(d->read(1000, 1, b.data()), 0u);
  ASSERT_EQ(d->read(99, 1, b.data()), 1u);
  EXPECT_TRUE(holdsPattern(b.data(), 512, 99, 1, 3));
}

TEST_F(UsbStoreTest, FailedStatusReadsNeverTurnIntoReadyThroughStaleData) {
  // Every TEST UNIT READY status lost: with nothing, with a stalled status, with a reserved
  // status; each time the unit stays not ready and its capacity is never asked for.
  u8 address = 30;
  for (UsbSimFault::Kind k :
       {UsbSimFault::kNoStatus, UsbSimFault::kStallStatus, UsbSimFault::kStatusValue}) {
    // Times 0 makes the fault outlast the start-up retries. The 3 serves kStatusValue: it lies
    // above the defined statuses 0, 1 and 2.
    UsbSimFault f = fault(k, scsi::kTestUnitReady, 0, 3);
    Plugged p = plug(oneUnit(), {f}, "EHCI", 1, address++);
    EXPECT_EQ(commandsWith(p.stick, scsi::kReadCapacity10).size(), 0u) << k;
    Ref<BlockDev> d = BlockDev::create(S(p.name(0).c_str()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blockCount(), 0u) << k;
    p.stick->clearFaults();
    EXPECT_EQ(d->blockCount(), 2048u) << k;
  }
}

TEST_F(UsbStoreTest, BadCapacitiesRefuseTheUnitAndCdUnitsAreDropped) {
  ::testing::internal::CaptureStderr();
  // A block length of 0 on each READ CAPACITY. Such a unit stays published but reports size 0 and
  // reads nothing, while the CD unit and the one failing INQUIRY are not published at all.
  Plugged zero = plug(oneUnit(), {fault(UsbSimFault::kBlockLength, scsi::kReadCapacity10, 0, 0)},
                      "OHCI", 0, 1);
  UsbSimConfig cd = oneUnit();
  cd.luns[0].peripheralType = scsi::kPeripheralCdDvd;
  Plugged cdUnit = plug(cd, {}, "OHCI", 0, 2);
  Plugged noInquiry =
      plug(oneUnit(), {sense(scsi::kInquiry, scsi::kSenseIllegalRequest, 0x24, 0)}, "OHCI", 0, 3);
  Ref<BlockDev> d = BlockDev::create(S(zero.name(0).c_str()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockSize(), 0u);
  EXPECT_EQ(d->blockCount(), 0u);
  std::vector<u8> b(512);
  EXPECT_EQ(d->read(0, 1, b.data()), 0u);
  EXPECT_FALSE(served(cdUnit.name(0)));
  EXPECT_FALSE(served(noInquiry.name(0)));
  EXPECT_EQ(commandsWith(cdUnit.stick, scsi::kReadCapacity10).size(), 0u);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SCSI GETCAPACITY FAILED"), std::string::npos);
  EXPECT_NE(log.find("CD-ROM DEVICE, DROPPING..."), std::string::npos);
  EXPECT_NE(log.find("SCSI INQUIRY FAILED"), std::string::npos);
  EXPECT_NE(log.find("CREATESERVICE FOR BLOCKDEVICE, 1\r\n"), std::string::npos);
  EXPECT_NE(log.find("Device: TARVIK Sim Stick\r\n"), std::string::npos);
  EXPECT_NE(log.find("no error"), std::string::npos);
}

TEST_F(UsbStoreTest, FailedReadsAndWritesAreCountedAsTheyHappenedAndTheUnitRecovers) {
  // In the short data cases value is the number of bytes held back: 4096 - 1024 = 3072 bytes are 6
  // blocks, and 4096 - 100 = 3996 bytes are 7 whole blocks, the rest being dropped. A rejected
  // signature, a phase error and a stalled data stage call for a reset; a reserved, failed or lost
  // status just fails the command.
  struct Case {
    const char* what;
    UsbSimFault f;
    i64 result;     // of the 8-block read (or write)
    u32 resets;     // reset recoveries in the transcript
    bool write = false;
  } cases[] = {
      {"bad signature", fault(UsbSimFault::kBadSignature, scsi::kRead10), 0, 1},
      {"USBU signature", fault(UsbSimFault::kBadSignature, scsi::kRead10, 1, bot::kCswSignatureAlt),
       8, 0},
      {"USBC signature", fault(UsbSimFault::kBadSignature, scsi::kRead10, 1, bot::kCbwSignature), 0,
       1},
      {"phase error", fault(UsbSimFault::kPhaseError, scsi::kRead10), 0, 1},
      {"reserved status", fault(UsbSimFault::kStatusValue, scsi::kRead10, 1, 3), 0, 0},
      {"failed with sense", sense(scsi::kRead10, scsi::kSenseMediumError, 0x11, 0), 0, 0},
      {"stalled data", fault(UsbSimFault::kStallData, scsi::kRead10), 0, 1},
      {"short data", fault(UsbSimFault::kShortData, scsi::kRead10, 1, 1024), 6, 0},
      {"short odd data", fault(UsbSimFault::kShortData, scsi::kRead10, 1, 100), 7, 0},
      {"lost status", fault(UsbSimFault::kNoStatus, scsi::kRead10), 0, 0},
      {"write reserved status", fault(UsbSimFault::kStatusValue, scsi::kWrite10, 1, 3), 0, 0, true},
      {"write bad signature", fault(UsbSimFault::kBadSignature, scsi::kWrite10), 0, 1, true},
      {"write failed", sense(scsi::kWrite10, scsi::kSenseMediumError, 0x0C, 0), 0, 0, true},
  };
  u8 address = 40;
  for (const Case& k : cases) {
    Plugged p = plug(oneUnit(), {}, "EHCI", 3, address++);
    // Start-up traffic is cleared and the fault added only now, so that the counts below belong to
    // the one request under test.
    p.stick->clearTranscript();
    p.stick->addFault(k.f);
    Ref<Con> c = Con::create(S(p.name(0).c_str()));
    ASSERT_TRUE(c) << k.what;
    Ref<InMsg> r;
    if (k.write) {
      // Blocks 100 to 107 lie clear of blocks 16 to 23, so the closing read8 still finds its
      // pattern whatever the write left behind. The data follow the arguments in the same request.
      std::vector<u8> w = transferArgs(100, 8);
      w.resize(w.size() + 8 * 512, 0x77);
      r = request(c, kReqWrite, w);
    } else {
      r = request(c, kReqRead, transferArgs(16, 8));
    }
    ASSERT_TRUE(r && r->resultSet()) << k.what;
    EXPECT_EQ(r->result(), k.result) << k.what;
    std::vector<u8> data = payload(r);
    // The payload carries whole blocks only: with 7 blocks it is 3584 bytes, without the 412 odd
    // bytes that also arrived.
    EXPECT_EQ(data.size(), k.write ? 0u : k.result * 512) << k.what;
    if (!k.write && k.result) {
      EXPECT_TRUE(holdsPattern(data.data(), 512, 16, static_cast<u32>(k.result))) << k.what;
    }
    Recovery rec = recovery(p.stick);
    EXPECT_EQ(rec.resets, k.resets) << k.what << "\n" << p.stick->transcriptText();
    EXPECT_EQ(rec.clears, 2 * k.resets) << k.what;  // both endpoints after each reset
    EXPECT_EQ(rec.pipeResets, 2 * k.resets) << k.what;
    EXPECT_EQ(rec.stalledSetups, 0u) << k.what;     // every reset named the right interface
    // The unit goes on serving.
    EXPECT_EQ(read8(p.name(0)), std::make_pair(i64{8}, 4096u)) << k.what;
  }
}

TEST_F(UsbStoreTest, ResiduesOfAUnitThatReportsThemForCompleteDataAreNotBelieved) {
  // A unit whose INQUIRY says 36 bytes were not sent although all came: its later residues
  // would make every read look empty.
  struct Liar : TransportShim {
    i32 bulk(u8 e, void* d, u32 l) override {
      i32 x = s->bulk(e, d, l);
      // Picks out the status wrappers by size and signature and overwrites the residue at offset
      // 8, leaving data stages alone.
      if (e == kUsbSimBulkIn && x == 13 && le::get32(d) == bot::kCswSignature)
        le::put32(static_cast<u8*>(d) + 8, 36);
      return x;
    }
  };
  Ref<Liar> t = makeRef<Liar>();
  t->s = UsbSimStick::create(oneUnit());
  ASSERT_TRUE(stack->attach(stack->controller(S("EHCI"), 0), t, 11));
  // If the residue counted, 4096 - 36 = 4060 bytes would make 7 blocks; 8 shows it was set aside.
  // Address 11 appears in the name as the hex digit B.
  EXPECT_EQ(read8("USBEHCI0BDB0"), std::make_pair(i64{8}, 4096u));
}
