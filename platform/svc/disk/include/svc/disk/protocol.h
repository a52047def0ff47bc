// The block-device service protocol: what a client of a named block device and the service
// behind the name exchange. Every service speaks it: svc.disk's own service of published
// BlockDevice objects, svc.usbstore's logical units and hostdisk's drives; svc.disk's BlockDev
// client speaks it to all of them. This header is the one definition of the request codes, the
// flag bits, the argument and reply layouts, the service names, the shared-memory rules and the
// identification block. It depends on basekit only.
//
// A request is one channel message: the request code (BlockDevRequest) and the arguments,
// little-endian and packed without gaps. The reply carries a u32 result and the payload. A
// request with a code outside the table, or arguments cut short, gets a reply whose result was
// never set.
//
//   code  request      arguments                               result / reply payload
//   0     blockCount   -                                       1 and u64 blocks; 0, no payload
//   1     blockSize    -                                       bytes per block; 0 when unknown
//   2     read         u64 first, u32 count                    blocks read / their bytes
//   3     write        u64 first, u32 count, count blocks      blocks written
//   4     info         -                                       1 / eight texts (String form)
//   5     setMemory    u32 PMem handle                         1 attached, 0 none attached
//   6     readMem      u64 first, u32 count, u32 byte offset   blocks read into the memory
//   7     writeMem     u64 first, u32 count, u32 byte offset   blocks written from the memory
//   8     flags        -                                       current flags
//   9     setFlags     u32 value                               what the device answers
//   10    flagMask     -                                       bits setFlags may change
//   11    maxTransfer  -                                       largest transfer
//   12    serviceFlag  -                                       1
#pragma once
#include "basekit/mem.h"
#include "basekit/string.h"

// Device flag bits.
enum BlockDevFlag : u32 {
  // A pause before each bulk transfer (USB units: 5 ms); the one bit setFlags changes on them.
  kFlagSlow = 0x1000000,
  // Host drives: exclusive use of the drive while set.
  kFlagLock = 0x2000000,
  // Host drives: the host reads the drive anew.
  kFlagUpdate = 0x4000000,
  // Host drives: the host volume is dismounted.
  kFlagDismount = 0x8000000,
};

// The request codes.
enum BlockDevRequest : u32 {
  kReqBlockCount = 0,
  kReqBlockSize = 1,
  kReqRead = 2,
  kReqWrite = 3,
  kReqInfo = 4,
  kReqSetMemory = 5,
  kReqReadMem = 6,
  kReqWriteMem = 7,
  kReqFlags = 8,
  kReqSetFlags = 9,
  kReqFlagMask = 10,
  kReqMaxTransfer = 11,
  kReqServiceFlag = 12,
};
inline constexpr u32 kReqLast = kReqServiceFlag;

// The eight texts of the info reply, in their order.
enum BlockDevInfoText : u32 {
  kInfoController = 0,
  kInfoChannel = 1,
  kInfoDevice = 2,
  kInfoLun = 3,
  kInfoName = 4,
  kInfoSerial = 5,
  kInfoVendor = 6,
  kInfoFirmware = 7,
};
inline constexpr u32 kInfoTextCount = 8;
// The longest info text a client takes.
inline constexpr u32 kInfoTextMax = 4096;

// The block number that is no data block: a read of it answers the identification block.
inline constexpr u64 kIdentifyBlock = 0xFFFFFFFFFFFFFFFFull;
inline constexpr u32 kIdentifyBytes = 512;

// The most data one read reply or one write request carries; a client splits larger transfers
// and a service cuts a read to it.
inline constexpr u32 kMaxMessageData = 16u << 20;

// What the services answer.
inline constexpr u32 kServiceFlagValue = 1;
// USB logical units: flags at the start (bits 0x1 and 0x2, never changed), the mask, and the
// largest transfer.
inline constexpr u32 kUsbUnitInitialFlags = 3;
inline constexpr u32 kUsbUnitFlagMask = kFlagSlow;
inline constexpr u32 kUsbUnitMaxTransfer = 65536;
// Host drives: the mask and the largest transfer.
inline constexpr u32 kHostDriveFlagMask = kFlagLock;
inline constexpr u32 kHostDriveMaxTransfer = 256;

