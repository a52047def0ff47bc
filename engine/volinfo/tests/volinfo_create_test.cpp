// VolumeInfo::create: the probe on a thread of its own over a read-only view, its time limit,
// and the log it sends to "lumora.log".
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "basekit/basekit.h"
#include "engine/base/logger.h"
#include "engine/volinfo/volumedata.h"
#include "engine/volinfo/volumeinfo.h"
#include "fat_test_util.h"
#include "svc/disk/devices.h"

namespace {

// A device whose reads wait until the test opens the gate; it tells when it is released.
class GatedDev : public BlockDevBase {
 public:
  GatedDev(const Ref<Sem>& gate, const Ref<Sem>& gone) : gate_(gate), gone_(gone) {}
  ~GatedDev() override { gone_->post(); }
  u32 blockSize() override { return 512; }
  u64 blockCount() override { return 8192; }
  u32 read(u64, u32 count, void* buf) override {
    entered_->post();
    gate_->wait();
    gate_->post();
    std::memset(buf, 0, count * 512u);
    return count;
  }
  u32 write(u64, u32, const void*) override { return 0; }
  Ref<Sem> entered_ = Sem::create();

 private:
  Ref<Sem> gate_, gone_;
};

std::string logText() {
  std::ifstream in(std::string(Settings::rootFolder()->chars()) + "/logs/lumora.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VolInfoCreate, ProbesAReadOnlyViewOnItsOwnThread) {
  fattest::Image img("create");
  ASSERT_TRUE(img.create(16ull << 20));
  ASSERT_TRUE(img.mkfs({"-F", "16", "-n", "THREADED"}));
  Ref<FileBlockDev> file = FileBlockDev::create(S(img.path.c_str()), true, 512);
  ASSERT_TRUE(file);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(Ref<BlockDev>(file));
  Ref<VolumeInfo> info = VolumeInfo::create(Ref<BlockDev>(dev));
  ASSERT_TRUE(info);
  EXPECT_EQ(std::string(info->label()->chars()), "THREADED");
  EXPECT_EQ(std::string(info->fileSystemName()->chars()), "FAT16");
  EXPECT_EQ(info->writeSupport(), 0u);
  info = nullptr;
  EXPECT_EQ(dev->sectorsWritten(), 0u);
}

// The disk model's volume data, filled the way its probe hook is answered.
struct Data {
  Ref<String> label, fileSystemName;
  u32 writeSupport = 3, readSupport = 3;
  u64 freeSpace = 0;
  bool dirty = false;
};

TEST(VolInfoCreate, FillsVolumeData) {
  fattest::Image img("data");
  ASSERT_TRUE(img.create(16ull << 20));
  ASSERT_TRUE(img.mkfs({"-F", "16", "-n", "DATA"}));
  Ref<BlockDev> dev = fattest::openDev(img.path, false, 512);
  Data d;
  ASSERT_TRUE(fillVolumeData(dev, &d));
  EXPECT_EQ(std::string(d.label->chars()), "DATA");
  EXPECT_EQ(std::string(d.fileSystemName->chars()), "FAT16");
  EXPECT_EQ(d.readSupport, 0u);
  EXPECT_EQ(d.writeSupport, 0u);
  EXPECT_GT(d.freeSpace, 0u);
  EXPECT_FALSE(d.dirty);
  Data none;
  EXPECT_FALSE(fillVolumeData(nullptr, &none));
  EXPECT_FALSE(none.label);
  EXPECT_EQ(none.readSupport, 3u);
}

TEST(VolInfoCreate, AProbeThatHangsGivesNullAndAWarning) {
  Ref<Sem> gate = Sem::create(), gone = Sem::create();
  Ref<GatedDev> dev = makeRef<GatedDev>(gate, gone);
  ASSERT_TRUE(dev);
  Ref<Sem> entered = dev->entered_;
  const u32 level = Logger::level();
  Logger::setLevel(kLogWarning);
  Clock::setScale(1000);
  Ref<VolumeInfo> info = VolumeInfo::create(Ref<BlockDev>(dev));
  Clock::setScale(1);
  Logger::setLevel(level);
  EXPECT_FALSE(info);
  // The probe is still under way: it reaches the device even after the caller gave up.
  EXPECT_TRUE(entered->wait(30000));
  EXPECT_NE(logText().find("WARNING] Creation of VolumeInfo probably failed"), std::string::npos)
      << logText();
  // The probe goes on holding its device; once it may end, it lets go of everything.
  dev = nullptr;
  gate->post();
  EXPECT_TRUE(gone->wait(30000));
}

}  // namespace
