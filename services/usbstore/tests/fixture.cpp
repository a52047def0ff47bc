/*
 * Gives the tests their surroundings: a private runtime folder fixed before main, patterned media,
 * and sticks attached to a fresh host stack for each test. plug() scripts the faults, attaches the
 * stick, which runs the service's start-up, and waits for quiet if that start-up overran. Tests
 * then reach the units by the names Plugged builds, through BlockDev or raw requests, and read the
 * stick's transcript to see what was sent. Pattern bytes depend on block number and seed, so
 * misplaced or outdated data can be told from the right data.
 */
#include "fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>

extern char** environ;

namespace {
// This process's own runtime folder, set before anything serves or connects.
struct OwnRuntimeFolder {
  // Runs during static initialization, ahead of any test. Programs spawned later with environ
  // inherit the folder, which is how a host in another process and this one meet under the same
  // names. An empty TARVIK_RUN counts as unset.
  OwnRuntimeFolder() {
    const char* run = std::getenv("TARVIK_RUN");
    std::string f = std::string(run && *run ? run : "/tmp/tarvik-usbstore-tests") + "/p" +
                    std::to_string(getpid());
    setenv("TARVIK_RUN", f.c_str(), 1);
  }
  ~OwnRuntimeFolder() {
    // rmdir removes the folder only when it is empty; the parent folder stays.
    if (const char* run = std::getenv("TARVIK_RUN")) ::rmdir(run);
  }
} gOwnRuntimeFolder;
}  // namespace

namespace ufx {

u8 patternByte(u64 block, u32 k, u8 seed) {
  // block * 7 alone repeats every 256 blocks in a byte, so the last term sets those apart: block 0
  // starts with 0, block 256 with 13 (seed 0).
  return static_cast<u8>(block * 7 + k + seed + (block >> 8) * 13);
}

Ref<MemBlockDev> patterned(u32 blockSize, u64 blocks, u8 seed) {
  Ref<MemBlockDev> m = MemBlockDev::create(blockSize, blocks);
  std::vector<u8> b(blockSize);
  for (u64 i = 0; i < blocks; ++i) {
    for (u32 k = 0; k < blockSize; ++k) b[k] = patternByte(i, k, seed);
    m->write(i, 1, b.data());
  }
  return m;
}

bool holdsPattern(const u8* buf, u32 blockSize, u64 first, u32 count, u8 seed) {
  // first is the absolute block number, while buf starts at that block. A count of 0 yields true,
  // so callers must check the count separately.
  for (u32 i = 0; i < count; ++i)
    for (u32 k = 0; k < blockSize; ++k)
      if (buf[u64{i} * blockSize + k] != patternByte(first + i, k, seed)) return false;
  return true;
}

std::string Plugged::name(u32 lun) const {
  return UsbBlockDevName(S(kind.c_str()), controller, address, lun)->chars();
}

void UsbStoreTest::SetUp() {
  stack = UsbHostStack::create();
  ASSERT_TRUE(stack);
}

void UsbStoreTest::TearDown() {
  // TearDown also runs after a failed SetUp, when there is no stack.
  if (stack) stack->detachAll();
}

Plugged UsbStoreTest::plug(const UsbSimConfig& config, const std::vector<UsbSimFault>& faults,
                           const std::string& kind, i32 controller, u8 address) {
  Plugged p;
  p.kind = kind;
  p.controller = controller;
  p.address = address;
  p.stick = UsbSimStick::create(config);
  if (!p.stick) {
    // ADD_FAILURE instead of an ASSERT, which cannot be used in a function that returns a value.
    ADD_FAILURE() << "no stick";
    return p;
  }
  // Attaching runs the start-up commands, so faults added afterwards would miss them.
  for (const UsbSimFault& f : faults) p.stick->addFault(f);
  u64 started = Clock::tick();
  p.device = stack->attach(stack->controller(S(kind.c_str()), controller), p.stick, address);
  if (!p.device) ADD_FAILURE() << "the stick was not attached";
  // createService waits up to 10 s (platform time, short in the tests) for each unit's start-up.
  // When a wait ran out, the unit is still starting: wait until the device has been quiet a while.
  if (Clock::tick() - started >= 10000) settle(p.stick);
  return p;
}

void settle(const Ref<UsbSimStick>& s) {
  size_t seen = s->transcript().size();
  u32 quiet = 0;
  // Twenty unchanged polls of 5 ms make the 100 ms of quiet, and any new event starts the count
  // again. After 10000 polls, about 50 s, it gives up without reporting a failure.
  for (int i = 0; i < 10000 && quiet < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t now = s->transcript().size();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
}

Plugged UsbStoreTest::plugMedium(const Ref<BlockDev>& medium,
                                 const std::vector<UsbSimFault>& faults) {
  UsbSimConfig c;
  c.luns.resize(1);
  c.luns[0].medium = medium;
  c.serial = S("SER42");
  return plug(c, faults);
}

bool UsbStoreTest::unplug(Plugged& p) {
  bool gone = stack->detach(p.device, 100000);
  // The reference goes whether or not the detach succeeded; p.stick stays, so its transcript can
  // still be read.
  p.device = nullptr;
  return gone;
}

Ref<InMsg> request(const Ref<Con>& c, u32 code, const std::vector<u8>& args) {
  Ref<OutMsg> m = OutMsg::create();
  m->setCode(code);
  if (!args.empty()) writeFully(*m->output(), args.data(), static_cast<u32>(args.size()));
  return c->call(m, 600000);
}

std::vector<u8> transferArgs(u64 first, u32 count) {
  std::vector<u8> a(blockdev_proto::kTransferArgsSize);
  blockdev_proto::put(a.data(), blockdev_proto::TransferArgs{first, count});
  return a;
}

std::vector<u8> memArgs(u64 first, u32 count, u32 offset) {
  std::vector<u8> a(blockdev_proto::kMemArgsSize);
  blockdev_proto::put(a.data(), blockdev_proto::MemArgs{first, count, offset});
  return a;
}

std::vector<u8> valueArg(u32 v) {
  std::vector<u8> a(4);
  le::put32(a.data(), v);
  return a;
}

std::vector<u8> payload(const Ref<InMsg>& m) {
  std::vector<u8> b(m->payloadSize());
  readFully(*m->input(), b.data(), m->payloadSize());
  return b;
}

std::vector<UsbSimEvent> commandsWith(const Ref<UsbSimStick>& s, u8 opcode) {
  std::vector<UsbSimEvent> out;
  for (const UsbSimEvent& e : s->commands())
    if (e.opcode == opcode) out.push_back(e);
  return out;
}

u32 countOf(const Ref<UsbSimStick>& s, UsbSimEvent::Kind kind) {
  u32 n = 0;
  for (const UsbSimEvent& e : s->transcript()) n += e.kind == kind;
  return n;
}

int run(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // No PATH search takes place, so argv[0] must be a path. Standard error is left connected, which
  // keeps a tool's messages visible.
  int r = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int status = 0;
  // Death by a signal also gives -1, which no exit status (0 to 255) can be mistaken for.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string scratchPath(const std::string& tag) {
  static std::atomic<u32> n{0};
  std::string dir = std::string(TARVIK_BINARY_DIR) + "/scratch";
  ::mkdir(dir.c_str(), 0700);
  // The process id separates test processes running at once, the counter separates calls within
  // one. The file itself is not created.
  return dir + "/usbstore-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

}  // namespace ufx
