// The fix-up's steps, one at a time, on disks made by sfdisk, mkfs.fat and mkntfs with primary
// and logical partitions, at 512 and 4096-byte blocks: which bytes each step changes (every other
// byte of the disk stays), what the real tools read afterwards, and that a step that cannot read
// what it edits writes nothing and says so.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/base/logger.h"
#include "engine/fixup/MbrHelper.h"
#include "fixup_fixture.h"

namespace {
using fixup::PartSpec;

constexpr u64 kWhole = Medium::kWholeDevice;

Ref<Medium> medium(const Ref<BlockDev>& dev, u64 start) {
  return makeRef<Medium>(dev, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

// A byte range of the disk, absolute.
struct Range {
  u64 at;
  u64 len;
};

// Built once per block size and copied for every test.
struct Pristine {
  fx::TempFile file{"pristine"};
  std::vector<u64> tables;
  bool ok = false;
};
Pristine& pristine(u32 bs) {
  static std::map<u32, std::unique_ptr<Pristine>> built;
  std::unique_ptr<Pristine>& p = built[bs];
  if (!p) {
    p = std::make_unique<Pristine>();
    p->ok = fixup::buildDisk(p->file.path, bs, fixup::standardLayout(bs), &p->tables);
  }
  return *p;
}

class Steps : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override {
    bs = GetParam();
    layout = fixup::standardLayout(bs);
    Pristine& p = pristine(bs);
    ASSERT_TRUE(p.ok);
    tables = p.tables;
    ASSERT_TRUE(fixup::copyFile(p.file.path, disk.path));
    ASSERT_TRUE(fixup::copyFile(p.file.path, before.path));
    log = MemOutStrm::create();
    Logger::setOutput(0, log);
  }
  void TearDown() override { Logger::setLevel(kLogError); }

  // Runs the fix-up with the options on the whole disk or the partition starting at start; the
  // source is the untouched disk (the copy's source, with the same layout and signature).
  MbrHelperOptions fix(MbrHelperOptions o, u64 start = kWhole, Ref<BlockDev> device = nullptr) {
    Ref<FileBlockDev> src = FileBlockDev::create(S(before.path.c_str()), false, bs);
    Ref<FileBlockDev> dst = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    EXPECT_TRUE(src && dst);
    if (!src || !dst) return MbrHelperOptions{};
    Ref<CopySource> source(CopySourceDevice::create(medium(Ref<BlockDev>(src), kWhole)));
    Ref<BlockDev> target = device ? device : Ref<BlockDev>(dst);
    deviceUnderTest = target;
    MbrHelperOptions r = MbrHelper::process(source, medium(target, start), o);
    dst->sync();
    return r;
  }

  const PartSpec& part(u32 i) const { return layout.parts.at(i); }
  u64 byteOf(u64 block, u64 offset = 0) const { return block * bs + offset; }
  // The block of the partition's backup boot sector.
  u64 backupBlock(const PartSpec& p) const {
    if (p.fs == "fat32") return p.start + p.fatBackup;
    if (p.fs == "ntfs") return p.start + p.size - 1;
    return 0;
  }
  bool hasBackup(const PartSpec& p) const { return p.fs == "fat32" || p.fs == "ntfs"; }

  std::vector<u64> changed() { return fixup::differingBytes(before.path, disk.path); }
  // Every changed byte lies in one of the ranges.
  ::testing::AssertionResult onlyChanged(const std::vector<Range>& allowed) {
    for (u64 b : changed()) {
      bool in = false;
      for (const Range& r : allowed) in = in || (b >= r.at && b - r.at < r.len);
      if (!in) return ::testing::AssertionFailure() << "byte " << b << " (block " << b / bs << ", offset "
                                                    << b % bs << ") changed";
    }
    return ::testing::AssertionSuccess();
  }
  u32 get32(u64 block, u32 offset) { return le::get32(reinterpret_cast<const u8*>(fixup::readBlock(disk.path, bs, block).data()) + offset); }
  u16 get16(u64 block, u32 offset) { return le::get16(reinterpret_cast<const u8*>(fixup::readBlock(disk.path, bs, block).data()) + offset); }

  std::string table() { return fixup::tableView(disk.path, bs, tables, view); }
  std::string volume(const PartSpec& p, u64 size = 0) {
    EXPECT_TRUE(fixup::extract(disk.path, bs, p.start, size ? size : p.size, vol.path));
    return vol.path;
  }
  // Each file system of the disk passes its checker.
  void expectVolumesClean() {
    for (const PartSpec& p : layout.parts) {
      std::string out;
      if (p.fs == "ntfs") {
        EXPECT_TRUE(fixup::ntfsfixClean(volume(p), &out)) << p.start << ": " << out;
      } else if (p.fs.rfind("fat", 0) == 0) {
        EXPECT_TRUE(fixup::fsckFatClean(volume(p), &out)) << p.start << ": " << out;
      }
    }
  }
  std::string logged() {
    std::vector<u8> b = log->bytes();
    return std::string(b.begin(), b.end());
  }

  u32 bs = 512;
  fixup::Layout layout;
  std::vector<u64> tables;
  fx::TempFile disk{"disk"}, before{"before"}, view{"view"}, vol{"vol"};
  Ref<MemOutStrm> log;
  Ref<BlockDev> deviceUnderTest;
};

// The entry of a partition: the table sector and the slot, as the tools and the model see them.
struct EntryPlace {
  u64 block;
  u32 slot;
};
EntryPlace entryOf(const std::string& path, u32 bs, u64 start) {
  Ref<FileBlockDev> dev = FileBlockDev::create(S(path.c_str()), false, bs);
  Ref<Disk> d = Disk::create(Ref<BlockDev>(dev), S(""));
  for (u32 i = 0; d && i < d->partitionCount(); ++i) {
    Ref<Partition> p = d->partition(i);
    if (p->start() == start) return {p->ptSector(), p->ptIndex()};
  }
  ADD_FAILURE() << "no partition at " << start;
  return {0, 0};
}

u32 sfdiskType(const std::string& table, u64 start) {
  for (const fx::SfPart& p : fx::sfdiskJson(table))
    if (p.start == start) return p.type;
  return 0;
}
u64 sfdiskSize(const std::string& table, u64 start) {
  for (const fx::SfPart& p : fx::sfdiskJson(table))
    if (p.start == start) return p.size;
  return 0;
}

// "c/h/s" as sfdisk shows it for a sector with that layout, capped at cylinder 1023.
std::string chsText(u64 lba, u32 heads, u32 spt) {
  u64 c = lba / (u64{heads} * spt), h = lba % (u64{heads} * spt) / spt, s = lba % spt + 1;
  if (c > 1023) c = 1023, h = heads - 1, s = spt;
  return std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
}
// Start-C/H/S and End-C/H/S of the entry at start, as sfdisk lists them.
std::pair<std::string, std::string> sfdiskChs(const std::string& table, u64 start) {
  std::string out;
  fixup::run("/usr/sbin/sfdisk -l -o Start,Start-C/H/S,End-C/H/S " + fx::shq(table), &out);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string s, a, b;
    if (w >> s >> a >> b && s == std::to_string(start)) return {a, b};
  }
  return {"", ""};
}

MbrHelperOptions only(bool MbrHelperOptions::*flag) {
  MbrHelperOptions o;
  o.*flag = true;
  return o;
}
MbrHelperOptions withLayout(MbrHelperOptions o, u32 index, u16 c, u8 h, u8 s) {
  o.chsIndex = index;
  o.chsCylinders[index] = c;
  o.chsHeads[index] = h;
  o.chsSectors[index] = s;
  return o;
}
}  // namespace

