// The boot configuration store: registry hives made at test time with hivex's own tools, patched
// in memory and on NTFS volumes, and read back with hivexget, hivexsh and hivexregedit; damaged
// hives are refused whole.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "BcdStore.h"
#include "engine/base/logger.h"
#include "fixup_fixture.h"

namespace {
using fixup::DeviceRecord;

// The three signatures differ, so a record always shows which disk it names: kOld is the one to be
// patched, kNew the one written in its place, and kOther must survive each patch that asks for
// kOld.
constexpr u32 kOld = 0x7A3E1D05, kNew = 0x0BADF00D, kOther = 0x22222222;
const char* const kBootMgr = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001";
const char* const kLoader = "\\Objects\\{b2721d73-1db4-4c62-bf78-c548a880142d}\\Elements\\21000001";
const char* const kForeign = "\\Objects\\{466f5a88-0af2-4f76-9038-095b170dc21c}\\Elements\\11000001";

// kForeign has the offset of kBootMgr, 2048 * 512 = 1048576, but another signature, so a patch
// that matched by offset alone would change it. kLoader has the signature of kBootMgr but another
// offset, so a patch that ignored a given offset would move it too.
std::vector<DeviceRecord> standardRecords() {
  return {{kBootMgr, kOld, 2048ull * 512}, {kLoader, kOld, 83968ull * 512}, {kForeign, kOther, 2048ull * 512}};
}

// Keeps two files per test: hive is the one under test, expected is built straight from the
// records wanted at the end. Log output goes to memory at warning level, so that a test can search
// it for a message.
class Hive : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_HIVEX();
    log = MemOutStrm::create();
    Logger::setOutput(0, log);
    Logger::setLevel(kLogWarning);
  }
  void TearDown() override { Logger::setLevel(kLogError); }

  // The hive that hivex makes from the records as they should read afterwards: the export of the
  // patched hive must equal its export, so that nothing but the records changed.
  std::string expectedExport(const std::vector<DeviceRecord>& records, u32 big = 0) {
    EXPECT_TRUE(fixup::buildHive(expected.path, records, big));
    return fixup::exportHive(expected.path);
  }

  fx::TempFile hive{"hive"}, expected{"expected"};
  Ref<MemOutStrm> log;
};

// The offsets of the device records' cells in a hive, found by hivexget's values.
std::vector<u32> recordCells(const std::vector<u8>& h) {
  std::vector<u32> at;
  // Steps through the raw bytes by 8, the alignment of cells. A record's 88 data bytes and the
  // 4-byte size word make 92, rounded up to 96 = 0x60, and the size is negative because the cell
  // is in use. The other values are those that recordData puts at 0x10, 0x18 and 0x34, here 4
  // further on. The bound keeps the reads inside the buffer.
  for (u32 i = 4096 + 32; i + 0x60 <= h.size(); i += 8)
    if (le::get32(&h[i]) == static_cast<u32>(-0x60) && le::get32(&h[i + 0x14]) == 6 &&
        le::get32(&h[i + 0x1C]) == 0x48 && le::get32(&h[i + 0x38]) == 1)
      at.push_back(i);
  return at;
}
}  // namespace

TEST_F(Hive, MinimalHiveOpensInHivexsh) {
  ASSERT_TRUE(fixup::writeFile(hive.path, fixup::minimalHive()));
  EXPECT_TRUE(fixup::hivexshOpens(hive.path));
  // buildHive starts again from minimalHive at the same path, so this half shows that hivexregedit
  // can merge keys into the bare hive and that a record reads back.
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  EXPECT_TRUE(fixup::recordIs(hive.path, kBootMgr, kOld, 2048ull * 512));
}

