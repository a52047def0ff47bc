/*
 * Tests the ThreadPool, its workers, and RunOnce, which makes a single method call on a thread of
 * its own. Small Exec tasks record that they ran, and semaphores fix the order of events: tasks
 * post when they start or finish, and a gate holds them in the middle of a run. The tests can thus
 * tell running from queued tasks and check what shutdown does with each. Tasks hold raw pointers
 * to the test's locals, so those locals must outlive the tasks that use them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "basekit/string.h"
#include "engine/base/threadpool.h"

namespace {

// A task that records its number when it runs.
class Recorder : public Object, public virtual Exec {
 public:
  Recorder(std::vector<int>* order, std::mutex* lock, int n, Ref<Sem> done)
      : order_(order), lock_(lock), n_(n), done_(done) {}
  void run() override {
    {
      std::lock_guard<std::mutex> g(*lock_);
      order_->push_back(n_);
    }
    // Posted after the number is stored and the lock released, so a test that has collected one
    // post per task finds every number in the list.
    done_->post();
  }

 private:
  std::vector<int>* order_;
  std::mutex* lock_;
  int n_;
  Ref<Sem> done_;
};

TEST(ThreadPool, OneWorkerRunsTasksFirstInFirstOut) {
  // The order is certain only with a single worker; several could take tasks in order and still
  // record them out of order.
  Ref<ThreadPool> pool = ThreadPool::create(1);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->workerCount(), 1u);
  std::vector<int> order;
  std::mutex lock;
  Ref<Sem> done = Sem::create(0);
  const int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) pool->submit(makeRef<Recorder>(&order, &lock, i, done));
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(done->wait(10000));
  EXPECT_TRUE(pool->shutdown());
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(ThreadPool, SeveralWorkersRunEveryTask) {
  Ref<ThreadPool> pool = ThreadPool::create(4);
  ASSERT_TRUE(pool);
  std::vector<int> order;
  std::mutex lock;
  Ref<Sem> done = Sem::create(0);
  for (int i = 0; i < 500; ++i) pool->submit(makeRef<Recorder>(&order, &lock, i, done));
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(done->wait(10000));
  EXPECT_TRUE(pool->shutdown());
  std::lock_guard<std::mutex> g(lock);
  std::vector<bool> seen(500, false);
  for (int n : order) seen[static_cast<size_t>(n)] = true;
  // 500 entries that cover 500 different numbers mean that no task was lost and none ran twice.
  EXPECT_EQ(order.size(), 500u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 500);
}

class Flag : public Object, public virtual Exec {
 public:
  explicit Flag(std::atomic<int>* runs) : runs_(runs) {}
  void run() override { runs_->fetch_add(1); }

 private:
  std::atomic<int>* runs_;
};

TEST(ThreadPool, APoolWithoutWorkersQueuesAndNeverRuns) {
  // Zero workers is a valid size, not a failure. It keeps the queue still, so its count can be
  // checked exactly.
  Ref<ThreadPool> pool = ThreadPool::create(0);
  ASSERT_TRUE(pool);
  std::atomic<int> runs{0};
  pool->submit(makeRef<Flag>(&runs));
  pool->submit(nullptr);  // ignored
  EXPECT_EQ(pool->queuedCount(), 1u);
  EXPECT_TRUE(pool->shutdown());
  // Shutdown doesn't drain the queue: a task that no worker took is dropped without running.
  EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadPool, ACancelledWorkerStopsWithoutTakingATask) {
  Ref<ThreadPool> pool = ThreadPool::create(0);
  ASSERT_TRUE(pool);
  // Made by hand on a pool with no workers of its own, so the test has the only worker and can
  // reach its thread.
  Ref<ThreadPoolWorker> worker = ThreadPoolWorker::create(pool);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->thread()->name()->chars(), std::string("ThreadPoolWorker::ThreadPoolWorker"));
  // Must come before the submit. In the other order the worker could take the task before it sees
  // the cancel.
  worker->thread()->cancel();
  std::atomic<int> runs{0};
  pool->submit(makeRef<Flag>(&runs));  // wakes the worker, which sees its cancel
  ASSERT_TRUE(worker->thread()->wait(10000));
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(pool->queuedCount(), 1u);
  EXPECT_TRUE(pool->shutdown());
}

// A job that writes into a buffer the caller owns: the restore and verify jobs do this.
class BufferJob : public Object, public virtual Exec {
 public:
  // Both semaphores may be null; the job then reports no start and writes at once.
  BufferJob(u8* buffer, u32 size, Ref<Sem> started, Ref<Sem> gate, std::atomic<int>* finished)
      : buffer_(buffer), size_(size), started_(started), gate_(gate), finished_(finished) {}
  void run() override {
    if (started_) started_->post();
    if (gate_) gate_->wait();
    for (u32 i = 0; i < size_; ++i) buffer_[i] = static_cast<u8>(i);
    // Counted after the last write, so a counted job no longer touches the buffer.
    finished_->fetch_add(1);
  }

 private:
  u8* buffer_;
  u32 size_;
  Ref<Sem> started_, gate_;
  std::atomic<int>* finished_;
};

TEST(ThreadPool, ShutdownWaitsForRunningJobsBeforeTheCallerFreesTheirMemory) {
  Ref<ThreadPool> pool = ThreadPool::create(2);
  ASSERT_TRUE(pool);
  const u32 kSize = 1 << 16;
  u8* buffer = new u8[kSize];
  Ref<Sem> started = Sem::create(0);
  Ref<Sem> gate = Sem::create(0);
  std::atomic<int> running{0}, queued{0};
  // The two running jobs write one half each.
  pool->submit(makeRef<BufferJob>(buffer, kSize / 2, started, gate, &running));
  pool->submit(makeRef<BufferJob>(buffer + kSize / 2, kSize / 2, started, gate, &running));
  // Two posts mean that both workers are inside a job and held at the gate. The five jobs
  // submitted next therefore have to stay in the queue.
  ASSERT_TRUE(started->wait(10000));
  ASSERT_TRUE(started->wait(10000));
  for (int i = 0; i < 5; ++i)
    pool->submit(makeRef<BufferJob>(buffer, kSize, nullptr, nullptr, &queued));
  std::atomic<bool> returned{false};
  // Shutdown blocks until the running jobs end, and those wait for a gate that this thread opens,
  // so it needs a thread of its own.
  std::thread stopper([&] {
    EXPECT_TRUE(pool->shutdown());
    returned = true;
  });
  // Once the pool has dropped its workers it hands out no task; only then open the gate.
  for (int i = 0; i < 1000000 && pool->workerCount() != 0; ++i) std::this_thread::yield();
  ASSERT_EQ(pool->workerCount(), 0u);
  EXPECT_FALSE(returned.load());  // both jobs wait at the gate, so shutdown cannot have returned
  // One post for each held job; with a single one the other job would never end and the join below
  // would hang.
  gate->post();
  gate->post();
  stopper.join();
  EXPECT_EQ(running.load(), 2);  // the running jobs finished before shutdown returned
  EXPECT_EQ(queued.load(), 0);   // queued jobs never run
  EXPECT_EQ(pool->workerCount(), 0u);
  delete[] buffer;  // nothing of the pool touches it any more (AddressSanitizer checks)
  pool = nullptr;
}

class ShutdownFromTask : public Object, public virtual Exec {
 public:
  ShutdownFromTask(Ref<ThreadPool> pool, Ref<Sem> done) : pool_(pool), done_(done) {}
  void run() override {
    // Stored before the post, so the test can read it once its wait returns.
    result_ = pool_->shutdown();
    // The test still holds this task afterwards; letting go here keeps the task from holding the
    // pool as well.
    pool_ = nullptr;
    done_->post();
  }
  bool result_ = false;

 private:
  Ref<ThreadPool> pool_;
  Ref<Sem> done_;
};

// The caller is itself one of the workers, so shutdown can't wait for all of them to end. The post
// after it shows that the call came back.
TEST(ThreadPool, ATaskMayShutItsOwnPoolDown) {
  Ref<ThreadPool> pool = ThreadPool::create(2);
  ASSERT_TRUE(pool);
  Ref<Sem> done = Sem::create(0);
  Ref<ShutdownFromTask> t = makeRef<ShutdownFromTask>(pool, done);
  pool->submit(t);
  ASSERT_TRUE(done->wait(10000));
  EXPECT_TRUE(t->result_);
  EXPECT_EQ(pool->workerCount(), 0u);
}

TEST(ThreadPool, FailedThreadStartGivesNoPool) {
  // Makes one thread start fail although three are asked for: create gives either a complete pool
  // or null, never a smaller pool.
  Thd::failNextStartsForTest(1);
  EXPECT_TRUE(ThreadPool::create(3).isNull());
  // The counter belongs to Thd, not to this pool, so it is cleared for the tests that follow.
  Thd::failNextStartsForTest(0);
}

class Target : public Object {
 public:
  explicit Target(Ref<Sem> gate) : gate_(gate) {}
  bool work(u32 n) {
    if (gate_) gate_->wait();
    calls.fetch_add(1);
    // True only for 7, which lets the result show that the argument reached the call.
    return n == 7;
  }
  Ref<String> name(const Ref<String>& prefix) { return prefix->append("-done"); }
  std::atomic<int> calls{0};

 private:
  Ref<Sem> gate_;
};

TEST(RunOnce, RunsTheCallOnceAndKeepsItsResult) {
  Ref<Target> t = makeRef<Target>(nullptr);
  auto job = RunOnce<Target, u32, bool>::create(t, &Target::work, 7);
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->wait());
  EXPECT_TRUE(job->result());
  EXPECT_EQ(t->calls.load(), 1);
  EXPECT_EQ(job->thread()->priority(), 8u);
  // The string is a temporary that ends with this statement, while the call runs on another
  // thread. The job therefore has to keep its own reference to the argument, even though the
  // method takes it by reference.
  auto named = RunOnce<Target, const Ref<String>&, Ref<String>>::create(t, &Target::name, S("vol"));
  ASSERT_TRUE(named);
  ASSERT_TRUE(named->wait(kInfinite));
  ASSERT_TRUE(named->result());
  EXPECT_TRUE(named->result()->equals("vol-done"));
}

TEST(RunOnce, WaitWithATimeOutAndACreatorThatLetsGo) {
  Ref<Sem> gate = Sem::create(0);
  Ref<Target> t = makeRef<Target>(gate);
  auto job = RunOnce<Target, u32, bool>::create(t, &Target::work, 7);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->wait(20));  // the call is held at the gate
  // Until the call has finished, result() gives false, the same as a call that returned false;
  // only a successful wait tells them apart.
  EXPECT_FALSE(job->result());
  // Taken before the job is dropped, as it is then the test's only way to wait for the call to
  // end.
  Ref<Thd> thread = job->thread();
  job = nullptr;  // the creator gives up; the thread keeps the call alive
  gate->post();
  ASSERT_TRUE(thread->wait(10000));
  EXPECT_EQ(t->calls.load(), 1);
}

TEST(RunOnce, RefusesMissingTargets) {
  // The extra parentheses keep the macro from splitting its argument at the commas of the template
  // list.
  EXPECT_TRUE((RunOnce<Target, u32, bool>::create(nullptr, &Target::work, 1)).isNull());
  Ref<Target> t = makeRef<Target>(nullptr);
  EXPECT_TRUE((RunOnce<Target, u32, bool>::create(t, nullptr, 1)).isNull());
}

}  // namespace
