// Helpers shared by the image format tests.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/image/blockstream.h"
#include "engine/base/logger.h"
#include "fs/core/areaenumerators.h"
#include "svc/disk/devices.h"

using Bytes = std::vector<u8>;

// An enumerator over fixed ranges.
inline Ref<AreaEnumerator> rangesOf(const std::vector<std::pair<u64, u64>>& r) {
  BlockRangeVector v;
  for (const auto& p : r) v.push_back(BlockRange{p.first, p.second});
  return VectorAreaEnumerator::create(v);
}

// Keeps every decoded block by number (a later copy replaces an earlier one, as a restore
// writing to its target does) and the order of arrival. Refuses blocks beyond a limit.
class MapSink : public Object, public virtual BlockSink {
 public:
  explicit MapSink(u32 bs = 512, u32 limit = 0xFFFFFFFFu) : bs_(bs), limit_(limit) {}
  bool put(u64 block, const Ref<InStrm>& data) override {
    if (order.size() >= limit_) return false;
    Bytes b(bs_);
    if (readFully(*data, b.data(), bs_) != bs_) return false;
    blocks[block] = b;
    order.push_back(block);
    return true;
  }
  u32 blockSize() override { return bs_; }
  std::map<u64, Bytes> blocks;
  std::vector<u64> order;
  u32 bs_;
  u32 limit_;
};

// Block b of the test devices holds (b * 31 + i) & 0xFF at byte i.
inline u8 patternByte(u64 block, u32 i) { return static_cast<u8>(block * 31 + i); }

inline Bytes patternBlock(u64 block, u32 bs = 512) {
  Bytes b(bs);
  for (u32 i = 0; i < bs; ++i) b[i] = patternByte(block, i);
  return b;
}

inline Ref<MemBlockDev> patternDevice(u32 bs, u64 blocks, u64 firstPatterned, u64 lastPatterned) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs, blocks);
  for (u64 x = firstPatterned; x <= lastPatterned; ++x) d->write(x, 1, patternBlock(x, bs).data());
  return d;
}

// An encoder's memory: a block attached to the device with the read window at an offset, so
// that a window offset that is not honoured shows. The window starts out filled with 0xEE, so
// that stale contents show.
struct EncoderMemory {
  EncoderMemory(const Ref<BlockDev>& dev, u32 windowBytes) {
    mem = PMem::create(windowBytes + 4096);
    Mem::fill8(mem->address(), 0xEE, windowBytes + 4096);
    dev->setMemory(mem);
    window = PMemSlice::create(mem, 4096, windowBytes);
  }
  Ref<PMem> mem;
  Ref<PMemSlice> window;
};

// Reads the whole encoder output in pieces of the given size.
inline Bytes drain(BlockStreamEncoder& e, u32 piece) {
  Bytes out;
  Bytes buf(piece);
  for (u32 guard = 0; guard < 100000000u; ++guard) {
    u32 n = e.read(buf.data(), piece);
    if (n == 0) {
      if (e.finished()) break;
      continue;  // a piece too short for the next item
    }
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

inline Bytes syncBytes(u64 block) {
  Bytes b(imgfmt::kSyncSize);
  imgfmt::makeSync(b.data(), block);
  return b;
}

inline Bytes u32Bytes(u32 v) {
  Bytes b(4);
  le::put32(b.data(), v);
  return b;
}

inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

// Captures the engine log's lines for one test, all levels, as "LEVEL message".
struct LogCapture {
  LogCapture() : out(MemOutStrm::create()) {
    Logger::setOutput(0, out);
    Logger::setLevel(kLogTrace);
  }
  ~LogCapture() {
    Logger::setLevel(kLogError);
    Logger::setOutput(0, Debug::stream());
  }
  std::vector<std::string> lines() const {
    Bytes b = out->bytes();
    std::string all(b.begin(), b.end());
    std::vector<std::string> result;
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find("\r\n", at);
      if (end == std::string::npos) end = all.size();
      std::string l = all.substr(at, end - at);
      // "[tick pid:tid LEVEL] message" becomes "LEVEL message".
      size_t close = l.find("] ");
      size_t space = l.rfind(' ', close);
      if (close != std::string::npos && space != std::string::npos)
        l = l.substr(space + 1, close - space - 1) + " " + l.substr(close + 2);
      result.push_back(l);
      at = end + 2;
    }
    return result;
  }
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  Ref<MemOutStrm> out;
};
