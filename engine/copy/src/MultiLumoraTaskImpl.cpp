/*
 * Runs the life of a copy worker and gives its phases their tools for moving blocks. openDevices
 * comes first and fills the per-target records; start() then makes the thread, which is steered
 * through running_, cancelled_ and sem_ and asks waitWhilePaused whether to go on. For a transfer,
 * one block of memory is attached to the source and the targets, startAsync wraps these devices,
 * and moveSplit moves what has to be split. Device errors come in through handleError, which uses
 * the same pause and abort as the caller.
 */
#include "engine/copy/MultiLumoraTaskImpl.h"

#include <cstring>

#include "copylog.h"
#include "engine/areas/AreaHelpers.h"

// A limit of 0 becomes 0xFFFFFFFF so that the >= tests in targetFailed and targetLive need no
// special case; kept as 0, it would fail every target at once.
MultiLumoraTaskImpl::MultiLumoraTaskImpl(const Ref<Medium>& source,
                                         const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
                                         bool retryBadBlocks, bool verify, bool overlapIo,
                                         u32 writeErrorLimit, const Ref<PMem>& memory)
    : source_(source),
      targets_(targets),
      retryBadBlocks_(retryBadBlocks),
      overlapIo_(overlapIo),
      verify_(verify),
      requestedBuffer_(bufferSize),
      writeErrorLimit_(writeErrorLimit ? writeErrorLimit : 0xFFFFFFFFu),
      preallocated_(memory) {}

// The worker holds a count on the task while it runs, so the task dies only after it ended.
MultiLumoraTaskImpl::~MultiLumoraTaskImpl() = default;

bool MultiLumoraTaskImpl::openDevices() {
  sem_ = Sem::create(0);
  if (!sem_ || !source_ || !source_->device) return false;
  sourceDev_ = makeMediumDevice(source_, false);
  // A medium that names no sector of its device (its start lies beyond the end) is no source.
  if (!sourceDev_ || sourceDev_->blockCount() == 0) return false;
  sectorCount_ = sourceDev_->blockCount();
  u32 n = targets_ ? targets_->count() : 0;
  for (u32 i = 0; i < n; ++i) {
    Ref<Medium> m = targets_->get(i);
    Ref<BlockDev> d = (m && m->device) ? makeMediumDevice(m, true) : nullptr;
    targetMedia_.push_back(m);
    targetDevs_.push_back(d);
    // A target that does not open still takes a slot in all three containers, so index t means the
    // same target in each. The deque grows without moving its elements, which atomics would not
    // allow.
    counters_.emplace_back();
    if (!d) counters_.back().excluded = true;
  }
  return true;
}

void MultiLumoraTaskImpl::start() {
  Ref<Thd> old, retired;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    old = worker_;
    retired = retired_;
    // Only a paused or ended worker gets here. The post wakes it if it sleeps in waitWhilePaused,
    // and the flag then makes it give up.
    if (old) {
      cancelled_ = true;
      old->cancel();
      for (auto& a : async_) a->cancel();
      sem_->post();
    }
  }
  // A restart: an old worker must be gone before a new one touches the devices.
  if (old) old->wait(kInfinite);
  if (retired) retired->wait(kInfinite);
  std::lock_guard<std::mutex> g(lock_);
  retired_ = nullptr;
  // Cleared only after the old workers are gone; earlier, they would take it as leave to go on.
  cancelled_ = false;
  state_ = kStatePlan;
  resetCounters();
  Ref<Thd> t = Thd::create(Ref<Exec>(this), 12, 0x10000, "MultiLumoraTaskImpl::start");
  worker_ = t;
  if (!t) return;
  // Set before the thread starts, so that the worker does not find itself paused at its first
  // check and a pause it causes is not overwritten.
  running_ = true;
  if (!t->start()) {
    running_ = false;
    worker_ = nullptr;
    // A caller polling isFinished() would otherwise wait for a worker that never ran.
    state_ = kStateDone;
    clog(3)->print("Copy worker could not be started")->newline();
  }
}

