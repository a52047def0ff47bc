// The hostdisk program on the emulated host, driven by its client from another process: the
// published names and descriptions as the disk model reads them, the extents, locks through the
// service protocol, and a shadow copy published under its name while the live volume changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "disk/disk.h"
#include "hostfixture.h"
#include "lib/shadowcopy/snapshotset.h"
#include "svc/hostdiskmgr/admin.h"
#include "svc/launch/binary.h"
#include "w32/host.h"

namespace {
constexpr u32 C = 2, D = 3;

// bin/hostdisk, ended when the test is done.
struct Program {
  // The variable is set before the program starts and taken away only after it has ended.
  Program() {
    ::setenv("TARVIK_HOSTED", "1", 1);
    id = Binary::create("hostdisk");
  }
  // An id of 0 means the program did not start. It must not reach kill(), where process 0 stands
  // for the caller's whole process group.
  ~Program() {
    if (id) {
      ::kill(static_cast<pid_t>(id), SIGTERM);
      // Waiting lets the next test start its own program; one that starts while the channel is
      // still served ends at once.
      Binary::wait(id);
    }
    ::unsetenv("TARVIK_HOSTED");
  }
  u32 id = 0;
};

// Members are built in order and destroyed in reverse, so the emulated host exists before the
// program starts and outlives it. The program is already running when SetUp() writes the disks;
// admin->start() follows once the configuration is complete.
class HostDiskProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    d = host.standardDisk("disk0.img", 512, 0);
    ASSERT_TRUE(d.ok);
    std::string second = host.image("disk2.img", 8192, "label: dos\nstart=2048, size=4096, type=7\n");
    std::string large = host.image("disk4k.img", 2048, "", 4096);
    // Keeps the lines standardDisk() led to and adds drives 2 and 3. Drive 1 is left out, so that
    // published numbers and host drive numbers differ.
    host.configure(w32fx::capture("cat " + w32fx::shq(host.config)) + "disk 2 " + second + "\ndisk 3 " +
                   large + " 4096\n");
    ASSERT_NE(program.id, 0u);
    admin = makeRef<W32BlockDevAdmin2>();
    ASSERT_TRUE(admin->start());
  }
  // Lets go of the client while the program still runs, since the members are destroyed only after
  // this.
  void TearDown() override { admin = nullptr; }
  w32fx::Host host{"program"};
  w32fx::Host::Disk d;
  Program program;
  Ref<W32BlockDevAdmin2> admin;
};

TEST_F(HostDiskProgram, TheHostsDrivesAreDisksOfTheModel) {
  // C, D, E and F are volumes 0 to 3; drives 0 and 2 are physical drives 0 and 1.
  const char* fs[4] = {"FAT32", "NTFS", "EXT4", "FAT"};
  const char* labels[4] = {"CVOL", "DVOL", "EVOL", "FVOL"};
  for (u32 k = 0; k < 4; ++k) {
    Ref<String> name = S("W32_VOL_BD")->append(std::to_string(k).c_str());
    Ref<Disk> v = Disk::create(name);
    ASSERT_TRUE(v) << name->chars();
    EXPECT_TRUE(v->isLogical());
    EXPECT_EQ(v->driveNumber(), C + k);
    EXPECT_TRUE(v->hasDriveLetter());
    ASSERT_EQ(v->physicalDiskCount(), 1u);
    EXPECT_EQ(v->physicalDiskNumber(0), 0u);
    EXPECT_STREQ(v->fileSystemName()->chars(), fs[k]);
    EXPECT_STREQ(v->volumeLabel()->chars(), labels[k]);
    EXPECT_EQ(v->sizeMB(), k == 0 ? 40u : k == 1 ? 16u : 8u);
    EXPECT_EQ(v->driveType(), 3u);
    EXPECT_EQ(v->blockCount(), d.count[k]);
  }
  // The volumes take the names 0 to 3, so the next name must not exist.
  EXPECT_FALSE(Disk::create(S("W32_VOL_BD4")));
  Ref<Disk> p0 = Disk::create(S("W32_PHYS_BD0")), p1 = Disk::create(S("W32_PHYS_BD1"));
  ASSERT_TRUE(p0 && p1);
  EXPECT_FALSE(p0->isLogical());
  EXPECT_EQ(p0->driveNumber(), 0u);
  EXPECT_EQ(p1->driveNumber(), 2u);
  EXPECT_FALSE(Disk::create(S("W32_PHYS_BD2"))) << "drive 3 has 4096-byte blocks: not published";
  // 128 MB in blocks of 512 bytes: 2048 blocks to the megabyte, 262144 in all.
  EXPECT_EQ(p0->blockCount(), 128u * 2048);
  EXPECT_EQ(p0->deviceType(), 1u) << "image disks sit on a SCSI bus";
  Ref<BlockDev> raw = p0->blockDev();
  std::string text = raw->firmware()->chars();
  // The text ends with a line break, so the search starts one character before it and finds the
  // break that precedes the last line.
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "Disk image disk0.img\n") << "the location line";
  // The partitions of the physical drive are those the volumes stand on.
  ASSERT_GE(p0->partitionCount(), 4u);
  std::vector<u8> a(512), b(512);
  Ref<Disk> c = Disk::create(S("W32_VOL_BD0"));
  // Reads the same sector twice, as block 0 of the volume and at the volume's start on the
  // physical drive. Equal bytes show that both names lead to the same place.
  ASSERT_EQ(c->read(0, 1, a.data()), 1u);
  ASSERT_EQ(p0->read(d.start[0], 1, b.data()), 1u);
  EXPECT_EQ(a, b);
}

