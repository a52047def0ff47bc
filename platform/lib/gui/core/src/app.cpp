#include "lib/gui/core/app.h"

#include <mutex>

#include "winsys.h"

namespace {
// Both live for the whole process: the lock may be taken by threads that run until exit.
Mon& appMon() {
  static Ref<Mon>* m = new Ref<Mon>(Mon::create());
  return **m;
}
std::mutex& appObjLock() {
  static std::mutex m;
  return m;
}
Ref<App>& appObj() {
  static auto* a = new Ref<App>();
  return *a;
}
// How often the calling thread holds the lock.
thread_local u32 tDepth = 0;

class PlainApp : public App {};
}  // namespace

Ref<App> App::getApp() {
  std::lock_guard<std::mutex> g(appObjLock());
  if (!appObj()) appObj() = Ref<App>(new (std::nothrow) PlainApp());
  return appObj();
}

bool App::install(const Ref<App>& app) {
  if (!app) return false;
  std::lock_guard<std::mutex> g(appObjLock());
  appObj() = app;
  return true;
}

void App::lock() {
  appMon().enter();
  ++tDepth;
}

void App::unlock() {
  bool last = tDepth == 1;
  if (tDepth) --tDepth;
  appMon().leave();
  // Changes made under the lock on another thread are shown once it is free again.
  if (last) WindowSystem::get().afterUnlock();
}

bool App::isLockedByCurrent() const { return appMon().heldByCurrent(); }
