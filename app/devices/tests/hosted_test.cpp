// The device manager hosted on the emulated Windows host, with hostdisk publishing its drives:
// the hosted scan and its dynamic-disk rules, the dump, shadow copies in both forms, the
// shadow-copy devices read while the live volume changes, the volume locks around a copy and
// the resolution of a volume into its disk and partition.
#include <cstring>

#include "app/devices/hostvolumes.h"
#include "app/devices/vss.h"
#include "disk/partition.h"
#include "fixtures.h"
#include "hostedfixture.h"
#include "textio/stdio.h"
#include "w32/host.h"

using hostedfx::C;
using hostedfx::D;
using hostedfx::E;
using hostedfx::G;
using hostedfx::HostedTest;
using hostedfx::lockedByAnybody;
using hostedfx::useVolume;

namespace {

// The lines the program writes to standard output while it lives.
class StdOutCapture {
 public:
  StdOutCapture() : log_(MemOutStrm::create()) { StdIO::stdOut(Ref<OutStrm>(log_)); }
  // The stream that was set before is not remembered: the end of a capture sets null. Captures
  // must therefore not be nested, since the inner one would also cut off the outer one.
  ~StdOutCapture() { StdIO::stdOut(nullptr); }
  std::string text() {
    std::vector<u8> b = log_->bytes();
    return std::string(b.begin(), b.end());
  }

 private:
  Ref<MemOutStrm> log_;
};

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. The sequence repeats
// after 256 bytes, which makes all blocks of one pattern equal; a different seed shifts the
// values.
std::vector<u8> pattern(u32 blocks, u8 seed) {
  std::vector<u8> b(blocks * 512u);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<u8>(seed + i * 7);
  return b;
}

}  // namespace

// The device list holds the physical drives at 0 and 1 and the volumes from 2 on, so volume i of
// getVolumeW32 is device 2 + i. Other tests rely on this order when they take device 0 as a
// physical drive.
TEST_F(HostedTest, TheScanListsPhysicalDrivesThenVolumesWithTheirBusAndDynamicMarks) {
  ASSERT_EQ(DeviceManager::getPhysicalDriveCountW32(), 2u);
  ASSERT_EQ(DeviceManager::getVolumeCountW32(), 5u);
  ASSERT_EQ(DeviceManager::getDeviceCount(), 7u);
  EXPECT_STREQ(DeviceManager::getDevice(0)->deviceName()->chars(), "W32_PHYS_BD0");
  EXPECT_STREQ(DeviceManager::getDevice(1)->deviceName()->chars(), "W32_PHYS_BD1");
  // Position and drive number differ: the second drive in the list is drive 2, and there is no
  // drive 1. getPhysicalDriveW32 takes the position, findPhysicalDriveW32 the number.
  EXPECT_EQ(DeviceManager::getPhysicalDriveW32(1)->driveNumber(), 2u);
  EXPECT_EQ(DeviceManager::findPhysicalDriveW32(2).get(), DeviceManager::getDevice(1).get());
  EXPECT_FALSE(DeviceManager::findPhysicalDriveW32(1));
  EXPECT_FALSE(DeviceManager::getPhysicalDriveW32(2));
  EXPECT_FALSE(DeviceManager::getVolumeW32(5));
  const u32 letters[5] = {C, D, E, hostedfx::F, G};
  for (u32 i = 0; i < 5; ++i) {
    Ref<Disk> v = DeviceManager::getVolumeW32(i);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isLogical());
    EXPECT_EQ(v->driveNumber(), letters[i]);
    // The bus of the drive it lies on (SCSI for image files); G, on a dynamic disk, is a volume
    // of a dynamic disk.
    EXPECT_EQ(v->deviceType(), i < 4 ? u32{kBusScsi} : 6u) << i;
  }
  // Drive 2 holds a partition of the dynamic type: it and its volume G are dynamic, drive 0 and
  // its volumes are not.
  EXPECT_TRUE(DeviceManager::getDevice(1)->isDynamic());
  EXPECT_TRUE(DeviceManager::getVolumeW32(4)->isDynamic());
  EXPECT_FALSE(DeviceManager::getDevice(0)->isDynamic());
  EXPECT_FALSE(DeviceManager::getVolumeW32(0)->isDynamic());
}

