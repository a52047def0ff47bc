// The device manager hosted on the emulated Windows host: a host of the test's own (the standard
// disk as drive 0 with volumes C, D, E and F, and a small drive 2 whose one partition is of the
// dynamic type, volume G), the hostdisk program publishing it, and the device manager scanning
// it.
#pragma once
#include <string>
#include <vector>

#include "hostfixture.h"
#include "scanfixture.h"

namespace hostedfx {

constexpr u32 C = 2, D = 3, E = 4, F = 5, G = 6;

class HostedTest : public scanfx::DeviceManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The list index of the host volume of that drive letter; -1 when none.
  static i32 volumeIndex(u32 letter);
  // The whole volume of that letter as the live list entry reads it.
  static std::vector<u8> readAll(const Ref<BlockDev>& dev, u64 first, u64 count);
  // Writes the bytes to a file of the host's folder; its path.
  std::string save(const std::string& name, const std::vector<u8>& bytes);
  // Whether cmp finds the two files equal.
  static bool same(const std::string& a, const std::string& b);

  w32fx::Host host{"devices"};
  w32fx::Host::Disk disk0;
  u32 hostdisk = 0;
};

}  // namespace hostedfx
