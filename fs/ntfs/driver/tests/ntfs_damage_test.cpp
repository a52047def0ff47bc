// Damaged volumes, patched from real images: refused or bounded, never a crash, hang or write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "ntfs_internal.h"
#include "ntfs_test_util.h"

using namespace ntfstest;

namespace {
// Builds small NTFS images, damages them at offsets worked out from the boot sector, and mounts
// them to see how the driver answers. patchRecord() and patchIndexBlock() remove the fix-ups, run
// an edit and normally put them back, so that the damage gets past the fix-up check and reaches
// the code behind it. Two tables feed the parameterised tests, one for volume structures and one
// for attribute lists, and a final sweep changes single bytes in a repeatable sequence. Read-only
// mounts must leave the count of written sectors at 0.
struct Geo {
  u32 bps = 0, spc = 0, rs = 0;
  u64 mft = 0;
};

// Reads the boot sector fields directly, without the driver's parser. A file that cannot be read
// leaves all fields 0.
Geo geometry(const std::string& path) {
  Geo g;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  u8 b[512];
  if (!f || std::fread(b, 1, 512, f) != 512) {
    if (f) std::fclose(f);
    return g;
  }
  std::fclose(f);
  g.bps = le::get16(b + 0x0B);
  g.spc = b[0x0D];
  g.mft = le::get64(b + 0x30);
  i8 v = static_cast<i8>(b[0x40]);
  // A positive value counts clusters per record, and a negative one is a power of two: 0xF6 is
  // -10, which gives 1024 bytes.
  g.rs = v > 0 ? v * g.bps * g.spc : 1u << -v;
  return g;
}

// Opens with "r+b" so that the rest of the image stays as it is.
bool patchBytes(const std::string& path, u64 at, const std::vector<u8>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
            std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  return ok;
}

// An empty result stands for any failure, including a read that comes up short.
std::vector<u8> readBytes(const std::string& path, u64 at, u32 n) {
  std::vector<u8> v(n);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(v.data(), 1, n, f) != n)
    v.clear();
  std::fclose(f);
  return v;
}

// Edits one FILE record (fix-ups removed while the edit runs).
bool patchRecord(const std::string& path, u32 rec, const std::function<void(std::vector<u8>&)>& fn,
                 bool keepFixups = true) {
  Geo g = geometry(path);
  // The records follow each other from the table's first cluster, so record 5 of 1024 bytes starts
  // 5120 bytes in. This holds for the table's first extent.
  u64 at = g.mft * g.bps * g.spc + static_cast<u64>(rec) * g.rs;
  std::vector<u8> r = readBytes(path, at, g.rs);
  if (r.empty() || !ntfs::unprotectRecord(r.data(), g.rs)) return false;
  fn(r);
  // Without keepFixups the edited bytes go to disk unprotected, which suits an edit that damages
  // the update sequence fields themselves.
  if (keepFixups && !ntfs::protectRecord(r.data(), g.rs)) return false;
  return patchBytes(path, at, r);
}

// Offset of the first attribute of a type in a record image; 0 when none.
u32 attrAt(const std::vector<u8>& r, u32 type) {
  u32 p = le::get16(&r[0x14]);
  while (p + 8 < r.size() && le::get32(&r[p]) != 0xFFFFFFFF) {
    if (le::get32(&r[p]) == type) return p;
    u32 len = le::get32(&r[p + 4]);
    // A zero length would keep the walk in one place for ever.
    if (len == 0) return 0;
    p += len;
  }
  return 0;
}

// Asks ntfsinfo for the file's record number, which follows the 14 characters of "Dumping Inode ".
// 0 means not found; record 0 is the MFT itself and is never an ordinary file.
u32 recordOf(Image& img, const std::string& file) {
  std::string info = run("/usr/bin/ntfsinfo -f -F " + quote(file) + " " + quote(img.path));
  size_t p = info.find("Dumping Inode ");
  return p == std::string::npos ? 0 : static_cast<u32>(std::stoul(info.substr(p + 14)));
}

