// The unit's thread: start-up (set-up check, INQUIRY, capacity) and the block-device requests,
// answered one at a time.
//
// A unit whose capacity cannot be read at start-up (a card reader with its slot empty, a unit
// that needs time) stays published: every request first checks readiness and the capacity again
// and answers 0 until the unit is ready, so that a medium inserted later is served.
#include <cstring>

#include "log.h"
#include "svc/disk/protocol.h"
#include "transport.h"
#include "usb/massstorage.h"

using namespace blockdev_proto;

namespace {
// The first block address that no longer fits 32 bits; transferLoop() compares against it to
// choose between the 10-byte and 16-byte commands.
constexpr u64 kFirst64 = u64{1} << 32;
constexpr u32 kSlowPauseMs = 5;

// The attached memory of one client connection: clients never transfer through each other's.
class ConnectionMemory : public Object {
 public:
  // Stays null when the client's memory could not be opened; memTransfer() then answers 0.
  Ref<PMem> mem;
};

// How many argument bytes a request needs (requests with fewer get no result).
u32 argumentSize(u32 code) {
  switch (code) {
    case kReqRead:
    case kReqWrite: return kTransferArgsSize;
    case kReqReadMem:
    case kReqWriteMem: return kMemArgsSize;
    case kReqSetMemory:
    case kReqSetFlags: return kValueArgSize;
    default: return 0;
  }
}

// INQUIRY text: control bytes are skipped, so are leading blanks and each blank that follows a
// blank of the input; one trailing blank is dropped.
Ref<String> inquiryText(const u8* p, u32 len) {
  // Sixteen bytes hold the longest field asked for (8, 16 and 4 are passed); at most one byte is
  // stored per input byte, so a larger len needs a larger array.
  char out[16];
  u32 n = 0;
  for (u32 i = 0; i < len; ++i) {
    u8 c = p[i];
    if (c < 0x20) continue;
    // The test looks at the input's previous byte, not at the last one kept. "AB" padded with six
    // blanks keeps one blank, n becomes 3, and the trailing trim below leaves "AB".
    if (c == ' ' && (n == 0 || (i > 0 && p[i - 1] == ' '))) continue;
    out[n++] = static_cast<char>(c);
  }
  if (n && out[n - 1] == ' ') --n;
  return String::create(out, n);
}

Ref<String> controllerText(const Ref<String>& kind) {
  if (kind && kind->equals("UHCI")) return S("USB 1.0 (UHCI)");
  if (kind && kind->equals("OHCI")) return S("USB 1.1 (OHCI)");
  if (kind && kind->equals("EHCI")) return S("USB 2.0 (EHCI)");
  return kind ? S("USB (")->append(kind)->append(")") : S("USB");
}
}  // namespace

// Works on the INQUIRY answer still lying in memData, so it must run before readCapacity(), which
// reuses that buffer.
void UsbLunService::initTexts() {
  const u8* d = memData->address();
  peripheralType = d[0] & 0x1F;
  vendor = inquiryText(d + scsi::kInquiryVendor, 8);
  product = inquiryText(d + scsi::kInquiryProduct, 16);
  revision = inquiryText(d + scsi::kInquiryRevision, 4);
  // With both fields blank the unit would have no name to log or to report in info().
  if (vendor->length() == 0 && product->length() == 0) product = S("USB Mass Storage Device");
}

// A product text that starts with "-" is taken as the continuation of the vendor text and joined
// without a blank: "ABCDEFGH" and "-12" give "ABCDEFGH-12".
Ref<String> UsbLunService::unitName() const {
  if (vendor->length() == 0 || product->startsWith("-")) return vendor->append(product);
  return vendor->append(" ")->append(product);
}