// ---- step 1 ----

TEST_P(Steps, PartitionTypeChangesOneByteOfThePartitionsOwnEntry) {
  for (u32 i : {1u, 4u}) {  // a primary and a logical partition
    SCOPED_TRACE(i);
    ASSERT_TRUE(fixup::copyFile(before.path, disk.path));
    const PartSpec& p = part(i);
    MbrHelperOptions o = only(&MbrHelperOptions::adjustPartitionType);
    o.partitionType = 0x17;
    EXPECT_TRUE(fix(o, p.start).adjustPartitionType);
    EntryPlace e = entryOf(before.path, bs, p.start);
    EXPECT_EQ(changed(), (std::vector<u64>{byteOf(e.block, 446 + 16 * e.slot + 4)}));
    EXPECT_EQ(sfdiskType(table(), p.start), 0x17u);
    EXPECT_TRUE(fx::sfdiskVerify(table()));
  }
}

TEST_P(Steps, PartitionTypeIsRefusedOnAWholeDiskAndAboveFF) {
  MbrHelperOptions o = only(&MbrHelperOptions::adjustPartitionType);
  o.partitionType = 0x17;
  EXPECT_FALSE(fix(o).adjustPartitionType);
  o.partitionType = 0x100;
  EXPECT_FALSE(fix(o, part(1).start).adjustPartitionType);
  EXPECT_TRUE(changed().empty());
}