TEST_F(HostedTest, TheDumpNamesEveryPhysicalDriveInFifteenLines) {
  StdOutCapture log;
  DeviceManager::dumpDrivesW32();
  std::string t = log.text();
  size_t start = t.find("Dump all Win32 Physical Drives START\r\n");
  size_t end = t.find("Dump all Win32 Physical Drives END\r\n");
  ASSERT_NE(start, std::string::npos) << t;
  ASSERT_NE(end, std::string::npos);
  // The cut keeps the START line and leaves out the END line, so the count below is 1 line for the
  // heading and 15 for each of the 2 drives, 31 in all.
  std::string body = t.substr(start, end - start);
  EXPECT_NE(body.find("-DriveNr = 0\r\n-Name = "), std::string::npos) << body;
  // The dump numbers the drives by their place in the list: the second one appears as 1 although
  // its drive number is 2.
  EXPECT_NE(body.find("-DriveNr = 1\r\n"), std::string::npos);
  EXPECT_NE(body.find("-Vendor = Tarvik\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("-controller = <SCSI/0/0/0/0/0/0>\r\n"), std::string::npos) << body;
  size_t lines = 0;
  for (char c : body) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 2u * 15u) << body;
}

TEST_F(HostedTest, AShadowCopyOfOneVolumeIsAddedAfterTheVolumesAndTheNextOneReleasesIt) {
  i32 c = volumeIndex(C);
  ASSERT_GE(c, 0);
  StdOutCapture log;
  i32 at = w32volumeShadow(static_cast<u32>(c));
  // The list had 7 entries, 2 drives and 5 volumes, so the first shadow copy goes to index 7.
  ASSERT_EQ(at, 7);
  EXPECT_NE(log.text().find("w32volumeShadow: w32Path = C:\\\r\n"), std::string::npos) << log.text();
  Ref<Disk> shadow = DeviceManager::getDevice(static_cast<u32>(at));
  ASSERT_TRUE(shadow);
  EXPECT_STREQ(shadow->deviceName()->chars(), "VSSC:");
  EXPECT_EQ(shadow->blockCount(), disk0.count[0]);
  std::vector<u8> a(512), b(512);
  ASSERT_EQ(shadow->read(0, 1, a.data()), 1u);
  ASSERT_EQ(DeviceManager::getDevice(static_cast<u32>(c))->read(0, 1, b.data()), 1u);
  EXPECT_EQ(a, b);
  // A second shadow copy lets go of the first one: its device reads nothing any more.
  i32 d = w32volumeShadow(static_cast<u32>(volumeIndex(D)));
  // The released copy keeps its place in the list, so the next one gets index 8 and not 7 again. A
  // caller that holds an index or a Ref to the old entry still has a Disk, but its reads return 0
  // blocks.
  ASSERT_EQ(d, 8);
  EXPECT_EQ(shadow->read(0, 1, a.data()), 0u);
  EXPECT_EQ(w32volumeShadow(0u), -1) << "a physical drive has no shadow copy";
  EXPECT_EQ(w32volumeShadow(99u), -1);
  EXPECT_EQ(DeviceManager::getDeviceCount(), 9u);
}

TEST_F(HostedTest, AShadowCopySetGivesTheDevicesInTheOrderAsked) {
  TArray<u32> letters;
  (void)letters.append(E);
  (void)letters.append(C);
  // E is asked for before C, the reverse of the volume order, so the result shows that position i
  // of the vector belongs to letter i of the request.
  Ref<TVector<Ref<Disk>>> v = w32volumeShadow(letters);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->count(), 2u);
  EXPECT_STREQ(v->get(0)->deviceName()->chars(), "VSSE:");
  EXPECT_STREQ(v->get(1)->deviceName()->chars(), "VSSC:");
  EXPECT_EQ(DeviceManager::getDeviceCount(), 9u);
  // Only drive letters A to Z make a volume path.
  TArray<u32> bad;
  (void)bad.append(C);
  (void)bad.append(26);
  // Letters count from 0 for A, so 25 is Z and 26 is out of range. One bad letter fails the whole
  // request, even though C alone would be valid.
  EXPECT_FALSE(w32volumeShadow(bad));
  EXPECT_FALSE(w32volumeShadow(TArray<u32>()));
}

