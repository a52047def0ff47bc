/*
 * Checks the text form of native block device names in both directions. The builders are compared
 * with fixed strings, then each address of each driver kind is built, parsed back and compared
 * field by field, and last come strings that must be refused. The loops take their ranges from
 * driverKindInfo, but the expected total of 448 names is written out by hand, so a change of
 * ranges has to change both.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "drivers/devicenames.h"

TEST(DeviceNames, BuildersWriteUpperCaseHexWithoutLeadingZeros) {
  // Numbers take as many hex digits as they need: service 11 ends in B, and 16 ends in 10.
  struct Case {
    Ref<String> name;
    const char* want;
  } cases[] = {
      {IdeBlockDevName(0, 0, 0), "IDE000"},      {IdeBlockDevName(0, 1, 1), "IDE011"},
      {IdeBlockDevName(10, 0, 1), "IDEA01"},     {IdeBlockDevName(15, 1, 0), "IDEF10"},
      {ScsiBlockDevName(0, 0), "SCSI000"},       {ScsiBlockDevName(15, 10), "SCSIFA0"},
      {FwBlockDevName(0, 0), "FW0BD0"},          {FwBlockDevName(3, 15), "FW3BDF"},
      {AhciBlockDevName(0, 0), "AHCI000"},       {AhciBlockDevName(7, 7), "AHCI770"},
      {driverServiceName("IDE", 0), "IDE0"},     {driverServiceName("USBEHCI", 11), "USBEHCIB"},
      {driverServiceName("FW", 3), "FW3"},       {driverServiceName("AHCI", 16), "AHCI10"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.name) << c.want;
    EXPECT_STREQ(c.name->chars(), c.want);
  }
}

TEST(DeviceNames, EveryNameOfEveryKindParsesBackToItsAddress) {
  // A set drops duplicates, so two addresses with the same name would leave it smaller than the
  // sum checked at the end.
  std::set<std::string> all;
  for (u32 k = 0; k < kDriverKindCount; ++k) {
    const DriverKindInfo& info = driverKindInfo(static_cast<DriverKind>(k));
    for (u32 c = 0; c < info.controllers; ++c)
      for (u32 ch = 0; ch < info.channels; ++ch)
        for (u32 d = 0; d < info.devices; ++d) {
          Ref<String> n = nativeBlockDevName(static_cast<DriverKind>(k), c, ch, d);
          ASSERT_TRUE(n);
          EXPECT_TRUE(n->startsWith(info.devicePrefix));
          NativeDeviceAddress a;
          ASSERT_TRUE(parseNativeBlockDevName(n, &a)) << n->chars();
          EXPECT_EQ(static_cast<u32>(a.kind), k);
          EXPECT_EQ(a.controller, c);
          EXPECT_EQ(a.channel, ch);
          EXPECT_EQ(a.device, d);
          all.insert(n->chars());
        }
  }
  EXPECT_EQ(all.size(), 64u + 256u + 64u + 64u) << "no two addresses share a name";
}

TEST(DeviceNames, NamesOutsideTheRangesAreNoDevices) {
  // Near misses: a digit too few or too many, digits past the range of their kind (IDE020,
  // AHCI800), a lower-case prefix, a trailing blank.
  const char* names[] = {"",        "IDE",      "IDE00",   "IDE0000", "IDE020",  "IDE002",
                         "ide000",  "IDEG00",   "SCSI001", "SCSI00",  "SCSI0000", "FW4BD0",
                         "FW0BD10", "FW0BDG",   "FW0B0",   "AHCI800", "AHCI080", "AHCI001",
                         "USBEHCI0BD10", "W32_PHYS_BD0", "IDE00 "};
  for (const char* n : names) EXPECT_FALSE(parseNativeBlockDevName(S(n), nullptr)) << n;
  EXPECT_FALSE(parseNativeBlockDevName(nullptr, nullptr));
}
