// The interactive program's build: the table scan against sfdisk's reading, areas, numbering,
// damaged tables, transfers, per-partition memory and disks beyond 2^32 sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "basekit/pmem.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "fixtures.h"

namespace {

constexpr unsigned long long kSectors = 32768;  // 16 MiB of 512-byte sectors

// The name becomes part of the test's name, so it may hold only letters and digits; the script is
// the input from which sfdisk builds the table.
struct TableCase {
  const char* name;
  const char* script;
};

// The first case lists its partitions out of order on the disk, which separates sorting by start
// from keeping the table slot. The others go through the extended types 05, 0F and 85, with the
// extended partition in different slots.
const TableCase kTables[] = {
    {"UnsortedPrimaries",
     "label: dos\nstart=8192,size=2048,type=83\nstart=2048,size=4096,type=7\nstart=12288,size=1024,type=c\n"},
    {"Extended05",
     "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=20480,type=5\nstart=6144,size=1024,type=83\n"
     "start=10240,size=1024,type=7\nstart=14336,size=2048,type=c\n"},
    {"Extended0F",
     "label: dos\nstart=2048,size=10240,type=f\nstart=12288,size=2048,type=83\nstart=4096,size=2048,type=83\n"
     "start=8192,size=2048,type=b\n"},
    {"Extended85",
     "label: dos\nstart=4096,size=2048,type=6\nstart=8192,size=10240,type=85\nstart=10240,size=1024,type=83\n"
     "start=14336,size=2048,type=83\n"},
};

struct ScanParam {
  unsigned blockSize;
  const TableCase* table;
};

class TableScan : public ::testing::TestWithParam<ScanParam> {};

// The extended boot records of an image of 512-byte sectors, read straight from the file: the
// chain from the MBR's extended entry, each link counting from that entry's start.
std::vector<u64> chainSectors(const std::string& path) {
  std::vector<u64> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  // A failed seek or a short read gives false, which ends the walk below instead of leaving old
  // bytes to be parsed.
  auto sector = [&](u64 lba, u8* b) { return fseeko(f, static_cast<off_t>(lba * 512), SEEK_SET) == 0 && std::fread(b, 1, 512, f) == 512; };
  u8 b[512];
  u64 base = 0;
  // MBR entries start at byte 446 and take 16 bytes, with the type at +4 and the start sector at
  // +8; for slot 1 that is bytes 466 and 470. Should there be several extended entries, the last
  // one wins.
  if (sector(0, b))
    for (u32 i = 0; i < 4; ++i)
      if (mbr::isExtendedType(b[446 + 16 * i + 4])) base = le::get32(b + 446 + 16 * i + 8);
  // The walk stops at sector 0 (no extended entry or no further link), at a missing signature or a
  // failed read; the limit of 64 ends a chain that runs in a circle.
  for (u64 at = base; at != 0 && out.size() < 64 && sector(at, b) && b[510] == 0x55 && b[511] == 0xAA;) {
    out.push_back(at);
    // The second entry of a boot record is the link. It is added to base and not to the current
    // sector: with base 4096, a link of 8192 leads to 12288 from whichever record holds it.
    at = mbr::isExtendedType(b[446 + 16 + 4]) ? base + le::get32(b + 446 + 16 + 8) : 0;
  }
  std::fclose(f);
  return out;
}

// The areas the free-area pass must give for a list of partitions and table sectors: gaps of
// more than 128 sectors from sector 63 on.
std::vector<std::pair<u64, u64>> expectedGaps(std::vector<fx::SfPart> parts, u64 sectors,
                                              const std::vector<u64>& tableSectors = {}) {
  // Table sectors join the list as partitions of one sector, so a boot record splits or shortens
  // the gap it lies in. The list is a copy, and the caller's stays as it was.
  for (u64 t : tableSectors) parts.push_back(fx::SfPart{0, t, 1, 0});
  std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::vector<std::pair<u64, u64>> gaps;
  // For UnsortedPrimaries the sorted partitions end at 6144, 10240 and 13312, which gives the gaps
  // 63-2047, 6144-8191, 10240-12287 and 13312-32767.
  u64 next = 63;
  for (auto& p : parts) {
    if (next < p.start) gaps.push_back({next, p.start - 1});
    // Taking the larger value keeps the position from moving back when a partition lies inside one
    // already passed.
    next = std::max<u64>(next, p.start + p.size);
  }
  if (next <= sectors - 1) gaps.push_back({next, sectors - 1});
  std::vector<std::pair<u64, u64>> out;
  // Both ends of a gap belong to it, hence the + 1 in its length.
  for (auto& g : gaps)
    if (g.second - g.first + 1 > 128) out.push_back(g);
  return out;
}

TEST_P(TableScan, ReadsWhatSfdiskReads) {
  fx::TempFile img("disk");
  ASSERT_TRUE(fx::makeTable(img.path, kSectors, GetParam().table->script));
  std::vector<fx::SfPart> sf = fx::sfdiskJson(img.path);
  ASSERT_FALSE(sf.empty());
  // The wrapper counts calls, so the test can prove that creating a Disk, which scans the table,
  // writes nothing. The expected starts and sizes are sfdisk's at both block sizes.
  Ref<FaultBlockDev> dev = FaultBlockDev::create(fx::openAs(img.path, GetParam().blockSize, false));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(dev), S("USB0"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(dev->writeCalls(), 0u);

  // Extended partitions are only containers and do not appear in the disk's list, so they are left
  // out of the expected one.
  std::vector<fx::SfPart> data;
  for (auto& p : sf)
    if (!mbr::isExtendedType(p.type)) data.push_back(p);
  u32 primaries = 0;
  for (auto& p : data) primaries += p.nr <= 4;

  // Primaries by ascending start, then logical partitions in chain order, then areas.
  std::vector<fx::SfPart> prim, logi;
  // sfdisk numbers primaries 1 to 4 and logical partitions from 5. The logical ones stay in the
  // order sfdisk gives; only the primaries are sorted.
  for (auto& p : data) (p.nr <= 4 ? prim : logi).push_back(p);
  std::sort(prim.begin(), prim.end(), [](auto& a, auto& b) { return a.start < b.start; });
  auto gaps = expectedGaps(data, kSectors, chainSectors(img.path));
  ASSERT_EQ(disk->partitionCount(), data.size() + gaps.size());
  // Numbers here count from 0, one below sfdisk's; this is the largest one a real partition holds.
  u32 highest = 0;
  for (auto& p : data) highest = std::max(highest, p.nr - 1);
  u32 i = 0;
  for (auto& p : prim) {
    Ref<Partition> q = disk->partition(i);
    EXPECT_EQ(q->start(), p.start);
    EXPECT_EQ(q->sectorCount(), p.size);
    EXPECT_EQ(q->entry().type, p.type);
    // Sorting must not touch the slot: in UnsortedPrimaries the first partition listed starts at
    // 2048 and is sfdisk's number 2, so its index stays 1.
    EXPECT_EQ(q->ptIndex(), p.nr - 1) << "slot kept";
    EXPECT_EQ(q->ptSector(), 0u);
    EXPECT_TRUE(q->isPrimary());
    ++i;
  }
  for (auto& p : logi) {
    Ref<Partition> q = disk->partition(i);
    EXPECT_EQ(q->start(), p.start);
    EXPECT_EQ(q->sectorCount(), p.size);
    EXPECT_EQ(q->entry().type, p.type);
    EXPECT_EQ(q->number(), p.nr - 1) << "logical partitions are numbered from 4";
    EXPECT_TRUE(q->isLogical());
    // A logical partition's table sector is its own boot record, which lies before the data it
    // describes.
    EXPECT_LT(q->ptSector(), q->start());
    ++i;
  }
  for (auto& g : gaps) {
    Ref<Partition> q = disk->partition(i);
    EXPECT_TRUE(q->isArea());
    EXPECT_TRUE(q->isFreeSpace());
    EXPECT_EQ(q->entry().type, 0x30);
    EXPECT_EQ(q->start(), g.first);
    EXPECT_EQ(q->sectorCount(), g.second - g.first + 1);
    EXPECT_FALSE(q->isPrimary());
    EXPECT_FALSE(q->isLogical());
    EXPECT_GT(q->number(), highest) << "an area shares no number with a partition";
    // Raising the mark makes the next area prove a still higher number, so areas differ from one
    // another as well as from partitions.
    highest = q->number();
    ++i;
  }
  (void)primaries;
}

TEST_P(TableScan, PartxAgrees) {
  fx::TempFile img("disk");
  ASSERT_TRUE(fx::makeTable(img.path, kSectors, GetParam().table->script));
  std::string out = fx::capture("/usr/bin/partx -s -g -o START,SECTORS " + fx::shq(img.path));
  Ref<Disk> disk = Disk::create(fx::openAs(img.path, GetParam().blockSize, false), S("SCSI0"));
  ASSERT_TRUE(disk);
  // The output is pairs of start and length without a heading, so reading numbers until the stream
  // fails takes it all in.
  std::istringstream in(out);
  std::vector<std::pair<u64, u64>> partx;
  u64 a, b;
  while (in >> a >> b) partx.push_back({a, b});
  std::vector<std::pair<u64, u64>> ours;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> q = disk->partition(i);
    if (!q->isArea()) ours.push_back({q->start(), q->sectorCount()});
  }
  // partx also lists the extended partitions, which the interactive program's list leaves out:
  // every other partition partx lists must be ours, and nothing of ours may be missing.
  std::vector<std::pair<u64, u64>> extended;
  for (auto& p : fx::sfdiskJson(img.path))
    if (mbr::isExtendedType(p.type)) extended.push_back({p.start, p.size});
  ASSERT_FALSE(partx.empty()) << out;
  std::vector<std::pair<u64, u64>> partxData;
  for (auto& p : partx) {
    // partx shows an extended partition as a stub of 1 or 2 sectors at its start
    bool isExtended = std::any_of(extended.begin(), extended.end(), [&](auto& e) { return e.first == p.first; });
    // Only starts are compared, because the stub's length does not match the size sfdisk gives for
    // the same partition.
    if (!isExtended) partxData.push_back(p);
  }
  // The disk lists primaries by start and then logical ones, which need not be partx's order, so
  // both lists are sorted before they are compared.
  std::sort(ours.begin(), ours.end());
  std::sort(partxData.begin(), partxData.end());
  EXPECT_EQ(ours, partxData) << out;
}

TEST(TableScanCut, EntriesPastTheEndOfACutImage) {
  // sfdisk lays out a 16 MiB disk; the image is then cut to 10000 sectors, as a copy to a smaller
  // disk leaves it.
  fx::TempFile img("disk");
  ASSERT_TRUE(fx::makeTable(img.path, kSectors,
                            "label: dos\nstart=2048,size=4096,type=83\nstart=8192,size=4096,type=7\n"
                            "start=16384,size=4096,type=c\n"));
  // After the cut, the first partition (2048-6143) is whole, the second (8192-12287) crosses the
  // end and the third (16384) lies past it. The table itself is unchanged.
  ASSERT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string(10000 * 512) + " " + fx::shq(img.path)));
  auto sf = fx::sfdiskJson(img.path);
  ASSERT_EQ(sf.size(), 3u) << "sfdisk still reads all three entries";
  for (unsigned bs : {512u, 4096u}) {
    Ref<FaultBlockDev> f = FaultBlockDev::create(fx::openAs(img.path, bs, false));
    Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("SCSI0"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(f->writeCalls(), 0u);
    // The second partition is clipped to 1808 sectors and then reaches the last sector, so no area
    // follows it; the third entry gives neither a partition nor an area.
    ASSERT_EQ(disk->partitionCount(), 4u) << "two partitions and the gaps 63-2047 and 6144-8191";
    EXPECT_EQ(disk->partition(0)->sectorCount(), 4096u);
    EXPECT_EQ(disk->partition(1)->start(), 8192u);
    EXPECT_EQ(disk->partition(1)->sectorCount(), 10000u - 8192u) << "clipped to the disk";
    EXPECT_EQ(disk->partition(2)->start(), 63u);
    EXPECT_EQ(disk->partition(3)->start(), 6144u);
  }
}

