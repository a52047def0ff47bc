#include "basekit/sync.h"

#include <chrono>

#include "basekit/clock.h"
#include "basekit/thd.h"

Ref<Sem> Sem::create(u32 count) {
  Ref<Sem> s(new (std::nothrow) Sem());
  if (s) s->count_ = count;
  return s;
}

void Sem::post() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++count_;
  }
  cv_.notify_one();
}

bool Sem::wait(u32 ms) {
  std::unique_lock<std::mutex> g(lock_);
  if (ms == kInfinite) {
    cv_.wait(g, [this] { return count_ > 0; });
  } else {
    auto until =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(Clock::realNanos(ms));
    if (!cv_.wait_until(g, until, [this] { return count_ > 0; })) return false;
  }
  --count_;
  return true;
}

u32 Sem::count() const {
  std::lock_guard<std::mutex> g(lock_);
  return count_;
}

Ref<Mon> Mon::create() { return Ref<Mon>(new (std::nothrow) Mon()); }

void Mon::enter() {
  lock_.lock();
  owner_.store(Thd::currentId(), std::memory_order_relaxed);
  ++depth_;
}

void Mon::leave() {
  if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
  lock_.unlock();
}

bool Mon::heldByCurrent() const {
  return owner_.load(std::memory_order_relaxed) == Thd::currentId();
}
