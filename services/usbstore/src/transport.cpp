// The Bulk-Only Transport of a unit: a command wrapper out, the data phase, the status wrapper
// in; the recovery after a failed transaction (REQUEST SENSE, reset recovery); and the unit-level
// commands INQUIRY, READ CAPACITY(10)/(16), TEST UNIT READY and START STOP UNIT.
//
// Only a status wrapper of 13 bytes with an accepted signature and status 0 is success. Every
// buffer a status or an answer is read into is cleared first, so that nothing of an earlier
// command is ever taken for this one's answer.
#include "log.h"
#include "transport.h"
#include "usb/massstorage.h"

namespace {
// Holds the device's monitor (when the device has several units) for one transaction.
class TransactionLock {
 public:
  explicit TransactionLock(const Ref<Mon>& m) : m_(m.get()) {
    if (m_) m_->enter();
  }
  ~TransactionLock() {
    if (m_) m_->leave();
  }
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;

 private:
  Mon* m_;
};

constexpr u32 kSenseKeyBytes = scsi::kSenseKey + 1;
}  // namespace

namespace usbstore {
CswVerdict evaluateCsw(const u8* csw, i32 delivered) {
  if (delivered <= 0) return CswVerdict::kOther;  // no wrapper at all
  if (delivered != static_cast<i32>(bot::kCswSize) || !bot::cswSignatureAccepted(csw))
    return CswVerdict::kReset;
  switch (csw[bot::kCswOffsetStatus]) {
    case bot::kStatusPassed: return CswVerdict::kValid;
    case bot::kStatusFailed: return CswVerdict::kFailed;
    case bot::kStatusPhaseError: return CswVerdict::kReset;
    default: return CswVerdict::kOther;  // reserved status values
  }
}
}  // namespace usbstore

using usbstore::CswVerdict;
using usbstore::evaluateCsw;

u32 UsbLunService::arrived(const Ref<PMem>& command, i32 delivered, u32 length, const u8* status) {
  u32 got = delivered < 0 ? 0 : static_cast<u32>(delivered);
  if (got > length) got = length;
  u32 residue = le::get32(status + bot::kCswOffsetResidue);
  u8 op = command->address()[bot::kCbwOffsetCommand];
  if (residue && got == length && !ignoreResidue &&
      ((op == scsi::kInquiry && length == scsi::kInquiryLength) ||
       (op == scsi::kReadCapacity10 && length == scsi::kCapacity10Length))) {
    // Everything arrived, yet the unit says some did not: it reports residues it does not mean.
    ignoreResidue = true;
  }
  if (ignoreResidue) return got;
  u32 processed = length - (residue < length ? residue : length);
  return got < processed ? got : processed;
}

i32 UsbLunService::completed(CswVerdict verdict, i32 success, i32 failure) {
  switch (verdict) {
    case CswVerdict::kValid: return success;
    case CswVerdict::kFailed: requestSense(memSenseInfo->address()); return failure;
    case CswVerdict::kReset: resetRecovery(); return failure;
    case CswVerdict::kOther: return failure;
  }
  return failure;
}

i32 UsbLunService::dataIn(const Ref<PMem>& command, u8* buffer, u32 length, i32 failure) {
  TransactionLock hold(monitor);
  recoveryCount = 0;
  if (bulkOutChannel->write(command->address(), bot::kCbwSize) != static_cast<i32>(bot::kCbwSize)) {
    afterError(true);
    return failure;
  }
  u8* status = memStatus->address();
  Mem::fill8(status, 0, bot::kCswSize);
  i32 statusBytes = kUsbIoError;
  i32 got = bulkInChannel->readTwo(buffer, length, status, bot::kCswSize, &statusBytes);
  if (got < 0) {
    afterError(true);
    return failure;
  }
  CswVerdict v = evaluateCsw(status, statusBytes);
  u32 moved = v == CswVerdict::kValid ? arrived(command, got, length, status) : 0;
  return completed(v, static_cast<i32>(moved), failure);
}

i32 UsbLunService::dataOut(const Ref<PMem>& command, u8* buffer, u32 length, i32 failure) {
  TransactionLock hold(monitor);
  recoveryCount = 0;
  if (bulkOutChannel->writeTwo(command->address(), bot::kCbwSize, buffer, length) < 0) {
    afterError(true);
    return failure;
  }
  u8* status = memStatus->address();
  Mem::fill8(status, 0, bot::kCswSize);
  i32 statusBytes = bulkInChannel->read(status, bot::kCswSize);
  if (statusBytes < 0) {
    afterError(true);
    return failure;
  }
  CswVerdict v = evaluateCsw(status, statusBytes);
  u32 moved = v == CswVerdict::kValid ? arrived(command, length, length, status) : 0;
  return completed(v, static_cast<i32>(moved), failure);
}