// The pointers refer to elements of the static table and stay valid for the whole run, because the
// loop variable is a reference and not a copy.
std::vector<ScanParam> scanParams() {
  std::vector<ScanParam> v;
  for (unsigned bs : {512u, 4096u})
    for (const TableCase& t : kTables) v.push_back({bs, &t});
  return v;
}
// Gives names such as Extended05_4096; googletest needs them to be unique, so the block size has
// to be part of them.
INSTANTIATE_TEST_SUITE_P(Tables, TableScan, ::testing::ValuesIn(scanParams()), [](const auto& info) {
  return std::string(info.param.table->name) + "_" + std::to_string(info.param.blockSize);
});

// Runs its tests on memory devices with both sector sizes. Positions and lengths are counted in
// sectors, so the same numbers hold for each size; only buffers scale with bs().
class Sectors : public ::testing::TestWithParam<unsigned> {
 protected:
  Ref<MemBlockDev> mem(u64 sectors) { return MemBlockDev::create(GetParam(), sectors); }
  u32 bs() const { return GetParam(); }
  // ASSERT_TRUE needs a void function and leaves only this helper: after a failed write the
  // calling test is marked as failed but goes on.
  static void putTable(const Ref<BlockDev>& dev, u64 lba, std::initializer_list<std::pair<u32, MbrEntry>> entries,
                       bool signature = true) {
    ASSERT_TRUE(fx::writeTable(dev, lba, entries, signature));
  }
  static MbrEntry entry(u8 type, u32 start, u32 count, u8 status = 0) { return fx::entry(type, start, count, status); }
};