// Cancels the unit's own thread when a pipe, buffer or wrapper is absent. run() tests for that
// before it sends the first command, so the transport code can use these members without null
// checks.
void UsbLunService::logSetUpProblem() {
  // One absent member logs its whole group, so that the zero stands out among the addresses; a
  // complete group logs nothing.
  auto group = [](std::initializer_list<std::pair<const char*, const void*>> members) {
    bool missing = false;
    for (const auto& m : members) missing = missing || !m.second;
    if (!missing) return false;
    for (const auto& m : members) logHex(m.first, reinterpret_cast<uintptr_t>(m.second));
    return true;
  };
  bool bad = group({{"controlchannel = ", controlchannel.get()},
                    {"bulkInChannel  = ", bulkInChannel.get()},
                    {"bulkOutChannel = ", bulkOutChannel.get()}});
  // The call stands left of || on purpose: with bad first, an earlier incomplete group would keep
  // this one from being logged.
  bad = group({{"cmdSCSIInquiry       = ", cmdSCSIInquiry.get()},
               {"cmdSCSIGetCapacity   = ", cmdSCSIGetCapacity.get()},
               {"cmdSCSIRequestSense  = ", cmdSCSIRequestSense.get()},
               {"cmdSCSIRead10        = ", cmdSCSIRead10.get()},
               {"cmdSCSIWrite10       = ", cmdSCSIWrite10.get()},
               {"cmdSCSITestUnitReady = ", cmdSCSITestUnitReady.get()},
               {"cmdSCSIStartUnit     = ", cmdSCSIStartUnit.get()}}) || bad;
  bad = group({{"memData        = ", memData.get()},
               {"memStatus      = ", memStatus.get()},
               {"memErrorStatus = ", memErrorStatus.get()},
               {"memSenseInfo   = ", memSenseInfo.get()}}) || bad;
  // The wrappers of the large commands are needed as much as the others.
  if (bad || !cmdSCSIGetCapacity16 || !cmdSCSIRead16 || !cmdSCSIWrite16) thread->cancel();
}

void UsbLunService::run() {
  Ref<Chn> chn;
  {
    // The local reference keeps the channel usable for the loop below even if the member is
    // cleared from the stack's thread.
    std::lock_guard<std::mutex> g(stateLock_);
    chn = channel;
  }
  logSetUpProblem();
  if (!chn) {
    logLine(S("cannot serve ")->append(serviceName));
    thread->cancel();
  }
  if (!Thd::cancelled()) {
    if (inquiry(memData->address()) < 0) {
      logLine("SCSI INQUIRY FAILED");
      thread->cancel();
    } else {
      initTexts();
      logLine(S("Device: ")->append(unitName()));
      if (peripheralType == scsi::kPeripheralCdDvd) {
        logLine("CD-ROM DEVICE, DROPPING...");
        thread->cancel();
      } else {
        // The result is not needed: a failure leaves ready false, and the request loop tries
        // again.
        readCapacity();
      }
    }
  }
  // Start-up failures all end here. The channel is closed before the signal is posted, and the
  // post is made on failure too, because createService() waits for it before it turns to the next
  // unit.
  if (Thd::cancelled()) closeChannel();
  startSignal->post();

  while (chn && !Thd::cancelled()) {
    Ref<InMsg> m = chn->receive();
    // The request's kind has not been looked at yet, so the reply is created with the byte count
    // of the last read, 0 before the first one.
    Ref<OutMsg> r = OutMsg::create(lastReadBytes);
    if (Thd::cancelled() || !m) break;
    if (!r) continue;  // the request is answered without result when it goes
    // ready also falls back to false while running, when sense data reports the medium as not
    // ready or changed. The next request, whatever its kind, then reads the capacity anew before
    // blockSize and blockCount are used.
    if (!ready && readCapacity() != 0) {
      r->setResult(0);
      m->reply(r);
      continue;
    }
    u32 code = m->code();
    // Handlers fill fixed-size argument arrays without checking how much was read; this test is
    // what guarantees them enough bytes.
    if (code > kReqLast || m->payloadSize() < argumentSize(code)) {
      m->reply(r);  // no result
      continue;
    }
    u32 result = 0;
    switch (code) {
      case kReqBlockCount: result = blockCountRequest(*m, *r); break;
      case kReqBlockSize: result = blockSizeRequest(*m, *r); break;
      case kReqRead: result = read(*m, *r); break;
      case kReqWrite: result = write(*m, *r); break;
      case kReqInfo: result = info(*m, *r); break;
      case kReqSetMemory: result = setMemory(*m, *r); break;
      case kReqReadMem: result = readMem(*m, *r); break;
      case kReqWriteMem: result = writeMem(*m, *r); break;
      case kReqFlags: result = flagsRequest(*m, *r); break;
      case kReqSetFlags: result = setFlags(*m, *r); break;
      case kReqFlagMask: result = flagMaskRequest(*m, *r); break;
      case kReqMaxTransfer: result = kUsbUnitMaxTransfer; break;
      case kReqServiceFlag: result = kServiceFlagValue; break;
    }
    r->setResult(result);
    m->reply(r);
  }
  // The thread gives up its references under the lock, because the stack's thread may be using the
  // same members.
  std::lock_guard<std::mutex> g(stateLock_);
  channel = nullptr;
  device = nullptr;
}

u32 UsbLunService::blockCountRequest(InMsg&, OutMsg& r) {
  if (!ready && readCapacity() != 0) return 0;
  u8 b[8];
  le::put64(b, blockCount);
  writeFully(*r.output(), b, 8);
  return 1;
}

