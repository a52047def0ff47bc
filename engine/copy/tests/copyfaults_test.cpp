// The copy's error paths: the verify of chunks that read back short, an abort in the retry pass,
// a pass whose targets are all gone, overlapped I/O off, device errors through the task's own
// handler, restarts and resumes after the end, and the task a failed set-up answers.
#include <gtest/gtest.h>

#include <vector>

#include "copytest.h"
#include "engine/copy/MultiLumoraTask.h"
#include "engine/copy/MultiLumoraTaskSkip.h"
#include "svc/disk/devices.h"

namespace {
using namespace copytest;

class Faults : public ::testing::TestWithParam<u32> {
 protected:
  u32 bs() const { return GetParam(); }
};

// A sector the source cannot give and a target sector silently corrupted behind it in the same
// chunk: the verify reads the chunk again by halves, compares what it can, and counts what it
// cannot as verify read errors; nothing is passed unseen.
TEST_P(Faults, VerifyReadsShortChunksAgainAndComparesTheRest) {
  for (bool overlap : {true, false}) {
    Ref<MemBlockDev> mem = patterned(bs(), 1000, 21);
    Ref<FaultBlockDev> src = FaultBlockDev::create(mem);
    src->addRule(FaultBlockDev::kFailRead, 100, 100);
    Ref<FaultBlockDev> dst = FaultBlockDev::create(MemBlockDev::create(bs(), 1000));
    dst->addRule(FaultBlockDev::kCorruptWrite, 103, 103);
    Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x10000, false, true, overlap,
                                              nullptr, true, true, 0);
    ASSERT_TRUE(t);
    runToEnd(t);
    EXPECT_EQ(t->readErrors(), 1u) << overlap;
    EXPECT_EQ(t->targetVerifyReadErrors(0), 1u) << overlap;
    EXPECT_EQ(t->targetVerifyErrors(0) - t->targetVerifyReadErrors(0), 1u) << "the corrupted sector was not seen";
  }
}

// The same on the target side: a read-back that stops short is read again by halves.
TEST_P(Faults, VerifyReadsShortReadBacksAgain) {
  Ref<MemBlockDev> src = patterned(bs(), 1000, 22);
  Ref<FaultBlockDev> dst = FaultBlockDev::create(MemBlockDev::create(bs(), 1000));
  dst->addRule(FaultBlockDev::kFailRead, 300, 300);
  dst->addRule(FaultBlockDev::kCorruptWrite, 310, 310);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x10000, false, true, true, nullptr,
                                            true, true, 0);
  runToEnd(t);
  EXPECT_EQ(t->targetVerifyReadErrors(0), 1u);
  EXPECT_EQ(t->targetVerifyErrors(0), 2u);
}

// An abort in the retry pass: what the copy pass could not read is zeros on the target (never
// another chunk's data), and the copy pass's error counts stand.
TEST_P(Faults, AbortInTheRetryPassLeavesNoStaleSectorsAndKeepsTheCounts) {
  ScaleGuard scale(20);
  Ref<MemBlockDev> mem = patterned(bs(), 2000, 23);
  Ref<FaultBlockDev> bad = FaultBlockDev::create(mem);
  bad->addRule(FaultBlockDev::kFailRead, 1000, 1000);
  Ref<ProbeDev> src = ProbeDev::create(bad);
  bad->addRule(FaultBlockDev::kFailRead, 1900, 1900);
  src->gateSector = 1000;
  src->gateHit = 2;  // the first read of the retry pass
  Ref<MemBlockDev> dst = MemBlockDev::create(bs(), 2000);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x8000, true, false, true, nullptr,
                                            true, true, 0);
  t->start();
  ASSERT_TRUE(src->waitReached());
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseSecondPass));
  t->pause();
  src->release();
  Clock::sleep(300);
  t->abort();
  for (int i = 0; i < 60000 && !t->isFinished(); ++i) Clock::sleep(1);
  ASSERT_TRUE(t->isFinished());
  // The copy pass counted both chunks whole; the retry never finished replacing that count.
  EXPECT_EQ(t->readErrors(), 2u * (0x8000 / bs())) << "the copy pass's read errors were dropped";
  std::vector<u8> a(bs()), b(bs()), zero(bs(), 0);
  for (u64 s = 0; s < 2000; ++s) {
    mem->read(s, 1, a.data());
    dst->read(s, 1, b.data());
    EXPECT_TRUE(b == a || b == zero) << "sector " << s << " holds another sector's data";
  }
}

// Once every target is gone the copy pass reads no further.
TEST_P(Faults, APassWithoutLiveTargetsEnds) {
  Ref<ProbeDev> src = ProbeDev::create(patterned(bs(), 4000, 24));
  Ref<FaultBlockDev> dead = FaultBlockDev::create(MemBlockDev::create(bs(), 4000));
  dead->addRule(FaultBlockDev::kFailWrite, 0, 3999);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dead}), 0x8000, false, true, true, nullptr,
                                            true, true, 10);
  runToEnd(t);
  EXPECT_TRUE(t->targetFailed(0));
  EXPECT_FALSE(t->verifyDone());
  EXPECT_LT(src->sectorsRead() * bs(), 4u * 0x8000) << "the source was read on for no target";
}

