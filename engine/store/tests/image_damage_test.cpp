// Image folders that went wrong: header rewrites cut short at every sector, and damaged folders
// that the reader must refuse plainly without writing anything.
#include <filesystem>
#include <set>

#include "store_test_util.h"
#include "svc/disk/forwarder.h"

using namespace storetest;

namespace {

// The steps of a small backup through a writer with a fixed seed, so that every run writes the
// same sectors: stream A written and finished, then stream B written and finished.
struct Run {
  // extra finished streams make the header larger (on NTFS: too large to share its record).
  static void toBeforeLastRewrite(const Ref<ImageStore>& store, Ref<ImageWriter>* w,
                                  Ref<ImageStreamWriter>* b, u32 extra) {
    *w = ImageWriter::create(store, S(kImageFolder), S("cut.img"), false, 1234);
    ASSERT_TRUE(*w);
    for (u32 i = 0; i < extra; ++i) {
      Ref<ImageStreamWriter> x = (*w)->createStream(1000 + i, 2);
      ASSERT_TRUE(x && x->write("extra", 5) == 5);
      x->markComplete();
      ASSERT_TRUE(x->close());
    }
    Ref<ImageStreamWriter> a = (*w)->createStream(0, 0);
    ASSERT_TRUE(a && a->write("first stream", 12) == 12);
    a->markComplete();
    ASSERT_TRUE(a->close());
    *b = (*w)->createStream(63, 2);
    ASSERT_TRUE(*b && (*b)->write("second stream", 13) == 13);
    (*b)->markComplete();
  }
};

// The header after reopening: "old" (B listed unfinished), "new" (B finished) or what went wrong.
std::string stateOf(const Ref<ImageStore>& store, u32 extra) {
  Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(store);
  Ref<ImageReader> r = f->openImage(S("cut.img"));
  if (!r) return "no header";
  Ref<ImageHeader> h = r->header();
  if (h->streamCount() != extra + 2) return "streams: " + std::to_string(h->streamCount());
  for (u32 i = 0; i < extra; ++i) {
    Ref<StreamDescriptor> x = h->findStream(1000 + i, 1);
    if (!x || x->flag || x->length != 5) return "extra stream lost";
  }
  // A finished stream moves to the end; one only created carries no start or type yet.
  Ref<StreamDescriptor> a = h->findStream(0, 5), b;
  for (u32 i = 0; i < h->streamCount(); ++i)
    if (h->stream(i)->start < 1000 && h->stream(i) != a) b = h->stream(i);
  if (!a || a->flag || a->length != 12) return "stream A lost";
  if (!b) return "stream B lost";
  if (b->flag && b->length == 0 && b->start == 0) return "old";
  if (!b->flag && b->length == 13 && b->start == 63 && b->streamType == 1) return "new";
  return "mixed";
}

// Fails every write request from the budget's end on, whole (a medium that stops taking
// writes); counts requests, not sectors.
class CallBudgetDev : public BlockDevForwarder {
 public:
  explicit CallBudgetDev(const Ref<BlockDev>& base) : BlockDevForwarder(base) {}
  u32 write(u64 lba, u32 count, const void* buf) override {
    if (budget_ && calls_ >= budget_) return 0;
    ++calls_;
    return base_->write(lba, count, buf);
  }
  u32 writeMem(u64 lba, u32 count, u32 offset) override {
    if (budget_ && calls_ >= budget_) return 0;
    ++calls_;
    return base_->writeMem(lba, count, offset);
  }
  u64 calls_ = 0, budget_ = 0;
};

// Cuts the last header rewrite after every sector (bySector) or after every write request.
template <class MakeStore>
void sweep(const std::string& pristine, const std::string& work, bool bySector, u32 extra,
           MakeStore makeStore) {
  // One run on a fresh copy: the steps up to the last rewrite, then the rewrite with the medium
  // failing after k more sectors or requests (all ones: never). Answers what was written before
  // the rewrite and in all.
  auto once = [&](u64 k, u64* before, u64* after) {
    std::filesystem::copy_file(pristine, work, std::filesystem::copy_options::overwrite_existing);
    Ref<FaultBlockDev> dev = fileDevice(work, true);
    Ref<CallBudgetDev> calls(new CallBudgetDev(Ref<BlockDev>(dev)));
    Ref<ImageStore> store = makeStore(Ref<BlockDev>(calls));
    ASSERT_TRUE(store);
    Ref<ImageWriter> w;
    Ref<ImageStreamWriter> b;
    Run::toBeforeLastRewrite(store, &w, &b, extra);
    auto written = [&] { return bySector ? dev->sectorsWritten() : calls->calls_; };
    *before = written();
    if (k != ~u64{0} && bySector) dev->setWriteBudget(*before + k);
    if (k != ~u64{0} && !bySector) calls->budget_ = *before + k;
    bool closed = b->close();
    if (k == ~u64{0}) {
      ASSERT_TRUE(closed);
    }
    *after = written();
  };
  u64 before = 0, after = 0;
  once(~u64{0}, &before, &after);  // a clean run tells how much the last rewrite writes
  ASSERT_GT(after, before);
  u32 olds = 0, news = 0;
  for (u64 k = 0; k <= after - before; ++k) {
    u64 b0 = 0, b1 = 0;
    once(k, &b0, &b1);
    ASSERT_EQ(b0, before);
    Ref<FaultBlockDev> dev = fileDevice(work, false);
    std::string state = stateOf(makeStore(Ref<BlockDev>(dev)), extra);
    EXPECT_TRUE(state == "old" || state == "new") << "cut after " << k << " sectors: " << state;
    (state == "old" ? olds : news) += 1;
  }
  EXPECT_GT(olds, 0u);
  EXPECT_GT(news, 0u);  // the last cut point leaves everything written
}

TEST(HeaderRewrite, CutAtAnySectorOnFatLeavesTheOldOrTheNewHeader) {
  fattest::Image img("pristine");
  ASSERT_TRUE(img.create(8 << 20));
  ASSERT_TRUE(img.mkfs({"-n", "CUT"}));
  std::string work = img.path + ".work";
  sweep(img.path, work, true, 0, [](const Ref<BlockDev>& d) -> Ref<ImageStore> {
    return fatStore(d, true);
  });
  std::filesystem::remove(work);
}

// The NTFS driver writes a file record (two sectors or more) in one request and keeps no
// journal: a request cut in half leaves a record that no longer reads, which no order of the
// store's steps can prevent. The medium here fails whole requests.
TEST(HeaderRewrite, CutAtAnyWriteOnNtfsLeavesTheOldOrTheNewHeader) {
  ntfstest::Image img("pristine", 8);
  ASSERT_TRUE(img.ok);
  std::string work = img.path + ".work";
  // Small headers are renamed into place; larger ones (kept in the file's record) are copied.
  for (u32 extra : {0u, 12u}) {
    sweep(img.path, work, false, extra, [](const Ref<BlockDev>& d) -> Ref<ImageStore> {
      return ntfsStore(d, true);
    });
  }
  std::filesystem::remove(work);
}

// ---- Damaged folders -----------------------------------------------------------------------------

// A host-folder image "bad.img" with one stream, damaged by each case in turn.
class DamagedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
    Ref<ImageWriter> w = factory->createImage(S("bad.img"), false);
    ASSERT_TRUE(w);
    data = writeStream(w, Ref<BlockDev>(patternDevice(512, 600, 0, 599)), rangesOf({{0, 599}}), 0, 2);
    ASSERT_FALSE(data.empty());
    stream = host.folder + "/Tarvik Images/bad.img/" + text(w->header()->stream(0)->name);
    header = host.folder + "/Tarvik Images/bad.img/bad.img";
  }
  // Writes a header file whose only stream file name is given.
  void headerNaming(const char* name) {
    Ref<ImageHeader> h = ImageHeader::create(S("bad.img"), S("Tarvik"), S(""));
    Ref<StreamDescriptor> d = StreamDescriptor::create(S(name));
    d->length = 10;
    h->addStream(d);
    Ref<MemOutStrm> out = MemOutStrm::create();
    ASSERT_TRUE(h->write(Ref<OutStrm>(out)));
    std::vector<u8> b = out->bytes();
    std::ofstream(header, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::set<std::string> files() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host.folder))
      out.insert(e.path().string());
    return out;
  }
  HostDrive host;
  Ref<ImageAccessorFactoryW32> factory;
  std::string data, stream, header;
};

