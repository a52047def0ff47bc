// Random numbers. A RandomInt is seeded from the system's entropy source when made; seed() makes
// its sequence repeatable. Draws are uniform, and each one stays within its bound. One generator
// may be shared by several threads (draws are serialised).
#pragma once
#include "basekit/basekit.h"

class RandomInt : public virtual RefCount {
 public:
  // Restarts the sequence: the same seed gives the same draws.
  virtual void seed(u32 value) = 0;
  // A number from 0 to bound, both included (bound 0xFFFFFFFF: any 32-bit number).
  virtual u32 next(u32 bound) = 0;
};

class Random {
 public:
  // A new generator; null only when memory runs out.
  static Ref<RandomInt> create();
};
