// Image backups of the demo disk (FAT32, NTFS and, in an extended partition, ext4) into host
// folders, FAT32 and NTFS volumes, judged whole: the disk as the image holds it is checked by
// the real tools and file by file.
#include <algorithm>
#include <filesystem>

#include "imaging_test_util.h"

using namespace storetest;
using namespace imagingtest;

namespace {

// The demo disk's layout (tools/make-demo-disks).
constexpr u64 kFat = 2048, kFatSize = 81920, kNtfs = 83968, kExt = 116736,
              kLog = 118784, kLogSize = 34816, kTotal = 155648;

// Gives null if the disk file does not open. The default start takes the whole disk; the start
// sector of a partition, such as 118784, takes that partition.
Ref<Medium> demoMedium(u64 start = Medium::kWholeDevice) {
  Ref<FileBlockDev> d = FileBlockDev::create(S(demoSource().c_str()), false);
  return d ? mediumAt(Ref<BlockDev>(d), start) : nullptr;
}

struct StreamAt {
  u64 start;
  u32 type;  // as stored: 1 partition, 5 raw or boot area, 4 raw image
  bool operator==(const StreamAt&) const = default;
};

// The header's own order is not relied on: sorting by start sector makes the list comparable with
// a fixed table. A null reader gives an empty list.
std::vector<StreamAt> streamsOf(const Ref<ImageReader>& r) {
  std::vector<StreamAt> out;
  for (u32 i = 0; r && i < r->streamCount(); ++i)
    out.push_back({r->header()->stream(i)->start, r->header()->stream(i)->streamType});
  std::sort(out.begin(), out.end(), [](const StreamAt& a, const StreamAt& b) { return a.start < b.start; });
  return out;
}

// Cuts count sectors out of a disk file, since the file system tools are run here on files that
// begin with the volume itself. For the ext4 volume that is 17,825,792 bytes from byte 60,817,408.
// The buffer starts as zeros, so a short read still gives a file of full length.
std::string part(const std::string& disk, u64 start, u64 count, const std::string& out) {
  std::ifstream in(disk, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start * 512));
  std::string b(count * 512, '\0');
  in.read(b.data(), static_cast<std::streamsize>(b.size()));
  // The unnamed stream closes at the end of this statement, so the file is complete before its
  // path goes to a tool.
  std::ofstream(out, std::ios::binary) << b;
  return out;
}

struct Case {
  const char* name;
  u64 mediumStart;
  bool usedOnly, gaps, raw;
  std::vector<StreamAt> streams;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BackupTable : public ::testing::TestWithParam<Case> {};

TEST_P(BackupTable, TheImageHoldsTheSourceAsTheToolsSeeIt) {
  const Case& c = GetParam();
  HostDrive host;
  Ref<BackupSettings> s = settings(c.name);
  s->setUsedAreasOnly(c.usedOnly);
  s->setCopyInterPartition(c.gaps);
  s->setRawImage(c.raw);
  s->setRetryBadBlocks(true);
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(demoMedium(c.mediumStart), drives(HostDrive::kDrive), s);
  ASSERT_TRUE(t);
  ASSERT_TRUE(runToEnd(t));
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->errorCode(), 0u);
  EXPECT_EQ(t->readErrors() + t->writeErrors() + t->verifyErrors() + t->verifyReadErrors(), 0u);
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseNone));
  std::string name = std::string(c.name) + ".img";
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  Ref<ImageReader> r = f->openImage(S(name.c_str()));
  ASSERT_TRUE(r);
  EXPECT_EQ(streamsOf(r), c.streams);
  EXPECT_FALSE(r->descriptor()->hasFlaggedStream() && !c.raw);
  std::string disk = host.dir.path + "/disk.img", why;
  if (c.raw) {
    // The pieces joined are the source (the partition: its sectors alone), sector for sector.
    std::string want = slurp(demoSource());
    if (c.mediumStart == kLog) want = want.substr(kLog * 512, kLogSize * 512);
    EXPECT_EQ(slurp(host.folder + "/Tarvik Images/" + name + "/data"), want);
    EXPECT_TRUE(r->descriptor()->isRawImage());
    return;
  }
  // The rebuilt file spans the whole disk even when one partition was backed up, so kFat and kLog
  // remain valid offsets into it below.
  ASSERT_TRUE(reconstruct(r, disk, kTotal));
  // Of the cases that get here, only all-sectors meets both conditions. With used areas only,
  // unused sectors are not in the image, so a byte comparison need not hold.
  if (!c.usedOnly && c.gaps) {
    EXPECT_EQ(slurp(disk), slurp(demoSource()));  // every sector
  }
  if (c.mediumStart == Medium::kWholeDevice) {
    EXPECT_TRUE(demoDiskChecks(disk, &why)) << why;
  } else if (c.mediumStart == kFat) {
    fattest::Image img("fatpart");
    part(disk, kFat, kFatSize, img.path);
    EXPECT_TRUE(img.fsckClean(&why)) << why;
    std::string got;
    ASSERT_TRUE(img.mcopyOut("/random.bin", &got));
    fattest::Image src("fatsrc");
    part(demoSource(), kFat, kFatSize, src.path);
    std::string want;
    ASSERT_TRUE(src.mcopyOut("/random.bin", &want));
    EXPECT_EQ(got, want);
  } else {
    std::string p = part(disk, kLog, kLogSize, disk + ".ext");
    EXPECT_EQ(fattest::run({"/usr/sbin/e2fsck", "-fn", p}, &why), 0) << why;
    EXPECT_EQ(fattest::run({"/usr/sbin/debugfs", "-R", "cat /docs/numbers.txt", p}, &why), 0);
    // The output of debugfs begins with a version line, which this steps over; the 8 characters
    // after it are the first four numbers with their newlines.
    EXPECT_EQ(why.substr(why.find('\n') + 1, 8), "1\n2\n3\n4\n");
  }
}

