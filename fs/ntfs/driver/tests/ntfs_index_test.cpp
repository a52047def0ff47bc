// The directory index as a B-tree: what one change reads and writes, and long runs of inserts and
// removes judged by the tree's own invariants and by ntfs-3g.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "ntfs_internal.h"
#include "ntfs_test_util.h"

using namespace ntfstest;
using namespace ntfs;

namespace {

const Name16 kI30 = {'$', 'I', '3', '0'};

// Walks a directory's index as it lies on the volume, independently of NTFSIndex, and checks
// what a B-tree of NTFS must be: names ascending in the volume's collation, children exactly on
// the entries of inner nodes, every block reached once through a VCN whose bitmap bit is set,
// no bit set for a block that nothing reaches, no block but the root without an entry.
struct TreeCheck {
  const NTFSContext* ctx = nullptr;
  Ref<NTFSAttribute> alloc;
  std::vector<u8> bitmap;
  u32 blockSize = 0, vcnShift = 0;
  std::set<u64> seen;
  std::vector<Name16> names;
  u32 minLeafDepth = ~0u, maxLeafDepth = 0;
  std::string error;

  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }

  bool node(const u8* n, u32 len, bool isRoot, u32 depth) {
    u32 eo = le::get32(n), il = le::get32(n + 4);
    if (eo < 16 || il > len || eo >= il) return fail("node header");
    bool kids = (n[12] & 1) != 0;
    u32 real = 0;
    for (u32 p = eo; p + 16 <= il;) {
      const u8* e = n + p;
      u32 el = le::get16(e + 8), kl = le::get16(e + 10), fl = le::get16(e + 12);
      if (el < 16 || el > il - p) return fail("entry length");
      if (((fl & kEntryHasChild) != 0) != kids) return fail("child flag against node flag");
      if (kids && !child(le::get64(e + el - 8), depth + 1)) return false;
      if (fl & kEntryLast) {
        if (!isRoot && real == 0) return fail("block without an entry");
        if (!kids) {
          minLeafDepth = std::min(minLeafDepth, depth);
          maxLeafDepth = std::max(maxLeafDepth, depth);
        }
        return true;
      }
      if (kl < kFnName) return fail("key length");
      Name16 name = readName16(e + 16 + kFnName, e[16 + kFnNameLength]);
      if (!names.empty() && collateNames(names.back(), name, ctx->upcase) >= 0)
        return fail("names out of order");
      names.push_back(name);
      ++real;
      p += el;
    }
    return fail("no last entry");
  }

  bool child(u64 vcn, u32 depth) {
    if (depth > 32) return fail("too deep");
    if (!alloc) return fail("child without allocation");
    if (!seen.insert(vcn).second) return fail("block reached twice");
    u64 bit = (vcn << vcnShift) / blockSize;
    if (bit / 8 >= bitmap.size() || !((bitmap[bit / 8] >> (bit % 8)) & 1))
      return fail("block in use with its bit clear");
    std::vector<u8> b(blockSize);
    if (alloc->read(vcn << vcnShift, blockSize, b.data()) != blockSize) return fail("read");
    if (std::memcmp(b.data(), "INDX", 4) != 0 || !unprotectRecord(b.data(), blockSize) ||
        le::get64(&b[0x10]) != vcn)
      return fail("block header");
    return node(b.data() + 0x18, blockSize - 0x18, false, depth);
  }

