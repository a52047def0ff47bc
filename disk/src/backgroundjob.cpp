#include "disk/backgroundjob.h"

#include <mutex>

#include "basekit/sync.h"

namespace {
class DefaultAppLock : public Object, public virtual AppLock {
 public:
  void lock() override { mon_->enter(); }
  void unlock() override { mon_->leave(); }
  Ref<Mon> mon_ = Mon::create();
};

std::mutex& lockLock() {
  static std::mutex m;
  return m;
}
Ref<AppLock>& installedLock() {
  static Ref<AppLock> l;
  return l;
}
}  // namespace

void AppLock::install(const Ref<AppLock>& lock) {
  std::lock_guard<std::mutex> g(lockLock());
  installedLock() = lock;
}

Ref<AppLock> AppLock::current() {
  std::lock_guard<std::mutex> g(lockLock());
  if (!installedLock()) installedLock() = Ref<AppLock>(makeRef<DefaultAppLock>());
  return installedLock();
}

namespace backgroundjob_detail {
bool startThread(const Ref<Exec>& job) {
  // The thread holds the job (and through it the objects) until run returns.
  Ref<Thd> t = Thd::create(job, 8, 65536);
  return t && t->start();
}
}  // namespace backgroundjob_detail
