// Behaviour of the volume's parts: caches, allocation, chains, names, paths and the rule that a
// volume only read is never written.
#include <gtest/gtest.h>

#include "fat_test_util.h"
#include "fs/fat/fat_structs.h"
#include "fs/probe/registry.h"

using namespace fattest;

namespace {

// A FAT16 image with a few files, made once per test.
struct Fat16Image {
  Image img{"b"};
  // 8192 KiB are 16,384 sectors, so at one sector per cluster the count lies well inside FAT16's
  // range of 4,085 to 65,524. A failure here only records itself; the tests stop at their own
  // check of the mounted volume.
  explicit Fat16Image(std::vector<std::string> args = {"-F", "16", "-s", "1"}, u64 kib = 8192) {
    EXPECT_TRUE(img.create(kib * 1024));
    EXPECT_TRUE(img.mkfs(args, 0, kib));
  }
  Ref<FATFileSystem> mount(bool ro = false) { return FATFileSystem::mount(openDev(img.path, !ro), ro); }
};

// A boot sector of a volume with the given cluster count (512-byte sectors, 1 per cluster).
std::vector<u8> bootFor(u32 clusters, bool fat32Fields) {
  std::vector<u8> b(512, 0);
  le::put16(b.data() + 0x0B, 512);
  b[0x0D] = 1;
  le::put16(b.data() + 0x0E, 32);
  b[0x10] = 2;
  u32 type = FatGeometry::typeFor(clusters);
  // FAT entries per 512-byte sector: 341 whole ones of 12 bits, 256 of 16 bits or 128 of 32 bits.
  // For 4,085 clusters spf is (4087 + 255) / 256 = 16, and 16 * 256 = 4,096 entries cover the
  // 4,087 needed.
  u32 per = type == 0 ? 341 : type == 1 ? 256 : 128;
  u32 spf = (clusters + 2 + per - 1) / per;
  u32 rootEnt = type == 2 ? 0 : 512;
  le::put16(b.data() + 0x11, static_cast<u16>(rootEnt));
  // Built backwards from the wanted cluster count, so that parsing must arrive at exactly that
  // number: for 4,085 clusters 32 + 2 * 16 + 32 + 4085 = 4,181 sectors.
  u32 total = 32 + 2 * spf + rootEnt * 32 / 512 + clusters;
  le::put32(b.data() + 0x20, total);
  if (fat32Fields) le::put32(b.data() + 0x24, spf);
  else le::put16(b.data() + 0x16, static_cast<u16>(spf));
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  return b;
}

TEST(FatGeometryRules, TypeFollowsTheClusterCountAtEveryBoundary) {
  // Cluster count and expected type: 0 is FAT12, 1 FAT16, 2 FAT32. Each pair of neighbours sits
  // directly on either side of a boundary, so an off-by-one in the comparison shows up.
  const std::pair<u32, u32> rows[] = {{4084, 0}, {4085, 1}, {65524, 1}, {65525, 2}};
  for (auto& r : rows) {
    std::vector<u8> b = bootFor(r.first, r.second == 2);
    FileSystemInfo info;
    ASSERT_TRUE(FATFileSystem::recognize(b.data(), 512, &info)) << r.first;
    EXPECT_EQ(info.type, r.second) << r.first;
    EXPECT_EQ(info.totalUnits, r.first);
    EXPECT_TRUE(FileSystemRegistry::recognize(b.data(), 512, &info));
  }
  // The 32-bit FAT size counts as the FAT size when the 16-bit field is 0.
  std::vector<u8> b = bootFor(5000, true);
  FatGeometry g;
  ASSERT_TRUE(g.parse(b.data(), 512));
  EXPECT_EQ(g.clusterCount, 5000u);
  // 89 bytes stop one short of 0x5A, where the FAT32 boot parameters end.
  EXPECT_FALSE(FATFileSystem::recognize(b.data(), 89, nullptr));
}

TEST(FatReadOnly, ProbingAndReadingASourceWritesNothing) {
  Image img("s");
  // 40 MiB are 81,920 sectors; after two FATs of roughly 640 sectors each, one sector per cluster
  // still leaves more than the 65,525 clusters that FAT32 needs.
  ASSERT_TRUE(img.create(40 << 20));
  ASSERT_TRUE(img.mkfs({"-F", "32", "-s", "1"}));
  std::string host = img.path + ".h";
  ASSERT_TRUE(writeHostFile(host, pattern(20000, 1)));
  ASSERT_TRUE(img.mcopyIn(host, "data file.bin"));
  std::remove(host.c_str());
  // The device underneath is opened writable, so a write count of 0 comes from the volume's own
  // restraint and not from a device that refuses.
  Ref<FaultBlockDev> dev = FaultBlockDev::create(openDev(img.path, true));
  {
    Ref<FileSystem> fs = FileSystem::detect(dev);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), 2);
    EXPECT_GT(fs->getFreeBlocks(), 0u);
    fs->reset(true);
    BlockRange r;
    while (fs->next(r)) {
    }
    u8 serial[8];
    EXPECT_TRUE(fs->getSerial(serial, 8));
    Ref<FATFileSystem> v = fs.cast<FATFileSystem>();
    ASSERT_TRUE(v);
    std::string got;
    ASSERT_TRUE(readAll(v, "data file.bin", &got));
    EXPECT_EQ(got, pattern(20000, 1));
    EXPECT_TRUE(v->sync());
  }
  // Counted after the block has released the volume, so that a write made on release would be
  // caught as well.
  EXPECT_EQ(dev->writeCalls(), 0u);
  // A read-only mount refuses every change.
  Ref<FATFileSystem> ro = FATFileSystem::mount(dev, true);
  ASSERT_TRUE(ro);
  // Opening an existing file for writing succeeds even here, because openPathLocked looks at the
  // volume's readOnly_ only before creating an entry. The refusal shows in write() returning 0.
  Ref<FATFile> f = ro->openFile(S("data file.bin"), kFatWritable);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->write("x", 1), 0u);
  EXPECT_FALSE(ro->openFile(S("new.txt"), kFatWritable | kFatCreate));
  EXPECT_FALSE(ro->openDir(S("newdir"), kFatWritable | kFatCreate));
  u8 s4[4] = {1, 2, 3, 4};
  EXPECT_FALSE(ro->setSerial(s4, 4));
  EXPECT_FALSE(ro->clearBadBlocks());
  EXPECT_FALSE(ro->setEntry(5, 0));
  f = nullptr;
  ro = nullptr;
  EXPECT_EQ(dev->writeCalls(), 0u);
}

