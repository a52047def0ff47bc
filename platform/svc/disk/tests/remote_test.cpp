// The block-device service protocol between two processes: this test program, started again
// with TARVIK_DISK_PEER=<name>:<block size>, publishes an in-memory device of 64 blocks and
// keeps it published until a request arrives on the channel "<name>-ctl".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svc/disk/devices.h"

// POSIX leaves the declaration of this variable to the program; SetUp() copies the parent's
// environment from it.
extern char** environ;

namespace {
constexpr u64 kBlocks = 64;

// Runs the peer's whole life and returns its exit status: 2 for a malformed description, 3 when
// the device cannot be made, 4 when it cannot be published, 5 without a control channel, 0 after a
// normal end. TearDown() expects 0.
int publishPeer(const std::string& what) {
  size_t colon = what.find(':');
  if (colon == std::string::npos) return 2;
  std::string name = what.substr(0, colon);
  u32 bs = static_cast<u32>(std::strtoul(what.c_str() + colon + 1, nullptr, 10));
  // An optional third field is the path of an image file. It runs to the end of the string, so the
  // path may itself contain colons.
  size_t file = what.find(':', colon + 1);
  Ref<BlockDevBase> d;
  if (file != std::string::npos) {
    d = FileBlockDev::create(S(what.c_str() + file + 1), true, bs);
  } else {
    Ref<MemBlockDev> m = MemBlockDev::create(bs, kBlocks);
    if (!m) return 3;
    u8 id[512];
    // A pattern that the parent can recompute: byte 0 is 0x5A and byte 511 is 0xFF ^ 0x5A.
    for (u32 i = 0; i < 512; ++i) id[i] = static_cast<u8>(i ^ 0x5A);
    m->setIdentify(id);
    d = m;
  }
  if (!d) return 3;
  const char* texts[8] = {"ctl", "chn", "dev", "0", "Peer disk", "SER123", "Tarvik", "1.0"};
  for (u32 i = 0; i < 8; ++i) d->setText(i, S(texts[i]));
  Ref<BlockdevService> svc = BlockdevService::create2(S(name.c_str()), d);
  if (!svc) return 4;
  // Created only after the device is published, so a parent that has reached this channel can open
  // the device at once.
  Ref<Chn> ctl = Chn::create(nullptr, S((name + "-ctl").c_str()));
  if (!ctl) return 5;
  Ref<InMsg> m = ctl->receive();
  // Withdrawing before the reply means that the name is already gone when the caller gets its
  // answer.
  svc->withdraw();
  if (m) {
    Ref<OutMsg> r = OutMsg::create();
    r->setResult(1);
    m->reply(r);
  }
  return 0;
}

// The constructor of the global object runs before main, so a process started with the variable
// set plays the peer and exits without running a test. Without the variable it does nothing.
struct PeerRole {
  PeerRole() {
    if (const char* p = std::getenv("TARVIK_DISK_PEER")) _exit(publishPeer(p));
  }
} gPeerRole;

// A device published by a peer process, opened by name here.
class RemotePeer : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override {
    bs = GetParam();
    name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterised test contains a slash, as in "Name/0", which a service name may
    // not have.
    for (char& c : name)
      if (c == '/') c = '_';
    name = "RDEV" + std::to_string(getpid()) + "_" + name;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("TARVIK_DISK_PEER=" + name + ":" + std::to_string(bs) + peerFile());
    // envp points into the strings of env, so env must be complete before this loop and must
    // outlive the spawn; adding a string later could move the others.
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char arg0[] = "disk-peer";
    char* argv[] = {arg0, nullptr};
    // Starts this same program again; the added variable makes its PeerRole take over.
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    ctl = Con::create(S((name + "-ctl").c_str()), 30000);
    ASSERT_TRUE(ctl);
    dev = BlockDev::create(S(name.c_str()));
    ASSERT_TRUE(dev);
  }
  // A peer over an image file (":path"), or an in-memory one ("").
  virtual std::string peerFile() { return ""; }
  void TearDown() override {
    // No child is left to wait for, either because none was started or because the test has
    // already collected it and reset pid.
    if (pid <= 0) return;
    if (ctl) {
      Ref<OutMsg> q = OutMsg::create();
      ctl->call(q, 30000);
    } else {
      // Without a control connection the peer cannot be asked to end, and waitpid below could
      // block for good on a peer still waiting for its request.
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (ctl) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  // Sends a raw request to the peer's device service.
  Ref<InMsg> raw(u32 code, const std::vector<u8>& payload) {
    // Opened on first use and kept, so successive raw requests share one connection, apart from
    // the one dev uses.
    if (!rawCon) rawCon = Con::create(S(name.c_str()));
    if (!rawCon) return nullptr;
    Ref<OutMsg> m = OutMsg::create();
    m->setCode(code);
    writeFully(*m->output(), payload.data(), static_cast<u32>(payload.size()));
    return rawCon->call(m, 30000);
  }
  // Builds the arguments by hand: block number, count and, when extra is given, the memory offset,
  // making 16 bytes instead of 12.
  static std::vector<u8> args(u64 lba, u32 count, const u32* extra = nullptr) {
    std::vector<u8> a(extra ? 16 : 12);
    le::put64(a.data(), lba);
    le::put32(a.data() + 8, count);
    if (extra) le::put32(a.data() + 12, *extra);
    return a;
  }

  u32 bs = 0;
  pid_t pid = -1;
  std::string name;
  Ref<Con> ctl, rawCon;
  Ref<BlockDev> dev;
};
}  // namespace

TEST_P(RemotePeer, ReadMemAndWriteMemGoThroughSharedMemory) {
  EXPECT_EQ(dev->readMem(0, 1, 0), 0u);  // nothing attached yet
  Ref<PMem> mem = PMem::create(bs * 8);
  ASSERT_TRUE(mem);
  ASSERT_TRUE(dev->setMemory(mem));
  for (u32 i = 0; i < bs * 8; ++i) mem->address()[i] = static_cast<u8>(i * 7 + 1);
  std::vector<u8> sent(mem->address(), mem->address() + bs * 8);
  EXPECT_EQ(dev->writeMem(3, 4, bs), 4u);  // blocks 3-6 from memory blocks 1-4
  // Cleared so that the comparison below can only succeed with data that came back from the
  // device.
  std::memset(mem->address(), 0, bs * 8);
  EXPECT_EQ(dev->readMem(3, 4, 0), 4u);
  EXPECT_EQ(std::memcmp(mem->address(), sent.data() + bs, bs * 4), 0);
  // Cut at the end of the memory, and at the end of the device.
  EXPECT_EQ(dev->readMem(0, 8, bs * 2), 6u);
  EXPECT_EQ(dev->readMem(0, 1, bs * 8), 0u);
  // An offset near the top of 32 bits must not wrap round into the memory when the transfer's
  // length is added.
  EXPECT_EQ(dev->readMem(0, 1, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(dev->readMem(kBlocks - 2, 4, 0), 2u);
  EXPECT_EQ(dev->readMem(kBlocks, 1, 0), 0u);
  std::memset(mem->address(), 0xEE, bs * 8);
  // Only block 63 exists from here on, so one of four blocks is written. It is then checked with
  // read(), which does not use the attached memory.
  EXPECT_EQ(dev->writeMem(kBlocks - 1, 4, 0), 1u);
  EXPECT_EQ(dev->blockCount(), kBlocks);
  std::vector<u8> b(bs);
  EXPECT_EQ(dev->read(kBlocks - 1, 1, b.data()), 1u);
  EXPECT_EQ(b[bs - 1], 0xEE);
  EXPECT_EQ(dev->read(kBlocks, 1, b.data()), 0u);  // nothing was written past the end
  // A handle that opens nothing leaves no memory attached.
  ASSERT_TRUE(dev->setMemory(nullptr));
  EXPECT_EQ(dev->readMem(0, 1, 0), 0u);
  Ref<InMsg> r = raw(kReqSetMemory, {0x78, 0x56, 0x34, 0x12});
  ASSERT_TRUE(r && r->resultSet());
  // The request is well formed, so it is answered with a result of 0, unlike a malformed one,
  // which gets a reply without a result.
  EXPECT_EQ(r->result(), 0u);
  u32 off = 0;
  r = raw(kReqReadMem, args(0, 1, &off));
  ASSERT_TRUE(r && r->resultSet());
  EXPECT_EQ(r->result(), 0u);
}

TEST_P(RemotePeer, EveryOperationAnswersOverTheProtocol) {
  EXPECT_EQ(dev->blockSize(), bs);
  EXPECT_EQ(dev->blockCount(), kBlocks);
  EXPECT_TRUE(dev->name()->equals("Peer disk"));
  EXPECT_TRUE(dev->controller()->equals("ctl"));
  EXPECT_TRUE(dev->firmware()->equals("1.0"));
  EXPECT_TRUE(dev->serial()->equals("SER123"));
  EXPECT_EQ(dev->maxTransfer(), 65536u);
  EXPECT_EQ(dev->serviceFlag(), 1u);
  EXPECT_EQ(dev->flags(), 0u);
  EXPECT_EQ(dev->flagMask(), 0u);
  EXPECT_EQ(dev->setFlags(kFlagSlow), 0u);
  // The identification is 512 bytes, but the buffer has a full block because a read is counted in
  // blocks of bs bytes.
  std::vector<u8> id(bs, 0);
  EXPECT_EQ(dev->read(kIdentifyBlock, 1, id.data()), 1u);
  EXPECT_EQ(id[0], 0x5A);
  EXPECT_EQ(id[511], static_cast<u8>(511 ^ 0x5A));
  // The identification block can be read but not written.
  EXPECT_EQ(dev->write(kIdentifyBlock, 1, id.data()), 0u);
}

TEST_P(RemotePeer, ShortTransfersAndOutOfRangeAnswers) {
  std::vector<u8> buf(u64{bs} * 10, 0x33);
  EXPECT_EQ(dev->write(kBlocks - 4, 8, buf.data()), 4u);
  EXPECT_EQ(dev->write(kBlocks, 1, buf.data()), 0u);
  EXPECT_EQ(dev->write(0, 0, buf.data()), 0u);
  // The filler 0xC4 differs from the 0x33 on the device, so bytes delivered beyond the four blocks
  // read would show.
  std::vector<u8> back(u64{bs} * 10, 0xC4);
  EXPECT_EQ(dev->read(kBlocks - 4, 8, back.data()), 4u);
  EXPECT_EQ(back[u64{bs} * 4 - 1], 0x33);
  EXPECT_EQ(back[u64{bs} * 4], 0xC4);  // nothing delivered past what was read
  EXPECT_EQ(dev->read(kBlocks, 1, back.data()), 0u);
  EXPECT_EQ(dev->read(0, 0, back.data()), 0u);
  // The first block plus the count is exactly 2^64 and wraps to 0, so a range check made by adding
  // the two would let this through. The blockCount() call afterwards shows that the peer still
  // answers.
  EXPECT_EQ(dev->read(~u64{0} - 1, 2, back.data()), 0u);
  EXPECT_EQ(dev->blockCount(), kBlocks);
}

TEST_P(RemotePeer, MalformedRequestsAreRefused) {
  // A request code the service does not know gets a reply, but one with no result set.
  Ref<InMsg> r = raw(13, {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  r = raw(kReqRead, {1, 2, 3});  // arguments cut short
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  // A write whose data is not count blocks writes nothing.
  const std::vector<u8> head = args(0, 2);
  // The arguments announce two blocks but only one follows.
  std::vector<u8> w(head.size() + bs, 0x77);
  std::copy(head.begin(), head.end(), w.begin());
  r = raw(kReqWrite, w);
  ASSERT_TRUE(r && r->resultSet());
  EXPECT_EQ(r->result(), 0u);
  // Filled with ones first, so the zero found below must have been read from a block that is still
  // unwritten.
  std::vector<u8> b(bs, 1);
  ASSERT_EQ(dev->read(0, 1, b.data()), 1u);
  EXPECT_EQ(b[0], 0u);
  // A huge count is answered with what one reply carries, and the payload matches the result.
  r = raw(kReqRead, args(0, 0xFFFFFFFFu));
  ASSERT_TRUE(r && r->resultSet());
  // The count is cut to the device's 64 blocks, making a payload of 32768 bytes for blocks of 512
  // and 262144 for 4096.
  EXPECT_EQ(r->result(), kBlocks);
  EXPECT_EQ(r->payloadSize(), kBlocks * bs);
}

// Ends the peer while dev is still open. Calls on dev must then give 0 or an empty string rather
// than hang or return null.
TEST_P(RemotePeer, ClientFailsCleanlyWhenTheServiceGoes) {
  Ref<OutMsg> q = OutMsg::create();
  ASSERT_TRUE(ctl->call(q, 30000));
  // Clearing ctl here, and pid after the wait, keeps TearDown() from asking and waiting for a
  // process that is gone.
  ctl = nullptr;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  pid = -1;
  std::vector<u8> b(bs);
  EXPECT_EQ(dev->read(0, 1, b.data()), 0u);
  EXPECT_EQ(dev->blockCount(), 0u);
  EXPECT_TRUE(dev->name()->equals(""));
  EXPECT_FALSE(BlockDev::create(S(name.c_str())));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RemotePeer, ::testing::Values(512u, 4096u));

namespace {
// Repeats the peer set-up with an image file behind the device, so results can be checked in the
// file itself.
class RemoteFilePeer : public RemotePeer {
 protected:
  void SetUp() override {
    image = std::string(TARVIK_BINARY_DIR) + "/remote-" + std::to_string(getpid()) + "-" +
            std::to_string(GetParam()) + ".img";
    FILE* f = std::fopen(image.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(kBlocks * GetParam())), 0);
    std::fclose(f);
    // The image must have its full size before this call, because the peer opens it while
    // starting.
    RemotePeer::SetUp();
  }
  void TearDown() override {
    // The peer is stopped first, so the image is not removed while it is being served.
    RemotePeer::TearDown();
    unlink(image.c_str());
  }
  // The leading colon makes the path the third field of the peer's description.
  std::string peerFile() override { return ":" + image; }
  std::string image;
};
}  // namespace

TEST_P(RemoteFilePeer, WriteMemReachesTheImageFileAndNeverGrowsIt) {
  EXPECT_EQ(dev->blockSize(), bs);
  EXPECT_EQ(dev->blockCount(), kBlocks);
  Ref<PMem> mem = PMem::create(bs * 4);
  ASSERT_TRUE(dev->setMemory(mem));
  // 251 does not divide the block size, so neighbouring blocks differ and a misplaced one is
  // noticed.
  for (u32 i = 0; i < bs * 4; ++i) mem->address()[i] = static_cast<u8>(i % 251);
  EXPECT_EQ(dev->writeMem(kBlocks - 3, 4, 0), 3u);
  EXPECT_EQ(dev->writeMem(kBlocks, 1, 0), 0u);
  EXPECT_EQ(dev->read(kIdentifyBlock, 1, std::vector<u8>(bs).data()), 0u);
  FILE* f = std::fopen(image.c_str(), "rb");
  ASSERT_TRUE(f);
  // One byte larger than the device, so that fread would return more than expected if the file had
  // grown.
  std::vector<u8> disk(kBlocks * bs + 1);
  EXPECT_EQ(std::fread(disk.data(), 1, disk.size(), f), kBlocks * bs);  // the size is unchanged
  std::fclose(f);
  EXPECT_EQ(std::memcmp(disk.data() + (kBlocks - 3) * bs, mem->address(), bs * 3), 0);
  std::memset(mem->address(), 0, bs * 4);
  // Offset bs leaves room for exactly three of the memory's four blocks.
  EXPECT_EQ(dev->readMem(kBlocks - 3, 3, bs), 3u);
  EXPECT_EQ(std::memcmp(mem->address() + bs, disk.data() + (kBlocks - 3) * bs, bs * 3), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RemoteFilePeer, ::testing::Values(512u, 4096u));

TEST(RemoteBlockDev, BadNamesAndUnservedNamesFailAtOnce) {
  EXPECT_FALSE(BlockDev::create(S("USB/EHCI0")));
  EXPECT_FALSE(BlockDev::create(S("..")));
  EXPECT_FALSE(BlockDev::create(nullptr));
  // Opening a name nobody serves must fail without waiting for a server: 500 attempts within 3
  // seconds allow about 6 ms each.
  auto t0 = std::chrono::steady_clock::now();
  for (u32 i = 0; i < 500; ++i)
    EXPECT_FALSE(BlockDev::create(S(("NOBODY" + std::to_string(getpid()) + "_" +
                                     std::to_string(i)).c_str())));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(RemoteBlockDev, NameServedElsewhereIsNotPublishedAgain) {
  std::string name = "TAKEN" + std::to_string(getpid());
  // A bare channel holds the name without being a device. This process's registry does not know of
  // it, so the refusal comes from the attempt to serve.
  Ref<Chn> other = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(other);
  EXPECT_FALSE(BlockdevService::create2(S(name.c_str()), MemBlockDev::create(512, 8)));
  other->close();
  // Succeeds only because the failed attempt took its registry entry back; otherwise the name
  // would still count as published here.
  Ref<BlockdevService> s = BlockdevService::create2(S(name.c_str()), MemBlockDev::create(512, 8));
  EXPECT_TRUE(s);
}
