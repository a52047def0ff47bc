// The runnable interface that threads take.
#pragma once
#include "basekit/object.h"

class Exec : public virtual RefCount {
 public:
  virtual void run() = 0;
};