TEST(FatTableCache, FailedWindowLoadIsNeverTakenForData) {
  Fat16Image fx;
  Ref<FaultBlockDev> dev = FaultBlockDev::create(openDev(fx.img.path, true));
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, false);
  ASSERT_TRUE(v);
  const FatGeometry& g = v->geometry();
  // Two windows of 16 sectors must fit into one FAT copy, so that the failing range of sectors 16
  // to 31 covers the whole second window.
  ASSERT_GE(g.sectorsPerFat, 32u);
  // Entry 5 lies in the first window; entry 5 + 16 * 256 at the same place of the second.
  ASSERT_TRUE(v->setEntry(5, 0xFFF8));
  // With 256 entries per sector, 5 + 4096 = 4101 lies in FAT sector 16 at byte 10, just as entry 5
  // lies at byte 10 of sector 0.
  const u32 far = 5 + 16 * 256;
  dev->addRule(FaultBlockDev::kFailRead, g.reservedSectors + 16, g.reservedSectors + 31);
  EXPECT_EQ(v->getEntry(far), 0xFFF8u) << "unreadable entries read as end of chain";
  EXPECT_FALSE(v->setEntry(far, 0x1234));
  dev->clearRules();
  // Had the failed load left the first window in force under the new position, entry 5's 0xFFF8
  // would appear here instead of 0.
  EXPECT_EQ(v->getEntry(far), 0u);
  EXPECT_EQ(v->getEntry(5), 0xFFF8u);
  ASSERT_TRUE(v->setEntry(5, 0));
  ASSERT_TRUE(v->sync());
  // A failed write-back keeps the window dirty and reports it.
  ASSERT_TRUE(v->setEntry(7, 0xFFF8));
  dev->addRule(FaultBlockDev::kFailWrite, g.reservedSectors, g.reservedSectors + 15);
  EXPECT_FALSE(v->sync());
  dev->clearRules();
  EXPECT_TRUE(v->sync());
  v = nullptr;
  std::string out;
  Fat16Image* p = &fx;
  // The complaint is wanted: it proves that the second sync() really wrote the window which the
  // first one had to keep.
  EXPECT_FALSE(p->img.fsckClean(&out)) << "cluster 7 was marked used without a file";
}