u32 UsbLunService::blockSizeRequest(InMsg&, OutMsg&) {
  if (!ready && readCapacity() != 0) return 0;
  return blockSize;
}

// Rewrites only the address, the block count and the byte length of a wrapper that is used again
// and again, so each one must be sent before the next is filled in.
Ref<PMem> UsbLunService::fillTransfer(bool write, bool sixteen, u64 lba, u32 count) {
  Ref<PMem> w = sixteen ? (write ? cmdSCSIWrite16 : cmdSCSIRead16)
                        : (write ? cmdSCSIWrite10 : cmdSCSIRead10);
  u8* p = w->address();
  u8* cdb = p + bot::kCbwOffsetCommand;
  if (sixteen) {
    scsi::put64be(cdb + scsi::kCdb16Lba, lba);
    scsi::put32be(cdb + scsi::kCdb16Length, count);
  } else {
    scsi::put32be(cdb + scsi::kCdb10Lba, static_cast<u32>(lba));
    // This field has 16 bits, so a 10-byte command cannot carry more than 65535 blocks.
    scsi::put16be(cdb + scsi::kCdb10Length, count);
  }
  // The wrapper's own length is little-endian and in bytes, unlike the big-endian block fields of
  // the command inside it. Eight blocks of 512 bytes give 4096.
  le::put32(p + bot::kCbwOffsetLength, count * blockSize);
  return w;
}

// A request for 300 blocks with a limit of 128 goes out as 128, 128 and 44. The command size is
// chosen once for the whole request, so one that ends exactly at block 2^32 uses the 16-byte form
// throughout.
template <class Move>
u32 UsbLunService::transferLoop(bool write, u64 first, u32 count, u32 limit, Move move) {
  // READ(16)/WRITE(16) once the request reaches block 2^32 (computed without wrapping).
  bool sixteen = first >= kFirst64 || count >= kFirst64 - first;
  u32 done = 0;
  u64 lba = first;
  while (count > 0) {
    // With 1000 blocks, a request for 20 from block 990 moves 10; then lba is 1000, left is 0 and
    // the loop ends with 10 as its answer. A start beyond the end gives 0 without a subtraction
    // that would wrap.
    u64 left = lba < blockCount ? blockCount - lba : 0;
    u64 n = limit;
    if (count < n) n = count;
    if (left < n) n = left;
    if (n == 0) break;
    Ref<PMem> w = fillTransfer(write, sixteen, lba, static_cast<u32>(n));
    if (flags & kFlagSlow) Thd::sleep(kSlowPauseMs);
    u32 moved = move(w, static_cast<u32>(n));
    done += moved;
    // Stopping here keeps the answer meaningful: the blocks counted in done form one unbroken run
    // from first.
    if (moved < n) break;
    lba += n;
    count -= static_cast<u32>(n);
  }
  return done;
}

u32 UsbLunService::read(InMsg& m, OutMsg& r) {
  u8 a[kTransferArgsSize];
  readFully(*m.input(), a, kTransferArgsSize);
  TransferArgs t = getTransfer(a);
  // This value is a marker, not an address: the answer is built from the known capacity and no
  // command goes to the unit.
  if (t.first == kIdentifyBlock) {
    u8 id[kIdentifyBytes];
    fillUsbIdentifyBlock(id, blockCount);
    writeFully(*r.output(), id, kIdentifyBytes);
    return 1;
  }
  // One reply carries at most the protocol's message data.
  u32 count = t.count < kMaxMessageData / blockSize ? t.count : kMaxMessageData / blockSize;
  u32 done = transferLoop(false, t.first, count, memData->size() / blockSize,
                          [&](const Ref<PMem>& w, u32 n) -> u32 {
                            i32 got = dataIn(w, memData->address(), n * blockSize,
                                             usbstore::kFailRead);
                            if (got <= 0) return 0;
                            // Only whole blocks count. If 1300 bytes of a four-block transfer
                            // arrive at 512 bytes a block, 2 blocks (1024 bytes) are passed on,
                            // and the short count ends the loop.
                            u32 blocks = static_cast<u32>(got) / blockSize;
                            // Must happen before the next transfer, which overwrites memData.
                            writeFully(*r.output(), memData->address(), blocks * blockSize);
                            return blocks;
                          });
  lastReadBytes = done * blockSize;
  return done;
}