TEST_P(Sectors, NoSignatureGivesOneWholeDiskArea) {
  Ref<MemBlockDev> d = mem(4096);
  // The entry itself is usable, so a single area can only be due to the missing signature.
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 63, 100)}}, false);
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->partitionCount(), 1u);
  Ref<Partition> p = disk->partition(0);
  EXPECT_EQ(p->entry().type, 0x31);
  EXPECT_TRUE(p->isFreeSpace());
  // The whole-disk area starts at sector 0, not at 63 as the gaps between partitions do.
  EXPECT_EQ(p->start(), 0u);
  EXPECT_EQ(p->sectorCount(), 4096u);
}

TEST_P(Sectors, EmptyTableIsASuperfloppy) {
  Ref<MemBlockDev> d = mem(4096);
  putTable(Ref<BlockDev>(d), 0, {});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  ASSERT_EQ(disk->partitionCount(), 1u);
  // With a signature but no entries the disk counts as one volume without a table: it has its own
  // type and is not free space.
  EXPECT_EQ(disk->partition(0)->entry().type, 0x32);
  EXPECT_FALSE(disk->partition(0)->isFreeSpace());
  EXPECT_EQ(disk->partition(0)->sectorCount(), 4096u);
}

TEST_P(Sectors, EntriesPastTheEndAreSkippedOrClipped) {
  Ref<MemBlockDev> d = mem(4096);
  // Slot 0 starts at 4096, the first sector past the end, and is skipped. Slot 1 would end at 6048
  // and is cut to 2048 sectors. Slot 2 would be valid but for its status byte.
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 4096, 10)}, {1, entry(0x83, 2048, 4000)}, {2, entry(0x83, 63, 1000, 0x01)}});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  ASSERT_GE(disk->partitionCount(), 1u);
  Ref<Partition> p = disk->partition(0);
  EXPECT_EQ(p->start(), 2048u);
  EXPECT_EQ(p->sectorCount(), 2048u) << "clipped to the disk";
  EXPECT_EQ(p->number(), 0u) << "the skipped entry takes no number";
  EXPECT_EQ(p->ptIndex(), 1u);
  // status 0x01 makes the entry unused; the gap 63..2047 is free.
  ASSERT_EQ(disk->partitionCount(), 2u);
  EXPECT_EQ(disk->partition(1)->start(), 63u);
}