TEST(FatTableCache, Fat12EntriesStraddlingSectorsAndOutOfRange) {
  // 2048 KiB are 4,096 sectors; the boot sector, FATs and root directory take enough of them to
  // stay below FAT12's limit of 4,085 clusters.
  Fat16Image fx({"-F", "12", "-s", "1"}, 2048);
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  // Entry 341 starts at byte 511 of the FAT: its word straddles two sectors.
  ASSERT_TRUE(v->setEntry(341, 0xABC));
  // Entry 340 fills byte 510 and the low half of byte 511; the high half belongs to entry 341.
  // Writing it must therefore leave the 0xABC from the line before intact.
  ASSERT_TRUE(v->setEntry(340, 0x123));
  ASSERT_TRUE(v->setEntry(342, 0x456));
  EXPECT_EQ(v->getEntry(341), 0xABCu);
  EXPECT_EQ(v->getEntry(340), 0x123u);
  EXPECT_EQ(v->getEntry(342), 0x456u);
  // Reading past the table gives an end-of-chain mark, so a walk stops there; writing to
  // clusterCount + 2, the first number after the last cluster, is refused.
  EXPECT_EQ(v->getEntry(0xFFFFFFF0u), 0xFF8u);
  EXPECT_FALSE(v->setEntry(v->geometry().clusterCount + 2, 0));
  ASSERT_TRUE(v->sync());
  // Both copies hold it.
  Ref<BlockDev> raw = openDev(fx.img.path, false);
  const FatGeometry& g = v->geometry();
  for (u32 i = 0; i < 2; ++i) {
    std::vector<u8> a(512), b(512);
    u64 s = g.reservedSectors + i * g.sectorsPerFat;
    ASSERT_EQ(raw->read(s, 1, a.data()), 1u);
    ASSERT_EQ(raw->read(s + 1, 1, b.data()), 1u);
    // Byte 511 holds 0xC1, with the 1 from entry 340's 0x123, and byte 512 holds 0xAB. The word is
    // 0xABC1, and dropping its low four bits leaves 0xABC.
    u32 word = a[511] | (b[0] << 8);
    EXPECT_EQ(word >> 4, 0xABCu) << "copy " << i;
  }
  for (u32 c : {340u, 341u, 342u}) ASSERT_TRUE(v->setEntry(c, 0));
}

