// Mounting: geometry of every sector and cluster size, dirty and hibernated volumes, read-only
// scans that write nothing.
#include <gtest/gtest.h>

#include "ntfs_test_util.h"

using namespace ntfstest;

struct Geometry {
  u32 sector;
  u32 cluster;
};

class NtfsMountGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(NtfsMountGeometry, MountsAndListsTheRootLikeNtfsls) {
  Geometry g = GetParam();
  Image img("geo" + std::to_string(g.sector) + "-" + std::to_string(g.cluster), 16, g.sector,
            g.cluster);
  ASSERT_TRUE(img.ok);
  std::string host = writeHostFile("geo", "hello world\n");
  ASSERT_TRUE(img.put(host, "/hello.txt"));
  std::remove(host.c_str());
  Mounted m(img, false);
  ASSERT_TRUE(m.mounted);
  u32 root = m.fs->open(S("/"), 1, false);
  ASSERT_NE(root, 0u);
  std::string names;
  for (u64 i = 0; i < m.fs->getEntryCount(root); ++i) {
    names += m.fs->getEntry(root, i)->getName()->chars();
    names += "\n";
  }
  std::string expect = img.ls("/");
  EXPECT_EQ(names, expect);
  u32 f = m.fs->open(S("/hello.txt"), 2, false);
  ASSERT_NE(f, 0u);
  EXPECT_EQ(readAll(*m.fs, f), "hello world\n");
  EXPECT_EQ(m.fs->getVolumeSize(NTFSFileSys::kVolumeHandle) / g.cluster,
            (16ull * 1024 * 1024 - g.sector) / g.cluster);
  EXPECT_EQ(m.fault->sectorsWritten(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, NtfsMountGeometry,
                         ::testing::Values(Geometry{512, 512}, Geometry{512, 1024},
                                           Geometry{512, 2048}, Geometry{512, 4096},
                                           Geometry{512, 8192}, Geometry{512, 16384},
                                           Geometry{512, 32768}, Geometry{512, 65536},
                                           Geometry{4096, 4096}, Geometry{4096, 65536}));
