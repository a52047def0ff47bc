// Real images with random bytes changed in their metadata: every one refused or bounded.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fat_test_util.h"
#include "fat_workload.h"

using namespace fattest;

namespace {

// Flips random metadata bytes in copies of a real image and runs the shared workload on each copy.
// The image is built once per FAT type with external tools and read into memory. Each of the 150
// rounds then edits a fresh in-memory device, so damage does not add up between rounds.
struct MutCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 kib;
};
void PrintTo(const MutCase& c, std::ostream* os) { *os << c.name; }

class FatMutation : public ::testing::TestWithParam<MutCase> {};

TEST_P(FatMutation, RandomMetadataDamageIsRefusedOrBounded) {
  const MutCase& c = GetParam();
  Image img("m");
  ASSERT_TRUE(img.create(c.kib * 1024));
  ASSERT_TRUE(img.mkfs(c.mkfs));
  ASSERT_TRUE(img.mmd("DIR"));
  std::string host = img.path + ".h";
  ASSERT_TRUE(writeHostFile(host, pattern(9000, 1)));
  ASSERT_TRUE(img.mcopyIn(host, "some long file name.txt"));
  ASSERT_TRUE(img.mcopyIn(host, "DIR/inner.bin"));
  std::remove(host.c_str());
  std::ifstream in(img.path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string base = ss.str();
  Ref<BlockDev> src = openDev(img.path, false);
  Ref<FATFileSystem> probe = FATFileSystem::mount(src, true);
  ASSERT_TRUE(probe);
  // The metadata: boot area, FATs, root directory and the first data clusters.
  const u64 metaBytes = (probe->geometry().firstDataSector + 64) * 512;
  probe = nullptr;
  // The fixed seed repeats the same edits on each run, so a reported iteration can be reproduced.
  std::mt19937 rng(12345);
  u32 mounted = 0;
  for (u32 iter = 0; iter < 150; ++iter) {
    // The device is 256 sectors longer than the image, which leaves room behind the volume.
    Ref<MemBlockDev> dev = MemBlockDev::create(512, base.size() / 512 + 256);
    ASSERT_EQ(dev->write(0, static_cast<u32>(base.size() / 512), base.data()), base.size() / 512);
    u32 edits = 1 + rng() % 8;
    for (u32 k = 0; k < edits; ++k) {
      u64 at = rng() % std::min<u64>(metaBytes, base.size());
      // In every third round the first edit falls into the first 90 bytes; a free choice would
      // rarely hit them.
      if (k == 0 && iter % 3 == 0) at = rng() % 90;  // often the boot parameters
      u8 b[512];
      // Devices work in whole sectors, so one byte is changed by read, modify and write: offset
      // 700 is byte 188 of sector 1.
      ASSERT_EQ(dev->read(at / 512, 1, b), 1u);
      b[at % 512] = static_cast<u8>(rng());
      ASSERT_EQ(dev->write(at / 512, 1, b), 1u);
    }
    bool bad = false;
    if (runWorkload(dev, &bad)) ++mounted;
    EXPECT_FALSE(bad) << "iteration " << iter;
  }
  // If every image were refused, the loop would pass without exercising a mounted volume.
  EXPECT_GT(mounted, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, FatMutation,
                         ::testing::Values(MutCase{"fat12", {"-F", "12", "-s", "1"}, 1440},
                                           MutCase{"fat16", {"-F", "16", "-s", "1"}, 4096},
                                           MutCase{"fat32", {"-F", "32", "-s", "1"}, 34000}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