TEST(FatAllocation, RunsFollowTheFreeClustersAndFullVolumesKeepWhatWasLinked) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  const u32 maxC = v->geometry().clusterCount + 1;
  // Marks everything bad except clusters 5, 6 and 20 to 30, which makes the allocator's choice
  // predictable.
  for (u32 c = 2; c <= maxC; ++c)
    if (!(c == 5 || c == 6 || (c >= 20 && c <= 30))) {
      ASSERT_TRUE(v->setEntry(c, 0xFFF7));
    }
  // At one sector per cluster, free blocks equal free clusters: 2 + 11 = 13.
  const u64 free0 = v->getFreeBlocks();
  EXPECT_EQ(free0, 13u);
  // The second argument is the chain end to extend; 0 starts a new chain. Ten clusters take 5 and
  // 6, then 20 to 27, so the second run begins at logical position 2.
  ClusterExtentVector r = v->allocateClusters(10, 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.runs[0].first, 5u);
  EXPECT_EQ(r.runs[0].logical, 0u);
  EXPECT_EQ(r.runs[0].count, 2u);
  EXPECT_EQ(r.runs[1].first, 20u);
  EXPECT_EQ(r.runs[1].logical, 2u);
  EXPECT_EQ(r.runs[1].count, 8u);
  EXPECT_EQ(v->getEntry(5), 6u);
  // The link has to cross the gap between the runs, otherwise the chain would end after two
  // clusters.
  EXPECT_EQ(v->getEntry(6), 20u);
  EXPECT_EQ(v->getEntry(26), 27u);
  EXPECT_EQ(v->getEntry(27), 0xFFF8u);
  EXPECT_EQ(v->getFreeBlocks(), 3u);
  // Not the end of a chain: nothing.
  EXPECT_TRUE(v->allocateClusters(1, 5).empty());
  // Asking for more than is left links what is left onto the chain.
  ClusterExtentVector more = v->allocateClusters(10, 27);
  EXPECT_EQ(more.total(), 3u);
  EXPECT_EQ(v->getEntry(27), 28u);
  EXPECT_EQ(v->getEntry(30), 0xFFF8u);
  EXPECT_EQ(v->getFreeBlocks(), 0u);
  ClusterExtentVector chain = v->walkChain(5);
  EXPECT_EQ(chain.total(), 13u);
  // Cluster 30 is a proper chain end, but nothing is free any more, so the result is empty.
  EXPECT_TRUE(v->allocateClusters(1, 30).empty());
  // Freeing ends the kept part with a real end-of-chain mark.
  ClusterExtentVector tail;
  // Clusters 21 to 30 go back, and 20, passed as the last one kept, becomes the end. The chain 5,
  // 6, 20 remains.
  tail.runs.push_back({21, 0, 10});
  ASSERT_TRUE(v->freeClusters(tail, 20));
  EXPECT_EQ(v->getEntry(20), 0xFFF8u);
  EXPECT_EQ(v->getFreeBlocks(), 10u);
  EXPECT_EQ(v->walkChain(5).total(), 3u);
  for (u32 c = 2; c <= maxC; ++c) ASSERT_TRUE(v->setEntry(c, 0));
}

TEST(FatChains, DamagedChainsAreCutOrEmptied) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  // 10 -> 11 -> 12 -> 12 (self), 20 -> 21 -> 20 (cycle), 30 -> 0 (free link)
  ASSERT_TRUE(v->setEntry(10, 11));
  ASSERT_TRUE(v->setEntry(11, 12));
  ASSERT_TRUE(v->setEntry(12, 12));
  ASSERT_TRUE(v->setEntry(20, 21));
  ASSERT_TRUE(v->setEntry(21, 20));
  ASSERT_TRUE(v->setEntry(30, 0));
  ASSERT_TRUE(v->setEntry(40, 1));
  // A cluster that links to itself counts as the end, so 10, 11 and 12 are kept.
  EXPECT_EQ(v->walkChain(10).total(), 3u);
  // A loop through several clusters has no sensible cut, and the whole result is empty.
  EXPECT_TRUE(v->walkChain(20).empty());
  // A link to 0 or to 1 ends the chain, but the cluster that holds the link still counts.
  EXPECT_EQ(v->walkChain(30).total(), 1u);
  EXPECT_EQ(v->walkChain(40).total(), 1u);
  // Valid clusters run from 2 to clusterCount + 1; these two starts lie just outside on either
  // side.
  EXPECT_TRUE(v->walkChain(1).empty());
  EXPECT_TRUE(v->walkChain(v->geometry().clusterCount + 2).empty());
  for (u32 c : {10u, 11u, 12u, 20u, 21u, 30u, 40u}) ASSERT_TRUE(v->setEntry(c, 0));
}

