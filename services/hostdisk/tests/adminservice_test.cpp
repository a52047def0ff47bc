// The publishing rules and the administration channel, against a stand-in host.
#include <gtest/gtest.h>

#include <cstring>

#include "adminservice.h"
#include "fakehost.h"
#include "hostfixture.h"
#include "svc/disk/devices.h"

namespace {
using Names = std::vector<std::string>;
constexpr const char* kShadow7 = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
constexpr const char* kShadow6 = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy6";

class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    h = &fake::install();
    svc = W32BlockDevAdminService::create();
    ASSERT_TRUE(svc);
  }
  void TearDown() override {
    if (started) svc->shutdown();
    svc = nullptr;
  }
  // Adds volumes by letter index, 0 for A. Volume l gets one extent of 1 MiB on disk 0 that starts
  // at l MiB, so the start tells the volumes apart.
  void volumes(std::initializer_list<u32> letters) {
    for (u32 l : letters) {
      fake::Drive d;
      d.extents = {{0, i64(l) * 1048576, 1048576}};
      h->numbers[kW32VolumeBit | l] = d;
    }
  }
  void drives(std::initializer_list<u32> numbers) {
    for (u32 n : numbers) h->numbers[n] = fake::Drive();
  }
  w32fx::Host host{"admin"};
  fake::Host* h = nullptr;
  Ref<W32BlockDevAdminService> svc;
  bool started = false;
};

TEST_F(Admin, NamesCountTheDevicesThatOpenInEachGroup) {
  volumes({2, 4});  // C and E
  drives({0, 2});
  svc->publishAll();
  EXPECT_EQ(svc->publishedNames(), (Names{"W32_VOL_BD0", "W32_VOL_BD1", "W32_PHYS_BD0", "W32_PHYS_BD1"}));
  // Every drive number was opened and closed once before publishing.
  u32 probes = 0;
  for (const fake::Call& c : h->of("open")) probes += c.count < 100 ? 1 : 0;
  EXPECT_GE(probes, 100u);
  // E has letter index 4 but is the second volume that opens, so it has number 1. Comparing block
  // 5, at byte 2560, with the data of letter 4 shows that the name leads to the right volume.
  Ref<BlockDev> e = BlockDev::create(S("W32_VOL_BD1"));
  ASSERT_TRUE(e);
  std::vector<u8> b(512);
  EXPECT_EQ(e->read(5, 1, b.data()), 1u);
  EXPECT_EQ(0, std::memcmp(b.data(), h->numbers[kW32VolumeBit | 4].data.data() + 5 * 512, 512)) << "E:";
  // Twice publishes once; after a withdrawal the numbers start again at 0.
  svc->publishAll();
  EXPECT_EQ(svc->publishedNames().size(), 4u);
  svc->unpublishAll();
  EXPECT_TRUE(svc->publishedNames().empty());
  EXPECT_FALSE(BlockDev::create(S("W32_VOL_BD0")));
  // With C gone, E moves up from 1 to 0. b still holds the block read from E under its old name
  // and serves for comparison below.
  h->numbers.erase(kW32VolumeBit | 2);
  svc->publishAll();
  EXPECT_EQ(svc->publishedNames(), (Names{"W32_VOL_BD0", "W32_PHYS_BD0", "W32_PHYS_BD1"}));
  std::vector<u8> c(512);
  ASSERT_EQ(BlockDev::create(S("W32_VOL_BD0"))->read(5, 1, c.data()), 1u);
  EXPECT_EQ(b, c) << "E: is volume 0 now";
}

TEST_F(Admin, ANameThatCannotBePublishedLeavesAGap) {
  volumes({2, 3, 4});
  // Holds the name that D would get. Publishing D fails, but the count still moves on, so E
  // becomes 2 and not 1.
  Ref<BlockdevService> taken = BlockdevService::create2(S("W32_VOL_BD1"), Ref<BlockDevice>(MemBlockDev::create(512, 8)));
  ASSERT_TRUE(taken);
  svc->publishAll();
  EXPECT_EQ(svc->publishedNames(), (Names{"W32_VOL_BD0", "W32_VOL_BD2"}));
}

TEST_F(Admin, ManyDrivesCountInHexadecimal) {
  // The drives are 0, 3, 6 and so on to 33. Names count the drives that open and do not repeat
  // their numbers: drive 30 is the eleventh, index 10, and ends in A.
  for (u32 n = 0; n < 12; ++n) drives({n * 3});
  svc->publishAll();
  Names n = svc->publishedNames();
  ASSERT_EQ(n.size(), 12u);
  EXPECT_EQ(n[10], "W32_PHYS_BDA");
  EXPECT_EQ(n[11], "W32_PHYS_BDB");
}