// ---- step 2 ----

TEST_P(Steps, ResizeShrinksTheEntryToTheVolumeAndKeepsItsBackupBootSector) {
  // An NTFS volume smaller than its partition, as a copy leaves it on a larger target.
  fixup::Layout l = layout;
  PartSpec& n = l.parts.at(4);  // the logical NTFS partition
  n.volumeBlocks = n.size - 100;
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  u32 type = 0;
  u64 size = 0;
  {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), false, bs);
    MbrHelper::getRecommendedSettings(nullptr, medium(Ref<BlockDev>(dev), n.start), &type, &size);
  }
  EXPECT_EQ(size, n.volumeBlocks);
  MbrHelperOptions o = withLayout(only(&MbrHelperOptions::resizePartition), 0, 1024, 255, 63);
  o.newSize = size;
  EXPECT_TRUE(fix(o, n.start).resizePartition);
  EntryPlace e = entryOf(before.path, bs, n.start);
  const u64 entry = byteOf(e.block, 446 + 16 * e.slot);
  // The count and the end CHS; the backup boot sector already lies at the new last sector.
  EXPECT_TRUE(onlyChanged({{entry + 12, 4}, {entry + 5, 3}}));
  EXPECT_EQ(sfdiskSize(table(), n.start), size);
  EXPECT_EQ(sfdiskChs(table(), n.start).second, chsText(n.start + size - 1, 255, 63));
  EXPECT_TRUE(fx::sfdiskVerify(table()));
  std::string out;
  EXPECT_TRUE(fixup::ntfsfixClean(volume(n, size), &out)) << out;
}

TEST_P(Steps, ResizeCapsTheEndCylinderAt1023) {
  fixup::Layout l = layout;
  PartSpec& n = l.parts.at(1);
  n.volumeBlocks = n.size - 8;
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  // 4 heads of 16 sectors: cylinder 1024 begins at block 65536, before the partition's end.
  MbrHelperOptions o = withLayout(only(&MbrHelperOptions::resizePartition), 1, 1024, 4, 16);
  o.newSize = n.volumeBlocks;
  ASSERT_GT(n.start + o.newSize - 1, 1024u * 4 * 16);
  EXPECT_TRUE(fix(o, n.start).resizePartition);
  EXPECT_EQ(sfdiskChs(table(), n.start).second, "1023/3/16");
}