TEST(FatAreas, GapsUpToTheMaximumAreBridgedAndBadClustersSplit) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  struct Row {
    u32 second;
    u32 bad;  // 0: none
    u32 ranges;
  };
  // Used clusters 100 and 133 have 32 free ones between them, which is still bridged; with 134
  // there are 33 and the range splits. Between 100 and 120 the gap is short enough, but bad
  // cluster 110 must not be read across.
  const Row rows[] = {{133, 0, 1}, {134, 0, 2}, {120, 110, 2}};
  for (const Row& r : rows) {
    ASSERT_TRUE(v->setEntry(100, 0xFFF8));
    ASSERT_TRUE(v->setEntry(r.second, 0xFFF8));
    if (r.bad) {
      ASSERT_TRUE(v->setEntry(r.bad, 0xFFF7));
    }
    v->reset(true);
    BlockRange b;
    // Counts only ranges that begin in the data area and stop before the volume's last sector, so
    // the boot area and the tables don't disturb the result.
    u32 data = 0;
    while (v->next(b))
      if (b.first >= v->geometry().firstDataSector && b.last < v->getTotalBlocks() - 1) ++data;
    EXPECT_EQ(data, r.ranges) << r.second;
    for (u32 c : {100u, r.second, r.bad})
      if (c) {
        ASSERT_TRUE(v->setEntry(c, 0));
      }
  }
}

TEST(FatNames, ShortNamesChecksumsAndLongNamePieces) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  Ref<FATDirBase> root = v->openDir(S(""), 0);
  ASSERT_TRUE(root);
  EXPECT_STREQ(root->makeShortName(S("README.TXT"))->chars(), "README.TXT");
  EXPECT_STREQ(root->makeShortName(S("readme.txt"))->chars(), "README.TXT");
  // A name that does not fit 8.3 keeps its first six characters plus a number, and three
  // characters of the extension. In the next case only the last dot starts the extension.
  EXPECT_STREQ(root->makeShortName(S("Tarvik Backup 1.img"))->chars(), "TARVIK~1.IMG");
  EXPECT_STREQ(root->makeShortName(S("archive.tar.gz"))->chars(), "ARCHIV~1.GZ");
  EXPECT_FALSE(root->makeShortName(S("...")));
  // This file occupies TARVIK~1.IMG in the directory, which forces the next similar name to number
  // 2.
  ASSERT_TRUE(writeAll(v, "Tarvik Backup 1.img", "1"));
  EXPECT_STREQ(root->makeShortName(S("Tarvik Backup 2.img"))->chars(), "TARVIK~2.IMG");
  const u8 name[11] = {'T', 'A', 'R', 'V', 'I', 'K', '~', '1', 'I', 'M', 'G'};
  u8 s = 0;
  // Rotates right by one bit, then adds the next byte, modulo 256. 'T' gives 0x54 and 'A' gives
  // 0x2A + 0x41 = 0x6B; its low bit moves to the top for 'R': 0xB5 + 0x52 = 0x107, kept as 0x07.
  for (u8 c : name) s = static_cast<u8>(((s >> 1) | (s << 7)) + c);
  EXPECT_EQ(FATDirBase::lfnChecksum(name), s);
  u8 e[32] = {};
  // A piece holds 13 two-byte characters, at offsets 1, 14 and 28 in groups of five, six and two.
  // The thirteenth therefore sits at 30.
  FATDirBase::putLfnPiece(e, S("abcdefghijklm"), 0);
  EXPECT_EQ(le::get16(e + 30), 'm');  // 13 characters: no terminator
  FATDirBase::putLfnPiece(e, S("Caf\xE9"), 0);
  // The fourth character lies at 1 + 3 * 2 = 7, its terminator at 9, and the unused places after
  // that are filled with 0xFFFF.
  EXPECT_EQ(le::get16(e + 7), 0x00E9);
  EXPECT_EQ(le::get16(e + 9), 0x0000);
  EXPECT_EQ(le::get16(e + 14), 0xFFFF);
  e[11] = 0x0F;
  EXPECT_EQ(FATDirBase::entryToName(e), "Caf\xE9");
  // 13 characters take one long-name entry, 14 two: the short entry follows them.
  Ref<FATFile> a = v->openFile(S("abcdefghijklm"), kFatWritable | kFatCreate);
  Ref<FATFile> b = v->openFile(S("abcdefghijklmn"), kFatWritable | kFatCreate);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // If a's short entry is at i, b's two pieces take i + 1 and i + 2 and its short entry i + 3.
  EXPECT_EQ(b->entry()->index() - a->entry()->index(), 3u);
  // Names other readers cannot take are refused.
  EXPECT_FALSE(v->openFile(S("a:b"), kFatWritable | kFatCreate));
  EXPECT_FALSE(v->openFile(S(std::string(256, 'x').c_str()), kFatWritable | kFatCreate));
}

