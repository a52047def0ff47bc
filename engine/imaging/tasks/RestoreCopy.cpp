// The restore's copy and verify: every run of decoded blocks written to (or read back from and
// compared on) each target that receives its stream, inside the area the plan gave it there.
#include "RestoreStreamFeeder.h"
#include "engine/base/logger.h"
#include "engine/imaging/ImageRestoreTask.h"

namespace {
constexpr u32 kBlock = 512;

// The blocks of a run of count blocks from first that lie inside an area of that many sectors.
u32 fitting(u64 first, u32 count, u64 areaSectors) {
  if (first >= areaSectors) return 0;
  return areaSectors - first < count ? static_cast<u32>(areaSectors - first) : count;
}

struct WriteUnit {
  Ref<DeviceIoJob> job;
  bool pending = false;
  u32 asked = 0;
};

struct VerifyUnit {
  Ref<DeviceIoJob> read;
  Ref<CompareJob> compare;
  bool pending = false;
  bool comparing = false;
  u32 compared = 0;
};
}  // namespace

template <class OnEntry, class OnRun>
bool ImageRestoreTask::feedRuns(RestoreStreamFeeder& feeder, OnEntry&& onEntry, OnRun&& onRun) {
  u32 entry = 0xFFFFFFFFu;
  while (Ref<BlockBuffer> buf = feeder.nextBuffer()) {
    if (feeder.entryIndex() != entry) {
      entry = feeder.entryIndex();
      onEntry(feeder.entry());
    }
    u8* data = nullptr;
    u64 first = 0;
    u32 count = 0, blocks = 0;
    // Each source block counts once, however many targets receive it.
    while (buf->nextRun(&data, &first, &count)) {
      blocks += count;
      sectorsDone_ += onRun(feeder.entry(), buf, data, first, count);
    }
    bufferBlocks_ = blocks;
    ++throttleCounter_;
    if (checkpoint()) return true;
  }
  return false;
}

void ImageRestoreTask::copy() {
  const u32 n = targetCount();
  Ref<ThreadPool> pool = settings_->getOverlapIo() ? ThreadPool::create(n + 1) : nullptr;
  // The decoder fills one half of target 0's window while the targets write from the other: the
  // memory is attached to every target's device.
  const Ref<PMemSlice>& w = windows_[0];
  const u32 half = w->size() / 2 / kBlock * kBlock;
  Ref<BlockBuffer> a = BlockBuffer::create(w->address(), half, kBlock);
  Ref<BlockBuffer> b = BlockBuffer::create(w->address(half), w->size() - half, kBlock);
  {
    RestoreStreamFeeder feeder(*this, pool, a, b);
    std::vector<WriteUnit> units(n);
    bool ok = feeder.init();
    if (ok) {
      feedRuns(feeder, [&](const RestorePlanEntry& e) {
        for (u32 t = 0; t < n; ++t) {
          Ref<BlockDev> area = areaDevice(e, t, true);
          units[t].job = area ? DeviceIoJob::create(area) : nullptr;
        }
      }, [&](const RestorePlanEntry& e, const Ref<BlockBuffer>&, u8* data, u64 first, u32 count) {
        const u32 offset = w->offset() + static_cast<u32>(data - w->address());
        for (u32 t = 0; t < n; ++t) {
          WriteUnit& u = units[t];
          u.asked = 0;
          if (excluded_[t] || !e.areas[t].copied || targetFailed(t)) continue;
          u.asked = fitting(first, count, e.areas[t].sectors());
          // Blocks the area cannot hold are lost for this target: they count as write errors.
          if (u.asked < count) target(t).writeErrors += count - u.asked;
          if (!u.asked || !u.job) {
            target(t).writeErrors += u.asked;
            u.asked = 0;
            continue;
          }
          u.job->setWrite(first, u.asked, offset, feeder.mapper(t));
          startJob(pool, *u.job, &u.pending);
        }
        u32 most = 0;
        for (u32 t = 0; t < n; ++t) {
          WriteUnit& u = units[t];
          if (!u.asked) continue;
          finishJob(*u.job, &u.pending);
          const u32 done = u.job->blocksDone() < u.asked ? u.job->blocksDone() : u.asked;
          TargetState& s = target(t);
          s.sectorsWritten += done;
          s.position = first + done;
          s.writeErrors += u.asked - done;
          if (done > most) most = done;
        }
        return most;
      });
    }
    feeder.finish();
    if (!ok || feeder.failed()) failImage(kCopyErrorImageDamaged);
  }
  if (pool) pool->shutdown();
}

void ImageRestoreTask::verify() {
  const u32 n = targetCount();
  Ref<ThreadPool> pool = settings_->getOverlapIo() ? ThreadPool::create(n + 1) : nullptr;
  // Every window has the same size; the decoded buffers match it, so a run always fits the
  // window it is read back into.
  const u32 size = windows_[0]->size();
  Ref<BlockBuffer> a = BlockBuffer::create(size, kBlock);
  Ref<BlockBuffer> b = BlockBuffer::create(size, kBlock);
  bool finished = false;
  {
    RestoreStreamFeeder feeder(*this, pool, a, b);
    std::vector<VerifyUnit> units(n);
    for (VerifyUnit& u : units) u.compare = CompareJob::create();
    bool ok = feeder.init();
    bool stopped = false;
    if (ok) {
      stopped = feedRuns(feeder, [&](const RestorePlanEntry& e) {
        for (u32 t = 0; t < n; ++t) {
          Ref<BlockDev> area = areaDevice(e, t, false);
          units[t].read = area ? DeviceIoJob::create(area) : nullptr;
        }
      }, [&](const RestorePlanEntry& e, const Ref<BlockBuffer>& buf, u8* data, u64 first, u32 count) {
        // Read back: every target that received the stream, whether or not it gave up writing.
        for (u32 t = 0; t < n; ++t) {
          VerifyUnit& u = units[t];
          u.compared = 0;
          u.comparing = false;
          u32 k = u.read && u.compare ? fitting(first, count, e.areas[t].sectors()) : 0;
          const u32 room = windows_[t]->size() / kBlock;
          if (k > room) k = room;
          if (!k) continue;
          u.compared = k;
          u.read->setRead(first, k, windows_[t]->offset(), feeder.mapper(t));
          startJob(pool, *u.read, &u.pending);
        }
        // Compare what came back.
        for (u32 t = 0; t < n; ++t) {
          VerifyUnit& u = units[t];
          if (!u.compared) continue;
          finishJob(*u.read, &u.pending);
          const u32 done = u.read->blocksDone() < u.compared ? u.read->blocksDone() : u.compared;
          target(t).verifyReadErrors += u.compared - done;
          u.compared = done;
          if (!done) continue;
          u.compare->set(windows_[t]->address(), data, done * kBlock, Ref<Object>(buf));
          startJob(pool, *u.compare, &u.comparing);
        }
        u32 most = 0;
        for (u32 t = 0; t < n; ++t) {
          VerifyUnit& u = units[t];
          if (!u.compared) continue;
          finishJob(*u.compare, &u.comparing);
          if (!u.compare->equal()) target(t).verifyErrors += u.compared;
          if (u.compared > most) most = u.compared;
        }
        return most;
      });
    }
    // No job is left running when the buffers and the pool go.
    feeder.finish();
    if (!ok || feeder.failed()) failImage(kCopyErrorImageDamaged);
    finished = ok && !stopped && !feeder.failed();
  }
  if (pool) pool->shutdown();
  verifyFinished_ = finished && !cancelled();
}