TEST_P(Sectors, GapsOf128SectorsAreNotListedAnd129Are) {
  Ref<MemBlockDev> d = mem(2048);
  // The last partition ends exactly at sector 2048, the end of the disk, so no tail area adds to
  // the count and index 3 is the one gap that is long enough.
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 63, 100)}, {1, entry(0x83, 291, 100)}, {2, entry(0x83, 520, 1528)}});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  // 163..290 is 128 sectors; 391..519 is 129.
  ASSERT_EQ(disk->partitionCount(), 4u);
  EXPECT_EQ(disk->partition(3)->start(), 391u);
  EXPECT_EQ(disk->partition(3)->sectorCount(), 129u);
}

TEST_P(Sectors, LoopingChainsEndWithoutWrites) {
  Ref<MemBlockDev> d = mem(8192);
  // The primary ends at 999, right before the extended partition, and links count from sector
  // 1000: a link of 1000 means sector 2000, and a link of 0 means sector 1000 again.
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 63, 937)}, {1, entry(0x05, 1000, 7000)}});
  // EBR 1000 -> 2000 -> back to 1000; EBR 2000 also links to itself.
  putTable(Ref<BlockDev>(d), 1000, {{0, entry(0x83, 63, 500)}, {1, entry(0x05, 1000, 1000)}});
  putTable(Ref<BlockDev>(d), 2000, {{0, entry(0x83, 63, 500)}, {1, entry(0x05, 0, 1000)}, {2, entry(0x05, 1000, 10)}});
  Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("SCSI1"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(f->writeCalls(), 0u);
  u32 logical = 0;
  // Areas are excluded explicitly, so the sum counts just the logical partitions, one from each of
  // the two boot records.
  for (u32 i = 0; i < disk->partitionCount(); ++i) logical += disk->partition(i)->isLogical() && !disk->partition(i)->isArea();
  EXPECT_EQ(logical, 2u);
  // The small limit shows that records already visited are not read over and over.
  EXPECT_LT(f->readCalls(), 10u);
}