TEST_F(Hive, RecordsOfThePairMoveAndTheRestOfTheOldDiskFollowInTheFinalCall) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  std::vector<u8> h = fixup::readFile(hive.path);
  // The first pair: the records of the old disk at the partition's old offset.
  EXPECT_TRUE(patchBcdHive(h.data(), static_cast<u32>(h.size()), kOld, kNew, 2048ull * 512, 63ull * 512));
  // A second call for the same pair finds nothing: the moved record has the new signature.
  EXPECT_FALSE(patchBcdHive(h.data(), static_cast<u32>(h.size()), kOld, kNew, 2048ull * 512, 63ull * 512));
  ASSERT_TRUE(fixup::writeFile(hive.path, h));
  EXPECT_TRUE(fixup::recordIs(hive.path, kBootMgr, kNew, 63ull * 512));
  EXPECT_TRUE(fixup::recordIs(hive.path, kLoader, kOld, 83968ull * 512));
  EXPECT_TRUE(fixup::recordIs(hive.path, kForeign, kOther, 2048ull * 512));
  // The final call: every remaining record of the old disk gets the new signature in place.
  EXPECT_TRUE(patchBcdHive(h.data(), static_cast<u32>(h.size()), kOld, kNew, 0, 0));
  ASSERT_TRUE(fixup::writeFile(hive.path, h));
  EXPECT_TRUE(fixup::recordIs(hive.path, kLoader, kNew, 83968ull * 512));
  EXPECT_TRUE(fixup::recordIs(hive.path, kForeign, kOther, 2048ull * 512));
  EXPECT_TRUE(fixup::hivexshOpens(hive.path));
  // The checks above look at three records; the whole export also shows a change to another key or
  // value.
  EXPECT_EQ(fixup::exportHive(hive.path),
            expectedExport({{kBootMgr, kNew, 63ull * 512}, {kLoader, kNew, 83968ull * 512},
                            {kForeign, kOther, 2048ull * 512}}));
}

TEST_F(Hive, OldSignatureZeroMatchesEveryDisk) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  std::vector<u8> h = fixup::readFile(hive.path);
  EXPECT_TRUE(patchBcdHive(h.data(), static_cast<u32>(h.size()), 0, kNew, 0, 0));
  ASSERT_TRUE(fixup::writeFile(hive.path, h));
  // With both offsets 0 the offset is neither compared nor rewritten, so r.offset is still
  // expected, while even kForeign, which had kOther, now carries kNew.
  for (const DeviceRecord& r : standardRecords()) EXPECT_TRUE(fixup::recordIs(hive.path, r.key.c_str(), kNew, r.offset));
}

TEST_F(Hive, NewSignatureZeroMakesBootDeviceRecords) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  std::vector<u8> h = fixup::readFile(hive.path);
  EXPECT_TRUE(patchBcdHive(h.data(), static_cast<u32>(h.size()), kOld, 0, 0, 0));
  ASSERT_TRUE(fixup::writeFile(hive.path, h));
  // recordIs compares signature and offset and would miss the words at 0x10 and 0x34, so the raw
  // value is read here. The last read, 4 bytes at 0x38, ends at 0x3C, within the 0x40 asked for.
  for (const char* key : {kBootMgr, kLoader}) {
    std::string v;
    ASSERT_EQ(fixup::run("/usr/bin/hivexget " + fx::shq(hive.path) + " " + fx::shq(key) + " Element", &v), 0);
    ASSERT_GE(v.size(), 0x40u);
    const u8* d = reinterpret_cast<const u8*>(v.data());
    EXPECT_EQ(le::get32(d + 0x10), 5u);   // a boot device
    EXPECT_EQ(le::get32(d + 0x34), 0u);
    EXPECT_EQ(le::get64(d + 0x20), 0u);
    EXPECT_EQ(le::get32(d + 0x38), 0u);
  }
  EXPECT_TRUE(fixup::recordIs(hive.path, kForeign, kOther, 2048ull * 512));
}

TEST_F(Hive, RecordsInBinsLargerThan4KiBArePatched) {
  // A value of 10000 bytes does not fit a bin of 4096, so hivex has to make a larger one.
  // buildHive writes it ahead of the records, so that they can land behind it.
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords(), 10000));
  std::vector<u8> h = fixup::readFile(hive.path);
  // hivex made a bin of more than 4096 bytes, and a record lies behind its first 4096.
  bool bigBin = false, recordDeep = false;
  for (u32 b = 4096; b + 32 <= h.size(); b += le::get32(&h[b + 8])) {
    const u32 size = le::get32(&h[b + 8]);
    // The walk advances by this size, so a size of 0 would keep it in place for ever; the
    // assertion leaves the test before that step.
    ASSERT_GE(size, 4096u);
    if (size <= 4096) continue;
    bigBin = true;
    for (u32 at : recordCells(h)) recordDeep = recordDeep || (at >= b + 4096 && at < b + size);
  }
  // Both conditions depend on how hivex lays out its cells. Without them the patch could pass on a
  // hive with no record deep in a large bin, and the test would prove nothing.
  ASSERT_TRUE(bigBin);
  ASSERT_TRUE(recordDeep);
  EXPECT_TRUE(patchBcdHive(h.data(), static_cast<u32>(h.size()), kOld, kNew, 0, 0));
  ASSERT_TRUE(fixup::writeFile(hive.path, h));
  EXPECT_TRUE(fixup::recordIs(hive.path, kBootMgr, kNew, 2048ull * 512));
  EXPECT_TRUE(fixup::recordIs(hive.path, kLoader, kNew, 83968ull * 512));
  EXPECT_TRUE(fixup::hivexshOpens(hive.path));
  EXPECT_EQ(fixup::exportHive(hive.path),
            expectedExport({{kBootMgr, kNew, 2048ull * 512}, {kLoader, kNew, 83968ull * 512},
                            {kForeign, kOther, 2048ull * 512}}, 10000));
}