TEST(FatPaths, DotDotDotAndEmptyComponentsNeverResolve) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->openDir(S("A"), kFatWritable | kFatCreate));
  ASSERT_TRUE(writeAll(v, "A/f.txt", "x"));
  // The create flag is tried too: splitPath refuses the bad paths before any directory is touched,
  // so no stray entry may appear. The empty path splits into no parts, which openPathLocked
  // refuses.
  for (const char* p : {".", "..", "A/.", "A/..", "A//f.txt", "A/./f.txt", "A/../A/f.txt", "A/",
                        "//A/f.txt", "A/f.txt/", ""}) {
    EXPECT_FALSE(v->openFile(S(p), kFatWritable | kFatCreate)) << p;
    EXPECT_FALSE(v->openFile(S(p), 0)) << p;
  }
  for (const char* p : {".", "..", "A/.", "A/..", "A//B", "A/./B"})
    EXPECT_FALSE(v->openDir(S(p), kFatWritable | kFatCreate)) << p;
  EXPECT_TRUE(v->openFile(S("/A/f.txt"), 0));
  EXPECT_TRUE(v->openDir(S("/"), 0));
  // Unlike openFile, openDir takes a path without components as the root directory.
  EXPECT_TRUE(v->openDir(S(""), 0));
  v = nullptr;
  std::string out;
  EXPECT_TRUE(fx.img.fsckClean(&out)) << out;
}

TEST(FatOpenObjects, SharedByEntryNeverAcrossDirectoriesOrKinds) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->openDir(S("One"), kFatWritable | kFatCreate));
  ASSERT_TRUE(v->openDir(S("Two"), kFatWritable | kFatCreate));
  Ref<FATFile> a = v->openFile(S("One/desktop.ini"), kFatWritable | kFatCreate);
  Ref<FATFile> b = v->openFile(S("Two/desktop.ini"), kFatWritable | kFatCreate);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Both files may have the same index in their directories; the directory's first cluster in the
  // key keeps them apart.
  EXPECT_NE(a.get(), b.get());
  ASSERT_EQ(a->write("one", 3), 3u);
  ASSERT_EQ(b->write("two!", 4), 4u);
  // Lookup ignores case, and the live object is returned although mode 0 asks for less than it
  // already allows.
  Ref<FATFile> a2 = v->openFile(S("one/DESKTOP.INI"), 0);
  EXPECT_EQ(a2.get(), a.get());
  Ref<FATFile> c = v->openFile(S("Long Name Here.txt"), kFatWritable | kFatCreate);
  ASSERT_TRUE(c);
  // The generated short name has '_' for the space. It leads to the same entry index as the long
  // name, and thus to the same key.
  EXPECT_EQ(v->openFile(S("LONG_N~1.TXT"), 0).get(), c.get());
  // Files and directories are never confused.
  EXPECT_FALSE(v->openFile(S("One"), kFatWritable));
  EXPECT_FALSE(v->openDir(S("Long Name Here.txt"), kFatWritable));
  // Here the file stands in the middle of the path, where only a directory will do.
  EXPECT_FALSE(v->openDir(S("One/desktop.ini/x"), kFatWritable | kFatCreate));
  a = a2 = b = c = nullptr;
  v = nullptr;
  std::string out;
  EXPECT_TRUE(fx.img.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(fx.img.mcopyOut("One/desktop.ini", &got));
  EXPECT_EQ(got, "one");
  ASSERT_TRUE(fx.img.mcopyOut("Two/desktop.ini", &got));
  EXPECT_EQ(got, "two!");
}

