// A simulated USB mass-storage device: a Bulk-Only Transport device whose logical units keep
// their data on block devices (disk-image files, in-memory devices), attached to the host stack
// as its transport. It answers the class requests (Get Max LUN, Bulk-Only Mass Storage Reset),
// clears halted endpoints, and carries out INQUIRY, READ CAPACITY(10)/(16), REQUEST SENSE,
// READ/WRITE(10)/(16), TEST UNIT READY and START STOP UNIT as a device does: a command wrapper
// on the bulk OUT endpoint, the data phase, the status wrapper on the bulk IN endpoint, with the
// sense data of a failed command kept for REQUEST SENSE. A wrapper that is not valid halts both
// endpoints until a reset recovery; a medium that fails a read or write ends the data phase
// short with status 1 and a medium-error sense.
//
// Tests script faults (UsbSimFault) that the device plays when a command matches, and read the
// transcript: one event per transfer, set-up stage, halt clearing and reset, in the order they
// happened. Every operation is thread-safe; transfers of different threads never overlap in the
// device.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "svc/disk/blockdev.h"
#include "usb/usbhost.h"

// Bulk endpoint addresses of the simulated device.
inline constexpr u8 kUsbSimBulkIn = 0x81;
inline constexpr u8 kUsbSimBulkOut = 0x02;

struct UsbSimLun {
  // The medium; null: none inserted (a card reader's empty slot).
  Ref<BlockDev> medium;
  u8 peripheralType = 0;  // 5: CD/DVD
  // Raw INQUIRY text fields, blank-padded to 8, 16 and 4 bytes.
  std::string vendor = "TARVIK";
  std::string product = "Sim Stick";
  std::string revision = "1.00";
  // The unit answers "not ready" with this ASC/ASCQ until a START STOP UNIT starts it (ASC 0:
  // ready from the start).
  u8 notReadyAsc = 0;
  u8 notReadyAscq = 0;
};

struct UsbSimConfig {
  u8 interfaceNumber = 0;
  // Get Max LUN answers this (more units than lun holds answer "no medium").
  u8 maxLun = 0;
  std::vector<UsbSimLun> luns;
  Ref<String> serial;  // null: no serial-number text
};

struct UsbSimFault {
  enum Kind : u8 {
    kStallMaxLun,     // Get Max LUN stalls the control pipe
    kFailMaxLun,      // Get Max LUN fails with `value` (a negative UsbStatus)
    kCheckCondition,  // the command fails: status 1, sense key/asc/ascq, no data
    kPhaseError,      // the command ends with status 2 and no data
    kStatusValue,     // the command's data phase runs, its status byte is `value`
    kBadSignature,    // the status wrapper's signature is `value` ("XXXX" when 0)
    kNoStatus,        // the status phase delivers no byte (the wrapper is lost)
    kStallStatus,     // the status phase stalls the bulk IN endpoint (the wrapper is lost)
    kShortData,       // the data phase carries `value` bytes fewer; status 0, residue says so
    kStallData,       // the data phase stalls the endpoint at once; status 1 follows
    kHold,            // the data phase waits until release() or unplug
    kBlockLength,     // READ CAPACITY answers `value` as the block length
  };
  Kind kind = kCheckCondition;
  i32 opcode = -1;  // the SCSI operation code it matches; -1 any
  i32 lun = -1;     // the unit it matches; -1 any
  u32 times = 1;    // matching commands it acts on; 0 for ever
  u32 skip = 0;     // matching commands passed over first
  u32 value = 0;
  u8 senseKey = 0;
  u8 asc = 0;
  u8 ascq = 0;
};

