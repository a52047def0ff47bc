// Growth in place, shrinking to the minimum and clearing bad clusters, judged by the real tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "fs/ntfs/volume/ntfs_structures.h"
#include "ntfs_fixture.h"

using namespace ntfstest;

namespace {

// One volume to grow. Sector and cluster sizes are in bytes, and shortBy counts sectors of
// sectorSize: with 4096-byte sectors, 8 MiB less 2 is 2046 sectors.
struct Growth {
  const char* name;
  u32 sectorSize;
  u32 clusterSize;
  u64 oldMiB;
  u64 newMiB;
  u64 shortBy;  // the old partition is this many sectors short of oldMiB
  bool full;    // no room left for a larger bitmap inside the old volume
};

// gtest finds this by argument-dependent lookup and shows the name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const Growth& g, std::ostream* os) { *os << g.name; }

class GrowInPlace : public ::testing::TestWithParam<Growth> {};

::testing::AssertionResult resizeChecks(const std::string& image) {
  // Neither command changes the image: the first checks consistency, the second works out how far
  // the volume could shrink, which makes it walk the allocation as well.
  if (run("/usr/sbin/ntfsresize --check '" + image + "'") != 0) {
    return ::testing::AssertionFailure() << "ntfsresize --check";
  }
  if (run("/usr/sbin/ntfsresize -i -f '" + image + "'") != 0) {
    return ::testing::AssertionFailure() << "ntfsresize -i -f";
  }
  return ::testing::AssertionSuccess();
}

// Writes one file until the volume is full; its bytes are returned.
std::vector<u8> fillUp(const std::string& image) {
  std::string mnt = image + ".mnt";
  mkdir(mnt.c_str(), 0700);
  std::vector<u8> written;
  if (run("/usr/bin/ntfs-3g '" + image + "' '" + mnt + "'") != 0) return written;
  FILE* f = std::fopen((mnt + "/fill.bin").c_str(), "wb");
  std::vector<u8> chunk = pattern(99, 4096);
  // The flush sends each chunk to the mount at once, so a full volume shows up at the chunk that
  // did not fit, and that chunk is not added to the result. An empty result means that the mount
  // or the very first write failed.
  while (f && std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() &&
         std::fflush(f) == 0) {
    written.insert(written.end(), chunk.begin(), chunk.end());
  }
  if (f) std::fclose(f);
  run("umount '" + mnt + "'");
  rmdir(mnt.c_str());
  return written;
}

}  // namespace

