// Files and directories written by this code, judged by fsck.fat and read back by mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "basekit/codepage.h"
#include "fat_test_util.h"
#include "fs/fat/fat_structs.h"

using namespace fattest;

namespace {

// blockSize must match the sector size mkfs is given with -S, as the image is opened with it.
struct WriteCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 bytes;
  u32 blockSize;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// One sector per cluster in every case makes small files span several clusters: 10,000 bytes take
// 20 clusters of 512 bytes or 3 of 4096.
std::vector<WriteCase> writeCases() {
  return {
      {"fat12_f0", {"-F", "12", "-M", "0xF0", "-s", "1"}, 1474560, 512},
      {"fat16", {"-F", "16", "-s", "1"}, 6 << 20, 512},
      {"fat32", {"-F", "32", "-s", "1"}, 40 << 20, 512},
      {"fat16_4k", {"-F", "16", "-S", "4096", "-s", "1"}, 40 << 20, 4096},
      {"fat32_4k", {"-F", "32", "-S", "4096", "-s", "1"}, 300 << 20, 4096},
  };
}

// Each test gets a freshly formatted image of its own. Most write inside an inner scope, so that
// the volume is released before outside tools look at the image.
class FatWrite : public ::testing::TestWithParam<WriteCase> {
 protected:
  void SetUp() override {
    img = std::make_unique<Image>("w");
    ASSERT_TRUE(img->create(GetParam().bytes));
    // A fatal failure in SetUp keeps the test body from running on an unformatted image.
    ASSERT_TRUE(img->mkfs(GetParam().mkfs));
  }
  Ref<FATFileSystem> mountRw() {
    // Every call opens a new device and mounts anew, so a second mount reads what is on the disk
    // and not the state of the first volume object.
    return FATFileSystem::mount(openDev(img->path, true, GetParam().blockSize), false);
  }
  // Call it once the volume is out of scope. Most tests never call sync(), so they count on the
  // volume's release to have written everything.
  void expectClean() {
    std::string out;
    EXPECT_TRUE(img->fsckClean(&out)) << out;
  }
  std::unique_ptr<Image> img;
};

// A UTF-8 text in the project code page, as the system holds names.
std::string codePage(const std::string& utf8) {
  Ref<String> t = CodePage::fromUtf8(utf8.data(), static_cast<u32>(utf8.size()));
  return std::string(t->chars(), t->length());
}

TEST_P(FatWrite, NamesOfEveryKindReadBackThroughMtools) {
  // Names are given here in UTF-8, as mtools takes and lists them in a UTF-8 locale.
  const std::string accents = "Caf\xC3\xA9 cr\xC3\xA8me.txt";       // "Café crème.txt"
  // The d in the second word is spelled \x64 because a hex escape swallows every hex digit after
  // it: \xB3 followed by a plain d would be read as one escape.
  const std::string polish = "\xC5\xBC\xC3\xB3\xC5\x82w \xC5\x81\xC3\xB3\x64\xC5\xBA.txt";  // "żółw Łódź.txt"
  // The names cover a plain 8.3 name, two whose short forms collide, one that needs several
  // long-name entries, one that exactly fills the 13 characters of a single entry, and letters
  // outside ASCII.
  std::vector<std::pair<std::string, std::string>> files = {
      {"README.TXT", "plain 8.3 name"},
      {"Tarvik Backup 1.img", pattern(3000, 1)},
      {"Tarvik Backup 2.img", pattern(1, 2)},
      {"a name that is quite a bit longer than thirteen characters.data", pattern(10000, 3)},
      {"exactly13char", "13"},
      {accents, "accents"},
      {polish, "polish letters"},
  };
  {
    Ref<FATFileSystem> v = mountRw();
    ASSERT_TRUE(v);
    // Order matters: the first backup name must take tail ~1 and the second ~2. Names are
    // converted, as the volume takes the project code page and not UTF-8.
    for (auto& f : files) ASSERT_TRUE(writeAll(v, codePage(f.first).c_str(), f.second)) << f.first;
    // Short names: the collision gets the next numeric tail.
    Ref<FATDirBase> root = v->openDir(S(""), 0);
    ASSERT_TRUE(root);
    Ref<FATDirEntry> e1 = root->lookup(S("TARVIK~1.IMG"));
    // The lower-case spelling checks that lookup ignores case. The sizes, 3000 and 1, prove which
    // file got which tail.
    Ref<FATDirEntry> e2 = root->lookup(S("tarvik~2.img"));
    ASSERT_TRUE(e1);
    ASSERT_TRUE(e2);
    EXPECT_EQ(e1->getSize(), 3000u);
    EXPECT_EQ(e2->getSize(), 1u);
    EXPECT_TRUE(root->lookup(S("README.TXT")));
    EXPECT_TRUE(root->lookup(S(codePage(accents).c_str())));
    EXPECT_TRUE(root->lookup(S(codePage(polish).c_str())));
    ASSERT_TRUE(v->sync());
  }
  expectClean();
  for (auto& f : files) {
    std::string got;
    ASSERT_TRUE(img->mcopyOut(f.first, &got)) << f.first << "\n" << img->mdir("");
    EXPECT_EQ(got, f.second) << f.first;
  }
  std::string listing = img->mdir("");
  // mdir prints the short name in padded columns with a space where the dot would be.
  EXPECT_NE(listing.find("TARVIK~1 IMG"), std::string::npos) << listing;
  EXPECT_NE(listing.find("TARVIK~2 IMG"), std::string::npos) << listing;
  EXPECT_NE(listing.find(accents), std::string::npos) << listing;
  EXPECT_NE(listing.find(polish), std::string::npos) << listing;
}

TEST_P(FatWrite, NamesWrittenByMtoolsListInTheCodePage) {
  const std::vector<std::string> names = {
      "\xC5\xBC\xC3\xB3\xC5\x82ty \xC5\xBC\xC3\xB3\xC5\x82w.txt",  // "żółty żółw.txt"
      "r\xC3\xA9sum\xC3\xA9 final.doc",  // "résumé final.doc": long (8.3 names keep OEM bytes)
      "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xB9\xC5\xBB.bin",  // "ĄĆĘŁŃÓŚŹŻ.bin"
      "snow \xE2\x98\x83.txt",  // "snow ☃.txt": the snowman is not in the code page
  };
  std::string host = img->path + ".host";
  ASSERT_TRUE(writeHostFile(host, "from mtools"));
  // One host file is copied under every name, so all of them must read back the same text.
  for (const std::string& n : names) ASSERT_TRUE(img->mcopyIn(host, n)) << n;
  unlink(host.c_str());
  Ref<FATFileSystem> v = mountRw();
  ASSERT_TRUE(v);
  Ref<FATDirBase> root = v->openDir(S(""), 0);
  ASSERT_TRUE(root);
  std::vector<std::string> listed;
  FATDirInfo info;
  for (u32 i = 0; root->getEntryInfo(i, &info); ++i)
    listed.push_back(std::string(info.name->chars(), info.name->length()));
  // The last name, with the snowman, has no exact form in the code page, so it is left out here
  // and checked on its own below.
  for (size_t k = 0; k + 1 < names.size(); ++k) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), codePage(names[k])), listed.end())
        << names[k];
    std::string got;
    ASSERT_TRUE(readAll(v, codePage(names[k]).c_str(), &got)) << names[k];
    EXPECT_EQ(got, "from mtools");
  }
  // A character the code page lacks lists as the replacement byte.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "snow _.txt"), listed.end());
}

