// The driver programs as the device manager starts them: separate processes that publish the
// devices of their kind and say when each controller is ready.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "drivers/devicenames.h"
#include "drivertesting.h"
#include "svc/disk/devices.h"
#include "svc/hwbus/deviceclient.h"
#include "svc/launch/binary.h"

namespace {
// The limit given to the waits on driver processes, which need real time to start and to end.
constexpr u32 kRealWait = 20000;
}

// All driver programs run side by side over one folder with one image per kind. The test writes no
// map, so each driver has to pick its devices by the image names.
TEST(DriverProgram, EachDriverPublishesTheImagesOfItsOwnKind) {
  drvtest::Sandbox box;
  const char* images[] = {"IDE010", "SCSI020", "FW1BD2", "AHCI030"};
  for (const char* n : images) box.image(n, 1 << 20);
  for (u32 k = 0; k < kDriverKindCount; ++k) {
    const DriverKindInfo& info = driverKindInfo(static_cast<DriverKind>(k));
    ASSERT_NE(box.start(info.program), 0u) << info.program;
  }
  // The digit is the controller in the image name: FW1BD2 lies on controller 1, so the service to
  // wait for is FW1, not FW0.
  const char* services[] = {"IDE0", "SCSI0", "FW1", "AHCI0"};
  for (const char* s : services) EXPECT_TRUE(drvtest::Sandbox::waitReady(s, kRealWait)) << s;
  for (const char* n : images) {
    // The lookup comes after the waits, since a device asked for before its driver is ready may
    // not be published yet.
    Ref<BlockDev> d = BlockDev::create(S(n));
    ASSERT_TRUE(d) << n;
    EXPECT_EQ(d->blockCount(), 2048u);
    EXPECT_EQ(d->blockSize(), 512u);
    EXPECT_STREQ(d->name()->chars(), std::string(n).append(".img").c_str());
    EXPECT_STREQ(d->vendor()->chars(), "Tarvik");
  }
  EXPECT_FALSE(DeviceClient::create(S("AHCI1"), 0)) << "no controller without devices";
  EXPECT_STREQ(BlockDev::create(S("FW1BD2"))->controller()->chars(), "1394 1");
}

TEST(DriverProgram, TheDevicesAreWrittenThroughTheService) {
  drvtest::Sandbox box;
  std::string path = box.image("AHCI000", 1 << 20);
  // Two device names lead to the same image, the second one read-only. What is written through
  // AHCI000 can therefore be read back through AHCI010, which shows that it reached the shared
  // file and not just one device.
  box.writeMap("AHCI000 disks/AHCI000.img\nAHCI010 disks/AHCI000.img ro\n");
  ASSERT_NE(box.start("svc.ahcidrv"), 0u);
  ASSERT_TRUE(drvtest::Sandbox::waitReady("AHCI0", kRealWait));
  Ref<BlockDev> rw = BlockDev::create(S("AHCI000"));
  Ref<BlockDev> ro = BlockDev::create(S("AHCI010"));
  ASSERT_TRUE(rw && ro);
  u8 block[512];
  // The product is cut to a byte, so the pattern wraps: index 36 gives 252 and index 37 gives 3.
  for (u32 i = 0; i < 512; ++i) block[i] = static_cast<u8>(i * 7);
  EXPECT_EQ(rw->write(5, 1, block), 1u);
  EXPECT_EQ(ro->write(6, 1, block), 0u) << "a read-only line is never written";
  u8 back[512] = {};
  EXPECT_EQ(ro->read(5, 1, back), 1u);
  EXPECT_EQ(std::memcmp(back, block, 512), 0);
  std::string log = box.log("svc.ahcidrv.log");
  EXPECT_NE(log.find("AHCI000: " + path + ", 2048 blocks of 512 bytes, writable"), std::string::npos) << log;
  EXPECT_NE(log.find("AHCI010: " + path + ", 2048 blocks of 512 bytes, read-only: read-only in the device map"),
            std::string::npos)
      << log;
}