TEST_P(Steps, ResizeRefusesToGrowToKeepTheSizeOrToCutTheVolume) {
  const PartSpec& n = part(1);  // NTFS filling its partition
  for (u64 size : {n.size + 1, n.size, n.size - 10, u64{0}, u64{0x100000000ull}}) {
    SCOPED_TRACE(size);
    MbrHelperOptions o = only(&MbrHelperOptions::resizePartition);
    o.newSize = size;
    EXPECT_FALSE(fix(o, n.start).resizePartition);
  }
  MbrHelperOptions o = only(&MbrHelperOptions::resizePartition);
  o.newSize = 100;
  EXPECT_FALSE(fix(o).resizePartition);  // a whole disk has no entry to shrink
  EXPECT_TRUE(changed().empty());
}

// ---- step 3 ----

TEST_P(Steps, TableChsOfEveryEntryAddressesItsAbsoluteSectors) {
  for (auto [h, s] : {std::pair<u8, u8>{255, 63}, {16, 63}, {4, 16}}) {
    SCOPED_TRACE(std::to_string(h) + "/" + std::to_string(s));
    ASSERT_TRUE(fixup::copyFile(before.path, disk.path));
    EXPECT_TRUE(fix(withLayout(only(&MbrHelperOptions::adjustMBRCHS), 2, 1024, h, s)).adjustMBRCHS);
    std::vector<Range> allowed;
    for (const PartSpec& p : layout.parts) {
      // Logical partitions too: their CHS count from sector 0, not from the extended partition.
      auto [first, last] = sfdiskChs(table(), p.start);
      EXPECT_EQ(first, chsText(p.start, h, s)) << p.start;
      EXPECT_EQ(last, chsText(p.start + p.size - 1, h, s)) << p.start;
      EntryPlace e = entryOf(before.path, bs, p.start);
      allowed.push_back({byteOf(e.block, 446 + 16 * e.slot + 1), 3});
      allowed.push_back({byteOf(e.block, 446 + 16 * e.slot + 5), 3});
    }
    EXPECT_TRUE(onlyChanged(allowed));
    EXPECT_TRUE(fx::sfdiskVerify(table()));
  }
}

TEST_P(Steps, TableChsNeedsAWholeDiskAndASetLayout) {
  EXPECT_FALSE(fix(withLayout(only(&MbrHelperOptions::adjustMBRCHS), 0, 1024, 255, 63), part(0).start).adjustMBRCHS);
  EXPECT_EQ(logged().find("target CHS not set"), std::string::npos);
  // A zero at the chosen index leaves the layout unset; so does an index past the four layouts.
  MbrHelperOptions o = only(&MbrHelperOptions::adjustMBRCHS);
  const u16 c[4] = {1024, 1023, 0, 5000};
  const u8 h[4] = {255, 255, 0, 16}, s[4] = {63, 63, 0, 63};
  for (u32 i = 0; i < 4; ++i) o.chsCylinders[i] = c[i], o.chsHeads[i] = h[i], o.chsSectors[i] = s[i];
  o.chsIndex = 2;
  EXPECT_FALSE(fix(o).adjustMBRCHS);
  o.chsIndex = 9;
  EXPECT_FALSE(fix(o).adjustMBRCHS);
  EXPECT_NE(logged().find("target CHS not set"), std::string::npos);
  // 64 sectors per track cannot be written into an entry.
  EXPECT_FALSE(fix(withLayout(only(&MbrHelperOptions::adjustMBRCHS), 3, 1024, 255, 64)).adjustMBRCHS);
  EXPECT_TRUE(changed().empty());
}

// ---- step 4 ----

TEST_P(Steps, NewDiskSignatureDiffersFromTheSourcesAndIsAllThatChanges) {
  std::set<u32> seen;
  for (int round = 0; round < 3; ++round) {
    MbrHelperOptions r = fix(only(&MbrHelperOptions::changeMBRWinIDAndBCD));
    EXPECT_TRUE(r.changeMBRWinIDAndBCD);
    const u32 sig = get32(0, 440);
    EXPECT_NE(sig, layout.signature);
    seen.insert(sig);
    // Every NTFS volume was mounted for the store and none was written.
    EXPECT_TRUE(onlyChanged({{440, 4}}));
  }
  EXPECT_EQ(seen.size(), 3u);
  std::string out;
  fixup::run("/usr/sbin/sfdisk -d " + fx::shq(table()), &out);
  char id[32];
  std::snprintf(id, sizeof id, "label-id: 0x%08x", get32(0, 440));
  EXPECT_NE(out.find(id), std::string::npos) << out;
  expectVolumesClean();
  EXPECT_FALSE(fix(only(&MbrHelperOptions::changeMBRWinIDAndBCD), part(0).start).changeMBRWinIDAndBCD);
}

