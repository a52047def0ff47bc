// Local stand-in for the file-system interface and the engine log until those land in the tree;
// removed when the volume joins the shared registry.
#pragma once
#include <vector>

#include "basekit/basekit.h"

struct BlockRange {
  u64 first = ~0ull;
  u64 last = ~0ull;
  bool isNone() const { return first == ~0ull && last == ~0ull; }
};

class AreaEnumerator : public virtual RefCount {
 public:
  virtual bool next(BlockRange& range) = 0;
  virtual void reset(bool usedOnly) = 0;
  virtual u32 getMaxGap() = 0;
  virtual void setMaxGap(u32 gap) = 0;
  virtual u64 getResizeShift(u64) { return 0; }
};

struct FileSystemInfo {
  u32 type = 0;
  u64 totalUnits = 0;
  u64 freeUnits = 0;
  u32 unitSize = 0;
  Ref<String> label;
  std::vector<u8> serial;
};

class FileSystem : public virtual RefCount {
 public:
  virtual bool clearBadBlocks() = 0;
  virtual u64 getTotalBlocks() = 0;
  virtual u64 getFreeBlocks() = 0;
  virtual u32 getSerialSize() = 0;
  virtual bool getSerial(void* buffer, u32 size) = 0;
  virtual bool setSerial(const void* buffer, u32 size) = 0;
  virtual bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) = 0;
  virtual bool resize(u64 newTotalBlocks, u32* done, u32* total) = 0;
  virtual i32 getType() = 0;
  virtual Ref<String> getLabel() = 0;
};
