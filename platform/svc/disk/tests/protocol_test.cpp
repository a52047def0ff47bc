// The definitions every block-device service shares: service names, argument layouts, the
// shared-memory rules, the write rule and the identification block.
#include <gtest/gtest.h>

#include <cstring>

#include "svc/disk/protocol.h"

using namespace blockdev_proto;

// Controller, address and unit are written in upper-case hexadecimal without padding: controller
// 15, address 127, unit 15 give F, then 7F and F after BD. Controller -1 keeps its sign instead of
// turning into FFFFFFFF.
TEST(BlockDevProtocol, ServiceNames) {
  struct Case {
    const char* kind;
    i32 controller;
    u32 address, lun;
    const char* name;
  } usb[] = {
      {"EHCI", 0, 5, 0, "USBEHCI0BD50"},
      {"UHCI", 1, 0x1C, 2, "USBUHCI1BD1C2"},
      {"OHCI", 0, 3, 10, "USBOHCI0BD3A"},
      {"EHCI", 15, 127, 15, "USBEHCIFBD7FF"},
      {"EHCI", 0x12AB, 1, 0, "USBEHCI12ABBD10"},
      {"OHCI", -1, 1, 0, "USBOHCI-1BD10"},
  };
  for (const Case& c : usb)
    EXPECT_STREQ(UsbBlockDevName(S(c.kind), c.controller, c.address, c.lun)->chars(), c.name);
  EXPECT_FALSE(UsbBlockDevName(nullptr, 0, 1, 0));
  EXPECT_STREQ(W32PhysBlockDevName(10)->chars(), "W32_PHYS_BDA");
  EXPECT_STREQ(W32PhysBlockDevName(0)->chars(), "W32_PHYS_BD0");
  EXPECT_STREQ(W32VolBlockDevName(0)->chars(), "W32_VOL_BD0");
  EXPECT_STREQ(W32VolBlockDevName(2)->chars(), "W32_VOL_BD2");
  EXPECT_STREQ(W32VolBlockDevName(0x1F)->chars(), "W32_VOL_BD1F");
}

// The block number takes bytes 0 to 7 and the count bytes 8 to 11; the memory form adds the offset
// at byte 12.
TEST(BlockDevProtocol, ArgumentLayoutsAreLittleEndianAndPacked) {
  u8 t[kTransferArgsSize];
  put(t, TransferArgs{0x0102030405060708ull, 0xA0B0C0D0u});
  const u8 wantT[] = {8, 7, 6, 5, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(0, std::memcmp(t, wantT, sizeof wantT));
  TransferArgs back = getTransfer(t);
  EXPECT_EQ(back.first, 0x0102030405060708ull);
  EXPECT_EQ(back.count, 0xA0B0C0D0u);
  u8 m[kMemArgsSize];
  put(m, MemArgs{kIdentifyBlock, 8, 61440});
  MemArgs mb = getMem(m);
  EXPECT_EQ(mb.first, kIdentifyBlock);
  EXPECT_EQ(mb.count, 8u);
  EXPECT_EQ(mb.offset, 61440u);
  EXPECT_EQ(le::get32(m + 12), 61440u);
}

// fits judges the whole request, while room is the number of whole blocks after the offset,
// whatever the count. At offset 62000, 3536 bytes remain, which is 6 blocks of 512, so 8 do not
// fit. A block size of 0 must give no room rather than a division by zero.
TEST(BlockDevProtocol, TransfersNeverRunPastTheSharedMemory) {
  struct Case {
    u64 size;
    u32 offset, count, bs;
    bool fits;
    u64 room;
  } cases[] = {
      {65536, 61440, 8, 512, true, 8},     {65536, 62000, 8, 512, false, 6},
      {65536, 65536, 1, 512, false, 0},    {65536, 70000, 1, 512, false, 0},
      {65536, 0xFFFFF000u, 8, 512, false, 0},  // 32-bit arithmetic would wrap to 0
      {65536, 0, 16, 4096, true, 16},      {65536, 0, 17, 4096, false, 16},
      {65536, 0, 1, 0, false, 0},          {1u << 30, 0, 0xFFFFFFFFu, 4096, false, 262144},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitsInMemory(c.size, c.offset, c.count, c.bs), c.fits) << c.offset << " " << c.count;
    EXPECT_EQ(blocksInMemory(c.size, c.offset, c.bs), c.room) << c.offset;
  }
}

// The payload is 12 bytes of arguments plus the data: two blocks of 512 need exactly 1036 bytes,
// and one byte either way is refused. A count of 0 with no data is valid.
TEST(BlockDevProtocol, AWriteMustCarryExactlyItsBlocks) {
  EXPECT_TRUE(writeCarriesData(12 + 1024, 2, 512));
  EXPECT_FALSE(writeCarriesData(12 + 1023, 2, 512));
  EXPECT_FALSE(writeCarriesData(12 + 1025, 2, 512));
  EXPECT_FALSE(writeCarriesData(12, 1, 512));
  EXPECT_TRUE(writeCarriesData(12, 0, 512));
  // count x block size beyond 32 bits never matches a 32-bit payload size by wrapping
  EXPECT_FALSE(writeCarriesData(12, 0x100000u, 4096));
}

TEST(BlockDevProtocol, UsbIdentificationBlock) {
  u8 id[kIdentifyBytes];
  fillUsbIdentifyBlock(id, 16777216);
  // The block count is divided by 16 x 63 = 1008 and rounded down: 16777216 gives 16644.
  EXPECT_EQ(le::get16(id + 2), 16644);
  EXPECT_EQ(le::get16(id + 6), 16);
  EXPECT_EQ(le::get16(id + 12), 63);
  u32 nonzero = 0;
  // id starts uninitialised, so this also proves that the function clears the bytes it does not
  // set.
  for (u32 i = 0; i < kIdentifyBytes; ++i) nonzero += id[i] != 0;
  EXPECT_EQ(nonzero, 4u);  // 0x4104 has two bytes; 16 and 63 one each
  // The quotient is held at the 16-bit maximum instead of wrapping; below 1008 blocks it is 0.
  fillUsbIdentifyBlock(id, ~0ull);
  EXPECT_EQ(le::get16(id + 2), 65535);
  fillUsbIdentifyBlock(id, 1007);
  EXPECT_EQ(le::get16(id + 2), 0);
}
