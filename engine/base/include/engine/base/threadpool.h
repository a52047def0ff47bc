// Parallel work of the engine: a ThreadPool of workers that take tasks from one first-in
// first-out queue, and RunOnce, one call of a member function on a thread of its own.
//
// Ownership: each worker holds its pool while its thread runs; the pool holds its workers until
// shutdown. A pool is therefore released only after shutdown (call it before the last reference
// goes). Tasks are basekit Exec objects; a task that writes into memory the caller owns must be
// waited for before that memory goes: shutdown waits for the running tasks to end.
#pragma once
#include <deque>
#include <type_traits>
#include <vector>

#include "basekit/exec.h"
#include "basekit/sync.h"
#include "basekit/thd.h"

class ThreadPoolWorker;

class ThreadPool : public Object {
 public:
  // A pool with `workers` running threads waiting for tasks (0 workers: tasks queue up and never
  // run). Null when memory or a thread cannot be had; threads already started are then stopped.
  [[nodiscard]] static Ref<ThreadPool> create(u32 workers);

  // Queues the task; tasks start in the order they were submitted. Any thread may call it.
  void submit(const Ref<Exec>& task);
  // For the workers: waits for a task; null when the calling thread has been cancelled or the
  // pool is shutting down.
  Ref<Exec> takeTask();
  // Stops the hand-out of tasks at once, cancels and wakes every worker and waits up to ms milliseconds (kInfinite: no limit) for
  // their threads to end; a task that is running finishes first, queued tasks never run (they
  // are released with the pool). Then the pool drops its workers. True when every worker thread
  // has ended. Called from one of the pool's own tasks, it does not wait for that task's thread.
  bool shutdown(u32 ms = kInfinite);

  u32 queuedCount();
  u32 workerCount();

  ~ThreadPool() override = default;

 private:
  ThreadPool() = default;

  Ref<Mon> mon_;
  Ref<Sem> sem_;  // counts the queued tasks and the wake-ups of shutdown
  std::vector<Ref<ThreadPoolWorker>> workers_;  // guarded by mon_
  std::deque<Ref<Exec>> queue_;                 // guarded by mon_; newest at the front
  bool stopping_ = false;                       // guarded by mon_; set by shutdown
};

class ThreadPoolWorker final : public Object, public virtual Exec {
 public:
  static constexpr u32 kPriority = 8;
  static constexpr u32 kStackSize = 0x10000;

  // A worker of pool with its thread started; null when the thread cannot be made or started.
  [[nodiscard]] static Ref<ThreadPoolWorker> create(const Ref<ThreadPool>& pool);
  // Takes and runs tasks until its thread is cancelled.
  void run() override;
  Ref<Thd> thread() const { return thread_; }

 private:
  explicit ThreadPoolWorker(const Ref<ThreadPool>& pool) : pool_(pool) {}

  Ref<Thd> thread_;  // set before the thread starts, never changed
  const Ref<ThreadPool> pool_;
};

// One call of target->method(arg) on a thread of its own, started at creation. The thread holds
// the RunOnce while the call runs, so a creator may stop waiting and release it: the call still
// runs to its end and its result is dropped.
//
//   auto job = RunOnce<Volume, Ref<BlockDev>, bool>::create(volume, &Volume::grow, dev);
//   if (job && job->wait(15000)) use(job->result());
template <class T, class A, class R>
class RunOnce final : public Object, public virtual Exec {
 public:
  using Method = R (T::*)(A);
  static constexpr u32 kPriority = 8;
  static constexpr u32 kStackSize = 0x10000;

  // Null when target or method is null, or the thread cannot be made or started.
  [[nodiscard]] static Ref<RunOnce> create(const Ref<T>& target, Method method, A arg) {
    if (!target || !method) return nullptr;
    Ref<RunOnce> r(new (std::nothrow) RunOnce(target, method, arg));
    if (!r) return nullptr;
    r->thread_ = Thd::create(Ref<Exec>(r), kPriority, kStackSize, "RunOnce::RunOnce");
    if (!r->thread_ || !r->thread_->start()) return nullptr;
    return r;
  }

  void run() override { result_ = (target_.get()->*method_)(arg_); }

  // True when the call has ended within ms milliseconds (kInfinite: no limit).
  bool wait(u32 ms = kInfinite) { return thread_->wait(ms); }
  Ref<Thd> thread() const { return thread_; }
  // The call's result; read it only after wait answered true (before that, the default value).
  const R& result() const { return result_; }

 private:
  RunOnce(const Ref<T>& target, Method method, A arg)
      : target_(target), method_(method), arg_(arg), result_() {}

  Ref<Thd> thread_;  // set before the thread starts, never changed
  const Ref<T> target_;
  const Method method_;
  const std::decay_t<A> arg_;
  R result_;  // written by the thread; read after its end
};
