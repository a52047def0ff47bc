// Test fixtures of svc.usbstore: a host stack that loads the real plug-in, simulated sticks
// plugged into it, clients of the published units (svc.disk's BlockDev and raw protocol
// requests), and the transcript read back as commands.
//
// Every test process serves its units in a runtime folder of its own, so that tests running at
// the same time never meet under one service name.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "svc/disk/devices.h"
#include "usb/massstorage.h"
#include "usb/simstick.h"

namespace ufx {

struct ScaleGuard {
  explicit ScaleGuard(u32 s) : old(Clock::scale()) { Clock::setScale(s); }
  ~ScaleGuard() { Clock::setScale(old); }
  u32 old;
};

// A medium whose block i holds bytes (i * 7 + k) & 0xFF, k counting the block's bytes, plus seed.
Ref<MemBlockDev> patterned(u32 blockSize, u64 blocks, u8 seed = 0);
u8 patternByte(u64 block, u32 k, u8 seed = 0);
// Whether buf holds blocks first.. of the pattern.
bool holdsPattern(const u8* buf, u32 blockSize, u64 first, u32 count, u8 seed = 0);

// One stick of the tests, on controller kind/number at an address.
struct Plugged {
  Ref<UsbSimStick> stick;
  Ref<UsbAttachedDevice> device;
  std::string kind = "EHCI";
  i32 controller = 0;
  u8 address = 5;
  std::string name(u32 lun) const;
};

class UsbStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Plugs a stick in (createService runs here, as on the stack's thread). faults are scripted
  // before the stick is attached.
  Plugged plug(const UsbSimConfig& config, const std::vector<UsbSimFault>& faults = {},
               const std::string& kind = "EHCI", i32 controller = 0, u8 address = 5);
  // A stick of one unit over the medium.
  Plugged plugMedium(const Ref<BlockDev>& medium, const std::vector<UsbSimFault>& faults = {});
  // The stack lets the device go; true when its services let go of it.
  bool unplug(Plugged& p);

  ScaleGuard scale_{2000};
  Ref<UsbHostStack> stack;
};

// A transport in front of a simulated stick that passes everything on; tests override what
// they change.
struct TransportShim : Object, virtual UsbTransport {
  Ref<UsbSimStick> s;
  std::vector<UsbInterfaceInfo> interfaces() override { return s->interfaces(); }
  Ref<String> serial() override { return nullptr; }
  bool claim(u8 n) override { return s->claim(n); }
  i32 control(u8 t, u8 r, u16 v, u16 i, void* d, u16 l) override {
    return s->control(t, r, v, i, d, l);
  }
  i32 bulk(u8 e, void* d, u32 l) override { return s->bulk(e, d, l); }
  i32 clearHalt(u8 e) override { return s->clearHalt(e); }
  void disconnect() override { s->disconnect(); }
};

// Waits until the stick has seen no transfer for 100 ms (a unit still starting has finished).
void settle(const Ref<UsbSimStick>& s);

// A raw request on a connection: the code and its argument bytes; the reply, or null.
Ref<InMsg> request(const Ref<Con>& c, u32 code, const std::vector<u8>& args = {});
std::vector<u8> transferArgs(u64 first, u32 count);
std::vector<u8> memArgs(u64 first, u32 count, u32 offset);
std::vector<u8> valueArg(u32 v);
std::vector<u8> payload(const Ref<InMsg>& m);

// The command wrappers in the transcript with that operation code.
std::vector<UsbSimEvent> commandsWith(const Ref<UsbSimStick>& s, u8 opcode);
u32 countOf(const Ref<UsbSimStick>& s, UsbSimEvent::Kind kind);
// Runs a program with an argument vector (no shell), its standard input from a file when one is
// named; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::string& input = "");
std::string scratchPath(const std::string& tag);

}  // namespace ufx
