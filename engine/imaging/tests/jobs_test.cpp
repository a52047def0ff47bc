/*
 * Exercises the jobs for device transfer, buffer compare, stream write, encoding and decoding, and
 * the protocol that starts them and waits for them. A job is filled by a setter, run, and then
 * asked for its results. Device jobs move data between a device and the memory given to setMemory,
 * addressed by offset. The job tests call run() directly, while the protocol test goes through
 * startJob and finishJob, which share a pending flag with the caller.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/devices/pmemslice.h"
#include "engine/imaging/imagedescriptor.h"
#include "engine/imaging/jobs.h"
#include "fs/core/areaenumerators.h"
#include "svc/disk/devices.h"

namespace {

// Shifts blocks below 10 by `low` and the rest by `high`.
class TwoStepMapper : public Object, public virtual SectorMapper {
 public:
  TwoStepMapper(u64 low, u64 high) : low_(low), high_(high) {}
  // Returns the shift to add, not the mapped sector: with high 295, block 12 lands at 307.
  u64 map(u64 sector) override { return sector < 10 ? low_ : high_; }

 private:
  u64 low_, high_;
};

// Takes at most `step` bytes per write, and nothing once `limit` bytes are in.
class TrickleOut : public Object, public virtual OutStrm {
 public:
  TrickleOut(u32 step, u32 limit) : step_(step), limit_(limit) {}
  u32 write(const void* buf, u32 len) override {
    // Cannot wrap: n is cut to the room left, so bytes never grows beyond limit_.
    u32 room = limit_ - static_cast<u32>(bytes.size());
    u32 n = len < step_ ? len : step_;
    if (n > room) n = room;
    const u8* p = static_cast<const u8*>(buf);
    bytes.insert(bytes.end(), p, p + n);
    ++calls;
    return n;
  }
  std::vector<u8> bytes;
  u32 calls = 0;

 private:
  u32 step_, limit_;
};

// The parameter is the block size in bytes.
class Jobs : public ::testing::TestWithParam<u32> {};

TEST_P(Jobs, DeviceIoMovesRunsOfOneShiftAsOneTransferEach) {
  u32 bs = GetParam();
  struct Case {
    const char* what;
    u64 low, high;
    u64 first;
    u32 count;
    u32 wantDone, wantFailed, wantWrites;
  };
  // Blocks 0-9 take the low shift and 10-19 the high one, so two shifts need two transfers and
  // equal shifts only one. With 400, block 10 would land at 410 on a device of 310 blocks: the job
  // stops at 10 done, with no second write and nothing counted as failed. In the last row the
  // shift of all ones acts as -1, so blocks 1-5 go to 0-4.
  const Case cases[] = {
      {"two shifts", 100, 200, 0, 20, 20, 0, 2},
      {"one shift", 5, 5, 0, 20, 20, 0, 1},
      {"past the end is cut", 0, 295, 0, 20, 15, 0, 2},  // blocks 10-14 land at 305-309
      {"beyond the end stops", 0, 400, 0, 20, 10, 0, 1},
      {"wrap towards the start", ~u64{0}, ~u64{0}, 1, 5, 5, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<MemBlockDev> mem = MemBlockDev::create(bs, 310);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<PMem> memory = PMem::create(bs * 20);
    ASSERT_TRUE(dev->setMemory(memory));
    // Each block is filled with its position plus one, so the first block of the request is known
    // by the value 1.
    for (u32 i = 0; i < bs * 20; ++i) memory->address()[i] = static_cast<u8>(i / bs + 1);
    Ref<DeviceIoJob> job = DeviceIoJob::create(dev);
    ASSERT_TRUE(job);
    job->setWrite(c.first, c.count, 0, makeRef<TwoStepMapper>(c.low, c.high));
    job->run();
    EXPECT_EQ(job->blocksDone(), c.wantDone);
    EXPECT_EQ(job->blocksFailed(), c.wantFailed);
    EXPECT_EQ(dev->writeCalls(), c.wantWrites);
    // The first block of the request went to its mapped place.
    std::vector<u8> got(bs);
    ASSERT_EQ(mem->read(c.first + c.low, 1, got.data()), 1u);
    EXPECT_EQ(got[0], 1);
  }
}

TEST_P(Jobs, DeviceIoReadsBackAndCountsFailedBlocks) {
  u32 bs = GetParam();
  Ref<MemBlockDev> mem = MemBlockDev::create(bs, 64);
  std::vector<u8> src(bs * 8, 0x5A);
  ASSERT_EQ(mem->write(8, 8, src.data()), 8u);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
  Ref<PMem> memory = PMem::create(bs * 16);
  Ref<PMemSlice> window = PMemSlice::create(memory, bs * 8, bs * 8);
  ASSERT_TRUE(dev->setMemory(memory));
  Ref<DeviceIoJob> job = DeviceIoJob::create(dev);
  // The job takes an offset into the device's memory, so the data must land in the second half and
  // leave the first half at 0.
  job->setRead(8, 8, window->offset(), nullptr);
  job->run();
  EXPECT_EQ(job->blocksDone(), 8u);
  EXPECT_EQ(window->address(bs * 8 - 1)[0], 0x5A);
  EXPECT_EQ(memory->address()[0], 0);
  // One bad sector ends the run: of blocks 8-15, 8 to 10 are done (3), and 11 to 15 all count as
  // failed (5), though only 11 is unreadable.
  dev->addRule(FaultBlockDev::kFailRead, 11, 11);
  job->setRead(8, 8, window->offset(), nullptr);
  job->run();
  EXPECT_EQ(job->blocksDone(), 3u);
  EXPECT_EQ(job->blocksFailed(), 5u);
  job->setRead(0, 1, 0, nullptr);  // a refill clears the failures
  EXPECT_EQ(job->blocksFailed(), 0u);
  EXPECT_FALSE(DeviceIoJob::create(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Jobs, ::testing::Values(512u, 4096u));

TEST(CompareJob, ComparesTheBuffersItWasGiven) {
  Ref<CompareJob> job = CompareJob::create();
  ASSERT_TRUE(job);
  std::vector<u8> a(4096, 1), b(4096, 1);
  job->set(a.data(), b.data(), 4096);
  job->run();
  EXPECT_TRUE(job->equal());
  // The job keeps the pointers, not the contents, so running it again without set() must see the
  // changed byte.
  b[4095] = 2;
  job->run();
  EXPECT_FALSE(job->equal());
  // One byte less leaves the differing last byte out of the comparison.
  job->set(a.data(), b.data(), 4095);
  job->run();
  EXPECT_TRUE(job->equal());
}

TEST(StreamWriteJob, WritesAgainAfterPartialWritesUntilAStreamTakesNothing) {
  struct Case {
    u32 step, limit, length;
    u32 written;
    bool incomplete;
  };
  // With a step of 1000 and a limit of 1500, the writes take 1000, 500 and then 0 bytes, which
  // ends the job as incomplete at 1500. A length of 0 is complete at once, not a stream that took
  // nothing.
  const Case cases[] = {
      {1000, 1 << 20, 2500, 2500, false},
      {7, 1 << 20, 100, 100, false},
      {1000, 1500, 2500, 1500, true},
      {1000, 0, 2500, 0, true},
      {1000, 100, 0, 0, false},
  };
  std::vector<u8> buf(2500);
  for (u32 i = 0; i < buf.size(); ++i) buf[i] = static_cast<u8>(i * 13);
  for (const Case& c : cases) {
    Ref<TrickleOut> out = makeRef<TrickleOut>(c.step, c.limit);
    Ref<StreamWriteJob> job = StreamWriteJob::create(out);
    ASSERT_TRUE(job);
    job->setBuffer(buf.data(), c.length);
    job->run();
    EXPECT_EQ(job->bytesWritten(), c.written);
    EXPECT_EQ(job->incomplete(), c.incomplete);
    EXPECT_EQ(std::vector<u8>(buf.begin(), buf.begin() + c.written), out->bytes);
    // Refilling alone, before any run, must clear the count.
    job->setBuffer(buf.data(), 10);
    EXPECT_EQ(job->bytesWritten(), 0u);
  }
}

TEST(JobProtocol, InlineRunsLeaveTheirSignalAndPooledRunsAreWaitedForOnce) {
  Ref<CompareJob> job = CompareJob::create();
  ASSERT_TRUE(job);
  std::vector<u8> a(512, 3), b(512, 3);
  job->set(a.data(), b.data(), 512);
  bool pending = false;
  // Without a pool the job runs inside startJob and pending stays false. Two such runs leave two
  // signals, so below two waits succeed and the third times out.
  startJob(nullptr, *job, &pending);
  startJob(nullptr, *job, &pending);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(job->equal());
  finishJob(*job, &pending);  // not pending: no wait, the signals stay
  EXPECT_TRUE(job->done()->wait(0));
  EXPECT_TRUE(job->done()->wait(0));
  EXPECT_FALSE(job->done()->wait(0));

  Ref<ThreadPool> pool = ThreadPool::create(2);
  ASSERT_TRUE(pool);
  for (int round = 0; round < 20; ++round) {
    // The result alternates from round to round, so one left over from the round before would
    // show.
    b[round] = round % 2 ? 3 : 4;
    startJob(pool, *job, &pending);
    EXPECT_TRUE(pending);
    finishJob(*job, &pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(job->equal(), round % 2 == 1);
    EXPECT_FALSE(job->done()->wait(0));  // the one signal was consumed
    b[round] = 3;
  }
  EXPECT_TRUE(pool->shutdown());
  startJob(pool, *job, &pending);  // no worker is left: the job runs here
  EXPECT_FALSE(pending);
  EXPECT_TRUE(job->done()->wait(0));
  // A pool without workers must also make startJob run the job in place, as a job queued there
  // would never be run.
  Ref<ThreadPool> idle = ThreadPool::create(0);
  ASSERT_TRUE(idle);
  startJob(idle, *job, &pending);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(idle->shutdown());
}

TEST(JobProtocol, AJobKeepsTheMemoryItPointsIntoUntilRefilled) {
  Ref<PMem> mem = PMem::create(8192);
  ASSERT_TRUE(mem);
  Ref<CompareJob> job = CompareJob::create();
  // The last argument hands the job a reference to the memory, which keeps it alive once the local
  // one is dropped.
  job->set(mem->address(), mem->address() + 4096, 4096, mem);
  PMem* raw = mem.get();
  mem = nullptr;
  EXPECT_GE(raw->counterRef(), 1u);
  job->run();
  EXPECT_TRUE(job->equal());
}

TEST(ScopedLock, HoldsTheMonitorForItsLifetime) {
  Ref<Mon> mon = Mon::create();
  ASSERT_TRUE(mon);
  int value = 0;
  Ref<ThreadPool> pool = ThreadPool::create(4);
  ASSERT_TRUE(pool);
  class Adder : public Object, public virtual Exec {
   public:
    Adder(Ref<Mon> m, int* v, Ref<Sem> s) : m_(m), v_(v), s_(s) {}
    void run() override {
      for (int i = 0; i < 1000; ++i) {
        ScopedLock lock(m_);
        // A plain increment, not atomic: without the lock, updates could be lost and the sum fall
        // short of 4 x 1000.
        ++*v_;
      }
      // Posted after the last increment, so four waits mean that all the adding is over.
      s_->post();
    }
    Ref<Mon> m_;
    int* v_;
    Ref<Sem> s_;
  };
  Ref<Sem> done = Sem::create(0);
  for (int i = 0; i < 4; ++i) pool->submit(makeRef<Adder>(mon, &value, done));
  for (int i = 0; i < 4; ++i) done->wait();
  EXPECT_TRUE(pool->shutdown());
  ScopedLock lock(mon);
  EXPECT_EQ(value, 4000);
  // A null monitor must be accepted.
  ScopedLock none(nullptr);
}

TEST(ImagingLists, FactoriesGiveNewEmptyLists) {
  Ref<TList<Ref<ImageDescriptor>>> a = newImageDescriptorList();
  Ref<TList<Ref<ImageDescriptor>>> b = newImageDescriptorList();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->count(), 0u);
  Ref<TList<Ref<Medium>>> m = newMediumList();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count(), 0u);
}

}  // namespace

namespace {

// Lends all its bytes at once.
class BytesIn : public InFilterBase {
 public:
  explicit BytesIn(std::vector<u8> b) : data(std::move(b)) { view = MemInStream::create(); }
  // Ignores the length asked for and lends all that is left. pos moves only in consumeImpl, so
  // bytes lent but not consumed are lent again. The one view is set anew by each call.
  Ref<MemInStream> getDataImpl(u32) override {
    view->set(data.data() + pos, static_cast<u32>(data.size() - pos));
    return view;
  }
  void consumeImpl(u32 n) override { pos += n; }
  std::vector<u8> data;
  size_t pos = 0;
  Ref<MemInStream> view;
};

TEST(CoderJobs, EncodedBlocksComeBackThroughTheDecodeJob) {
  const u32 bs = 512;
  Ref<MemBlockDev> dev = MemBlockDev::create(bs, 64);
  for (u64 b = 0; b < 64; ++b) {
    std::vector<u8> p(bs, static_cast<u8>(b * 3 + 1));
    ASSERT_EQ(dev->write(b, 1, p.data()), 1u);
  }
  Ref<PMem> mem = PMem::create(bs * 8);
  ASSERT_TRUE(dev->setMemory(mem));
  Ref<PMemSlice> window = PMemSlice::create(mem, 0, bs * 8);
  BlockRangeVector ranges;
  // Both ends are included: 2 to 20 is 19 blocks.
  ranges.push_back(BlockRange{2, 20});
  Ref<BlockStreamEncoder> enc =
      BlockStreamEncoder::create(dev, VectorAreaEnumerator::create(ranges), 0, window,
                                 BlockStreamEncoder::kRetryByHalves);
  ASSERT_TRUE(enc);
  Ref<BlockEncodeJob> encode = BlockEncodeJob::create(enc);
  ASSERT_TRUE(encode);
  Ref<MemOutStream> out = MemOutStream::create(4096);
  ASSERT_TRUE(out);
  std::vector<u8> stream;
  // The bound keeps the test from hanging should the encoder never report 0 bytes, which is its
  // sign that nothing is left.
  for (u32 guard = 0; guard < 1000; ++guard) {
    // The small output is emptied for every run, and its contents are gathered in stream.
    out->rewind();
    encode->setOutput(out, out->size());
    encode->run();
    if (encode->bytesProduced() == 0) break;
    EXPECT_EQ(encode->bytesProduced(), out->written());
    stream.insert(stream.end(), out->address(), out->address() + out->written());
  }
  ASSERT_FALSE(stream.empty());

  Ref<BlockBuffer> sink = BlockBuffer::create(bs * 64, bs);
  ASSERT_TRUE(sink);
  Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(sink);
  Ref<BlockDecodeJob> decode = BlockDecodeJob::create(dec);
  ASSERT_TRUE(decode);
  Ref<BytesIn> source = makeRef<BytesIn>(stream);
  decode->setSource(source);
  decode->run();
  EXPECT_EQ(decode->bytesConsumed(), stream.size());
  EXPECT_EQ(source->pos, stream.size());
  EXPECT_TRUE(dec->finished());
  u8* data = nullptr;
  u64 first = 0;
  u32 count = 0;
  ASSERT_TRUE(sink->nextRun(&data, &first, &count));
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(count, 19u);
  // Block b was filled with b * 3 + 1, so the first one holds 2 * 3 + 1 = 7, and the last, 18
  // blocks further on, 61.
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[bs * 18], static_cast<u8>(20 * 3 + 1));
  // The sink can be exchanged only for one of the same block size; the decoder was made with 512.
  EXPECT_FALSE(decode->setSink(BlockBuffer::create(4096, 4096)));
  EXPECT_TRUE(decode->setSink(BlockBuffer::create(4096, 512)));
}

}  // namespace
