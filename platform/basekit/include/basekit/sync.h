// Semaphores and monitors. Mon is re-entrant: the owning thread may enter it again.
#pragma once
#include <condition_variable>
#include <mutex>

#include "basekit/object.h"

class Sem : public Object {
 public:
  static Ref<Sem> create(u32 count = 0);
  void post();
  // Takes one count; waits up to ms platform milliseconds (kInfinite for no limit). True when a
  // count was taken. A wait first spins briefly: the copy's device threads hand each other a
  // transfer every few hundred microseconds, and a sleep and wake-up each time would cost more
  // than the transfer.
  bool wait(u32 ms = kInfinite);
  u32 count() const;

 private:
  Sem() = default;
  bool tryTake();
  std::mutex lock_;
  std::condition_variable cv_;
  std::atomic<u32> count_{0};
  std::atomic<u32> sleepers_{0};
};

class Mon : public Object {
 public:
  static Ref<Mon> create();
  void enter();
  void leave();
  // Whether the calling thread holds the monitor (for checks in ...Locked functions).
  bool heldByCurrent() const;

 private:
  Mon() = default;
  std::recursive_mutex lock_;
  std::atomic<u32> owner_{0};
  u32 depth_ = 0;  // touched only by the owner
};

// Holds a monitor for a scope.
class MonLock {
 public:
  explicit MonLock(Mon& m) : m_(m) { m_.enter(); }
  explicit MonLock(const Ref<Mon>& m) : m_(*m) { m_.enter(); }
  ~MonLock() { m_.leave(); }
  MonLock(const MonLock&) = delete;
  MonLock& operator=(const MonLock&) = delete;

 private:
  Mon& m_;
};