TEST_P(FatWrite, DirectoryGrowsPastOneCluster) {
  // Even 180 entries of 32 bytes are 5,760 bytes, more than the 4,096-byte clusters of the largest
  // case.
  const u32 kFiles = 90;  // each takes two entries: far more than one cluster holds
  {
    Ref<FATFileSystem> v = mountRw();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->openDir(S("Many Files"), kFatWritable | kFatCreate));
    ASSERT_TRUE(v->openDir(S("Many Files/Nested Dir"), kFatWritable | kFatCreate));
    for (u32 i = 0; i < kFiles; ++i) {
      std::string p = "Many Files/file number " + std::to_string(i) + ".bin";
      // Length and seed both depend on i, so a directory entry that points at another file's data
      // is caught.
      ASSERT_TRUE(writeAll(v, p.c_str(), pattern(100 + i, i))) << p;
    }
    // Written after the parent has grown, so the path must still resolve through it.
    ASSERT_TRUE(writeAll(v, "Many Files/Nested Dir/inner.txt", "inner"));
    Ref<FATDirBase> d = v->openDir(S("Many Files"), 0);
    ASSERT_TRUE(d);
    FATDirInfo info;
    u32 n = 0;
    while (d->getEntryInfo(n, &info)) ++n;
    // The one extra entry is Nested Dir; the directory's own "." and ".." are not to be listed.
    EXPECT_EQ(n, kFiles + 1);
    // Guards the test itself: had the directory stayed in one cluster, the checks after it would
    // say nothing about growth.
    ASSERT_GT(d.cast<FATDir>()->file()->runs().total(), 1u);
  }
  expectClean();
  // A sample is enough, as each check starts a process: files 0, 13, 26 and so on up to 78.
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
    // Taken before the file exists, as the base for every later count of free space.
    freeBefore = v->getFreeBlocks();
    Ref<FATFile> f = v->openFile(S("growing.bin"), kFatWritable | kFatCreate);
    ASSERT_TRUE(f);
    want = pattern(50000, 7);
    ASSERT_EQ(f->write(want.data(), 50000), 50000u);
    // truncate() cuts at the current position, so the seek decides the new length.
    f->seek(1000, false);
    ASSERT_TRUE(f->truncate());
    want.resize(1000);
    u32 cb = v->geometry().clusterBytes();
    // Rounds up to whole clusters: 1000 bytes keep 2 clusters of 512 bytes or 1 of 4096.
    u32 keep = (1000 + cb - 1) / cb;
    EXPECT_EQ(v->getFreeBlocks(), freeBefore - u64(keep) * v->geometry().sectorsPerCluster);
    std::string more = pattern(30000, 8);
    // No seek is needed: the position is still 1000, so the new data follows the kept bytes, just
    // as want is extended.
    ASSERT_EQ(f->write(more.data(), 30000), 30000u);
    want += more;
    f->seek(0, false);
    ASSERT_TRUE(f->truncate());
    // Cutting at 0 must give back the first cluster too, so the count returns exactly to its
    // start.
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
  // 7000 bytes take 14 clusters of 512 bytes or 2 of 4096.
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
    // The bound ends the test even if writes never run short; 100,000 chunks are far more than the
    // largest image holds.
    for (int i = 0; i < 100000; ++i) {
      u32 n = f->write(chunk.data(), 65536);
      written += n;
      // A short count means the volume filled up during this write; the part that fitted is
      // included in written.
      if (n < 65536) break;
    }
    // On a full volume a write answers 0, which is also what makes writeAll fail below.
    EXPECT_EQ(f->write(chunk.data(), 100), 0u);
    EXPECT_EQ(v->getFreeBlocks(), 0u);
    EXPECT_EQ(f->getSize(), written);
    // Nothing more can be created with data once full, and the volume stays consistent.
    EXPECT_FALSE(writeAll(v, "after.txt", "x"));
  }
  // The refused after.txt must not have left anything behind that fsck.fat would want to repair.
  expectClean();
  std::string got;
  ASSERT_TRUE(img->mcopyOut("filler.bin", &got));
  EXPECT_EQ(got.size(), written);
  // The filler took every free cluster, and must not have touched the one that was already in use.
  ASSERT_TRUE(img->mcopyOut("small.txt", &got));
  EXPECT_EQ(got, "before the flood");
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatWrite, ::testing::ValuesIn(writeCases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