u32 UsbLunService::write(InMsg& m, OutMsg&) {
  u8 a[kTransferArgsSize];
  readFully(*m.input(), a, kTransferArgsSize);
  TransferArgs t = getTransfer(a);
  // Only a request that carries exactly its blocks is written; there is no identification
  // block to write.
  if (t.first == kIdentifyBlock || !writeCarriesData(m.payloadSize(), t.count, blockSize))
    return 0;
  return transferLoop(true, t.first, t.count, memData->size() / blockSize,
                      [&](const Ref<PMem>& w, u32 n) -> u32 {
                        u32 bytes = n * blockSize;
                        // The payload is taken piece by piece as the loop advances; if a piece
                        // comes up short, the loop ends before its command is sent.
                        if (readFully(*m.input(), memData->address(), bytes) != bytes) return 0;
                        i32 got = dataOut(w, memData->address(), bytes, usbstore::kFailWrite);
                        return got <= 0 ? 0 : static_cast<u32>(got) / blockSize;
                      });
}

u32 UsbLunService::info(InMsg&, OutMsg& r) {
  Ref<UsbDevice> dev;
  {
    // Holding an own reference lets the slower calls below run without the lock, even if the
    // member is cleared meanwhile.
    std::lock_guard<std::mutex> g(stateLock_);
    dev = device;
  }
  if (!dev) return 0;
  Ref<String> serial = dev->serial();
  Ref<String> na = S("N/A");
  Ref<UsbHostController> hc = dev->hostController();
  Ref<String> texts[kInfoTextCount] = {controllerText(hc ? hc->kind() : nullptr),
                                       na,
                                       StrConv::str(u32{dev->address()}),
                                       StrConv::str(u32{lun}),
                                       unitName(),
                                       serial ? serial : na,
                                       na,
                                       revision};
  // The order of the array is the order of the reply, so a text without a value is sent as "N/A"
  // rather than left out.
  for (const Ref<String>& t : texts) t->write(*r.output());
  return 1;
}

u32 UsbLunService::setMemory(InMsg& m, OutMsg&) {
  u8 a[kValueArgSize];
  readFully(*m.input(), a, kValueArgSize);
  Ref<ConnectionMemory> c = makeRef<ConnectionMemory>();
  if (!c) return 0;
  c->mem = PMem::open(le::get32(a));
  // Set even when opening failed: the connection's earlier memory is then no longer used, and
  // later transfers answer 0 until a valid one is attached.
  m.setConnectionData(c);
  return c->mem ? 1 : 0;
}

u32 UsbLunService::readMem(InMsg& m, OutMsg&) { return memTransfer(m, false); }

u32 UsbLunService::writeMem(InMsg& m, OutMsg&) { return memTransfer(m, true); }

// Moves data directly between the unit and the client's attached memory, without a copy through
// memData. A connection that has attached nothing gets 0.
u32 UsbLunService::memTransfer(InMsg& m, bool write) {
  u8 a[kMemArgsSize];
  readFully(*m.input(), a, kMemArgsSize);
  MemArgs t = getMem(a);
  Ref<ConnectionMemory> c = m.connectionData().cast<ConnectionMemory>();
  Ref<PMem> mem = c ? c->mem : nullptr;
  // The whole request must fit the memory (in 64 bits: an offset near 2^32 never wraps).
  if (!mem || !fitsInMemory(mem->size(), t.offset, t.count, blockSize)) return 0;
  // memData holds none of this data; its size only caps a single transfer. With 1 MiB attached, a
  // 64 KiB memData and 512-byte blocks, the limit is 128 blocks.
  u32 room = mem->size() < memData->size() ? mem->size() : memData->size();
  u64 offset = t.offset;
  return transferLoop(write, t.first, t.count, room / blockSize,
                      [&](const Ref<PMem>& w, u32 n) -> u32 {
                        u32 bytes = n * blockSize;
                        u8* at = mem->address() + offset;
                        i32 got = write ? dataOut(w, at, bytes, usbstore::kFailWrite)
                                        : dataIn(w, at, bytes, usbstore::kFailRead);
                        // Advancing by the full size even after a short transfer does no harm,
                        // since transferLoop() then makes no further call.
                        offset += bytes;
                        return got <= 0 ? 0 : static_cast<u32>(got) / blockSize;
                      });
}

u32 UsbLunService::flagsRequest(InMsg&, OutMsg&) { return flags; }

u32 UsbLunService::setFlags(InMsg& m, OutMsg&) {
  u8 a[kValueArgSize];
  readFully(*m.input(), a, kValueArgSize);
  // Only bits within flagMask change. With flags 0101, mask 0011 and a requested 1110, the result
  // is 0010 | 0100 = 0110; a mask of 0 leaves the flags as they are.
  flags = (le::get32(a) & flagMask) | (flags & ~flagMask);
  return flags;
}

u32 UsbLunService::flagMaskRequest(InMsg&, OutMsg&) { return flagMask; }