TEST_P(Sectors, OverflowingEntriesNeitherCrashNorWrap) {
  Ref<MemBlockDev> d = mem(8192);
  // In 32 bits, 2048 + 0xFFFFFFFF would wrap to 2047, below the partition's own start. The sum has
  // to be made in 64 bits for slot 2 to be clipped to 6144 sectors; slots 0 and 1 start far past
  // the end.
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 0xFFFFFF00u, 0xFFFFFFFFu)}, {1, entry(0x05, 0xFFFFFFF0u, 0xFFFFFFFFu)},
                                 {2, entry(0x0C, 2048, 0xFFFFFFFFu)}});
  Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("SCSI1"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(f->writeCalls(), 0u);
  Ref<Partition> p = disk->partition(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->start(), 2048u);
  EXPECT_EQ(p->sectorCount(), 8192u - 2048u);
}

TEST_P(Sectors, ZeroIdentifyGeometryKeepsTheFallback) {
  Ref<MemBlockDev> d = mem(4096);
  // All zero identify data would give a geometry with no heads or sectors, which cannot be divided
  // by; the fallback of 16 heads, 63 sectors and 1 cylinder must stay.
  u8 id[512] = {};
  d->setIdentify(id);
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("IDE0"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->geometry().sectorsPerTrack, 63u);
  EXPECT_EQ(disk->geometry().heads, 16u);
  EXPECT_EQ(disk->geometry().cylinders, 1u);
  // Identify data consists of 16-bit words: word 1 holds the cylinders, word 3 the heads and word
  // 6 the sectors per track, hence the byte offsets 2, 6 and 12.
  le::put16(id + 2, 1000);
  le::put16(id + 6, 15);
  le::put16(id + 12, 62);
  d->setIdentify(id);
  disk = Disk::create(Ref<BlockDev>(d), S("IDE0"));
  EXPECT_EQ(disk->geometry().sectorsPerTrack, 62u);
  EXPECT_EQ(disk->geometry().heads, 15u);
  EXPECT_EQ(disk->geometry().cylinders, 1000u);
  // The device still has its identify data, but under a SCSI name the disk ignores it and takes
  // 255 heads and 63 sectors.
  Ref<Disk> scsi = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  EXPECT_EQ(scsi->geometry().heads, 255u);
  EXPECT_EQ(scsi->geometry().sectorsPerTrack, 63u);
}