TEST_F(Admin, MountTakesOnlyShadowCopiesUnderShadowNamesAndSaysWhenItFailed) {
  h->paths[kShadow7] = fake::Drive();
  h->paths["\\\\.\\PhysicalDrive0"] = fake::Drive();
  // This one opens, but W32DriveDevice::create turns down blocks other than 512 bytes, so its
  // mount has to answer false.
  fake::Drive large;
  large.blockSize = 4096;
  h->paths["\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy8"] = large;
  h->paths[kShadow6] = fake::Drive();
  // The cases run in order on one service, and later ones rest on earlier ones: VSSC: is refused
  // the second time because the first mount holds it, and the last case must not disturb the VSSD:
  // mounted just before it.
  struct Case {
    const char* path;
    const char* name;
    bool ok;
  } cases[] = {
      {kShadow7, "VSSC:", true},
      {kShadow7, "VSSC:", false},  // published already
      {kShadow7, "W32_VOL_BD0", false},  // would pose as the host's volume
      {kShadow7, "VSSC:\\", false},
      {kShadow7, "../x", false},
      {"\\\\.\\PhysicalDrive0", "VSSD:", false},  // not a shadow copy
      {"/etc/shadow", "VSSD:", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy9", "VSSD:", false},  // does not open
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy8", "VSSD:", false},  // 4096-byte blocks
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7x", "VSSD:", false},
      {kShadow7, "VSSD:", true},
      {kShadow6, "VSSD:", true},   // a newer copy of D takes the place of the old one
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy9", "VSSD:", false},  // and stays
  };
  for (const Case& c : cases) EXPECT_EQ(svc->mount(S(c.path), S(c.name)), c.ok) << c.path << " as " << c.name;
  // VSSD: was mounted twice and is listed once: the newer copy replaced the entry and did not add
  // a second.
  EXPECT_EQ(svc->publishedNames(), (Names{"VSSC:", "VSSD:"}));
  EXPECT_TRUE(BlockDev::create(S("VSSC:")));
  // A withdrawal without a publishing before it leaves mounted paths; one after it takes them.
  svc->unpublishAll();
  EXPECT_EQ(svc->publishedNames().size(), 2u);
  svc->publishAll();
  svc->unpublishAll();
  EXPECT_TRUE(svc->publishedNames().empty());
  EXPECT_FALSE(BlockDev::create(S("VSSC:")));
}

TEST_F(Admin, LocationAnswersForPublishedNamesOnly) {
  volumes({2});
  svc->publishAll();
  Ref<W32VolumeLocations> l = svc->location(S("W32_VOL_BD0"));
  ASSERT_TRUE(l);
  ASSERT_EQ(l->count(), 1u);
  // C starts at 2 MiB, and 1 MiB is 2048 blocks of 512 bytes.
  EXPECT_EQ(l->get(0)->firstBlock, 2u * 2048);
  EXPECT_FALSE(svc->location(S("W32_VOL_BD1")));
  EXPECT_FALSE(svc->location(S("w32_vol_bd0"))) << "names compare exactly";
  svc->unpublishAll();
  EXPECT_FALSE(svc->location(S("W32_VOL_BD0")));
}

TEST_F(Admin, TheChannelServesTheClient) {
  volumes({2, 4});
  // E lies in three pieces on two disks. In blocks, the first starts at 1048576 / 512 = 2048 and
  // the last, of 512 bytes, is a single block.
  h->numbers[kW32VolumeBit | 4].extents = {{0, 1048576, 2 * 1048576}, {1, 0, 1048576}, {0, 8 * 1048576, 512}};
  // Drive 1 is the only physical drive that opens, so it is published with number 0.
  drives({1});
  h->paths[kShadow7] = fake::Drive();
  ASSERT_TRUE(svc->start());
  started = true;
  Ref<W32BlockDevAdmin2> a = makeRef<W32BlockDevAdmin2>();
  EXPECT_TRUE(a->start());
  EXPECT_TRUE(BlockDev::create(S("W32_PHYS_BD0")));
  Ref<W32VolumeLocations> l = a->location(S("W32_VOL_BD1"));
  ASSERT_TRUE(l);
  ASSERT_EQ(l->count(), 3u);
  EXPECT_EQ(l->get(0)->firstBlock, 2048u);
  EXPECT_EQ(l->get(1)->diskNumber, 1u);
  EXPECT_EQ(l->get(2)->blockCount, 1u);
  // Through the channel an unpublished name gives an empty list, where the direct call to location
  // gives null.
  l = a->location(S("W32_VOL_BD7"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), 0u) << "a name never published";
  EXPECT_TRUE(a->mount(S(kShadow7), S("VSSC:")));
  EXPECT_FALSE(a->mount(S("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1"), S("VSSD:")));
  // An unknown request gets an empty reply and the service goes on.
  Ref<Con> raw = Con::create(S(kW32BlockDevAdminChannel));
  ASSERT_TRUE(raw);
  Ref<OutMsg> m = OutMsg::create();
  m->setCode(7);
  Ref<InMsg> r = raw->call(m, 10000);
  ASSERT_TRUE(r);
  // No result at all, unlike the refused mount below, which carries a result of 0.
  EXPECT_FALSE(r->resultSet());
  EXPECT_EQ(r->payloadSize(), 0u);
  // A mount whose texts are cut short is answered 0.
  m = OutMsg::create();
  m->setCode(kAdminMount);
  // Writes the path alone; the service name that should follow is left out.
  S(kShadow7)->write(*m->output());
  r = raw->call(m, 10000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->resultSet());
  EXPECT_EQ(r->result(), 0u);
  EXPECT_TRUE(a->stop());
  EXPECT_FALSE(BlockDev::create(S("W32_VOL_BD0")));
  EXPECT_FALSE(BlockDev::create(S("VSSC:")));
  // stop withdraws the names but leaves the thread serving, so this request still gets its answer.
  l = a->location(S("W32_VOL_BD1"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), 0u) << "withdrawn";
}

// The fixture's own service already holds the channel, so a second one cannot be created.
TEST_F(Admin, OneServicePerChannelName) { EXPECT_FALSE(W32BlockDevAdminService::create()); }

}  // namespace
