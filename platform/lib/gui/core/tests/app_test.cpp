/*
 * Checks that the application lock can be nested by one thread, keeps others out until its last
 * release, and stays the same lock when another application is installed.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "lib/gui/core/app.h"

namespace {
class Worker : public Object, public virtual Exec {
 public:
  Ref<Sem> started = Sem::create(0);
  std::atomic<bool> inside{false};
  void run() override {
    // Posted before asking for the lock, so the test knows the thread runs before it checks that
    // it is held off.
    started->post();
    AppLock l;
    inside = true;
  }
};
}  // namespace

TEST(App, LockIsReentrantAndExcludesOtherThreads) {
  Ref<App> app = App::getApp();
  ASSERT_TRUE(app);
  EXPECT_TRUE(sameObject(app, App::getApp()));
  app->lock();
  app->lock();  // the same thread again
  EXPECT_TRUE(app->isLockedByCurrent());
  Ref<Worker> w = makeRef<Worker>();
  Ref<Thd> t = Thd::create(w);
  ASSERT_TRUE(t->start());
  ASSERT_TRUE(w->started->wait());
  app->unlock();
  EXPECT_TRUE(app->isLockedByCurrent());
  EXPECT_FALSE(t->wait(50));  // still held once
  EXPECT_FALSE(w->inside.load());
  app->unlock();
  EXPECT_TRUE(t->wait());
  EXPECT_TRUE(w->inside.load());
  EXPECT_FALSE(app->isLockedByCurrent());
}

TEST(App, AnInstalledApplicationSharesTheOneLock) {
  struct MyApp : App {};
  Ref<App> before = App::getApp();
  Ref<App> mine = makeRef<MyApp>();
  EXPECT_FALSE(App::install(nullptr));
  EXPECT_TRUE(App::install(mine));
  EXPECT_TRUE(sameObject(App::getApp(), mine));
  // Locks through the replaced object and asks the new one, which shows that both use one lock.
  before->lock();
  EXPECT_TRUE(mine->isLockedByCurrent());
  before->unlock();
}