TEST_F(HostedTest, AVolumeReadThroughItsShadowCopyIsTheVolumeAsItWasWhileAWriterChangesIt) {
  Ref<Disk> live = DeviceManager::getDevice(static_cast<u32>(volumeIndex(D)));
  ASSERT_TRUE(live);
  // The open handle is what makes the lock below fail. It must stay alive through the test, and
  // the writer also uses it to change the volume.
  Ref<W32Host::Handle> busy = useVolume(D);
  ASSERT_TRUE(busy);
  live->lock();
  EXPECT_FALSE(live->isLocked()) << "in use";
  // The reference has to be read before the shadow copy is made and before the writer starts; read
  // any later, it could already hold changed blocks.
  std::vector<u8> before = readAll(live, 0, live->blockCount());
  ASSERT_FALSE(before.empty());
  Ref<Disk> vss = VssVolume::create(live);
  ASSERT_TRUE(vss);
  EXPECT_TRUE(vss->isLogical()) << "it answers the volume's description";
  EXPECT_EQ(vss->driveNumber(), D);
  EXPECT_STREQ(vss->deviceName()->chars(), live->deviceName()->chars());
  hostedfx::VolumeWriter writer(busy, 0, live->blockCount());
  // The writer must have changed blocks before the copy is read, or the comparison would also pass
  // for a copy that reads the live volume. The second wait, for 20 more writes after the read,
  // shows that the writer was still running.
  writer.waitFor(20);
  std::vector<u8> got = readAll(vss, 0, vss->blockCount());
  writer.waitFor(writer.writes() + 20);
  // Stopped before the live volume is read again, so that nothing changes under that last read.
  writer.stop();
  ASSERT_FALSE(writer.failed());
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(same(save("before.img", before), save("shadow.img", got)));
  EXPECT_FALSE(same(save("before.img", before), save("live.img", readAll(live, 0, live->blockCount()))))
      << "the live volume did change";
  std::vector<u8> junk = pattern(4, 1);
  EXPECT_EQ(vss->write(10, 4, junk.data()), 0u);
  EXPECT_EQ(vss->blockDev()->write(0, 1, junk.data()), 0u);
  EXPECT_EQ(VssVolume::create(DeviceManager::getDevice(0)), nullptr) << "a physical disk";
}