void MultiLumoraTaskImpl::resetCounters() {
  sectorsDone_ = 0;
  readErrors_ = 0;
  errorCode_ = 0;
  verifyDone_ = false;
  copyDone_ = false;
  // The excluded flag is kept: it belongs to the target, not to one run, and openDevices is not
  // called again by a start.
  for (TargetCounters& c : counters_) {
    c.writeErrors = 0;
    c.verifyErrors = 0;
    c.verifyReadErrors = 0;
    c.position = 0;
    c.sectorsWritten = 0;
  }
}

// Only clears the flag; a transfer under way completes, and the worker stops at its next
// waitWhilePaused.
void MultiLumoraTaskImpl::pause() { running_ = false; }

void MultiLumoraTaskImpl::resume() {
  std::lock_guard<std::mutex> g(lock_);
  // A task that has ended has nothing to resume; marking it running would refuse the next start.
  if (running_ || !worker_ || isFinished()) return;
  running_ = true;
  sem_->post();
}

void MultiLumoraTaskImpl::abort() {
  std::lock_guard<std::mutex> g(lock_);
  // A running task ignores the call, so pause() has to come first, as in handleError.
  if (running_ || !worker_) return;
  cancelled_ = true;
  worker_->cancel();
  for (auto& a : async_) a->cancel();
  sem_->post();
  // With worker_ null, a further abort or resume does nothing; retired_ keeps the thread so that
  // the next start can wait for its end.
  retired_ = worker_;
  worker_ = nullptr;
  // The cancelled worker ends its body and sets the finished state itself; until then the task
  // reports planning, as after a fresh creation. The exchange never undoes the worker's last
  // store of the finished state.
  u32 s = state_.load();
  while (s != kStateDone && !state_.compare_exchange_weak(s, kStatePlan)) {
  }
}

void MultiLumoraTaskImpl::setThrottle(u32 sleepMs, u32 steps) {
  throttleSleep_ = sleepMs;
  throttleSteps_ = steps;
}

u32 MultiLumoraTaskImpl::status() {
  switch (state_.load()) {
    case kStatePlan: return kPhaseInitializing;
    case kStateCopy: return kPhaseCopying;
    case kStateRetry: return kPhaseSecondPass;
    case kStateVerify: return kPhaseVerifying;
    case kStatePost: return kPhasePostSteps;
    default: return kPhaseNone;
  }
}

bool MultiLumoraTaskImpl::isFinished() {
  u32 s = state_.load();
  return s == kStateUnused || s == kStateDone;
}

u64 MultiLumoraTaskImpl::targetWriteErrors(u32 t) {
  return t < counters_.size() ? counters_[t].writeErrors.load() : 0;
}

u64 MultiLumoraTaskImpl::writeErrors() {
  u64 s = 0;
  for (auto& c : counters_) s += c.writeErrors.load();
  return s;
}

// Includes the read errors: 3 mismatches and 2 failed reads give 5. Adding targetVerifyReadErrors
// to this would count those 2 twice.
u64 MultiLumoraTaskImpl::targetVerifyErrors(u32 t) {
  return t < counters_.size() ? counters_[t].verifyErrors.load() + counters_[t].verifyReadErrors.load()
                              : 0;
}

u64 MultiLumoraTaskImpl::verifyErrors() {
  u64 s = 0;
  for (auto& c : counters_) s += c.verifyErrors.load() + c.verifyReadErrors.load();
  return s;
}

u64 MultiLumoraTaskImpl::targetVerifyReadErrors(u32 t) {
  return t < counters_.size() ? counters_[t].verifyReadErrors.load() : 0;
}

u64 MultiLumoraTaskImpl::verifyReadErrors() {
  u64 s = 0;
  for (auto& c : counters_) s += c.verifyReadErrors.load();
  return s;
}

u32 MultiLumoraTaskImpl::bufferBlocks() {
  u32 bs = sourceDev_ ? sourceDev_->blockSize() : 0;
  return bs ? bufferBytes_.load() / bs : 0;
}