// Formats and fills a small image, enlarges a copy of it, grows the volume inside and then checks
// the result three ways: through the open object, in the raw bytes and with the outside tools.
TEST_P(GrowInPlace, PassesTheCheckersKeepsTheFilesAndTheNewSpaceIsUsable) {
  const Growth g = GetParam();
  u32 bs = g.sectorSize;
  u64 spc = g.clusterSize / bs;
  TempPath small("small");
  // For s512_c4096_oddTail this is 16384, and 3 less gives 16381 sectors. The last one holds the
  // backup, so S is 16380 and C is 2047. Sector 16380 then lies in the middle of cluster 2047, the
  // first cluster that growth adds.
  u64 oldBlocks = (g.oldMiB << 20) / bs;
  // A partition of a sector count that leaves S short of a cluster boundary (S mod s != s - 1)
  // puts the old backup boot sector inside cluster C.
  ASSERT_TRUE(makeVolume(small, (oldBlocks - g.shortBy) * bs, bs, g.clusterSize));
  std::vector<FileData> files;
  ASSERT_TRUE(populateStandard(small, &files, 21, !g.full));
  if (g.full) {
    std::vector<u8> fill = fillUp(small);
    ASSERT_FALSE(fill.empty());
    std::vector<u8> back;
    if (!fill.empty()) {
      // ntfs-3g may have kept a short last write; what it reports is what counts.
      ASSERT_TRUE(catFile(small, "fill.bin", &back));
      ASSERT_LE(back.size(), fill.size());
      ASSERT_EQ(std::memcmp(back.data(), fill.data(), back.size()), 0);
      // Cuts the expected bytes to what the volume really kept, after checking that those are a
      // prefix of what was written.
      fill.resize(back.size());
      files.push_back({"fill.bin", fill});
    }
  }
  ASSERT_TRUE(ntfsfixClean(small));

  TempPath big("big");
  ASSERT_EQ(run("/usr/bin/cp --sparse=always '" + small + "' '" + big + "'"), 0);
  u64 newBlocks = (g.newMiB << 20) / bs;
  // Only the file grows here, as a partition would. The volume inside keeps its old size until
  // resize runs.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(newBlocks * bs)), 0);
  u64 oldClusters = 0;
  {
    Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(big, bs, true));
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
    ASSERT_TRUE(fs);
    oldClusters = fs->bootSector()->clusterCount();
    u64 oldFree = fs->getFreeBlocks();
    u32 done = 0, total = 0;
    ASSERT_TRUE(fs->resize(newBlocks, &done, &total));
    // The partition's last sector is kept for the backup boot sector, so it does not count towards
    // clusters: 24 MiB of 512-byte sectors is 49152, and 49151 / 8 gives 6143 clusters.
    u64 n = (newBlocks - 1) / spc;
    EXPECT_EQ(total, n);
    EXPECT_EQ(done, total);
    EXPECT_EQ(fs->bootSector()->totalSectors(), newBlocks - 1);
    EXPECT_EQ(fs->getTotalBlocks(), newBlocks);
    // Free space grows by the added clusters, less the new bitmap's clusters, plus the old
    // bitmap's. The bitmap takes 8 bytes for every 64 clusters begun. In s512_c512_full, 12287
    // clusters need 1536 bytes or 3 clusters and 81919 need 10240 bytes or 20, so of 69632 added
    // clusters 69615 end up free.
    EXPECT_EQ(fs->getFreeBlocks(),
              oldFree + (n - oldClusters) * spc - fs->bootSector()->clusterBytes() / bs *
                                                      ((((n + 63) / 64 * 8) + g.clusterSize - 1) /
                                                       g.clusterSize) +
                  fs->bootSector()->clusterBytes() / bs *
                      ((((oldClusters + 63) / 64 * 8) + g.clusterSize - 1) / g.clusterSize));
    if (g.full) {
      // With the old volume full, the larger bitmap must start in the added space. Cluster C holds
      // the old backup boot sector, so the first place for it is C + 1.
      Ref<NTFSVolRecord> bm = fs->readRecord(ntfs::kRecordBitmap);
      ASSERT_TRUE(bm);
      const ntfs::RunList* runs = bm->attribute(ntfs::kAttrData)->runs(n);
      ASSERT_TRUE(runs);
      EXPECT_EQ(u64{runs->runs[0].lcn}, oldClusters + 1) << "bitmap after the old backup";
    }
    // Nothing is written past the partition, and a second resize to the same size does nothing.
    dev->resetCounters();
    EXPECT_FALSE(fs->resize(newBlocks, nullptr, nullptr));
    EXPECT_EQ(dev->writeCalls(), 0u);
  }
  // Read after the block above has dropped the volume and the device, so the checks see what
  // reached the file.
  std::vector<u8> img = readFile(big);
  ASSERT_EQ(img.size(), newBlocks * bs);
  std::vector<u8> boot(img.begin(), img.begin() + bs);
  EXPECT_EQ(le::get64(boot.data() + 0x28), newBlocks - 1);
  EXPECT_EQ(std::memcmp(img.data() + (newBlocks - 1) * bs, boot.data(), bs), 0)
      << "backup boot sector in the partition's last sector, with the new size";
  EXPECT_TRUE(ntfsfixClean(big));
  EXPECT_TRUE(resizeChecks(big));
  EXPECT_TRUE(filesIntact(big, files));
  // The added space takes a file larger than the old volume.
  u64 bigFile = (g.oldMiB << 20) + (1 << 20);
  // At 1 MiB more than the whole old partition, this file cannot fit without clusters from the new
  // space.
  std::vector<FileData> more = {{"after/grown.bin", pattern(77, bigFile)}};
  ASSERT_TRUE(populate(big, more));
  EXPECT_TRUE(filesIntact(big, more));
  // Checked again after the big write: if the grown bitmap showed a used cluster as free, the new
  // file could have overwritten an old one.
  EXPECT_TRUE(filesIntact(big, files));
  EXPECT_TRUE(ntfsfixClean(big));
  unlink(small.c_str());
  unlink(big.c_str());
}