TEST_F(Hive, NotAHiveOrAHeaderAloneIsLeftUnchanged) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  std::vector<u8> h = fixup::readFile(hive.path);
  // Old signature 0 matches any record, so an unchanged result here means that the input was not
  // taken for a hive: a wrong first letter, a header with no bins behind it, or no data at all.
  // These count as unchanged, not as damaged.
  std::vector<u8> text(h);
  text[0] = 'R';
  EXPECT_EQ(patchHive(text.data(), static_cast<u32>(text.size()), 0, kNew, 0, 0), kHiveUnchanged);
  EXPECT_EQ(patchHive(h.data(), 4096, 0, kNew, 0, 0), kHiveUnchanged);
  EXPECT_EQ(patchHive(nullptr, 0, 0, kNew, 0, 0), kHiveUnchanged);
}

TEST_F(Hive, ADamagedHiveIsRefusedWholeAndNeverReadPastItsEnd) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords(), 10000));
  const std::vector<u8> good = fixup::readFile(hive.path);
  const u32 firstCell = 4096 + 32;
  // Finds the head of the last bin: last keeps the previous b when b reaches the end of the file.
  // The sizes are followed unchecked, which works because this is the undamaged hive.
  const u32 lastBin = [&] {
    u32 b = 4096, last = b;
    for (; b < good.size(); b += le::get32(&good[b + 8])) last = b;
    return last;
  }();
  struct Case {
    const char* name;
    void (*damage)(std::vector<u8>&, u32 firstCell, u32 lastBin);
  };
  // A cell's size is negative in use and positive when free, and both signs are covered. -0x2000
  // means 8192 bytes from 4128, past the first bin's end at 8192. 0x7FFFFFF8 plus that offset
  // overflows a signed 32-bit sum, and 0x80000000 has no positive counterpart in 32 signed bits.
  const Case cases[] = {
      {"cut inside the last bin", [](std::vector<u8>& h, u32, u32) { h.resize(h.size() - 100); }},
      {"cut at a bin boundary", [](std::vector<u8>& h, u32, u32 last) { h.resize(last); }},
      {"zero-sized cell", [](std::vector<u8>& h, u32 c, u32) { le::put32(&h[c], 0); }},
      {"cell past its bin", [](std::vector<u8>& h, u32 c, u32) { le::put32(&h[c], static_cast<u32>(-0x2000)); }},
      {"huge cell", [](std::vector<u8>& h, u32 c, u32) { le::put32(&h[c], 0x7FFFFFF8); }},
      {"cell of -2^31", [](std::vector<u8>& h, u32 c, u32) { le::put32(&h[c], 0x80000000u); }},
      {"cell of 4 bytes", [](std::vector<u8>& h, u32 c, u32) { le::put32(&h[c], 4); }},
      {"bin of 0 bytes", [](std::vector<u8>& h, u32, u32) { le::put32(&h[4096 + 8], 0); }},
      {"bin of 100 bytes", [](std::vector<u8>& h, u32, u32) { le::put32(&h[4096 + 8], 100); }},
      {"bin past the file", [](std::vector<u8>& h, u32, u32 last) { le::put32(&h[last + 8], 0x10000000); }},
      {"bins length 0", [](std::vector<u8>& h, u32, u32) { le::put32(&h[0x28], 0); }},
      {"bins length not whole bins", [](std::vector<u8>& h, u32, u32) { le::put32(&h[0x28], le::get32(&h[0x28]) - 8); }},
      {"bins length past the file", [](std::vector<u8>& h, u32, u32) { le::put32(&h[0x28], le::get32(&h[0x28]) + 4096); }},
      {"second bin without its mark", [](std::vector<u8>& h, u32, u32) { h[8192] = 'x'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> h = good;
    c.damage(h, firstCell, lastBin);
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::vector<u8> exact(h);
    exact.shrink_to_fit();
    EXPECT_EQ(patchHive(exact.data(), static_cast<u32>(exact.size()), 0, kNew, 0, 0), kHiveDamaged);
    // Since every record matches old signature 0, an edit made before the damage was found would
    // show here: the hive has to be checked to its end before its first byte changes.
    EXPECT_EQ(exact, h);
  }
}

TEST_F(Hive, RandomDamageNeverCrashesAndChangesNothingWhenRefused) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords(), 10000));
  const std::vector<u8> good = fixup::readFile(hive.path);
  // The fixed seed repeats the same damage on each run of a build, and the round printed with a
  // failure tells which hive it was.
  std::mt19937 rng(19);
  for (int round = 0; round < 3000; ++round) {
    std::vector<u8> h = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    // About half the hits go to the first 12 bytes of a 4096-byte page behind the header, where a
    // bin starting there has its mark and size. In a hive of 16384 bytes that is 4096 + (0 to 2) *
    // 4096 + (0 to 11), at most 12299. The rest fall anywhere, the header included.
    for (int i = 0; i < flips; ++i) {
      // Mostly in the structure words: bin heads and cell sizes.
      u32 at = rng() % 2 ? 4096 + (rng() % (h.size() / 4096 - 1)) * 4096 + rng() % 12 : rng() % h.size();
      if (at < h.size()) h[at] = static_cast<u8>(rng());
    }
    // The cut can leave any length from 0 to one byte less than before, so even the header may be
    // incomplete or gone.
    if (rng() % 4 == 0) h.resize(rng() % h.size());
    h.shrink_to_fit();
    const std::vector<u8> before = h;
    HivePatch r = patchHive(h.data(), static_cast<u32>(h.size()), kOld, kNew, 0, 0);
    // Damage may hit bytes that no check covers, so a changed hive is an accepted result; any
    // other result must leave the bytes alone.
    if (r != kHiveChanged) {
      EXPECT_EQ(h, before) << round;
    }
  }
}

