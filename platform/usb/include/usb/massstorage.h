// Wire formats of the USB Mass Storage Class with the Bulk-Only Transport and of the SCSI block
// and primary commands that travel over it: the command block wrapper (CBW), the command status
// wrapper (CSW), the class requests, and the command blocks, answers and sense data used here.
// The wrappers are little-endian; SCSI fields are big-endian. Host and simulated device alike
// read and write them through these offsets.
#pragma once
#include <cstddef>

#include "basekit/mem.h"

namespace bot {

// Interface class, subclass (SCSI transparent command set) and protocol (Bulk-Only).
inline constexpr u8 kInterfaceClassMassStorage = 0x08;
inline constexpr u8 kSubClassScsi = 0x06;
inline constexpr u8 kProtocolBulkOnly = 0x50;

// Class requests on the control pipe.
inline constexpr u8 kRequestTypeClassInterfaceIn = 0xA1;
inline constexpr u8 kRequestTypeClassInterfaceOut = 0x21;
inline constexpr u8 kRequestGetMaxLun = 0xFE;
inline constexpr u8 kRequestMassStorageReset = 0xFF;
// The standard request that clears an endpoint's halt.
inline constexpr u8 kRequestTypeStandardEndpointOut = 0x02;
inline constexpr u8 kRequestClearFeature = 0x01;
inline constexpr u16 kFeatureEndpointHalt = 0;

// Command block wrapper, 31 bytes.
#pragma pack(push, 1)
struct CommandBlockWrapper {
  u8 signature[4];           // 0: "USBC"
  u8 tag[4];                 // 4: echoed in the status wrapper
  u8 dataTransferLength[4];  // 8: bytes the host expects to move in the data phase
  u8 flags;                  // 12: 0x80 data in, 0x00 data out or none
  u8 lun;                    // 13: logical unit, bits 0-3
  u8 commandLength;          // 14: valid bytes of the command block, 1-16
  u8 command[16];            // 15: the SCSI command block
};
// Command status wrapper, 13 bytes.
struct CommandStatusWrapper {
  u8 signature[4];    // 0: "USBS"
  u8 tag[4];          // 4: the tag of the command block wrapper
  u8 dataResidue[4];  // 8: expected minus processed data bytes
  u8 status;          // 12: 0 passed, 1 failed, 2 phase error
};
#pragma pack(pop)
static_assert(sizeof(CommandBlockWrapper) == 31);
static_assert(offsetof(CommandBlockWrapper, dataTransferLength) == 8);
static_assert(offsetof(CommandBlockWrapper, lun) == 13);
static_assert(offsetof(CommandBlockWrapper, command) == 15);
static_assert(sizeof(CommandStatusWrapper) == 13);
static_assert(offsetof(CommandStatusWrapper, dataResidue) == 8);
static_assert(offsetof(CommandStatusWrapper, status) == 12);

inline constexpr u32 kCbwSize = sizeof(CommandBlockWrapper);
inline constexpr u32 kCswSize = sizeof(CommandStatusWrapper);
inline constexpr u32 kCbwOffsetLength = offsetof(CommandBlockWrapper, dataTransferLength);
inline constexpr u32 kCbwOffsetFlags = offsetof(CommandBlockWrapper, flags);
inline constexpr u32 kCbwOffsetLun = offsetof(CommandBlockWrapper, lun);
inline constexpr u32 kCbwOffsetCommandLength = offsetof(CommandBlockWrapper, commandLength);
inline constexpr u32 kCbwOffsetCommand = offsetof(CommandBlockWrapper, command);
inline constexpr u32 kCswOffsetTag = offsetof(CommandStatusWrapper, tag);
inline constexpr u32 kCswOffsetResidue = offsetof(CommandStatusWrapper, dataResidue);
inline constexpr u32 kCswOffsetStatus = offsetof(CommandStatusWrapper, status);

// Signatures as little-endian u32: "USBC", "USBS", and "USBU", which some devices send and hosts
// accept.
inline constexpr u32 kCbwSignature = 0x43425355;
inline constexpr u32 kCswSignature = 0x53425355;
inline constexpr u32 kCswSignatureAlt = 0x55425355;
inline constexpr u8 kCbwFlagDataIn = 0x80;

inline constexpr u8 kStatusPassed = 0;
inline constexpr u8 kStatusFailed = 1;
inline constexpr u8 kStatusPhaseError = 2;

inline bool cswSignatureAccepted(const u8* csw) {
  u32 s = le::get32(csw);
  return s == kCswSignature || s == kCswSignatureAlt;
}
}  // namespace bot