TEST_F(HostedTest, ADiskReadThroughShadowCopiesTakesEachShadowedExtentFromItsCopyAndTheRestLive) {
  Ref<Disk> disk = DeviceManager::getDevice(0);
  Ref<Disk> c = DeviceManager::getDevice(static_cast<u32>(volumeIndex(C)));
  Ref<W32Host::Handle> busy = useVolume(D);
  ASSERT_TRUE(disk && c && busy);
  // C, E and F are locked: only D is shadowed.
  Ref<Disk> e = DeviceManager::getDevice(static_cast<u32>(volumeIndex(E)));
  Ref<Disk> f = DeviceManager::getDevice(static_cast<u32>(volumeIndex(hostedfx::F)));
  // With -1, VssDisk::create shadows the volumes that are not locked. Locking these three leaves D
  // as the only extent, and the asserts make sure that each lock really held.
  for (const Ref<Disk>& v : {c, e, f}) {
    v->lock();
    ASSERT_TRUE(v->isLocked());
  }
  const u64 dFirst = disk0.start[1], dCount = disk0.count[1];
  std::vector<u8> before = readAll(disk, dFirst, dCount);
  std::vector<u8> sector0 = readAll(disk, 0, 1);
  Ref<Disk> vdisk = VssDisk::create(disk, -1);
  ASSERT_TRUE(vdisk);
  // The block device under the returned Disk is the VssDisk itself, and the cast gives access to
  // its extents, whose positions count in blocks of the disk.
  Ref<VssDisk> dev = vdisk->blockDev().cast<VssDisk>();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->extentCount(), 1u);
  EXPECT_EQ(dev->extent(0)->firstBlock, dFirst);
  EXPECT_EQ(dev->extent(0)->blockCount, dCount);
  EXPECT_FALSE(vdisk->isLogical());
  EXPECT_EQ(vdisk->driveNumber(), 0u);
  EXPECT_EQ(vdisk->blockCount(), disk->blockCount());
  // The live D changes at both ends.
  std::vector<u8> junk = pattern(64, 0xC3);
  // The handle addresses blocks from the start of the volume, not of the disk. 64 blocks at each
  // end cover every block of D that the cases below read, at most 12.
  ASSERT_EQ(busy->write(0, 64, junk.data()), 64u);
  ASSERT_EQ(busy->write(dCount - 64, 64, junk.data()), 64u);
  const u32 bs = 512;
  struct Case {
    u64 start;
    u32 live;  // blocks of the read that lie outside D
    bool liveFirst;
  } cases[] = {
      {dFirst + dCount - 4, 12, false},  // 4 from the shadow copy, then 12 from the disk
      {dFirst - 4, 4, true},             // 4 from the disk (C's last blocks), then 12 from the copy
  };
  // The expected data is a live read of the disk with the part inside D replaced by the earlier
  // contents. For the start dFirst - 4, D begins 4 blocks into the read and 12 blocks come from
  // the start of the saved data; for dFirst + dCount - 4, the first 4 blocks come from its end.
  for (const Case& k : cases) {
    std::vector<u8> got(16 * bs);
    ASSERT_EQ(vdisk->read(k.start, 16, got.data()), 16u);
    std::vector<u8> want = readAll(disk, k.start, 16);
    u64 firstInD = k.start < dFirst ? dFirst : k.start;
    u64 inD = 16 - k.live;
    std::memcpy(want.data() + (firstInD - k.start) * bs, before.data() + (firstInD - dFirst) * bs, inD * bs);
    EXPECT_EQ(got, want) << "read from " << k.start;
    // Without this check the comparison above would prove nothing: if the live blocks still
    // equalled the old ones, a read that bypassed the copy would pass as well.
    std::vector<u8> liveD = readAll(disk, firstInD, inD);
    EXPECT_NE(std::memcmp(liveD.data(), got.data() + (firstInD - k.start) * bs, inD * bs), 0)
        << "the live blocks of D differ from the copy's";
    // The same through the attached memory, at an offset.
    Ref<PMem> mem = PMem::create(20 * bs);
    ASSERT_TRUE(mem && vdisk->setMemory(mem));
    // The last argument is an offset in bytes into the attached memory: 2 blocks are skipped and
    // 16 filled, within the 20 allocated.
    ASSERT_EQ(vdisk->readMem(k.start, 16, 2 * bs), 16u);
    EXPECT_EQ(std::memcmp(static_cast<u8*>(mem->address()) + 2 * bs, want.data(), 16 * bs), 0);
    ASSERT_TRUE(vdisk->setMemory(nullptr));
  }
  EXPECT_TRUE(same(save("d-before.img", before), save("d-shadow.img", readAll(vdisk, dFirst, dCount))));
  // Writes are refused and change nothing (the Disk over the device holds sector 0 back, as it
  // does for every hosted device, and cannot commit it).
  EXPECT_EQ(dev->write(0, 1, junk.data()), 0u);
  EXPECT_EQ(dev->write(dFirst, 1, junk.data()), 0u);
  EXPECT_EQ(vdisk->write(dFirst, 1, junk.data()), 0u);
  ASSERT_EQ(vdisk->write(0, 1, junk.data()), 1u);
  EXPECT_FALSE(vdisk->commitSectorZero());
  EXPECT_EQ(readAll(disk, 0, 1), sector0);
  // Once the shadow copies are gone, a read that runs into D stops where D begins.
  EXPECT_FALSE(w32volumeShadow(TArray<u32>()));
  std::vector<u8> got(16 * bs);
  // The request for an empty set above returns nothing but still lets go of the copies. The
  // VssDisk does not fall back to the live blocks of D: the 4 blocks in front of it are read, and
  // a read that starts inside it gives 0.
  EXPECT_EQ(vdisk->read(dFirst - 4, 16, got.data()), 4u);
  EXPECT_EQ(vdisk->read(dFirst + 4, 16, got.data()), 0u);
  for (const Ref<Disk>& v : {c, e, f}) v->unlock();
}