// The image offset of the first INDX block (the root folder's on a fresh volume).
u64 firstIndexBlock(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<u8> b(4096);
  u64 at = 0;
  // Index blocks are looked for at multiples of 4096 bytes. The result 0 can mean none, because
  // the boot sector is at offset 0.
  while (std::fread(b.data(), 1, 4096, f) == 4096) {
    if (std::memcmp(b.data(), "INDX", 4) == 0) {
      std::fclose(f);
      return at;
    }
    at += 4096;
  }
  std::fclose(f);
  return 0;
}

// Edits the first INDX block of the image (fix-ups removed while the edit runs).
bool patchIndexBlock(const std::string& path, const std::function<void(std::vector<u8>&)>& fn) {
  u64 at = firstIndexBlock(path);
  if (!at) return false;
  std::vector<u8> b = readBytes(path, at, 4096);
  if (b.empty() || !ntfs::unprotectRecord(b.data(), 4096)) return false;
  fn(b);
  return ntfs::protectRecord(b.data(), 4096) && patchBytes(path, at, b);
}

// One row of the table: apply() damages the image and returns false if it could not, which fails
// the test instead of letting it pass on a sound volume.
struct Damage {
  const char* name;
  std::function<bool(Image&)> apply;
  bool mounts;           // read-only mount still succeeds
  i32 writeMounts = -1;  // writable mount succeeds (-1: as mounts); an unreadable root folder
                         // may hide a hibernation file, so it refuses writing
};

}  // namespace

// Each damage on volumes of 512- and 4096-byte sectors.
class NtfsDamage : public ::testing::TestWithParam<std::tuple<Damage, u32>> {};

TEST_P(NtfsDamage, IsRefusedOrBoundedWithoutWriting) {
  const Damage& d = std::get<0>(GetParam());
  u32 sector = std::get<1>(GetParam());
  Image img(std::string("dmg-") + d.name + "-" + std::to_string(sector), 8, sector);
  ASSERT_TRUE(img.ok);
  // 20000 bytes do not fit into a FILE record, so the data is non-resident and has the run list
  // that several cases damage.
  std::string host = writeHostFile(std::string("dmg-") + d.name, pattern(20000, 5));
  ASSERT_TRUE(img.put(host, "/file.bin"));
  std::remove(host.c_str());
  ASSERT_TRUE(d.apply(img)) << d.name;
  for (bool writable : {false, true}) {
    Mounted m(img, writable);
    // The value -1 falls back to mounts, so a row names writeMounts only where writing differs
    // from reading.
    bool expect = writable && d.writeMounts >= 0 ? d.writeMounts != 0 : d.mounts;
    EXPECT_EQ(m.mounted, expect) << d.name << " writable " << writable;
    if (m.fs) {
      // Whatever mounted: every operation answers within bounds.
      u32 root = m.fs->open(S("/"), 1, false);
      // The limit of 100 keeps the loop short even if a damaged folder reports a huge count.
      for (u64 i = 0; i < m.fs->getEntryCount(root) && i < 100; ++i) m.fs->getEntry(root, i);
      // Every damage here lies on the way to the file's data: none of it comes back.
      u32 f = m.fs->open(S("/file.bin"), 2, false);
      if (f) {
        EXPECT_FALSE(readAll(*m.fs, f) == pattern(20000, 5)) << d.name;
      }
      // Only the read-only mount is held to zero writes, since a writable one may change the
      // volume.
      if (!writable) {
        EXPECT_EQ(m.fault->sectorsWritten(), 0u) << d.name;
      }
    }
  }
}