// The lambda puts each name into the test's name, so names must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Volumes, GrowInPlace,
    ::testing::Values(Growth{"s512_c4096", 512, 4096, 8, 24, 0, false},
                      Growth{"s512_c4096_oddTail", 512, 4096, 8, 20, 3, false},
                      Growth{"s512_c512_full", 512, 512, 6, 40, 0, true},
                      Growth{"s4096_c4096", 4096, 4096, 8, 24, 0, false},
                      Growth{"s4096_c16384_oddTail", 4096, 16384, 8, 32, 2, false}),
    [](const ::testing::TestParamInfo<Growth>& i) { return std::string(i.param.name); });

// The parameter is the sector size in bytes. Device block numbers and volume sizes in these tests
// count in that unit.
class ResizeSectors : public ::testing::TestWithParam<u32> {};

// Raises the number of writes allowed by one until the growth succeeds. If resize ignored a failed
// write, it would report success at too small a budget and the loop would stop early, which the
// check on needed catches.
TEST_P(ResizeSectors, EveryFailedWriteFailsTheGrowth) {
  u32 bs = GetParam();
  TempPath small("small");
  u64 oldBlocks = (8u << 20) / bs, newBlocks = (16u << 20) / bs;
  ASSERT_TRUE(makeVolume(small, oldBlocks * bs, bs, 4096));
  TempPath big("big");
  u64 needed = 0;
  for (u64 budget = 1;; budget += 1) {
    // Each round starts from a fresh copy, because a growth that failed midway may have left the
    // last one half changed.
    ASSERT_EQ(run("/usr/bin/cp --sparse=always '" + small + "' '" + big + "'"), 0);
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(newBlocks * bs)), 0);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(big, bs, true));
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
    ASSERT_TRUE(fs);
    dev->resetCounters();
    dev->setWriteBudget(budget);
    bool ok = fs->resize(newBlocks, nullptr, nullptr);
    if (ok) {
      needed = budget;
      break;
    }
    // Bounds the loop, so a resize that fails at every budget ends the test.
    ASSERT_LT(budget, 200u) << "a growth never succeeds";
  }
  EXPECT_GT(needed, 4u);  // bitmap, backup, two records, boot sector: none may fail unseen
  unlink(small.c_str());
  unlink(big.c_str());
}

TEST_P(ResizeSectors, ShrinksToTheMinimumOnlyWhenTheLastClusterIsFree) {
  u32 bs = GetParam();
  u32 spc = 4096 / bs;
  TempPath vol("vol");
  u64 blocks = (8u << 20) / bs;
  ASSERT_TRUE(makeVolume(vol, blocks * bs, bs, 4096));
  std::vector<FileData> files = {{"keep/a.txt", pattern(5, 500)}, {"keep/b.bin", pattern(6, 90000)}};
  ASSERT_TRUE(populate(vol, files));
  TempPath used("used");
  // Copied before the shrink, so that the second half starts from the same volume at its full size
  // and c still applies.
  ASSERT_EQ(run("/usr/bin/cp --sparse=always '" + vol + "' '" + used + "'"), 0);
  u64 minimum = 0, c = 0;
  {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
    ASSERT_TRUE(fs);
    c = fs->bootSector()->clusterCount();
    ASSERT_FALSE(fs->isClusterUsed(c - 1));
    ASSERT_TRUE(fs->getResizeLimits(&minimum, nullptr, nullptr));
    // A partition of c * spc sectors leaves one for the backup, so only c - 1 whole clusters fit.
    // With 512-byte sectors c is 2047 and the minimum 16376; S becomes 16375, which holds 2046
    // clusters. That is why the last cluster has to be free.
    EXPECT_EQ(minimum, c * spc);
    ASSERT_TRUE(fs->resize(minimum, nullptr, nullptr));
    EXPECT_EQ(fs->bootSector()->clusterCount(), c - 1);
    EXPECT_EQ(fs->bootSector()->totalSectors(), minimum - 1);
  }
  // Judged as the partition of that size it now fits.
  ASSERT_EQ(truncate(vol.c_str(), static_cast<off_t>(minimum * bs)), 0);
  EXPECT_TRUE(ntfsfixClean(vol));
  EXPECT_TRUE(resizeChecks(vol));
  EXPECT_TRUE(filesIntact(vol, files));

  // With the last cluster in use nothing may fall away: the minimum is the current size, and a
  // smaller target changes nothing.
  {
    Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(used, bs, true));
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(dev);
    ASSERT_TRUE(fs);
    // Takes the very cluster that the shrink would drop.
    ASSERT_TRUE(fs->setClusters(c - 1, 1));
    ASSERT_TRUE(fs->getResizeLimits(&minimum, nullptr, nullptr));
    EXPECT_EQ(minimum, fs->getTotalBlocks());
    dev->resetCounters();
    // The same target that the first half accepted must now be refused without a single write.
    EXPECT_FALSE(fs->resize(c * spc, nullptr, nullptr));
    EXPECT_EQ(dev->writeCalls(), 0u);
  }
  unlink(vol.c_str());
  unlink(used.c_str());
}

