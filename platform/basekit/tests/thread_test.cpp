/*
 * Tests threads, semaphores, monitors and the scalable clock. Jobs implement run and are handed to
 * a Thd, which runs them after start; cancelling only asks, so a job has to look at the flag
 * itself. Tests with long waits speed the clock up through ScaleGuard to finish quickly.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "basekit/basekit.h"

namespace {
class Loop : public Object, public virtual Exec {
 public:
  std::atomic<int> rounds{0};
  void run() override {
    while (!Thd::cancelled()) {
      ++rounds;
      // The short sleep bounds how long a cancel can go unnoticed.
      Thd::sleep(10);
    }
  }
};

class Once : public Object, public virtual Exec {
 public:
  Ref<Sem> sem = Sem::create(0);
  std::atomic<bool> ran{false};
  void run() override {
    ran = true;
    sem->post();
  }
};

// Restores the scale even when a failed ASSERT leaves the test early; the scale is shared by all
// that use Clock.
struct ScaleGuard {
  explicit ScaleGuard(u32 s) : old(Clock::scale()) { Clock::setScale(s); }
  ~ScaleGuard() { Clock::setScale(old); }
  u32 old;
};
}  // namespace

TEST(Thd, CancelStopsACooperativeLoop) {
  Ref<Loop> job = makeRef<Loop>();
  Ref<Thd> t = Thd::create(job, 8, 0x10000, "loop");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->start());
  EXPECT_FALSE(t->wait(30));
  t->cancel();
  EXPECT_TRUE(t->wait());
  EXPECT_FALSE(t->isRunning());
}

TEST(Thd, TimedWaitRunsOnTheScaledClock) {
  ScaleGuard scale(1000);
  Ref<Loop> job = makeRef<Loop>();
  Ref<Thd> t = Thd::create(job, 8, 0, nullptr);
  ASSERT_TRUE(t->start());
  u64 before = Clock::tick();
  EXPECT_FALSE(t->wait(30000));  // thirty platform seconds pass in about 30 ms
  // The missing 1000 ticks are slack, worth about one real millisecond at this scale.
  EXPECT_GE(Clock::tick() - before, 29000u);
  t->cancel();
  EXPECT_TRUE(t->wait());
}

TEST(Thd, FailedStartIsReportedAndReleasesTheJob) {
  Ref<Once> job = makeRef<Once>();
  Ref<Thd> t = Thd::create(job, 8, 0, nullptr);
  Thd::failNextStartsForTest(1);
  EXPECT_FALSE(t->start());
  EXPECT_FALSE(job->ran);
  // Only the local job is left, so the thread object has let go of its reference.
  EXPECT_EQ(job->counterRef(), 1u);
  EXPECT_TRUE(t->wait(0));
}

TEST(Thd, CurrentAndNameInsideTheThread) {
  class Probe : public Object, public virtual Exec {
   public:
    Ref<Thd> seen;
    void run() override { seen = Thd::current(); }
  };
  Ref<Probe> p = makeRef<Probe>();
  Ref<Thd> t = Thd::create(p, 12, 0, "probe");
  ASSERT_TRUE(t->start());
  ASSERT_TRUE(t->wait());
  // seen was written on the other thread; the wait above makes it ready to read here.
  EXPECT_TRUE(p->seen == t);
  EXPECT_TRUE(t->name()->equals("probe"));
  EXPECT_EQ(t->priority(), 12u);
  EXPECT_FALSE(Thd::current());
  // The probe holds the thread through seen. Were the thread still holding its job, neither count
  // could reach zero.
  p->seen = nullptr;
}

TEST(Sem, TimedWaitAndPost) {
  ScaleGuard scale(100);
  Ref<Sem> s = Sem::create(1);
  EXPECT_TRUE(s->wait(0));
  // The only unit is taken, so this times out, after about 5 real milliseconds at scale 100.
  EXPECT_FALSE(s->wait(500));
  s->post();
  EXPECT_TRUE(s->wait(kInfinite));
}

TEST(Mon, IsReentrant) {
  Ref<Mon> m = Mon::create();
  m->enter();
  m->enter();
  EXPECT_TRUE(m->heldByCurrent());
  m->leave();
  EXPECT_TRUE(m->heldByCurrent());
  m->leave();
  EXPECT_FALSE(m->heldByCurrent());
}

TEST(Clock, ScaleChangeNeverRunsBackwards) {
  u64 a = Clock::tick();
  {
    ScaleGuard s(1000);
    Clock::sleep(1000);
  }
  u64 b = Clock::tick();
  // The fast second must still count after the scale is back. Working out the whole time anew at
  // an old scale of 1 would give about a + 1. One tick is left for rounding.
  EXPECT_GE(b, a + 999);
}