i32 UsbLunService::startUnit() {
  TransactionLock hold(monitor);
  i32 r = bulkOutChannel->write(cmdSCSIStartUnit->address(), bot::kCbwSize);
  if (r < 0) {
    afterError(true);
    return r;
  }
  u8* status = memStatus->address();
  Mem::fill8(status, 0, bot::kCswSize);
  r = bulkInChannel->read(status, bot::kCswSize);
  if (r < 0) {
    afterError(true);
    return r;
  }
  return completed(evaluateCsw(status, r), r, usbstore::kFailStartUnit);
}

i32 UsbLunService::testUnitReady() {
  u8* sense = memSenseInfo->address();
  // Until a REQUEST SENSE has answered for this command, there is no sense data to go by.
  i32 last = usbstore::kFailTestUnitReady;
  {
    TransactionLock hold(monitor);
    u8* status = memStatus->address();
    for (u32 attempt = 0; attempt < 4; ++attempt) {
      recoveryCount = 0;
      i32 r = bulkOutChannel->write(cmdSCSITestUnitReady->address(), bot::kCbwSize);
      if (r < 0) {
        afterError(true);
        last = r;
        continue;
      }
      Mem::fill8(status, 0, bot::kCswSize);
      r = bulkInChannel->read(status, bot::kCswSize);
      if (r < 0) {
        afterError(true);
        last = usbstore::kFailTestUnitReady;
        continue;
      }
      CswVerdict v = evaluateCsw(status, r);
      if (v == CswVerdict::kValid) return 0;
      if (v == CswVerdict::kFailed) {
        Thd::sleep(500);
        if (requestSense(sense) < 0) {
          last = usbstore::kFailTestUnitReady;
          continue;
        }
        last = 0;
        if ((sense[scsi::kSenseKey] & 0x0F) == scsi::kSenseUnitAttention) continue;
        break;
      }
      if (v == CswVerdict::kReset) resetRecovery();
      last = usbstore::kFailTestUnitReady;
    }
  }
  if (last < 0) {
    ready = false;
    return usbstore::kFailTestUnitReady;
  }
  u8 key = sense[scsi::kSenseKey] & 0x0F;
  if (key == scsi::kSenseNoSense) return 0;
  ready = false;
  if (key == scsi::kSenseNotReady) {
    if (sense[scsi::kSenseAsc] == scsi::kAscLogicalUnitNotReady && sense[scsi::kSenseAscq] != 1)
      startUnit();
    return usbstore::kFailNotReady;
  }
  if (key == scsi::kSenseUnitAttention) return usbstore::kFailUnitAttention;
  return usbstore::kFailNotReady;
}

i32 UsbLunService::requestSense(u8* buffer) {
  if (recoveryCount == 2) return usbstore::kFailRequestSense;
  ++recoveryCount;
  TransactionLock hold(monitor);
  Mem::fill8(buffer, 0, scsi::kSenseLength);
  if (bulkOutChannel->write(cmdSCSIRequestSense->address(), bot::kCbwSize) < 0) {
    afterError(false);
    return usbstore::kFailRequestSense;
  }
  u8* status = memErrorStatus->address();
  Mem::fill8(status, 0, bot::kCswSize);
  i32 statusBytes = kUsbIoError;
  i32 got = bulkInChannel->readTwo(buffer, scsi::kSenseLength, status, bot::kCswSize, &statusBytes);
  if (got < 0) {
    afterError(false);
    return usbstore::kFailRequestSense;
  }
  switch (evaluateCsw(status, statusBytes)) {
    case CswVerdict::kValid: {
      u32 n = arrived(cmdSCSIRequestSense, got, scsi::kSenseLength, status);
      // Without its sense key the answer tells nothing.
      if (n < kSenseKeyBytes) return usbstore::kFailRequestSense;
      // A medium taken out, changed or not ready: its capacity must be read anew before the
      // next request is served.
      u8 key = buffer[scsi::kSenseKey] & 0x0F;
      if (key == scsi::kSenseNotReady || key == scsi::kSenseUnitAttention) ready = false;
      return static_cast<i32>(n);
    }
    case CswVerdict::kReset: resetRecovery(); return usbstore::kFailRequestSense;
    case CswVerdict::kFailed:
    case CswVerdict::kOther: return usbstore::kFailRequestSense;
  }
  return usbstore::kFailRequestSense;
}