// ---- step 5 ----

TEST_P(Steps, HiddenSectorsOfEveryBootSectorAndItsBackupBecomeThePartitionsStart) {
  EXPECT_TRUE(fix(only(&MbrHelperOptions::adjustBSOffset)).adjustBSOffset);
  std::vector<Range> allowed;
  for (const PartSpec& p : layout.parts) {
    if (p.fs.empty() || p.fs == "extended") continue;
    SCOPED_TRACE(p.start);
    EXPECT_EQ(get32(p.start, 0x1C), p.start);
    allowed.push_back({byteOf(p.start, 0x1C), 4});
    if (hasBackup(p)) {
      EXPECT_EQ(get32(backupBlock(p), 0x1C), p.start);
      allowed.push_back({byteOf(backupBlock(p), 0x1C), 4});
    }
    // What the tools read (minfo shows only 16 bits of the field for small FAT volumes).
    EXPECT_EQ(fixup::numberAfter(fixup::fileS(volume(p)), "hidden sectors"), static_cast<long long>(p.start));
    if (p.fs == "fat32") {
      EXPECT_EQ(fixup::numberAfter(fixup::minfo(volume(p)), "hidden sectors"), static_cast<long long>(p.start));
    }
  }
  EXPECT_TRUE(onlyChanged(allowed));
  expectVolumesClean();
}

TEST_P(Steps, HiddenSectorsOfOnePartitionTarget) {
  const PartSpec& p = part(3);  // FAT16, logical
  EXPECT_TRUE(fix(only(&MbrHelperOptions::adjustBSOffset), p.start).adjustBSOffset);
  EXPECT_TRUE(onlyChanged({{byteOf(p.start, 0x1C), 4}}));
  EXPECT_EQ(get32(p.start, 0x1C), p.start);
}

// ---- step 6 ----

TEST_P(Steps, LbaPatchReplacesOnlyTheJumpItLooksFor) {
  EXPECT_FALSE(fix(only(&MbrHelperOptions::patchLBA)).patchLBA);  // no boot sector holds it
  EXPECT_TRUE(changed().empty());
  // The jump in the boot code of the FAT16 volume.
  const PartSpec& p = part(3);
  {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    std::vector<u8> b(bs);
    ASSERT_EQ(dev->read(p.start, 1, b.data()), 1u);
    const u8 jb[4] = {0x0F, 0x82, 0x3A, 0x00};
    Mem::copy(&b[217], jb, 4);
    ASSERT_EQ(dev->write(p.start, 1, b.data()), 1u);
  }
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  EXPECT_TRUE(fix(only(&MbrHelperOptions::patchLBA)).patchLBA);
  EXPECT_TRUE(onlyChanged({{byteOf(p.start, 217), 4}}));
  EXPECT_EQ(get32(p.start, 217), 0x90909090u);
  EXPECT_FALSE(fix(only(&MbrHelperOptions::patchLBA), p.start).patchLBA);  // already patched
  expectVolumesClean();
}

// ---- step 7 ----

