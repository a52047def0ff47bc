// The simulated Bulk-Only device driven by hand, transfer by transfer, the way a host drives a
// real one: command, data and status phases, sense data, halts and their clearing, the reset,
// Get Max LUN, the scripted faults and the transcript.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "svc/disk/devices.h"
#include "usb/massstorage.h"
#include "usb/simstick.h"

namespace {
// These tests act as the USB host of a simulated mass-storage device and check each answer byte by
// byte. A command wrapper goes out on the bulk-out endpoint, data moves if the wrapper declares a
// length, and a 13-byte status wrapper comes back on bulk-in. Stick pairs the device with a
// patterned memory medium and runs those phases in order; tests that act between phases call
// bulk() themselves. Wrappers built here carry the fixed tag 0x1234, and at most 16 command bytes
// fit, the unused tail staying zero.
std::vector<u8> cbw(u8 lun, u32 length, bool in, std::vector<u8> cdb) {
  std::vector<u8> w(bot::kCbwSize, 0);
  le::put32(w.data(), bot::kCbwSignature);
  le::put32(w.data() + 4, 0x1234);
  le::put32(w.data() + bot::kCbwOffsetLength, length);
  w[bot::kCbwOffsetFlags] = in ? 0x80 : 0;
  w[bot::kCbwOffsetLun] = lun;
  w[bot::kCbwOffsetCommandLength] = static_cast<u8>(cdb.size());
  std::memcpy(w.data() + bot::kCbwOffsetCommand, cdb.data(), cdb.size());
  return w;
}

// Command bytes are big-endian while the wrapper's own fields are little-endian: read10(10, 4)
// puts 00 00 00 0A at bytes 2 to 5 and 00 04 at bytes 7 and 8.
std::vector<u8> read10(u32 lba, u16 count) {
  std::vector<u8> c(10, 0);
  c[0] = scsi::kRead10;
  scsi::put32be(&c[2], lba);
  scsi::put16be(&c[7], count);
  return c;
}

struct Stick {
  explicit Stick(u32 bs = 512, u64 blocks = 64, UsbSimConfig base = UsbSimConfig()) {
    mem = MemBlockDev::create(bs, blocks);
    std::vector<u8> b(bs);
    for (u64 i = 0; i < blocks; ++i) {
      // Block i is filled with the byte i + 1, so even block 0 differs from zeroed memory and a
      // byte read back tells which block it came from.
      std::memset(b.data(), static_cast<int>(i + 1), bs);
      mem->write(i, 1, b.data());
    }
    // A configuration that already lists units keeps their other settings, such as a not-ready
    // state; just the medium of unit 0 is replaced.
    if (base.luns.empty()) base.luns.resize(1);
    base.luns[0].medium = mem;
    s = UsbSimStick::create(base);
  }
  // One command: the wrapper, the data phase into data (in) or from it (out), the status.
  i32 command(const std::vector<u8>& w, std::vector<u8>* data, u8* csw) {
    std::vector<u8> copy = w;
    i32 r = s->bulk(kUsbSimBulkOut, copy.data(), static_cast<u32>(copy.size()));
    // A stall or a lost device ends the command here without a status phase, so the caller sees
    // the negative code and has to do any recovery.
    if (r < 0) return r;
    // Length and direction come from the wrapper, not from the vector: data must hold at least
    // that many bytes, and it is left untouched when the length is zero.
    u32 len = le::get32(w.data() + bot::kCbwOffsetLength);
    if (len) {
      bool in = w[bot::kCbwOffsetFlags] & 0x80;
      r = s->bulk(in ? kUsbSimBulkIn : kUsbSimBulkOut, data->data(), len);
      if (r < 0) return r;
      // Shrinking to the bytes that arrived lets tests check short transfers by size; a command
      // that delivers nothing leaves the vector empty.
      if (in) data->resize(static_cast<u32>(r));
    }
    // The result is the number of status bytes, so a command that the device failed still returns
    // 13; callers must look at csw[12] as well.
    return s->bulk(kUsbSimBulkIn, csw, bot::kCswSize);
  }
  Ref<MemBlockDev> mem;
  Ref<UsbSimStick> s;
};
}  // namespace

