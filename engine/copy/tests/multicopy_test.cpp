/*
 * Runs copy tasks from one source to one or more targets held in memory and checks the outcome
 * through the task's counters and a sector-by-sector comparison. Each test builds a source and a
 * target list, gets a task from the factory and either runs it to its end or drives start, pause,
 * resume and abort by hand. Fault devices wrapped around the memory ones supply failing reads,
 * failing writes or altered data. Per-target queries take the target's position in the list, so
 * the order given to listOf matters to the assertions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/copy/MultiLumoraTask.h"
#include "copytest.h"
#include "svc/disk/devices.h"

namespace {
using namespace copytest;

// The parameter is the block size in bytes. Sector counts stay the same for each size, so chunk
// boundaries move instead: 0x8000 bytes hold 64 sectors of 512 bytes but only 8 of 4096.
class CopySizes : public ::testing::TestWithParam<u32> {};
}  // namespace

TEST_P(CopySizes, CopiesToTwoTargetsAndVerifies) {
  u32 bs = GetParam();
  Ref<MemBlockDev> src = patterned(bs, 3000, 1);
  // The second target has 1000 sectors more than the source, so an exact fit and a larger device
  // are covered in one run.
  Ref<MemBlockDev> a = MemBlockDev::create(bs, 3000), b = MemBlockDev::create(bs, 4000);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({a, b}), 0x10000, true, true, true,
                                            nullptr, true, true, 0);
  ASSERT_TRUE(t);
  runToEnd(t);
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(t->verifyDone());
  EXPECT_EQ(t->readErrors() + t->writeErrors() + t->verifyErrors(), 0u);
  EXPECT_TRUE(sameSectors(src, a, 0, 3000));
  EXPECT_TRUE(sameSectors(src, b, 0, 3000));
  EXPECT_EQ(t->targetSectorsWritten(0), 3000u);
  EXPECT_EQ(t->status(), static_cast<u32>(kPhaseNone));
}

TEST_P(CopySizes, UnreadableSectorsAreCountedExactlyAndTheRestIsIntact) {
  u32 bs = GetParam();
  for (bool retry : {false, true}) {
    Ref<MemBlockDev> mem = patterned(bs, 2000, 2);
    Ref<FaultBlockDev> src = FaultBlockDev::create(mem);
    // Both ends of a rule are included: 700 to 702 gives three bad sectors and 1500 to 1500 one,
    // which makes the 4 read errors expected below.
    src->addRule(FaultBlockDev::kFailRead, 700, 702);
    src->addRule(FaultBlockDev::kFailRead, 1500, 1500);
    Ref<MemBlockDev> a = MemBlockDev::create(bs, 2000);
    Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({a}), 0x8000, retry, false,
                                              true, nullptr, true, true, 0);
    ASSERT_TRUE(t);
    runToEnd(t);
    // The count must be the same with and without retry: a bad sector is charged once, and its
    // readable neighbours in the same chunk are not charged at all.
    EXPECT_EQ(t->readErrors(), 4u) << "retry " << retry;
    std::vector<u64> diff;
    // Compares with mem rather than src, because reading through src would run into the failing
    // sectors again. The result is ignored since a difference is expected; the list of differing
    // sectors is what counts.
    sameSectors(mem, a, 0, 2000, &diff);
    EXPECT_EQ(diff, (std::vector<u64>{700, 701, 702, 1500})) << "retry " << retry;
    std::vector<u8> z(bs), got(bs);
    a->read(701, 1, got.data());
    EXPECT_EQ(got, z);  // unreadable sectors arrive zeroed, never stale
  }
}

TEST_P(CopySizes, DeadTargetStopsAndStaysFailedWhileTheOtherCompletes) {
  u32 bs = GetParam();
  for (bool retry : {false, true}) {
    Ref<MemBlockDev> src = patterned(bs, 4000, 3);
    Ref<MemBlockDev> okDev = MemBlockDev::create(bs, 4000);
    Ref<FaultBlockDev> bad = FaultBlockDev::create(MemBlockDev::create(bs, 4000));
    bad->addRule(FaultBlockDev::kFailWrite, 1000, 3999);
    // The probe sits outside the fault device, so it sees the start of write attempts even when
    // they fail.
    Ref<ProbeDev> probe = ProbeDev::create(bad);
    Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({okDev, probe}), 0x8000, retry,
                                              true, true, nullptr, true, true, 50);
    ASSERT_TRUE(t);
    runToEnd(t);
    EXPECT_TRUE(sameSectors(src, okDev, 0, 4000)) << "retry " << retry;
    EXPECT_FALSE(t->targetFailed(0));
    EXPECT_TRUE(t->targetFailed(1)) << "retry " << retry;
    // A lower bound, because errors come in by the chunk and may pass the limit. With 512-byte
    // sectors and chunks counted from 0, the chunk 960 to 1023 adds 24 errors and the next one 64,
    // giving 88.
    EXPECT_GE(t->targetWriteErrors(1), 50u);
    EXPECT_EQ(t->targetWriteErrors(0), 0u);
    EXPECT_EQ(t->targetVerifyErrors(0), 0u);
    // Written no further once the limit was reached: no write was even tried past the chunks
    // (of 0x8000 bytes) that took the target to its limit of 50 failed sectors.
    EXPECT_LT(probe->maxWriteStart(), 1000u + 50u + 2 * (0x8000 / bs)) << "retry " << retry;
  }
}

TEST_P(CopySizes, VerifyCatchesSilentCorruption) {
  u32 bs = GetParam();
  Ref<MemBlockDev> src = patterned(bs, 1000, 4);
  Ref<FaultBlockDev> liar = FaultBlockDev::create(MemBlockDev::create(bs, 1000));
  // The device reports these two writes as successful but stores other data, so only reading the
  // target back can reveal them: two verify errors, no write errors.
  liar->addRule(FaultBlockDev::kCorruptWrite, 123, 124);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({liar}), 0x8000, true, true, true,
                                            nullptr, true, true, 0);
  runToEnd(t);
  EXPECT_EQ(t->targetVerifyErrors(0), 2u);
  EXPECT_EQ(t->writeErrors(), 0u);
}

TEST_P(CopySizes, TooSmallTargetIsReportedNotCutShortInSilence) {
  u32 bs = GetParam();
  Ref<MemBlockDev> src = patterned(bs, 1000, 5);
  Ref<MemBlockDev> small = MemBlockDev::create(bs, 900);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({small}), 0x8000, true, false, true,
                                            nullptr, true, true, 0);
  runToEnd(t);
  EXPECT_TRUE(sameSectors(src, small, 0, 900));
  // The source's last 100 sectors, 900 to 999, have no place on the target and count as write
  // errors.
  EXPECT_EQ(t->targetWriteErrors(0), 100u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopySizes, ::testing::Values(512u, 4096u));

TEST(MultiLumoraTask, TargetOfAnotherBlockSizeIsLeftOut) {
  Ref<MemBlockDev> src = patterned(512, 800, 6);
  Ref<MemBlockDev> big = MemBlockDev::create(4096, 800);
  Ref<FaultBlockDev> unknown = FaultBlockDev::create(MemBlockDev::create(512, 800));
  // A block size of 0 stands for a device that cannot tell its size; it must be refused like a
  // mismatched one, without a single write.
  unknown->overrideBlockSize(0);
  Ref<MemBlockDev> good = MemBlockDev::create(512, 800);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({big, unknown, good}), 0x8000, true,
                                            true, true, nullptr, true, true, 0);
  runToEnd(t);
  EXPECT_TRUE(t->targetFailed(0));
  EXPECT_TRUE(t->targetFailed(1));
  EXPECT_FALSE(t->targetFailed(2));
  EXPECT_EQ(unknown->writeCalls(), 0u);
  EXPECT_TRUE(sameSectors(src, good, 0, 800));
  // The error code stays set although the remaining target was copied in full, so a caller can
  // tell that some targets were left out.
  EXPECT_EQ(t->errorCode(), static_cast<u32>(kCopyErrorOpenTarget));
}

TEST(MultiLumoraTask, BadArgumentsGiveNoTask) {
  Ref<MemBlockDev> src = MemBlockDev::create(512, 10);
  EXPECT_FALSE(MultiLumoraTask::create(nullptr, listOf({src}), 0x8000, true, true, true, nullptr,
                                       true, true, 0));
  EXPECT_FALSE(MultiLumoraTask::create(whole(src), nullptr, 0x8000, true, true, true, nullptr,
                                       true, true, 0));
  EXPECT_FALSE(MultiLumoraTask::create(whole(src), TList<Ref<Medium>>::create(), 0x8000, true,
                                       true, true, nullptr, true, true, 0));
  // This medium exists but was made without a device, unlike the null reference in the first case.
  EXPECT_FALSE(MultiLumoraTask::create(makeRef<Medium>(), listOf({src}), 0x8000, true, true, true,
                                       nullptr, true, true, 0));
}

TEST(MultiLumoraTask, PauseResumeAbortAtEveryPhaseEndCleanly) {
  ScaleGuard scale(20);
  for (u32 phase : {u32{kPhaseCopying}, u32{kPhaseVerifying}, u32{kPhaseInitializing}}) {
    for (bool doAbort : {false, true}) {
      Ref<MemBlockDev> src = patterned(512, 20000, 7);
      Ref<MemBlockDev> a = MemBlockDev::create(512, 20000);
      Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({a}), 0x1000, true, true, true,
                                                nullptr, true, true, 0);
      t->setThrottle(1, 1);  // slow enough to catch every phase
      t->start();
      // The loop is bounded so that a stuck task fails the test instead of hanging it, and it also
      // ends if the task finishes before the wanted phase is seen.
      for (int i = 0; i < 200000 && t->status() != phase && !t->isFinished(); ++i) Clock::sleep(1);
      t->abort();  // ignored: the task is running
      t->pause();
      // Gives the worker time to reach the pause, since an abort is ignored while the task is
      // still running.
      Clock::sleep(300);
      if (doAbort) {
        t->abort();
      } else {
        t->setThrottle(0, 0);
        t->resume();
      }
      for (int i = 0; i < 200000 && !t->isFinished(); ++i) Clock::sleep(1);
      ASSERT_TRUE(t->isFinished()) << "phase " << phase << " abort " << doAbort;
      // An aborted copy may be partial, so contents are compared only after a resume.
      if (!doAbort) {
        EXPECT_TRUE(sameSectors(src, a, 0, 20000));
      }
    }
  }
}

TEST(MultiLumoraTask, RestartAfterPauseRunsOneWorkerAndCompletes) {
  Ref<MemBlockDev> src = patterned(512, 6000, 8);
  Ref<MemBlockDev> a = MemBlockDev::create(512, 6000);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({a}), 0x1000, true, true, true,
                                            nullptr, true, true, 0);
  t->setThrottle(1, 1);
  t->start();
  for (int i = 0; i < 100000 && t->status() != kPhaseCopying; ++i) Clock::sleep(1);
  // No wait follows, so the restart must also cope with a pause that was requested only a moment
  // ago.
  t->pause();
  t->setThrottle(0, 0);
  t->start();  // a paused task starts again from the beginning
  for (int i = 0; i < 100000 && !t->isFinished(); ++i) Clock::sleep(1);
  ASSERT_TRUE(t->isFinished());
  EXPECT_TRUE(t->copyDone());
  EXPECT_TRUE(sameSectors(src, a, 0, 6000));
}

TEST(MultiLumoraTask, TwoPartitionsOfOneDiskAsTargetsVerifyCleanly) {
  // One disk with two primary partitions; each is a target of its own. Both targets' transfers
  // go through the one disk, and neither may disturb the other's memory.
  Ref<MemBlockDev> disk = MemBlockDev::create(512, 20000);
  u8 mbr[512] = {};
  // Fills one 16-byte entry of the MBR table, which begins at byte 446: type at offset 4, first
  // sector at 8, sector count at 12. Slot 1 therefore starts at byte 462.
  auto entry = [&](u32 slot, u32 start, u32 count) {
    u8* e = mbr + 446 + 16 * slot;
    e[4] = 0x83;
    le::put32(e + 8, start);
    le::put32(e + 12, count);
  };
  // The partitions cover sectors 2048 to 6047 and 8192 to 12191. They do not overlap, and each is
  // exactly as long as the source, so nothing is cut.
  entry(0, 2048, 4000);
  entry(1, 8192, 4000);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // The table has to be on the device before the Disk is created from it, as the partitions used
  // as targets come from there.
  ASSERT_EQ(disk->write(0, 1, mbr), 1u);
  Ref<Disk> d = Disk::create(Ref<BlockDev>(disk), S("shared"));
  ASSERT_TRUE(d);
  ASSERT_GE(d->partitionCount(), 2u);
  Ref<BlockDev> p1 = d->partition(0), p2 = d->partition(1);
  Ref<MemBlockDev> src = patterned(512, 4000, 9);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({p1, p2}), 0x8000, true, true, true,
                                            nullptr, true, true, 0);
  ASSERT_TRUE(t);
  runToEnd(t);
  // If one target's transfer overwrote the other's buffer, the data read back would no longer
  // match and would show up here.
  EXPECT_EQ(t->verifyErrors(), 0u);
  EXPECT_EQ(t->writeErrors(), 0u);
  EXPECT_TRUE(sameSectors(src, p1, 0, 4000));
  EXPECT_TRUE(sameSectors(src, p2, 0, 4000));
}