TEST_F(HostedTest, AShadowedDiskTakesTheVolumesThatAreNotLockedOrOnlyTheOneAsked) {
  Ref<Disk> disk = DeviceManager::getDevice(0);
  // A letter as second argument limits the shadowing to that volume, while -1 takes all volumes of
  // the disk that are not locked. No volume is locked in this test, so -1 gives four extents in
  // disk order.
  Ref<Disk> vdisk = VssDisk::create(disk, static_cast<i32>(D));
  ASSERT_TRUE(vdisk);
  Ref<VssDisk> dev = vdisk->blockDev().cast<VssDisk>();
  ASSERT_EQ(dev->extentCount(), 1u);
  EXPECT_EQ(dev->extent(0)->firstBlock, disk0.start[1]);
  vdisk = VssDisk::create(disk, -1);
  ASSERT_TRUE(vdisk);
  dev = vdisk->blockDev().cast<VssDisk>();
  ASSERT_EQ(dev->extentCount(), 4u) << "C, D, E and F";
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(dev->extent(i)->firstBlock, disk0.start[i]);
  EXPECT_FALSE(VssDisk::create(DeviceManager::getDevice(static_cast<u32>(volumeIndex(C))), -1)) << "a volume";
  EXPECT_FALSE(VssDisk::create(disk, 25)) << "no volume Z";
}

namespace {
// In these jobs kind 1 is a disk, 2 a volume and 3 an image file. The device and drive letter
// arrays run in parallel, one entry for each target. The source disk is left for the caller to
// set.
VolumeLocking diskTarget(u32 device) {
  VolumeLocking job;
  job.srcKind = 2;
  job.dstKind = 1;
  job.dstDevices = TArray<u32>(1);
  job.dstDevices.at(0) = device;
  job.dstDriveLetters = TArray<u32>(1);
  job.dstDriveLetters.at(0) = 0xFFFFFFFFu;
  job.lockTargets = true;
  return job;
}

// A copy of the source to an image file: only the source is locked.
VolumeLocking sourceToImage(u32 kind, const Ref<Disk>& source) {
  VolumeLocking job;
  job.srcKind = kind;
  job.dstKind = 3;
  job.srcDisk = source;
  job.lockSources = true;
  return job;
}
}  // namespace

