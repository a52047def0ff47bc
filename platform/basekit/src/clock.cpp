/*
 * Derives a platform time that runs a chosen factor faster than the monotonic clock. Ticks and the
 * scale read one mutex-guarded state, built on first use, while waits are converted the other way,
 * by division.
 */
#include "basekit/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {
u64 realNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u32 initialScale() {
  const char* v = std::getenv("TARVIK_TIME_SCALE");
  if (!v || !*v) return 1;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  if (end == v || *end || n == 0 || n > 100000) return 1;
  return static_cast<u32>(n);
}

// The platform time is piecewise linear in real time: a change of scale starts a new piece at
// the current platform time, so that tick() never runs backwards.
struct State {
  std::mutex lock;
  u32 scale = initialScale();
  u64 baseReal = realNowNs();
  u64 basePlatformNs = 0;
};
State& state() {
  static State s;
  return s;
}
}  // namespace

u64 Clock::tick() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  u64 now = realNowNs();
  return (s.basePlatformNs + (now - s.baseReal) * s.scale) / 1000000ull;
}

u64 Clock::realNanos(u32 ms) {
  if (ms == 0) return 0;
  // At scale 10, 50 ms become 5,000,000 real ns. A scale above 1,000,000 can round a wait down to
  // 0, so a nonzero wait keeps at least 1 ns.
  u64 ns = u64{ms} * 1000000ull / scale();
  return ns ? ns : 1;
}

void Clock::sleep(u32 ms) {
  u64 ns = realNanos(ms);
  if (ns == 0) return;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
  ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void Clock::setScale(u32 scale) {
  if (scale == 0) scale = 1;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  u64 now = realNowNs();
  // Time already elapsed is booked at the old scale first: 2 s at scale 1, then 1 s at scale 10,
  // ticks 12000.
  s.basePlatformNs += (now - s.baseReal) * s.scale;
  s.baseReal = now;
  s.scale = scale;
}

u32 Clock::scale() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.scale;
}