  bool run(const Ref<MFTRecord>& dir) {
    ctx = &dir->mft()->context();
    Ref<NTFSAttribute> root = dir->fullAttribute(kIndexRoot, &kI30);
    if (!root) return fail("no root");
    alloc = dir->fullAttribute(kIndexAllocation, &kI30);
    Ref<NTFSAttribute> bm = dir->fullAttribute(kBitmap, &kI30);
    if (bm) {
      bitmap.resize(bm->dataSize());
      bm->read(0, bitmap.size(), bitmap.data());
    }
    const u8* v = root->value();
    blockSize = le::get32(v + 8);
    u32 unit = blockSize >= ctx->clusterSize ? ctx->clusterSize : 512;
    while ((1u << vcnShift) < unit) ++vcnShift;
    if (!node(v + 0x10, root->valueLength() - 0x10, true, 0)) return false;
    for (u64 bit = 0; bit < bitmap.size() * 8; ++bit) {
      bool set = (bitmap[bit / 8] >> (bit % 8)) & 1;
      if (set && !seen.count((bit * blockSize) >> vcnShift)) return fail("block lost: bit set");
    }
    return true;
  }
};

// The folder's tree checked on the image, through a read-only view of its own.
std::string checkTree(const Image& img, const std::string& folder, TreeCheck* out = nullptr) {
  Mounted m(img, false);
  if (!m.mounted) return "not mounted";
  Ref<NTFSVolume> vol = NTFSVolume::create(m.storage, nullptr);
  Ref<MFT> mft = vol ? vol->getMFT() : nullptr;
  if (!mft || !mft->valid()) return "no MFT";
  u32 rec = kRecRoot;
  if (folder != "/") {
    u32 root = m.fs->open(S("/"), 1, false);
    u32 h = m.fs->open(cp(folder), 1, false);
    Ref<MFTRecord> r = MFTRecord::load(mft, kRecRoot);
    Ref<NTFSIndex> idx = r ? NTFSIndex::create(r) : nullptr;
    NTFSEntryInfo e;
    Name16 n;
    textToName16(cp(folder.substr(1)), n);
    if (!h || !root || !idx || !idx->find(n, e)) return "folder not found";
    rec = e.record();
  }
  TreeCheck c;
  Ref<MFTRecord> dir = MFTRecord::load(mft, rec);
  if (!dir || !c.run(dir)) return c.error.empty() ? "no record" : c.error;
  if (out) *out = c;
  return "";
}

// Names of every length up to the longest, some with letters beyond ASCII (UTF-8 here).
std::string nameOf(u32 i, std::mt19937& rng) {
  static const char* const kStems[] = {"a", "Zebra", "\xC5\x81\xC3\xB3\x64\xC5\xBA", "file",
                                       "\xC5\xBC\xC3\xB3\xC5\x82w", "caf\xC3\xA9", "MiXeD"};
  std::string s = std::string(kStems[rng() % 7]) + "-" + std::to_string(i);
  u32 pad = rng() % 4 == 0 ? 200 + rng() % 40 : rng() % 30;
  s += std::string(pad, static_cast<char>('a' + rng() % 26));
  return s;
}

// How many 4 KiB chunks of the image differ from a copy made before.
u32 changedChunks(const std::string& before, const std::string& after) {
  u32 n = 0;
  for (size_t at = 0; at < before.size() && at < after.size(); at += 4096)
    n += before.compare(at, 4096, after, at, 4096) != 0;
  return n;
}

std::string fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class NtfsIndexCost : public ::testing::TestWithParam<u32> {};

