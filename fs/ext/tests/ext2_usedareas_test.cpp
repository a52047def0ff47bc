// The used areas of ext volumes whose bitmaps or descriptors cannot be believed: the group's own
// metadata is always used, a bitmap that contradicts its descriptor counts its group as used,
// an "uninitialised" flag is believed only under a matching descriptor checksum. Judged by what
// debugfs reads from a copy of the used areas, against the source. Also: the whole enumeration
// covers the whole device, and refusals are logged where the log shows them.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/base/logger.h"
#include "ext2_fixture.h"
#include "fs/ext/ext2filesystem.h"
#include "svc/disk/devices.h"

namespace {

std::string logged(const std::function<void()>& body) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  EXPECT_TRUE(Logger::setOutput(0, out));
  body();
  std::vector<u8> bytes = out->bytes();
  return std::string(bytes.begin(), bytes.end());
}

// The used ranges of the volume in the image, copied into a blank image of the same size.
bool copyUsed(const std::string& from, const std::string& to, u64* sectors = nullptr, u32 gap = 256) {
  Ref<FileBlockDev> src = FileBlockDev::create(S(from.c_str()), false);
  if (!src || !tooltest::makeSparse(to, src->blockCount() * 512)) return false;
  Ref<FileBlockDev> dst = FileBlockDev::create(S(to.c_str()), true);
  Ref<FileSystem> fs = EXT2FileSystem::open(src);
  if (!fs || !dst) return false;
  fs->setMaxGap(gap);
  fs->reset(true);
  std::vector<u8> buf(64 * 512);
  BlockRange r;
  u64 total = 0;
  while (fs->next(r)) {
    total += r.last - r.first + 1;
    for (u64 s = r.first; s <= r.last;) {
      u32 n = static_cast<u32>(std::min<u64>(64, r.last - s + 1));
      if (src->read(s, n, buf.data()) != n || dst->write(s, n, buf.data()) != n) return false;
      s += n;
    }
  }
  if (sectors) *sectors = total;
  return true;
}

// Everything debugfs reads from the volume, bitmaps ignored.
std::string dumpTree(const std::string& image, const std::string& dir) {
  tooltest::run({"/bin/rm", "-rf", dir});
  tooltest::run({"/bin/mkdir", "-p", dir});
  std::string out;
  tooltest::run({"/sbin/debugfs", "-c", "-R", "rdump / " + dir, image}, &out);
  return out;
}

const extfix::Kind& kindNamed(const char* name) {
  for (const extfix::Kind& k : extfix::kinds())
    if (std::string(k.name) == name) return k;
  return extfix::kinds().front();
}

// Descriptor g of a 4 KiB-block volume without 64bit (its table is block 1).
std::streamoff descAt(u32 g) { return 4096 + 32 * static_cast<std::streamoff>(g); }

struct BitmapDamage {
  const char* name;
  const char* kind;
  void (*apply)(std::fstream& f);
};

u32 field32(std::fstream& f, std::streamoff at) {
  u8 b[4];
  f.seekg(at);
  f.read(reinterpret_cast<char*>(b), 4);
  return le::get32(b);
}
void put(std::fstream& f, std::streamoff at, const void* data, size_t n) {
  f.seekp(at);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}
void zeroBlock(std::fstream& f, u64 block) {
  std::vector<char> z(4096, 0);
  put(f, static_cast<std::streamoff>(block * 4096), z.data(), z.size());
}

void flagGroup0BlockUninit(std::fstream& f) {
  u8 flags[2];
  f.seekg(descAt(0) + 0x12);
  f.read(reinterpret_cast<char*>(flags), 2);
  flags[0] |= 0x02;
  put(f, descAt(0) + 0x12, flags, 2);
}

const BitmapDamage kDamages[] = {
    {"ZeroedBitmapOfGroup0", "Ext4No64", [](std::fstream& f) { zeroBlock(f, field32(f, descAt(0))); }},
    {"ZeroedBitmapOfGroup0Crc16", "Ext4UninitBg", [](std::fstream& f) { zeroBlock(f, field32(f, descAt(0))); }},
    {"BitmapPointerZero", "Ext4No64",
     [](std::fstream& f) {
       u8 z[4] = {};
       put(f, descAt(0), z, 4);
     }},
    {"BitmapPointerZeroNoCsum", "Ext4NoCsum",
     [](std::fstream& f) {
       u8 z[4] = {};
       put(f, descAt(0), z, 4);
     }},
    {"ZeroedBitmapOfGroup1", "Ext4NoCsum", [](std::fstream& f) { zeroBlock(f, field32(f, descAt(1))); }},
    // A group that holds data flagged as never initialised, its checksum left as it was.
    {"BlockUninitOnAGroupWithData", "Ext4No64", flagGroup0BlockUninit},
    {"BlockUninitOnAGroupWithDataCrc16", "Ext4UninitBg", flagGroup0BlockUninit},
};