// Boot sector and record 0 damage must prevent mounting, root folder damage must still allow
// reading, and damage to the file's own record must allow both kinds of mount. Byte lists are
// little-endian: {0x08, 0x02} is 520. The record size byte 0xE0 is -32 when signed, which would
// mean 2^32 bytes.
static Damage damages[] = {
    {"bytes-per-sector-520",
     [](Image& i) { return patchBytes(i.path, 0x0B, {0x08, 0x02}); }, false},
    {"sectors-per-cluster-3", [](Image& i) { return patchBytes(i.path, 0x0D, {3}); }, false},
    {"record-size-byte-0", [](Image& i) { return patchBytes(i.path, 0x40, {0}); }, false},
    {"record-size-byte-minus-32", [](Image& i) { return patchBytes(i.path, 0x40, {0xE0}); }, false},
    {"total-sectors-past-device",
     [](Image& i) { return patchBytes(i.path, 0x28, {0, 0, 0, 0, 1, 0, 0, 0}); }, false},
    {"mft-cluster-0", [](Image& i) { return patchBytes(i.path, 0x30, {0, 0, 0, 0, 0, 0, 0, 0}); },
     false},
    {"mft-cluster-past-end",
     [](Image& i) { return patchBytes(i.path, 0x30, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}); }, false},
    {"record-0-fixup-count-9",
     [](Image& i) { return patchRecord(i.path, 0, [](std::vector<u8>& r) { le::put16(&r[6], 9); }, false); },
     false},
    {"record-0-torn-sector",
     [](Image& i) {
       Geo g = geometry(i.path);
       // Overwrites the last two bytes of the record's first 512, where the update sequence number
       // is repeated. They no longer match the array, as after a write that was cut short.
       return patchBytes(i.path, g.mft * g.bps * g.spc + 510, {0x12, 0x34});
     },
     false},
    {"root-attribute-length-0",
     [](Image& i) {
       return patchRecord(i.path, 5, [](std::vector<u8>& r) {
         // The length field is 4 bytes into the attribute. With 0 the walk could not move on, so
         // validateRecordImage() refuses anything below 0x18.
         le::put32(&r[le::get16(&r[0x14]) + 4], 0);
       });
     },
     true, 0},
    {"root-attribute-length-huge",
     [](Image& i) {
       return patchRecord(i.path, 5, [](std::vector<u8>& r) {
         // 0x7FFFFFF8 is a multiple of 8 and passes the alignment test, so the comparison with the
         // bytes in use has to catch it.
         le::put32(&r[le::get16(&r[0x14]) + 4], 0x7FFFFFF8);
       });
     },
     true, 0},
    {"bytes-in-use-past-record",
     [](Image& i) {
       // 0x10000 bytes in use are more than the record itself holds.
       return patchRecord(i.path, 5, [](std::vector<u8>& r) { le::put32(&r[0x18], 0x10000); });
     },
     true, 0},
    {"file-runlist-nibble-15",
     [](Image& i) {
       u32 rec = recordOf(i, "/file.bin");
       return rec && patchRecord(i.path, rec, [](std::vector<u8>& r) {
                u32 a = attrAt(r, 0x80);
                // A header byte of 0xFF claims 15 length bytes and 15 offset bytes, more than a
                // 64-bit number can take. The run offset is read from 0x20 in the attribute.
                r[a + le::get16(&r[a + 0x20])] = 0xFF;
              });
     },
     true},
    {"file-runlist-past-volume",
     [](Image& i) {
       u32 rec = recordOf(i, "/file.bin");
       return rec && patchRecord(i.path, rec, [](std::vector<u8>& r) {
                u32 a = attrAt(r, 0x80);
                u32 ro = a + le::get16(&r[a + 0x20]);
                // One run of 5 clusters at LCN 0x7FFFFF.
                r[ro] = 0x31;
                r[ro + 1] = 5;
                r[ro + 2] = 0xFF;
                r[ro + 3] = 0xFF;
                r[ro + 4] = 0x7F;
                // The zero byte ends the list, so that the run above is the only thing wrong with
                // it.
                r[ro + 5] = 0;
              });
     },
     true},
    {"file-data-size-above-allocation",
     [](Image& i) {
       u32 rec = recordOf(i, "/file.bin");
       return rec && patchRecord(i.path, rec, [](std::vector<u8>& r) {
                u32 a = attrAt(r, 0x80);
                // Claims 2^40 bytes of data while the allocation stays that of a 20000-byte file.
                le::put64(&r[a + 0x30], 1ull << 40);
              });
     },
     true},
    {"attribute-list-entry-length-0",
     [](Image& i) {
       u32 rec = recordOf(i, "/file.bin");
       return rec && patchRecord(i.path, rec, [](std::vector<u8>& r) {
                // Turn $STANDARD_INFORMATION into an attribute list of one zero-length entry.
                u32 a = attrAt(r, 0x10);
                // Only the type changes, so the record image still passes as well-formed and the
                // fault shows up when the list is parsed.
                le::put32(&r[a], 0x20);
                u32 vo = le::get16(&r[a + 0x14]);
                std::memset(&r[a + vo], 0, 0x1A);
                // The value length is set to 0x20, above the minimum of 0x1A, so validate() does
                // reach the entry and its zero length.
                le::put32(&r[a + 0x10], 0x20);
              });
     },
     true},
    {"index-entry-length-0",
     [](Image& i) {
       return patchIndexBlock(i.path, [](std::vector<u8>& b) {
       // The offset at 0x18 counts from 0x18 itself: a stored 0x28 puts the first entry at 0x40.
       // Its length is 8 bytes further on.
       le::put16(&b[0x18 + le::get32(&b[0x18]) + 8], 0);
       });
     },
     true, 0},
    {"index-entries-offset-past-block",
     [](Image& i) {
       return patchIndexBlock(i.path, [](std::vector<u8>& b) {
       // 0x10000 points far behind the 4096-byte block.
       le::put32(&b[0x18], 0x10000);
       });
     },
     true, 0},
    {"index-child-points-to-itself",
     [](Image& i) {
       return patchIndexBlock(i.path, [](std::vector<u8>& b) {
       // The block's first entry gets a child: its own VCN.
       u32 e = 0x18 + le::get32(&b[0x18]);
       u32 len = le::get16(&b[e + 8]);
       // Both the node and the entry must be flagged as having children. The child VCN is in the
       // entry's last 8 bytes and the block's own VCN at 0x10, so a walk without a limit would
       // come back here for ever.
       b[0x18 + 12] = 1;
       le::put16(&b[e + 12], le::get16(&b[e + 12]) | 1);
       le::put64(&b[e + len - 8], le::get64(&b[0x10]));
       });
     },
     true, 0},
};

