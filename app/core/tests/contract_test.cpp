// What the controller relies on of lib.textio and lib.lumora, checked against the real
// libraries: the log's printer formats and line ends, lines read up to CR LF or CR, the number
// conversions of the option fields and the service names, and the engine's answers to a job it
// cannot do (a code with the top bit set, which the controller turns into the error dialog, and
// the targets left as they were).
#include <unistd.h>

#include "engine/copy/CopySource.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "fakes.h"
#include "fat_test_util.h"
#include "fixtures.h"
#include "scanfixture.h"
#include "textio/charprinter.h"
#include "textio/charreader.h"
#include "textio/charwriter.h"
#include "textio/strconv.h"

namespace {

constexpr u32 kFatalBit = 0x80000000u;  // the job cannot continue

std::string printed(const std::function<void(const Ref<CharPrinter>&)>& f) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  f(CharPrinter::create(CharWriter::create(Ref<OutStrm>(out))));
  std::vector<u8> b = out->bytes();
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(TextContract, ThePrintersFormatsHoldForOneItemAndLinesEndInCrLf) {
  EXPECT_EQ(printed([](const Ref<CharPrinter>& p) { p->hex()->print(u32{255})->print(u32{255})->newline(); }),
            "FF255\r\n");
  EXPECT_EQ(printed([](const Ref<CharPrinter>& p) { p->width(4)->print(u32{7})->print(u32{7}); }), "00077");
  EXPECT_EQ(printed([](const Ref<CharPrinter>& p) { p->width(5)->print("ab")->print("|"); }), "ab   |");
  EXPECT_EQ(printed([](const Ref<CharPrinter>& p) { p->hex()->print(u64{0x1234567890ull})->print(i32{-5}); }),
            "1234567890-5");
}

TEST(TextContract, NumbersToTextAndBack) {
  EXPECT_EQ(text(StrConv::str(u32{0})), "0");
  EXPECT_EQ(text(StrConv::str(i64{-42})), "-42");
  EXPECT_EQ(text(StrConv::str(u32{0xBEEF}, 16)), "BEEF");
  EXPECT_FALSE(StrConv::str(u32{5}, 17));
  EXPECT_FALSE(StrConv::str(u32{5}, 1));
  // u32: set to 0 first and 0 on failure; u64: unchanged on failure (77 here).
  struct Row {
    const char* text;
    bool ok32;
    u32 value32;
    bool ok64;
    u64 value64;
  } rows[] = {
      {"", true, 0, true, 0},           {"0x1F", true, 31, true, 31}, {"0X1f", true, 31, true, 31},
      {"0o17", true, 15, true, 15},     {"0b101", true, 5, true, 5},  {"4096", true, 4096, true, 4096},
      {"12a", false, 0, false, 77},     {"4294967296", false, 0, true, 4294967296ull},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    u32 v = 77;
    EXPECT_EQ(StrConv::num(S(r.text), &v), r.ok32);
    EXPECT_EQ(v, r.value32);
    u64 w = 77;
    EXPECT_EQ(StrConv::num(S(r.text), &w), r.ok64);
    EXPECT_EQ(w, r.value64);
  }
  u64 big = 0;
  EXPECT_TRUE(StrConv::num(S("0xFFFFFFFFFFFFFFFF"), &big));
  EXPECT_EQ(big, ~u64{0});
  big = 9;
  EXPECT_FALSE(StrConv::num(S("18446744073709551616"), &big));
  EXPECT_EQ(big, 9u);
}

TEST(TextContract, LinesAreReadWithoutTheirEndsAndNullAtTheEnd) {
  const char data[] = "IDE000 a.img\r\nSCSI010 b.img\rlast";
  Ref<CharReader> r = CharReader::create(Ref<InStrm>(MemInStrm::create(data, sizeof data - 1)));
  EXPECT_EQ(text(r->readLine()), "IDE000 a.img");
  EXPECT_EQ(text(r->readLine()), "SCSI010 b.img");
  EXPECT_EQ(text(r->readLine()), "last");
  EXPECT_FALSE(r->readLine());
}

// The engine's jobs that cannot be done: the code has the top bit set, and a target is left as
// it was.
class EngineContract : public ::testing::Test {
 protected:
  static Ref<Medium> whole(const std::string& path, bool writable) {
    Ref<FileBlockDev> d = FileBlockDev::create(S(path.c_str()), writable);
    return d ? makeRef<Medium>(Ref<BlockDev>(d), 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr) : nullptr;
  }
  static Ref<TList<Ref<Medium>>> one(const Ref<Medium>& m) {
    Ref<TList<Ref<Medium>>> l = TList<Ref<Medium>>::create();
    l->append(m);
    return l;
  }
  // Runs the job to its end (a bound, not a measure); its code.
  static u32 run(const Ref<CopyTask>& t) {
    if (t->errorCode() & kFatalBit) return t->errorCode();  // refused at set-up: never started
    t->start();
    for (u32 i = 0; i < 60000 && !t->isFinished(); ++i) ::usleep(1000);
    EXPECT_TRUE(t->isFinished());
    return t->errorCode();
  }
  static bool allZero(const std::string& path) {
    std::string b = fattest::readHostBytes(path, 0, 1 << 20);
    return !b.empty() && b.find_first_not_of('\0') == std::string::npos;
  }
  fx::TempFile source{"source"}, target{"target"};
};

TEST_F(EngineContract, ABackupOntoAVolumeWithoutAFileSystemFailsAndWritesNothing) {
  ASSERT_TRUE(scanfx::makeDisk(source.path, 8192, "start=2048, type=c\n", "SRC"));
  ASSERT_TRUE(fx::makeTable(target.path, 8192, "start=2048, type=c\n"));  // no file system
  std::string before = fattest::readHostBytes(target.path, 0, 8192 * 512);
  Ref<BackupSettings> s = BackupSettings::create();
  s->setName(S("weekly"));
  s->setBufferSize(0x80000);
  Ref<CopyTask> t = ImagingCopyTask::createImage(whole(source.path, false),
                                                 one(makeRef<Medium>(whole(target.path, true)->device, 2048u, 0u, nullptr)), s);
  ASSERT_TRUE(t);
  u32 code = run(t);
  EXPECT_TRUE(code & kFatalBit) << std::hex << code;
  EXPECT_FALSE(t->copyDone());
  EXPECT_EQ(fattest::readHostBytes(target.path, 0, 8192 * 512), before);
  EXPECT_EQ(ImagingCopyTask::listImages(makeRef<Medium>(whole(target.path, false)->device, 2048u, 0u, nullptr))->count(),
            0u);
}

TEST_F(EngineContract, ARestoreOfAnImageThatIsNotThereIsRefusedAtItsSetUp) {
  ASSERT_TRUE(scanfx::makeDisk(source.path, 8192, "start=2048, type=c\n", "STORE"));
  ASSERT_TRUE(fattest::writeHostFile(target.path, ""));
  ASSERT_EQ(::truncate(target.path.c_str(), 8192 * 512), 0);
  Ref<Medium> store = makeRef<Medium>(whole(source.path, false)->device, 2048u, 0u, nullptr);
  Ref<CopySource> image(CopySourceImage::create(store, S("missing.img")));
  ASSERT_TRUE(image);
  Ref<RestoreSettings> s = RestoreSettings::create();
  s->setName(S("missing.img"));
  s->setBufferSize(0x80000);
  Ref<CopyTask> t = ImagingCopyTask::restoreImage(image, one(whole(target.path, true)), s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorRestoreSetup));
  EXPECT_EQ(run(t), static_cast<u32>(kCopyErrorRestoreSetup));
  EXPECT_TRUE(allZero(target.path));
  EXPECT_FALSE(ImagingCopyTask::analyzeAreas(store, S("missing.img")));
}
