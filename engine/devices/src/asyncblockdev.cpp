/*
 * Runs one block transfer at a time on a thread of its own. The caller fills op_, block_, count_
 * and offset_ and posts request_; run() does the transfer, stores result_ and posts done_, which a
 * wait then takes. That exchange of posts orders access to the shared fields, and pending_ refuses
 * a second start until the first transfer is collected.
 */
#include "engine/devices/asyncblockdev.h"

Ref<AsyncBlockDev> AsyncBlockDev::create(const Ref<BlockDev>& dev) {
  if (!dev) return nullptr;
  Ref<AsyncBlockDev> a(new (std::nothrow) AsyncBlockDev());
  if (!a) return nullptr;
  a->dev_ = dev;
  a->request_ = Sem::create(0);
  a->done_ = Sem::create(0);
  if (!a->request_ || !a->done_) return nullptr;
  a->thread_ = Thd::create(Ref<Exec>(a.get()), 8, 0x10000, "AsyncBlockDev::AsyncBlockDev");
  if (!a->thread_ || !a->thread_->start()) {
    a->thread_ = nullptr;
    return nullptr;
  }
  return a;
}

bool AsyncBlockDev::startOp(u32 op, u64 block, u32 count, u32 offset) {
  if (pending_ || stopped_) return false;
  block_ = block;
  count_ = count;
  offset_ = offset;
  op_ = op;
  pending_ = true;
  pendingOp_ = op;
  completionSeen_ = false;
  request_->post();
  return true;
}

bool AsyncBlockDev::startRead(u64 block, u32 count, u32 offset) {
  return startOp(kOpRead, block, count, offset);
}

bool AsyncBlockDev::startWrite(u64 block, u32 count, u32 offset) {
  return startOp(kOpWrite, block, count, offset);
}

u32 AsyncBlockDev::waitOp(u32 op) {
  if (!pending_ || pendingOp_ != op) return 0;
  done_->wait();
  pending_ = false;
  pendingOp_ = kOpNone;
  completionSeen_ = false;
  return result_;
}

u32 AsyncBlockDev::waitRead() { return waitOp(kOpRead); }
u32 AsyncBlockDev::waitWrite() { return waitOp(kOpWrite); }

// Takes the completion and posts it back, so a later waitRead, waitWrite or stop still finds it;
// completionSeen_ makes a repeated call return at once.
void AsyncBlockDev::wait() {
  if (!pending_ || completionSeen_) return;
  done_->wait();
  done_->post();
  completionSeen_ = true;
}

void AsyncBlockDev::stop() {
  if (stopped_ || !thread_) return;
  // A transfer not yet collected must end before op_ is overwritten, since run() reads op_ only
  // after it wakes.
  if (pending_) {
    done_->wait();
    pending_ = false;
    pendingOp_ = kOpNone;
  }
  op_ = kOpStop;
  stopped_ = true;
  request_->post();
  thread_->wait(kInfinite);
}

void AsyncBlockDev::cancel() {
  Ref<Thd> t = thread_;
  if (t) t->cancel();
}

void AsyncBlockDev::run() {
  for (;;) {
    request_->wait();
    switch (op_) {
      case kOpRead:
        result_ = dev_->readMem(block_, count_, offset_);
        done_->post();
        break;
      case kOpWrite:
        result_ = dev_->writeMem(block_, count_, offset_);
        done_->post();
        break;
      case kOpStop:
        return;
      default:
        break;
    }
  }
}