TEST_F(HostDiskProgram, LocationsAndLocksThroughTheServices) {
  Ref<W32VolumeLocations> l = admin->location(S("W32_VOL_BD1"));
  ASSERT_TRUE(l);
  ASSERT_EQ(l->count(), 1u);
  EXPECT_EQ(l->get(0)->diskNumber, 0u);
  EXPECT_EQ(l->get(0)->firstBlock, d.start[1]);
  EXPECT_EQ(l->get(0)->blockCount, d.count[1]);
  l = admin->location(S("W32_PHYS_BD0"));
  ASSERT_TRUE(l);
  // A physical drive answers with an empty list, not with null.
  EXPECT_EQ(l->count(), 0u) << "a physical drive has no extents";
  Ref<Disk> c = Disk::create(S("W32_VOL_BD0"));
  ASSERT_TRUE(c);
  {
    // Another process (this one) uses C: the lock fails.
    u32 e;
    // The handle lives until the end of this block; once it is gone, the same lock call succeeds.
    Ref<W32Host::Handle> mine = W32Host::Handle::openVolume(C, true, false, &e);
    ASSERT_TRUE(mine);
    c->lock();
    // The test learns the outcome of lock() from isLocked(), for a refused lock as for a granted
    // one.
    EXPECT_FALSE(c->isLocked());
  }
  c->lock();
  EXPECT_TRUE(c->isLocked());
  u32 e;
  EXPECT_FALSE(W32Host::Handle::openVolume(C, true, false, &e)) << "locked by hostdisk for tarvik";
  c->update();
  c->dismount();
  c->unlock();
  EXPECT_FALSE(c->isLocked());
  EXPECT_TRUE(W32Host::Handle::openVolume(C, true, false, &e));
  // update() and dismount() are checked through the emulated host's log, which shows that the
  // requests got through to the host.
  std::string log = w32fx::capture("cat " + w32fx::shq(std::string(Settings::rootFolder()->chars()) + "/logs/w32host.log"));
  EXPECT_NE(log.find("update of C:"), std::string::npos);
  EXPECT_NE(log.find("dismount of C:"), std::string::npos);
}

TEST_F(HostDiskProgram, AShadowCopyIsPublishedAndKeepsTheVolumeAsItWas) {
  Ref<TList<Ref<String>>> paths = TList<Ref<String>>::create();
  paths->append(S("D:\\"));
  Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths, makeRef<VolumeSnapshotSetError>());
  ASSERT_TRUE(set);
  Ref<String> shadow = set->shadowPath(S("D:\\"));
  ASSERT_TRUE(shadow);
  // Three refusals surround the one mount that works: a wrong name for a shadow copy, a live
  // volume under another name, and a second mount under a name in use.
  EXPECT_FALSE(admin->mount(shadow, S("W32_VOL_BD9"))) << "not under a name of the host's drives";
  EXPECT_FALSE(admin->mount(S("\\\\.\\D:"), S("VSSD:"))) << "only shadow copies";
  ASSERT_TRUE(admin->mount(shadow, shadowServiceName(D)));
  EXPECT_FALSE(admin->mount(shadow, shadowServiceName(D))) << "published already";
  Ref<Disk> vss = Disk::create(shadowServiceName(D));
  Ref<Disk> live = Disk::create(S("W32_VOL_BD1"));
  ASSERT_TRUE(vss && live);
  EXPECT_STREQ(vss->volumeLabel()->chars(), "DVOL");
  EXPECT_EQ(vss->blockCount(), d.count[1]);
  const u32 n = static_cast<u32>(d.count[1]);
  std::vector<u8> before(u64{n} * 512), got(u64{n} * 512);
  // The reference is read from the live volume after the shadow copy was made. That holds because
  // this test has written nothing in between.
  ASSERT_EQ(live->read(0, n, before.data()), n);
  // The live volume changes, through hostdisk's own service and through this process's handle.
  std::vector<u8> junk(64 * 512, 0xA7);
  // Changes blocks 100 to 163 here and the last 64 blocks below, so that both ways of writing, and
  // places far apart, are tried.
  ASSERT_EQ(live->write(100, 64, junk.data()), 64u);
  u32 e;
  Ref<W32Host::Handle> mine = W32Host::Handle::openVolume(D, true, true, &e);
  ASSERT_EQ(mine->write(n - 64, 64, junk.data()), 64u);
  ASSERT_EQ(vss->read(0, n, got.data()), n);
  EXPECT_TRUE(got == before) << "the shadow copy is the volume as it was";
  // Shows that the live volume did change; without this, the comparison above would pass even if
  // the writes had been lost.
  ASSERT_EQ(live->read(100, 1, got.data()), 1u);
  EXPECT_EQ(got[0], 0xA7);
  EXPECT_EQ(vss->write(5, 1, junk.data()), 0u) << "shadow copies are read-only";
  // Drops the test's reference to the set, which releases the copy. The published disk object
  // still exists but its reads now answer 0 blocks.
  set = nullptr;
  EXPECT_EQ(vss->read(5, 1, got.data()), 0u) << "released";
  EXPECT_TRUE(admin->stop());
  EXPECT_FALSE(Disk::create(shadowServiceName(D))) << "withdrawn with the rest";
  EXPECT_FALSE(Disk::create(S("W32_VOL_BD0")));
}

TEST_F(HostDiskProgram, ASecondProgramEndsAtOnce) {
  u32 second = Binary::create("hostdisk");
  ASSERT_NE(second, 0u);
  // Starts at -1 so that the 1 expected below can only come from the program's exit.
  i32 status = -1;
  ASSERT_TRUE(Binary::wait(second, 20000, &status));
  EXPECT_EQ(status, 1) << "the channel is served already";
  EXPECT_TRUE(admin->stop()) << "the first one goes on";
}

}  // namespace
