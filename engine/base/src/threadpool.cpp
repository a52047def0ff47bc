/*
 * Runs queued tasks on a fixed set of threads. A submit adds the task under the monitor and then
 * posts the semaphore; a worker waits on the semaphore, takes the oldest task under the monitor
 * and runs it outside. Shutdown uses the same semaphore to wake idle workers, so a wake-up does
 * not promise a task.
 */
#include "engine/base/threadpool.h"

#include "basekit/clock.h"

Ref<ThreadPoolWorker> ThreadPoolWorker::create(const Ref<ThreadPool>& pool) {
  if (!pool) return nullptr;
  Ref<ThreadPoolWorker> w(new (std::nothrow) ThreadPoolWorker(pool));
  if (!w) return nullptr;
  w->thread_ = Thd::create(Ref<Exec>(w), ThreadPoolWorker::kPriority, ThreadPoolWorker::kStackSize,
                           "ThreadPoolWorker::ThreadPoolWorker");
  if (!w->thread_ || !w->thread_->start()) return nullptr;
  return w;
}

void ThreadPoolWorker::run() {
  // A null task only means going round again to look at the cancel flag.
  while (!Thd::cancelled()) {
    Ref<Exec> task = pool_->takeTask();
    if (task) task->run();
  }
}

Ref<ThreadPool> ThreadPool::create(u32 workers) {
  Ref<ThreadPool> pool(new (std::nothrow) ThreadPool());
  if (!pool) return nullptr;
  pool->mon_ = Mon::create();
  pool->sem_ = Sem::create(0);
  if (!pool->mon_ || !pool->sem_) return nullptr;
  for (u32 i = 0; i < workers; ++i) {
    Ref<ThreadPoolWorker> w = ThreadPoolWorker::create(pool);
    if (!w) {
      pool->shutdown();
      return nullptr;
    }
    MonLock g(pool->mon_);
    pool->workers_.push_back(w);
  }
  return pool;
}

void ThreadPool::submit(const Ref<Exec>& task) {
  if (!task) return;
  {
    MonLock g(mon_);
    queue_.push_front(task);
  }
  // Posted after the push, so that the woken worker finds the task in the queue.
  sem_->post();
}

Ref<Exec> ThreadPool::takeTask() {
  sem_->wait(kInfinite);
  if (Thd::cancelled()) return nullptr;
  MonLock g(mon_);
  if (stopping_ || queue_.empty()) return nullptr;
  Ref<Exec> task = queue_.back();
  queue_.pop_back();
  return task;
}

bool ThreadPool::shutdown(u32 ms) {
  std::vector<Ref<ThreadPoolWorker>> workers;
  {
    MonLock g(mon_);
    // From here no worker takes another task, even before its thread sees the cancel.
    stopping_ = true;
    // Moved out because the waiting below must happen without the monitor, which takeTask needs.
    workers.swap(workers_);
  }
  // Cancel comes before the posts, so that a worker woken by one sees the flag.
  for (const Ref<ThreadPoolWorker>& w : workers) w->thread()->cancel();
  for (size_t i = 0; i < workers.size(); ++i) sem_->post();
  bool ended = true;
  Ref<Thd> self = Thd::current();
  // One deadline covers all workers: with 100 ms, if the first takes 70, the next gets 30.
  u64 deadline = ms == kInfinite ? 0 : Clock::tick() + ms;
  for (const Ref<ThreadPoolWorker>& w : workers) {
    Ref<Thd> t = w->thread();
    if (self && sameObject(self, t)) continue;  // a task of this pool shutting it down
    u32 left = kInfinite;
    if (ms != kInfinite) {
      u64 now = Clock::tick();
      left = now >= deadline ? 0 : static_cast<u32>(deadline - now);
    }
    if (!t->wait(left)) ended = false;
  }
  return ended;
}

u32 ThreadPool::queuedCount() {
  MonLock g(mon_);
  return static_cast<u32>(queue_.size());
}

u32 ThreadPool::workerCount() {
  MonLock g(mon_);
  return static_cast<u32>(workers_.size());
}
