// Threads. A Thd is made stopped by create and runs its Exec once start is called. Cancel is
// cooperative: it sets a flag that the thread polls with Thd::cancelled(). The thread holds a
// count on its Thd and on its Exec while it runs and releases the Exec when run returns, so that
// a task holding its own thread forms no lasting cycle.
//
// Priorities are recorded (and shown by priority()); the stack size is raised to what the build
// needs (sanitizers need more), never lowered below the request.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "basekit/exec.h"
#include "basekit/string.h"

class Thd : public Object {
 public:
  static constexpr u32 kDefaultPriority = 8;
  static constexpr u32 kDefaultStack = 0;  // the platform's default

  // Null when exec is null or memory runs out. name may be null.
  static Ref<Thd> create(const Ref<Exec>& exec, u32 priority = kDefaultPriority,
                         u32 stackSize = kDefaultStack, const char* name = nullptr);

  // Starts the thread; false when the system could not make it (or when it was started before).
  [[nodiscard]] bool start();
  // Asks the thread to stop; it sees Thd::cancelled() true from then on.
  void cancel();
  bool isCancelled() const;
  // Waits until the thread has ended or ms platform milliseconds have passed (kInfinite for no
  // limit); true when it has ended. A thread never started counts as ended.
  bool wait(u32 ms = kInfinite);
  bool isRunning() const;

  u32 priority() const { return priority_; }
  u32 id() const { return id_.load(std::memory_order_acquire); }
  Ref<String> name() const { return name_; }

  // For the calling thread: whether its Thd was cancelled (false on threads not made here).
  static bool cancelled();
  static void sleep(u32 ms);
  // The calling thread's Thd, null on threads not made here.
  static Ref<Thd> current();
  // A small number that identifies the calling thread in log lines (also on foreign threads).
  static u32 currentId();

  // Test hook: the next n start() calls fail as if the system had no thread left.
  static void failNextStartsForTest(u32 n);

  ~Thd() override;

 private:
  Thd() = default;
  static void* trampoline(void* self);

  Ref<Exec> exec_;
  Ref<String> name_;
  u32 priority_ = kDefaultPriority;
  u32 stackSize_ = 0;
  std::atomic<u32> id_{0};
  mutable std::mutex lock_;
  std::condition_variable ended_;
  bool started_ = false;
  bool running_ = false;
  bool done_ = false;
  bool cancelled_ = false;
};