// One create in a folder of 1,702 entries writes the one leaf it lands in (and the file's own
// records), not the folder's index.
TEST_P(NtfsIndexCost, OneCreateInALargeFolderTouchesOnlyItsPath) {
  const u32 ss = GetParam();
  Image img("cost-" + std::to_string(ss), 32, ss, 4096);
  ASSERT_TRUE(img.ok);
  const u32 kEntries = 1702;
  auto name = [](u32 i) {
    return "entry-in-a-large-folder-" + std::to_string(100000 + i) + ".bin";
  };
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("big"), 1));
    u32 dir = m.fs->open(S("/big"), 1, false);
    for (u32 i = 0; i < kEntries; ++i) ASSERT_TRUE(m.fs->create(dir, S(name(i).c_str()), 2)) << i;
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  TreeCheck shape;
  ASSERT_EQ(checkTree(img, "/big", &shape), "");
  ASSERT_GE(shape.seen.size(), 40u) << "the folder spans many index blocks";
  EXPECT_EQ(shape.minLeafDepth, shape.maxLeafDepth) << "inserts keep every leaf at one depth";
  const u32 blockSectors = 4096 / ss;
  for (const char* added : {"zzzz sorts after every entry.bin", "entry-in-a-large-folder-100850x",
                            "AAAA sorts before every entry.bin"}) {
    std::string before = fileBytes(img.path);
    {
      Mounted m(img, true);
      ASSERT_TRUE(m.mounted);
      u32 dir = m.fs->open(S("/big"), 1, false);
      ASSERT_NE(dir, 0u);
      m.fault->resetCounters();
      ASSERT_TRUE(m.fs->create(dir, S(added), 2));
      ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
      // Writes: the leaf (and at most one new block of a split), and a cluster each for the new
      // file's record, the $MFT bitmap, record 0 and its mirror. Reads: the path from the root
      // to that leaf, looked up twice (the existence check and the insert), and the records.
      EXPECT_LE(m.fault->writeCalls(), 2u + 4u) << added;
      EXPECT_LE(m.fault->sectorsWritten(), (2u + 4u) * blockSectors) << added;
      EXPECT_LE(m.fault->sectorsRead(), 16u * blockSectors) << added;
    }
    std::string after = fileBytes(img.path);
    // One leaf, maybe its new sibling after a split, and the records.
    EXPECT_LE(changedChunks(before, after), 5u) << added;
  }
  // One update of times and sizes writes one block too, and one that changes nothing writes none.
  {
    Mounted m(img, true);
    u32 h = m.fs->open(S("/big/zzzz sorts after every entry.bin"), 2, true);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(writeAll(*m.fs, h, "some data"));
    m.fault->resetCounters();
    m.fs->close(h);
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
    EXPECT_LE(m.fault->writeCalls(), 2u) << "the leaf and the file's record";
  }
  // Straight through the index: an update that changes nothing writes nothing, one that does
  // writes its one block; either reads only the path.
  {
    Mounted m(img, true);
    Ref<NTFSVolume> vol = NTFSVolume::create(m.storage, nullptr);
    ASSERT_TRUE(vol && vol->check());
    Ref<MFT> mft = vol->getMFT();
    u32 big = m.fs->open(S("/big"), 1, false);
    ASSERT_NE(big, 0u);
    Ref<NTFSIndex> rootIdx = NTFSIndex::create(MFTRecord::load(mft, kRecRoot));
    NTFSEntryInfo dirEntry, e;
    Name16 n;
    textToName16(S("big"), n);
    ASSERT_TRUE(rootIdx && rootIdx->find(n, dirEntry));
    Ref<NTFSIndex> idx = NTFSIndex::create(MFTRecord::load(mft, dirEntry.record()));
    ASSERT_TRUE(idx);
    textToName16(S(name(777).c_str()), n);
    ASSERT_TRUE(idx->find(n, e));
    EXPECT_LE(idx->blocksRead(), shape.maxLeafDepth);
    EXPECT_TRUE(idx->update(n, e.fileRef, e.key.data()));
    EXPECT_EQ(idx->blocksWritten(), 0u);
    std::vector<u8> key = e.key;
    le::put64(&key[kFnRealSize], 12345);
    EXPECT_TRUE(idx->update(n, e.fileRef, key.data()));
    EXPECT_EQ(idx->blocksWritten(), 1u);
    EXPECT_LE(idx->blocksRead(), 3 * shape.maxLeafDepth);
    ASSERT_TRUE(vol->flush());
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_EQ(checkTree(img, "/big"), "");
  std::string listing = img.ls("/big");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), kEntries + 3);
  EXPECT_EQ(img.cat("/big/zzzz sorts after every entry.bin"), "some data");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, NtfsIndexCost, ::testing::Values(512u, 4096u));

struct ChurnCase {
  u32 sector, cluster, seed, ops;
};