TEST_P(ResizeSectors, ATargetShortOfTheTailSectorsTakesTheBackupInside) {
  u32 bs = GetParam();
  u32 spc = 16384 / bs;
  TempPath vol("vol");
  // With 512-byte sectors this is 16383, so S is 16382: 511 clusters of 32 sectors and 30 left
  // over.
  u64 blocks = (8u << 20) / bs - 1;  // S ends spc - 2 sectors past the last cluster
  ASSERT_TRUE(makeVolume(vol, blocks * bs, bs, 16384));
  std::vector<FileData> files = {{"t.bin", pattern(9, 33333)}};
  ASSERT_TRUE(populate(vol, files));
  u64 target = 0;
  {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
    ASSERT_TRUE(fs);
    u64 s = fs->bootSector()->totalSectors();
    u64 c = fs->bootSector()->clusterCount();
    ASSERT_GT(s, c * spc + 1);
    // In the same example the target is 16353 sectors. S becomes 16352, exactly 511 clusters, with
    // the backup right behind them. One sector less would cost a cluster.
    target = c * spc + 1;  // every cluster fits, the old backup position does not
    ASSERT_TRUE(fs->resize(target, nullptr, nullptr));
    EXPECT_EQ(fs->bootSector()->totalSectors(), target - 1);
    EXPECT_EQ(fs->bootSector()->clusterCount(), c);
  }
  ASSERT_EQ(truncate(vol.c_str(), static_cast<off_t>(target * bs)), 0);
  EXPECT_TRUE(ntfsfixClean(vol));
  EXPECT_TRUE(resizeChecks(vol));
  EXPECT_TRUE(filesIntact(vol, files));
  unlink(vol.c_str());
}