TEST_P(Steps, BootSectorGeometryOfEveryVolumeAndItsBackupTakesTheLayout) {
  EXPECT_TRUE(fix(withLayout(only(&MbrHelperOptions::adjustBSCHS), 1, 1000, 240, 32)).adjustBSCHS);
  std::vector<Range> allowed;
  for (const PartSpec& p : layout.parts) {
    if (p.fs.empty() || p.fs == "extended") continue;
    SCOPED_TRACE(p.start);
    EXPECT_EQ(get16(p.start, 0x18), 32u);
    EXPECT_EQ(get16(p.start, 0x1A), 240u);
    allowed.push_back({byteOf(p.start, 0x18), 4});
    if (hasBackup(p)) {
      EXPECT_EQ(get16(backupBlock(p), 0x18), 32u);
      EXPECT_EQ(get16(backupBlock(p), 0x1A), 240u);
      allowed.push_back({byteOf(backupBlock(p), 0x18), 4});
    }
    if (p.fs == "ntfs") {
      std::string f = fixup::fileS(volume(p));
      EXPECT_EQ(fixup::numberAfter(f, "sectors/track"), 32);
      EXPECT_EQ(fixup::numberAfter(f, "heads"), 240);
    } else {
      std::string m = fixup::minfo(volume(p));
      EXPECT_EQ(fixup::numberAfter(m, "sectors per track"), 32);
      EXPECT_EQ(fixup::numberAfter(m, "heads"), 240);
    }
  }
  EXPECT_TRUE(onlyChanged(allowed));
  expectVolumesClean();
}

TEST_P(Steps, BootSectorGeometryWithoutALayoutChangesNothing) {
  EXPECT_FALSE(fix(only(&MbrHelperOptions::adjustBSCHS)).adjustBSCHS);
  EXPECT_NE(logged().find("target CHS layout not set"), std::string::npos);
  EXPECT_TRUE(changed().empty());
}

// ---- step 8 ----

TEST_P(Steps, NewVolumeSerialsForFatAndNtfsAndNothingElse) {
  std::map<u64, std::string> ids;
  for (const PartSpec& p : layout.parts)
    if (!p.fs.empty() && p.fs != "extended") ids[p.start] = fixup::blkid(volume(p));
  EXPECT_TRUE(fix(only(&MbrHelperOptions::changeTargetVolumeID)).changeTargetVolumeID);
  std::vector<Range> allowed;
  for (const PartSpec& p : layout.parts) {
    if (p.fs.empty() || p.fs == "extended") continue;
    SCOPED_TRACE(p.start);
    // FAT32 keeps its serial at 0x43, FAT16 at 0x27, NTFS its 8 bytes at 0x48.
    const u32 at = p.fs == "fat32" ? 0x43 : p.fs == "fat16" ? 0x27 : 0x48;
    const u32 len = p.fs == "ntfs" ? 8 : 4;
    allowed.push_back({byteOf(p.start, at), len});
    if (hasBackup(p)) allowed.push_back({byteOf(backupBlock(p), at), len});
    std::string now = fixup::blkid(volume(p));
    EXPECT_NE(now, ids[p.start]);
    EXPECT_NE(now.find("UUID="), std::string::npos);
  }
  EXPECT_TRUE(onlyChanged(allowed));
  expectVolumesClean();
}

TEST_P(Steps, VolumeSerialOfAnExtOrUnknownVolumeIsNotChanged) {
  fixup::Layout l = layout;
  l.parts.at(3).fs = "ext4";
  l.parts.at(3).type = 0x83;
  l.parts.at(4).fs = "";  // nothing recognisable
  l.parts.at(4).type = 0x9A;
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  EXPECT_FALSE(fix(only(&MbrHelperOptions::changeTargetVolumeID), l.parts.at(3).start).changeTargetVolumeID);
  EXPECT_FALSE(fix(only(&MbrHelperOptions::changeTargetVolumeID), l.parts.at(4).start).changeTargetVolumeID);
  EXPECT_TRUE(changed().empty());
  // On the whole disk the FAT32 and NTFS volumes get theirs; the ext volume keeps its own.
  EXPECT_TRUE(fix(only(&MbrHelperOptions::changeTargetVolumeID)).changeTargetVolumeID);
  std::string out;
  EXPECT_TRUE(fixup::e2fsckClean(volume(l.parts.at(3)), &out)) << out;
  for (u64 b : changed()) EXPECT_TRUE(b < byteOf(l.parts.at(2).start)) << b;
}

