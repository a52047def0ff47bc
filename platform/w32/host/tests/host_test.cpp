// The emulated host's drives and volumes: the layout from the configuration and the partition
// table, the file systems' facts against their own tools, locks between handles and processes,
// Linux mounts, shadow copies under a busy writer, update and dismount.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "internal.h"

using namespace W32Host;
using w32fx::capture;
using w32fx::run;
using w32fx::shq;

namespace {
// Roles of this program started again as a peer (w32fx::Peer).
struct PeerRoles {
  // Runs while the global gPeerRoles is constructed, before main and thus before gtest. A normal
  // test run has no role and returns at once; a peer does its work here and ends in _exit.
  PeerRoles() {
    std::string role = w32fx::peerRole();
    if (role.empty()) return;
    u32 e = 0;
    // The role ends in a capital drive letter: "open:C" gives 'C' - 'A' = 2.
    u32 letter = static_cast<u32>(role.back() - 'A');
    if (role.rfind("open:", 0) == 0) {
      Ref<Handle> h = Handle::openVolume(letter, true, false, &e);
      w32fx::answer(h ? "open" : "failed " + std::to_string(e));
      // The handle h stays in scope during the wait, so the volume remains in use until the parent
      // ends this peer. The lock and snapshot roles hold their objects in the same way.
      w32fx::waitForEnd();
    } else if (role.rfind("lock:", 0) == 0) {
      Ref<Handle> h = Handle::openVolume(letter, true, true, &e);
      w32fx::answer(h && h->lock(&e) ? "locked" : "failed " + std::to_string(e));
      w32fx::waitForEnd();
    } else if (role.rfind("snapshot:", 0) == 0) {
      std::vector<Ref<Snapshot>> s;
      std::string why;
      bool ok = snapshotVolumes({letter}, &s, &e, &why);
      // The parent test reads this line as the shadow copy's number, so a failure must not start
      // with a digit.
      w32fx::answer(ok ? std::to_string(s[0]->id()) : "failed " + why);
      w32fx::waitForEnd();
    }
    // Leaves without returning to static initialization; otherwise the peer would go on to main
    // and run the tests itself.
    _exit(0);
  }
} gPeerRoles;

// Letters are counted from A = 0, so the bare 6 to 9 further down stand for G: to J:.
constexpr u32 C = 2, D = 3, E = 4, F = 5;

// Returns null on failure and drops the error code; tests that check the code call Handle
// directly. With io false the handle is for questions and does not count as a use of the volume.
Ref<Handle> open(u32 letter, bool io = true, bool writable = true) {
  u32 e = 0;
  return Handle::openVolume(letter, io, writable, &e);
}

std::vector<u8> pattern(u32 bytes, u8 seed) {
  std::vector<u8> v(bytes);
  // i * 7 alone repeats after 256 bytes, which would make all 512-byte blocks alike. Adding i >> 9
  // shifts the values from block to block, so data landing in the wrong block shows up.
  for (u32 i = 0; i < bytes; ++i) v[i] = static_cast<u8>(seed * 31 + i * 7 + (i >> 9));
  return v;
}

// The parameter is the disk's sector size in bytes.
class Layout : public ::testing::TestWithParam<unsigned> {};

TEST_P(Layout, VolumesAreThePartitionsOfTheTable) {
  w32fx::Host host("layout");
  w32fx::Host::Disk d = host.standardDisk("disk0.img", GetParam());
  ASSERT_TRUE(d.ok);
  u32 ss = GetParam();
  const u32 letters[4] = {C, D, E, F};
  for (u32 i = 0; i < 4; ++i) {
    Ref<Handle> v = open(letters[i]);
    ASSERT_TRUE(v) << i;
    EXPECT_EQ(v->kind(), Kind::kVolume);
    EXPECT_EQ(v->blockSize(), ss);
    EXPECT_EQ(v->blockCount(), d.count[i]);
    std::vector<Extent> ext;
    ASSERT_TRUE(v->extents(&ext));
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].disk, 0u);
    // The fixture counts in sectors, extents in bytes, hence the factor ss.
    EXPECT_EQ(ext[0].offset, d.start[i] * ss);
    EXPECT_EQ(ext[0].length, d.count[i] * ss);
    u32 disk, part;
    ASSERT_TRUE(v->deviceNumber(&disk, &part));
    EXPECT_EQ(part, d.partition[i]);
    // The volume's first block is the partition's first sector.
    std::vector<u8> a(ss), b(ss);
    ASSERT_EQ(v->read(0, 1, a.data()), 1u);
    // Reads the image behind the layer's back, so an error in the layer's own offset calculation
    // cannot cancel itself out.
    std::ifstream f(d.path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(d.start[i] * ss));
    f.read(reinterpret_cast<char*>(b.data()), ss);
    EXPECT_EQ(a, b);
    // Reads stop at the volume's end.
    std::vector<u8> tail(4 * ss);
    // Two blocks remain and four are asked for: the read returns the short count 2. A read
    // starting exactly at the end returns 0.
    EXPECT_EQ(v->read(d.count[i] - 2, 4, tail.data()), 2u);
    EXPECT_EQ(v->read(d.count[i], 1, tail.data()), 0u);
  }
  u32 e = 0;
  Ref<Handle> p = Handle::openPhysical(0, true, false, &e);
  ASSERT_TRUE(p);
  // The image is 128 MiB: 262144 blocks of 512 bytes or 32768 blocks of 4096.
  EXPECT_EQ(p->blockCount(), 128ull * 1048576 / ss);
  EXPECT_FALSE(Handle::openVolume(6, true, false, &e)) << "G: is not configured";
  EXPECT_EQ(e, W32Error::kFileNotFound);
  EXPECT_EQ(volumeLetters(), (std::vector<u32>{C, D, E, F}));
  EXPECT_EQ(physicalDrives(), (std::vector<u32>{0}));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Layout, ::testing::Values(512u, 4096u));

