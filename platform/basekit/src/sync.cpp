/*
 * Builds a counting semaphore on an atomic count, and a monitor that notes its owner and nesting
 * depth around a lock. While nobody sleeps, Sem takes and posts without its mutex. wait spins
 * first and then sleeps on the condition variable, and sleepers_ tells post whether a wake is
 * needed.
 */
#include "basekit/sync.h"

#include <chrono>

#include "basekit/clock.h"
#include "basekit/thd.h"

Ref<Sem> Sem::create(u32 count) {
  Ref<Sem> s(new (std::nothrow) Sem());
  if (s) s->count_ = count;
  return s;
}

bool Sem::tryTake() {
  u32 c = count_.load(std::memory_order_acquire);
  while (c > 0) {
    // A failed exchange reloads c, so the count cannot drop below zero when several threads race
    // for the last one.
    if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void Sem::post() {
  count_.fetch_add(1, std::memory_order_seq_cst);
  // A sleeper counts itself under the lock before it looks at the count for the last time, so
  // either it sees this count or this post sees it and wakes it.
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> g(lock_);
    cv_.notify_one();
  }
}

bool Sem::wait(u32 ms) {
  // A post that comes soon is met here without the cost of a sleep; with ms 0 the loop returns
  // after one try.
  for (int i = 0; i < 2000; ++i) {
    if (tryTake()) return true;
    if (ms == 0) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::unique_lock<std::mutex> g(lock_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  bool took;
  if (ms == kInfinite) {
    cv_.wait(g, [this] { return tryTake(); });
    took = true;
  } else {
    auto until =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(Clock::realNanos(ms));
    // The predicate is tried once more at the deadline, so a count posted just in time is still
    // taken.
    took = cv_.wait_until(g, until, [this] { return tryTake(); });
  }
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  return took;
}

u32 Sem::count() const { return count_.load(std::memory_order_acquire); }

Ref<Mon> Mon::create() { return Ref<Mon>(new (std::nothrow) Mon()); }

void Mon::enter() {
  lock_.lock();
  owner_.store(Thd::currentId(), std::memory_order_relaxed);
  ++depth_;
}

void Mon::leave() {
  // The owner is cleared before the unlock; done afterwards, it could wipe out the id that the
  // next holder has stored.
  if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
  lock_.unlock();
}

bool Mon::heldByCurrent() const {
  // Relaxed order is enough, because a thread finds its own id here only if it stored it itself.
  return owner_.load(std::memory_order_relaxed) == Thd::currentId();
}
