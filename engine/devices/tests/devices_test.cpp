/*
 * Tests the asynchronous device, the slice, the memory window and the finished error task over
 * devices held in memory. RecordingDev wraps a device, logs the block and thread of each transfer
 * and can hold or fail it; PausingHandler answers a failed write by waiting, so that a test can
 * play pause, resume and abort. Semaphores order the threads: entered_ and waiting tell a test
 * that a point was reached, while gate_ and sem let the held thread go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/logger.h"
#include "engine/devices/asyncblockdev.h"
#include "engine/devices/blockdevslice.h"
#include "engine/devices/errorcopytask.h"
#include "engine/devices/pmemslice.h"
#include "svc/disk/devices.h"

namespace {

// The parameter is the block size in bytes; each TEST_P on this fixture runs once with 512 and
// once with 4096.
class BlockSizes : public ::testing::TestWithParam<u32> {};

// Records which thread did each transfer and in which order; may hold a transfer at a gate, and
// may report a failing write to a handler the way split image files do.
class RecordingDev : public BlockDevBase {
 public:
  static Ref<RecordingDev> create(const Ref<BlockDev>& inner) {
    Ref<RecordingDev> d(new (std::nothrow) RecordingDev());
    d->inner_ = inner;
    d->gate_ = Sem::create(0);
    d->entered_ = Sem::create(0);
    return d;
  }
  u32 blockSize() override { return inner_->blockSize(); }
  u64 blockCount() override { return inner_->blockCount(); }
  u32 read(u64 lba, u32 count, void* buf) override {
    note('R', lba);
    return inner_->read(lba, count, buf);
  }
  u32 write(u64 lba, u32 count, const void* buf) override {
    note('W', lba);
    if (failWrites_) {
      // As a split image file does: tell the task and repeat while it says go on.
      while (handler_ && handler_->handleError(0x1000)) {
        // A resume while failWrites_ is still set reports the error again; only a cleared flag
        // lets the repeated write reach inner_.
        if (!failWrites_) return inner_->write(lba, count, buf);
      }
      return 0;
    }
    return inner_->write(lba, count, buf);
  }
  void note(char op, u64 lba) {
    {
      // The lock covers the push alone, so log() does not block while a transfer is held at the
      // gate.
      std::lock_guard<std::mutex> g(lock_);
      log_.push_back({op, lba, Thd::currentId()});
    }
    entered_->post();
    // exchange clears the flag as it reads it, so one setting holds one transfer. entered_ is
    // posted first, or a test waiting for the held transfer would never learn of it.
    if (holdNext_.exchange(false)) gate_->wait();
  }
  struct Entry {
    char op;
    u64 lba;
    u32 thread;
  };
  std::vector<Entry> log() {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
  }
  Ref<BlockDev> inner_;
  Ref<Sem> gate_, entered_;
  std::atomic<bool> holdNext_{false};
  std::atomic<bool> failWrites_{false};
  Ref<DeviceErrorHandler> handler_;

 private:
  std::mutex lock_;
  std::vector<Entry> log_;
};

// The multi-target copy's answer to a recoverable error, reduced to its waiting: pause, then wait
// until resumed (true) or until the calling thread is cancelled (false).
class PausingHandler : public Object, public virtual DeviceErrorHandler {
 public:
  bool handleError(i32 code) override {
    lastCode = code;
    // Cleared before waiting is posted: in the other order a resume arriving between the two would
    // be overwritten and lost.
    running = false;
    waiting->post();
    for (;;) {
      // Cancellation is tested before running, so a cancelled thread gives up even if it was
      // resumed as well.
      if (Thd::cancelled()) return false;
      if (running) return true;
      // The wait is timed so that the loop looks at the cancel flag again even when nobody posts
      // sem.
      sem->wait(250);
    }
  }
  void resume() {
    // Set before the post, so that the woken loop finds it true.
    running = true;
    sem->post();
  }
  Ref<Sem> sem = Sem::create(0);
  std::atomic<bool> running{true};
  Ref<Sem> waiting = Sem::create(0);  // posted when a wait begins
  std::atomic<i32> lastCode{0};
};

Ref<PMem> filledMem(u32 size) {
  Ref<PMem> m = PMem::create(size);
  // Byte 0 is 1, byte 1 is 8, and byte 37 wraps from 260 to 4.
  for (u32 i = 0; i < size; ++i) m->address()[i] = static_cast<u8>(i * 7 + 1);
  return m;
}

// A device whose writes fail and are reported to a pausing handler.
struct FailingWrites {
  FailingWrites() {
    rec->handler_ = h;
    rec->failWrites_ = true;
    rec->setMemory(m);
  }
  // Members are initialised in this order before the constructor's body runs, so mem must stay
  // above rec, which wraps it.
  Ref<MemBlockDev> mem = MemBlockDev::create(512, 16);
  Ref<RecordingDev> rec = RecordingDev::create(mem);
  Ref<PausingHandler> h{new PausingHandler()};
  Ref<PMem> m = filledMem(4096);
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizes, ::testing::Values(512u, 4096u));

TEST_P(BlockSizes, AsyncDeviceDoesTransfersOnItsOwnThreadInOrder) {
  u32 bs = GetParam();
  Ref<MemBlockDev> mem = MemBlockDev::create(bs, 64);
  Ref<RecordingDev> rec = RecordingDev::create(mem);
  // Room for eight blocks: the first four are the source of the write, the last four receive the
  // read.
  Ref<PMem> m = filledMem(bs * 8);
  ASSERT_TRUE(rec->setMemory(m));
  Ref<AsyncBlockDev> a = AsyncBlockDev::create(rec);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->startWrite(10, 4, 0));
  EXPECT_FALSE(a->startRead(0, 1, 0));  // one transfer at a time
  EXPECT_EQ(a->waitWrite(), 4u);
  // Reading into the second half leaves the written data untouched, so the comparison below sets
  // the two against each other.
  ASSERT_TRUE(a->startRead(10, 4, bs * 4));
  EXPECT_EQ(a->waitRead(), 4u);
  EXPECT_EQ(std::memcmp(m->address(), m->address() + bs * 4, bs * 4), 0);
  // The device has 64 blocks, so only 62 and 63 remain of the four asked for.
  ASSERT_TRUE(a->startRead(62, 4, 0));
  EXPECT_EQ(a->waitRead(), 2u);  // short at the device's end: only the count tells
  a->stop();
  std::vector<RecordingDev::Entry> log = rec->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].op, 'W');
  EXPECT_EQ(log[1].op, 'R');
  EXPECT_EQ(log[2].lba, 62u);
  for (const auto& e : log) {
    // No transfer ran on the test's thread, and all three ran on the same one.
    EXPECT_NE(e.thread, Thd::currentId());
    EXPECT_EQ(e.thread, log[0].thread);
  }
}

TEST(AsyncBlockDev, WaitsAnswerOnlyTheirOwnKind) {
  Ref<MemBlockDev> mem = MemBlockDev::create(512, 16);
  Ref<PMem> m = filledMem(4096);
  ASSERT_TRUE(mem->setMemory(m));
  Ref<AsyncBlockDev> a = AsyncBlockDev::create(mem);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->waitRead(), 0u);  // nothing pending: at once
  EXPECT_EQ(a->waitWrite(), 0u);
  ASSERT_TRUE(a->startRead(0, 3, 0));
  // A wait of the wrong kind returns 0 before it touches done_, so the completion is left for
  // waitRead.
  EXPECT_EQ(a->waitWrite(), 0u);  // the read stays pending
  a->wait();                      // done, but not collected
  // Returns through completionSeen_; the completion that the first wait posted back is still there
  // for waitRead.
  a->wait();
  EXPECT_EQ(a->waitRead(), 3u);
  EXPECT_EQ(a->waitRead(), 0u);
  a->stop();
  // The second stop returns at once because stopped_ is set, and the same flag refuses the start
  // below.
  a->stop();
  EXPECT_FALSE(a->startRead(0, 1, 0));
}

TEST(AsyncBlockDev, StopWaitsForThePendingWrite) {
  Ref<MemBlockDev> mem = MemBlockDev::create(512, 16);
  Ref<RecordingDev> rec = RecordingDev::create(mem);
  Ref<PMem> m = filledMem(4096);
  ASSERT_TRUE(rec->setMemory(m));
  Ref<AsyncBlockDev> a = AsyncBlockDev::create(rec);
  // Must be set before startWrite, or the device's thread could pass the gate before the flag is
  // seen.
  rec->holdNext_ = true;
  ASSERT_TRUE(a->startWrite(2, 2, 0));
  rec->entered_->wait();  // the write has begun and is held
  std::atomic<bool> stopped{false};
  struct Stopper : public Object, public virtual Exec {
    Ref<AsyncBlockDev> a;
    std::atomic<bool>* flag;
    void run() override {
      a->stop();
      flag->store(true);
    }
  };
  Ref<Stopper> s(new Stopper());
  s->a = a;
  // The thread writes through a pointer to a local, so the test must not return before the thread
  // has ended.
  s->flag = &stopped;
  Ref<Thd> t = Thd::create(s);
  ASSERT_TRUE(t->start());
  // A timed-out wait answers false: the thread is still inside stop, waiting for done_.
  EXPECT_FALSE(t->wait(50));  // stop cannot end while the write is held
  EXPECT_FALSE(stopped.load());
  rec->gate_->post();
  EXPECT_TRUE(t->wait(kInfinite));
  EXPECT_TRUE(stopped.load());
  std::vector<u8> back(1024);
  // Reads from mem directly, past the wrapper, to show that the held write was completed before
  // stop returned.
  ASSERT_EQ(mem->read(2, 2, back.data()), 2u);
  EXPECT_EQ(std::memcmp(back.data(), m->address(), 1024), 0);
}

TEST(AsyncBlockDev, RecoverableErrorReachesTheHandlerAndResumeRepeatsTheWrite) {
  FailingWrites f;
  Ref<RecordingDev> rec = f.rec;
  Ref<PausingHandler> h = f.h;
  Ref<AsyncBlockDev> a = AsyncBlockDev::create(rec);
  ASSERT_TRUE(a->startWrite(0, 2, 0));
  rec->entered_->wait();
  // Once this returns, the handler has cleared running and stored the code, so a resume from here
  // on cannot be lost.
  h->waiting->wait();
  EXPECT_EQ(h->lastCode.load(), 0x1000);
  // Cleared before the resume; otherwise the device would go round its loop and report the same
  // error again.
  rec->failWrites_ = false;  // the user freed some room
  h->resume();
  EXPECT_EQ(a->waitWrite(), 2u);
  a->stop();
}

// A copy task reduced to what abort does: cancel the worker and the worker's async devices.
TEST(AsyncBlockDev, AbortWhileTheHandlerWaitsEndsTheTask) {
  FailingWrites f;
  Ref<RecordingDev> rec = f.rec;
  Ref<PausingHandler> h = f.h;

  struct Worker : public Object, public virtual Exec {
    Ref<AsyncBlockDev> dev;
    // Starts at a value that no four-block write returns, so the 0 expected below proves that
    // waitWrite came back.
    std::atomic<u32> result{0xFFFFFFFFu};
    void run() override {
      if (!dev->startWrite(0, 4, 0)) return;
      result = dev->waitWrite();
      dev->stop();
    }
  };
  Ref<Worker> w(new Worker());
  w->dev = AsyncBlockDev::create(rec);
  ASSERT_TRUE(w->dev);
  Ref<AsyncBlockDev> dev = w->dev;
  Ref<Thd> worker = Thd::create(w, 12, 0x10000, "MultiLumoraTaskImpl::start");
  ASSERT_TRUE(worker->start());
  h->waiting->wait();
  // abort: the task is paused (the handler paused it); cancel its threads.
  worker->cancel();
  // The handler runs on the async device's thread and polls that thread's flag, so this cancel is
  // the one that ends its wait. The write then returns 0, done_ is posted and the worker gets out
  // of waitWrite.
  dev->cancel();
  // Wakes the handler without waiting for its timeout; running is still false, so it can leave
  // only through the cancel.
  h->sem->post();
  EXPECT_TRUE(worker->wait(kInfinite));
  EXPECT_EQ(w->result.load(), 0u);  // the failed write gave up
}

TEST_P(BlockSizes, SliceClipsToItsRun) {
  u32 bs = GetParam();
  Ref<MemBlockDev> mem = MemBlockDev::create(bs, 1000);
  Ref<FaultBlockDev> base = FaultBlockDev::create(mem);
  // kAll for both gives first 0 and the base's full 1000 blocks; the slice is read-only for the
  // write checks further down.
  Ref<BlockDev> whole = BlockDevSlice::create(base, false, BlockDevSlice::kAll, BlockDevSlice::kAll);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->blockCount(), 1000u);
  EXPECT_EQ(whole->blockSize(), bs);
  Ref<BlockDev> s = BlockDevSlice::create(base, true, 100, BlockDevSlice::kAll);
  ASSERT_EQ(s->blockCount(), 900u);
  std::vector<u8> buf(u64{bs} * 10, 0x5A);
  // Base blocks 995 to 999 are blocks 895 to 899 of the slice, its last five.
  ASSERT_EQ(mem->write(995, 5, buf.data()), 5u);
  std::vector<u8> back(u64{bs} * 10, 0);
  base->resetCounters();
  EXPECT_EQ(s->read(895, 10, back.data()), 5u);
  EXPECT_EQ(base->sectorsRead(), 5u);
  EXPECT_EQ(back[0], 0x5A);
  EXPECT_EQ(back[u64{bs} * 5], 0);  // nothing past the slice's end
  base->resetCounters();
  EXPECT_EQ(s->read(900, 1, back.data()), 0u);
  // A request starting at the slice's end is answered by the slice itself, without a call to the
  // base.
  EXPECT_EQ(base->readCalls(), 0u);
  // Through the attached memory, and the write side.
  Ref<PMem> m = filledMem(bs * 4);
  ASSERT_TRUE(s->setMemory(m));
  // Block 898 of 900 leaves two blocks, so half of the request is written; the read then lands in
  // the memory's second half for comparison.
  EXPECT_EQ(s->writeMem(898, 4, 0), 2u);
  EXPECT_EQ(s->readMem(898, 4, bs * 2), 2u);
  EXPECT_EQ(std::memcmp(m->address(), m->address() + bs * 2, u64{bs} * 2), 0);
  EXPECT_EQ(s->writeMem(900, 1, 0), 0u);
  base->resetCounters();
  EXPECT_EQ(whole->write(0, 1, buf.data()), 0u);  // read-only slice
  EXPECT_EQ(whole->writeMem(0, 1, 0), 0u);
  EXPECT_EQ(base->writeCalls(), 0u);
  Ref<BlockDevice> sd = s.cast<BlockDevice>();
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->blockCount32(), 900u);
}

TEST(BlockDevSlice, CountBeyond32BitsAndFirstPastTheEnd) {
  Ref<MemBlockDev> mem = MemBlockDev::create(512, 0x200000000ull);
  // The base has 2^33 blocks, more than 32 bits can count, so blockCount32 answers its ceiling.
  Ref<BlockDev> s = BlockDevSlice::create(mem, false, 0, BlockDevSlice::kAll);
  EXPECT_EQ(s.cast<BlockDevice>()->blockCount32(), 0xFFFFFFFFu);
  // first lies past the base's end, so the count derived from kAll is 0.
  Ref<BlockDev> past = BlockDevSlice::create(mem, false, 0x300000000ull, BlockDevSlice::kAll);
  EXPECT_EQ(past->blockCount(), 0u);
  u8 b[512];
  EXPECT_EQ(past->read(0, 1, b), 0u);
  EXPECT_FALSE(BlockDevSlice::create(nullptr, false, 0, 1));
}

TEST(BlockDevSlice, RequestsThatWouldWrapNeverReachTheBase) {
  Ref<FaultBlockDev> base = FaultBlockDev::create(MemBlockDev::create(512, 100));
  // first is 2^64 - 11. Block 20 is within the count of 100, so clip's length test lets it through
  // and only its wrap test refuses it.
  Ref<BlockDev> s = BlockDevSlice::create(base, true, ~u64{0} - 10, 100);
  std::vector<u8> buf(512);
  EXPECT_EQ(s->read(20, 1, buf.data()), 0u);   // first + 20 would be block 9 of the base
  EXPECT_EQ(s->write(20, 1, buf.data()), 0u);
  EXPECT_EQ(base->readCalls() + base->writeCalls(), 0u);
}

TEST(PMemSlice, WindowAnswersItsSizeAndOffsetsPositions) {
  Ref<PMem> p = PMem::create(0x80000);
  Ref<PMemSlice> s = PMemSlice::create(p, 0x20000, 0x20000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 0x20000u);
  EXPECT_EQ(s->address(16), p->address() + 0x20010);
  EXPECT_EQ(s->address(), p->address() + 0x20000);
  EXPECT_EQ(s->offset(), 0x20000u);
  EXPECT_EQ(s->handle(), p->handle());
  // 0x60000 + 0x20000 is exactly the parent's 0x80000 bytes; one byte more is refused.
  EXPECT_TRUE(PMemSlice::create(p, 0x60000, 0x20000));
  EXPECT_FALSE(PMemSlice::create(p, 0x60000, 0x20001));
  EXPECT_FALSE(PMemSlice::create(p, 0xFFFFFFFFu, 2));
  EXPECT_FALSE(PMemSlice::create(nullptr, 0, 0));
}

TEST(PMemSlice, TransferMemoryHalvesUntilItFits) {
  // Above the platform's limit every request fails until the size comes down to it.
  u32 want = 0x80000000u;
  Ref<PMem> m = allocTransferMemory(want);
  ASSERT_TRUE(m);
  EXPECT_LE(m->size(), PMem::maxSize());
  // want is a power of two, so whatever size the halving stops at divides it evenly.
  EXPECT_EQ(want % m->size(), 0u);
  // Size 0 skips the loop and answers null without asking for memory.
  EXPECT_FALSE(allocTransferMemory(0));
  Ref<PMem> small = allocTransferMemory(0x200000);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 0x200000u);
}

TEST(ErrorCopyTask, IsFinishedFromTheStartAndTellsWhy) {
  Ref<ErrorCopyTask> t = ErrorCopyTask::create(kCopyErrorRestoreSetup);
  ASSERT_TRUE(t);
  Ref<CopyTask> c = t;
  EXPECT_TRUE(c->isFinished());
  EXPECT_EQ(c->status(), static_cast<u32>(kPhaseNone));
  EXPECT_EQ(c->errorCode(), 0x80001003u);
  // The controls are empty, so the task is as finished after them as before.
  c->start();
  c->pause();
  c->abort();
  EXPECT_TRUE(c->isFinished());
  EXPECT_EQ(c->targetWriteErrors(0), 0u);
  EXPECT_FALSE(c->targetFailed(1));
  EXPECT_FALSE(c->verifyEnabled());
  EXPECT_EQ(c->bufferBlocks(), 1u);
  EXPECT_FALSE(c->hasOption(0));
  Ref<MemOutStrm> log = MemOutStrm::create();
  // Sends the log to memory at warning level so the two lines can be read back. The logger's
  // settings are static, so they are changed again before the text is examined.
  Logger::setOutput(0, log);
  Logger::setLevel(kLogWarning);
  EXPECT_EQ(c->totalSectors(), 0u);
  EXPECT_EQ(c->totalSectorsDone(), 0u);
  Logger::setLevel(kLogError);
  Logger::setOutput(0, Debug::stream());
  std::vector<u8> b = log->bytes();
  std::string text(b.begin(), b.end());
  // The match starts at the end of the level tag, leaving the start of the line open, and includes
  // the line ending that newline() writes.
  EXPECT_NE(text.find("WARNING] ImageCopyTaskBase::totalSectors not implemented\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("WARNING] ImageCopyTaskBase::totalSectorsDone not implemented\r\n"),
            std::string::npos);
}
