// Copies of damaged disks: a small disk made by sfdisk, mkfs.vfat, mkntfs and mke2fs (FAT16,
// NTFS, and ext4 in an extended partition) is damaged by a seeded table of cases (bytes or a
// whole sector of random data in the MBR, the EBR and each file system's metadata, and the table
// faults that once made copies drop data) and copied same-size, grown, and to two targets, with
// verify, every sector or the used areas only. Whatever the damage, the copy ends, never writes
// to its source, and when it reports success it has dropped nothing: every range the source's
// table names is on an unresized target as on the source, and on a resized one every volume the
// checkers pass on the source passes on the target. Judged by sfdisk, fsck.fat, ntfsfix, e2fsck
// and byte comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "copytest.h"
#include "engine/copy/MultiLumoraTask.h"
#include "fixtures.h"
#include "fs/ext/ext2filesystem.h"
#include "fs/ntfs/volume/ntfs_volume.h"

namespace {
using namespace copytest;

// Every file system of lib.lumora takes part, as in the library (the test links their
// components, whose recognisers join only when named).
[[gnu::used]] const FileSystemOpenFn kFileSystems[] = {&NTFSFileSystem::open, &EXT2FileSystem::open};

constexpr u64 MiB = 2048;  // sectors
constexpr u64 kFat = 1 * MiB, kFatSize = 4 * MiB;
constexpr u64 kNtfs = 5 * MiB, kNtfsSize = 3 * MiB;
constexpr u64 kExt = 8 * MiB, kExtSize = 4 * MiB;  // the extended partition
constexpr u64 kLog = 9 * MiB, kLogSize = 3 * MiB;  // its logical partition
constexpr u64 kTotal = 13 * MiB;

bool have(const char* tool) { return fx::run(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

std::string scratch(const std::string& tag) {
  return std::string(TARVIK_BINARY_DIR) + "/campaign-" + std::to_string(getpid()) + "-" + tag;
}

// The undamaged disk, made once.
const std::string& pristine() {
  static std::string path = [] {
    std::string p = scratch("source.img");
    std::string dir = scratch("files");
    std::string part = scratch("part");
    const std::string script = "label: dos\nlabel-id: 0x5EEDC0DE\nstart=" + std::to_string(kFat) + ",size=" +
                               std::to_string(kFatSize) + ",type=6,bootable\nstart=" + std::to_string(kNtfs) +
                               ",size=" + std::to_string(kNtfsSize) + ",type=7\nstart=" + std::to_string(kExt) +
                               ",size=" + std::to_string(kExtSize) + ",type=5\nstart=" + std::to_string(kLog) +
                               ",size=" + std::to_string(kLogSize) + ",type=83\n";
    auto place = [&](u64 at) {
      return fx::run("dd if=" + fx::shq(part) + " of=" + fx::shq(p) + " bs=512 seek=" + std::to_string(at) +
                     " conv=notrunc status=none");
    };
    bool ok = fx::makeTable(p, kTotal, script) &&
              fx::run("dd if=/dev/urandom of=" + fx::shq(p) + " bs=440 count=1 conv=notrunc status=none") &&
              fx::run("mkdir -p " + fx::shq(dir) + "/sub && seq 1 30000 > " + fx::shq(dir) + "/numbers.txt && " +
                      "head -c 200000 /dev/urandom > " + fx::shq(dir) + "/random.bin && echo demo > " +
                      fx::shq(dir) + "/sub/readme.txt") &&
              fx::run("truncate -s " + std::to_string(kFatSize * 512) + " " + fx::shq(part) + " && mkfs.vfat -F 16 -s 1 -n CAMPAIGN " +
                      fx::shq(part) + " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + fx::shq(part) + " -s " +
                      fx::shq(dir) + "/numbers.txt " + fx::shq(dir) + "/random.bin " + fx::shq(dir) + "/sub ::/") &&
              place(kFat) &&
              fx::run("rm -f " + fx::shq(part) + " && truncate -s " + std::to_string(kNtfsSize * 512) + " " + fx::shq(part) +
                      " && mkntfs -F -f -Q -q -L CAMPAIGN -p " + std::to_string(kNtfs) + " -H 255 -S 63 " + fx::shq(part) +
                      " >/dev/null 2>&1 && ntfscp -q -f " + fx::shq(part) + " " + fx::shq(dir) +
                      "/random.bin random.bin >/dev/null") &&
              place(kNtfs) &&
              fx::run("rm -f " + fx::shq(part) + " && truncate -s " + std::to_string(kLogSize * 512) + " " + fx::shq(part) +
                      " && mke2fs -q -F -t ext4 -O ^64bit -L CAMPAIGN -d " + fx::shq(dir) + " " + fx::shq(part) +
                      " >/dev/null") &&
              place(kLog);
    fx::run("rm -rf " + fx::shq(dir) + " " + fx::shq(part));
    return ok ? p : std::string();
  }();
  return path;
}

std::vector<u8> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<u8> v(f ? static_cast<size_t>(f.tellg()) : 0);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size()));
  return v;
}
void writeAll(const std::string& path, const u8* data, size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}
// Whether count sectors from first are alike in both (both long enough).
bool sameRange(const std::vector<u8>& a, const std::vector<u8>& b, u64 first, u64 count) {
  u64 from = first * 512, n = count * 512;
  return from + n <= a.size() && from + n <= b.size() && std::memcmp(a.data() + from, b.data() + from, n) == 0;
}