// ---- the store file on an NTFS volume ----

namespace {
// An NTFS image for one test: make formats and fills it, rewrite runs the code under test on it
// through a device that counts writes, and store copies the file out again. make has to come
// first, as rewrite opens the image as it finds it.
struct Volume {
  explicit Volume(u32 bs) : bs(bs) {}
  bool make(const std::vector<std::pair<std::string, std::string>>& files) {
    std::remove(img.path.c_str());
    if (fixup::run("/usr/bin/truncate -s 8M " + fx::shq(img.path)) != 0) return false;
    if (fixup::run("/usr/sbin/mkntfs -F -f -Q -q -s " + std::to_string(bs) + " " + fx::shq(img.path)) != 0) return false;
    for (const auto& [host, path] : files)
      if (!fixup::ntfsPut(img.path, bs, host, path)) return false;
    return true;
  }
  // Runs the rewrite on the mounted volume; the volume's writes are counted.
  BcdRewrite rewrite(u32 oldSig, u32 newSig, u64 oldOff, u64 newOff, u64 failRead = ~u64{0}) {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(img.path.c_str()), true, bs);
    if (!dev) return kBcdMissing;
    // Made anew in each call, so written() counts the blocks of the latest rewrite alone. With 0
    // reads allowed, the first read that covers failRead already fails; the default is the highest
    // u64, far beyond the image.
    faulty = fixup::LateFaultDev::create(Ref<BlockDev>(dev), failRead, 0);
    BcdRewrite r;
    {
      // fs lives in this inner block so that it is released before dev->sync(), which then comes
      // after the last write made through it.
      Ref<NTFSFileSysImpl> fs = NTFSFileSysImpl::create(StorageWrapper::create(Ref<BlockDev>(faulty), true));
      if (!fs || !fs->mount()) return kBcdMissing;
      r = rewriteBcdFile(Ref<NTFSFileSys>(fs), oldSig, newSig, oldOff, newOff);
    }
    dev->sync();
    return r;
  }
  std::string store() {
    EXPECT_TRUE(fixup::ntfsGet(img.path, "/Boot/BCD", out.path));
    // This is the path of out, which the next call overwrites, so the copy must be read before
    // then.
    return out.path;
  }
  u32 bs;
  fx::TempFile img{"ntfs"}, out{"bcd-out"};
  Ref<fixup::LateFaultDev> faulty;
};

class Store : public Hive, public ::testing::WithParamInterface<u32> {};
}  // namespace