// Test names from the case names ('-' is not allowed in them).
static std::string caseName(const char* name) {
  std::string n = name;
  for (char& c : n) {
    if (c == '-') c = '_';
  }
  return n;
}

// Runs each row with both sector sizes, under names such as mft_cluster_0_512.
INSTANTIATE_TEST_SUITE_P(Table, NtfsDamage,
                         ::testing::Combine(::testing::ValuesIn(damages),
                                            ::testing::Values(512u, 4096u)),
                         [](const ::testing::TestParamInfo<std::tuple<Damage, u32>>& p) {
                           return caseName(std::get<0>(p.param).name) + "_" +
                                  std::to_string(std::get<1>(p.param));
                         });

// Attribute lists as ntfs-3g writes them (a file with many names), patched.
struct ListDamage {
  const char* name;
  // Changes the list's bytes in place; len is the length of the list's value.
  std::function<void(u8* list, u32 len)> apply;
};

class NtfsListDamage : public ::testing::TestWithParam<ListDamage> {};

TEST_P(NtfsListDamage, IsRefusedWithoutWriting) {
  const ListDamage& d = GetParam();
  Image img(std::string("ldmg-") + d.name, 8);
  ASSERT_TRUE(img.ok);
  // Forty hard links add so many name attributes that they overflow the record, which forces
  // ntfs-3g to create an attribute list.
  if (!withFuse(img, "", "echo data > f && i=1; while [ $i -le 40 ]; do "
                         "ln f \"a-long-name-so-that-the-names-overflow-the-record-$i\"; "
                         "i=$((i+1)); done\n"))
    GTEST_SKIP() << "ntfs-3g does not mount here";
  u32 rec = recordOf(img, "/f");
  ASSERT_NE(rec, 0u);
  bool patched = false;
  u64 listAt = 0;
  u32 listLen = 0;
  ASSERT_TRUE(patchRecord(img.path, rec, [&](std::vector<u8>& r) {
    u32 a = attrAt(r, 0x20);
    if (!a) return;
    // A resident list is edited right here inside the record. For a non-resident one only its
    // place is noted, and the edit follows after patchRecord().
    if (r[a + 8] == 0) {
      u32 vo = le::get16(&r[a + 0x14]), vl = le::get32(&r[a + 0x10]);
      d.apply(&r[a + vo], vl);
      patched = true;
      return;
    }
    // A list out of the record: its first run tells where (one cluster is enough here).
    u32 ro = a + le::get16(&r[a + 0x20]);
    // The low half of the header byte is the size of the length and the high half that of the
    // offset. For bytes 21 01 34 12 that is 1 and 2, and the LCN becomes 0x1234.
    u32 l = r[ro] & 15, o = r[ro] >> 4;
    u64 lcn = 0;
    for (u32 i = 0; i < o; ++i) lcn |= static_cast<u64>(r[ro + 1 + l + i]) << (8 * i);
    Geo g = geometry(img.path);
    listAt = lcn * g.bps * g.spc;
    listLen = static_cast<u32>(le::get64(&r[a + 0x30]));
  }));
  if (!patched && listAt && listLen) {
    // The list's own cluster carries no fix-ups, so it is read and written as plain bytes.
    std::vector<u8> v = readBytes(img.path, listAt, listLen);
    ASSERT_EQ(v.size(), listLen);
    d.apply(v.data(), listLen);
    patched = patchBytes(img.path, listAt, v);
  }
  ASSERT_TRUE(patched) << "no attribute list";
  for (bool writable : {false, true}) {
    Mounted m(img, writable);
    // Only one file is damaged, so the volume has to mount in both modes.
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    u32 f = m.fs->open(S("/f"), 2, false);
    if (f) {
      EXPECT_NE(readAll(*m.fs, f), "data\n") << d.name;
    }
    // Removing the file must fail even on the writable mount, because its records cannot all be
    // found.
    EXPECT_FALSE(m.fs->remove(root, S("f")));
    if (!writable) {
      EXPECT_EQ(m.fault->sectorsWritten(), 0u);
    }
  }
}