TEST(FatFiles, SeekTruncateAndAttributes) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->openFile(S("missing.txt"), kFatWritable));
  Ref<FATFile> f = v->openFile(S("f.bin"), kFatWritable | kFatCreate);
  ASSERT_TRUE(f);
  // An empty file owns no cluster and stores 0; the first write allocates one.
  EXPECT_EQ(f->entry()->getFirstCluster(), 0u);
  ASSERT_EQ(f->write("0123456789", 10), 10u);
  EXPECT_NE(f->entry()->getFirstCluster(), 0u);
  // The second argument makes the offset relative to the position. Targets are held between 0 and
  // the size: 100 becomes 10, then 10 - 3 = 7, and 7 - 100 becomes 0.
  f->seek(100, false);
  EXPECT_EQ(f->getPosition(), 10u);
  f->seek(-3, true);
  EXPECT_EQ(f->getPosition(), 7u);
  f->seek(-100, true);
  EXPECT_EQ(f->getPosition(), 0u);
  f->seek(-1, false);
  EXPECT_EQ(f->getPosition(), 0u);
  // Cuts at the current position, which is 0 here, so the file gives up its clusters and returns
  // to first cluster 0.
  ASSERT_TRUE(f->truncate());
  EXPECT_EQ(f->entry()->getFirstCluster(), 0u);
  EXPECT_EQ(f->entry()->getSize(), 0u);
  ASSERT_EQ(f->write("abc", 3), 3u);
  EXPECT_TRUE(f->setAttribute(S("system"), S("true")));
  EXPECT_TRUE(f->setAttribute(S("hidden"), S("true")));
  EXPECT_FALSE(f->setAttribute(S("other"), S("true")));
  f = nullptr;
  Ref<FATDirBase> root = v->openDir(S(""), 0);
  Ref<FATDirEntry> e = root->lookup(S("f.bin"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getSize(), 3u);
  u8 raw[32];
  ASSERT_TRUE(root->readEntry(e->index(), raw));
  // Byte 11 holds the attributes: 0x01 read-only, 0x02 hidden, 0x04 system. The two calls above
  // set all three; clearing flag 0 below removes 0x01 and 0x04 and leaves 0x02.
  EXPECT_EQ(raw[11] & 0x07, 0x07);
  ASSERT_TRUE(e->setFlag(0, false));
  ASSERT_TRUE(root->readEntry(e->index(), raw));
  EXPECT_EQ(raw[11] & 0x07, 0x02);
  v = nullptr;
  std::string out;
  EXPECT_TRUE(fx.img.fsckClean(&out)) << out;
}

TEST(FatSerial, SetSerialKeepsTheBackupBootSectorInStep) {
  for (const char* type : {"16", "32"}) {
    Image img("serial");
    ASSERT_TRUE(img.create(40 << 20));
    ASSERT_TRUE(img.mkfs({"-F", type}));
    Ref<FaultBlockDev> dev = FaultBlockDev::create(openDev(img.path, true));
    Ref<FATFileSystem> v = FATFileSystem::mount(dev, false);
    ASSERT_TRUE(v);
    u8 s8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Setting takes four bytes only and must refuse eight before writing anything, while reading
    // into eight bytes is allowed.
    EXPECT_FALSE(v->setSerial(s8, 8));
    EXPECT_EQ(dev->writeCalls(), 0u);
    EXPECT_TRUE(v->getSerial(s8, 8));
    // The serial is stored with its low byte first, so these bytes read as 12345678.
    const u8 s4[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(v->setSerial(s4, 4));
    u8 back[4];
    ASSERT_TRUE(v->getSerial(back, 4));
    EXPECT_EQ(memcmp(back, s4, 4), 0);
    v = nullptr;
    std::string out;
    // On FAT32, fsck compares sector 0 with its backup, so a serial changed in just one of them
    // would be reported.
    EXPECT_TRUE(img.fsckClean(&out)) << type << "\n" << out;
    EXPECT_EQ(minfoValue(img.minfo(), "serial number"), "12345678");
  }
}

}  // namespace