TEST_P(Store, RewritesTheStoreOnTheVolume) {
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  Volume v(GetParam());
  ASSERT_TRUE(v.make({{hive.path, "/Boot/BCD"}}));
  EXPECT_EQ(v.rewrite(kOld, kNew, 2048ull * 512, 63ull * 512), kBcdRewritten);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(log->bytes().data()), log->bytes().size()).find("Writing changes"),
            std::string::npos);
  EXPECT_EQ(v.rewrite(kOld, kNew, 0, 0), kBcdRewritten);
  const std::string got = v.store();
  EXPECT_TRUE(fixup::recordIs(got, kBootMgr, kNew, 63ull * 512));
  EXPECT_TRUE(fixup::recordIs(got, kLoader, kNew, 83968ull * 512));
  EXPECT_TRUE(fixup::recordIs(got, kForeign, kOther, 2048ull * 512));
  EXPECT_TRUE(fixup::hivexshOpens(got));
  std::string why;
  EXPECT_TRUE(fixup::ntfsfixClean(v.img.path, &why)) << why;
  // Nothing matches any more: the store is read and left as it is.
  EXPECT_EQ(v.rewrite(kOld, kNew, 0, 0), kBcdRewritten);
  // kBcdRewritten says that the store was dealt with, not that it changed; the count of written
  // blocks tells the two apart.
  EXPECT_EQ(v.faulty->written(), 0u);
}

TEST_P(Store, AStoreThatCannotBeHandledIsLeftAsItIs) {
  Volume none(GetParam());
  ASSERT_TRUE(none.make({}));
  EXPECT_EQ(none.rewrite(kOld, kNew, 0, 0), kBcdMissing);

  // Too large, damaged, or small enough to live in its file record (and no hive).
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords()));
  std::vector<u8> damaged = fixup::readFile(hive.path);
  le::put32(&damaged[4096 + 32], 0);
  std::vector<u8> large = fixup::readFile(hive.path);
  large.resize(0x80000, 0);
  // The large store is the valid hive padded with zeros to 0x80000 = 524288 bytes; the damaged one
  // has a first cell of size 0. The text is no hive, so there is nothing to do in it: that counts
  // as success, without a write.
  const struct {
    const char* name;
    std::vector<u8> bytes;
    BcdRewrite result;
  } cases[] = {{"too large", large, kBcdFailed},
               {"damaged", damaged, kBcdFailed},
               {"resident text", std::vector<u8>(200, 'x'), kBcdRewritten}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempFile file("store");
    ASSERT_TRUE(fixup::writeFile(file.path, c.bytes));
    Volume v(GetParam());
    ASSERT_TRUE(v.make({{file.path, "/Boot/BCD"}}));
    EXPECT_EQ(v.rewrite(0, kNew, 0, 0), c.result);
    EXPECT_EQ(v.faulty->written(), 0u);
    EXPECT_EQ(fixup::readFile(v.store()), c.bytes);
  }
}

TEST_P(Store, AStoreReadOnlyInPartIsNotWritten) {
  // A store of several clusters whose last one cannot be read.
  ASSERT_TRUE(fixup::buildHive(hive.path, standardRecords(), 20000));
  Volume v(GetParam());
  ASSERT_TRUE(v.make({{hive.path, "/Boot/BCD"}}));
  // The store's last data block, from the driver's view of its runs.
  u64 lastBlock = 0;
  {
    // Opened read-only and in a block of its own, so that looking up the runs changes nothing and
    // the image is released before rewrite opens it for writing.
    Ref<FileBlockDev> dev = FileBlockDev::create(S(v.img.path.c_str()), false, GetParam());
    Ref<NTFSFileSysImpl> fs = NTFSFileSysImpl::create(StorageWrapper::create(Ref<BlockDev>(dev), false));
    ASSERT_TRUE(fs && fs->mount());
    u32 h = fs->open(S("/Boot/BCD"), NTFSFileSys::kModeFile, false);
    ASSERT_NE(h, 0u);
    Ref<NTFSExtentIterator> runs = fs->getExtents(h);
    ASSERT_TRUE(runs);
    // A run of 24576 bytes at 1048576 ends before 1073152, so its last 512-byte block is 1073151 /
    // 512 = 2095; without the - 1 it would be 2096, behind the run. The maximum is kept because
    // runs need not ascend on the disk.
    for (bool more = runs->next(0); more; more = runs->next(0))
      lastBlock = std::max<u64>(lastBlock, (runs->getDiskOffset() + runs->getLength() - 1) / GetParam());
    fs->close(h);
  }
  // 0 would mean that no run was seen. A fault at block 0 would hit the boot record instead of the
  // store's data.
  ASSERT_GT(lastBlock, 0u);
  EXPECT_EQ(v.rewrite(kOld, kNew, 0, 0, lastBlock), kBcdFailed);
  EXPECT_EQ(v.faulty->written(), 0u);
  EXPECT_EQ(fixup::readFile(v.store()), fixup::readFile(hive.path));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Store, ::testing::Values(512u, 4096u));
