// Files and directories written by this code, judged by fsck.fat and read back by mtools.
#include <gtest/gtest.h>

#include "fat_test_util.h"
#include "fs/fat/fat_structs.h"

using namespace fattest;

namespace {

struct WriteCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 bytes;
  u32 blockSize;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<WriteCase> writeCases() {
  return {
      {"fat12_f0", {"-F", "12", "-M", "0xF0", "-s", "1"}, 1474560, 512},
      {"fat16", {"-F", "16", "-s", "1"}, 6 << 20, 512},
      {"fat32", {"-F", "32", "-s", "1"}, 40 << 20, 512},
      {"fat16_4k", {"-F", "16", "-S", "4096", "-s", "1"}, 40 << 20, 4096},
      {"fat32_4k", {"-F", "32", "-S", "4096", "-s", "1"}, 300 << 20, 4096},
  };
}

class FatWrite : public ::testing::TestWithParam<WriteCase> {
 protected:
  void SetUp() override {
    img = std::make_unique<Image>("w");
    ASSERT_TRUE(img->create(GetParam().bytes));
    ASSERT_TRUE(img->mkfs(GetParam().mkfs));
  }
  Ref<FATFileSystem> mountRw() {
    return FATFileSystem::mount(openDev(img->path, true, GetParam().blockSize), false);
  }
  void expectClean() {
    std::string out;
    EXPECT_TRUE(img->fsckClean(&out)) << out;
  }
  std::unique_ptr<Image> img;
};

TEST_P(FatWrite, NamesOfEveryKindReadBackThroughMtools) {
  const std::string latin1 = "Caf\xE9 cr\xE8me.txt";  // Latin-1
  const std::string utf8 = "Caf\xC3\xA9 cr\xC3\xA8me.txt";
  std::vector<std::pair<std::string, std::string>> files = {
      {"README.TXT", "plain 8.3 name"},
      {"Tarvik Backup 1.img", pattern(3000, 1)},
      {"Tarvik Backup 2.img", pattern(1, 2)},
      {"a name that is quite a bit longer than thirteen characters.data", pattern(10000, 3)},
      {"exactly13char", "13"},
      {latin1, "accents"},
  };
  {
    Ref<FATFileSystem> v = mountRw();
    ASSERT_TRUE(v);
    for (auto& f : files) ASSERT_TRUE(writeAll(v, f.first.c_str(), f.second)) << f.first;
    // Short names: the collision gets the next numeric tail.
    Ref<FATDirBase> root = v->openDir(S(""), 0);
    ASSERT_TRUE(root);
    Ref<FATDirEntry> e1 = root->lookup(S("TARVIK~1.IMG"));
    Ref<FATDirEntry> e2 = root->lookup(S("tarvik~2.img"));
    ASSERT_TRUE(e1);
    ASSERT_TRUE(e2);
    EXPECT_EQ(e1->getSize(), 3000u);
    EXPECT_EQ(e2->getSize(), 1u);
    EXPECT_TRUE(root->lookup(S("README.TXT")));
    EXPECT_TRUE(root->lookup(S(latin1.c_str())));
    ASSERT_TRUE(v->sync());
  }
  expectClean();
  for (auto& f : files) {
    std::string dosName = f.first == latin1 ? utf8 : f.first;
    std::string got;
    ASSERT_TRUE(img->mcopyOut(dosName, &got)) << dosName << "\n" << img->mdir("");
    EXPECT_EQ(got, f.second) << dosName;
  }
  std::string listing = img->mdir("");
  EXPECT_NE(listing.find("TARVIK~1 IMG"), std::string::npos) << listing;
  EXPECT_NE(listing.find("TARVIK~2 IMG"), std::string::npos) << listing;
  EXPECT_NE(listing.find(utf8), std::string::npos) << listing;
}

TEST_P(FatWrite, DirectoryGrowsPastOneCluster) {
  const u32 kFiles = 90;  // each takes two entries: far more than one cluster holds
  {
    Ref<FATFileSystem> v = mountRw();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->openDir(S("Many Files"), kFatWritable | kFatCreate));
    ASSERT_TRUE(v->openDir(S("Many Files/Nested Dir"), kFatWritable | kFatCreate));
    for (u32 i = 0; i < kFiles; ++i) {
      std::string p = "Many Files/file number " + std::to_string(i) + ".bin";
      ASSERT_TRUE(writeAll(v, p.c_str(), pattern(100 + i, i))) << p;
    }
    ASSERT_TRUE(writeAll(v, "Many Files/Nested Dir/inner.txt", "inner"));
    Ref<FATDirBase> d = v->openDir(S("Many Files"), 0);
    ASSERT_TRUE(d);
    FATDirInfo info;
    u32 n = 0;
    while (d->getEntryInfo(n, &info)) ++n;
    EXPECT_EQ(n, kFiles + 1);
    ASSERT_GT(d.cast<FATDir>()->file()->runs().total(), 1u);
  }
  expectClean();
  for (u32 i = 0; i < kFiles; i += 13) {
    std::string got;
    ASSERT_TRUE(img->mcopyOut("Many Files/file number " + std::to_string(i) + ".bin", &got));
    EXPECT_EQ(got, pattern(100 + i, i));
  }
  std::string got;
  ASSERT_TRUE(img->mcopyOut("Many Files/Nested Dir/inner.txt", &got));
  EXPECT_EQ(got, "inner");
}