TEST_P(ResizeSectors, ClearingBadClustersLeavesACleanVolume) {
  u32 bs = GetParam();
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 8u << 20, bs, 4096));
  std::vector<FileData> files = {{"x.bin", pattern(8, 40000)}};
  ASSERT_TRUE(populate(vol, files));
  u64 freeBefore = 0, c = 0, bad = 0;
  {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
    ASSERT_TRUE(fs);
    freeBefore = fs->getFreeBlocks();
    c = fs->bootSector()->clusterCount();
    // Three clusters marked bad the way the format keeps them: used, and listed in $Bad.
    ntfs::RunList got = fs->allocateClusters(c / 2, 3, false);
    // The run list below describes one unbroken stretch, so the three clusters must have come as a
    // single run.
    ASSERT_EQ(got.runs.size(), 1u);
    bad = got.runs[0].lcn;
    Ref<NTFSVolRecord> rec = fs->readRecord(ntfs::kRecordBadClus);
    Ref<NTFSVolAttribute> attr = rec->attribute(ntfs::kAttrData, ntfs::kNameBad, 4);
    ntfs::RunList runs;
    // In this stream a cluster's position equals its number on the volume, so the holes on both
    // sides must fill up the exact distance. With c 2047 and bad at 1023 the lengths are 1023, 3
    // and 1021, which add up to c.
    runs.runs = {{ntfs::kNoLcn, bad, 1}, {bad, 3, 0}, {ntfs::kNoLcn, c - bad - 3, 1}};
    ASSERT_TRUE(attr->setRuns(runs, true, fs->bootSector()->clusterBytes()));
    ASSERT_TRUE(fs->writeRecord(ntfs::kRecordBadClus, rec));
  }
  {
    // Opened anew so that the bad clusters are found from what was written to the image, not from
    // the first object's memory.
    Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, bs, true));
    ASSERT_TRUE(fs);
    EXPECT_TRUE(fs->isBadCluster(bad + 1));
    EXPECT_FALSE(fs->isBadCluster(bad + 3));
    u32 s = fs->bootSector()->sectorsPerCluster();
    for (const BlockRange& r : usedRanges(*fs)) {
      // r.last belongs to the range. With bad at 1023 and 8 sectors a cluster, no range may touch
      // sectors 8184 to 8207.
      EXPECT_TRUE(r.last < bad * s || r.first >= (bad + 3) * s) << "bad clusters are not read";
    }
    EXPECT_EQ(fs->getFreeBlocks(), freeBefore - 3 * s);
    EXPECT_TRUE(fs->clearBadBlocks());
    EXPECT_FALSE(fs->isBadCluster(bad + 1));
    EXPECT_FALSE(fs->isClusterUsed(bad + 1));
    // Clearing must undo both marks: the clusters leave $Bad and also return to the free space, so
    // the count is back where it was before they were allocated.
    EXPECT_EQ(fs->getFreeBlocks(), freeBefore);
    Ref<NTFSVolRecord> rec = fs->readRecord(ntfs::kRecordBadClus);
    const ntfs::RunList* runs = rec->attribute(ntfs::kAttrData, ntfs::kNameBad, 4)->runs(c);
    ASSERT_TRUE(runs);
    // The three runs must have become one hole over all c clusters, the state of a volume without
    // bad clusters.
    ASSERT_EQ(runs->runs.size(), 1u);
    EXPECT_TRUE(runs->runs[0].sparse);
    EXPECT_EQ(u64{runs->runs[0].length}, c);
  }
  EXPECT_TRUE(ntfsfixClean(vol));
  EXPECT_TRUE(resizeChecks(vol));
  EXPECT_TRUE(filesIntact(vol, files));
  unlink(vol.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sectors, ResizeSectors, ::testing::Values(512u, 4096u));

// One sector per cluster and growth from 4 to 64 MiB give a high cluster count, so the poller has
// many steps to observe.
TEST(NtfsProgress, AnotherThreadPollsTheCountersWhileTheVolumeGrows) {
  TempPath vol("vol");
  ASSERT_TRUE(makeVolume(vol, 4u << 20, 512, 512));
  u64 blocks = (64u << 20) / 512;
  ASSERT_EQ(truncate(vol.c_str(), static_cast<off_t>(blocks * 512)), 0);
  Ref<NTFSFileSystem> fs = NTFSFileSystem::openVolume(openImage(vol, 512, true));
  ASSERT_TRUE(fs);
  u32 done = 0, total = 0;
  std::atomic<bool> finished{false};
  bool monotonic = true;
  std::thread poller([&] {
    u32 last = 0;
    while (!finished.load()) {
      // The counters are plain integers that resize updates on the other thread, so they are read
      // through atomic_ref. done must not fall, and must not pass total once total is set; zero
      // means that it is not known yet.
      u32 d = std::atomic_ref<u32>(done).load(std::memory_order_relaxed);
      u32 t = std::atomic_ref<u32>(total).load(std::memory_order_relaxed);
      if (d < last || (t && d > t)) monotonic = false;
      last = d;
      std::this_thread::yield();
    }
  });
  bool ok = fs->resize(blocks, &done, &total);
  // Set whether or not the growth worked, or the join would wait forever. monotonic is a plain
  // bool that only the poller writes, so it may be read only after the join.
  finished = true;
  poller.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(done, total);
  // The sector before the backup is the last one counted, and with one sector per cluster that
  // makes 131071 steps for 131072 blocks.
  EXPECT_EQ(total, blocks - 1);
  // Lets go of the volume before ntfsfix opens the same image.
  fs = nullptr;
  EXPECT_TRUE(ntfsfixClean(vol));
  unlink(vol.c_str());
}