TEST_P(Sectors, TransfersAreShiftedAndClipped) {
  Ref<MemBlockDev> d = mem(4096);
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 1000, 100)}});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  Ref<Partition> p = disk->partition(0);
  ASSERT_EQ(p->blockCount(), 100u);
  std::vector<u8> buf(10 * bs(), 0x5A);
  // The partition covers 1000-1099. Writing 10 sectors from 95 leaves room for 95-99, so 5 are
  // written and they land on 1095-1099 of the disk.
  EXPECT_EQ(p->write(95, 10, buf.data()), 5u);
  // A start equal to the size is already outside and transfers nothing; sector 1100 below confirms
  // that no byte passed the end.
  EXPECT_EQ(p->write(100, 1, buf.data()), 0u);
  std::vector<u8> back(bs());
  ASSERT_EQ(d->read(1099, 1, back.data()), 1u);
  EXPECT_EQ(back[0], 0x5A);
  ASSERT_EQ(d->read(1100, 1, back.data()), 1u);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(p->read(100, 1, back.data()), 0u);
}

TEST_P(Sectors, TwoPartitionsOfOneDiskTransferAtOnceThroughTheirOwnMemory) {
  Ref<MemBlockDev> d = mem(8192);
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 1024, 2048)}, {1, entry(0x83, 4096, 2048)}});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  Ref<Partition> parts[2] = {disk->partition(0), disk->partition(1)};
  // Each thread attaches its own memory to its own partition. If the attachment belonged to the
  // shared disk, one thread's pattern would turn up in the other's reads.
  auto worker = [&](int k) {
    Ref<PMem> m = PMem::create(8 * bs());
    ASSERT_TRUE(m);
    ASSERT_TRUE(parts[k]->setMemory(m));
    for (u32 round = 0; round < 64; ++round) {
      // Thread 0 uses the values 0-63 and thread 1 uses 100-163, so they never share a value and
      // all fit in a byte. The last round ends at sector 511, well inside the 2048 of the
      // partition.
      Mem::fill8(m->address(), static_cast<u8>(k * 100 + round), 8 * bs());
      ASSERT_EQ(parts[k]->writeMem(round * 8, 8, 0), 8u);
      Mem::fill8(m->address(), 0, 8 * bs());
      ASSERT_EQ(parts[k]->readMem(round * 8, 8, 0), 8u);
      // A step of 511 falls on a different offset in each sector, so a shifted transfer shows up
      // without comparing all the bytes.
      for (u32 b = 0; b < 8 * bs(); b += 511) ASSERT_EQ(m->address()[b], static_cast<u8>(k * 100 + round));
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  std::vector<u8> s(bs());
  // Round 63 starts at sector 504 of the partition, so this reads disk sector 1528, and 4600 for
  // the second partition.
  ASSERT_EQ(d->read(1024 + 8 * 63, 1, s.data()), 1u);
  EXPECT_EQ(s[0], 63);
  ASSERT_EQ(d->read(4096 + 8 * 63, 1, s.data()), 1u);
  EXPECT_EQ(s[0], 163);
}

TEST_P(Sectors, MemoryTransfersStopAtTheAttachedBlock) {
  Ref<MemBlockDev> d = mem(4096);
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x83, 1000, 100)}});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  Ref<Partition> p = disk->partition(0);
  EXPECT_EQ(p->readMem(0, 1, 0), 0u) << "no memory attached";
  Ref<PMem> m = PMem::create(2 * bs());
  ASSERT_TRUE(p->setMemory(m));
  // The memory holds two sectors; starting one sector in leaves room for one of the four
  // requested, and starting at its end leaves room for none.
  EXPECT_EQ(p->readMem(0, 4, bs()), 1u);
  EXPECT_EQ(p->readMem(0, 4, 2 * bs()), 0u);
}

