/*
 * Drives a one-source, many-target copy as a chain of states: plan, copy with an optional retry,
 * verify, then a post step that resizes file systems. Each stage leaves in state_ the stage to run
 * next, so run() is a row of checks and a stage that fails early makes the later ones fall
 * through. create() must be used to build a task, since it opens the devices and sizes the
 * per-target lists the stages index.
 */
#include "engine/copy/MultiLumoraTaskSkip.h"

#include "copylog.h"

Ref<MultiLumoraTaskSkip> MultiLumoraTaskSkip::create(
    const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
    bool retryBadBlocks, bool verify, bool overlapIo, const Ref<TList<AreaInfo>>& resizeAreas,
    bool skipUnused, u32 writeErrorLimit, bool copyInterPartition, const Ref<PMem>& memory) {
  if (!source || !source->device || !targets) return nullptr;
  Ref<MultiLumoraTaskSkip> t(new (std::nothrow) MultiLumoraTaskSkip(
      source, targets, bufferSize, retryBadBlocks, verify, overlapIo, resizeAreas, skipUnused,
      writeErrorLimit, copyInterPartition, memory));
  if (!t || !t->openDevices()) return nullptr;
  // plan() and postStep() index both lists by target without growing them. A null manager means
  // that target gets no new layout.
  t->managers_.resize(t->targetCount());
  t->notResized_.resize(t->targetCount(), false);
  return t;
}

MultiLumoraTaskSkip::MultiLumoraTaskSkip(const Ref<Medium>& source,
                                         const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
                                         bool retryBadBlocks, bool verify, bool overlapIo,
                                         const Ref<TList<AreaInfo>>& resizeAreas, bool skipUnused,
                                         u32 writeErrorLimit, bool copyInterPartition,
                                         const Ref<PMem>& memory)
    : MultiLumoraTaskImpl(source, targets, bufferSize, retryBadBlocks, verify, overlapIo,
                          writeErrorLimit, memory),
      resize_(resizeAreas),
      skipUnused_(skipUnused),
      copyInterPartition_(copyInterPartition),
      resizeAreas_(resizeAreas) {}

u64 MultiLumoraTaskSkip::totalSectors() {
  clog(4)->print("MultiLumoraTaskSkip::totalSectors not implemented")->newline();
  return 0;
}

u64 MultiLumoraTaskSkip::totalSectorsDone() {
  clog(4)->print("MultiLumoraTaskSkip::totalSectorsDone not implemented")->newline();
  return 0;
}

void MultiLumoraTaskSkip::run() {
  if (state_ == kStatePlan && !cancelledNow()) {
    clog(1)->print("Initializing...")->newline();
    plan();
  }
  // copy() also runs the retry pass. A cancelled pass leaves state_ at copy or retry, so
  // verification is not entered.
  if (state_ == kStateCopy && !cancelledNow()) {
    clog(1)->print("Copying...")->newline();
    copy();
  }
  if (state_ == kStateVerify && !cancelledNow()) {
    clog(1)->print("Verifying...")->newline();
    verify();
  }
  clog(1)->print("Read errors: ")->hex()->print(readErrors())->newline();
  clog(1)->print("Write errors: ")->hex()->print(writeErrors())->newline();
  clog(1)->print("Verify errors: ")->hex()->print(verifyErrors())->newline();
  clog(1)->print("Verify read errors: ")->hex()->print(verifyReadErrors())->newline();
  // The post step runs even after a cancellation: a copy that ran to its end has laid out its
  // targets' partitions, and their file systems must match them.
  if (postStepNeeded_) {
    state_ = kStatePost;
    postStep();
  }
  detachMemory();
  running_ = false;
  // Set after cancellation and failure too, so this state alone does not mean success.
  state_ = kStateDone;
}

u32 MultiLumoraTaskSkip::nextStateAfterCopy() {
  // With both verify_ and resize_ set this returns kStateVerify; the resize is not lost, because
  // run() starts it from postStepNeeded_.
  if (verify_) return kStateVerify;
  // plan() may have cleared resize_, for instance for a damaged partition table.
  if (resize_) return kStatePost;
  return kStateEnding;
}