// The checker of a partition type on a copy of the partition's sectors: true when it passes.
bool checks(const std::vector<u8>& disk, u64 start, u64 size, u32 type, const std::string& tag) {
  const char* tool = nullptr;
  if (type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E || type == 0x04 || type == 0x01) tool = "fsck.fat -n";
  else if (type == 0x07) tool = "ntfsfix -n";
  else if (type == 0x83) tool = "e2fsck -fn";
  if (!tool || (start + size) * 512 > disk.size()) return true;
  std::string part = scratch(tag + ".part");
  writeAll(part, disk.data() + start * 512, size * 512);
  bool ok = fx::run(std::string(tool) + " " + fx::shq(part) + " >/dev/null 2>&1");
  std::remove(part.c_str());
  return ok;
}

// The data partitions sfdisk reads in the image that start on it, by start.
std::vector<fx::SfPart> dataPartitions(const std::string& image) {
  std::vector<fx::SfPart> out;
  std::ifstream f(image, std::ios::binary | std::ios::ate);
  const u64 sectors = f ? static_cast<u64>(f.tellg()) / 512 : 0;
  for (const fx::SfPart& p : fx::sfdiskJson(image))
    if (!mbr::isExtendedType(p.type) && p.size && p.start < sectors) out.push_back(p);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

struct Damage {
  const char* name;
  u64 sector;      // where: the first sector of the region
  u32 sectors;     // the region's length
  u32 bytes;       // random bytes to change (0: overwrite one whole sector of the region)
  void (*edit)(std::vector<u8>& disk);  // a named damage instead of random bytes
};

void putEntry(std::vector<u8>& d, u64 sector, u32 slot, u8 status, u8 type, u32 start, u32 count) {
  u8* e = d.data() + sector * 512 + 446 + 16 * slot;
  e[0] = status;
  e[4] = type;
  le::put32(e + 8, start);
  le::put32(e + 12, count);
}

const Damage kDamages[] = {
    // The faults the campaign found.
    {"StatusBytesAndBrokenEbr", 0, 0, 0, [](std::vector<u8>& d) {
       for (u32 s = 0; s < 4; ++s) d[446 + 16 * s] = 0x23;
       d[kExt * 512 + 510] = 0;
     }},
    {"OnePrimaryWithABadStatus", 0, 0, 0, [](std::vector<u8>& d) { d[446 + 16] = 0x81; }},
    {"EntryOverlapsTheNext", 0, 0, 0, [](std::vector<u8>& d) {
       putEntry(d, 0, 1, 0, 0x07, static_cast<u32>(kNtfs - 100), static_cast<u32>(kNtfsSize));
     }},
    {"BrokenEbrSignature", 0, 0, 0, [](std::vector<u8>& d) { d[kExt * 512 + 511] = 0x12; }},
    {"ExtraEbrSlot", 0, 0, 0, [](std::vector<u8>& d) {
       putEntry(d, kExt, 2, 0, 0x83, 100, 50000);
     }},
    // Seeded random damage in each kind of metadata.
    {"MbrBytes", 0, 1, 16, nullptr},
    {"MbrSector", 0, 1, 0, nullptr},
    {"EbrBytes", kExt, 1, 8, nullptr},
    {"EbrSector", kExt, 1, 0, nullptr},
    {"FatBootAndTables", kFat, 40, 16, nullptr},
    {"FatSector", kFat, 40, 0, nullptr},
    {"NtfsBootAndMft", kNtfs, 64, 16, nullptr},
    {"NtfsSector", kNtfs, 64, 0, nullptr},
    {"ExtSuperAndDescriptors", kLog, 16, 16, nullptr},
    {"ExtBitmapsSector", kLog + 2, 64, 0, nullptr},
};

// Copy modes: one target of the same size (every sector), one grown target (used areas only),
// and two targets, same-size and grown (every sector).
struct Mode {
  std::vector<u64> sizes;
  bool usedOnly;
};
const Mode kModes[] = {{{kTotal}, false}, {{kTotal * 3 / 2}, true}, {{kTotal, kTotal * 3 / 2}, false}};

class Campaign : public ::testing::TestWithParam<size_t> {};

TEST_P(Campaign, NothingIsDroppedInSilence) {
  for (const char* tool : {"sfdisk", "mkfs.vfat", "mkntfs", "ntfscp", "mke2fs", "mcopy", "fsck.fat", "ntfsfix", "e2fsck"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_FALSE(pristine().empty()) << "the campaign disk could not be made";
  const size_t index = GetParam();
  const Damage& dmg = kDamages[index % std::size(kDamages)];
  const Mode& mode = kModes[(index + index / std::size(kDamages)) % std::size(kModes)];
  const std::string tag = std::string(dmg.name) + "-" + std::to_string(index);

  std::vector<u8> disk = readAll(pristine());
  std::mt19937 rng(static_cast<u32>(0xC0FFEE + index));
  if (dmg.edit) {
    dmg.edit(disk);
  } else if (dmg.bytes == 0) {
    u64 at = (dmg.sector + rng() % dmg.sectors) * 512;
    for (u32 i = 0; i < 512; ++i) disk[at + i] = static_cast<u8>(rng());
  } else {
    for (u32 i = 0; i < 1 + rng() % dmg.bytes; ++i) disk[dmg.sector * 512 + rng() % (dmg.sectors * 512)] = static_cast<u8>(rng());
  }
  const std::string src = scratch(tag + ".src");
  writeAll(src, disk.data(), disk.size());

  Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
  std::vector<std::string> paths;
  for (size_t t = 0; t < mode.sizes.size(); ++t) {
    paths.push_back(scratch(tag + ".t" + std::to_string(t)));
    ASSERT_TRUE(fx::run("rm -f " + fx::shq(paths.back()) + " && truncate -s " + std::to_string(mode.sizes[t] * 512) +
                        " " + fx::shq(paths.back())));
    Ref<FileBlockDev> d = FileBlockDev::create(S(paths.back().c_str()), true);
    ASSERT_TRUE(d);
    targets->append(makeRef<Medium>(Ref<BlockDev>(d), 0xFFFFFFFFu, 0xFFFFFFFFu, String::create(paths.back().c_str())));
  }
  Ref<FileBlockDev> srcDev = FileBlockDev::create(S(src.c_str()), false);
  ASSERT_TRUE(srcDev);
  Ref<Medium> source = makeRef<Medium>(Ref<BlockDev>(srcDev), 0xFFFFFFFFu, 0xFFFFFFFFu, String::create(src.c_str()));
  // Grown as lumora-copy grows: every partition's target size scaled to its target.
  Ref<TList<AreaInfo>> areas = MultiLumoraTask::analyzeAreas(source);
  ASSERT_TRUE(areas);
  for (u32 a = 0; a < areas->count(); ++a) {
    AreaInfo area = areas->get(a);
    if (area.type != kAreaDataPartition) continue;
    area.targetSizes.resize(static_cast<u32>(mode.sizes.size()));
    for (u32 t = 0; t < mode.sizes.size(); ++t)
      area.targetSizes.at(t) = std::min(area.maximumSize, std::max(area.currentSize, area.currentSize * mode.sizes[t] / kTotal));
    areas->set(a, area);
  }
  Ref<CopyTask> task = MultiLumoraTask::create(source, targets, 0x10000, true, true, true, areas, !mode.usedOnly,
                                               true, 0);
  ASSERT_TRUE(task);
  runToEnd(task);
  // A task that reports a failure has said so; a success is judged by what it copied.
  const bool success = task->readErrors() + task->writeErrors() + task->verifyErrors() == 0 &&
                       task->errorCode() == 0 && task->copyDone() && task->verifyDone();
  srcDev = nullptr;
  task = nullptr;
  targets = nullptr;

  EXPECT_EQ(readAll(src), disk) << tag << ": the source was written";
  RecordProperty("outcome", success ? "copied" : "reported a failure");
  if (!success) {
    std::remove(src.c_str());
    for (const std::string& p : paths) std::remove(p.c_str());
    return;
  }
  std::vector<fx::SfPart> parts = dataPartitions(src);
  for (size_t t = 0; t < paths.size(); ++t) {
    std::vector<u8> out = readAll(paths[t]);
    ASSERT_GE(out.size(), 512u);
    const bool resized = std::memcmp(disk.data() + 446, out.data() + 446, 66) != 0;
    EXPECT_EQ(std::memcmp(disk.data(), out.data(), 446), 0) << tag << " target " << t << ": boot code lost";
    if (!resized) {
      // As it lies: the boot area and every partition the table names.
      std::vector<std::pair<u64, u64>> ranges = {{0, parts.empty() ? kTotal : parts.front().start}};
      for (const fx::SfPart& p : parts) ranges.push_back({p.start, std::min<u64>(p.size, kTotal - std::min<u64>(kTotal, p.start))});
      if (parts.empty()) ranges = {{0, kTotal}};
      for (auto [first, count] : ranges) {
        if (mode.usedOnly && first != 0) continue;  // free blocks are not copied; the checkers judge
        EXPECT_TRUE(sameRange(disk, out, first, count)) << tag << " target " << t << ": sectors " << first << "+" << count << " differ";
      }
    } else {
      EXPECT_TRUE(fx::sfdiskVerify(paths[t])) << tag << " target " << t;
    }
    std::vector<fx::SfPart> got = resized ? dataPartitions(paths[t]) : parts;
    EXPECT_GE(got.size(), parts.size()) << tag << " target " << t << ": a partition was dropped";
    for (size_t k = 0; k < parts.size() && k < got.size(); ++k) {
      if (!checks(disk, parts[k].start, parts[k].size, parts[k].type, tag + "s")) continue;
      EXPECT_TRUE(checks(out, got[k].start, got[k].size, got[k].type, tag + "t"))
          << tag << " target " << t << ": partition " << k << " passes its checker on the source, not on the copy";
    }
  }
  std::remove(src.c_str());
  for (const std::string& p : paths) std::remove(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeded, Campaign, ::testing::Range<size_t>(0, std::size(kDamages) * 2),
                         [](const auto& info) {
                           return std::string(kDamages[info.param % std::size(kDamages)].name) + "_" +
                                  std::to_string(info.param);
                         });

}  // namespace

namespace {
using namespace copytest;

// A grown copy in which every partition keeps its size (the target is only larger): the post
// step has nothing to resize, which is no failure.
TEST(GrownCopy, PartitionsThatKeepTheirSizeAreNoFailure) {
  for (const char* tool : {"sfdisk", "mkfs.vfat", "mkntfs", "ntfscp", "mke2fs", "mcopy"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_FALSE(pristine().empty());
  const std::string target = scratch("keep.t0");
  ASSERT_TRUE(fx::run("rm -f " + fx::shq(target) + " && truncate -s " + std::to_string(kTotal * 2 * 512) + " " + fx::shq(target)));
  Ref<FileBlockDev> src = FileBlockDev::create(S(pristine().c_str()), false);
  Ref<FileBlockDev> dst = FileBlockDev::create(S(target.c_str()), true);
  ASSERT_TRUE(src && dst);
  Ref<Medium> source = makeRef<Medium>(Ref<BlockDev>(src), 0xFFFFFFFFu, 0xFFFFFFFFu, String::create(pristine().c_str()));
  Ref<TList<AreaInfo>> areas = MultiLumoraTask::analyzeAreas(source);
  ASSERT_TRUE(areas);
  for (u32 a = 0; a < areas->count(); ++a) {
    AreaInfo area = areas->get(a);
    if (area.type != kAreaDataPartition) continue;
    area.targetSizes.resize(1);
    area.targetSizes.at(0) = area.currentSize;
    areas->set(a, area);
  }
  Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
  targets->append(makeRef<Medium>(Ref<BlockDev>(dst), 0xFFFFFFFFu, 0xFFFFFFFFu, String::create(target.c_str())));
  Ref<CopyTask> task = MultiLumoraTask::create(source, targets, 0x10000, true, true, true, areas, true, true, 0);
  runToEnd(task);
  EXPECT_EQ(task->errorCode(), 0u);
  EXPECT_EQ(task->readErrors() + task->writeErrors() + task->verifyErrors(), 0u);
  dst = nullptr;
  task = nullptr;
  targets = nullptr;
  EXPECT_TRUE(fx::sfdiskVerify(target));
  std::vector<fx::SfPart> parts = dataPartitions(target);
  ASSERT_EQ(parts.size(), 3u);
  std::vector<u8> out = readAll(target);
  for (const fx::SfPart& p : parts) EXPECT_TRUE(checks(out, p.start, p.size, p.type, "keep")) << p.start;
  std::remove(target.c_str());
}

}  // namespace