void UsbLunService::afterError(bool senseAllowed) {
  // The status wrapper that may still be on its way.
  u8* status = memErrorStatus->address();
  Mem::fill8(status, 0, bot::kCswSize);
  i32 r = bulkInChannel->read(status, bot::kCswSize);
  if (r < 0 || !bot::cswSignatureAccepted(status)) {
    resetRecovery();
    return;
  }
  u8 s = status[bot::kCswOffsetStatus];
  if (s == bot::kStatusFailed) {
    if (senseAllowed) requestSense(memSenseInfo->address());
  } else if (s == bot::kStatusPhaseError) {
    resetRecovery();
  }
}

void UsbLunService::resetRecovery() {
  if (recoveryCount == 2) return;
  ++recoveryCount;
  // Bulk-Only Mass Storage Reset, to the mass-storage interface.
  controlchannel->setup(bot::kRequestTypeClassInterfaceOut, bot::kRequestMassStorageReset, 0,
                        interfaceNumber, 0);
  controlchannel->read(nullptr, 0);
  u8* status = memErrorStatus->address();
  Mem::fill8(status, 0, bot::kCswSize);
  i32 r = bulkInChannel->read(status, bot::kCswSize);
  if (r < 0) {
    Mem::fill8(status, 0, bot::kCswSize);
    r = bulkInChannel->read(status, bot::kCswSize);
  }
  if (evaluateCsw(status, r) == CswVerdict::kFailed) requestSense(memSenseInfo->address());
  // The endpoints' halts survive the reset: they are cleared whatever the status read gave, or
  // a halted endpoint would fail every later command.
  clearHalt(bulkInChannel);
  clearHalt(bulkOutChannel);
  Thd::sleep(1000);
}

void UsbLunService::clearHalt(const Ref<UsbPipe>& pipe) {
  u16 endpoint = static_cast<u16>(pipe->direction() << 7 | pipe->endpointNumber());
  controlchannel->setup(bot::kRequestTypeStandardEndpointOut, bot::kRequestClearFeature,
                        bot::kFeatureEndpointHalt, endpoint, 0);
  controlchannel->read(nullptr, 0);
  pipe->reset();
}

i32 UsbLunService::inquiry(u8* buffer) {
  Mem::fill8(buffer, 0, scsi::kInquiryLength);
  return dataIn(cmdSCSIInquiry, buffer, scsi::kInquiryLength, usbstore::kFailInquiry);
}

i32 UsbLunService::readCapacityData(u8* buffer) {
  Mem::fill8(buffer, 0, scsi::kCapacity16Length);
  i32 r = dataIn(cmdSCSIGetCapacity, buffer, scsi::kCapacity10Length, usbstore::kFailReadCapacity);
  if (r < 0) return r;
  if (r < static_cast<i32>(scsi::kCapacity10Length)) return usbstore::kFailReadCapacity;
  if (scsi::get32be(buffer) == 0xFFFFFFFFu) {
    // The last block address does not fit 32 bits.
    Mem::fill8(buffer, 0, scsi::kCapacity16Length);
    r = dataIn(cmdSCSIGetCapacity16, buffer, scsi::kCapacity16Length, usbstore::kFailReadCapacity);
    if (r >= 0 && r < static_cast<i32>(scsi::kCapacity16Length)) return usbstore::kFailReadCapacity;
    return r;
  }
  // The (16) layout: an 8-byte address, then the length.
  u32 last = scsi::get32be(buffer), length = scsi::get32be(buffer + 4);
  scsi::put32be(buffer, 0);
  scsi::put32be(buffer + 4, last);
  scsi::put32be(buffer + 8, length);
  return r;
}

i32 UsbLunService::readCapacity() {
  i32 r = testUnitReady();
  if (r == usbstore::kFailUnitAttention) {
    r = testUnitReady();
  } else if (r == usbstore::kFailNotReady) {
    testUnitReady();
    r = testUnitReady();
  }
  if (r != 0) return r;
  u8* answer = memData->address();
  r = readCapacityData(answer);
  if (r < 0) {
    logLine("SCSI GETCAPACITY FAILED");
    return r;
  }
  u64 last = scsi::get64be(answer);
  u32 length = peripheralType == scsi::kPeripheralCdDvd ? 2048 : scsi::get32be(answer + 8);
  // A block must fit the data buffer (and be there at all), and the unit must have blocks.
  if (length == 0 || length > memData->size() || last == ~0ull) {
    logLine("SCSI GETCAPACITY FAILED");
    logHex("unusable capacity, block length = ", length);
    ready = false;
    return usbstore::kFailReadCapacity;
  }
  blockCount = last + 1;
  blockSize = length;
  ready = true;
  return 0;
}
