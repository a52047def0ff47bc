// The simulated Bulk-Only mass-storage device: the device side of the transport's state machine
// (command, data, status), the class requests and the SCSI commands over its units' media.
#include "usb/simstick.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text.h"
#include "usb/massstorage.h"

namespace {
using usbtext::cat;

// The most data one command moves (a host asking for more gets "invalid field").
constexpr u64 kMaxCommandBytes = 16u << 20;
// These two are additional sense codes; failLocked stores them with the illegal-request key, and
// the host fetches them with REQUEST SENSE.
constexpr u8 kAscInvalidField = 0x24;
constexpr u8 kAscLunNotSupported = 0x25;

// Upper-case hex, zero-padded to at least the given digits: hex(5, 2) gives "05". A u32 needs at
// most eight digits, so the buffer has room to spare for the widths used here.
std::string hex(u32 v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// Fills a fixed-width INQUIRY field without a terminating zero. Longer text is cut and shorter
// text is padded with spaces, so "AB" in a field of 4 becomes "AB" and two spaces.
void padded(u8* out, const std::string& text, u32 len) {
  for (u32 i = 0; i < len; ++i) out[i] = i < text.size() ? static_cast<u8>(text[i]) : ' ';
}

bool isRead(u8 op) { return op == scsi::kRead10 || op == scsi::kRead16; }
bool isWrite(u8 op) { return op == scsi::kWrite10 || op == scsi::kWrite16; }
}  // namespace

// The command and byte-count pieces are built before the switch because several kinds share them.
// In a "moved" piece the left number is what the host asked for and the right one is the result,
// which may be a negative error code.
std::string UsbSimEvent::text() const {
  std::string cmd = cat({"lun ", std::to_string(lun), " op ", hex(opcode, 2)});
  std::string moved = cat({std::to_string(requested), " -> ", std::to_string(result)});
  switch (kind) {
    case kSetup: {
      std::string s = "SETUP";
      for (u8 b : bytes) s.append(" ").append(hex(b, 2));
      return s.append(" -> ").append(std::to_string(result));
    }
    case kCommand: {
      // The size test keeps an event with too few recorded bytes from being read past its end;
      // such an event prints as "out".
      bool in = bytes.size() > bot::kCbwOffsetFlags && (bytes[bot::kCbwOffsetFlags] & 0x80);
      return cat({"CBW ", cmd, " len ", std::to_string(requested), in ? " in" : " out"});
    }
    case kDataIn: return cat({"DATA IN ", cmd, " ", moved});
    case kDataOut: return cat({"DATA OUT ", cmd, " ", moved});
    case kStatus:
      return cat({"CSW ", cmd, " status ", std::to_string(status), " residue ",
                  std::to_string(residue), " -> ", std::to_string(result)});
    case kBulkIn: return cat({"IN ", hex(endpoint, 2), " ", moved});
    case kBulkOut: return cat({"OUT ", hex(endpoint, 2), " ", moved});
    case kClearHalt: return cat({"CLEAR HALT ", hex(endpoint, 2)});
    case kPipeReset: return cat({"PIPE RESET ", hex(endpoint, 2)});
    case kReset: return cat({"RESET interface ", std::to_string(value)});
    case kUnplug: return "UNPLUG";
  }
  // Reached only by a kind that has no case above.
  return "?";
}

// Returns null when maxLun is over 15, because bulkOutLocked takes only four bits of LUN from a
// command wrapper, or when memory runs out.
Ref<UsbSimStick> UsbSimStick::create(const UsbSimConfig& config) {
  if (config.maxLun > 15) return nullptr;
  Ref<UsbSimStick> s(new (std::nothrow) UsbSimStick());
  if (!s) return nullptr;
  s->config_ = config;
  // maxLun is the highest unit number, not a count: a value of 1 makes two units, 0 and 1.
  s->units_.resize(u32{config.maxLun} + 1);
  for (u32 i = 0; i < s->units_.size(); ++i) {
    // Configured units beyond maxLun are ignored, and units without a configuration keep the
    // default one.
    if (i < config.luns.size()) s->units_[i].config = config.luns[i];
    // A unit given a not-ready code begins stopped and reports that code until a START STOP UNIT
    // command with the start bit arrives.
    s->units_[i].started = s->units_[i].config.notReadyAsc == 0;
  }
  return s;
}

void UsbSimStick::addFault(const UsbSimFault& fault) {
  std::lock_guard<std::mutex> g(lock_);
  faults_.push_back(fault);
}

void UsbSimStick::clearFaults() {
  std::lock_guard<std::mutex> g(lock_);
  faults_.clear();
}

// Swaps the medium and raises the unit's attention flag, so the next command other than INQUIRY or
// REQUEST SENSE fails once with "medium changed". An unknown unit number is ignored.
void UsbSimStick::setMedium(u32 lun, const Ref<BlockDev>& medium) {
  std::lock_guard<std::mutex> g(lock_);
  if (lun >= units_.size()) return;
  units_[lun].config.medium = medium;
  units_[lun].attention = true;
}

// Lets a held data read go on. The flag stays set until a held read consumes it, so a release that
// comes before the hold takes effect is not lost: the next held read then passes straight through.
void UsbSimStick::release() {
  std::lock_guard<std::mutex> g(lock_);
  released_ = true;
  cv_.notify_all();
}

// True while a bulk read is parked in bulkInLocked. A test can poll this before it calls release
// or unplug, since the parked read gives up the lock while it waits.
bool UsbSimStick::holding() {
  std::lock_guard<std::mutex> g(lock_);
  return holding_;
}

// Final and recorded once: later calls return early. Waking the condition variable makes a held
// read return kUsbNoDevice instead of waiting for a release.
void UsbSimStick::unplug() {
  std::lock_guard<std::mutex> g(lock_);
  if (unplugged_) return;
  unplugged_ = true;
  UsbSimEvent e;
  e.kind = UsbSimEvent::kUnplug;
  recordLocked(e);
  cv_.notify_all();
}

std::vector<UsbSimEvent> UsbSimStick::transcript() {
  std::lock_guard<std::mutex> g(lock_);
  return events_;
}

std::string UsbSimStick::transcriptText() {
  std::string s;
  // transcript() takes the lock itself and returns a copy, so the texts are built without holding
  // the lock. Taking lock_ here as well would deadlock, as the mutex is not recursive.
  for (const UsbSimEvent& e : transcript()) s += e.text() + "\n";
  return s;
}

void UsbSimStick::clearTranscript() {
  std::lock_guard<std::mutex> g(lock_);
  events_.clear();
}

// Keeps only the valid command wrappers, in the order received; a malformed wrapper is recorded as
// kBulkOut and does not appear here.
std::vector<UsbSimEvent> UsbSimStick::commands() {
  std::vector<UsbSimEvent> out;
  for (const UsbSimEvent& e : transcript())
    if (e.kind == UsbSimEvent::kCommand) out.push_back(e);
  return out;
}

// Needs no lock: create fills config_ before the object is handed out, and the methods here only
// read it afterwards.
std::vector<UsbInterfaceInfo> UsbSimStick::interfaces() {
  UsbInterfaceInfo i;
  i.number = config_.interfaceNumber;
  i.interfaceClass = bot::kInterfaceClassMassStorage;
  i.subClass = bot::kSubClassScsi;
  i.protocol = bot::kProtocolBulkOnly;
  i.endpoints = {{kUsbSimBulkIn, kUsbTransferBulk, 512}, {kUsbSimBulkOut, kUsbTransferBulk, 512}};
  return {i};
}

// The caller must hold lock_. Command, data and status events are stamped with the current
// command's unit and opcode, so bulkOutLocked has to set lun_ and opcode_ before it records a new
// command.
void UsbSimStick::recordLocked(UsbSimEvent e) {
  if (e.kind == UsbSimEvent::kDataIn || e.kind == UsbSimEvent::kDataOut ||
      e.kind == UsbSimEvent::kStatus || e.kind == UsbSimEvent::kCommand) {
    e.lun = lun_;
    e.opcode = opcode_;
  }
  events_.push_back(std::move(e));
}

namespace {
// A separate marker is needed because a times value of 0 means "without limit", so a used-up fault
// cannot simply count down to 0.
constexpr u32 kSpent = 0xFFFFFFFFu;  // a fault whose times are used up

// These faults act on the GET MAX LUN request. Keeping them apart from command faults stops SCSI
// commands from using up their skips and times.
bool isControlFault(const UsbSimFault& f) {
  return f.kind == UsbSimFault::kStallMaxLun || f.kind == UsbSimFault::kFailMaxLun;
}

// Whether the fault acts on this match (counting its skips and times down).
bool take(UsbSimFault& f) {
  if (f.times == kSpent) return false;
  // Skips are used up before times. With skip 2 and times 1, the first two matches pass untouched,
  // the third is faulted and all later ones pass again.
  if (f.skip) {
    --f.skip;
    return false;
  }
  if (f.times == 1) f.times = kSpent;
  else if (f.times > 1) --f.times;
  return true;
}
}  // namespace

// Finds the first fault in insertion order that acts on this command; a negative opcode or lun in
// the fault matches any. A match that is still skipping counts down and the search goes on, while
// faults after the acting one are not counted. The pointer is into faults_, so it is good only
// while the lock is held and the list unchanged.
UsbSimFault* UsbSimStick::matchLocked(u8 opcode, u8 lun) {
  for (UsbSimFault& f : faults_) {
    if (isControlFault(f)) continue;
    if ((f.opcode >= 0 && f.opcode != opcode) || (f.lun >= 0 && f.lun != lun)) continue;
    if (take(f)) return &f;
  }
  return nullptr;
}

// Answers three class or standard requests and stalls all others. The setup is recorded in each
// case, even after an unplug, and a request that changed the state adds a second event behind it.
i32 UsbSimStick::control(u8 requestType, u8 request, u16 value, u16 index, void* data,
                         u16 length) {
  std::lock_guard<std::mutex> g(lock_);
  UsbSimEvent e;
  e.kind = UsbSimEvent::kSetup;
  // The eight setup bytes in wire order, with 16-bit fields low byte first: a value of 0x1234 is
  // stored as 34 12.
  e.bytes = {requestType, request, static_cast<u8>(value), static_cast<u8>(value >> 8),
             static_cast<u8>(index), static_cast<u8>(index >> 8), static_cast<u8>(length),
             static_cast<u8>(length >> 8)};
  i32 result = kUsbStall;
  UsbSimEvent after;  // what the request did, recorded after it
  if (unplugged_) {
    result = kUsbNoDevice;
  } else if (requestType == bot::kRequestTypeClassInterfaceIn &&
             request == bot::kRequestGetMaxLun && value == 0 &&
             index == config_.interfaceNumber && length >= 1 && data) {
    result = 1;
    for (UsbSimFault& f : faults_) {
      if (!isControlFault(f) || !take(f)) continue;
      // A failing fault makes its value the transfer's result. The data byte is written only if
      // the result is still 1, so a fault that returns 0 leaves the host's buffer untouched.
      result = f.kind == UsbSimFault::kStallMaxLun ? kUsbStall : static_cast<i32>(f.value);
      break;
    }
    if (result == 1) static_cast<u8*>(data)[0] = config_.maxLun;
  } else if (requestType == bot::kRequestTypeClassInterfaceOut &&
             request == bot::kRequestMassStorageReset && value == 0 &&
             index == config_.interfaceNumber && length == 0) {
    // The transport starts anew; halted endpoints stay halted.
    resetStateLocked();
    result = 0;
    after.kind = UsbSimEvent::kReset;
    after.value = index;
  } else if (requestType == bot::kRequestTypeStandardEndpointOut &&
             request == bot::kRequestClearFeature && value == bot::kFeatureEndpointHalt &&
             (index == kUsbSimBulkIn || index == kUsbSimBulkOut) && length == 0) {
    (index == kUsbSimBulkIn ? haltIn_ : haltOut_) = false;
    result = 0;
    after.kind = UsbSimEvent::kClearHalt;
    after.endpoint = static_cast<u8>(index);
  }
  e.result = result;
  events_.push_back(std::move(e));
  // A kind other than kSetup marks that a request above filled in the second event.
  if (after.kind != UsbSimEvent::kSetup) events_.push_back(std::move(after));
  return result;
}

// Clears the same halt flags as the CLEAR FEATURE request in control, but records kPipeReset, so a
// transcript shows which way the host took. The transport phase does not change.
i32 UsbSimStick::clearHalt(u8 endpointAddress) {
  std::lock_guard<std::mutex> g(lock_);
  if (unplugged_) return kUsbNoDevice;
  if (endpointAddress != kUsbSimBulkIn && endpointAddress != kUsbSimBulkOut) return kUsbInvalid;
  (endpointAddress == kUsbSimBulkIn ? haltIn_ : haltOut_) = false;
  UsbSimEvent c;
  c.kind = UsbSimEvent::kPipeReset;
  c.endpoint = endpointAddress;
  events_.push_back(std::move(c));
  return 0;
}

// Drops the command in progress and makes the device expect a new wrapper. Unit state such as
// sense, attention and started is kept, and the per-command fault switches are cleared later by
// executeLocked.
void UsbSimStick::resetStateLocked() {
  phase_ = kIdle;
  data_.clear();
  sent_ = 0;
  dataOutWanted_ = 0;
}

// The lock is passed on to bulkInLocked because a held read must give it up while it waits; bulk
// OUT transfers do not wait.
i32 UsbSimStick::bulk(u8 endpointAddress, void* data, u32 length) {
  std::unique_lock<std::mutex> g(lock_);
  if (unplugged_) return kUsbNoDevice;
  if (endpointAddress == kUsbSimBulkIn) return bulkInLocked(static_cast<u8*>(data), length, g);
  if (endpointAddress == kUsbSimBulkOut) return bulkOutLocked(static_cast<const u8*>(data), length);
  return kUsbInvalid;
}

// What arriving bytes mean depends on the phase: a command wrapper when idle, write data in the
// data-out phase, and an error otherwise. A halted endpoint refuses them before the phase is
// looked at.
i32 UsbSimStick::bulkOutLocked(const u8* data, u32 length) {
  UsbSimEvent e;
  e.endpoint = kUsbSimBulkOut;
  e.requested = length;
  if (haltOut_) {
    e.kind = UsbSimEvent::kBulkOut;
    e.result = kUsbStall;
    recordLocked(e);
    return kUsbStall;
  }
  if (phase_ == kIdle) {
    // The length is tested first, so the signature is not read from a buffer that is too short.
    if (length != bot::kCbwSize || le::get32(data) != bot::kCbwSignature) {
      // Not a valid command block wrapper: both endpoints halt until a reset recovery.
      haltIn_ = haltOut_ = true;
      e.kind = UsbSimEvent::kBulkOut;
      // The bad wrapper itself counts as received. The host sees the stall on its next bulk
      // transfer, in either direction.
      e.result = static_cast<i32>(length);
      e.bytes.assign(data, data + std::min<u32>(length, 64));
      recordLocked(e);
      return static_cast<i32>(length);
    }
    // Four bits allow units up to 15, which may be more than exist; executeLocked and failLocked
    // therefore check the number against units_.
    lun_ = data[bot::kCbwOffsetLun] & 0x0F;
    opcode_ = data[bot::kCbwOffsetCommand];
    e.kind = UsbSimEvent::kCommand;
    e.requested = le::get32(data + bot::kCbwOffsetLength);
    e.result = static_cast<i32>(length);
    e.bytes.assign(data, data + bot::kCbwSize);
    recordLocked(e);
    executeLocked(data);
    return static_cast<i32>(length);
  }
  if (phase_ == kDataOutPhase) {
    // Takes no more than the command still wants. With 1024 bytes wanted and 512 received, a
    // transfer of 1024 takes 512, returns 512 and finishes the write.
    u32 take = std::min<u32>(length, dataOutWanted_ - static_cast<u32>(data_.size()));
    data_.insert(data_.end(), data, data + take);
    e.kind = UsbSimEvent::kDataOut;
    e.result = static_cast<i32>(take);
    recordLocked(e);
    if (data_.size() == dataOutWanted_) finishWriteLocked();
    return static_cast<i32>(take);
  }
  // Data sent while the device has data or status to send: it halts the endpoint.
  haltOut_ = true;
  e.kind = UsbSimEvent::kBulkOut;
  e.result = kUsbStall;
  recordLocked(e);
  return kUsbStall;
}

i32 UsbSimStick::bulkInLocked(u8* data, u32 length, std::unique_lock<std::mutex>& g) {
  UsbSimEvent e;
  e.endpoint = kUsbSimBulkIn;
  e.requested = length;
  // A held data read parks here once; hold_ is cleared first, so later reads of the same command
  // go through. The wait releases the lock, and a reset may change phase and halt meanwhile. That
  // is why both are examined only after it.
  if (!haltIn_ && phase_ == kDataInPhase && hold_) {
    hold_ = false;
    holding_ = true;
    cv_.wait(g, [&] { return released_ || unplugged_; });
    holding_ = false;
    released_ = false;
    if (unplugged_) return kUsbNoDevice;
  }
  if (haltIn_) {
    e.kind = UsbSimEvent::kBulkIn;
    e.result = kUsbStall;
    recordLocked(e);
    return kUsbStall;
  }
  if (phase_ == kDataInPhase) {
    u32 left = static_cast<u32>(data_.size()) - sent_;
    // The host may collect the data in several reads. If 36 bytes are ready, a read of 512 gets 36
    // and moves the phase to status. If none are ready, the first read returns 0 bytes and also
    // moves on.
    u32 n = std::min(length, left);
    if (n) std::memcpy(data, data_.data() + sent_, n);
    sent_ += n;
    if (sent_ == data_.size()) phase_ = kStatusPhase;
    e.kind = UsbSimEvent::kDataIn;
    e.result = static_cast<i32>(n);
    recordLocked(e);
    return static_cast<i32>(n);
  }
  if (phase_ == kStatusPhase) {
    // The status is used up by this read whatever happens below, including a stall or a buffer
    // that is too short. A further read then finds the idle phase and times out.
    phase_ = kIdle;
    if (noStatus_ || stallStatus_) {
      if (stallStatus_) haltIn_ = true;
      e.kind = UsbSimEvent::kBulkIn;
      e.result = stallStatus_ ? kUsbStall : 0;
      recordLocked(e);
      return e.result;
    }
    // The override replaces only a passed status, so a command that really failed keeps its own.
    if (statusOverride_ >= 0 && status_ == bot::kStatusPassed)
      status_ = static_cast<u8>(statusOverride_);
    u8 csw[bot::kCswSize];
    le::put32(csw, badSignature_ ? signature_ : bot::kCswSignature);
    // The tag is echoed byte for byte from the command wrapper, which is how the host pairs a
    // status with its command.
    std::memcpy(csw + bot::kCswOffsetTag, tag_, 4);
    le::put32(csw + bot::kCswOffsetResidue, residue_);
    csw[bot::kCswOffsetStatus] = status_;
    e.kind = UsbSimEvent::kStatus;
    e.status = status_;
    e.residue = residue_;
    if (length < bot::kCswSize) {
      e.result = kUsbOverflow;
      recordLocked(e);
      return kUsbOverflow;
    }
    std::memcpy(data, csw, bot::kCswSize);
    e.result = static_cast<i32>(bot::kCswSize);
    recordLocked(e);
    return e.result;
  }
  // Nothing to send: the host would wait for its time-out.
  e.kind = UsbSimEvent::kBulkIn;
  e.result = kUsbTimeout;
  recordLocked(e);
  return kUsbTimeout;
}

// Stores the sense for a later REQUEST SENSE, provided the unit exists, and drops prepared data,
// so the residue computed afterwards covers the whole expected length.
void UsbSimStick::failLocked(u8 key, u8 asc, u8 ascq) {
  if (lun_ < units_.size()) units_[lun_].sense = {key, asc, ascq};
  status_ = bot::kStatusFailed;
  data_.clear();
}

// Runs one command up to the point where data or status can flow. It clears what the last command
// left, applies a matching fault, carries out the SCSI operation, then picks the next phase and
// the residue. Reads are finished here, while writes only note their target and wait for
// finishWriteLocked.
void UsbSimStick::executeLocked(const u8* cbw) {
  std::memcpy(tag_, cbw + 4, 4);
  expected_ = le::get32(cbw + bot::kCbwOffsetLength);
  bool hostIn = (cbw[bot::kCbwOffsetFlags] & bot::kCbwFlagDataIn) != 0;
  const u8* cdb = cbw + bot::kCbwOffsetCommand;
  u8 op = cdb[0];
  data_.clear();
  sent_ = 0;
  dataOutWanted_ = 0;
  status_ = bot::kStatusPassed;
  residue_ = 0;
  badSignature_ = noStatus_ = stallStatus_ = hold_ = false;
  statusOverride_ = -1;
  bool stallData = false, dataOut = false;
  u32 shortBy = 0;
  u32 blockLength = 0;
  bool blockLengthSet = false;

  UsbSimFault* f = matchLocked(op, lun_);
  // Works on a copy, with a default one when nothing matched, so the code further down can read
  // the fault's fields without testing the pointer.
  UsbSimFault fault = f ? *f : UsbSimFault();
  bool faulted = f != nullptr;
  bool failedEarly = false;
  if (faulted) {
    switch (fault.kind) {
      case UsbSimFault::kCheckCondition:
        failLocked(fault.senseKey, fault.asc, fault.ascq);
        failedEarly = true;
        break;
      case UsbSimFault::kPhaseError:
        status_ = bot::kStatusPhaseError;
        failedEarly = true;
        break;
      case UsbSimFault::kBadSignature:
        badSignature_ = true;
        // A fault value of 0 selects a built-in wrong signature.
        signature_ = fault.value ? fault.value : 0x58585858u;
        break;
      case UsbSimFault::kNoStatus: noStatus_ = true; break;
      case UsbSimFault::kStallStatus: stallStatus_ = true; break;
      case UsbSimFault::kShortData: shortBy = fault.value; break;
      case UsbSimFault::kStallData: stallData = true; break;
      case UsbSimFault::kHold: hold_ = true; break;
      case UsbSimFault::kBlockLength:
        blockLength = fault.value;
        blockLengthSet = true;
        break;
      default: break;
    }
  }

  Unit* unit = lun_ < units_.size() ? &units_[lun_] : nullptr;
  if (!failedEarly) {
    if (!unit) {
      failLocked(scsi::kSenseIllegalRequest, kAscLunNotSupported, 0);
    } else if (unit->attention && op != scsi::kInquiry && op != scsi::kRequestSense) {
      // Attention is reported once, then cleared; the host is expected to repeat the command.
      unit->attention = false;
      failLocked(scsi::kSenseUnitAttention, scsi::kAscMediumChanged, 0);
    } else {
      Ref<BlockDev> medium = unit->config.medium;
      u32 bs = medium ? medium->blockSize() : 0;
      u64 blocks = medium ? medium->blockCount() : 0;
      // Commands that need the medium and a started unit.
      bool needsMedium = op == scsi::kTestUnitReady || op == scsi::kReadCapacity10 ||
                         op == scsi::kServiceActionIn16 || isRead(op) || isWrite(op);
      // A medium with block size 0 counts as absent, which also protects the division by the block
      // size in finishWriteLocked.
      if (needsMedium && (!medium || bs == 0)) {
        failLocked(scsi::kSenseNotReady, scsi::kAscMediumNotPresent, 0);
      } else if (needsMedium && !unit->started) {
        failLocked(scsi::kSenseNotReady, unit->config.notReadyAsc, unit->config.notReadyAscq);
      } else if (op == scsi::kTestUnitReady) {
        // passed
      } else if (op == scsi::kRequestSense) {
        data_.assign(scsi::kSenseLength, 0);
        data_[0] = 0x70;
        data_[scsi::kSenseKey] = unit->sense.key;
        data_[7] = 10;
        data_[scsi::kSenseAsc] = unit->sense.asc;
        data_[scsi::kSenseAscq] = unit->sense.ascq;
        // Cut to the allocation length in the command. The sense is cleared by being read, even if
        // the host asked for only part of it.
        data_.resize(std::min<u32>(scsi::kSenseLength, cdb[4]));
        unit->sense = Sense();
      } else if (op == scsi::kInquiry) {
        data_.assign(scsi::kInquiryLength, 0);
        data_[0] = unit->config.peripheralType & 0x1F;
        data_[1] = 0x80;  // removable
        data_[2] = 0x02;
        data_[3] = 0x02;
        // The additional length counts the bytes after this one: 31 for a reply of 36.
        data_[4] = scsi::kInquiryLength - 5;
        padded(&data_[scsi::kInquiryVendor], unit->config.vendor, 8);
        padded(&data_[scsi::kInquiryProduct], unit->config.product, 16);
        padded(&data_[scsi::kInquiryRevision], unit->config.revision, 4);
        data_.resize(std::min<u32>(scsi::kInquiryLength, cdb[4]));
      } else if (op == scsi::kStartStopUnit) {
        if (cdb[4] & 1) unit->started = true;
      } else if (op == scsi::kReadCapacity10) {
        data_.assign(scsi::kCapacity10Length, 0);
        u64 last = blocks - 1;
        // READ CAPACITY reports the last block's address, not the count. An address too large for
        // 32 bits is given as 0xFFFFFFFF, which tells the host to use the 16-byte form.
        scsi::put32be(&data_[0], last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(last));
        // A block-length fault changes only the reported size; reads and writes go on using the
        // medium's own.
        scsi::put32be(&data_[4], blockLengthSet ? blockLength : bs);
      } else if (op == scsi::kServiceActionIn16 &&
                 (cdb[1] & 0x1F) == scsi::kServiceActionReadCapacity16) {
        data_.assign(32, 0);
        scsi::put64be(&data_[0], blocks - 1);
        scsi::put32be(&data_[8], blockLengthSet ? blockLength : bs);
        data_.resize(std::min<u32>(32, scsi::get32be(cdb + 10)));
      } else if (isRead(op) || isWrite(op)) {
        bool ten = op == scsi::kRead10 || op == scsi::kWrite10;
        u64 lba = ten ? scsi::get32be(cdb + scsi::kCdb10Lba) : scsi::get64be(cdb + scsi::kCdb16Lba);
        u32 count = ten ? scsi::get16be(cdb + scsi::kCdb10Length)
                        : scsi::get32be(cdb + scsi::kCdb16Length);
        // Widened before multiplying, because a 32-bit count times the block size can pass 32
        // bits.
        u64 bytes = u64{count} * bs;
        // Compared by subtraction so that lba + count cannot overflow. With 100 blocks, lba 98 and
        // count 3 fail because 3 is more than the 2 left.
        if (lba > blocks || count > blocks - lba) {
          failLocked(scsi::kSenseIllegalRequest, scsi::kAscLbaOutOfRange, 0);
        } else if (bytes > kMaxCommandBytes || bytes > expected_ || hostIn != isRead(op)) {
          // The host expects less than the command moves, or the other direction.
          if (bytes > kMaxCommandBytes) failLocked(scsi::kSenseIllegalRequest, kAscInvalidField, 0);
          else status_ = bot::kStatusPhaseError;
        } else if (isRead(op)) {
          data_.assign(bytes, 0);
          u32 got = count ? medium->read(lba, count, data_.data()) : 0;
          if (got < count) {
            // Blocks read before the error are still sent. If 5 of 8 blocks of 512 bytes were
            // read, 2560 bytes go out, and with 4096 expected the residue is 1536.
            data_.resize(u64{got} * bs);
            unit->sense = {scsi::kSenseMediumError, scsi::kAscUnrecoveredReadError, 0};
            status_ = bot::kStatusFailed;
          }
        } else {
          dataOut = true;
          dataOutWanted_ = static_cast<u32>(bytes);
          writeLba_ = lba;
        }
      } else {
        failLocked(scsi::kSenseIllegalRequest, scsi::kAscInvalidOpcode, 0);
      }
    }
  }
  if (faulted && fault.kind == UsbSimFault::kStatusValue)
    statusOverride_ = static_cast<i32>(fault.value);

  if (dataOut) {
    phase_ = expected_ ? kDataOutPhase : kStatusPhase;
    // The part of the host's length that the command will not take: 4096 expected for a write of
    // 2048 leaves 2048.
    residue_ = expected_ - dataOutWanted_;
    if (stallData) {
      haltOut_ = true;
      status_ = bot::kStatusFailed;
      phase_ = kStatusPhase;
      residue_ = expected_;
    }
    return;
  }
  if (!hostIn && expected_ > 0) {
    // Data offered for a command that takes none: the device takes and drops it.
    dataOut = true;
    // This also catches a write that was refused above: its data is drained first, and the host
    // then reads the failed status. The all-ones address tells finishWriteLocked to write nothing.
    dataOutWanted_ = expected_;
    writeLba_ = ~0ull;
    phase_ = kDataOutPhase;
    residue_ = expected_;
    return;
  }
  // The host never gets more than it announced. A short-data fault then cuts the end: 512 bytes
  // less 100 sends 412 with a residue of 100.
  if (data_.size() > expected_) data_.resize(expected_);
  if (shortBy) data_.resize(data_.size() > shortBy ? data_.size() - shortBy : 0);
  residue_ = expected_ - static_cast<u32>(data_.size());
  phase_ = expected_ ? kDataInPhase : kStatusPhase;
  if (stallData && expected_) {
    haltIn_ = true;
    data_.clear();
    // The fault's own sense is used if it has a key; otherwise the stall is explained as an
    // unrecovered read error.
    if (unit) unit->sense = {fault.senseKey ? fault.senseKey : scsi::kSenseMediumError,
                             fault.senseKey ? fault.asc : scsi::kAscUnrecoveredReadError,
                             fault.ascq};
    status_ = bot::kStatusFailed;
    residue_ = expected_;
    phase_ = kStatusPhase;
  }
}

// Called once all wanted data has arrived. The phase moves to status first, so dropped data and
// failed writes also end with a status the host can read.
void UsbSimStick::finishWriteLocked() {
  phase_ = kStatusPhase;
  if (writeLba_ == ~0ull || status_ != bot::kStatusPassed) return;
  Unit& unit = units_[lun_];
  u32 bs = unit.config.medium->blockSize();
  u32 count = static_cast<u32>(data_.size() / bs);
  u32 got = count ? unit.config.medium->write(writeLba_, count, data_.data()) : 0;
  if (got < count) {
    unit.sense = {scsi::kSenseMediumError, scsi::kAscWriteError, 0};
    status_ = bot::kStatusFailed;
    // Only blocks the medium accepted count as moved: 5 of 8 blocks of 512 bytes, with 4096
    // expected, leave 1536.
    residue_ = expected_ - got * bs;
  }
}