TEST(UsbSimStick, ReadsTheMediumAndAnswersAValidStatusWrapper) {
  Stick st;
  std::vector<u8> data(4 * 512);
  u8 csw[13];
  ASSERT_EQ(st.command(cbw(0, 4 * 512, true, read10(10, 4)), &data, csw), 13);
  EXPECT_EQ(le::get32(csw), bot::kCswSignature);
  EXPECT_EQ(le::get32(csw + 4), 0x1234u);  // the tag comes back
  EXPECT_EQ(csw[12], 0);
  EXPECT_EQ(le::get32(csw + 8), 0u);
  ASSERT_EQ(data.size(), 4u * 512);
  // The read covers blocks 10 to 13, whose fill bytes are 11 to 14.
  EXPECT_EQ(data[0], 11);
  EXPECT_EQ(data[3 * 512], 14);
  std::vector<std::string> lines;
  for (const UsbSimEvent& e : st.s->transcript()) lines.push_back(e.text());
  // There is one event per phase, and the opcode is printed in hexadecimal: 28 is READ(10).
  EXPECT_EQ(lines, (std::vector<std::string>{"CBW lun 0 op 28 len 2048 in",
                                             "DATA IN lun 0 op 28 2048 -> 2048",
                                             "CSW lun 0 op 28 status 0 residue 0 -> 13"}));
}

TEST(UsbSimStick, ACommandPastTheEndFailsAndRequestSenseTellsWhy) {
  Stick st;
  std::vector<u8> data(8 * 512);
  u8 csw[13];
  // The medium has blocks 0 to 63, and 60 + 8 = 68 runs past them. The whole command is refused,
  // including blocks 60 to 63 that do exist.
  ASSERT_EQ(st.command(cbw(0, 8 * 512, true, read10(60, 8)), &data, csw), 13);
  EXPECT_EQ(csw[12], bot::kStatusFailed);
  EXPECT_EQ(le::get32(csw + 8), 8u * 512);  // nothing was processed
  EXPECT_TRUE(data.empty());
  std::vector<u8> sense(18);
  ASSERT_EQ(st.command(cbw(0, 18, true, {scsi::kRequestSense, 0, 0, 0, 18, 0}), &sense, csw), 13);
  EXPECT_EQ(csw[12], 0);
  // Fixed-format sense data holds the sense key in byte 2 and the additional sense code in byte
  // 12.
  EXPECT_EQ(sense[2], scsi::kSenseIllegalRequest);
  EXPECT_EQ(sense[12], scsi::kAscLbaOutOfRange);
  // The sense was reported once: now there is none.
  sense.assign(18, 0xFF);
  ASSERT_EQ(st.command(cbw(0, 18, true, {scsi::kRequestSense, 0, 0, 0, 18, 0}), &sense, csw), 13);
  // The buffer was filled with 0xFF beforehand, so this zero must have come from the device.
  EXPECT_EQ(sense[2], 0);
}

