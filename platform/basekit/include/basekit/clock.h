// The one clock of the platform layer. Every tick, sleep and timed wait goes through it, so that
// tests can run the system's fixed sleeps of seconds quickly: with a time scale of N, one
// platform millisecond lasts 1/N of a real millisecond. The scale comes from the setting
// TARVIK_TIME_SCALE (default 1) and can be changed by tests with setScale.
#pragma once
#include "basekit/types.h"

class Clock {
 public:
  // Platform milliseconds since an arbitrary start (monotonic).
  static u64 tick();
  // Sleeps ms platform milliseconds.
  static void sleep(u32 ms);
  // Real nanoseconds that ms platform milliseconds last (at least 1 for ms > 0).
  static u64 realNanos(u32 ms);
  static void setScale(u32 scale);  // 0 is taken as 1
  static u32 scale();
};