TEST_P(FatWrite, FileGrowsIsTruncatedAndGrowsAgain) {
  std::string want;
  u64 freeBefore = 0;
  {
    Ref<FATFileSystem> v = mountRw();
    ASSERT_TRUE(v);
    freeBefore = v->getFreeBlocks();
    Ref<FATFile> f = v->openFile(S("growing.bin"), kFatWritable | kFatCreate);
    ASSERT_TRUE(f);
    want = pattern(50000, 7);
    ASSERT_EQ(f->write(want.data(), 50000), 50000u);
    f->seek(1000, false);
    ASSERT_TRUE(f->truncate());
    want.resize(1000);
    u32 cb = v->geometry().clusterBytes();
    u32 keep = (1000 + cb - 1) / cb;
    EXPECT_EQ(v->getFreeBlocks(), freeBefore - u64(keep) * v->geometry().sectorsPerCluster);
    std::string more = pattern(30000, 8);
    ASSERT_EQ(f->write(more.data(), 30000), 30000u);
    want += more;
    f->seek(0, false);
    ASSERT_TRUE(f->truncate());
    EXPECT_EQ(v->getFreeBlocks(), freeBefore);
    std::string again = pattern(7000, 9);
    ASSERT_EQ(f->write(again.data(), 7000), 7000u);
    want = again;
  }
  expectClean();
  std::string got;
  ASSERT_TRUE(img->mcopyOut("growing.bin", &got));
  EXPECT_EQ(got, want);
  Ref<FATFileSystem> v = mountRw();
  ASSERT_TRUE(v);
  u32 cb = v->geometry().clusterBytes();
  v->setMaxGap(0);
  // The counted free space agrees with a fresh count.
  u64 fresh = v->getFreeBlocks();
  EXPECT_EQ(fresh, freeBefore - u64((7000 + cb - 1) / cb) * v->geometry().sectorsPerCluster);
}

TEST_P(FatWrite, DiskThatFillsUpKeepsEveryClusterAccounted) {
  u64 written = 0;
  {
    Ref<FATFileSystem> v = mountRw();
    ASSERT_TRUE(v);
    ASSERT_TRUE(writeAll(v, "small.txt", "before the flood"));
    Ref<FATFile> f = v->openFile(S("filler.bin"), kFatWritable | kFatCreate);
    ASSERT_TRUE(f);
    std::string chunk = pattern(65536, 11);
    for (int i = 0; i < 100000; ++i) {
      u32 n = f->write(chunk.data(), 65536);
      written += n;
      if (n < 65536) break;
    }
    EXPECT_EQ(f->write(chunk.data(), 100), 0u);
    EXPECT_EQ(v->getFreeBlocks(), 0u);
    EXPECT_EQ(f->getSize(), written);
    // Nothing more can be created with data once full, and the volume stays consistent.
    EXPECT_FALSE(writeAll(v, "after.txt", "x"));
  }
  expectClean();
  std::string got;
  ASSERT_TRUE(img->mcopyOut("filler.bin", &got));
  EXPECT_EQ(got.size(), written);
  ASSERT_TRUE(img->mcopyOut("small.txt", &got));
  EXPECT_EQ(got, "before the flood");
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatWrite, ::testing::ValuesIn(writeCases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