TEST_F(HostedTest, ATargetDiskWithABusyVolumeFailsItsLocksTouchesNoSourceAndLeavesNothingLocked) {
  Ref<Disk> g = DeviceManager::getDevice(static_cast<u32>(volumeIndex(G)));
  VolumeLocking job = diskTarget(0);
  job.srcDisk = g;
  job.lockSources = true;
  {
    // The handle lives only in this block, so D is in use for the first attempt and free for the
    // retry further down.
    Ref<W32Host::Handle> busy = useVolume(D);
    ASSERT_TRUE(busy);
    HostVolumes::lockVolumes(job);
  }
  EXPECT_FALSE(job.locksOk);
  EXPECT_STREQ(job.failedWriteLocks->chars(), "D");
  EXPECT_FALSE(job.targetsLocked);
  EXPECT_FALSE(job.sourcesLocked);
  // Null means that the phase was not run. A phase that ran without failures leaves an empty
  // string instead, as the shadow copy tests below check.
  EXPECT_FALSE(job.failedReadLocks) << "the read phase did not run";
  EXPECT_FALSE(g->isLocked()) << "the source was not touched";
  // A failed attempt does not undo the locks it did get, so the caller has to call unlockVolumes
  // when giving up.
  EXPECT_TRUE(lockedByAnybody(C)) << "C and the other volumes of the disk did lock";
  // The user gives up: nothing stays locked.
  HostVolumes::unlockVolumes(job);
  for (u32 letter : {C, D, E, hostedfx::F, G}) EXPECT_FALSE(lockedByAnybody(letter)) << letter;
  // Without the busy handle a retry locks every volume of the disk, and the release frees them.
  HostVolumes::lockVolumes(job);
  EXPECT_TRUE(job.locksOk);
  EXPECT_TRUE(job.targetsLocked);
  EXPECT_TRUE(job.sourcesLocked);
  EXPECT_TRUE(g->isLocked());
  for (u32 letter : {C, D, E, hostedfx::F}) EXPECT_TRUE(lockedByAnybody(letter)) << letter;
  HostVolumes::releaseVolumes(job);
  for (u32 letter : {C, D, E, hostedfx::F, G}) EXPECT_FALSE(lockedByAnybody(letter)) << letter;
  std::string log = w32fx::capture("cat " + w32fx::shq(host.dir + "/root/logs/w32host.log"));
  EXPECT_NE(log.find("dismount of C:"), std::string::npos) << log;
  EXPECT_NE(log.find("update of"), std::string::npos);
}

TEST_F(HostedTest, ImagesAreNeverLocked) {
  // The job asks for locks on both sides and names a real volume as its source, but both kinds are
  // 3. The kind decides: lockVolumes clears both requests in the job itself and still reports
  // success.
  VolumeLocking job = diskTarget(0);
  job.dstKind = 3;
  job.srcKind = 3;
  job.lockSources = true;
  job.srcDisk = DeviceManager::getDevice(static_cast<u32>(volumeIndex(G)));
  HostVolumes::lockVolumes(job);
  EXPECT_TRUE(job.locksOk);
  EXPECT_FALSE(job.lockTargets);
  EXPECT_FALSE(job.lockSources);
  for (u32 letter : {C, D, E, hostedfx::F, G}) EXPECT_FALSE(lockedByAnybody(letter)) << letter;
}

TEST_F(HostedTest, ASourceVolumeInUseIsReadThroughItsShadowCopyOnlyWhenAllowed) {
  Ref<Disk> d = DeviceManager::getDevice(static_cast<u32>(volumeIndex(D)));
  Ref<W32Host::Handle> busy = useVolume(D);
  ASSERT_TRUE(busy);
  VolumeLocking job = sourceToImage(2, d);
  HostVolumes::lockVolumes(job);
  EXPECT_FALSE(job.locksOk);
  EXPECT_STREQ(job.failedReadLocks->chars(), "D");
  EXPECT_EQ(job.srcDisk.get(), d.get());
  // The same job is used again after the failure: lockVolumes works out the results anew and
  // empties the list of failed letters. With the permission it also replaces srcDisk by the shadow
  // copy, so whoever needs the live volume later must keep a Ref of their own, as d does here.
  job.shadowAllowed = true;
  HostVolumes::lockVolumes(job);
  EXPECT_TRUE(job.locksOk);
  EXPECT_TRUE(job.shadowSource);
  EXPECT_NE(job.srcDisk.get(), d.get());
  EXPECT_EQ(job.srcDisk->driveNumber(), D);
  EXPECT_STREQ(job.failedReadLocks->chars(), "");
}