TEST_F(DamagedFolder, IntactItReadsWhole) {
  Ref<ImageReader> r = factory->openImage(S("bad.img"));
  ASSERT_TRUE(r);
  Ref<ImageStreamReader> s = r->openStream(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(readAll(Ref<InStrm>(s)), data);
  EXPECT_FALSE(s->failed());
}

TEST_F(DamagedFolder, MissingHeaderGivesNoImage) {
  std::filesystem::remove(header);
  EXPECT_FALSE(factory->openImage(S("bad.img")));
  EXPECT_EQ(listImagesIn(factory->store())->count(), 0u);
}

TEST_F(DamagedFolder, MissingStreamFileGivesNoStream) {
  std::filesystem::remove(stream);
  Ref<ImageReader> r = factory->openImage(S("bad.img"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->openStream(0));
}

TEST_F(DamagedFolder, ShortStreamFileIsReportedFailed) {
  std::filesystem::resize_file(stream, data.size() / 2);
  Ref<ImageStreamReader> s = factory->openImage(S("bad.img"))->openStream(0);
  ASSERT_TRUE(s);
  bool finished = true;
  decodeStream(s, &finished);
  EXPECT_TRUE(s->failed());
  EXPECT_FALSE(finished);
}

TEST_F(DamagedFolder, HeadersNamingPathsAreRefused) {
  for (const char* name : {"../x", "a/b", "a\\b", "..", "", "12345678A", "1.2.3"}) {
    headerNaming(name);
    std::set<std::string> before = files();
    EXPECT_FALSE(factory->openImage(S("bad.img"))) << name;
    EXPECT_EQ(files(), before) << name;
  }
  headerNaming("ABC");  // a name the writer makes: the header reads, the file is missing
  Ref<ImageReader> r = factory->openImage(S("bad.img"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->openStream(0));
}

TEST_F(DamagedFolder, AHeaderLargerThanAnyWriterMakesIsRefused) {
  std::string valid = slurp(header);
  // Unknown records that a reader would skip, past the size a writer can reach.
  std::string big = valid;
  std::string rec(8 + 60000, '\0');
  rec[0] = 9;  // tag 9: unknown
  rec[4] = static_cast<char>(60000 & 0xFF);
  rec[5] = static_cast<char>(60000 >> 8);
  while (big.size() <= ImageReader::kMaxHeaderBytes) big += rec;
  std::ofstream(header, std::ios::binary | std::ios::trunc) << big;
  EXPECT_FALSE(factory->openImage(S("bad.img")));
  // Below the cap the same records are passed over.
  std::ofstream(header, std::ios::binary | std::ios::trunc) << valid + rec + rec;
  EXPECT_TRUE(factory->openImage(S("bad.img")));
}

TEST_F(DamagedFolder, GarbageHeadersAreRefused) {
  for (const std::string& bytes : {std::string(), std::string("IMGC"), std::string("IMGX\1\0\0\0"),
                                   std::string("IMGC\1\0\0\0\5\0\0\0\0\0\0\0", 16),
                                   std::string("IMGC\1\0\0\0\0\0\0\0\377\377\377\377", 16)}) {
    std::ofstream(header, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(factory->openImage(S("bad.img"))) << bytes.size();
  }
}

TEST_F(DamagedFolder, ImageNamesThatAreNoSingleComponentAreRefused) {
  std::set<std::string> before = files();
  for (const std::string& n : {std::string("../bad.img"), std::string("a/b"), std::string("a\\b"),
                               std::string("."), std::string(".."), std::string(""),
                               std::string("x\x01.img"), std::string(300, 'a')}) {
    EXPECT_FALSE(factory->openImage(S(n.c_str()))) << n;
    EXPECT_FALSE(factory->createImage(S(n.c_str()), false)) << n;
    EXPECT_FALSE(ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive)->openImage(S(n.c_str())));
  }
  EXPECT_FALSE(factory->openImage(nullptr));
  EXPECT_EQ(files(), before);
}

TEST(DamagedFolderFat, ReadingDamagedImagesWritesNothing) {
  FatDisk disk("damaged", 40);
  ASSERT_TRUE(disk.ok);
  {
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(disk.partition(), true);
    Ref<ImageWriter> w = f->createImage(S("x.img"), false);
    ASSERT_FALSE(writeStream(w, Ref<BlockDev>(patternDevice(512, 100, 0, 99)), rangesOf({{0, 99}}), 0, 2)
                     .empty());
  }
  // A missing stream file: deleted with mtools.
  Ref<FaultBlockDev> dev = disk.partition(false);
  Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(dev, false);
  Ref<ImageReader> r = f->openImage(S("x.img"));
  ASSERT_TRUE(r);
  std::string name = text(r->header()->stream(0)->name);
  r = nullptr;
  f = nullptr;
  dev = nullptr;
  std::string out;
  ASSERT_EQ(fattest::run({"/usr/bin/mdel", "-i", disk.img.mtoolsDrive(disk.byteOffset()),
                          "::/Tarvik Images/x.img/" + name},
                         &out, {"MTOOLS_SKIP_CHECK=1"}),
            0)
      << out;
  dev = disk.partition(true);  // writable underneath: nothing may be written all the same
  f = FSImageAccessorFactory::create(dev, false);
  r = f->openImage(S("x.img"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->openStream(0));
  EXPECT_FALSE(f->openImage(S("y.img")));
  EXPECT_EQ(listImagesIn(f->store())->count(), 1u);
  r = nullptr;
  f = nullptr;
  EXPECT_EQ(dev->sectorsWritten(), 0u);
}

}  // namespace
