/*
 * Runs Exec tasks on detached pthreads and lets other threads wait for them, cancel them or ask
 * for their state. start takes a reference for the new thread and trampoline gives it back, so a
 * Thd outlives a creator that drops it early. lock_ guards the state flags, and ended_ announces
 * done_. Cancelling only sets a flag, which the task has to poll through cancelled. Thread ids
 * come from one counter, also for threads not started here.
 */
#include "basekit/thd.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "basekit/clock.h"

namespace {
thread_local Thd* tCurrent = nullptr;
thread_local u32 tId = 0;
std::atomic<u32> gNextId{1};
std::atomic<u32> gFailStarts{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMinStack = 1u << 20;  // sanitizers need deep stacks
#else
constexpr size_t kMinStack = 256u << 10;
#endif
}  // namespace

Ref<Thd> Thd::create(const Ref<Exec>& exec, u32 priority, u32 stackSize, const char* name) {
  if (!exec) return nullptr;
  Ref<Thd> t(new (std::nothrow) Thd());
  if (!t) return nullptr;
  t->exec_ = exec;
  t->priority_ = priority;
  t->stackSize_ = stackSize;
  t->name_ = name ? String::create(name) : nullptr;
  return t;
}

Thd::~Thd() = default;

void Thd::failNextStartsForTest(u32 n) { gFailStarts.store(n); }

bool Thd::start() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // A Thd starts once; a second start returns false even after the task has ended or the first
    // start failed.
    if (started_) return false;
    u32 f = gFailStarts.load();
    while (f > 0) {
      // The exchange lets each forced failure hit exactly one start. Setting done_ along with
      // started_ makes a later wait return at once.
      if (gFailStarts.compare_exchange_weak(f, f - 1)) {
        started_ = true;
        done_ = true;
        exec_ = nullptr;
        return false;
      }
    }
    // Set before the thread exists, so a wait straight after start really waits even if the task
    // has not begun.
    started_ = true;
    running_ = true;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  size_t stack = stackSize_;
  if (stack < kMinStack) stack = kMinStack;
  pthread_attr_setstacksize(&attr, stack);
  // It must be taken before pthread_create, because the new thread may finish and drop its count
  // before that call returns.
  incRef();  // the running thread's count on its Thd
  pthread_t th;
  int rc = pthread_create(&th, &attr, &Thd::trampoline, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    {
      std::lock_guard<std::mutex> g(lock_);
      running_ = false;
      done_ = true;
      exec_ = nullptr;
    }
    ended_.notify_all();
    // No trampoline will run to give the count back, so it is returned here, after the last use of
    // the members.
    decRef();
    return false;
  }
  return true;
}

void* Thd::trampoline(void* self) {
  Thd* t = static_cast<Thd*>(self);
  tCurrent = t;
  tId = gNextId.fetch_add(1);
  t->id_.store(tId, std::memory_order_release);
  if (t->name_) {
    char n[16];
    // Linux refuses thread names longer than 15 characters plus the NUL, so a longer one is cut.
    std::strncpy(n, t->name_->chars(), sizeof n - 1);
    n[sizeof n - 1] = '\0';
    pthread_setname_np(pthread_self(), n);
  }
  Ref<Exec> exec;
  {
    std::lock_guard<std::mutex> g(t->lock_);
    exec = t->exec_;
  }
  if (exec) exec->run();
  // Both this reference and exec_ are given up before a waiter can see done_, as that flag is set
  // under the lock below.
  exec = nullptr;
  {
    std::lock_guard<std::mutex> g(t->lock_);
    t->exec_ = nullptr;  // breaks the cycle of a task that holds its own thread
    t->running_ = false;
    t->done_ = true;
    t->ended_.notify_all();
  }
  tCurrent = nullptr;
  // This may delete t, so nothing of it is touched afterwards.
  t->decRef();
  return nullptr;
}

void Thd::cancel() {
  std::lock_guard<std::mutex> g(lock_);
  cancelled_ = true;
}

bool Thd::isCancelled() const {
  std::lock_guard<std::mutex> g(lock_);
  return cancelled_;
}

bool Thd::wait(u32 ms) {
  std::unique_lock<std::mutex> g(lock_);
  // A thread that was never started counts as ended.
  if (!started_ || done_) return true;
  if (tCurrent == this) return false;  // a thread never waits for itself
  if (ms == kInfinite) {
    ended_.wait(g, [this] { return done_; });
    return true;
  }
  // The deadline is fixed once, so spurious wakes do not lengthen the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(Clock::realNanos(ms));
  return ended_.wait_until(g, until, [this] { return done_; });
}

bool Thd::isRunning() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

bool Thd::cancelled() {
  Thd* t = tCurrent;
  return t && t->isCancelled();
}

void Thd::sleep(u32 ms) { Clock::sleep(ms); }

// Null on a thread that start did not create, such as the main thread.
Ref<Thd> Thd::current() { return Ref<Thd>(tCurrent); }

u32 Thd::currentId() {
  // 0 marks a thread without an id; gNextId starts at 1 to keep that value free.
  if (tId == 0) tId = gNextId.fetch_add(1);
  return tId;
}