TEST_F(HostedTest, ASourceDiskWithAVolumeInUseLocksTheOthersAndShadowsTheRest) {
  Ref<Disk> disk = DeviceManager::getDevice(0);
  Ref<W32Host::Handle> busy = useVolume(D);
  ASSERT_TRUE(busy);
  VolumeLocking job = sourceToImage(1, disk);
  job.shadowAllowed = true;
  // C, E and F are locked first, and D, which is in use, is what remains for the shadow copy. The
  // job then reads D from its copy and the others live under their locks.
  HostVolumes::lockVolumes(job);
  EXPECT_TRUE(job.locksOk);
  EXPECT_TRUE(job.shadowSource);
  EXPECT_STREQ(job.failedReadLocks->chars(), "");
  Ref<VssDisk> dev = job.srcDisk->blockDev().cast<VssDisk>();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->extentCount(), 1u) << "only D, which did not lock";
  EXPECT_EQ(dev->extent(0)->firstBlock, disk0.start[1]);
  EXPECT_TRUE(lockedByAnybody(C));
  HostVolumes::releaseVolumes(job);
  EXPECT_FALSE(lockedByAnybody(C));
}

TEST_F(HostedTest, AVolumeChosenWholeBecomesTheDiskAndPartitionThatHoldIt) {
  // 99 is no valid result here, so a value that was not written stands out. It is set again before
  // the refused calls, which must leave the outputs alone.
  u32 disk = 99, part = 99;
  i32 c = volumeIndex(C), e = volumeIndex(E), g = volumeIndex(G);
  ASSERT_TRUE(convertVolumeW32(static_cast<u32>(c), -1, &disk, &part));
  EXPECT_EQ(disk, 0u);
  Ref<Partition> p = DeviceManager::getDevice(0)->partition(part);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entry().startSector(), disk0.start[0]);
  ASSERT_TRUE(convertVolumeW32(static_cast<u32>(e), -1, &disk, &part)) << "a logical partition";
  EXPECT_EQ(DeviceManager::getDevice(0)->partition(part)->entry().startSector(), disk0.start[2]);
  EXPECT_TRUE(volumeInPartitionW32(static_cast<u32>(c)));
  disk = part = 99;
  EXPECT_FALSE(convertVolumeW32(static_cast<u32>(c), 0, &disk, &part)) << "a partition was chosen";
  EXPECT_FALSE(convertVolumeW32(static_cast<u32>(g), -1, &disk, &part)) << "dynamic";
  EXPECT_FALSE(convertVolumeW32(0, -1, &disk, &part)) << "a physical drive";
  EXPECT_FALSE(volumeInPartitionW32(0));
  EXPECT_EQ(disk, 99u);
  // The switch is process-wide, so it has to be set back before the test ends. The checks in
  // between are EXPECT and not ASSERT, because a failing ASSERT would return with the host still
  // switched off.
  Sys::setHostedForTest(false);
  EXPECT_FALSE(convertVolumeW32(static_cast<u32>(c), -1, &disk, &part));
  EXPECT_FALSE(volumeInPartitionW32(static_cast<u32>(c)));
  Sys::setHostedForTest(true);
}