// The streams follow from the layout. The last one of the whole-disk rows starts at 118784 + 34816
// = 153600, and whole-nogaps goes without it. The one at kExt stays even without gaps, as the ext4
// volume lies inside the extended partition that begins there. fat-partition asks for gaps but has
// none, since the boot area ends where the partition begins. A raw image is a single stream at 0,
// even for a partition that starts elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Demo, BackupTable,
    ::testing::Values(
        Case{"whole-gaps", Medium::kWholeDevice, true, true, false,
             {{0, 5}, {kFat, 1}, {kNtfs, 1}, {kExt, 5}, {kLog, 1}, {kLog + kLogSize, 5}}},
        Case{"whole-nogaps", Medium::kWholeDevice, true, false, false,
             {{0, 5}, {kFat, 1}, {kNtfs, 1}, {kExt, 5}, {kLog, 1}}},
        Case{"fat-partition", kFat, true, true, false, {{0, 5}, {kFat, 1}}},
        Case{"logical", kLog, true, false, false, {{0, 5}, {kExt, 5}, {kLog, 1}}},
        Case{"all-sectors", Medium::kWholeDevice, false, true, false,
             {{0, 5}, {kFat, 1}, {kNtfs, 1}, {kExt, 5}, {kLog, 1}, {kLog + kLogSize, 5}}},
        Case{"raw", Medium::kWholeDevice, true, true, true, {{0, 4}}},
        Case{"raw-logical", kLog, true, true, true, {{0, 4}}}),
    [](const auto& i) {
      // GoogleTest accepts only letters, digits and underscores in these names, so whole-gaps
      // becomes whole_gaps.
      std::string n = i.param.name;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// The backup onto a FAT or NTFS volume of a disk-image file, listed and judged afterwards.
void backupOnto(const Ref<Medium>& store, const std::string& scratch) {
  Ref<CopyTask> t = ImagingCopyTask::createImage(demoMedium(), media({store}), settings("volume"));
  ASSERT_TRUE(runToEnd(t));
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->errorCode(), 0u);
  EXPECT_EQ(t->verifyErrors() + t->verifyReadErrors() + t->readErrors(), 0u);
  EXPECT_GT(t->targetSectorsWritten(0), 0u);
  Ref<TList<Ref<ImageDescriptor>>> list = ImagingCopyTask::listImages(store);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(text(list->get(0)->name()), "volume.img");
  EXPECT_EQ(list->get(0)->diskSize(1), kTotal);
  Ref<TList<AreaInfo>> areas = ImagingCopyTask::analyzeAreas(store, S("volume.img"));
  ASSERT_TRUE(areas);
  // Boot area, FAT32, NTFS, the start of the extended partition, ext4 and the trailing sectors;
  // index 1 is thus the FAT32 partition.
  EXPECT_EQ(areas->count(), 6u);
  EXPECT_EQ(areas->get(1).currentSize, kFatSize);
  Ref<CopySourceImage> image = CopySourceImage::create(store, S("volume.img"));
  // CopySourceImage::create gives a source even for an image that is missing, so the reader is
  // what has to be tested.
  ASSERT_TRUE(image->reader());
  std::string disk = scratch + ".disk", why;
  ASSERT_TRUE(reconstruct(image->reader(), disk, kTotal));
  EXPECT_TRUE(demoDiskChecks(disk, &why)) << why;
  std::remove(disk.c_str());
  // The same name again is refused, and the first image stays.
  Ref<CopyTask> again = ImagingCopyTask::createImage(demoMedium(), media({store}), settings("volume"));
  // The refusal does not keep the task from being made: it runs, ends, and then reports the code.
  ASSERT_TRUE(runToEnd(again));
  EXPECT_EQ(again->errorCode(), static_cast<u32>(kCopyErrorImageExists));
  EXPECT_FALSE(again->copyDone());
  EXPECT_EQ(ImagingCopyTask::listImages(store)->count(), 1u);
}

TEST(BackupOnto, AFat32VolumeThatTheFatToolsJudgeClean) {
  FatDisk target("backup", 120);
  ASSERT_TRUE(target.ok);
  Ref<FileBlockDev> dev = FileBlockDev::create(S(target.img.path.c_str()), true);
  backupOnto(mediumAt(Ref<BlockDev>(dev), FatDisk::kStart), target.img.path);
  // The device is let go before the host tools open the same file.
  dev = nullptr;
  std::string why;
  EXPECT_TRUE(target.clean(&why)) << why;
  std::string dir = target.mdir("/Tarvik Images/volume.img");
  EXPECT_NE(dir.find("volume.img"), std::string::npos) << dir;
  EXPECT_NE(dir.find("desktop.ini"), std::string::npos) << dir;
}

TEST(BackupOnto, AnNtfsVolumeThatTheNtfsToolsJudgeClean) {
  ntfstest::Image target("backup", 120);
  ASSERT_TRUE(target.ok);
  Ref<FileBlockDev> dev = FileBlockDev::create(S(target.path.c_str()), true);
  // This NTFS volume fills its file from sector 0, with no partition table in front, hence the
  // whole medium and not a start sector.
  backupOnto(wholeMedium(Ref<BlockDev>(dev)), target.path);
  dev = nullptr;
  std::string why;
  EXPECT_TRUE(target.clean(&why)) << why;
  EXPECT_NE(target.ls("/Tarvik Images/volume.img").find("volume.img"), std::string::npos);
}

}  // namespace
