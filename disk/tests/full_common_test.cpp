// What every build shares: Medium, BlockDevWindow and background jobs.
#include <gtest/gtest.h>

#include <atomic>

#include "basekit/pmem.h"
#include "basekit/sync.h"
#include "disk/backgroundjob.h"
#include "disk/medium.h"
#include "svc/disk/devices.h"

namespace {

TEST(Medium, StartFromTwoHalves) {
  Medium empty;
  EXPECT_FALSE(empty.device);
  EXPECT_EQ(empty.start, 0u);
  Ref<MemBlockDev> d = MemBlockDev::create(512, 100);
  // Two halves of all ones join to the 64-bit all-ones value, which stands for the whole device
  // rather than a start sector.
  Medium whole(Ref<BlockDev>(d), 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  EXPECT_EQ(whole.start, Medium::kWholeDevice);
  // The low half comes first: 5 and 1 give 1 * 2^32 + 5.
  Medium high(Ref<BlockDev>(d), 5, 1, S(""));
  EXPECT_EQ(high.start, 0x100000005ull);
}

// first and last are device sectors, both inclusive. readAt counts from the window's start, while
// count and moved are the expected size and the expected result of the read.
struct WindowCase {
  u64 first, last;
  u64 count;
  u64 readAt;
  u32 readCount, moved;
};
class Window : public ::testing::TestWithParam<unsigned> {};

TEST_P(Window, ClipsToItsRangeAndTheDevice) {
  // On 100 sectors, 10-19 gives 10, and a read of 5 at 8 moves only 2. 90-200 is cut to 10
  // sectors. A window that starts at 100 or has its ends reversed is empty, but is still created.
  const WindowCase cases[] = {
      {10, 19, 10, 8, 5, 2}, {90, 200, 10, 9, 5, 1}, {100, 200, 0, 0, 1, 0}, {20, 10, 0, 0, 1, 0}, {0, 99, 100, 99, 1, 1},
  };
  const u32 bs = GetParam();
  Ref<MemBlockDev> d = MemBlockDev::create(bs, 100);
  std::vector<u8> b(bs);
  for (u64 s = 0; s < 100; ++s) {
    // The first byte names the sector, so a read at 8 in window 10-19 must show 18.
    b[0] = static_cast<u8>(s);
    ASSERT_EQ(d->write(s, 1, b.data()), 1u);
  }
  for (const WindowCase& c : cases) {
    Ref<BlockDevWindow> w = BlockDevWindow::create(Ref<BlockDev>(d), c.first, c.last);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->blockCount(), c.count) << c.first << "-" << c.last;
    EXPECT_EQ(w->blockSize(), bs);
    std::vector<u8> buf(c.readCount * bs);
    EXPECT_EQ(w->read(c.readAt, c.readCount, buf.data()), c.moved) << c.first << "-" << c.last;
    if (c.moved) {
      EXPECT_EQ(buf[0], static_cast<u8>(c.first + c.readAt));
    }
    // Position count is the first sector past the window. A write there must move nothing, or it
    // would hit the device sector behind the range.
    EXPECT_EQ(w->write(c.count, 1, buf.data()), 0u);
    EXPECT_EQ(w->serviceFlag(), 1u);
  }
}
// Two windows over one device, each with its own memory block: a transfer through one never
// lands in the other's memory.
TEST_P(Window, EachWindowKeepsItsOwnMemory) {
  const u32 bs = GetParam();
  Ref<MemBlockDev> d = MemBlockDev::create(bs, 100);
  std::vector<u8> b(bs);
  for (u64 s = 0; s < 100; ++s) {
    // Filling with s + 1 means no sector is all zeros, so data that was read cannot be mistaken
    // for blank memory.
    std::fill(b.begin(), b.end(), static_cast<u8>(s + 1));
    ASSERT_EQ(d->write(s, 1, b.data()), 1u);
  }
  Ref<BlockDevWindow> w1 = BlockDevWindow::create(Ref<BlockDev>(d), 10, 19);
  Ref<BlockDevWindow> w2 = BlockDevWindow::create(Ref<BlockDev>(d), 50, 59);
  Ref<PMem> m1 = PMem::create(4 * bs, true, 4096), m2 = PMem::create(4 * bs, true, 4096);
  ASSERT_TRUE(m1 && m2);
  ASSERT_TRUE(w1->setMemory(m1));
  ASSERT_TRUE(w2->setMemory(m2));
  EXPECT_EQ(w1->readMem(0, 2, 0), 2u);
  EXPECT_EQ(w2->readMem(0, 2, 0), 2u);
  EXPECT_EQ(m1->address()[0], 11);
  EXPECT_EQ(m2->address()[0], 51);
  EXPECT_EQ(m1->address()[bs], 12);
  // A transfer is cut to the memory past the offset.
  EXPECT_EQ(w1->readMem(0, 8, 2 * bs), 2u);
  m2->address()[0] = 0xEE;
  // Sector 9 of the second window is device sector 50 + 9 = 59. Sector 19 is the same position in
  // the first window and must keep its 20.
  EXPECT_EQ(w2->writeMem(9, 1, 0), 1u);
  ASSERT_EQ(d->read(59, 1, b.data()), 1u);
  EXPECT_EQ(b[0], 0xEE);
  ASSERT_EQ(d->read(19, 1, b.data()), 1u);
  EXPECT_EQ(b[0], 20) << "the other window's memory was written";
  EXPECT_TRUE(w1->setMemory(nullptr));
  // Once the memory is taken away, transfers move nothing instead of using the old block.
  EXPECT_EQ(w1->readMem(0, 1, 0), 0u);
}
INSTANTIATE_TEST_SUITE_P(BlockSizes, Window, ::testing::Values(512u, 4096u));

// Serves as worker and as owner of the completion, and records what happened for the test to check
// afterwards.
class Job : public Object {
 public:
  void work() {
    ++works;
    if (partner) {
      // Each job reports its start before waiting for the other's. Both waits succeed only if the
      // two jobs are in work() together; run one after the other, the first would time out and
      // leave parallel false.
      started->post();
      parallel = partner->started->wait(5000);
    }
  }
  void done() {
    ++dones;
    heldInDone = App::getApp()->isLockedByCurrent();
    // A count other than 0 on entry means another completion is still running. The sleep below
    // widens the span in which such an overlap would show.
    if (inDone.fetch_add(1) != 0) overlapped = true;
    Thd::sleep(5);
    inDone.fetch_sub(1);
    // Posted last, so a test that wakes up finds all the fields set. The application lock may
    // still be held at that moment.
    finished->post();
  }
  Ref<Job> partner;
  Ref<Sem> started = Sem::create();
  Ref<Sem> finished = Sem::create();
  std::atomic<int> works{0}, dones{0}, heldInDone{0};
  // Shared by all jobs, because the overlap to detect is between completions of different objects.
  static inline std::atomic<int> inDone{0};
  static inline std::atomic<bool> overlapped{false};
  bool parallel = false;
};

class Jobs : public ::testing::Test {
 protected:
  // Waits until no job thread holds the application lock any more.
  static void waitForUnlock() {
    // finished is posted from inside done(), so the lock can still be taken when the test wakes.
    // Getting it once proves that the completion has let go.
    App::getApp()->lock();
    App::getApp()->unlock();
  }
};

TEST_F(Jobs, CompletesExactlyOnceUnderTheApplicationLock) {
  Ref<Job> j = makeRef<Job>();
  ASSERT_TRUE(BackgroundJob<Job>::start(j, &Job::work, &Job::done));
  ASSERT_TRUE(j->finished->wait(10000));
  waitForUnlock();
  EXPECT_EQ(j->works, 1);
  EXPECT_EQ(j->dones, 1);
  EXPECT_EQ(j->heldInDone, 1) << "the completion ran under the application lock";
  EXPECT_FALSE(App::getApp()->isLockedByCurrent());
  // The first wait used up the only post, so this one has to time out.
  EXPECT_FALSE(j->finished->wait(50)) << "no second completion";
}

TEST_F(Jobs, WorkOnOneObjectCompletionOnAnother) {
  Ref<Job> worker = makeRef<Job>(), owner = makeRef<Job>();
  ASSERT_TRUE(BackgroundJob<Job>::start(worker, &Job::work, owner, &Job::done));
  ASSERT_TRUE(owner->finished->wait(10000));
  EXPECT_EQ(worker->works, 1);
  // The worker's own done() must stay uncalled when another object is named for the completion.
  EXPECT_EQ(worker->dones, 0);
  EXPECT_EQ(owner->dones, 1);
}

TEST_F(Jobs, TwoJobsWorkInParallelAndTheirCompletionsNeverOverlap) {
  Ref<Job> a = makeRef<Job>(), b = makeRef<Job>();
  a->partner = b;
  b->partner = a;
  ASSERT_TRUE(BackgroundJob<Job>::start(a, &Job::work, &Job::done));
  ASSERT_TRUE(BackgroundJob<Job>::start(b, &Job::work, &Job::done));
  ASSERT_TRUE(a->finished->wait(10000));
  ASSERT_TRUE(b->finished->wait(10000));
  EXPECT_TRUE(a->parallel);
  EXPECT_TRUE(b->parallel);
  EXPECT_FALSE(Job::overlapped);
  // The two jobs hold references to each other; without this the cycle would keep both alive.
  a->partner = b->partner = nullptr;
}

TEST_F(Jobs, AJobWhoseThreadCannotBeMadeSaysSo) {
  Ref<Job> j = makeRef<Job>();
  Thd::failNextStartsForTest(1);
  EXPECT_FALSE(BackgroundJob<Job>::start(j, &Job::work, &Job::done));
  EXPECT_EQ(j->works, 0);
  EXPECT_EQ(j->dones, 0);
  // The one reference left is the test's own.
  EXPECT_EQ(j->counterRef(), 1u) << "the failed job let go of its object";
}

}  // namespace