class NtfsIndexChurn : public ::testing::TestWithParam<ChurnCase> {};

// Random creates and removes with names of every length: after each round the listing is the
// model's, and at the end the tree is sound, ntfs-3g lists and reads every name, and emptying the
// folder releases every block.
TEST_P(NtfsIndexChurn, RandomInsertsAndRemovesKeepASoundTree) {
  const ChurnCase c = GetParam();
  Image img("churn-" + std::to_string(c.seed), 32, c.sector, c.cluster);
  ASSERT_TRUE(img.ok);
  std::mt19937 rng(c.seed);
  std::map<std::string, u32> model;  // UTF-8 name -> content seed
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("d"), 1));
    u32 dir = m.fs->open(S("/d"), 1, false);
    for (u32 op = 0; op < c.ops; ++op) {
      bool add = model.size() < 40 || rng() % 100 < 60;
      if (add) {
        std::string n = nameOf(op, rng);
        ASSERT_TRUE(m.fs->create(dir, cp(n), 2)) << op << " " << n;
        model[n] = op;
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_TRUE(m.fs->remove(dir, cp(it->first))) << op << " " << it->first;
        model.erase(it);
      }
      if (op % 250 == 249) {
        ASSERT_EQ(m.fs->getEntryCount(dir), model.size()) << op;
        for (auto& [n, seed] : model) {
          u32 h = m.fs->open(cp("/d/" + n), 2, false);
          ASSERT_NE(h, 0u) << op << " " << n;
          m.fs->close(h);
        }
      }
    }
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  TreeCheck shape;
  ASSERT_EQ(checkTree(img, "/d", &shape), "");
  EXPECT_EQ(shape.names.size(), model.size());
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string listing = img.ls("/d");
  for (auto& [n, seed] : model) EXPECT_NE(listing.find(n + "\n"), std::string::npos) << n;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(model.size()));
  // Empty the folder again, in random order.
  {
    Mounted m(img, true);
    u32 dir = m.fs->open(S("/d"), 1, false);
    std::vector<std::string> left;
    for (auto& [n, seed] : model) left.push_back(n);
    std::shuffle(left.begin(), left.end(), rng);
    for (const std::string& n : left) ASSERT_TRUE(m.fs->remove(dir, cp(n))) << n;
    EXPECT_EQ(m.fs->getEntryCount(dir), 0u);
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  ASSERT_EQ(checkTree(img, "/d", &shape), "");
  EXPECT_TRUE(shape.names.empty());
  EXPECT_TRUE(shape.seen.empty()) << "every block released";
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_EQ(img.ls("/d"), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, NtfsIndexChurn,
                         ::testing::Values(ChurnCase{512, 4096, 1, 2500},
                                           ChurnCase{4096, 4096, 2, 2500},
                                           ChurnCase{512, 512, 3, 1500},
                                           ChurnCase{512, 65536, 4, 1500}));

// Entries of the longest name (592 bytes, 600 with a child pointer) in every order: a block that
// the descent enters always has room for one more, so no insert finds its leaf full.
TEST(NtfsIndexLongNames, LongestNamesInEveryOrderAllFit) {
  Image img("longest", 32);
  ASSERT_TRUE(img.ok);
  std::vector<std::string> names;
  for (u32 i = 0; i < 240; ++i) {
    std::string n = std::to_string(1000 + i);
    names.push_back(n + std::string(255 - n.size(), static_cast<char>('a' + i % 26)));
  }
  std::mt19937 rng(9);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    for (const char* d : {"up", "down", "mixed"}) ASSERT_TRUE(m.fs->create(root, S(d), 1));
    std::vector<std::string> down(names.rbegin(), names.rend()), mixed = names;
    std::shuffle(mixed.begin(), mixed.end(), rng);
    const std::vector<std::string>* orders[] = {&names, &down, &mixed};
    const char* dirs[] = {"/up", "/down", "/mixed"};
    for (int k = 0; k < 3; ++k) {
      u32 d = m.fs->open(S(dirs[k]), 1, false);
      for (const std::string& n : *orders[k]) ASSERT_TRUE(m.fs->create(d, S(n.c_str()), 2)) << n;
      // Every other one goes, the rest come back: removals through inner nodes too.
      for (size_t i = 0; i < orders[k]->size(); i += 2)
        ASSERT_TRUE(m.fs->remove(d, S((*orders[k])[i].c_str())));
      for (size_t i = 0; i < orders[k]->size(); i += 2)
        ASSERT_TRUE(m.fs->create(d, S((*orders[k])[i].c_str()), 2));
      EXPECT_EQ(m.fs->getEntryCount(d), names.size());
    }
    // A leaf of five longest entries and one of 472 bytes has 584 bytes left: less than one
    // more longest entry. The descent must split it before it goes in.
    ASSERT_TRUE(m.fs->create(root, S("band"), 1));
    u32 band = m.fs->open(S("/band"), 1, false);
    for (char c : std::string("abcde"))
      ASSERT_TRUE(m.fs->create(band, S(std::string(255, c).c_str()), 2)) << c;
    ASSERT_TRUE(m.fs->create(band, S(std::string(195, 'f').c_str()), 2));
    ASSERT_TRUE(m.fs->create(band, S(std::string(255, 'g').c_str()), 2));
    EXPECT_EQ(m.fs->getEntryCount(band), 7u);
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  ASSERT_EQ(checkTree(img, "/band"), "");
  for (const char* d : {"/up", "/down", "/mixed"}) {
    TreeCheck shape;
    ASSERT_EQ(checkTree(img, d, &shape), "") << d;
    EXPECT_EQ(shape.names.size(), names.size());
    std::string listing = img.ls(d);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(names.size()));
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
}

// A folder whose tree ntfs-3g built (a root with entries of its own and ntfs-3g's splits) takes
// inserts and removes of this driver and stays sound for both.
TEST(NtfsIndexForeign, TreeOfNtfs3gTakesChanges) {
  Image img("foreign", 32);
  ASSERT_TRUE(img.ok);
  if (!withFuse(img, "", "mkdir f && cd f && i=1; while [ $i -le 700 ]; do "
                         ": > \"made by ntfs-3g with a name of some length $i\"; "
                         "i=$((i+1)); done\n"))
    GTEST_SKIP() << "ntfs-3g does not mount here";
  ASSERT_EQ(checkTree(img, "/f"), "");
  std::set<std::string> expect;
  for (u32 i = 1; i <= 700; ++i)
    expect.insert("made by ntfs-3g with a name of some length " + std::to_string(i));
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 dir = m.fs->open(S("/f"), 1, false);
    ASSERT_NE(dir, 0u);
    for (u32 i = 1; i <= 700; i += 2) {
      std::string n = "made by ntfs-3g with a name of some length " + std::to_string(i);
      ASSERT_TRUE(m.fs->remove(dir, S(n.c_str()))) << n;
      expect.erase(n);
    }
    for (u32 i = 0; i < 300; ++i) {
      std::string n = "added by the driver " + std::to_string(i * 37 % 1000);
      ASSERT_TRUE(m.fs->create(dir, S(n.c_str()), 2)) << n;
      expect.insert(n);
    }
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  ASSERT_EQ(checkTree(img, "/f"), "");
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string listing = img.ls("/f");
  // ntfsls lists in index order; the check compares the sets.
  for (const std::string& n : expect) EXPECT_NE(listing.find(n + "\n"), std::string::npos) << n;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(expect.size()));
  // ntfs-3g itself changes the folder again and reads it whole.
  EXPECT_TRUE(withFuse(img, "", "cd f && rm \"added by the driver 37\" && : > \"after the driver\" "
                                "&& ls | wc -l | grep -qx 650\n"));
  ASSERT_EQ(checkTree(img, "/f"), "");
}

}  // namespace