// With overlapped I/O off every transfer is waited for: the results are the same.
TEST_P(Faults, OverlappedIoOffGivesTheSameResults) {
  for (bool retry : {false, true}) {
    std::vector<u64> counts[2];
    for (u32 overlap = 0; overlap < 2; ++overlap) {
      Ref<MemBlockDev> mem = patterned(bs(), 3000, 25);
      Ref<FaultBlockDev> src = FaultBlockDev::create(mem);
      src->addRule(FaultBlockDev::kFailRead, 500, 501);
      Ref<FaultBlockDev> a = FaultBlockDev::create(MemBlockDev::create(bs(), 3000));
      a->addRule(FaultBlockDev::kCorruptWrite, 2000, 2000);
      Ref<MemBlockDev> b = MemBlockDev::create(bs(), 2500);
      Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({a, b}), 0x8000, retry, true, true, nullptr,
                                                true, true, 0);
      t->setOption(kCopyOptionOverlapIo, overlap);
      EXPECT_EQ(t->getOption(kCopyOptionOverlapIo), overlap);
      runToEnd(t);
      counts[overlap] = {t->readErrors(), t->targetWriteErrors(0), t->targetWriteErrors(1),
                         t->targetVerifyErrors(0), t->targetVerifyErrors(1), t->targetSectorsWritten(1)};
      std::vector<u64> diff;
      sameSectors(mem, b, 0, 2500, &diff);
      EXPECT_EQ(diff, (std::vector<u64>{500, 501})) << "overlap " << overlap;
    }
    EXPECT_EQ(counts[0], counts[1]) << "retry " << retry;
    EXPECT_EQ(counts[1][3], 3u) << "one corrupted sector and two the source cannot give";
  }
}

// A device reports a recoverable error through the task's handler: the task pauses until it is
// resumed, then completes, and the handled error is no longer the task's error.
TEST_P(Faults, RecoverableDeviceErrorPausesUntilResumed) {
  ScaleGuard scale(20);
  Ref<MemBlockDev> mem = patterned(bs(), 2000, 26);
  Ref<ProbeDev> src = ProbeDev::create(mem);
  Ref<MemBlockDev> dst = MemBlockDev::create(bs(), 2000);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x8000, true, true, true, nullptr,
                                            true, true, 0);
  src->gateSector = 700;
  src->gateHit = 1;
  src->code = static_cast<i32>(kCopyErrorImageWrite);
  src->handler = dynamic_cast<DeviceErrorHandler*>(t.get());
  t->start();
  ASSERT_TRUE(src->waitReached());
  src->release();
  for (int i = 0; i < 2000 && t->errorCode() != kCopyErrorImageWrite; ++i) Clock::sleep(1);
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorImageWrite));
  Clock::sleep(500);
  EXPECT_FALSE(t->isFinished()) << "the task did not wait for the user";
  t->resume();
  for (int i = 0; i < 60000 && !t->isFinished(); ++i) Clock::sleep(1);
  ASSERT_TRUE(t->isFinished());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_TRUE(sameSectors(mem, dst, 0, 2000));
  EXPECT_EQ(t->errorCode(), 0u) << "a handled error still stands";
}

// A fatal device error stops the task, which keeps the code.
TEST_P(Faults, FatalDeviceErrorStopsTheTask) {
  Ref<ProbeDev> src = ProbeDev::create(patterned(bs(), 2000, 27));
  Ref<MemBlockDev> dst = MemBlockDev::create(bs(), 2000);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x8000, true, true, true, nullptr,
                                            true, true, 0);
  src->gateSector = 700;
  src->gateHit = 1;
  src->code = -5;
  src->handler = dynamic_cast<DeviceErrorHandler*>(t.get());
  t->start();
  ASSERT_TRUE(src->waitReached());
  src->release();
  for (int i = 0; i < 60000 && !t->isFinished(); ++i) Clock::sleep(1);
  ASSERT_TRUE(t->isFinished());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(-5));
  EXPECT_FALSE(t->verifyDone());
}

// A second start begins anew: counters of the first run do not add up, and a resume after the
// end does not keep the next start from running.
TEST_P(Faults, RestartAndResumeAfterTheEndBeginAnew) {
  Ref<MemBlockDev> mem = patterned(bs(), 1500, 28);
  Ref<FaultBlockDev> fault = FaultBlockDev::create(mem);
  fault->addRule(FaultBlockDev::kFailRead, 10, 12);
  Ref<ProbeDev> src = ProbeDev::create(fault);
  Ref<MemBlockDev> dst = MemBlockDev::create(bs(), 1500);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x8000, false, true, true, nullptr,
                                            true, true, 0);
  runToEnd(t);
  EXPECT_EQ(t->readErrors(), 3u);
  EXPECT_EQ(t->targetSectorsWritten(0), 1500u);
  fault->clearRules();
  t->resume();  // nothing to resume
  u64 readBefore = src->sectorsRead();
  runToEnd(t);
  EXPECT_GT(src->sectorsRead(), readBefore) << "the second start did not run";
  EXPECT_EQ(t->readErrors(), 0u);
  EXPECT_EQ(t->targetSectorsWritten(0), 1500u) << "the counters of the first run were kept";
  EXPECT_EQ(t->verifyErrors(), 0u);
  EXPECT_TRUE(sameSectors(mem, dst, 0, 1500));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Faults, ::testing::Values(512u, 4096u));

// A source whose medium names no sector cannot be copied: the caller gets a task that reports
// it, as every failure after sound arguments.
TEST(MultiLumoraTask, ASourceThatCannotBeOpenedGivesAnErrorTask) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 100);
  Ref<Medium> beyond = makeRef<Medium>(Ref<BlockDev>(d), 500u, 0u, nullptr);
  Ref<CopyTask> t = MultiLumoraTask::create(beyond, listOf({MemBlockDev::create(512, 100)}), 0x8000, true, true,
                                            true, nullptr, true, true, 0);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isFinished());
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenSource));
  EXPECT_FALSE(t->copyDone());
}

}  // namespace