// The first three rows break an entry's shape (length at 4, name length at 6), which validate()
// refuses when the record is loaded. The last two leave well-formed entries with a wrong record
// reference at 0x10, which get as far as fullAttribute().
static ListDamage listDamages[] = {
    {"entry-length-0", [](u8* l, u32) { le::put16(l + 4, 0); }},
    {"entry-length-past-value", [](u8* l, u32 len) { le::put16(l + 4, static_cast<u16>(len + 8)); }},
    {"name-past-entry", [](u8* l, u32) { l[6] = 200; }},
    {"data-extent-in-foreign-record",
     [](u8* l, u32 len) {
       // Every $DATA entry is pointed at record 6, which is no extension of this file.
       for (u32 p = 0; p + 0x1A <= len && le::get16(l + p + 4) >= 0x1A; p += le::get16(l + p + 4)) {
         // Record 6 exists, but its base reference does not name this file, and that is what
         // fullAttribute() compares.
         if (le::get32(l + p) == 0x80) le::put64(l + p + 0x10, 6);
       }
     }},
    {"data-extent-record-past-table",
     [](u8* l, u32 len) {
       for (u32 p = 0; p + 0x1A <= len && le::get16(l + p + 4) >= 0x1A; p += le::get16(l + p + 4)) {
         // 0xFFFFFFF0 still fits into 32 bits, so the range check in validate() lets it through
         // and loading the record has to fail.
         if (le::get32(l + p) == 0x80) le::put64(l + p + 0x10, 0xFFFFFFF0ull);
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, NtfsListDamage, ::testing::ValuesIn(listDamages),
                         [](const ::testing::TestParamInfo<ListDamage>& p) {
                           return caseName(p.param.name);
                         });

// Random bytes of the table's first records and of the root folder's index block, changed one
// at a time with their update sequences made good again: every mount and walk stays bounded.
TEST(NtfsDamageSweep, RandomByteChangesNeverCrashOrWrite) {
  Image img("sweep", 8);
  ASSERT_TRUE(img.ok);
  std::string host = writeHostFile("sweep", pattern(9000, 2));
  ASSERT_TRUE(img.put(host, "/file.bin"));
  std::remove(host.c_str());
  Geo g = geometry(img.path);
  u64 mft = g.mft * g.bps * g.spc;
  u64 indx = firstIndexBlock(img.path);
  ASSERT_NE(indx, 0u);
  // Keeps the first 8 MiB as they were, both as the source of each round's block and for restoring
  // it afterwards.
  std::vector<u8> pristine = readBytes(img.path, 0, 8u << 20);
  ASSERT_FALSE(pristine.empty());
  // A fixed seed makes each run try the same changes, so a failing round can be repeated.
  u32 x = 12345, mounted = 0;
  for (u32 round = 0; round < 400; ++round) {
    x = x * 1103515245u + 12345u;
    bool inIndex = (x >> 30) & 1;
    // Picks one of records 0 to 11, unless bit 30 selected the index block.
    u32 rec = (x >> 8) % 12;
    u64 base = inIndex ? indx : mft + static_cast<u64>(rec) * g.rs;
    u32 size = inIndex ? 4096 : g.rs;
    std::vector<u8> blk(pristine.begin() + static_cast<std::ptrdiff_t>(base),
                        pristine.begin() + static_cast<std::ptrdiff_t>(base + size));
    ASSERT_TRUE(ntfs::unprotectRecord(blk.data(), size));
    x = x * 1103515245u + 12345u;
    // Leaves the first 0x30 bytes alone. For a 1024-byte record the remainder is taken by 976, so
    // the position falls between 48 and 1023.
    u32 at = 0x30 + (x >> 8) % (size - 0x30);
    blk[at] = static_cast<u8>(x >> 24);
    ASSERT_TRUE(ntfs::protectRecord(blk.data(), size));
    ASSERT_TRUE(patchBytes(img.path, base, blk));
    {
      // The mount lives in its own block and is gone before the image is restored below.
      Mounted m(img, false);
      mounted += m.mounted ? 1 : 0;
      if (m.fs) {
        u32 root = m.fs->open(S("/"), 1, false);
        for (u64 i = 0; i < m.fs->getEntryCount(root) && i < 50; ++i) m.fs->getEntry(root, i);
        u32 f = m.fs->open(S("/file.bin"), 2, false);
        if (f) readAll(*m.fs, f);
        m.fs->getSize(NTFSFileSys::kVolumeHandle);
        // Lets go of the file system before the count is read, so that writes made while closing
        // are included.
        m.fs = nullptr;
        EXPECT_EQ(m.fault->sectorsWritten(), 0u);
      }
    }
    std::vector<u8> orig(pristine.begin() + static_cast<std::ptrdiff_t>(base),
                         pristine.begin() + static_cast<std::ptrdiff_t>(base + size));
    // Puts the original block back, so that each round differs from the sound image by its own
    // change alone.
    ASSERT_TRUE(patchBytes(img.path, base, orig));
  }
  // Most changes hit bytes that a mount tolerates; the walks above then ran over them.
  EXPECT_GT(mounted, 100u);
}
