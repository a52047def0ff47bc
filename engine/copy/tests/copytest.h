// Helpers of the copy tests: patterned sources, whole-device media, sector comparison, running a
// task to its end, MBR tables on in-memory disks, and a probing device that records where it is
// written and can hold a read back until the test lets it go.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <vector>

#include "disk/containers.h"
#include "disk/mbr.h"
#include "disk/medium.h"
#include "engine/devices/copytask.h"
#include "svc/disk/devices.h"

namespace copytest {

struct ScaleGuard {
  explicit ScaleGuard(u32 s) : old(Clock::scale()) { Clock::setScale(s); }
  ~ScaleGuard() { Clock::setScale(old); }
  u32 old;
};

// A device without a partition table, filled with a pattern that differs in every sector.
inline Ref<MemBlockDev> patterned(u32 bs, u64 blocks, u32 seed) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs, blocks);
  std::mt19937 rng(seed);
  std::vector<u8> b(bs);
  for (u64 s = 0; s < blocks; ++s) {
    for (auto& x : b) x = static_cast<u8>(rng());
    b[510 % bs] = 0;  // never a table signature
    d->write(s, 1, b.data());
  }
  return d;
}

// The same kind of device, filled faster: every 8 bytes of sector s come from a generator
// seeded with s (for large sources whose contents only need to differ).
inline Ref<MemBlockDev> stamped(u32 bs, u64 blocks, u64 seed) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs, blocks);
  std::vector<u8> b(bs);
  for (u64 s = 0; s < blocks; ++s) {
    u64 x = (s + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    for (u32 i = 0; i + 8 <= bs; i += 8) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      std::memcpy(b.data() + i, &x, 8);
    }
    b[510 % bs] = 0;
    d->write(s, 1, b.data());
  }
  return d;
}

inline Ref<Medium> whole(const Ref<BlockDev>& d) {
  return makeRef<Medium>(d, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
}

inline bool sameSectors(const Ref<BlockDev>& a, const Ref<BlockDev>& b, u64 first, u64 count,
                        std::vector<u64>* differing = nullptr, u64 shift = 0) {
  u32 bs = a->blockSize();
  std::vector<u8> x(bs), y(bs);
  bool same = true;
  for (u64 s = first; s < first + count; ++s) {
    a->read(s, 1, x.data());
    b->read(s + shift, 1, y.data());
    if (x != y) {
      same = false;
      if (differing) differing->push_back(s);
    }
  }
  return same;
}

inline void runToEnd(const Ref<CopyTask>& t) {
  t->start();
  for (int i = 0; i < 60000 && !t->isFinished(); ++i) Clock::sleep(1);
  ASSERT_TRUE(t->isFinished());
}

inline Ref<TList<Ref<Medium>>> listOf(std::initializer_list<Ref<BlockDev>> devs) {
  Ref<TList<Ref<Medium>>> l = TList<Ref<Medium>>::create();
  for (const auto& d : devs) l->append(whole(d));
  return l;
}

struct Slot {
  u32 slot;
  u8 type;
  u32 start, count;
  u8 status = 0;
};

// Writes a table sector at lba of dev: the entries, the signature, and (sector 0) the boot code
// bytes and disk signature given, leaving the rest of the sector as it was.
inline bool putTable(const Ref<BlockDev>& dev, u64 lba, std::initializer_list<Slot> slots, bool signature = true) {
  std::vector<u8> s(dev->blockSize());
  if (dev->read(lba, 1, s.data()) != 1) return false;
  std::memset(s.data() + 446, 0, 64);
  for (const Slot& e : slots) {
    u8* p = s.data() + 446 + 16 * e.slot;
    p[0] = e.status;
    p[4] = e.type;
    le::put32(p + 8, e.start);
    le::put32(p + 12, e.count);
  }
  s[510] = signature ? 0x55 : 0;
  s[511] = signature ? 0xAA : 0;
  return dev->write(lba, 1, s.data()) == 1;
}

// A device over another that records the writes it is asked for, and holds the gateHit-th read
// touching gateSector until released (the test then acts while the task waits on it). The
// reads and writes themselves go to the inner device unchanged.
class ProbeDev : public BlockDevBase {
 public:
  static Ref<ProbeDev> create(const Ref<BlockDev>& inner) { return Ref<ProbeDev>(new ProbeDev(inner)); }
  u32 blockSize() override { return inner_->blockSize(); }
  u64 blockCount() override { return inner_->blockCount(); }
  u32 read(u64 lba, u32 count, void* buf) override {
    reads_ += count;
    u64 g = gateSector.load();
    if (gateHit.load() && lba <= g && g < lba + count && ++touches_ == gateHit.load()) {
      std::unique_lock<std::mutex> l(m_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
      if (DeviceErrorHandler* h = handler.load()) {
        l.unlock();
        if (!h->handleError(code.load())) return 0;
      }
    }
    return inner_->read(lba, count, buf);
  }
  u32 write(u64 lba, u32 count, const void* buf) override {
    ++writeCalls_;
    u64 m = maxWriteStart_.load();
    while (lba > m && !maxWriteStart_.compare_exchange_weak(m, lba)) {
    }
    return inner_->write(lba, count, buf);
  }
  // Waits (real time, at most 20 s) until the gated read is held.
  bool waitReached() {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return reached_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    cv_.notify_all();
  }
  u64 sectorsRead() const { return reads_.load(); }
  u64 writeCalls() const { return writeCalls_.load(); }
  u64 maxWriteStart() const { return maxWriteStart_.load(); }

  std::atomic<u64> gateSector{0};
  std::atomic<u32> gateHit{0};  // 0: no gate
  // When set, the released read reports code to it and fails when it answers false.
  std::atomic<DeviceErrorHandler*> handler{nullptr};
  std::atomic<i32> code{0};

 private:
  explicit ProbeDev(const Ref<BlockDev>& inner) : inner_(inner) {}
  Ref<BlockDev> inner_;
  std::atomic<u64> reads_{0}, writeCalls_{0}, maxWriteStart_{0};
  std::atomic<u32> touches_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, released_ = false;
};

// The partitioned source of the plan tests (plan_test.cpp): kSectors sectors of 512 bytes.
constexpr u64 kSectors = 40000;
Ref<MemBlockDev> sourceDisk();

}  // namespace copytest
