// Background jobs: run a work operation on a thread of its own, then a completion operation while
// the window system's application lock is held (so that the completion may change widgets).
#pragma once
#include <type_traits>

#include "basekit/exec.h"
#include "basekit/thd.h"
#include "lib/gui/core/app.h"

namespace backgroundjob_detail {
bool startThread(const Ref<Exec>& job);
}

template <class W, class T = W>
class BackgroundJob : public Object, public virtual Exec {
 public:
  using Op = void (W::*)();
  using DoneOp = void (T::*)();

  // Runs work on worker, then done on owner under the application lock. False when the thread
  // could not be made: then neither operation runs and the caller must finish on its own.
  [[nodiscard]] static bool start(const Ref<W>& worker, Op work, const Ref<T>& owner, DoneOp done) {
    Ref<BackgroundJob> job = makeRef<BackgroundJob>();
    if (!job || !worker || !owner) return false;
    job->worker_ = worker;
    job->work_ = work;
    job->owner_ = owner;
    job->done_ = done;
    return backgroundjob_detail::startThread(job);
  }
  // The single-object form: work and done both on object.
  [[nodiscard]] static bool start(const Ref<W>& object, Op work, DoneOp done) {
    static_assert(std::is_same_v<W, T>, "the single-object form runs both operations on one object");
    return start(object, work, object, done);
  }

  void run() override {
    if (work_) ((*worker_).*work_)();
    App::getApp()->lock();
    if (done_) ((*owner_).*done_)();
    App::getApp()->unlock();
  }

 private:
  Ref<W> worker_;
  Op work_ = nullptr;
  Ref<T> owner_;
  DoneOp done_ = nullptr;
};
