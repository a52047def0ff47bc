// The disk speed test on a sped-up platform clock over devices that read at a set speed of
// platform time: where it reads, what it measures alone and in lock-step, its panels, and that
// one test runs at a time.
#include <atomic>
#include <mutex>

#include "dialogs_fixture.h"
#include "speedtest_internal.h"
#include "svc/hid/keys.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/dialogs/speedtest.h"
#include "ui/text_ids.h"

namespace dlgtest {
namespace {

// Reads at kibPerSecond of platform time (each transfer ends when that speed says); transfers at
// the listed blocks come back one block short. Records where it was read and its memory.
class PacedDev : public BlockDevBase {
 public:
  static constexpr u64 kNothing = ~u64{0} - 1;  // every transfer fails
  static Ref<PacedDev> create(u64 blocks, u32 kibPerSecond, u64 shortAt = ~u64{0}) {
    Ref<PacedDev> d = makeRef<PacedDev>();
    d->blocks_ = blocks;
    d->rate_ = kibPerSecond;
    d->shortAt_ = shortAt;
    return d;
  }
  u32 blockSize() override { return 512; }
  u64 blockCount() override { return blocks_; }
  u32 read(u64, u32 count, void* buf) override {
    Mem::fill8(buf, 0, count * 512);
    return count;
  }
  u32 write(u64, u32, const void*) override { return 0; }
  bool setMemory(const Ref<PMem>& mem) override {
    attached_.store(mem != nullptr);
    return BlockDevBase::setMemory(mem);
  }
  u32 readMem(u64 lba, u32 count, u32) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!reads_.size()) start_ = Clock::tick();
      reads_.push_back(lba);
      // The transfer ends when the bytes read so far take at this speed.
      bytes_ += u64{count} * 512;
      due_ = start_ + bytes_ * 1000 / (u64{rate_} * 1024);
    }
    const u64 now = Clock::tick();
    if (due_ > now) Clock::sleep(static_cast<u32>(due_ - now));
    if (shortAt_ == kNothing) return 0;
    return lba == shortAt_ ? count - 1 : count;
  }
  std::vector<u64> reads() {
    std::lock_guard<std::mutex> g(lock_);
    return reads_;
  }
  bool attached() const { return attached_.load(); }

 private:
  u64 blocks_ = 0;
  u32 rate_ = 1;
  u64 shortAt_ = 0;
  std::mutex lock_;
  std::vector<u64> reads_;
  u64 start_ = 0, bytes_ = 0, due_ = 0;
  std::atomic<bool> attached_{false};
};

Ref<Disk> diskOf(const Ref<PacedDev>& d) { return Disk::create(Ref<BlockDev>(d), S("Paced")); }

class SpeedTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    Clock::setScale(20);  // ten seconds of the test in half a real second
  }
  void TearDown() override {
    EXPECT_TRUE(waitForSpeedTest(60000));
    DialogsTest::TearDown();
  }
  // Waits for the test's end and the result panel.
  void finished() {
    ASSERT_TRUE(waitForSpeedTest(60000));
    pump();
  }
};

TEST_F(SpeedTest, ADeviceOf1024BlocksIsReadAt0256And512ThenFrom0Again) {
  Ref<PacedDev> dev = PacedDev::create(1024, 100 * 1024);
  bool error = true;
  const u32 speed = measureSpeed(Ref<BlockDev>(dev), &error);
  const std::vector<u64> reads = dev->reads();
  ASSERT_GE(reads.size(), 5u);
  EXPECT_EQ(std::vector<u64>(reads.begin(), reads.begin() + 5), (std::vector<u64>{0, 256, 512, 0, 256}));
  for (u64 lba : reads) EXPECT_NE(lba, 768u) << "the last stretch before the end is never read";
  EXPECT_FALSE(error);
  EXPECT_NEAR(speed, 100 * 1024, 100 * 1024 / 50);
  EXPECT_FALSE(dev->attached()) << "the memory is let go";
}