namespace {
TEST(FatFiles, SizeReachesTheEntryWhenTheVolumeIsReleasedFirst) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  Ref<FATFile> f = v->openFile(S("late.bin"), kFatWritable | kFatCreate);
  ASSERT_TRUE(f);
  std::string data = pattern(5000, 3);
  ASSERT_EQ(f->write(data.data(), 5000), 5000u);
  // The file outlives the caller's volume reference. Its size of 5,000 must be in the entry once f
  // is gone too, or fsck and the copy would show it.
  v = nullptr;
  f = nullptr;
  std::string out, got;
  EXPECT_TRUE(fx.img.fsckClean(&out)) << out;
  ASSERT_TRUE(fx.img.mcopyOut("late.bin", &got));
  EXPECT_EQ(got, data);
}
}  // namespace

#include <thread>

namespace {
TEST(FatThreads, TwoWritersAndAnEnumeratorShareOneVolume) {
  Fat16Image fx;
  Ref<FATFileSystem> v = fx.mount();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->openDir(S("A"), kFatWritable | kFatCreate));
  ASSERT_TRUE(v->openDir(S("B"), kFatWritable | kFatCreate));
  // Each thread fills its own directory, but both draw clusters from the same FAT. Sizes from
  // 3,000 to 7,900 bytes take 6 to 16 clusters each, so allocations can interleave.
  auto writer = [&](const char* dir, u32 seed) {
    for (u32 i = 0; i < 8; ++i) {
      std::string p = std::string(dir) + "/file " + std::to_string(i);
      EXPECT_TRUE(writeAll(v, p.c_str(), pattern(3000 + i * 700, seed + i)));
    }
  };
  std::thread t1(writer, "A", 100), t2(writer, "B", 200);
  std::thread t3([&] {
    // The ranges found depend on timing and are not compared; this thread is here to walk the
    // table while it changes.
    for (int k = 0; k < 5; ++k) {
      v->reset(true);
      BlockRange r;
      while (v->next(r)) {
      }
      (void)v->getFreeBlocks();
    }
  });
  // The threads use v by reference, so all must end before it is released.
  t1.join();
  t2.join();
  t3.join();
  v = nullptr;
  std::string out;
  EXPECT_TRUE(fx.img.fsckClean(&out)) << out;
  for (u32 i = 0; i < 8; i += 3) {
    std::string got;
    ASSERT_TRUE(fx.img.mcopyOut("B/file " + std::to_string(i), &got));
    EXPECT_EQ(got, pattern(3000 + i * 700, 200 + i));
  }
}
}  // namespace

#include "svc/platform/rtc.h"

namespace {
TEST(FatClock, EntriesAreStampedFromTheClock) {
  // 2026-12-21 13:45:58 UTC
  RTC::setForTest(1797860758);
  // The date packs the years since 1980 from bit 9 up, the month from bit 5 and the day below.
  EXPECT_EQ(FATFileSystem::fatDate(), ((2026 - 1980) << 9) | (12 << 5) | 21);
  // Seconds are stored in steps of two, so 58 becomes 29.
  EXPECT_EQ(FATFileSystem::fatTime(), (13 << 11) | (45 << 5) | 29);
  RTC::setForTest(0);  // 1970: dates before 1980 count as 1980
  EXPECT_EQ(FATFileSystem::fatDate() >> 9, 0);
  // Ends the fixed time, which would otherwise stay in force for later tests in this process.
  RTC::setForTest(RTC::kLive);
}
}  // namespace