u64 MultiLumoraTaskImpl::targetSectorsWritten(u32 t) {
  if (t >= counters_.size()) return 0;
  u64 v = counters_[t].sectorsWritten.load();
  clog(1)->print("sectorsWritten: ")->hex()->print(v)->newline();
  return v;
}

u64 MultiLumoraTaskImpl::targetPosition(u32 t) {
  return t < counters_.size() ? counters_[t].position.load() : 0;
}

bool MultiLumoraTaskImpl::targetFailed(u32 t) {
  if (t >= counters_.size()) return false;
  const TargetCounters& c = counters_[t];
  // Wider than targetLive, which ignores read errors of the verify: a target that reaches the
  // limit only there reports failed but is still live.
  return c.excluded || c.writeErrors >= writeErrorLimit_ || c.verifyReadErrors >= writeErrorLimit_;
}

bool MultiLumoraTaskImpl::targetLive(u32 t) const {
  return t < counters_.size() && !counters_[t].excluded &&
         counters_[t].writeErrors.load() < writeErrorLimit_;
}

u64 MultiLumoraTaskImpl::getOption(u32 id) {
  return id == kCopyOptionOverlapIo ? (overlapIo_ ? 1 : 0) : 0;
}

void MultiLumoraTaskImpl::setOption(u32 id, u64 value) {
  if (id == kCopyOptionOverlapIo) overlapIo_ = value == 1;
}

bool MultiLumoraTaskImpl::cancelledNow() const { return cancelled_.load() || Thd::cancelled(); }

bool MultiLumoraTaskImpl::waitWhilePaused() {
  for (;;) {
    // Tested before running_, since an aborted task is also a paused one and would otherwise wait
    // on.
    if (cancelledNow()) return false;
    if (running_) return true;
    // The wait is limited because the worker and device threads may sleep here together and one
    // post wakes one of them; the others see the change within 250 ms.
    sem_->wait(250);
  }
}

bool MultiLumoraTaskImpl::handleError(i32 code) {
  errorCode_ = static_cast<u32>(code);
  if (code < 0) {
    clog(3)->print("Settings fatal error ")->hex()->print(static_cast<u32>(code))->newline();
    // The order matters, as abort() ignores a running task. It also takes lock_, so this handler
    // must not be called with lock_ held.
    pause();
    abort();
    return false;
  }
  if (code == 0) return true;
  clog(4)->print("Settings recoverable error ")->hex()->print(static_cast<u32>(code))->newline();
  pause();
  // Runs on whatever thread the device uses (often an AsyncBlockDev's); the task's own cancel
  // flag ends the wait on every thread.
  if (!waitWhilePaused()) return false;
  // Handled: the user resumed. The code stays only when nothing else replaced it meanwhile.
  u32 expected = static_cast<u32>(code);
  errorCode_.compare_exchange_strong(expected, 0);
  return true;
}

void MultiLumoraTaskImpl::throttleStep() {
  u32 sleep = throttleSleep_, steps = throttleSteps_;
  if (!sleep || !steps) return;
  // With sleep 10 and steps 4, every fourth call sleeps 10 ms; a zero in either turns the throttle
  // off.
  if (++throttleCounter_ >= steps) {
    throttleCounter_ = 0;
    Thd::sleep(sleep);
  }
}

Ref<PMem> MultiLumoraTaskImpl::acquireTransferMemory(u32 size, u32 minimum, u32 step) {
  Ref<PMem> m = preallocated_;
  if (!m) {
    m = PMem::create(size, true, 4096);
    // Steps down without going below minimum: from 1024 KB with minimum and step of 256 KB it
    // tries 1024, 768, 512 and 256. Preallocated memory is taken whatever its size, so callers
    // must go by size() and expect null.
    while (!m && step && size >= minimum + step) {
      size -= step;
      m = PMem::create(size, true, 4096);
    }
  }
  if (m) clog(1)->print("DMA memory size: ")->hex()->print(m->size())->newline();
  return m;
}

