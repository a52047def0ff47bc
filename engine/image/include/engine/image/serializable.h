// Objects that write themselves to a byte stream and read themselves back.
#pragma once
#include "basekit/basekit.h"

class Serializable : public virtual RefCount {
 public:
  // True when everything was written (read and understood).
  virtual bool write(const Ref<OutStrm>& out) = 0;
  virtual bool read(const Ref<InStrm>& in) = 0;
};