namespace scsi {

// Big-endian fields of command blocks and answers.
inline u32 get16be(const u8* p) { return static_cast<u32>(p[0] << 8 | p[1]); }
inline u32 get32be(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 |
         static_cast<u32>(p[2]) << 8 | p[3];
}
inline u64 get64be(const u8* p) { return u64{get32be(p)} << 32 | get32be(p + 4); }
inline void put16be(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
inline void put32be(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (24 - 8 * i));
}
inline void put64be(u8* p, u64 v) {
  put32be(p, static_cast<u32>(v >> 32));
  put32be(p + 4, static_cast<u32>(v));
}

// Operation codes.
inline constexpr u8 kTestUnitReady = 0x00;
inline constexpr u8 kRequestSense = 0x03;
inline constexpr u8 kInquiry = 0x12;
inline constexpr u8 kStartStopUnit = 0x1B;
inline constexpr u8 kReadCapacity10 = 0x25;
inline constexpr u8 kRead10 = 0x28;
inline constexpr u8 kWrite10 = 0x2A;
inline constexpr u8 kRead16 = 0x88;
inline constexpr u8 kWrite16 = 0x8A;
inline constexpr u8 kServiceActionIn16 = 0x9E;
inline constexpr u8 kServiceActionReadCapacity16 = 0x10;

// Command block fields of READ/WRITE(10) and (16): logical block address and transfer length.
inline constexpr u32 kCdb10Lba = 2;
inline constexpr u32 kCdb10Length = 7;
inline constexpr u32 kCdb16Lba = 2;
inline constexpr u32 kCdb16Length = 10;

// Standard INQUIRY data (36 bytes): peripheral device type in byte 0 bits 0-4, vendor 8-15,
// product 16-31, revision 32-35.
inline constexpr u32 kInquiryLength = 36;
inline constexpr u32 kInquiryVendor = 8;
inline constexpr u32 kInquiryProduct = 16;
inline constexpr u32 kInquiryRevision = 32;
inline constexpr u8 kPeripheralCdDvd = 5;

// READ CAPACITY(10): last logical block address and block length, 4 bytes each; (16): an 8-byte
// address and a 4-byte length.
inline constexpr u32 kCapacity10Length = 8;
inline constexpr u32 kCapacity16Length = 12;

// Fixed-format sense data (18 bytes): response code 0x70 in byte 0, sense key in byte 2 bits 0-3,
// additional length in byte 7, additional sense code in byte 12 and its qualifier in byte 13.
inline constexpr u32 kSenseLength = 18;
inline constexpr u32 kSenseKey = 2;
inline constexpr u32 kSenseAsc = 12;
inline constexpr u32 kSenseAscq = 13;

inline constexpr u8 kSenseNoSense = 0x0;
inline constexpr u8 kSenseNotReady = 0x2;
inline constexpr u8 kSenseMediumError = 0x3;
inline constexpr u8 kSenseIllegalRequest = 0x5;
inline constexpr u8 kSenseUnitAttention = 0x6;

// Additional sense codes used here.
inline constexpr u8 kAscLogicalUnitNotReady = 0x04;  // ASCQ 1 becoming ready, 2 needs a start
inline constexpr u8 kAscMediumNotPresent = 0x3A;
inline constexpr u8 kAscInvalidOpcode = 0x20;
inline constexpr u8 kAscLbaOutOfRange = 0x21;
inline constexpr u8 kAscMediumChanged = 0x28;
inline constexpr u8 kAscUnrecoveredReadError = 0x11;
inline constexpr u8 kAscWriteError = 0x0C;
}  // namespace scsi