// Returns how many blocks were moved. The shift applies to writes only; reads use the source
// position as it is. With count 8 and depth 3, a short transfer is tried again as blocks 4 to 7,
// then 0 to 3; a four that falls short is split into twos, which go block by block at depth 1.
u32 MultiLumoraTaskImpl::moveSplit(const Ref<BlockDev>& dev, const Ref<PMem>& mem, u64 position,
                                   u32 count, u64 shift, u32 offset, u32 depth, bool write, u8* moved) {
  if (count == 0) return 0;
  u32 bs = dev->blockSize();
  if (depth >= 2) {
    u32 n = write ? dev->writeMem(position + shift, count, offset) : dev->readMem(position, count, offset);
    if (n == count) {
      if (moved) std::memset(moved, 1, count);
      return count;
    }
    // A short count earns no credit: both halves are moved again in full. An odd count gives the
    // second half the extra block (5 becomes 2 and 3), and a single block leaves an empty first
    // half, which returns 0 at once.
    u32 half = count / 2;
    u32 second = moveSplit(dev, mem, position + half, count - half, shift, offset + half * bs,
                           depth - 1, write, moved ? moved + half : nullptr);
    u32 first = moveSplit(dev, mem, position, half, shift, offset, depth - 1, write, moved);
    return first + second;
  }
  u32 done = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 n = write ? dev->writeMem(position + shift + i, 1, offset + i * bs)
                  : dev->readMem(position + i, 1, offset + i * bs);
    if (moved) moved[i] = n == 1;
    if (n == 1) {
      ++done;
    } else if (!write && mem && u64{offset} + u64{i + 1} * bs <= mem->size()) {
      std::memset(mem->address() + offset + u64{i} * bs, 0, bs);
    }
  }
  return done;
}

void MultiLumoraTaskImpl::registerAsync(const Ref<AsyncBlockDev>& dev) {
  std::lock_guard<std::mutex> g(lock_);
  async_.push_back(dev);
  // abort() reaches only devices already listed; one registered after it would miss the cancel
  // without this test under the same lock.
  if (cancelled_) dev->cancel();
}

void MultiLumoraTaskImpl::unregisterAllAsync() {
  std::vector<Ref<AsyncBlockDev>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Taken out under the lock but stopped outside it, since a device thread in handleError may
    // need lock_ for abort().
    all.swap(async_);
  }
  for (auto& a : all) a->stop();
}

void MultiLumoraTaskImpl::detachMemory() {
  if (sourceDev_) sourceDev_->setMemory(nullptr);
  for (auto& d : targetDevs_)
    if (d) d->setMemory(nullptr);
  memory_ = nullptr;
}

void MultiLumoraTaskImpl::attachMemory(const Ref<PMem>& mem, bool liveOnly) {
  memory_ = mem;
  sourceDev_->setMemory(mem);
  for (u32 t = 0; t < targetCount(); ++t) {
    // startAsync applies the same test, so both need the same liveOnly; otherwise a target could
    // get an asynchronous device but no memory.
    if (!targetDevs_[t] || counters_[t].excluded || (liveOnly && !targetLive(t))) continue;
    targetDevs_[t]->setMemory(mem);
  }
}

bool MultiLumoraTaskImpl::startAsync(Ref<AsyncBlockDev>* src, std::vector<Ref<AsyncBlockDev>>* dst,
                                     bool liveOnly) {
  // Left-out targets keep a null slot, so dst is indexed by target number and each entry must be
  // tested before use.
  dst->assign(targetCount(), nullptr);
  *src = AsyncBlockDev::create(sourceDev_);
  bool ok = static_cast<bool>(*src);
  if (ok) registerAsync(*src);
  for (u32 t = 0; t < targetCount() && ok; ++t) {
    if (!targetDevs_[t] || counters_[t].excluded || (liveOnly && !targetLive(t))) continue;
    (*dst)[t] = AsyncBlockDev::create(targetDevs_[t]);
    if (!(*dst)[t]) ok = false;
    else registerAsync((*dst)[t]);
  }
  // One failure undoes the whole phase, including the memory attached before the call. The src and
  // dst entries already made now refer to stopped devices and must not be used.
  if (!ok) {
    clog(3)->print("Transfer workers could not be started")->newline();
    unregisterAllAsync();
    detachMemory();
  }
  return ok;
}