namespace blockdev_proto {

// Arguments of read and write (the data of a write follows them).
struct TransferArgs {
  u64 first = 0;
  u32 count = 0;
};
inline constexpr u32 kTransferArgsSize = 12;

// Arguments of readMem and writeMem.
struct MemArgs {
  u64 first = 0;
  u32 count = 0;
  u32 offset = 0;
};
inline constexpr u32 kMemArgsSize = 16;

// The one u32 argument of setMemory and setFlags.
inline constexpr u32 kValueArgSize = 4;

inline void put(u8* out, const TransferArgs& a) {
  le::put64(out, a.first);
  le::put32(out + 8, a.count);
}
inline TransferArgs getTransfer(const u8* in) { return {le::get64(in), le::get32(in + 8)}; }
inline void put(u8* out, const MemArgs& a) {
  le::put64(out, a.first);
  le::put32(out + 8, a.count);
  le::put32(out + 12, a.offset);
}
inline MemArgs getMem(const u8* in) {
  return {le::get64(in), le::get32(in + 8), le::get32(in + 12)};
}

// Whether a write request of payloadSize bytes carries exactly count blocks of blockSize after
// its arguments. Anything else is refused whole: nothing is written.
inline bool writeCarriesData(u32 payloadSize, u32 count, u32 blockSize) {
  return u64{payloadSize} == kTransferArgsSize + u64{count} * blockSize;
}

// Shared memory. A client attaches a PMem block by its handle (setMemory); the service keeps it
// for that client's connection only, until the next setMemory replaces it (a handle that does
// not open leaves none attached). readMem and writeMem name a byte offset into it; a transfer
// never runs past its end: the number of whole blocks that fit from the offset, computed in
// 64 bits (0 when the offset lies at or past the end or the block size is 0).
inline u64 blocksInMemory(u64 memorySize, u32 offset, u32 blockSize) {
  if (blockSize == 0 || offset >= memorySize) return 0;
  return (memorySize - offset) / blockSize;
}
// Whether all count blocks fit in the memory from the offset.
inline bool fitsInMemory(u64 memorySize, u32 offset, u32 count, u32 blockSize) {
  return blockSize != 0 && u64{offset} + u64{count} * blockSize <= memorySize;
}

// The identification block of a USB logical unit: 512 zero bytes but for the cylinder, head and
// sector-per-track words of an ATA identify block for 16 heads and 63 sectors per track (words 1,
// 3 and 6, little-endian); the cylinders are blockCount / 1008, at most 65535.
inline void fillUsbIdentifyBlock(u8* out512, u64 blockCount) {
  Mem::fill8(out512, 0, kIdentifyBytes);
  u64 cylinders = blockCount / 1008;
  le::put16(out512 + 2, static_cast<u16>(cylinders > 65535 ? 65535 : cylinders));
  le::put16(out512 + 6, 16);
  le::put16(out512 + 12, 63);
}

// Upper-case hexadecimal without leading zeros or prefix ("0" for 0; a minus sign before a
// negative number), the number form of every service name.
inline void appendHex(char*& p, u64 value) {
  char digits[16];
  u32 n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value);
  while (n) *p++ = digits[--n];
}
inline void appendHex(char*& p, i64 value) {
  if (value < 0) {
    *p++ = '-';
    appendHex(p, static_cast<u64>(0) - static_cast<u64>(value));
  } else {
    appendHex(p, static_cast<u64>(value));
  }
}
inline void appendText(char*& p, const char* text, u32 max) {
  for (u32 i = 0; i < max && text[i]; ++i) *p++ = text[i];
}
// prefix + hex(k).
inline Ref<String> numberedName(const char* prefix, u32 k) {
  char buf[48];
  char* p = buf;
  appendText(p, prefix, 24);
  appendHex(p, u64{k});
  return String::create(buf, static_cast<u32>(p - buf));
}
}  // namespace blockdev_proto

// Service names. A USB logical unit: "USB" + the host controller's kind ("UHCI", "OHCI" or
// "EHCI") + hex(controller number) + "BD" + hex(device address) + hex(logical unit), as in
// USBEHCI0BD50 or USBUHCI1BD1C2. Null for a null or over-long kind.
inline Ref<String> UsbBlockDevName(const Ref<String>& kind, i32 controller, u32 address, u32 lun) {
  if (!kind || kind->length() > 16) return nullptr;
  char buf[80];
  char* p = buf;
  blockdev_proto::appendText(p, "USB", 3);
  blockdev_proto::appendText(p, kind->chars(), kind->length());
  blockdev_proto::appendHex(p, i64{controller});
  blockdev_proto::appendText(p, "BD", 2);
  blockdev_proto::appendHex(p, u64{address});
  blockdev_proto::appendHex(p, u64{lun});
  return String::create(buf, static_cast<u32>(p - buf));
}

// Host drives: the k-th physical drive that opened (from 0) is "W32_PHYS_BD" + hex(k), the k-th
// volume "W32_VOL_BD" + hex(k).
inline Ref<String> W32PhysBlockDevName(u32 k) {
  return blockdev_proto::numberedName("W32_PHYS_BD", k);
}
inline Ref<String> W32VolBlockDevName(u32 k) { return blockdev_proto::numberedName("W32_VOL_BD", k); }
