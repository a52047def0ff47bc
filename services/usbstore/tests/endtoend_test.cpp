// End to end: bin/usbhost runs the USB host stack with a simulated stick over a FAT32 disk image
// (made by sfdisk, mkfs.vfat and mcopy); svc.usbstore publishes it; among the USB names the
// interactive program's device scan tries, exactly the stick's opens in this process and builds a
// USB disk with its FAT32 partition; the engine
// copies it (with verify) onto an image file; and the copy equals the stick's image byte for
// byte (cmp), table, boot sectors, file system and gaps alike.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "disk/disk.h"
#include "disk/medium.h"
#include "disk/partition.h"
#include "engine/copy/MultiLumoraTask.h"
#include "fixture.h"

extern char** environ;

using namespace ufx;

namespace {
bool have(const char* tool) { return ::access(tool, X_OK) == 0; }

// The USB candidate names of the device scan, in its order: kinds EHCI, OHCI, UHCI; controllers
// 0-15; device addresses 1-15; logical units 0-15.
std::vector<std::string> scanNames() {
  std::vector<std::string> names;
  for (const char* kind : {"EHCI", "OHCI", "UHCI"})
    for (i32 c = 0; c <= 15; ++c)
      for (u32 a = 1; a <= 15; ++a)
        for (u32 l = 0; l <= 15; ++l) names.push_back(UsbBlockDevName(S(kind), c, a, l)->chars());
  return names;
}

// A 42 MiB disk image: an MBR with one FAT32 partition from sector 2048, holding a few files.
bool makeFat32Disk(const std::string& img) {
  const u64 sectors = 42 * 2048, partStart = 2048, partSize = 40 * 2048;
  std::string script = img + ".sfdisk";
  std::ofstream(script) << "label: dos\nlabel-id: 0x5EC0FFEE\nstart=" << partStart
                        << ", size=" << partSize << ", type=c, bootable\n";
  std::string files = img + ".files";
  ::mkdir(files.c_str(), 0700);
  std::ofstream(files + "/readme.txt") << "Tarvik USB stick\r\n";
  {
    std::ofstream big(files + "/random.bin", std::ios::binary);
    u32 x = 12345;
    for (u32 i = 0; i < 300000; ++i) {
      x = x * 1103515245u + 12345u;
      big.put(static_cast<char>(x >> 16));
    }
  }
  bool ok = run({"/usr/bin/truncate", "-s", std::to_string(sectors * 512), img}) == 0 &&
            run({"/usr/sbin/sfdisk", "-q", img}, script) == 0 &&
            run({"/usr/sbin/mkfs.vfat", "-F", "32", "-s", "1", "-n", "USBSTICK", "-i", "1234ABCD",
                 "--offset", std::to_string(partStart), img, std::to_string(partSize / 2)}) == 0 &&
            run({"/usr/bin/mcopy", "-i", img + "@@" + std::to_string(partStart * 512),
                 files + "/readme.txt", files + "/random.bin", "::/"}) == 0;
  run({"/bin/rm", "-rf", files, script});
  return ok;
}
}  // namespace

TEST(UsbStoreEndToEnd, AFat32StickIsFoundUnderItsScanNameAndCopiedWholeByTheEngine) {
  for (const char* t :
       {"/usr/sbin/sfdisk", "/usr/sbin/mkfs.vfat", "/usr/bin/mcopy", "/usr/bin/cmp"})
    if (!have(t)) GTEST_SKIP() << t << " is not installed";
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::string img = scratchPath("stick") + ".img";
  ASSERT_TRUE(makeFat32Disk(img));
  std::string copy = scratchPath("copy") + ".img";
  ASSERT_EQ(run({"/usr/bin/truncate", "-s", std::to_string(42 * 2048 * 512), copy}), 0);

  // The host stack in a program of its own, serving the stick on EHCI controller 0, address 1.
  std::string prog = std::string(TARVIK_BINARY_DIR) + "/bin/usbhost";
  std::string log = img + ".log";
  std::vector<std::string> argv = {prog, "--kind", "EHCI", "--controller", "0", "--address", "1",
                                   "--read-only", "--sim", img};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t host = -1;
  ASSERT_EQ(posix_spawn(&host, prog.c_str(), &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  struct Stop {
    pid_t pid;
    int status = -1;
    void now() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      int st = 0;
      if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) status = WEXITSTATUS(st);
      pid = -1;
    }
    ~Stop() { now(); }
  } stop{host};

  const std::string name = "USBEHCI0BD10";
  Ref<BlockDev> source;
  for (int i = 0; i < 3000 && !source; ++i) {
    source = BlockDev::create(S(name.c_str()));
    if (!source) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(source) << "the stick was not published as " << name;

  // The scan's USB names: the stick's alone opens.
  std::vector<std::string> found;
  for (const std::string& n : scanNames())
    if (BlockDev::create(S(n.c_str()))) found.push_back(n);
  EXPECT_EQ(found, (std::vector<std::string>{name}));
  // What the scan builds of it (the interactive program's disk model): a USB disk with the
  // FAT32 partition.
  Ref<Disk> disk = Disk::create(S(name.c_str()));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->deviceType(), static_cast<u32>(kBusUsb));
  bool fat32 = false;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> part = disk->partition(i);
    fat32 = fat32 || (part && part->entry().type == 0x0C && part->blockCount() == 40u * 2048);
  }
  EXPECT_TRUE(fat32);
  disk = nullptr;
  EXPECT_EQ(source->blockSize(), 512u);
  EXPECT_EQ(source->blockCount(), 42u * 2048);
  EXPECT_STREQ(source->controller()->chars(), "USB 2.0 (EHCI)");
  EXPECT_STREQ(source->device()->chars(), "1");

  Ref<FileBlockDev> target = FileBlockDev::create(S(copy.c_str()), true);
  ASSERT_TRUE(target);
  Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
  targets->append(makeRef<Medium>(target, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr));
  Ref<CopyTask> task =
      MultiLumoraTask::create(makeRef<Medium>(source, 0xFFFFFFFFu, 0xFFFFFFFFu, S(name.c_str())),
                              targets, 0x80000, true, true, true, nullptr, true, true, 0);
  ASSERT_TRUE(task);
  task->start();
  for (int i = 0; i < 120000 && !task->isFinished(); ++i) Clock::sleep(1);
  ASSERT_TRUE(task->isFinished());
  EXPECT_TRUE(task->copyDone());
  EXPECT_TRUE(task->verifyDone());
  EXPECT_EQ(task->readErrors() + task->writeErrors() + task->verifyErrors(), 0u);
  EXPECT_EQ(task->errorCode(), 0u);
  task = nullptr;
  target->sync();
  target = nullptr;
  EXPECT_EQ(run({"/usr/bin/cmp", img, copy}), 0) << "the copy differs from the stick";

  source = nullptr;
  stop.now();
  EXPECT_EQ(stop.status, 0);
  std::ifstream l(log);
  std::string text((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("CREATESERVICE FOR BLOCKDEVICE, 1"), std::string::npos) << text;
  EXPECT_NE(text.find("BLOCK DEVICE SERVICE REMOVED"), std::string::npos) << text;
  ::unlink(img.c_str());
  ::unlink(copy.c_str());
  ::unlink(log.c_str());
}