// ---- failures ----

// A step whose read of the sector it edits fails writes nothing and reports that it was not done.
TEST_P(Steps, AStepThatCannotReadItsSectorWritesNothing) {
  struct Case {
    const char* name;
    bool MbrHelperOptions::*flag;
    u32 partition;  // the target partition, or 99 for the whole disk
    bool table;     // the failing read is of the partition's table sector (else of its boot sector)
  };
  const Case cases[] = {
      {"type, primary", &MbrHelperOptions::adjustPartitionType, 1, true},
      {"type, logical", &MbrHelperOptions::adjustPartitionType, 4, true},
      {"resize, logical", &MbrHelperOptions::resizePartition, 4, true},
      {"table CHS", &MbrHelperOptions::adjustMBRCHS, 99, true},
      {"signature", &MbrHelperOptions::changeMBRWinIDAndBCD, 99, true},
      {"hidden sectors", &MbrHelperOptions::adjustBSOffset, 1, false},
      {"LBA patch", &MbrHelperOptions::patchLBA, 0, false},
      {"boot geometry", &MbrHelperOptions::adjustBSCHS, 0, false},
      {"serial", &MbrHelperOptions::changeTargetVolumeID, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool whole = c.partition == 99;
    const PartSpec& p = part(whole ? 0 : c.partition);
    const EntryPlace e = entryOf(before.path, bs, p.start);
    const u64 block = c.table ? (whole ? 0 : e.block) : p.start;
    Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    // The table scan reads each table sector once; then the reads fail.
    Ref<fixup::LateFaultDev> faulty = fixup::LateFaultDev::create(Ref<BlockDev>(dev), block, c.table ? 1 : 0);
    MbrHelperOptions o = withLayout(only(c.flag), 0, 1024, 255, 63);
    o.partitionType = 0x17;
    o.newSize = p.size - 100;
    MbrHelperOptions r = fix(o, whole ? kWhole : p.start, Ref<BlockDev>(faulty));
    EXPECT_FALSE(r.*(c.flag));
    EXPECT_EQ(faulty->written(), 0u);
  }
  EXPECT_TRUE(changed().empty());
}

TEST_P(Steps, AFailedBackupWriteIsReported) {
  const PartSpec& p = part(0);  // FAT32: its backup boot sector
  Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), true, bs);
  Ref<fixup::LateFaultDev> faulty = fixup::LateFaultDev::create(Ref<BlockDev>(dev), ~u64{0}, 0, backupBlock(p));
  EXPECT_FALSE(fix(withLayout(only(&MbrHelperOptions::adjustBSCHS), 0, 1024, 255, 63), p.start,
                   Ref<BlockDev>(faulty)).adjustBSCHS);
}

TEST_P(Steps, ATargetThatIsNoDiskOrLacksThePartitionGetsAllZero) {
  MbrHelperOptions o;
  o.adjustBSOffset = o.patchLBA = o.changeTargetVolumeID = true;
  o.partitionType = 7;
  o.newSize = 5;
  MbrHelperOptions r = fix(o, part(0).start + 1);  // no partition starts there
  EXPECT_FALSE(r.adjustPartitionType || r.resizePartition || r.adjustMBRCHS || r.changeMBRWinIDAndBCD ||
               r.adjustBSOffset || r.adjustBSCHS || r.patchLBA || r.changeTargetVolumeID);
  EXPECT_EQ(r.partitionType, 0u);
  EXPECT_EQ(r.newSize, 0u);
  EXPECT_NE(logged().find("the target partition was not found"), std::string::npos);
  EXPECT_TRUE(changed().empty());
  r = MbrHelper::process(nullptr, nullptr, o);
  EXPECT_FALSE(r.adjustBSOffset || r.patchLBA || r.changeTargetVolumeID);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Steps, ::testing::Values(512u, 4096u));