TEST(LayoutRules, ContainersAndPartitionsPastTheEndAreNoVolumes) {
  w32fx::Host host("rules");
  // Partition 2 claims more than the image holds.
  std::string img = host.image("short.img", 40960,
                               "label: dos\nstart=2048, size=8192, type=5\nstart=10240, size=8192, type=83\n"
                               "start=4096, size=2048, type=83\n");
  ASSERT_FALSE(img.empty());
  // The table is written while the image is still large enough, then the file is cut to 12000
  // sectors. Partition 2 covers sectors 10240 to 18431 and now runs past the end, while the
  // container, which ends at 10239, and the logical partition inside it still fit.
  ASSERT_TRUE(run("truncate -s " + std::to_string(12000 * 512) + " " + shq(img)));
  // Logical partitions are numbered from 5 whatever primary slots are free, so I: names partition
  // 5, and J: names slot 3, which the table leaves empty.
  host.configure("disk 1 " + img + "\nvolume G 1 1 X\nvolume H 1 2 X\nvolume I 1 5 X\nvolume J 1 3 X\n");
  u32 e;
  EXPECT_FALSE(Handle::openVolume(6, true, false, &e)) << "an extended container";
  EXPECT_FALSE(Handle::openVolume(7, true, false, &e)) << "past the end";
  EXPECT_TRUE(Handle::openVolume(8, true, false, &e)) << "the logical partition";
  EXPECT_FALSE(Handle::openVolume(9, true, false, &e)) << "an empty slot";
}

TEST(LayoutRules, ChainsThatLoopEndAtOnce) {
  // An MBR whose extended partition's table links back to itself.
  std::vector<u8> disk(64 * 512, 0);
  // Writes one MBR entry: the table starts at byte 446 of the sector, 16 bytes a slot, with the
  // type at 4, the first sector at 8 and the count at 12. The 55 AA mark at byte 510 makes the
  // sector valid as a table.
  auto entry = [&](u64 sector, u32 slot, u8 type, u32 start, u32 count) {
    u8* e = disk.data() + sector * 512 + 446 + 16 * slot;
    e[4] = type;
    le::put32(e + 8, start);
    le::put32(e + 12, count);
    disk[sector * 512 + 510] = 0x55;
    disk[sector * 512 + 511] = 0xAA;
  };
  // Links count from the start of the container, sector 10: the first link leads to 10 + 10 = 20,
  // the second to 10 + 0 = 10 again. A logical partition counts from its own table, which gives
  // starts of 10 + 2 = 12 and 20 + 2 = 22.
  entry(0, 0, 0x05, 10, 50);
  entry(10, 0, 0x83, 2, 4);
  entry(10, 1, 0x05, 0 + 10, 50);  // the link points at the chain's second table...
  entry(20, 0, 0x83, 2, 4);
  entry(20, 1, 0x05, 0, 50);      // ... which points back at the first
  ByteReader r = [&](u64 off, u32 len, u8* buf) {
    if (off + len > disk.size()) return false;
    std::memcpy(buf, disk.data() + off, len);
    return true;
  };
  std::vector<TablePartition> parts = readPartitionTable(r, 512, 64);
  // The container itself and two logical partitions. A reader that followed the loop would list 5
  // and 6 again or not return.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1].number, 5u);
  EXPECT_EQ(parts[1].start, 12u);
  EXPECT_EQ(parts[2].number, 6u);
  EXPECT_EQ(parts[2].start, 22u);
}