TEST(DriverProgram, ADriverWithoutDevicesEndsAtOnce) {
  drvtest::Sandbox box;
  box.image("IDE000", 1 << 20);
  // The only image is of the IDE kind, which leaves the SCSI driver nothing to serve.
  u32 id = box.start("svc.scsidrv");
  ASSERT_NE(id, 0u);
  // Starts at -1 so that the 0 expected below can only come from the wait.
  i32 code = -1;
  EXPECT_TRUE(Binary::wait(id, 100000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(box.log("svc.scsidrv.log").find("no devices of this driver"), std::string::npos);
}

TEST(DriverProgram, ADeviceThatDoesNotOpenIsLeftOutAndTheOthersArePublished) {
  drvtest::Sandbox box;
  box.image("IDE000", 1 << 20);
  // Three lines with three outcomes: the first opens, the second has a valid name but no file
  // behind it, and the third fails as a name, so it is reported by its line number. The two bad
  // lines must not keep IDE000 from being served.
  box.writeMap("IDE000 disks/IDE000.img\nIDE001 nothing.img\nIDE999 x.img\n");
  ASSERT_NE(box.start("svc.atadrv"), 0u);
  ASSERT_TRUE(drvtest::Sandbox::waitReady("IDE0", kRealWait));
  EXPECT_TRUE(BlockDev::create(S("IDE000")));
  EXPECT_FALSE(BlockDev::create(S("IDE001")));
  std::string log = box.log("svc.atadrv.log");
  EXPECT_NE(log.find("IDE001: cannot see " + box.root + "/nothing.img"), std::string::npos) << log;
  EXPECT_NE(log.find("device map: line 3: IDE999 is not a device name"), std::string::npos) << log;
}

TEST(DriverProgram, ANameServedElsewhereStaysWithItsServer) {
  drvtest::Sandbox box;
  box.image("AHCI000", 1 << 20);
  box.image("AHCI010", 2 << 20);
  // No image here has 77 blocks, so the block count tells which server answered for AHCI000. The 2
  // MiB image of AHCI010 gives 4096.
  Ref<MemBlockDev> mine = MemBlockDev::create(512, 77);
  // The name has to be taken before the driver starts. The controller service must still become
  // ready, although one of its devices cannot be published.
  Ref<BlockdevService> held = BlockdevService::create2(S("AHCI000"), mine);
  ASSERT_TRUE(held);
  ASSERT_NE(box.start("svc.ahcidrv"), 0u);
  ASSERT_TRUE(drvtest::Sandbox::waitReady("AHCI0", kRealWait));
  EXPECT_EQ(BlockDev::create(S("AHCI000"))->blockCount(), 77u);
  EXPECT_EQ(BlockDev::create(S("AHCI010"))->blockCount(), 4096u);
  EXPECT_NE(box.log("svc.ahcidrv.log").find("AHCI000: not published: the name is taken"), std::string::npos);
}

TEST(DriverProgram, EndingTheDriverWithdrawsItsDevices) {
  drvtest::Sandbox box;
  box.image("AHCI000", 1 << 20);
  u32 id = box.start("svc.ahcidrv");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(drvtest::Sandbox::waitReady("AHCI0", kRealWait));
  ASSERT_TRUE(BlockDev::create(S("AHCI000")));
  // The names are looked up right after the stop, with no further wait, so the withdrawal has to
  // be complete once the driver has ended.
  EXPECT_TRUE(box.stop(id));
  EXPECT_FALSE(BlockDev::create(S("AHCI000")));
  EXPECT_FALSE(DeviceClient::create(S("AHCI0"), 0));
  EXPECT_NE(box.log("svc.ahcidrv.log").find("ended"), std::string::npos);
}

TEST(DriverProgram, ADriverEndsWithTheProgramThatStartedIt) {
  drvtest::Sandbox box;
  box.image("AHCI000", 1 << 20);
  // The folder reaches the inner shell as $0, the first word after its script; the single quotes
  // keep the outer shell from expanding "$0" itself.
  Ref<String> bin = Binary::binFolder();
  ASSERT_TRUE(bin);
  // A shell starts the driver and ends a little later; the driver must follow it.
  std::string cmd = "/bin/sh -c '\"$0\"/svc.ahcidrv & sleep 3' " + std::string(bin->chars());
  // std::system returns only when the shell has ended, so it runs on a thread of its own. The
  // driver has to become ready within the three seconds that the shell sleeps, and the join makes
  // sure the shell is gone before the test waits for the driver to follow.
  std::thread parent([&] { EXPECT_EQ(std::system(cmd.c_str()), 0); });
  EXPECT_TRUE(drvtest::Sandbox::waitReady("AHCI0", kRealWait));
  parent.join();
  EXPECT_TRUE(drvtest::Sandbox::waitGone("AHCI000", kRealWait)) << "the driver outlived its parent";
}
