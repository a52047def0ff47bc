// A unit's construction, its command block wrappers and buffers, its pipes, and its end.
#include "UsbLunService.h"

#include "log.h"
#include "svc/disk/protocol.h"
#include "usb/massstorage.h"

namespace {
constexpr u32 kDataBufferSize = 65536;
constexpr u32 kThreadPriority = 16;

// Gives null when the memory cannot be had; the buffers start on a 4096-byte boundary.
Ref<PMem> buffer(u32 size) { return PMem::create(size, false, 4096); }
}  // namespace

// Gives null without a device, start signal or name; the monitor may be null. When the thread
// cannot start, the service is still returned, with its channel closed and no thread.
Ref<UsbDriverService> UsbLunService::create(const Ref<UsbDevice>& device, const Ref<Mon>& monitor,
                                            u8 lun, const Ref<Sem>& startSignal,
                                            const Ref<String>& name, u8 interfaceNumber) {
  if (!device || !startSignal || !name) return nullptr;
  Ref<UsbLunService> s(new (std::nothrow) UsbLunService());
  if (!s) return nullptr;
  logLine("blockdevice service");
  s->serviceName = name;
  // Must come before the channel and the thread exist, since either may use the wrappers, buffers
  // and pipes as soon as it runs.
  s->setUp(device, monitor, lun, startSignal, interfaceNumber);
  // From here the channel (as its connection manager) and the thread hold the service too.
  s->channel = Chn::create(s, name);
  s->thread = Thd::create(s, kThreadPriority);
  if (!s->thread || !s->thread->start()) {
    logLine(S("no thread for ")->append(name));
    s->thread = nullptr;
    s->closeChannel();
  }
  return s;
}

// Builds a wrapper once for repeated use. Bytes not set here, such as the tag, keep what the new
// buffer holds. The wrapper's own numbers are little-endian, those inside the SCSI command
// big-endian.
Ref<PMem> UsbLunService::commandWrapper(u8 opcode, u32 transferLength, bool dataIn,
                                        u8 commandLength) {
  Ref<PMem> w = buffer(bot::kCbwSize);
  if (!w) return nullptr;
  u8* p = w->address();
  le::put32(p, bot::kCbwSignature);
  le::put32(p + bot::kCbwOffsetLength, transferLength);
  p[bot::kCbwOffsetFlags] = dataIn ? bot::kCbwFlagDataIn : 0;
  p[bot::kCbwOffsetCommandLength] = commandLength;
  p[bot::kCbwOffsetCommand] = opcode;
  // The unit in the wrapper and, as older devices expect it, in bits 5-7 of command byte 1.
  p[bot::kCbwOffsetLun] |= lun;
  // Unit 2 gives 0x40. The low five bits stay free, and setUp() puts a service action there.
  p[bot::kCbwOffsetCommand + 1] |= static_cast<u8>(lun << 5);
  return w;
}

void UsbLunService::setUp(const Ref<UsbDevice>& dev, const Ref<Mon>& mon, u8 unit,
                          const Ref<Sem>& start, u8 iface) {
  device = dev;
  monitor = mon;
  lun = unit;
  startSignal = start;
  interfaceNumber = iface;

  cmdSCSIInquiry = commandWrapper(scsi::kInquiry, scsi::kInquiryLength, true, 6);
  cmdSCSIGetCapacity =
      commandWrapper(scsi::kReadCapacity10, scsi::kCapacity10Length, true, 10);
  cmdSCSIGetCapacity16 =
      commandWrapper(scsi::kServiceActionIn16, scsi::kCapacity16Length, true, 16);
  cmdSCSIRequestSense = commandWrapper(scsi::kRequestSense, scsi::kSenseLength, true, 6);
  // Reads and writes start with a length of 0, as their size is not known yet.
  cmdSCSIRead10 = commandWrapper(scsi::kRead10, 0, true, 10);
  cmdSCSIWrite10 = commandWrapper(scsi::kWrite10, 0, false, 10);
  cmdSCSIRead16 = commandWrapper(scsi::kRead16, 0, true, 16);
  cmdSCSIWrite16 = commandWrapper(scsi::kWrite16, 0, false, 16);
  cmdSCSITestUnitReady = commandWrapper(scsi::kTestUnitReady, 0, false, 6);
  cmdSCSIStartUnit = commandWrapper(scsi::kStartStopUnit, 0, false, 6);
  u8* cdb;
  // A wrapper is null if its buffer could not be made, so each one is checked before its command
  // bytes are filled in.
  if (cmdSCSIInquiry) {
    cdb = cmdSCSIInquiry->address() + bot::kCbwOffsetCommand;
    // The command carries its own allocation length, which has to agree with the transfer length
    // in the wrapper.
    cdb[4] = scsi::kInquiryLength;
  }
  if (cmdSCSIGetCapacity16) {
    cdb = cmdSCSIGetCapacity16->address() + bot::kCbwOffsetCommand;
    // Combined with OR so that the unit in bits 5-7 survives.
    cdb[1] |= scsi::kServiceActionReadCapacity16;
    scsi::put32be(cdb + 10, scsi::kCapacity16Length);
  }
  if (cmdSCSIRequestSense) {
    cdb = cmdSCSIRequestSense->address() + bot::kCbwOffsetCommand;
    cdb[4] = scsi::kSenseLength;
  }
  if (cmdSCSIStartUnit) {
    cdb = cmdSCSIStartUnit->address() + bot::kCbwOffsetCommand;
    cdb[4] = 0x01;  // start
  }

  memData = buffer(kDataBufferSize);
  memStatus = buffer(bot::kCswSize);
  memErrorStatus = buffer(bot::kCswSize);
  memSenseInfo = buffer(scsi::kSenseLength);
  blockSize = 0;
  blockCount = 0;
  recoveryCount = 0;
  ready = false;
  lastReadBytes = 0;

  // The control pipe, and the first bulk IN and bulk OUT endpoints of the interface.
  controlchannel = dev->endpoint(0);
  // Counts from 1 up to and including the count, as endpoint 0 is the control pipe. The first
  // match in each direction is kept, and a direction without a bulk endpoint leaves its channel
  // null.
  for (u32 i = 1; i <= dev->endpointCount(); ++i) {
    Ref<UsbPipe> p = dev->endpoint(i);
    if (!p || p->transferType() != kUsbTransferBulk) continue;
    if (p->direction() == 1 && !bulkInChannel) bulkInChannel = p;
    if (p->direction() == 0 && !bulkOutChannel) bulkOutChannel = p;
  }
  flagMask = kUsbUnitFlagMask;
  flags = kUsbUnitInitialFlags;
}

void UsbLunService::stop() {
  // Without a thread there is nothing to end: create() has then closed the channel already.
  if (!thread || Thd::cancelled()) return;
  thread->cancel();
  closeChannel();
}

// Both conditions must hold, so a peer that could not be identified is turned away.
bool UsbLunService::acceptPeer(const PeerInfo& peer) { return peer.known && peer.sameUser; }

void UsbLunService::closeChannel() {
  Ref<Chn> c;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    // Takes a reference under the lock and closes after releasing it. The channel stays alive
    // meanwhile, and a call back into this service from close() would not find the lock held.
    c = channel;
  }
  if (c) c->close();
}

// Runs only when the last reference is gone, those of the channel and the thread included.
UsbLunService::~UsbLunService() { logLine("BLOCK DEVICE SERVICE REMOVED"); }