class UsedAreasDamage : public ::testing::TestWithParam<BitmapDamage> {};

TEST_P(UsedAreasDamage, CopyOfTheUsedAreasHoldsWhatTheSourceHolds) {
  const BitmapDamage& d = GetParam();
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kindNamed(d.kind), img));
  {
    std::fstream f(img.path, std::ios::in | std::ios::out | std::ios::binary);
    d.apply(f);
  }
  std::string copy = img.path + ".used";
  ASSERT_TRUE(copyUsed(img.path, copy));
  std::string out;
  EXPECT_EQ(tooltest::run({"/sbin/dumpe2fs", "-h", copy}, &out), 0) << "the copy's superblock is gone: " << out;
  std::string a = img.path + ".src.dump", b = img.path + ".copy.dump";
  dumpTree(img.path, a);
  dumpTree(copy, b);
  EXPECT_EQ(tooltest::run({"/usr/bin/diff", "-r", a, b}, &out), 0) << out;
  // and the tree is all there in the source as damaged: the damage hit metadata only
  EXPECT_EQ(tooltest::run({"/usr/bin/diff", "-r", "-x", "lost+found", img.tree, a}, &out), 0) << out;
  tooltest::run({"/bin/rm", "-rf", a, b});
  std::remove(copy.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, UsedAreasDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound volumes: every descriptor checksum matches (uninitialised groups are believed and copy
// only their metadata) and no bitmap is distrusted: the used areas are exactly the in-use
// blocks dumpe2fs reports.
TEST(UsedAreas, SoundVolumesAreReadExactlyAndChecksumsMatch) {
  for (const char* name : {"Ext4No64", "Ext4UninitBg", "Ext4NoCsum", "Ext3"}) {
    extfix::Image img;
    ASSERT_TRUE(extfix::make(kindNamed(name), img));
    extfix::Usage u;
    ASSERT_TRUE(extfix::usage(img.path, u));
    u64 inUse = 0;
    for (unsigned long long blk = u.firstBlock; blk < u.blockCount; ++blk) inUse += u.inUse(blk);
    u64 sectors = 0;
    std::string copy = img.path + ".used";
    std::string text = logged([&] { ASSERT_TRUE(copyUsed(img.path, copy, &sectors, 0)); });
    EXPECT_EQ(text.find("counts as used"), std::string::npos) << name << ": " << text;
    EXPECT_EQ(sectors, inUse * (u.blockSize / 512)) << name;
    std::remove(copy.c_str());
  }
}

// The whole enumeration of a volume on a larger device covers the device to its end.
TEST(UsedAreas, WholeEnumerationCoversTheWholeDevice) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kindNamed("Ext2Small"), img, false));
  ASSERT_EQ(::truncate(img.path.c_str(), (24ll << 20) + 3 * 4096), 0);
  Ref<FileBlockDev> dev = FileBlockDev::create(S(img.path.c_str()), false);
  Ref<FileSystem> fs = EXT2FileSystem::open(dev);
  ASSERT_TRUE(fs);
  fs->reset(false);
  BlockRange r;
  ASSERT_TRUE(fs->next(r));
  EXPECT_EQ(r.first, 0u);
  EXPECT_EQ(r.last, dev->blockCount() - 1);
  EXPECT_FALSE(fs->next(r));
}

// Why a volume is refused (and so copied whole) is in the log at its usual level.
TEST(UsedAreas, RefusalsAreLoggedAtTheLevelTheLogShows) {
  ASSERT_EQ(Logger::level(), static_cast<u32>(kLogError));
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds().back(), img, false));  // ext4 with 64bit
  std::string text = logged([&] { EXPECT_FALSE(EXT2FileSystem::open(FileBlockDev::create(S(img.path.c_str()), false))); });
  EXPECT_NE(text.find("Refusing to mount ext2/3/4 due to incompatibility flags"), std::string::npos) << text;
  extfix::Image old;
  ASSERT_TRUE(extfix::make(kindNamed("Ext2Small"), old, false));
  {
    std::fstream f(old.path, std::ios::in | std::ios::out | std::ios::binary);
    u8 zero[4] = {};
    put(f, 1024 + 0x4C, zero, 4);
  }
  text = logged([&] { EXPECT_FALSE(EXT2FileSystem::open(FileBlockDev::create(S(old.path.c_str()), false))); });
  EXPECT_NE(text.find("Refusing to mount ext2/3/4 of revision 0"), std::string::npos) << text;
}

}  // namespace