struct UsbSimEvent {
  enum Kind : u8 {
    kSetup,      // a control request (bytes: the 8-byte set-up packet); result its answer
    kCommand,    // a command block wrapper on bulk OUT (bytes: the 31 bytes received)
    kDataIn,     // the data phase of a data-in command
    kDataOut,    // the data phase of a data-out command
    kStatus,     // a status wrapper sent (status, residue)
    kBulkIn,     // a bulk IN read with nothing to send, or on a halted endpoint
    kBulkOut,    // a bulk OUT write that was no valid command or data
    kClearHalt,  // an endpoint's halt cleared by the standard request (endpoint)
    kPipeReset,  // the host started an endpoint anew (its halt cleared too)
    kReset,      // a Bulk-Only Mass Storage Reset (value: the interface it named)
    kUnplug,
  };
  Kind kind = kSetup;
  u8 endpoint = 0;
  u8 lun = 0;
  u8 opcode = 0;     // the command in progress
  u32 requested = 0; // bytes the host offered or asked for
  i32 result = 0;    // what the transfer answered
  u8 status = 0;
  u32 residue = 0;
  u32 value = 0;
  std::vector<u8> bytes;
  std::string text() const;
};

class UsbSimStick : public Object, public virtual UsbTransport {
 public:
  static Ref<UsbSimStick> create(const UsbSimConfig& config);

  void addFault(const UsbSimFault& fault);
  void clearFaults();
  // A medium inserted into (or, with null, taken out of) a unit; the next command but INQUIRY
  // and REQUEST SENSE then reports the change (unit attention) once.
  void setMedium(u32 lun, const Ref<BlockDev>& medium);
  // Lets a held data phase go on.
  void release();
  // Whether a command is held in its data phase now.
  bool holding();
  // The device is pulled out: every transfer fails with kUsbNoDevice from now on.
  void unplug();

  std::vector<UsbSimEvent> transcript();
  std::string transcriptText();
  void clearTranscript();
  // The commands received (wrappers only), in order.
  std::vector<UsbSimEvent> commands();

  // UsbTransport
  std::vector<UsbInterfaceInfo> interfaces() override;
  Ref<String> serial() override { return config_.serial; }
  bool claim(u8 interfaceNumber) override { return interfaceNumber == config_.interfaceNumber; }
  i32 control(u8 requestType, u8 request, u16 value, u16 index, void* data, u16 length) override;
  i32 bulk(u8 endpointAddress, void* data, u32 length) override;
  i32 clearHalt(u8 endpointAddress) override;
  void disconnect() override { unplug(); }

 private:
  UsbSimStick() = default;
  enum Phase : u8 { kIdle, kDataInPhase, kDataOutPhase, kStatusPhase };
  struct Sense {
    u8 key = 0, asc = 0, ascq = 0;
  };
  struct Unit {
    UsbSimLun config;
    Sense sense;
    bool started = false;
    bool attention = false;
  };
  // Locked: the caller holds lock_.
  void recordLocked(UsbSimEvent e);
  UsbSimFault* matchLocked(u8 opcode, u8 lun);
  void executeLocked(const u8* cbw);
  void failLocked(u8 key, u8 asc, u8 ascq);
  void finishWriteLocked();
  i32 bulkInLocked(u8* data, u32 length, std::unique_lock<std::mutex>& g);
  i32 bulkOutLocked(const u8* data, u32 length);
  void resetStateLocked();

  UsbSimConfig config_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Unit> units_;
  std::vector<UsbSimFault> faults_;
  std::vector<UsbSimEvent> events_;
  bool unplugged_ = false;
  bool haltIn_ = false, haltOut_ = false;
  bool released_ = false;
  bool holding_ = false;

  // The command in progress.
  Phase phase_ = kIdle;
  u8 tag_[4] = {};
  u8 lun_ = 0, opcode_ = 0;
  u32 expected_ = 0;        // the wrapper's data transfer length
  std::vector<u8> data_;    // data-in bytes still to send, or data-out bytes received
  u32 sent_ = 0;            // data-in bytes sent so far
  u32 dataOutWanted_ = 0;   // data-out bytes the command takes
  u64 writeLba_ = 0;
  u8 status_ = 0;
  u32 residue_ = 0;
  i32 statusOverride_ = -1;  // a status byte in place of "passed"
  u32 signature_ = 0;        // the status wrapper's signature for this command
  bool badSignature_ = false, noStatus_ = false, stallStatus_ = false, hold_ = false;
};
