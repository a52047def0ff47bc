// Damaged boot sectors, FATs and directories patched into real images: refused or bounded,
// never a crash, a hang or a write outside the volume.
#include <gtest/gtest.h>

#include <functional>

#include "fat_test_util.h"
#include "fs/fat/fat_structs.h"

using namespace fattest;

namespace {

// Runs one parameterised test over a table of patches and three small FAT images. Each run formats
// a fresh image, fills it with a few files, mounts it once intact to learn the geometry and
// cluster numbers, then patches a boot sector, FAT or root entry through Ctx. The damaged volume
// is mounted again behind a write-counting device and is read, listed and written to if it mounts.
// The order matters: Ctx needs its geometry and cluster numbers before a patch can run. A pattern
// written behind the volume shows at the end whether a write went past it.
constexpr u64 kOffset = 64;    // volume start inside the image (sectors)
// Must stay a multiple of 64, because the guard is written and compared in batches of 64 sectors;
// 2048 gives 32 batches.
constexpr u64 kGuard = 2048;   // sectors after the volume that must stay untouched

struct Base {
  const char* name;
  std::vector<std::string> mkfs;
  u64 kib;
};

const Base kBases[] = {
    {"fat12", {"-F", "12", "-M", "0xF0", "-s", "1"}, 1440},
    {"fat16", {"-F", "16", "-s", "1"}, 6144},
    {"fat32", {"-F", "32", "-s", "1"}, 40960},
};

// What a patch may touch: the raw volume, its geometry and the first clusters of its files.
struct Ctx {
  // Its sector 0 is the volume's boot sector, so sector numbers in this struct are relative to the
  // volume, not to the image.
  Ref<BlockDev> dev;  // the volume
  FatGeometry g;
  // The 1500 bytes of a.txt take three 512-byte clusters (512 + 512 + 476). The cycle patch takes
  // fileCluster + 1 as the second one, which relies on the copy into a fresh volume being
  // contiguous.
  u32 fileCluster = 0;  // first cluster of "a.txt" (several clusters)
  u32 dirCluster = 0;   // first cluster of "D"
  // The buffer is sized from the geometry, so g has to be parsed before any helper here is used.
  std::vector<u8> sector(u64 s) {
    std::vector<u8> b(g.bytesPerSector);
    EXPECT_EQ(dev->read(s, 1, b.data()), 1u);
    return b;
  }
  void put(u64 s, const std::vector<u8>& b) { EXPECT_EQ(dev->write(s, 1, b.data()), 1u); }
  void patchBoot(const std::function<void(u8*)>& f) {
    auto b = sector(0);
    f(b.data());
    put(0, b);
  }
  // Sets FAT entry n in every copy.
  void fat(u32 n, u32 v) {
    for (u32 i = 0; i < g.numFats; ++i) {
      // A FAT12 entry takes one and a half bytes, so entry n starts at byte n + n / 2; FAT16 and
      // FAT32 use two and four whole bytes. Entry 3, for example, starts at byte 4 on FAT12, byte
      // 6 on FAT16 and byte 12 on FAT32.
      u64 off = g.type == 0 ? n + n / 2 : static_cast<u64>(n) * (g.type == 1 ? 2 : 4);
      u64 s = g.reservedSectors + i * g.sectorsPerFat + off / g.bytesPerSector;
      u32 at = off % g.bytesPerSector;
      auto b = sector(s);
      if (g.type == 2) le::put32(b.data() + at, v);
      else if (g.type == 1) le::put16(b.data() + at, static_cast<u16>(v));
      else {
        // FAT12 entry 341 would start at byte 341 + 170 = 511 and end in the next sector, which
        // this one-sector edit cannot reach. The assertion stops before anything is written for
        // that copy.
        ASSERT_LT(at + 1, g.bytesPerSector) << "test entry straddles a sector";
        u16 w = le::get16(b.data() + at);
        // The 16-bit word also holds four bits of a neighbouring entry, which have to survive. An
        // odd entry sits in the upper 12 bits and keeps the low nibble; an even one sits in the
        // lower 12 bits and keeps the top nibble. The even case does not mask v, so v must fit in
        // 12 bits.
        w = (n & 1) ? static_cast<u16>((v << 4) | (w & 0xF)) : static_cast<u16>((w & 0xF000) | v);
        le::put16(b.data() + at, w);
      }
      put(s, b);
    }
  }
  // The root directory's entry index i (fixed region or first root cluster).
  u64 rootSector() {
    // On FAT12 and FAT16 the fixed root region follows directly after the last FAT copy. FAT32 has
    // no such region and names its first root cluster in the boot sector.
    if (g.type != 2) return g.reservedSectors + g.numFats * g.sectorsPerFat;
    return g.clusterToSector(le::get32(sector(0).data() + 0x2C));
  }
  // Finds the short entry named name11 in the root; patches it.
  void patchRootEntry(const char* name11, const std::function<void(u8*)>& f) {
    // Four sectors of sixteen 32-byte entries make 64 entries, far more than the test puts into
    // the root.
    for (u64 s = rootSector(); s < rootSector() + 4; ++s) {
      auto b = sector(s);
      for (u32 o = 0; o < g.bytesPerSector; o += 32) {
        if (memcmp(b.data() + o, name11, 11) == 0) {
          f(b.data() + o);
          put(s, b);
          return;
        }
      }
    }
    // Without this failure a patch that found nothing would leave the volume intact, and its case
    // would pass without testing any damage.
    ADD_FAILURE() << "entry not found: " << name11;
  }
};

struct Damage {
  const char* name;
  // The value 7 selects all three images, 3 the two with a fixed root (FAT12 and FAT16), and 4
  // FAT32 alone.
  u32 bases;  // bit i: applies to kBases[i]
  int mounts;  // 1 mounts, 0 refused, -1 either (odd but possible layouts)
  std::function<void(Ctx&)> patch;
};

std::vector<Damage> damages() {
  // The returned closure copies off and v because it runs long after boot16 has returned. The
  // inner one may capture by reference, since patchBoot calls it at once.
  auto boot16 = [](u32 off, u32 v) { return [=](Ctx& c) { c.patchBoot([&](u8* b) { le::put16(b + off, static_cast<u16>(v)); }); }; };
  auto boot8 = [](u32 off, u8 v) { return [=](Ctx& c) { c.patchBoot([&](u8* b) { b[off] = v; }); }; };
  return {
      {"fat_size_zero_in_both_fields", 7, 0, [](Ctx& c) {
         // FAT12 and FAT16 keep the FAT size in the 16-bit field at 0x16, FAT32 in the 32-bit
         // field at 0x24. Clearing both lets one patch serve all three images.
         c.patchBoot([](u8* b) { le::put16(b + 0x16, 0); le::put32(b + 0x24, 0); });
       }},
      {"total_zero", 7, 0, [](Ctx& c) {
         c.patchBoot([](u8* b) { le::put16(b + 0x13, 0); le::put32(b + 0x20, 0); });
       }},
      {"total_below_metadata", 7, 0, [](Ctx& c) {
         // Ten sectors are fewer than the FAT copies alone take in each of these images, so no
         // data area can remain.
         c.patchBoot([](u8* b) { le::put16(b + 0x13, 10); le::put32(b + 0x20, 10); });
       }},
      {"total_beyond_device", 7, 0, [](Ctx& c) {
         // The 16-bit total is cleared so that the 32-bit one counts.
         c.patchBoot([](u8* b) { le::put16(b + 0x13, 0); le::put32(b + 0x20, 0x7FFFFFFF); });
       }},
      {"sector_size_768", 7, 0, boot16(0x0B, 768)},
      {"sector_size_256", 7, 0, boot16(0x0B, 256)},
      {"sector_size_8192", 7, 0, boot16(0x0B, 8192)},
      {"sector_size_1024_on_512_device", 7, 0, boot16(0x0B, 1024)},
      {"cluster_size_zero", 7, 0, boot8(0x0D, 0)},
      {"cluster_size_three", 7, 0, boot8(0x0D, 3)},
      {"reserved_zero", 7, 0, boot16(0x0E, 0)},
      {"no_fats", 7, 0, boot8(0x10, 0)},
      {"255_fats", 7, -1, boot8(0x10, 255)},
      {"no_root_entries", 3, 0, boot16(0x11, 0)},
      {"fat32_with_fixed_root", 4, 0, boot16(0x11, 512)},
      {"fat_too_small_for_clusters", 2, 0, boot16(0x16, 2)},
      {"fat32_root_cluster_zero", 4, 1, [](Ctx& c) { c.patchBoot([](u8* b) { le::put32(b + 0x2C, 0); }); }},
      {"fat32_root_cluster_beyond", 4, 1, [](Ctx& c) { c.patchBoot([](u8* b) { le::put32(b + 0x2C, 0x0FFFFFF0); }); }},
      {"fat32_fsinfo_points_at_boot_sector", 4, 1, boot16(0x30, 0)},
      {"fat32_fsinfo_points_outside", 4, 1, boot16(0x30, 0xFFFF)},
      {"fat32_fsinfo_signature_broken", 4, 1, [](Ctx& c) {
         auto b = c.sector(1);
         // Flipping all bits of the byte guarantees a changed signature, whatever the byte held.
         b[0] ^= 0xFF;
         c.put(1, b);
       }},
      {"fat32_fsinfo_free_count_absurd", 4, 1, [](Ctx& c) {
         auto b = c.sector(1);
         // The free count is far above the size of the volume. The later check that free blocks do
         // not exceed the total fails if this number is passed on unchecked.
         le::put32(b.data() + 488, 0x7FFFFFF0);
         c.put(1, b);
       }},
      {"chain_links_to_free", 7, 1, [](Ctx& c) { c.fat(c.fileCluster, 0); }},
      {"chain_links_to_reserved_one", 7, 1, [](Ctx& c) { c.fat(c.fileCluster, 1); }},
      {"chain_links_beyond_clusters", 7, 1, [](Ctx& c) { c.fat(c.fileCluster, c.g.clusterCount + 5); }},
      {"chain_is_a_cycle", 7, 1, [](Ctx& c) { c.fat(c.fileCluster + 1, c.fileCluster); }},
      {"chain_points_to_itself", 7, 1, [](Ctx& c) { c.fat(c.fileCluster, c.fileCluster); }},
      {"directory_chain_cycle", 7, 1, [](Ctx& c) { c.fat(c.dirCluster, c.dirCluster); }},
      {"fat12_media_f0_end_marks", 1, 1, [](Ctx& c) { c.fat(0, 0xFF0); }},
      {"entry_first_cluster_beyond", 7, 1, [](Ctx& c) {
         // The first cluster is split into a low half at 26 and a high half at 20, giving
         // 0x0FFFFFF0 together. The low half alone, 65520, is already beyond the clusters of the
         // FAT12 and FAT16 images.
         c.patchRootEntry("A       TXT", [](u8* e) { le::put16(e + 26, 0xFFF0); le::put16(e + 20, 0x0FFF); });
       }},
      {"entry_size_beyond_chain", 7, 1, [](Ctx& c) {
         c.patchRootEntry("A       TXT", [](u8* e) { le::put32(e + 28, 0xFFFFFFF0); });
       }},
      {"file_entry_marked_directory", 7, 1, [](Ctx& c) {
         // With the directory attribute set, the text of the file would be parsed as directory
         // entries.
         c.patchRootEntry("A       TXT", [](u8* e) { e[11] = 0x10; });
       }},
      {"directory_entry_marked_file", 7, 1, [](Ctx& c) {
         c.patchRootEntry("D          ", [](u8* e) { e[11] = 0x00; });
       }},
      {"orphaned_long_name_set", 7, 1, [](Ctx& c) {
         // The short entry after a long-name set is deleted: the set is an orphan.
         c.patchRootEntry("LONGFI~1BIN", [](u8* e) { e[0] = 0xE5; });
       }},
  };
}

struct Param {
  u32 base;
  Damage damage;
};
// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of raw bytes.
void PrintTo(const Param& p, std::ostream* os) { *os << kBases[p.base].name << "_" << p.damage.name; }

// Pairs each damage with the images its mask selects: a mask of 3 yields cases for indexes 0 and
// 1, a mask of 4 one case for index 2.
std::vector<Param> params() {
  std::vector<Param> out;
  for (const Damage& d : damages())
    for (u32 b = 0; b < 3; ++b)
      if (d.bases & (1u << b)) out.push_back({b, d});
  return out;
}

class FatDamage : public ::testing::TestWithParam<Param> {};

TEST_P(FatDamage, RefusedOrBoundedAndNothingWrittenOutside) {
  const Base& base = kBases[GetParam().base];
  const Damage& dmg = GetParam().damage;
  Image img("d");
  const u64 volSectors = base.kib * 2;
  ASSERT_TRUE(img.create((kOffset + volSectors + kGuard) * 512));
  ASSERT_TRUE(img.mkfs(base.mkfs, kOffset, base.kib));
  const u64 off = kOffset * 512;
  ASSERT_TRUE(img.mmd("D", off));
  std::string host = img.path + ".host";
  ASSERT_TRUE(writeHostFile(host, pattern(1500, 1)));
  ASSERT_TRUE(img.mcopyIn(host, "a.txt", off));
  ASSERT_TRUE(writeHostFile(host, pattern(700, 2)));
  ASSERT_TRUE(img.mcopyIn(host, "long file name.bin", off));
  // Copied after the long-named file, so that its entries come behind that name set in the root.
  // The orphan check below depends on this order.
  ASSERT_TRUE(img.mcopyIn(host, "after.txt", off));
  ASSERT_TRUE(img.mcopyIn(host, "D/inner.txt", off));
  std::remove(host.c_str());

  Ref<BlockDev> whole = openDev(img.path, true);
  ASSERT_TRUE(whole);
  // A guard pattern after the volume.
  std::vector<u8> guard(512 * 64, 0x6B);
  for (u64 s = kOffset + volSectors; s < kOffset + volSectors + kGuard; s += 64)
    ASSERT_EQ(whole->write(s, 64, guard.data()), 64u);
  // The device seen by the volume reaches into the guard, so that any write past the volume's
  // end would land there.
  Ref<BlockDev> dev = sliceDev(whole, kOffset, volSectors + kGuard);
  Ctx ctx;
  ctx.dev = dev;
  {
    // Geometry and cluster numbers are taken from the intact volume, since the patched one may no
    // longer mount. The scope drops this read-only mount before the patch is applied.
    std::vector<u8> b(512);
    ASSERT_EQ(dev->read(0, 1, b.data()), 1u);
    ASSERT_TRUE(ctx.g.parse(b.data(), 512));
    Ref<FATFileSystem> v = FATFileSystem::mount(dev, true);
    ASSERT_TRUE(v);
    Ref<FATFile> f = v->openFile(S("a.txt"), 0);
    ASSERT_TRUE(f);
    ctx.fileCluster = f->firstCluster();
    Ref<FATFile> d = v->openFile(S("D"), 0);
    EXPECT_FALSE(d) << "a directory opened as a file";
    Ref<FATDirBase> dd = v->openDir(S("D"), 0);
    ASSERT_TRUE(dd);
    ctx.dirCluster = dd->getFirstCluster();
  }
  dmg.patch(ctx);
  // Taken after the patch, so the final comparison detects changes made by the mounted volume and
  // not the patch itself.
  std::vector<u8> boot0 = ctx.sector(0);

  // The patches went directly to dev, so this wrapper counts the file system's writes and none of
  // the test's own.
  Ref<FaultBlockDev> fdev = FaultBlockDev::create(dev);
  Ref<FATFileSystem> v = FATFileSystem::mount(fdev, false);
  if (dmg.mounts >= 0) {
    EXPECT_EQ(static_cast<bool>(v), dmg.mounts == 1);
  }
  if (v) {
    u64 total = v->getTotalBlocks();
    EXPECT_LE(v->getFreeBlocks(), total);
    (void)v->getLabel();
    v->reset(true);
    BlockRange r;
    u32 ranges = 0;
    // Ranges are inclusive at both ends, hence last must be strictly below total. The counter ends
    // the loop even if a damaged table made the ranges endless.
    while (v->next(r) && ranges < 1000000) {
      EXPECT_LE(r.first, r.last);
      EXPECT_LT(r.last, total);
      ++ranges;
    }
    Ref<FATDirBase> root = v->openDir(S(""), 0);
    // A volume may mount although its root cluster is damaged; whether the root then opens is left
    // undecided here.
    if (root) {
      FATDirInfo info;
      for (u32 i = 0; i < 70000 && root->getEntryInfo(i, &info); ++i) {
      }
      // An orphaned long-name set hides nothing that follows it.
      if (std::string(dmg.name) == "orphaned_long_name_set") {
        EXPECT_TRUE(root->lookup(S("after.txt")));
        EXPECT_FALSE(root->lookup(S("long file name.bin")));
      }
    }
    for (const char* p : {"a.txt", "long file name.bin", "after.txt", "D/inner.txt"}) {
      std::string data;
      (void)readAll(v, p, &data);
    }
    // Writes on the damaged volume: appending to the damaged file and creating new ones.
    if (Ref<FATFile> f = v->openFile(S("a.txt"), kFatWritable)) {
      // The patched size 0xFFFFFFF0 stays positive in 64 bits, whereas a signed 32-bit offset
      // would turn it into -16.
      f->seek(static_cast<i64>(f->getSize()), false);
      std::string more = pattern(3000, 9);
      (void)f->write(more.data(), static_cast<u32>(more.size()));
    }
    (void)writeAll(v, "new file.txt", pattern(5000, 3));
    (void)v->openDir(S("D/new dir"), kFatWritable | kFatCreate);
    (void)writeAll(v, "D/new file.txt", pattern(2000, 4));
    (void)v->sync();
    // Dropped before the guard is compared, so that anything written on release is covered too.
    v = nullptr;
  } else {
    // A refused mount must leave the device as it was, without a single write call.
    EXPECT_EQ(fdev->writeCalls(), 0u);
  }
  std::vector<u8> back(512 * 64);
  for (u64 s = kOffset + volSectors; s < kOffset + volSectors + kGuard; s += 64) {
    // Read through the whole image by absolute sector; the failure message converts back to a
    // sector relative to the volume.
    ASSERT_EQ(whole->read(s, 64, back.data()), 64u);
    ASSERT_EQ(back, guard) << "write past the volume at sector " << s - kOffset;
  }
  if (std::string(dmg.name) == "fat32_fsinfo_points_at_boot_sector") {
    EXPECT_EQ(ctx.sector(0), boot0) << "boot sector written as FSInfo";
  }
}

// GoogleTest requires unique names made of letters, digits and underscores, so the names in both
// tables have to keep to that.
INSTANTIATE_TEST_SUITE_P(Patched, FatDamage, ::testing::ValuesIn(params()), [](const auto& i) {
  return std::string(kBases[i.param.base].name) + "_" + i.param.damage.name;
});

}  // namespace
