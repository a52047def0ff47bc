// bin/resize2fs against the real e2fsprogs: an ext4 partition inside a disk image grows and
// shrinks to the asked size, the sectors outside it stay as they were, the progress channel
// answers, and bad requests fail without touching anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "svc/disk/blockdev.h"
#include "svc/disk/devices.h"

// Runs the built program as a child process on a throwaway disk image and judges it by exit
// status, channel states and the image left behind. The fixture lays out the image and a reference
// tree; resize() starts the program and polls its channel into an Outcome; the checks then read
// the file system back with separate e2fsprogs tools. The fixture's tests run once for each sector
// size. The refused command lines need only an exit status, so they skip the channel, and the last
// test feeds the progress parser directly without a process.
extern char** environ;

namespace {

// Only makes a name; the caller creates and removes the file. The pid separates test processes and
// the counter separates calls within one. The result of mkdir is ignored because the folder
// usually exists already.
std::string scratch(const std::string& tag) {
  static std::atomic<unsigned> n{0};
  std::string dir = std::string(TARVIK_BINARY_DIR) + "/scratch";
  ::mkdir(dir.c_str(), 0700);
  return dir + "/" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// Answers -1 when the child could not be started. There is no PATH search, so argv[0] must be a
// path.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must come after descriptor 1 is opened: both streams then share one file offset, so their
  // output interleaves instead of overwriting.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Blocks until the child ends; -1 stands for a signal or a failed wait. A pid can be reaped only
// once, so do not call this after another waitpid has collected it.
int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::string o = scratch("out");
  pid_t pid = spawn(argv, o);
  int rc = pid > 0 ? waitExit(pid) : -1;
  if (out) *out = slurp(o);
  std::remove(o.c_str());
  return rc;
}

std::string bin() {
  const char* b = std::getenv("TARVIK_BIN");
  return std::string(b ? b : TARVIK_BINARY_DIR "/bin") + "/resize2fs";
}

// The defaults describe a program that never started. A finalState of 0 means that no reply
// carrying kFinished was seen.
struct Outcome {
  int exitCode = -1;
  u32 finalState = 0;
  u32 bestPercent = 0;
  bool connected = false;
  std::string output;
};

// Starts bin/resize2fs and follows its channel to the end, as the system's caller does.
Outcome resize(const std::vector<std::string>& args) {
  Outcome o;
  std::string channel = "r2fs-test-" + std::to_string(getpid()) + "-" + std::to_string(rand());
  std::vector<std::string> argv = {bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("channel=" + channel);
  std::string outFile = scratch("r2fs-out");
  pid_t pid = spawn(argv, outFile);
  if (pid <= 0) return o;
  Ref<Con> con;
  // The channel appears some time after the start, so connecting is retried up to 200 times with
  // 20 ms pauses, about 4 s of sleeping.
  for (int i = 0; i < 200 && !con; ++i) {
    con = Con::create(String::create(channel.c_str()), 0);
    int status;
    // The program may exit before it serves anything. This call then reaps it, so the function has
    // to return here instead of reaching waitExit below.
    if (!con && waitpid(pid, &status, WNOHANG) == pid) {
      o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      o.output = slurp(outFile);
      std::remove(outFile.c_str());
      return o;
    }
    if (!con) usleep(20000);
  }
  o.connected = static_cast<bool>(con);
  while (con) {
    Ref<OutMsg> req = OutMsg::create();
    req->setCode(0);
    Ref<InMsg> reply = con->call(req, 60000);
    // No reply means the channel went away before a final state; finalState stays 0 and the exit
    // status is still collected.
    if (!reply) break;
    u32 s = reply->result();
    if ((s & 0xFFFF) > o.bestPercent) o.bestPercent = s & 0xFFFF;
    // Success reads as 0x10064: kFinished plus 100 in the low 16 bits. Polling must go on until
    // this state is read, because the program lingers for a reader before it exits.
    if (s & r2fs::kFinished) {
      o.finalState = s;
      break;
    }
    usleep(20000);
  }
  o.exitCode = waitExit(pid);
  o.output = slurp(outFile);
  std::remove(outFile.c_str());
  return o;
}

// The parameter is the sector size. The 96 MiB image holds a 24 MiB volume at 1 MiB, leaving 95
// MiB from its start, so growing to 64 MiB fits and 200 MiB does not.
class Resize2fsTool : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override {
    image_ = scratch("r2fs.img");
    tree_ = image_ + ".tree";
    ASSERT_EQ(run({"/usr/bin/truncate", "-s", "96M", image_}), 0);
    std::string out;
    ASSERT_EQ(run({"/bin/mkdir", "-p", tree_ + "/d"}), 0);
    std::ofstream(tree_ + "/d/a") << std::string(300000, 'a');
    std::ofstream(tree_ + "/b") << "hello";
    // The volume is filled from tree_, which stays on disk as the reference for the later diff.
    ASSERT_EQ(run({"/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-O", "^64bit", "-b", "4096", "-E",
                   "offset=" + std::to_string(kStart), "-d", tree_, image_, "24M"}, &out), 0)
        << out;
    // Markers just before the partition and behind its largest size.
    std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
    // Each marker touches an edge of the largest range used, 1 MiB to 65 MiB, so a write that
    // strays just past either edge changes it.
    f.seekp(kStart - 4096);
    f << std::string(4096, 'M');
    f.seekp(kStart + (64 << 20));
    f << std::string(4096, 'N');
  }
  void TearDown() override {
    std::remove(image_.c_str());
    run({"/bin/rm", "-rf", tree_});
  }
  // Exact for the whole-MiB values used here: 1 MiB is 2048 sectors of 512 bytes or 256 of 4096.
  std::string sectors(u64 bytes) const { return std::to_string(bytes / GetParam()); }
  std::string offsetArg() const { return "offset=" + sectors(kStart); }
  // Gives the sector size, not the new volume size, which the tests pass through sectors().
  std::string sizeArg() const { return "sectorsize=" + std::to_string(GetParam()); }
  // For the e2fsprogs tools only, with the offset in bytes; the program under test refuses a
  // device text containing a question mark.
  std::string target() const { return image_ + "?offset=" + std::to_string(kStart); }
  u64 blockCount() {
    std::string out;
    run({"/sbin/dumpe2fs", "-h", target()}, &out);
    // The match is case-sensitive, so the "Reserved block count:" line is passed over. The 12 is
    // the length of the label, and stoull skips the spaces after it.
    size_t p = out.find("Block count:");
    return p == std::string::npos ? 0 : std::stoull(out.substr(p + 12));
  }
  void expectMarkersAndCleanCheck() {
    std::string out;
    // With -n the check repairs nothing, so damage shows up as a nonzero status.
    EXPECT_EQ(run({"/sbin/e2fsck", "-fn", target()}, &out), 0) << out;
    std::string img = slurp(image_);
    EXPECT_EQ(img.substr(kStart - 4096, 4096), std::string(4096, 'M'));
    EXPECT_EQ(img.substr(kStart + (64 << 20), 4096), std::string(4096, 'N'));
    std::string dump = image_ + ".dump";
    run({"/bin/mkdir", "-p", dump});
    run({"/sbin/debugfs", "-R", "rdump / " + dump, target()});
    // lost+found is left out because mke2fs creates it in the volume while the source tree has
    // none. A failed rdump also surfaces here, as missing files.
    EXPECT_EQ(run({"/usr/bin/diff", "-r", "-x", "lost+found", tree_, dump}, &out), 0) << out;
    run({"/bin/rm", "-rf", dump});
  }
  static constexpr u64 kStart = 1 << 20;
  std::string image_, tree_;
};

TEST_P(Resize2fsTool, GrowsAndShrinksAPartitionInsideADiskImage) {
  Outcome grow = resize({image_, sectors(64 << 20), offsetArg(), sizeArg()});
  EXPECT_TRUE(grow.connected);
  EXPECT_EQ(grow.exitCode, 0) << grow.output;
  EXPECT_EQ(grow.finalState, r2fs::kFinished | 100);
  EXPECT_EQ(blockCount(), (64u << 20) / 4096);
  expectMarkersAndCleanCheck();

  // Starts from the 64 MiB result above, so the shrink also has to cope with a volume the program
  // itself wrote.
  Outcome shrink = resize({image_, sectors(16 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(shrink.exitCode, 0) << shrink.output;
  EXPECT_EQ(shrink.finalState, r2fs::kFinished | 100);
  EXPECT_EQ(blockCount(), (16u << 20) / 4096);
  expectMarkersAndCleanCheck();
}

// The interactive program's drives are published block devices, named, not paths: the volume
// is resized through the service.
TEST_P(Resize2fsTool, GrowsAndShrinksAPartitionOnAPublishedBlockDevice) {
  // The name has no slash and matches no file, which is what sends the program to the block-device
  // service.
  const std::string name = "R2FSTEST" + std::to_string(getpid());
  Ref<FileBlockDev> dev = FileBlockDev::create(String::create(image_.c_str()), true, GetParam());
  ASSERT_TRUE(dev);
  // This process serves the device while the child works on it, so the service must stay published
  // until the last request that needs it.
  Ref<BlockdevService> service = BlockdevService::create2(String::create(name.c_str()), Ref<BlockDevice>(dev));
  ASSERT_TRUE(service);
  Outcome grow = resize({name, sectors(64 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(grow.exitCode, 0) << grow.output;
  EXPECT_EQ(grow.finalState, r2fs::kFinished | 100);
  EXPECT_EQ(blockCount(), (64u << 20) / 4096);
  expectMarkersAndCleanCheck();
  Outcome shrink = resize({name, sectors(16 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(shrink.exitCode, 0) << shrink.output;
  EXPECT_EQ(blockCount(), (16u << 20) / 4096);
  expectMarkersAndCleanCheck();
  // Past the device's end, or in units other than the device's blocks: refused, nothing changes.
  std::string before = slurp(image_);
  Outcome past = resize({name, sectors(200 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(past.exitCode, 1);
  // The same kind of valid range in the other unit, 32 MiB at 1 MiB, so only the mismatch with the
  // device's block size can cause the refusal.
  const u32 other = GetParam() == 512 ? 4096 : 512;
  Outcome units = resize({name, std::to_string((32u << 20) / other), "offset=" + std::to_string(kStart / other),
                          "sectorsize=" + std::to_string(other)});
  EXPECT_EQ(units.exitCode, 1);
  EXPECT_NE(units.output.find("blocks of"), std::string::npos) << units.output;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 96 MiB strings.
  EXPECT_TRUE(slurp(image_) == before);
  service->withdraw();
  // A name nobody serves is no device.
  Outcome none = resize({name, sectors(32 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.output.find("no image file or block device"), std::string::npos) << none.output;
}

TEST_P(Resize2fsTool, GrowingPastTheImageFailsAndChangesNothing) {
  std::string before = slurp(image_);
  Outcome o = resize({image_, sectors(200 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.finalState & (r2fs::kFinished | r2fs::kFailed), r2fs::kFinished | r2fs::kFailed);
  EXPECT_TRUE(slurp(image_) == before);
}

TEST_P(Resize2fsTool, NoFileSystemAtTheOffsetFails) {
  // The range 41 to 73 MiB lies inside the image, so the bounds check passes and the failure comes
  // from the missing superblock: those bytes are still zeros.
  Outcome o = resize({image_, sectors(32 << 20), "offset=" + sectors(kStart + (40 << 20)), sizeArg()});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.finalState & r2fs::kFailed, 0u);
}

TEST_P(Resize2fsTool, VolumeThatNeedsACheckIsCheckedFirst) {
  // A volume not marked clean: resize2fs asks for e2fsck -f before it resizes.
  std::string out;
  // Without metadata_csum the superblock can be edited by hand below and not fail its checksum.
  ASSERT_EQ(run({"/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-O", "^64bit,^metadata_csum", "-b", "4096", "-E",
                 "offset=" + std::to_string(kStart), "-d", tree_, image_, "24M"}, &out), 0)
      << out;
  {
    // The inner scope closes the stream, so the edit reaches the file before the program opens it.
    std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kStart + 1024 + 0x3A);
    f.put('\0');
    f.put('\0');
  }
  Outcome o = resize({image_, sectors(40 << 20), offsetArg(), sizeArg()});
  EXPECT_EQ(o.exitCode, 0) << o.output;
  // The program echoes the first, refused attempt of resize2fs to standard error, which proves
  // that the check path was taken.
  EXPECT_NE(o.output.find("e2fsck -f"), std::string::npos) << o.output;
  EXPECT_EQ(blockCount(), (40u << 20) / 4096);
  expectMarkersAndCleanCheck();
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, Resize2fsTool, ::testing::Values(512u, 4096u));

TEST(Resize2fsToolArgs, DeviceTextsThatCouldBeOptionsAreRefused) {
  std::string image = scratch("r2fs-arg.img");
  ASSERT_EQ(run({"/usr/bin/truncate", "-s", "8M", image}), 0);
  const std::vector<std::vector<std::string>> bad = {
      {"-f", "1000", "offset=0"},
      {"-d", "1000", "offset=0"},
      {image + "?offset=512", "1000", "offset=0"},
      {image, "10x", "offset=0"},
      {image, "0", "offset=0"},
      {image, "1000", "offset=-1"},
      {image, "1000", "offset=0", "sectorsize=1000"},
      {image, "1000", "offset=0", "channel=a/b"},
      {image, "1000", "offset=0", "-f"},
      {image, "1000"},
  };
  // Status 2 means refused while parsing, before any channel is served; a resize that was tried
  // and failed would give 1.
  for (const auto& args : bad) {
    std::vector<std::string> argv = {bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run(argv), 2) << args[0] << " " << args[1];
  }
  std::remove(image.c_str());
}

}  // namespace

namespace {

TEST(Resize2fsProgress, PassesAndMarksBecomeAPercentage) {
  r2fs::ProgressServer server;  // not started: only its state is used
  r2fs::ProgressParser p(server);
  const std::string header = "Resizing the filesystem on x to 40960 (1k) blocks.\n";
  p.feed(header.data(), header.size());
  EXPECT_EQ(server.state(), 0u);
  // Pass 2 starts at 20 because one fifth is already done. The dashes and backspaces that draw the
  // bar count for nothing.
  const std::string pass2 = "Begin pass 2 (max = 4096)\nRelocating blocks             " +
                            std::string(40, '-') + std::string(40, '\b');
  p.feed(pass2.data(), pass2.size());
  EXPECT_EQ(server.state(), 20u);
  std::string xs(20, 'X');
  // 20 of 40 marks is half of the pass's 20 points: 20 + 10 = 30.
  p.feed(xs.data(), xs.size());  // half of pass 2
  EXPECT_EQ(server.state(), 30u);
  const std::string pass1 = "\nBegin pass 1 (max = 9)\n";  // never goes back
  p.feed(pass1.data(), pass1.size());
  EXPECT_EQ(server.state(), 30u);
  // 60 marks exceed the 40 of a full pass; even a full pass 5 would make 80 + 20 = 100, which is
  // held at 99.
  const std::string pass5 = "Begin pass 5 (max = 3)\n" + std::string(60, 'X');
  p.feed(pass5.data(), pass5.size());
  EXPECT_EQ(server.state(), 99u);  // 100 only once the program succeeded
  EXPECT_EQ(p.percent(), 99u);
}

}  // namespace
