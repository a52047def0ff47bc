// Image folders written through the image writer on FAT32, NTFS and a host folder, judged by the
// real tools, and read back through the image reader.
#include <set>

#include "store_test_util.h"

using namespace storetest;

namespace {

// Reads the build folder's copy of an embedded file as the expected content for what the writer
// puts into an image folder. The copies carry a leading "__", so desktop.ini in an image is
// compared with __desktop.ini here.
std::string embFile(const char* name) {
  return slurp(std::string(TARVIK_BINARY_DIR) + "/emb/" + name);
}

// A source of 3000 sectors with a pattern in 0-99 and 1000-2999.
Ref<MemBlockDev> source() { return patternDevice(512, 3000, 0, 2999); }

// Kept by value so that the expected bytes outlive the writer and its store. The bytes are the
// encoded streams as writeStream answers them, not raw sectors.
struct Written {
  std::string boot, part;  // the two streams' bytes
  std::string bootName, partName;
};

// The image "demo.img": a boot-area stream over sectors 0-99 and a partition stream from 1000.
Written writeDemo(const Ref<ImageAccessorFactory>& f) {
  Written w;
  Ref<ImageWriter> iw = f->createImage(S("demo.img"), false);
  EXPECT_TRUE(iw);
  // A fatal assertion needs a function returning void, so the failed expectation above records the
  // fault and an empty result goes back.
  if (!iw) return w;
  Ref<MemBlockDev> src = source();
  w.boot = writeStream(iw, src, rangesOf({{0, 99}}), 0, 0);
  // The header lists finished streams in the order they finish. The boot stream is closed before
  // the partition stream is created, so index 0 is the boot stream and index 1 below is the
  // partition.
  w.bootName = text(iw->header()->stream(0)->name);
  // Areas count from the stream's start: blocks 0-599 are sectors 1000-1599 and blocks 1000-1999
  // are sectors 2000-2999, the end of the source. That makes 600 + 1000 = 1600 blocks with 1999 as
  // the highest, the numbers checkReadBack expects.
  w.part = writeStream(iw, src, rangesOf({{0, 599}, {1000, 1999}}), 1000, 2);
  w.partName = text(iw->header()->stream(1)->name);
  EXPECT_TRUE(iw->headerWritten());
  EXPECT_TRUE(iw->sync());
  return w;
}

// What any store must give back of the demo image.
void checkReadBack(const Ref<ImageAccessorFactory>& f, const Written& w) {
  // An assertion that fails here leaves only this helper; the calling test goes on.
  Ref<ImageReader> r = f->openImage(S("demo.img"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->streamCount(), 2u);
  Ref<ImageStreamReader> a = r->openStream(0), b = r->openStream(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->start(), 0u);
  EXPECT_EQ(a->kind(), static_cast<u32>(kStreamOther));  // kinds 0 and 1 are stored as type 5
  EXPECT_EQ(b->start(), 1000u);
  EXPECT_TRUE(b->isPartition());
  EXPECT_EQ(b->blockCount(), 1600u);
  EXPECT_EQ(b->highestBlock(), 1999u);
  // The length counts encoded bytes as they lie in the stream, so it is compared with the written
  // string and not with 1600 * 512.
  EXPECT_EQ(b->length(), w.part.size());
  EXPECT_EQ(readAll(Ref<InStrm>(b)), w.part);
  // Asked only after reading to the end, because a set of pieces that stops short shows itself
  // while it is being read.
  EXPECT_FALSE(b->failed());
  bool finished = false;
  // Stream 0 is opened afresh and decoded whole. The flag becomes true only when the decoder
  // reached its end and saw no damage.
  std::map<u64, Bytes> blocks = decodeStream(r->openStream(0), &finished);
  EXPECT_TRUE(finished);
  ASSERT_EQ(blocks.size(), 100u);
  EXPECT_EQ(blocks[42], patternBlock(42));
  Ref<ImageDescriptor> d = r->descriptor();
  ASSERT_TRUE(d);
  EXPECT_EQ(text(d->name()), "demo.img");
  // The sum covers the two streams alone; the header, desktop.ini and the icon add nothing to it.
  EXPECT_EQ(d->totalSize(), w.boot.size() + w.part.size());
  EXPECT_FALSE(d->hasFlaggedStream());
}

TEST(ImageFolder, OnFat32InAPartitionJudgedByTheFatTools) {
  FatDisk disk("folder");
  ASSERT_TRUE(disk.ok);
  Written w;
  {
    // The inner scope lets go of the factory, and with it the mounted volume, before fsck and
    // mtools open the same disk-image file.
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(disk.partition(), true);
    ASSERT_TRUE(f->store());
    w = writeDemo(f);
  }
  std::string why;
  EXPECT_TRUE(disk.clean(&why)) << why;
  std::string dir = disk.mdir("/Tarvik Images/demo.img");
  for (const std::string& n : {std::string("demo.img"), std::string("desktop.ini"),
                               std::string("tarvik.ico"), w.bootName, w.partName})
    EXPECT_NE(dir.find(n), std::string::npos) << n << " in\n" << dir;
  // The FAT driver deletes nothing: the replacement name of the header stays, empty.
  EXPECT_NE(dir.find("         0 "), std::string::npos) << dir;
  std::string attrs = disk.mattrib("/Tarvik Images/demo.img/*");
  for (const char* n : {"desktop.ini", "tarvik.ico"}) {
    size_t at = attrs.find(n);
    ASSERT_NE(at, std::string::npos) << attrs;
    size_t line = attrs.rfind('\n', at);
    // Cuts out the text between the start of the line and the file name, where mattrib prints its
    // letters. Without the cut, an H belonging to another file's line would satisfy the check. A
    // match on the first line has no newline before it and starts at 0.
    std::string l = attrs.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
    EXPECT_NE(l.find('H'), std::string::npos) << attrs;
  }
  // Neither folder name contains a capital R, so a name cannot match in place of the attribute
  // letter.
  EXPECT_NE(disk.mattrib("/Tarvik Images/demo.img").find('R'), std::string::npos);
  std::string got;
  ASSERT_TRUE(disk.mcopy("/Tarvik Images/demo.img/" + w.partName, &got));
  EXPECT_EQ(got, w.part);
  ASSERT_TRUE(disk.mcopy("/Tarvik Images/demo.img/desktop.ini", &got));
  EXPECT_EQ(got, embFile("__desktop.ini"));
  ASSERT_TRUE(disk.mcopy("/Tarvik Images/demo.img/tarvik.ico", &got));
  EXPECT_EQ(got, embFile("__tarvik.ico"));
  // An unreadable reference file comes back from slurp as an empty string, which would equal an
  // empty copy. More than 6 bytes means there is something after the icon file's leading directory
  // header.
  ASSERT_GT(got.size(), 6u);

  // Read back on a read-only mount: nothing is written.
  Ref<FaultBlockDev> dev = disk.partition(false);
  Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(dev, false);
  checkReadBack(f, w);
  Ref<TList<Ref<ImageDescriptor>>> list = listImagesIn(f->store());
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(text(list->get(0)->name()), "demo.img");
  // The factory is dropped before the counter is read, so that sectors written on its release
  // would be counted too.
  f = nullptr;
  EXPECT_EQ(dev->sectorsWritten(), 0u);
}

TEST(ImageFolder, OnNtfsJudgedByTheNtfsTools) {
  ntfstest::Image img("folder", 16);
  ASSERT_TRUE(img.ok);
  Written w;
  {
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(fileDevice(img.path, true), true);
    ASSERT_TRUE(f->store());
    w = writeDemo(f);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::set<std::string> names;
  std::istringstream ls(img.ls("/Tarvik Images/demo.img"));
  for (std::string l; std::getline(ls, l);) names.insert(l);
  // The sets must be equal, so a leftover replacement name of the header fails here, unlike on
  // FAT, where the test accepts one.
  EXPECT_EQ(names, (std::set<std::string>{"demo.img", "desktop.ini", "tarvik.ico", w.bootName,
                                          w.partName}));
  for (const char* n : {"desktop.ini", "tarvik.ico"}) {
    std::string info = ntfstest::run("/usr/bin/ntfsinfo -F '/Tarvik Images/demo.img/" +
                                     std::string(n) + "' " + ntfstest::quote(img.path));
    EXPECT_NE(info.find("HIDDEN"), std::string::npos) << info;
  }
  // The folder itself is judged by its SYSTEM attribute here; the FAT and host folder tests look
  // for read-only instead.
  std::string info = ntfstest::run("/usr/bin/ntfsinfo -F '/Tarvik Images/demo.img' " +
                                   ntfstest::quote(img.path));
  EXPECT_NE(info.find("SYSTEM"), std::string::npos) << info;
  EXPECT_EQ(img.cat("/Tarvik Images/demo.img/" + w.partName), w.part);
  EXPECT_EQ(img.cat("/Tarvik Images/demo.img/desktop.ini"), embFile("__desktop.ini"));
  EXPECT_EQ(img.cat("/Tarvik Images/demo.img/tarvik.ico"), embFile("__tarvik.ico"));

  // The volume is mounted again over a device opened without write access, with the counting layer
  // between, to show that reading an image leaves the volume untouched.
  Ref<FaultBlockDev> dev = fileDevice(img.path, false);
  Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(dev, false);
  checkReadBack(f, w);
  f = nullptr;
  EXPECT_EQ(dev->sectorsWritten(), 0u);
}

TEST(ImageFolder, OnAHostFolderThroughTheWindowsDrive) {
  HostDrive host;
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  Written w = writeDemo(f);
  std::string folder = host.folder + "/Tarvik Images/demo.img/";
  EXPECT_EQ(slurp(folder + w.partName), w.part);
  EXPECT_EQ(slurp(folder + w.bootName), w.boot);
  EXPECT_EQ(slurp(folder + "desktop.ini"), embFile("__desktop.ini"));
  EXPECT_EQ(slurp(folder + "tarvik.ico"), embFile("__tarvik.ico"));
  struct stat st;
  // A stat that fails is the wanted result: no replacement header may be left in the host folder.
  EXPECT_NE(::stat((folder + "demo.img.new").c_str(), &st), 0);
  bool ro = false, hidden = false;
  // The drive emulation takes Windows paths; E: is the host folder that the plain file checks
  // above read directly.
  ASSERT_TRUE(host.fs->getAttributes(S("E:\\Tarvik Images\\demo.img\\tarvik.ico"), &ro, &hidden));
  EXPECT_TRUE(hidden);
  ASSERT_TRUE(host.fs->getAttributes(S("E:\\Tarvik Images\\demo.img"), &ro, &hidden));
  EXPECT_TRUE(ro);
  checkReadBack(f, w);
}

// The header as the writer leaves it after each step.
TEST(ImageWriter, HeaderRecordsStreamsAsTheyAreCreatedAndFinished) {
  HostDrive host;
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  Ref<ImageWriter> w = f->createImage(S("order.img"), false);
  ASSERT_TRUE(w);
  std::string folder = host.folder + "/Tarvik Images/order.img/";
  struct stat st;
  EXPECT_EQ(::stat((folder + "desktop.ini").c_str(), &st), 0);
  EXPECT_NE(::stat((folder + "order.img").c_str(), &st), 0);  // no header before a stream

  Ref<ImageStreamWriter> a = w->createStream(100, 3), b = w->createStream(200, 1);
  ASSERT_TRUE(a && b);
  // Opened while both streams are still being written: the header already lists them in creation
  // order, with length 0 and the flag set.
  Ref<ImageReader> r = f->openImage(S("order.img"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->streamCount(), 2u);
  EXPECT_EQ(r->header()->stream(0)->length, 0u);
  EXPECT_TRUE(r->header()->stream(0)->flag);
  ASSERT_EQ(a->write("abc", 3), 3u);
  ASSERT_EQ(b->write("defg", 4), 4u);
  b->markComplete();
  // Closing B moves it to the front of the list: it was created second but stands at index 0 from
  // now on, with start 200 and length 4.
  EXPECT_TRUE(b->close());  // B finishes first
  a = nullptr;              // A is released unmarked
  // A new reader is opened to see the header as both streams have left it.
  r = f->openImage(S("order.img"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->streamCount(), 2u);
  Ref<StreamDescriptor> first = r->header()->stream(0), second = r->header()->stream(1);
  EXPECT_EQ(first->start, 200u);
  EXPECT_EQ(first->length, 4u);
  EXPECT_FALSE(first->flag);
  EXPECT_EQ(first->streamType, 5u);  // kind 1 as type 5
  EXPECT_EQ(second->start, 100u);
  EXPECT_EQ(second->length, 3u);
  EXPECT_TRUE(second->flag);  // released without markComplete: the flag record stays
  EXPECT_EQ(second->streamType, 6u);  // kind 3 as type 6
  // Several kinds share a stored type: 0, 1 and 5 all become 5, so reading an image cannot tell
  // them apart.
  EXPECT_EQ(ImageWriter::typeOfKind(0), 5u);
  EXPECT_EQ(ImageWriter::typeOfKind(5), 5u);
  EXPECT_EQ(ImageWriter::typeOfKind(2), 1u);
  EXPECT_EQ(ImageWriter::typeOfKind(4), 4u);
  EXPECT_TRUE(r->descriptor()->hasFlaggedStream());
}

TEST(ImageWriter, WithoutTheEmbeddedFilesTheFolderIsStillMade) {
  HostDrive host;
  TempDir empty("emb");
  std::string old = std::getenv("TARVIK_EMB") ? std::getenv("TARVIK_EMB") : "";
  ::setenv("TARVIK_EMB", empty.path.c_str(), 1);
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  // Factory and image are both created while the variable names the empty folder, so neither
  // desktop.ini nor the icon can be found there.
  Ref<ImageWriter> w = f->createImage(S("bare.img"), true);  // compression is refused: stored plain
  ::setenv("TARVIK_EMB", old.c_str(), 1);
  ASSERT_TRUE(w);
  Ref<ImageStreamWriter> s = w->createStream(0, 2);
  ASSERT_TRUE(s && s->write("x", 1) == 1 && s->close());
  std::string folder = host.folder + "/Tarvik Images/bare.img/";
  struct stat st;
  EXPECT_NE(::stat((folder + "desktop.ini").c_str(), &st), 0);
  EXPECT_EQ(::stat((folder + "bare.img").c_str(), &st), 0);
  Ref<ImageReader> r = f->openImage(S("bare.img"));
  ASSERT_TRUE(r);
  // Although compression was asked for, the stream lists no filter, so a reader takes its bytes as
  // they are.
  EXPECT_TRUE(r->header()->stream(0)->filters.empty());
}

TEST(ImageStreamReader, ProbesTheFirstBlocksWithoutConsumingThem) {
  HostDrive host;
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  FatDisk disk("probe", 40);
  ASSERT_TRUE(disk.ok);
  Ref<FaultBlockDev> part = disk.partition(false);
  Ref<ImageWriter> w = f->createImage(S("probe.img"), false);
  // The device is already the partition, so stream block 0 must be its sector 0. The explicit
  // offset 0 says so, while 2048 is only recorded as the start; the default offset would begin
  // reading at sector 2048 of the partition.
  std::string fatStream = writeStream(w, Ref<BlockDev>(part), rangesOf({{0, 63}}), 2048, 2, true, 0);
  std::string zeroStream = writeStream(w, Ref<BlockDev>(MemBlockDev::create(512, 100)),
                                       rangesOf({{0, 20}}), 0, 1);
  ASSERT_FALSE(fatStream.empty());
  Ref<ImageReader> r = f->openImage(S("probe.img"));
  ASSERT_TRUE(r);
  Ref<ImageStreamReader> s = r->openStream(0);
  // The file system questions come before the stream is read, so a probe that kept its bytes would
  // show in the comparison with fatStream below.
  EXPECT_EQ(s->fsType(), static_cast<u32>(FileSystemType::kFAT32));
  EXPECT_EQ(s->fsUnitSize(), 512u);
  // mkfs.vfat was given the size in 1024-byte blocks, which rounds down to an even number of
  // sectors. For 40 MiB that is 81920 - 2048 = 79872.
  EXPECT_EQ(s->fsTotalUnits(), disk.sectors / 2 * 2);  // the volume's sectors, not its clusters
  // A FAT label field is 11 characters padded with spaces, so only the 8 characters of the name
  // are compared.
  EXPECT_EQ(text(s->fsLabel()).substr(0, 8), "STOREFAT");
  EXPECT_EQ(s->fsSerial().size(), 4u);
  EXPECT_EQ(readAll(Ref<InStrm>(s)), fatStream);  // the probe consumed nothing
  Ref<ImageStreamReader> z = r->openStream(1);
  EXPECT_EQ(z->fsType(), 0xFFFFFFFFu);
  EXPECT_EQ(z->fsUnitSize(), 512u);
  EXPECT_EQ(text(z->fsLabel()), "RAW");
  EXPECT_EQ(z->fsTotalUnits(), 20u);
  EXPECT_FALSE(r->openStream(2));  // past the end, without a message
}

}  // namespace

namespace {

// The store is file-level: an image folder goes onto volumes of 4096-byte sectors as well.
TEST(ImageFolder, OnVolumesOf4096ByteSectors) {
  fattest::Image fat("fat4k");
  ASSERT_TRUE(fat.create(64 << 20));
  ASSERT_TRUE(fat.mkfs({"-S", "4096", "-s", "1"}));
  ntfstest::Image ntfs("ntfs4k", 32, 4096, 4096);
  ASSERT_TRUE(ntfs.ok);
  for (const std::string& path : {fat.path, ntfs.path}) {
    Written w;
    {
      Ref<FileBlockDev> dev = FileBlockDev::create(S(path.c_str()), true, 4096);
      Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(Ref<BlockDev>(dev), true);
      ASSERT_TRUE(f->store()) << path;
      // The unit matters to callers: 64 MiB is only 16384 sectors of 4096 bytes but 131072 units
      // of 512, so a count in the volume's own sectors would fail on the FAT image.
      EXPECT_GT(f->store()->freeSectors(), 60000u) << path;  // counted in 512-byte units
      w = writeDemo(f);
    }
    Ref<FileBlockDev> dev = FileBlockDev::create(S(path.c_str()), false, 4096);
    checkReadBack(FSImageAccessorFactory::create(Ref<BlockDev>(dev), false), w);
  }
  std::string why;
  // Both checks wait until the loop has ended and its devices and mounts are gone.
  EXPECT_TRUE(fat.fsckClean(&why)) << why;
  EXPECT_TRUE(ntfs.clean(&why)) << why;
}

}  // namespace
