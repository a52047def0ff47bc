// Temporary stand-in for the file-system interface until the core component is merged.
#pragma once
#include <vector>

#include "basekit/basekit.h"
#include "svc/disk/blockdev.h"

// Both ends are inclusive: a range over a whole device of 100 blocks runs from 0 to 99. All ones
// in both means no range.
struct BlockRange {
  u64 first = ~u64{0};
  u64 last = ~u64{0};
  bool isNone() const { return first == ~u64{0} && last == ~u64{0}; }
};

class AreaEnumerator : public virtual RefCount {
 public:
  virtual bool next(BlockRange& range) = 0;
  virtual void reset(bool usedOnly) = 0;
  virtual u32 getMaxGap() = 0;
  virtual void setMaxGap(u32 gap) = 0;
  virtual u64 getResizeShift(u64) { return 0; }
};

class FileSystem : public virtual RefCount {
 public:
  virtual bool clearBadBlocks() = 0;
  virtual u64 getTotalBlocks() = 0;
  virtual u64 getFreeBlocks() = 0;
  virtual u32 getSerialSize() = 0;
  virtual bool getSerial(u8* buffer, u32 size) = 0;
  virtual bool setSerial(const u8* buffer, u32 size) = 0;
  virtual bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) = 0;
  virtual bool resize(u64 newTotalBlocks, u32* done, u32* total) = 0;
  virtual i32 getType() = 0;
  virtual Ref<String> getLabel() = 0;
};

// Answers the optional operations with refusals or empty results. A concrete class still has to
// supply getTotalBlocks, getType and the enumerator's next, reset, getMaxGap and setMaxGap.
class FileSystemBase : public Object, public virtual FileSystem, public virtual AreaEnumerator {
 public:
  bool clearBadBlocks() override { return false; }
  u64 getFreeBlocks() override { return 0; }
  u32 getSerialSize() override { return 0; }
  bool getSerial(u8*, u32) override { return false; }
  bool setSerial(const u8*, u32) override { return false; }
  bool getResizeLimits(u64* a, u64* b, u64* c) override {
    // Without resize support the three limits collapse to the current size, and false tells the
    // caller that they offer no choice. Null pointers are skipped, so a caller can ask for one
    // limit alone.
    u64 t = getTotalBlocks();
    if (a) *a = t;
    if (b) *b = t;
    if (c) *c = t;
    return false;
  }
  bool resize(u64, u32*, u32*) override { return false; }
  Ref<String> getLabel() override { return S(""); }
};

struct FileSystemInfo {
  u32 type = 0;
  u64 totalUnits = 0;
  u64 freeUnits = 0;
  u32 unitSize = 0;
  Ref<String> label;
  std::vector<u8> serial;
};