TEST_F(SpeedTest, ThreeDevicesOf10MiBPerSecondReadInLockStepShow30MBPerSecond) {
  // Real time here: the milliseconds that starting the workers takes on a loaded machine must
  // stay a small part of the ten seconds measured (the figures shown round to whole MB/s).
  Clock::setScale(1);
  Ref<PacedDev> devs[3] = {PacedDev::create(1 << 20, 10240), PacedDev::create(1 << 20, 10240),
                           PacedDev::create(1 << 20, 10240)};
  TArray<Ref<Disk>> disks;
  for (const Ref<PacedDev>& d : devs) disks.append(diskOf(d));
  bool error = true;
  const u32 speed = measureSpeedMulti(disks, &error);
  EXPECT_FALSE(error);
  EXPECT_NEAR(speed, 30720, 30720 / 100);
  // Lock-step: every device got the same number of transfers, and none reads once it returned.
  const size_t n = devs[0]->reads().size();
  for (const Ref<PacedDev>& d : devs) {
    EXPECT_EQ(d->reads().size(), n);
    EXPECT_FALSE(d->attached());
  }
  Clock::sleep(200);
  for (const Ref<PacedDev>& d : devs) EXPECT_EQ(d->reads().size(), n) << "the workers stopped with the test";

  // The dialog shows the total and its projections, with bars of 3/16, 1/4, 1/2 and all.
  disks = TArray<Ref<Disk>>();
  for (u32 i = 0; i < 3; ++i) disks.append(diskOf(PacedDev::create(1 << 20, 10240)));
  {
    AppLock lock;
    openMultiSpeedTest(disks, S("Disks #1, #2, #3"));
  }
  pump();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kSpeedRunning).c_str()));
  finished();
  const std::string measured = t(TextId::kSpeedMeasuredBefore) + "3" + t(TextId::kSpeedMeasuredSeveral);
  std::vector<std::string> rows;
  for (const std::string& s : texts(speedTestDialog()))
    if (s.find("MB/s") != std::string::npos) rows.push_back(s);
  ASSERT_EQ(rows.size(), 4u);
  auto figure = [](const std::string& s) { return s.substr(s.rfind(' ', s.size() - 6) + 1); };
  EXPECT_EQ(rows[0].substr(0, measured.size()), measured);
  EXPECT_EQ(figure(rows[0]), "30 MB/s");
  EXPECT_EQ(figure(rows[1]), "40 MB/s");
  EXPECT_EQ(figure(rows[2]), "80 MB/s");
  EXPECT_EQ(figure(rows[3]), "160 MB/s");
  std::vector<Ref<Comp>> bars = GuiProbe::findKind("SpeedBar");
  ASSERT_EQ(bars.size(), 4u);
  const i32 width = GuiProbe::describe(bars[3]).value;
  EXPECT_GE(width, 200);
  EXPECT_EQ(GuiProbe::describe(bars[0]).value, width * 3 / 16);
  EXPECT_EQ(GuiProbe::describe(bars[1]).value, width / 4);
  EXPECT_EQ(GuiProbe::describe(bars[2]).value, width / 2);
  EXPECT_FALSE(GuiProbe::find(t(TextId::kSpeedReadErrors).c_str()));
  EXPECT_TRUE(GuiProbe::screenshot(outPath("dialogs-speedtest.png").c_str()));
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kSpeedClose).c_str())));
  pump();
  EXPECT_FALSE(speedTestDialog()->isVisible());
}

TEST_F(SpeedTest, AShortReadShowsTheReadErrorLine) {
  Ref<PacedDev> dev = PacedDev::create(4096, 20480, 512);
  {
    AppLock lock;
    openSpeedTest(diskOf(dev), S("Speed test: #1"));
  }
  finished();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kSpeedReadErrors).c_str()));
  ASSERT_TRUE(GuiProbe::key(Key::kEscape));
  pump();
  EXPECT_FALSE(speedTestDialog()->isVisible()) << "Escape closes the result";
}

TEST_F(SpeedTest, ADeviceThatGivesNothingShowsTheNoSpeedPanel) {
  Ref<PacedDev> dead = PacedDev::create(4096, 20480, PacedDev::kNothing);
  {
    AppLock lock;
    openSpeedTest(diskOf(dead), S("Speed test: #1"));
  }
  finished();
  EXPECT_TRUE(GuiProbe::find(t(TextId::kSpeedNone1).c_str()));
}

TEST_F(SpeedTest, OneTestRunsAtATimeAndADiskListedTwiceIsReadOnce) {
  Ref<PacedDev> first = PacedDev::create(1 << 20, 10240), second = PacedDev::create(1 << 20, 10240);
  Ref<Disk> disk = diskOf(first);
  TArray<Ref<Disk>> twice;
  twice.append(disk);
  twice.append(disk);
  {
    AppLock lock;
    openMultiSpeedTest(twice, S("Disks #1"));
  }
  pump();
  EXPECT_TRUE(speedTestRunning());
  // The running dialog is modal and cannot be left; a second test asked for meanwhile is not run.
  GuiProbe::key(Key::kEscape);
  pump();
  EXPECT_TRUE(speedTestDialog()->isVisible());
  {
    AppLock lock;
    openSpeedTest(diskOf(second), S("Speed test: #2"));
  }
  finished();
  EXPECT_TRUE(second->reads().empty());
  bool oneDisk = false;
  for (const std::string& s : texts(speedTestDialog()))
    oneDisk = oneDisk || s.rfind(t(TextId::kSpeedMeasuredBefore) + "1" + t(TextId::kSpeedMeasuredOne), 0) == 0;
  EXPECT_TRUE(oneDisk) << "the disk was measured as one";
  EXPECT_FALSE(first->attached());
}

TEST_F(SpeedTest, TheRowTextAndTheFigureShareTheWidthAndANarrowWidthPadsNothing) {
  AppLock lock;
  struct Row {
    u32 kib;
    std::string figure;
  };
  const Row rows[] = {{500, " 0 MB/s"}, {512, " 1 MB/s"}, {30720, " 30 MB/s"},
                      {4096000, std::string(" ").append(utf8(formatGrouped(4000))).append(" MB/s")}};
  for (const Row& r : rows) {
    Ref<Label> l = makeSpeedLabel(S("Row"), r.kib, 200);
    const std::string s = utf8(l->text());
    EXPECT_EQ(s.substr(s.size() - r.figure.size()), r.figure) << r.kib;
    EXPECT_EQ(fontBold()->width(l->text()), 200u);
  }
  // A row text wider than the width: the figure follows it at once.
  Ref<Label> wide = makeSpeedLabel(S("A row text far wider than the label it stands in"), 30720, 20);
  EXPECT_EQ(utf8(wide->text()), "A row text far wider than the label it stands in 30 MB/s");
}

}  // namespace
}  // namespace dlgtest