TEST(UsbSimStick, AnInvalidWrapperHaltsBothEndpointsUntilTheyAreCleared) {
  Stick st;
  u8 junk[31] = {1, 2, 3};
  // The length is right but the signature is not. The transfer itself still succeeds; the
  // rejection shows only as stalls on the transfers after it.
  EXPECT_EQ(st.s->bulk(kUsbSimBulkOut, junk, 31), 31);
  u8 csw[13];
  EXPECT_EQ(st.s->bulk(kUsbSimBulkIn, csw, 13), kUsbStall);
  std::vector<u8> w = cbw(0, 0, false, {scsi::kTestUnitReady, 0, 0, 0, 0, 0});
  EXPECT_EQ(st.s->bulk(kUsbSimBulkOut, w.data(), 31), kUsbStall);
  // The reset keeps the halts; clearing them lets commands through again.
  EXPECT_EQ(st.s->control(0x21, 0xFF, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(st.s->bulk(kUsbSimBulkIn, csw, 13), kUsbStall);
  // This is the standard clear-feature request for an endpoint halt, with the endpoint in the
  // index field. The other endpoint is cleared through clearHalt, so both routes are exercised.
  EXPECT_EQ(st.s->control(0x02, 0x01, 0, kUsbSimBulkIn, nullptr, 0), 0);
  EXPECT_EQ(st.s->clearHalt(kUsbSimBulkOut), 0);
  std::vector<u8> none;
  EXPECT_EQ(st.command(w, &none, csw), 13);
  EXPECT_EQ(csw[12], 0);
}

TEST(UsbSimStick, ClassRequestsNameTheirInterface) {
  UsbSimConfig c;
  c.interfaceNumber = 2;
  c.maxLun = 3;
  Stick st(512, 64, c);
  u8 b = 0xEE;
  // The index field must name the configured interface, 2. The answer is the highest unit number,
  // so 3 stands for four units.
  EXPECT_EQ(st.s->control(0xA1, 0xFE, 0, 0, &b, 1), kUsbStall);  // no interface 0
  EXPECT_EQ(st.s->control(0xA1, 0xFE, 0, 2, &b, 1), 1);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(st.s->control(0x21, 0xFF, 0, 0, nullptr, 0), kUsbStall);
  EXPECT_EQ(st.s->control(0x21, 0xFF, 0, 2, nullptr, 0), 0);
  std::vector<UsbSimEvent> t = st.s->transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().kind, UsbSimEvent::kReset);
  EXPECT_EQ(t.back().value, 2u);
  st.s->addFault({UsbSimFault::kStallMaxLun});
  EXPECT_EQ(st.s->control(0xA1, 0xFE, 0, 2, &b, 1), kUsbStall);
  EXPECT_EQ(st.s->control(0xA1, 0xFE, 0, 2, &b, 1), 1);  // the fault acted once
}

TEST(UsbSimStick, ShortDataCarriesItsResidue) {
  Stick st;
  UsbSimFault f{UsbSimFault::kShortData};
  f.opcode = scsi::kRead10;
  // The value is the number of bytes held back: 4096 - 1024 = 3072, which is six blocks, with a
  // residue of 1024 and a status that still reports success.
  f.value = 1024;
  st.s->addFault(f);
  std::vector<u8> data(8 * 512);
  u8 csw[13];
  ASSERT_EQ(st.command(cbw(0, 8 * 512, true, read10(0, 8)), &data, csw), 13);
  EXPECT_EQ(data.size(), 6u * 512);
  EXPECT_EQ(csw[12], 0);
  EXPECT_EQ(le::get32(csw + 8), 1024u);
}

TEST(UsbSimStick, AStalledDataPhaseLeavesItsStatusForAfterTheClear) {
  Stick st;
  UsbSimFault f{UsbSimFault::kStallData};
  f.opcode = scsi::kRead10;
  st.s->addFault(f);
  std::vector<u8> w = cbw(0, 512, true, read10(0, 1));
  // The phases are sent by hand because Stick::command returns at the stall and would never read
  // the status.
  ASSERT_EQ(st.s->bulk(kUsbSimBulkOut, w.data(), 31), 31);
  u8 buf[512];
  EXPECT_EQ(st.s->bulk(kUsbSimBulkIn, buf, 512), kUsbStall);
  EXPECT_EQ(st.s->clearHalt(kUsbSimBulkIn), 0);
  u8 csw[13];
  ASSERT_EQ(st.s->bulk(kUsbSimBulkIn, csw, 13), 13);
  EXPECT_EQ(csw[12], bot::kStatusFailed);
}

TEST(UsbSimStick, WritesReachTheMediumAndAFailingMediumEndsThemWithAMediumError) {
  Ref<MemBlockDev> mem = MemBlockDev::create(512, 64);
  Ref<FaultBlockDev> faulty = FaultBlockDev::create(mem);
  faulty->addRule(FaultBlockDev::kFailWrite, 5, 5);
  UsbSimConfig c;
  c.luns.resize(1);
  c.luns[0].medium = faulty;
  Ref<UsbSimStick> s = UsbSimStick::create(c);
  std::vector<u8> cdb(10, 0);
  cdb[0] = scsi::kWrite10;
  scsi::put32be(&cdb[2], 3);
  scsi::put16be(&cdb[7], 4);
  std::vector<u8> w = cbw(0, 4 * 512, false, cdb);
  std::vector<u8> data(4 * 512, 0xAB);
  ASSERT_EQ(s->bulk(kUsbSimBulkOut, w.data(), 31), 31);
  // The data phase takes all 2048 bytes even though the medium fails part of the write; the
  // failure is reported in the status.
  ASSERT_EQ(s->bulk(kUsbSimBulkOut, data.data(), 4 * 512), 4 * 512);
  u8 csw[13];
  ASSERT_EQ(s->bulk(kUsbSimBulkIn, csw, 13), 13);
  EXPECT_EQ(csw[12], bot::kStatusFailed);
  // The write covers blocks 3 to 6 and stops at 5, so blocks 5 and 6 remain as residue.
  EXPECT_EQ(le::get32(csw + 8), 2u * 512);  // blocks 3 and 4 were written
  u8 b[512];
  // Reading the inner device, below the fault layer, shows what really reached the storage.
  ASSERT_EQ(mem->read(4, 1, b), 1u);
  EXPECT_EQ(b[0], 0xAB);
}

TEST(UsbSimStick, NotReadyUntilStartedAndAnInsertedMediumIsReportedOnce) {
  UsbSimConfig c;
  c.luns.resize(1);
  c.luns[0].notReadyAsc = scsi::kAscLogicalUnitNotReady;
  c.luns[0].notReadyAscq = 2;
  Stick st(512, 64, c);
  std::vector<u8> none;
  u8 csw[13];
  std::vector<u8> tur = cbw(0, 0, false, {scsi::kTestUnitReady, 0, 0, 0, 0, 0});
  ASSERT_EQ(st.command(tur, &none, csw), 13);
  EXPECT_EQ(csw[12], 1);
  // The 1 in byte 4 is the start bit, which ends the not-ready state.
  ASSERT_EQ(st.command(cbw(0, 0, false, {scsi::kStartStopUnit, 0, 0, 0, 1, 0}), &none, csw), 13);
  ASSERT_EQ(st.command(tur, &none, csw), 13);
  EXPECT_EQ(csw[12], 0);
  // A changed medium fails the next command once; that report alone clears the condition, with no
  // Request Sense in between.
  st.s->setMedium(0, MemBlockDev::create(512, 8));
  ASSERT_EQ(st.command(tur, &none, csw), 13);
  EXPECT_EQ(csw[12], 1);  // unit attention
  ASSERT_EQ(st.command(tur, &none, csw), 13);
  EXPECT_EQ(csw[12], 0);
}

TEST(UsbSimStick, AHeldDataPhaseEndsWhenTheStickIsPulled) {
  Stick st;
  UsbSimFault f{UsbSimFault::kHold};
  f.opcode = scsi::kRead10;
  st.s->addFault(f);
  std::vector<u8> w = cbw(0, 512, true, read10(0, 1));
  ASSERT_EQ(st.s->bulk(kUsbSimBulkOut, w.data(), 31), 31);
  i32 got = 0;
  // The held read blocks its caller, so it needs a thread of its own; got is read only after the
  // join.
  std::thread reader([&] {
    u8 b[512];
    got = st.s->bulk(kUsbSimBulkIn, b, 512);
  });
  while (!st.s->holding()) std::this_thread::yield();
  // Unplugging must wait until the transfer is held, or the read could find the device already
  // gone and the release of a waiting transfer would go untested.
  st.s->unplug();
  reader.join();
  EXPECT_EQ(got, kUsbNoDevice);
  u8 b[13];
  EXPECT_EQ(st.s->bulk(kUsbSimBulkIn, b, 13), kUsbNoDevice);
  EXPECT_EQ(st.s->control(0xA1, 0xFE, 0, 0, b, 1), kUsbNoDevice);
}
