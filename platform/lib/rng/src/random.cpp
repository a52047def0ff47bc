// A permuted congruential generator (32-bit output over 64-bit state); bounded draws reject the
// few raw values that would favour small results.
#include "lib/rng/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <mutex>

namespace {
u64 mix64(u64 z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Pcg : public Object, public virtual RandomInt {
 public:
  void seed(u32 value) override {
    std::lock_guard<std::mutex> g(lock_);
    start(mix64(value), mix64(u64{value} ^ 0xA5A5A5A5A5A5A5A5ull));
  }

  void seedFromSystem() {
    u64 v[2] = {0, 0};
    if (getrandom(v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
      // No entropy source: the clock and the process still make runs differ.
      v[0] = mix64(Clock::tick() ^ (u64{Proc::current()} << 32));
      v[1] = mix64(v[0] ^ reinterpret_cast<uintptr_t>(this));
    }
    std::lock_guard<std::mutex> g(lock_);
    start(v[0], v[1]);
  }

  u32 next(u32 bound) override {
    std::lock_guard<std::mutex> g(lock_);
    if (bound == 0xFFFFFFFFu) return raw();
    u32 range = bound + 1;
    u32 threshold = static_cast<u32>(-range) % range;  // 2^32 mod range
    for (;;) {
      u32 r = raw();
      if (r >= threshold) return r % range;
    }
  }

 private:
  void start(u64 state, u64 stream) {
    inc_ = (stream << 1) | 1;
    state_ = 0;
    raw();
    state_ += state;
    raw();
  }
  u32 raw() {
    u64 old = state_;
    state_ = old * 6364136223846793005ull + inc_;
    u32 x = static_cast<u32>(((old >> 18) ^ old) >> 27);
    u32 rot = static_cast<u32>(old >> 59);
    return (x >> rot) | (x << ((32 - rot) & 31));
  }
  std::mutex lock_;
  u64 state_ = 0, inc_ = 1;
};
}  // namespace

Ref<RandomInt> Random::create() {
  Ref<Pcg> p = makeRef<Pcg>();
  if (!p) return nullptr;
  p->seedFromSystem();
  return p;
}