TEST_F(HostedTest, AFat32VolumeAnywhereMakesADiskSourceWithLetteredVolumesShadowFirst) {
  // These locals hide the fixture's disk0, which describes the layout of the image; here disk0 is
  // the Disk of the device list. disk2 is named after its drive number and sits at index 1.
  Ref<Disk> disk0 = DeviceManager::getDevice(0), disk2 = DeviceManager::getDevice(1);
  EXPECT_TRUE(HostVolumes::fat32ShadowFirst(1, disk0)) << "C is FAT32";
  EXPECT_TRUE(HostVolumes::fat32ShadowFirst(1, disk2)) << "G is not, but C counts on whichever disk";
  EXPECT_FALSE(HostVolumes::fat32ShadowFirst(2, disk0)) << "only for a disk source";
  EXPECT_FALSE(HostVolumes::fat32ShadowFirst(1, DeviceManager::getDevice(static_cast<u32>(volumeIndex(C)))));
}

TEST(HostVolumesNative, AGptProtectiveEntryIsFoundAndNothingIsConvertedNatively) {
  const struct {
    const char* script;
    bool gpt;
  } cases[] = {
      {"label: dos\nstart=2048, size=2048, type=7\nstart=4096, size=2048, type=ee\n", true},
      {"label: gpt\nstart=2048, size=2048\n", true},
      {"label: dos\nstart=2048, size=2048, type=7\n", false},
  };
  // The protective entry counts wherever it stands: the first script has it as its second entry,
  // behind an ordinary partition. The second never names the type, since writing a GPT label
  // creates the entry.
  for (const auto& c : cases) {
    fx::TempFile img("gpt");
    ASSERT_TRUE(fx::makeTable(img.path, 8192, c.script));
    Ref<Disk> d = Disk::create(fx::openAs(img.path, 512, false), S("gpt"));
    ASSERT_TRUE(d);
    EXPECT_EQ(hasGptProtectiveEntry(d), c.gpt) << c.script;
  }
  EXPECT_FALSE(hasGptProtectiveEntry(nullptr));
  u32 disk = 7, part = 7;
  EXPECT_FALSE(convertVolumeW32(0, -1, &disk, &part));
  EXPECT_FALSE(volumeInPartitionW32(0));
  EXPECT_EQ(w32volumeShadow(0u), -1);
  EXPECT_FALSE(w32volumeShadow(TArray<u32>(1)));
  EXPECT_FALSE(VssVolume::create(nullptr));
  EXPECT_EQ(disk, 7u);
}

TEST_F(HostedTest, ShutdownStopsThePublishingAndTheShadowCopiesAndResetEmptiesTheList) {
  i32 at = w32volumeShadow(static_cast<u32>(volumeIndex(C)));
  ASSERT_GE(at, 0);
  Ref<Disk> shadow = DeviceManager::getDevice(static_cast<u32>(at));
  std::vector<u8> b(512);
  ASSERT_EQ(shadow->read(0, 1, b.data()), 1u);
  // Shutdown withdraws the published devices and ends the shadow copies but keeps the list, 7
  // scanned entries and 1 copy. Entries can therefore still be fetched, while opening a drive by
  // name fails.
  DeviceManager::shutdownW32();
  EXPECT_EQ(DeviceManager::getDeviceCount(), 8u) << "the list stays";
  EXPECT_EQ(shadow->read(0, 1, b.data()), 0u);
  EXPECT_FALSE(Disk::create(S("W32_PHYS_BD0"))) << "withdrawn";
  // The next scan publishes them again.
  scanNow();
  // The new scan builds the list afresh, so the dead shadow entry is gone and the count is back
  // from 8 to 7.
  EXPECT_EQ(DeviceManager::getDeviceCount(), 7u);
  EXPECT_TRUE(Disk::create(S("W32_VOL_BD0")));
  // Unlike shutdown, reset empties the list too, and it also withdraws the devices that the scan
  // has just published again.
  DeviceManager::reset();
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u);
  EXPECT_EQ(DeviceManager::getVolumeCountW32(), 0u);
  EXPECT_FALSE(DeviceManager::getPhysicalDriveW32(0));
  EXPECT_FALSE(Disk::create(S("W32_VOL_BD0")));
}