TEST_P(Sectors, DiskBeyond2To32SectorsKeepsItsFreeAreasInPlace) {
  // The partition's start and length both fit in 32 bits but their sum, 0x120000000, does not. The
  // disk goes on for 2^21 sectors after that, which become the tail area.
  const u64 n = 0x120000000ull + (1ull << 21);
  Ref<MemBlockDev> d = mem(n);
  // One partition that ends above 2^32: the tail area starts above 2^32 too.
  putTable(Ref<BlockDev>(d), 0, {{0, entry(0x07, 0x80000000u, 0xA0000000u)}});
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI1"));
  ASSERT_TRUE(disk);
  // The partition, the gap from 63 to 0x7FFFFFFF and the tail.
  ASSERT_EQ(disk->partitionCount(), 3u);
  Ref<Partition> tail = disk->partition(2);
  const u64 tailStart = 0x80000000ull + 0xA0000000ull;
  EXPECT_TRUE(tail->isFreeSpace());
  EXPECT_EQ(tail->start(), tailStart);
  EXPECT_EQ(tail->sectorCount(), n - tailStart);
  std::vector<u8> buf(bs(), 0xC3);
  ASSERT_EQ(tail->write(0, 1, buf.data()), 1u);
  std::vector<u8> back(bs());
  ASSERT_EQ(d->read(tailStart, 1, back.data()), 1u);
  EXPECT_EQ(back[0], 0xC3);
  // Cut to 32 bits, the tail's start would be 0x20000000, a real sector in the gap before the
  // partition, so a truncated write would succeed and be visible there.
  ASSERT_EQ(d->read(tailStart & 0xFFFFFFFFull, 1, back.data()), 1u);
  EXPECT_EQ(back[0], 0) << "nothing landed at start mod 2^32";
}

TEST(SmallSectors, ADeviceOfUnknownSectorSizeIsNotScanned) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 4096);
  Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
  // With a sector size of 0 no table can be located. The disk is still created, but it reads
  // nothing, lists nothing and keeps a buffer of at least 512 bytes.
  f->overrideBlockSize(0);
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("SCSI1"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->partitionCount(), 0u);
  EXPECT_EQ(f->readCalls(), 0u);
  EXPECT_GE(disk->sectorBufferSize(), 512u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Sectors, ::testing::Values(512u, 4096u));

TEST(DiskCreate, NullWithoutDeviceOrSectors) {
  // Failure is reported as a null reference, both for a missing device and for a name that cannot
  // be opened, so callers must test the result.
  EXPECT_FALSE(Disk::create(Ref<BlockDev>(), S("SCSI0")));
  EXPECT_FALSE(Disk::create(S("NoSuchDevice")));
}