TEST(Paths, OnlyTheHostsDevicePathsOpen) {
  w32fx::Host host("paths");
  w32fx::Host::Disk d = host.standardDisk("disk0.img");
  ASSERT_TRUE(d.ok);
  // The cases fix the grammar: letter case and leading zeros don't matter, and a backslash may
  // follow the drive letter, but nothing after it. The interface path must carry the disk class
  // GUID, and a well-formed shadow copy name still fails when no such copy exists.
  struct Case {
    const char* path;
    bool opens;
  } cases[] = {
      {"\\\\.\\PhysicalDrive0", true},
      {"\\\\.\\physicaldrive0", true},
      {"\\\\.\\PhysicalDrive00", true},
      {"\\\\.\\PhysicalDrive1", false},
      {"\\\\.\\PhysicalDrive0x", false},
      {"\\\\.\\PhysicalDrive", false},
      {"\\\\.\\C:", true},
      {"\\\\.\\c:\\", true},
      {"\\\\.\\C:\\x", false},
      {"\\\\.\\G:", false},
      {"C:", false},
      {"C:\\", false},
      {"\\\\?\\tarvik#disk#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", true},
      {"\\\\?\\tarvik#disk#0#{00000000-b6bf-11d0-94f2-00a0c91efb8b}", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy999", false},
      {"/etc/passwd", false},
      {"", false},
  };
  std::string path = d.path;
  for (const Case& c : cases) {
    u32 e = 0;
    EXPECT_EQ(bool(Handle::openPath(c.path, true, false, &e)), c.opens) << c.path;
  }
  u32 e;
  // The image exists and can be read, so the refusal comes from the form of the path and not from
  // a missing file.
  EXPECT_FALSE(Handle::openPath(path.c_str(), true, false, &e)) << "a Linux path is no host path";
  EXPECT_FALSE(Handle::openPath(nullptr, true, false, &e));
}

// ---- file systems ----

class FileSystems : public ::testing::TestWithParam<unsigned> {};

TEST_P(FileSystems, LabelsAndFreeSpaceAgreeWithTheTools) {
  w32fx::Host host("fs");
  w32fx::Host::Disk d = host.standardDisk("disk0.img", GetParam());
  ASSERT_TRUE(d.ok);
  // Some files, so that free is not simply all.
  std::string c = host.extract(d, 0, "c.part");
  // mcopy works on an extracted copy of the partition; dd then puts it back. The 3000000 random
  // bytes make the used cluster count differ from that of an empty volume.
  ASSERT_TRUE(run("head -c 3000000 /dev/urandom > " + shq(host.dir + "/f") + " && mcopy -i " + shq(c) + " " +
                  shq(host.dir + "/f") + " ::/data.bin"));
  // With bs set to the sector size, seek can take the partition's start sector as it is. Without
  // conv=notrunc dd would cut off the partitions behind this one.
  ASSERT_TRUE(run("dd if=" + shq(c) + " of=" + shq(d.path) + " bs=" + std::to_string(d.sectorSize) +
                  " seek=" + std::to_string(d.start[0]) + " conv=notrunc status=none"));
  const u32 letters[4] = {C, D, E, F};
  for (u32 i = 0; i < 4; ++i) {
    // Opened without io: the file system's facts must be available to a handle that does not use
    // the volume.
    Ref<Handle> v = open(letters[i], false);
    ASSERT_TRUE(v);
    FileSystemFacts f = v->fileSystem();
    ASSERT_TRUE(f.known) << i;
    EXPECT_EQ(f.label, d.label[i]);
    EXPECT_STREQ(v->info(11)->chars(), d.label[i]);
    EXPECT_STREQ(v->info(12)->chars(), d.fileSystem[i]);
    std::string part = host.extract(d, i, "p" + std::to_string(i));
    if (i == 1) {
      std::string out = capture("ntfsinfo -m " + shq(part));
      // The tools count in clusters and the facts are in bytes, so both sides are brought to
      // clusters.
      EXPECT_EQ(static_cast<long long>(f.freeBytes / f.clusterBytes), w32fx::numberAfter(out, "Free Clusters:"));
      EXPECT_EQ(static_cast<long long>(f.totalBytes / f.clusterBytes), w32fx::numberAfter(out, "Volume Size in Clusters:"));
    } else if (i == 2) {
      std::string out = capture("dumpe2fs -h " + shq(part));
      EXPECT_EQ(static_cast<long long>(f.freeBytes / f.clusterBytes), w32fx::numberAfter(out, "Free blocks:"));
      EXPECT_EQ(static_cast<long long>(f.totalBytes / f.clusterBytes), w32fx::numberAfter(out, "Block count:"));
    } else {
      // "N files, USED/TOTAL clusters"
      std::string out = capture("fsck.fat -n -v " + shq(part));
      // From "3 files, 733/64502 clusters" the used count is 733 and the total 64502, so 63769
      // must be free. The search for the slash starts at this position because earlier output,
      // such as the file's path, contains slashes too.
      size_t at = out.find(" files, ");
      ASSERT_NE(at, std::string::npos) << out;
      long long used = w32fx::numberAfter(out.substr(at), "files, ");
      long long total = w32fx::numberAfter(out.substr(out.find('/', at)), "/");
      EXPECT_EQ(static_cast<long long>(f.freeBytes / f.clusterBytes), total - used);
      EXPECT_EQ(static_cast<long long>(f.totalBytes / f.clusterBytes), total);
    }
  }
  // A whole drive begins with a partition table, not with a file system. The null error pointer is
  // part of the check as well.
  EXPECT_FALSE(Handle::openPhysical(0, false, false, nullptr)->fileSystem().known);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FileSystems, ::testing::Values(512u, 4096u));

TEST(FileSystemProbe, DamagedBootSectorsAreUnknownAndNeverReadOutside) {
  w32fx::Host host("probe");
  w32fx::Host::Disk d = host.standardDisk("disk0.img");
  ASSERT_TRUE(d.ok);
  for (u32 i = 0; i < 4; ++i) {
    std::vector<u8> vol(d.count[i] * 512);
    std::ifstream f(d.path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(d.start[i] * 512));
    f.read(reinterpret_cast<char*>(vol.data()), static_cast<std::streamsize>(vol.size()));
    // A read outside the volume is reported as a failure and also refused, so the copy stays
    // within the buffer and the test can go on. The second check subtracts because off + len could
    // wrap for a damaged offset.
    ByteReader r = [&vol](u64 off, u32 len, u8* buf) {
      EXPECT_LE(off + len, vol.size()) << "a read outside the volume";
      if (off > vol.size() || len > vol.size() - off) return false;
      std::memcpy(buf, vol.data() + off, len);
      return true;
    };
    // The undamaged volume must be recognized first; otherwise the damage below would exercise
    // nothing but an early exit.
    ASSERT_TRUE(probeFileSystem(r, vol.size()).known) << i;
    // A fixed seed for each volume repeats the same damage on every run, so a crash can be
    // reproduced.
    std::mt19937 rng(i + 1);
    const std::vector<u8> original = vol;
    // Each byte of the headers replaced, and random damage; nothing may crash or hang.
    u32 headerBytes = i == 2 ? 2048 : 512;
    // Volume 2 is ext4, whose superblock lies at bytes 1024 to 2047, so its header range is 2048
    // bytes; for the others the boot sector's 512 are enough.
    for (u32 at = 0; at < headerBytes; ++at) {
      for (u8 v : {u8(0), u8(0xFF), u8(0x80)}) {
        vol[at] = v;
        (void)probeFileSystem(r, vol.size());
        // Restored at once, so that exactly one byte is wrong in each probe.
        vol[at] = original[at];
      }
    }
    // Here the damage piles up, as vol is not restored between rounds. The first 100 rounds hit
    // the headers, the other 100 hit bytes anywhere in the volume.
    for (u32 round = 0; round < 200; ++round) {
      for (u32 k = 0; k < 8; ++k) vol[rng() % (round < 100 ? headerBytes : vol.size())] = static_cast<u8>(rng());
      (void)probeFileSystem(r, vol.size());
    }
    // A volume shorter than its file system claims.
    vol = original;
    // The data is intact again and just the stated size is halved, so the refusal must come from
    // comparing the file system's own size with the volume's.
    EXPECT_FALSE(probeFileSystem(r, vol.size() / 2).known) << i;
  }
}

// ---- locks ----

TEST(Locks, AVolumeInUseCannotBeLocked) {
  w32fx::Host host("locks");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  // Both handles are opened with io, so each one counts as a user of C: and stands in the way of
  // the other's lock.
  Ref<Handle> a = open(C), b = open(C);
  ASSERT_TRUE(a && b);
  u32 e = 0;
  EXPECT_FALSE(b->lock(&e)) << "a is using C:";
  EXPECT_EQ(e, W32Error::kAccessDenied);
  EXPECT_FALSE(b->locked());
  Ref<Handle> d = open(D);
  EXPECT_TRUE(d->lock()) << "another volume of the drive";
  // Dropping the last reference closes the handle and ends its use of the volume; b is then the
  // sole user, and its own use does not block its lock.
  a = nullptr;
  EXPECT_TRUE(b->lock(&e));
  EXPECT_TRUE(b->locked());
  EXPECT_TRUE(b->lock()) << "locking again changes nothing";
  EXPECT_FALSE(open(C)) << "a locked volume opens for nobody else";
  EXPECT_TRUE(open(C, false)) << "questions only: no use";
  Ref<Handle> p = Handle::openPhysical(0, true, true, &e);
  ASSERT_TRUE(p);
  // At this point b holds C: and d holds D:, and one of them would be enough to refuse the lock on
  // the whole drive.
  EXPECT_FALSE(p->lock()) << "volumes of the drive are in use";
  b->unlock();
  EXPECT_FALSE(b->locked());
  Ref<Handle> again = open(C);
  EXPECT_TRUE(again) << "unlocked, it opens again";
  // Unlocking gives up the exclusive claim for good: once another handle has come in, b must wait
  // for it like anybody else.
  EXPECT_FALSE(b->lock()) << "and is in use again";
  again = nullptr;
  b = nullptr;
  d = nullptr;
  EXPECT_TRUE(p->lock()) << "no volume in use";
  // The lock works downwards too: while the drive is locked, none of its volumes can be opened for
  // use.
  EXPECT_FALSE(open(E));
  p->unlock();
  EXPECT_TRUE(open(E));
}

TEST(Locks, AnotherProcessUsingTheVolumeBlocksTheLock) {
  w32fx::Host host("plocks");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  Ref<Handle> mine = open(C);
  ASSERT_TRUE(mine);
  {
    // The peer is a second process of this program. It ends with this scope, and the lock below
    // depends on that.
    w32fx::Peer peer("open:C");
    ASSERT_EQ(peer.line, "open");
    EXPECT_FALSE(mine->lock());
    // The temporary handle goes away at the end of the statement, and its lock on D: with it.
    EXPECT_TRUE(open(D)->lock());
  }
  EXPECT_TRUE(mine->lock()) << "the peer has ended";
  mine->unlock();
  mine = nullptr;
  {
    w32fx::Peer peer("lock:C");
    ASSERT_EQ(peer.line, "locked");
    EXPECT_FALSE(open(C));
    // A killed process runs no cleanup of its own; the kernel closes its descriptors, which
    // releases their locks.
    peer.kill();  // a process that dies lets go of its locks
  }
  EXPECT_TRUE(open(C));
}

// Undoes the mount before detaching the loop device, since a mounted device is busy. A field is
// filled once its step has succeeded, so a test that skips halfway undoes just what was done.
// Declare it after the Host, so that it is destroyed before the folder holding the mount point and
// the image.
struct LoopMount {
  std::string loop, point;
  ~LoopMount() {
    if (!point.empty()) run("umount " + shq(point) + " && rmdir " + shq(point));
    if (!loop.empty()) run("losetup -d " + loop);
  }
};

TEST(Locks, LinuxMountsBlockLocksWritesAndShadowCopies) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
  w32fx::Host host("mount");
  w32fx::Host::Disk d = host.standardDisk("disk0.img");
  ASSERT_TRUE(d.ok);
  LoopMount m;
  // E: holds ext4, which this kernel mounts.
  m.loop = capture("losetup -f --show -o " + std::to_string(d.start[2] * 512) + " --sizelimit " +
                   std::to_string(d.count[2] * 512) + " " + shq(d.path));
  while (!m.loop.empty() && (m.loop.back() == '\n' || m.loop.back() == ' ')) m.loop.pop_back();
  // The output may be an error text instead of a device name, so its beginning is checked before
  // it goes into further commands.
  if (m.loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device: " << m.loop;
  std::string point = host.dir + "/mnt";
  ASSERT_TRUE(run("mkdir -p " + shq(point)));
  if (!run("mount -t ext4 " + m.loop + " " + shq(point))) {
    GTEST_SKIP() << "cannot mount here";
  }
  // Set after the mount has succeeded, as the destructor unmounts whatever is named here.
  m.point = point;
  Ref<Handle> v = open(E);
  ASSERT_TRUE(v) << "reading a mounted volume is fine";
  u32 e;
  EXPECT_FALSE(v->lock(&e));
  EXPECT_EQ(e, W32Error::kAccessDenied);
  std::vector<u8> buf(512);
  EXPECT_EQ(v->write(10, 1, buf.data(), &e), 0u) << "never written under a Linux mount";
  Ref<Handle> p = Handle::openPhysical(0, true, true, &e);
  ASSERT_TRUE(p);
  // The same sectors reached through the drive: the refusal must follow the byte range, not the
  // kind of handle.
  EXPECT_EQ(p->write(d.start[2] + 5, 1, buf.data()), 0u);
  // The block is read first so that the permitted write puts back what was there and D: stays
  // intact.
  ASSERT_EQ(p->read(d.start[1] + 5, 1, buf.data()), 1u);
  EXPECT_EQ(p->write(d.start[1] + 5, 1, buf.data()), 1u) << "D: is not mounted";
  EXPECT_TRUE(open(D)->lock());
  EXPECT_FALSE(p->lock()) << "a volume of the drive is mounted";
  std::vector<Ref<Snapshot>> s;
  std::string why;
  EXPECT_FALSE(snapshotVolumes({E}, &s, &e, &why));
  EXPECT_NE(why.find("in use by Linux"), std::string::npos) << why;
  // The refusal concerns the mounted volume alone; C: on the same drive can still be copied.
  EXPECT_TRUE(snapshotVolumes({C}, &s, &e, &why)) << why;
  std::string log = capture("cat " + shq(std::string(Settings::rootFolder()->chars()) + "/logs/w32host.log"));
  EXPECT_NE(log.find("refused: mounted on " + point), std::string::npos) << log;
}

TEST(Locks, LoopDevicesAndPartitionsAreFollowedToTheirFiles) {
  // A made-up sysfs: loop0 over the image at an offset, with a partition loop0p1 of its own.
  w32fx::Host host("sysfs");
  std::string img = host.image("x.img", 8192, "");
  std::string sys = host.dir + "/sys";
  std::string loop = sys + "/devices/virtual/block/loop0";
  ASSERT_TRUE(run("mkdir -p " + shq(loop + "/loop") + " " + shq(loop + "/loop0p1") + " " + shq(sys + "/dev/block")));
  // Each value gets a newline, as the kernel's own sysfs files have.
  auto put = [](const std::string& f, const std::string& v) { std::ofstream(f) << v << "\n"; };
  put(loop + "/size", "4096");
  put(loop + "/dev", "7:0");
  put(loop + "/loop/backing_file", img);
  // The offset is in bytes, whereas size and start are in 512-byte sectors whatever the device's
  // block size is. Mixing them up would shift the expected ranges below.
  put(loop + "/loop/offset", "1048576");
  put(loop + "/loop0p1/size", "100");
  put(loop + "/loop0p1/start", "8");
  put(loop + "/loop0p1/partition", "1");
  // The links are relative to sys/dev/block, so ../../devices leads to sys/devices within the test
  // folder and not to the real sysfs.
  ASSERT_TRUE(run("ln -s ../../devices/virtual/block/loop0 " + shq(sys + "/dev/block/7:0") +
                  " && ln -s ../../devices/virtual/block/loop0/loop0p1 " + shq(sys + "/dev/block/259:0")));
  std::string mi = host.dir + "/mountinfo";
  // mountinfo writes a blank in a path as the octal escape \040, which has to be decoded in the
  // reported text. The first line mounts the partition, the second the whole loop device.
  put(mi, "36 25 259:0 / /media/with\\040blank rw - vfat /dev/loop0p1 rw\n40 25 7:0 / /mnt/whole rw - ext4 /dev/loop0 rw");
  std::string swaps = host.dir + "/swaps";
  put(swaps, "Filename Type Size Used Priority");
  setLinuxFilesForTest(mi, swaps, sys);
  int fd = ::open(img.c_str(), O_RDONLY);
  // The key identifies the image by its open descriptor; linuxUse must reach the same file through
  // the loop device's backing_file.
  std::string key = fileKey(fd);
  ::close(fd);
  std::vector<Busy> b = linuxUse(key);
  // The replacement paths are global state. They are reset before the first ASSERT that follows,
  // so a failure there cannot leave later tests reading the made-up files.
  setLinuxFilesForTest("", "", "");
  ASSERT_EQ(b.size(), 2u);
  // The partition starts 8 sectors into the loop device, which itself starts at 1048576 in the
  // image: 1048576 + 4096 = 1052672.
  EXPECT_EQ(b[0].offset, 1048576u + 8 * 512);
  EXPECT_EQ(b[0].length, 100u * 512);
  EXPECT_EQ(b[0].what, "mounted on /media/with blank");
  EXPECT_EQ(b[1].offset, 1048576u);
  EXPECT_EQ(b[1].length, 4096u * 512);
  // The first query is the partition's last sector, the 100th. The second range ends exactly where
  // the loop device begins: touching is not overlapping.
  EXPECT_TRUE(overlapping(b, 1048576 + 8 * 512 + 99 * 512, 512).has_value());
  EXPECT_FALSE(overlapping(b, 0, 1048576).has_value());
}

// ---- shadow copies ----

class Shadow : public ::testing::TestWithParam<unsigned> {};

TEST_P(Shadow, ReadsGiveTheVolumeAsItWasWhileTheLiveOneChanges) {
  w32fx::Host host("shadow");
  u32 ss = GetParam();
  w32fx::Host::Disk d = host.standardDisk("disk0.img", ss);
  ASSERT_TRUE(d.ok);
  Ref<Handle> c = open(C);
  ASSERT_TRUE(c);
  u64 n = c->blockCount();
  // Holds the entire volume as the reference for the shadow copy; the copy named after below
  // follows the live volume instead.
  std::vector<u8> before(n * ss);
  ASSERT_EQ(c->read(0, static_cast<u32>(n), before.data()), n);
  std::vector<Ref<Snapshot>> snaps;
  u32 e;
  std::string why;
  ASSERT_TRUE(snapshotVolumes({C}, &snaps, &e, &why)) << why;
  ASSERT_EQ(snaps.size(), 1u);
  std::string path = snaps[0]->devicePath()->chars();
  EXPECT_EQ(path.rfind("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  Ref<Handle> shadow = Handle::openPath(path.c_str(), true, false, &e);
  ASSERT_TRUE(shadow) << e;
  EXPECT_EQ(shadow->kind(), Kind::kShadow);
  EXPECT_EQ(shadow->blockCount(), n);
  EXPECT_STREQ(shadow->info(11)->chars(), "CVOL");
  // Writes across a chunk boundary, at the start, at the end, and through the drive itself.
  u64 chunkBlocks = 65536 / ss;
  // chunkBlocks is 128 or 16. The second write covers the last block of one chunk and two of the
  // next. The fourth starts 7 blocks into chunk 5: with 512-byte blocks its 40 blocks stay inside
  // that chunk, with 4096-byte blocks they run on into chunks 6 and 7.
  struct W {
    u64 lba;
    u32 count;
  } writes[] = {{0, 1}, {chunkBlocks - 1, 3}, {n - 2, 2}, {5 * chunkBlocks + 7, 40}};
  std::vector<u8> after = before;
  for (const W& w : writes) {
    std::vector<u8> data = pattern(w.count * ss, static_cast<u8>(w.lba));
    ASSERT_EQ(c->write(w.lba, w.count, data.data()), w.count);
    std::memcpy(after.data() + w.lba * ss, data.data(), data.size());
  }
  Ref<Handle> drive = Handle::openPhysical(0, true, true, &e);
  std::vector<u8> data = pattern(8 * ss, 99);
  // The drive counts from its own first sector, so the partition's start is added. A write that
  // bypasses the volume's handle must preserve the old data just the same.
  ASSERT_EQ(drive->write(d.start[0] + 9 * chunkBlocks, 8, data.data()), 8u);
  std::memcpy(after.data() + 9 * chunkBlocks * ss, data.data(), data.size());
  ASSERT_EQ(drive->write(d.start[1], 8, data.data()), 8u) << "D: is not shadowed";
  std::vector<u8> got(n * ss);
  ASSERT_EQ(shadow->read(0, static_cast<u32>(n), got.data()), n);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both buffers on a mismatch.
  EXPECT_TRUE(got == before) << "the shadow copy kept the volume as it was";
  ASSERT_EQ(c->read(0, static_cast<u32>(n), got.data()), n);
  EXPECT_TRUE(got == after) << "the live volume changed";
  EXPECT_EQ(shadow->write(0, 1, data.data(), &e), 0u);
  EXPECT_EQ(e, W32Error::kWriteProtect);
  EXPECT_TRUE(open(C, true)->lock() == false) << "c is still open";
  c = nullptr;
  // The snapshot and the shadow handle are both still alive here, so the lock shows that neither
  // counts as a use of C:.
  EXPECT_TRUE(open(C)->lock()) << "a shadow copy does not use the volume";
  // Released: the shadow copy is gone for its readers, and its store with it.
  snaps.clear();
  // The handle itself is still open, yet it must return nothing: without the store it could only
  // deliver changed data.
  EXPECT_EQ(shadow->read(0, 1, got.data(), &e), 0u);
  EXPECT_FALSE(Handle::openPath(path.c_str(), true, false, &e));
  // grep -c prints 0 when nothing matches, and capture keeps the newline.
  EXPECT_EQ(capture("ls " + shq(shadowFolder()) + " | grep -c map"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Shadow, ::testing::Values(512u, 4096u));

TEST(ShadowCopies, AConcurrentWriterNeverShowsThroughTheSnapshot) {
  w32fx::Host host("busy");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  Ref<Handle> e = open(E);
  ASSERT_TRUE(e);
  const u32 n = static_cast<u32>(e->blockCount());
  std::vector<u8> initial(u64{n} * 512);
  ASSERT_EQ(e->read(0, n, initial.data()), n);
  // One logged write; the log is replayed later to compute what the snapshot must contain.
  struct Write {
    u64 lba;
    u32 count;
    u32 seq;
  };
  // Guards the log while the writer appends. The main thread reads it after join and then needs no
  // lock.
  std::mutex logLock;
  std::vector<Write> log;
  std::atomic<bool> stop{false};
  std::atomic<u32> done{0};
  // Every block written carries the number of its write.
  std::thread writer([&] {
    std::mt19937 rng(7);
    std::vector<u8> buf(64 * 512);
    // Numbers start at 1, which leaves 0 to mean that no write was found.
    for (u32 seq = 1; !stop; ++seq) {
      u32 count = 1 + rng() % 64;
      u64 lba = rng() % (n - count);
      for (u32 k = 0; k < count; ++k) {
        u8* b = buf.data() + k * 512;
        std::memset(b, static_cast<u8>(seq), 512);
        // The block holds the write's number in bytes 0 to 3 and its own block number in bytes 4
        // to 11; the rest repeats the low byte of the number, so a torn block differs from a whole
        // one.
        le::put32(b, seq);
        le::put64(b + 4, lba + k);
      }
      {
        // Logged before the data is written: a snapshot that shows a write must find it in the
        // log.
        std::lock_guard<std::mutex> g(logLock);
        log.push_back({lba, count, seq});
      }
      ASSERT_EQ(e->write(lba, count, buf.data()), count);
      ++done;
    }
  });
  while (done < 200) std::this_thread::yield();
  // At least 200 writes have finished by now and the writer does not pause, so the snapshot has to
  // cut in between two writes on its own.
  std::vector<Ref<Snapshot>> snaps;
  u32 err;
  std::string why;
  ASSERT_TRUE(snapshotVolumes({E}, &snaps, &err, &why)) << why;
  Ref<Handle> s = Handle::openShadow(snaps[0]->id(), &err);
  ASSERT_TRUE(s);
  // Reads while the writer goes on, kept to be judged at the end.
  std::vector<std::pair<u64, std::vector<u8>>> seen;
  std::mt19937 rng(3);
  // The reads go on until 1500 more writes are done, so that many blocks change under the snapshot
  // while it is being read.
  u32 start = done;
  while (done < start + 1500) {
    u32 count = 1 + rng() % 128;
    u64 lba = rng() % (n - count);
    std::vector<u8> b(count * 512);
    ASSERT_EQ(s->read(lba, count, b.data()), count);
    seen.push_back({lba, std::move(b)});
  }
  stop = true;
  // After the join the log is complete and the live volume is at rest.
  writer.join();
  std::vector<u8> frozen(u64{n} * 512);
  ASSERT_EQ(s->read(0, n, frozen.data()), n);
  // The snapshot is the volume after some write k: the newest write it shows.
  u32 k = 0;
  // A block counts when bytes 4 to 11 hold its own block number, which tells the writer's blocks
  // from the file system's data. Without that test stray bytes could pass for a huge write number.
  for (u32 b = 0; b < n; ++b) k = std::max<u32>(k, le::get64(frozen.data() + b * 512 + 4) == b ? le::get32(frozen.data() + b * 512) : 0);
  ASSERT_GT(k, 0u);
  // Replays writes 1 to k over the initial contents. A snapshot holding half of write k, or
  // lacking an earlier write, would differ from the result.
  std::vector<u8> expect = initial;
  for (const Write& w : log) {
    // One thread appends in rising order, so the rest of the log is newer still.
    if (w.seq > k) break;
    for (u32 j = 0; j < w.count; ++j) {
      u8* b = expect.data() + (w.lba + j) * 512;
      std::memset(b, static_cast<u8>(w.seq), 512);
      le::put32(b, w.seq);
      le::put64(b + 4, w.lba + j);
    }
  }
  EXPECT_TRUE(frozen == expect) << "the snapshot is the volume as it was after write " << k;
  // Reads made while the writer was running must show the same instant as the full read made at
  // the end.
  for (const auto& [lba, b] : seen)
    ASSERT_EQ(0, std::memcmp(b.data(), expect.data() + lba * 512, b.size())) << "read at " << lba;
  std::vector<u8> live(u64{n} * 512);
  ASSERT_EQ(e->read(0, n, live.data()), n);
  EXPECT_FALSE(live == frozen) << "the writer went on after the snapshot";
}

TEST(ShadowCopies, MadeByAnotherProcessAndGoneWithIt) {
  w32fx::Host host("xproc");
  w32fx::Host::Disk d = host.standardDisk("disk0.img");
  ASSERT_TRUE(d.ok);
  Ref<Handle> c = open(C);
  std::vector<u8> old(8 * 512), fresh = pattern(8 * 512, 5), got(8 * 512);
  ASSERT_EQ(c->read(100, 8, old.data()), 8u);
  w32fx::Peer maker("snapshot:C");
  // The text "failed ..." converts to 0, so the next check catches it and prints the peer's
  // reason.
  u32 id = static_cast<u32>(std::strtoul(maker.line.c_str(), nullptr, 10));
  ASSERT_GT(id, 0u) << maker.line;
  u32 e;
  Ref<Handle> s = Handle::openShadow(id, &e);
  ASSERT_TRUE(s);
  // The write happens in this process and the snapshot belongs to the peer, so the old blocks must
  // be kept across the process boundary.
  ASSERT_EQ(c->write(100, 8, fresh.data()), 8u);
  ASSERT_EQ(s->read(100, 8, got.data()), 8u);
  EXPECT_EQ(got, old);
  maker.kill();
  // The handle s is still open, but a snapshot lives no longer than the process that made it.
  EXPECT_EQ(s->read(100, 8, got.data()), 0u) << "its maker is gone, so is the snapshot";
  ASSERT_EQ(c->write(100, 8, old.data()), 8u) << "writes go on, and clear its store";
  // The pattern is anchored and includes the dot, so number 1 does not match the files of number
  // 11.
  EXPECT_EQ(capture("ls " + shq(shadowFolder()) + " | grep -c " + shq("^" + std::to_string(id) + "\\.")), "0\n");
}

TEST(ShadowCopies, SeveralVolumesAtOneInstantAndUnknownOnesRefused) {
  w32fx::Host host("set");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  std::vector<Ref<Snapshot>> s;
  u32 e;
  std::string why;
  ASSERT_TRUE(snapshotVolumes({C, D, E}, &s, &e, &why)) << why;
  ASSERT_EQ(s.size(), 3u);
  // The results follow the order of the letters asked for.
  EXPECT_EQ(s[1]->letter(), D);
  EXPECT_NE(s[0]->id(), s[1]->id());
  // Releases the first set, so that a store found at the end can only come from the refused
  // request.
  s.clear();
  // C: alone would be fine; the unknown letter makes the whole request fail, and what was begun
  // for C: must be undone.
  EXPECT_FALSE(snapshotVolumes({C, 9}, &s, &e, &why)) << "J: does not exist";
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(capture("ls " + shq(shadowFolder()) + " | grep -c map"), "0\n") << "nothing left behind";
}

// ---- update and dismount ----

TEST(Journal, UpdateAndDismountAreCarriedOutAndRecorded) {
  w32fx::Host host("journal");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  std::string logFile = std::string(Settings::rootFolder()->chars()) + "/logs/w32host.log";
  Ref<Handle> c = open(C);
  u32 e;
  Ref<Handle> p = Handle::openPhysical(0, true, true, &e);
  EXPECT_TRUE(p->update());
  EXPECT_TRUE(c->dismount());
  // The handle stays usable after a dismount.
  EXPECT_TRUE(c->update());
  std::string log = capture("cat " + shq(logFile));
  EXPECT_NE(log.find("update of \\\\.\\PhysicalDrive0 (" + host.dir + "/disk0.img): written data flushed"), std::string::npos) << log;
  EXPECT_NE(log.find("dismount of C: (" + host.dir + "/disk0.img)"), std::string::npos);
  EXPECT_NE(log.find("update of C:"), std::string::npos);
  // A changed table is noticed; the open handle keeps its extent.
  ASSERT_TRUE(run("printf 'start=4096, size=2048, type=c\\n' | sfdisk --no-reread --no-tell-kernel -q -N 1 " +
                  shq(host.dir + "/disk0.img")));
  // sfdisk rewrote entry 1 inside the image without telling anybody; the update has to reread the
  // table to see the new start and size.
  EXPECT_TRUE(c->update());
  log = capture("cat " + shq(logFile));
  EXPECT_NE(log.find("the volume's extent changed"), std::string::npos);
  std::vector<Extent> ext;
  ASSERT_TRUE(c->extents(&ext));
  // Still the old start, sector 2048: moving an open handle would send its next write into other
  // data.
  EXPECT_EQ(ext[0].offset, 2048u * 512);
  c = nullptr;
  // A new handle takes its extent from the changed table, whose partition 1 has 2048 sectors.
  EXPECT_EQ(open(C)->blockCount(), 2048u);
}

}  // namespace