TEST(DiskCreate, BusTypeFromTheName) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 1000);
  // The letters before the number decide the bus type. An unknown prefix gives 0, the same value
  // as IDE.
  const std::pair<const char*, u32> cases[] = {{"AHCI0", 4}, {"FW1", 3}, {"IDE2", 0}, {"USB3", 2}, {"SCSI4", 1}, {"XYZ", 0}};
  for (auto& [name, bus] : cases) EXPECT_EQ(Disk::create(Ref<BlockDev>(d), S(name))->deviceType(), bus) << name;
  Ref<Disk> dyn = Disk::create(Ref<BlockDev>(d), S("USB0"));
  dyn->setDynamic(true);
  // The dynamic mark replaces the bus type, 2 for this USB name, by 5.
  EXPECT_EQ(dyn->deviceType(), 5u);
}

}  // namespace

namespace {

// Random tables whose links point at each other: the scan ends, writes nothing and lists only
// partitions inside the disk that do not overlap.
TEST(DamagedTables, RandomChainsNeverCrashWriteOrOverlap) {
  // A fixed seed gives the same tables in each run, so a failing round can be repeated. It must
  // not be 0, since shifts and exclusive ors would then yield 0 forever.
  u64 seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const u64 n = 4096;
  // The positions include sector 0, where the scan begins, and 4095, the last sector of the disk.
  const u64 tables[] = {0, 100, 200, 300, 400, 4095};
  for (int round = 0; round < 300; ++round) {
    Ref<MemBlockDev> d = MemBlockDev::create(round % 2 ? 4096 : 512, n);
    for (u64 t : tables) {
      std::vector<u8> b(d->blockSize(), 0);
      for (u32 slot = 0; slot < 4; ++slot) {
        MbrEntry e{};
        u64 r = next();
        // A quarter of the entries are active, a quarter have the status 0x01 that makes an entry
        // unused, and half are plain.
        e.status = (r & 3) == 0 ? 0x80 : (r & 3) == 1 ? 0x01 : 0;
        const u8 types[] = {0x05, 0x0F, 0x85, 0x83, 0x07, 0x00};
        // Half of the types are extended, so chains with several links and circles are common.
        e.type = types[(r >> 2) % 6];
        // Starts mostly pointing at the other table sectors, sometimes anywhere.
        u64 s = (r >> 8) % 3 ? tables[(r >> 12) % 6] : (r >> 16);
        // The cast keeps the low 32 bits, so a start that is not aimed at a table sector mostly
        // lies past the end of the disk.
        e.setStart(static_cast<u32>(s));
        e.setCount(static_cast<u32>(next()));
        mbr::writeEntry(b.data(), slot, e);
      }
      // One table sector in eight goes without a signature, so chains also end at a sector that is
      // no table. The signature sits at byte 510 for 4096-byte sectors too.
      if (next() % 8) le::put16(b.data() + 510, 0xAA55);
      ASSERT_EQ(d->write(t, 1, b.data()), 1u);
    }
    Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
    Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("IDE0"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(f->writeCalls(), 0u);
    // The limit turns a scan that goes round in circles into a failed check.
    EXPECT_LT(f->readCalls(), 600u);
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
      Ref<Partition> p = disk->partition(i);
      ASSERT_TRUE(p);
      EXPECT_LE(p->start() + p->sectorCount(), n);
      // Comparing with the earlier partitions covers each pair once. Areas are left out, as only
      // real partitions are held to the rule here.
      for (u32 k = 0; k < i; ++k) {
        Ref<Partition> q = disk->partition(k);
        if (!p->isArea() && !q->isArea()) {
          EXPECT_FALSE(p->overlaps(q)) << round;
        }
      }
    }
    // Scanning again on a disk that already has its list must not write either.
    disk->scanPartitions(true);
    EXPECT_EQ(f->writeCalls(), 0u);
  }
}

}  // namespace
