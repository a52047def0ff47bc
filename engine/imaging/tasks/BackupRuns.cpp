#include "BackupRuns.h"

#include <algorithm>

#include "engine/base/logger.h"
#include "engine/devices/blockdevslice.h"

namespace {
constexpr u32 kBlock = imgfmt::kImageBlockSize;

bool inRanges(const BlockRangeVector& v, u64 x) {
  auto it = std::upper_bound(v.begin(), v.end(), x,
                             [](u64 b, const BlockRange& r) { return b < r.first; });
  return it != v.begin() && x <= std::prev(it)->last;
}

// Runs a job on this thread and takes its signal, so that no stale signal is left for a later
// wait on the job.
void runHere(PipelineJob& job) {
  job.run();
  job.done()->wait();
}

u64 blocksIn(const BlockRangeVector& v) {
  u64 n = 0;
  for (const BlockRange& r : v) n += r.last - r.first + 1;
  return n;
}
}  // namespace

// ---- BackupWriteRun -----------------------------------------------------------------------------

BackupWriteRun::BackupWriteRun(ImageBackupTask& task) : task_(task) {
  source_ = BlockDevSlice::create(task.device_, false, 0, BlockDevSlice::kAll);
  writers_.resize(task.targetCount());
  retry_ = task.settings_->getRetryBadBlocks();
  if (task.settings_->getOverlapIo()) pool_ = ThreadPool::create(task.targetCount() + 1);
}

BackupWriteRun::~BackupWriteRun() {
  // Streams of an unfinished second pass are recorded as incomplete before their images go.
  for (Retry& r : retries_) closeStreams(r.streams, false);
  retries_.clear();
  if (pool_) pool_->shutdown();
  writers_.clear();
}

void BackupWriteRun::failTarget(u32 t, u32 code) {
  u32 none = 0;
  task_.target(t).status.compare_exchange_strong(none, code);
}

bool BackupWriteRun::openWriters() {
  Ref<String> name = task_.settings_->getName();
  u64 count = task_.sectorCount_.load();
  u64 need = count + count / 200;
  // Images hold 512-byte blocks: another source is refused before any image is made.
  if (!source_ || source_->blockSize() != imgfmt::kImageBlockSize) {
    Logger::log(kLogError)->print("The image format holds 512-byte sectors only")->newline();
    for (u32 t = 0; t < task_.targetCount(); ++t) failTarget(t, kCopyErrorOpenTarget);
    return false;
  }
  // Every target is checked before any image is made, so that a refused backup leaves nothing.
  for (u32 t = 0; t < task_.targetCount(); ++t) {
    Ref<ImageAccessorFactory> f = task_.stores_->get(t);
    Ref<ImageStore> store = f ? f->store() : nullptr;
    if (!store) {
      failTarget(t, kCopyErrorOpenTarget);
    } else if (f->openImage(name)) {
      Logger::log(kLogError)->print("Image already exists")->newline();
      failTarget(t, kCopyErrorImageExists);
    } else if (store->freeSectors() < need) {
      Logger::log(kLogError)->print("Not enough free space on target(s)")->newline();
      failTarget(t, kCopyErrorNoSpace);
    }
  }
  if (task_.errorCode()) return false;
  for (u32 t = 0; t < task_.targetCount(); ++t) {
    writers_[t] = task_.stores_->get(t)->createImage(name, task_.settings_->getCompress());
    if (!writers_[t]) failTarget(t, kCopyErrorOpenTarget);
  }
  return task_.errorCode() == 0;
}

bool BackupWriteRun::closeStreams(std::vector<Stream>& streams, bool complete) {
  bool ok = true;
  for (Stream& s : streams) {
    if (!s.writer) continue;
    if (complete) s.writer->markComplete();
    if (!s.writer->close()) {
      Logger::log(kLogError)->print("Couldn't complete image stream ")->print(s.writer->name())->newline();
      failTarget(s.target, kCopyErrorImageWrite);
      ok = false;
    }
    s.writer = nullptr;
    s.job = nullptr;
  }
  return ok;
}

bool BackupWriteRun::writeArea(u64 start, u32 kind, const Ref<AreaEnumerator>& areas) {
  u32 mode = retry_ ? BlockStreamEncoder::kRecordUnreadable : BlockStreamEncoder::kRetryByHalves;
  Ref<BlockStreamEncoder> e = BlockStreamEncoder::create(source_, areas, start, task_.buffer_, mode);
  if (!e) return false;
  std::vector<Stream> streams;
  for (u32 t = 0; t < task_.targetCount(); ++t) {
    // A target whose image is already incomplete is written no further.
    if (!writers_[t] || task_.target(t).status.load()) continue;
    Stream s;
    s.target = t;
    s.writer = writers_[t]->createStream(start, kind);
    s.job = s.writer ? StreamWriteJob::create(Ref<OutStrm>(s.writer)) : nullptr;
    if (!s.job) {
      failTarget(t, kCopyErrorOpenTarget);
      continue;
    }
    streams.push_back(s);
  }
  if (streams.empty()) return false;
  bool ok = copyStream(e, streams);
  for (Stream& s : streams) {
    s.writer->setBlockCount(e->blocksEmitted());
    s.writer->setHighestBlock(e->highestBlock());
  }
  if (ok && retry_ && e->unreadableBlocks()) {
    Retry r;
    r.ranges = ListAreaEnumerator::create(e->unreadableRanges());
    r.start = start;
    r.kind = kind;
    r.streams = streams;
    r.firstPassBlocks = e->blocksEmitted();
    BlockRangeVector& reread = task_.reread_[{start, kind}];
    for (const ShiftedRange& u : e->unreadableRanges()) reread.push_back(u.range);
    if (r.ranges) {
      retries_.push_back(r);
      return true;
    }
  }
  return closeStreams(streams, ok) && ok;
}

bool BackupWriteRun::copyStream(const Ref<BlockStreamEncoder>& encoder, std::vector<Stream>& streams) {
  const u32 size = task_.settings_->getBufferSize();
  const u64 done0 = task_.sectorsDone_.load(), errors0 = task_.readErrors_.load();
  Ref<BlockEncodeJob> encode = BlockEncodeJob::create(encoder);
  Ref<MemOutStream> a = MemOutStream::create(size), b = MemOutStream::create(size);
  if (!encode || !a || !b || size < 4096) return false;
  bool encoding = false, writesStarted = false, result = false;
  encode->setOutput(a, a->size());
  startJob(pool_, *encode, &encoding);
  for (;;) {
    finishJob(*encode, &encoding);
    u32 n = a->written();
    // The encoder's counts are taken now: once it is started again it runs on another thread.
    const u64 emitted = encoder->blocksEmitted(), unreadable = encoder->unreadableBlocks();
    bool cancelled = false;
    if (writesStarted) {
      for (Stream& s : streams) {
        finishJob(*s.job, &s.pending);
        ImageCopyTaskBase::TargetState& ts = task_.target(s.target);
        ts.sectorsWritten += s.job->bytesWritten() / kBlock;
        // A write the target did not take pauses the task until the user resumes (the write is
        // tried again) or aborts.
        while (s.job->incomplete() && !cancelled) {
          Logger::log(kLogError)->print("Image write failed")->newline();
          ts.status = kCopyErrorImageWrite;
          task_.pause();
          if (task_.checkpoint()) {
            cancelled = true;
            break;
          }
          ts.status = 0;
          u32 before = s.job->bytesWritten();
          runHere(*s.job);
          ts.sectorsWritten += (s.job->bytesWritten() - before) / kBlock;
        }
      }
    }
    if (cancelled) break;
    for (Stream& s : streams) {
      s.job->setBuffer(a->address(), n, a);
      startJob(pool_, *s.job, &s.pending);
    }
    writesStarted = true;
    if (n != 0) {
      // The writers work on one buffer while the encoder fills the other.
      b->rewind();
      encode->setOutput(b, b->size());
      startJob(pool_, *encode, &encoding);
      std::swap(a, b);
    }
    task_.sectorsDone_ = done0 + emitted;
    task_.readErrors_ = errors0 + unreadable;
    task_.bufferBlocks_ = n / kBlock;
    ++task_.throttleCounter_;
    if (task_.checkpoint()) break;
    if (n == 0) {
      result = true;
      break;
    }
  }
  // Every job is waited for before its buffers and coder go, on every way out of the loop.
  finishJob(*encode, &encoding);
  for (Stream& s : streams) {
    finishJob(*s.job, &s.pending);
    if (!result && s.job->incomplete()) task_.target(s.target).writeErrors += 1;
  }
  return result;
}

bool BackupWriteRun::retryBadRanges() {
  if (retries_.empty()) return true;
  const u64 count = task_.sectorCount_.load(), done = task_.sectorsDone_.load();
  task_.state_ = ImageCopyTaskBase::kStateSecondPass;
  task_.readErrors_ = 0;
  task_.sectorsDone_ = 0;
  u64 total = 0;
  for (const Retry& r : retries_) total += r.ranges->totalBlocks();
  task_.sectorCount_ = total;
  bool ok = true;
  for (Retry& r : retries_) {
    r.ranges->reset(true);
    Ref<BlockStreamEncoder> e = BlockStreamEncoder::create(source_, Ref<AreaEnumerator>(r.ranges),
                                                           r.start, task_.buffer_,
                                                           BlockStreamEncoder::kRetryByHalves);
    bool good = e && copyStream(e, r.streams);
    for (Stream& s : r.streams)
      s.writer->setBlockCount(r.firstPassBlocks + (e ? e->blocksEmitted() : 0));
    ok = closeStreams(r.streams, good) && good && ok;
  }
  retries_.clear();
  task_.sectorCount_ = count;
  task_.sectorsDone_ = done;
  return ok;
}

bool BackupWriteRun::finish() {
  bool ok = retries_.empty();
  for (Retry& r : retries_) closeStreams(r.streams, false);
  retries_.clear();
  if (pool_) pool_->shutdown();
  pool_ = nullptr;
  for (u32 t = 0; t < writers_.size(); ++t) {
    if (!writers_[t]) continue;
    // The headers and what the target's file system and buffer hold must be on the medium.
    if (!writers_[t]->headerWritten() || !writers_[t]->sync()) {
      Logger::log(kLogError)->print("Couldn't write the image to the target")->newline();
      failTarget(t, kCopyErrorImageWrite);
    }
    if (task_.target(t).status.load()) ok = false;
  }
  writers_.clear();
  return ok;
}

// ---- BackupVerifyRun ----------------------------------------------------------------------------

BackupVerifyRun::BackupVerifyRun(ImageBackupTask& task) : task_(task) {
  source_ = BlockDevSlice::create(task.device_, false, 0, BlockDevSlice::kAll);
  Ref<String> name = task.settings_->getName();
  for (u32 t = 0; t < task.targetCount(); ++t) {
    Ref<ImageAccessorFactory> f = task.stores_->get(t);
    // A fresh read-only view, so that what is compared is what the medium holds.
    Ref<ImageAccessorFactory> r = f ? f->reading() : nullptr;
    readers_.push_back(r ? r->openImage(name) : nullptr);
  }
  if (task.settings_->getOverlapIo()) pool_ = ThreadPool::create(2 * task.targetCount());
}

BackupVerifyRun::~BackupVerifyRun() {
  if (pool_) pool_->shutdown();
}

bool BackupVerifyRun::nextBlock(Target& t, u64* block, const u8** data) {
  for (u32 guard = 0; guard < 0x1000000; ++guard) {
    if (t.buffers[t.current]->nextBlock(t.view, block)) {
      *data = t.view->address();
      return true;
    }
    if (t.ended) return false;
    // This buffer is used up: the other one has been filling meanwhile.
    finishJob(*t.job, &t.pending);
    u32 other = 1 - t.current;
    bool nothing = t.job->bytesConsumed() == 0 && t.buffers[other]->filled() == 0;
    t.buffers[t.current]->clear();
    if (nothing) {
      t.ended = true;
    } else {
      t.job->setSink(Ref<BlockSink>(t.buffers[t.current]));
      startJob(pool_, *t.job, &t.pending);
    }
    t.current = other;
  }
  return false;
}

bool BackupVerifyRun::verifyArea(u64 start, u32 kind, const Ref<AreaEnumerator>& areas) {
  Logger::log(kLogInfo)->print("Verifying stream no. ")->hex()->print(number_)->newline();
  ++number_;
  const u32 size = task_.settings_->getBufferSize();
  std::vector<Target> targets;
  bool ok = true;
  for (u32 t = 0; t < task_.targetCount(); ++t) {
    Ref<ImageReader> r = readers_[t];
    u32 at = r ? r->findStream(start, ImageWriter::typeOfKind(kind)) : 0xFFFFFFFFu;
    Target x;
    x.index = t;
    x.stream = at != 0xFFFFFFFFu ? r->openStream(at) : nullptr;
    x.buffers[0] = BlockBuffer::create(size, kBlock);
    x.buffers[1] = BlockBuffer::create(size, kBlock);
    Ref<BlockStreamDecoder> d = x.buffers[0] ? BlockStreamDecoder::create(Ref<BlockSink>(x.buffers[0])) : nullptr;
    x.job = d ? BlockDecodeJob::create(d) : nullptr;
    x.view = MemInStream::create();
    x.compare = CompareJob::create();
    if (!x.stream || !x.buffers[1] || !x.job || !x.view || !x.compare) {
      Logger::log(kLogError)->print("Image stream missing for the verify")->newline();
      task_.target(t).verifyReadErrors += 1;
      ok = false;
      continue;
    }
    x.job->setSource(Ref<InFilterBase>(x.stream));
    targets.push_back(x);
  }
  auto found = task_.reread_.find({start, kind});
  static const BlockRangeVector none;
  ok = compareStream(start, areas, targets, found == task_.reread_.end() ? none : found->second) && ok;
  for (Target& t : targets)
    if (t.stream->failed()) ok = false;
  return ok;
}

bool BackupVerifyRun::compareStream(u64 start, const Ref<AreaEnumerator>& areas,
                                    std::vector<Target>& targets, const BlockRangeVector& reread) {
  // Every target has one buffer decoded and the next one being decoded.
  for (Target& t : targets) startJob(pool_, *t.job, &t.pending);
  for (Target& t : targets) {
    finishJob(*t.job, &t.pending);
    t.job->setSink(Ref<BlockSink>(t.buffers[1]));
    startJob(pool_, *t.job, &t.pending);
  }
  const Ref<PMemSlice>& buf = task_.buffer_;
  const u32 windowBlocks = buf->size() / kBlock;
  const u64 sourceBlocks = source_->blockCount();
  std::vector<bool> short_(targets.size(), false);
  u64 winFirst = 0, winCount = 0;
  bool winReadable = false, result = true;
  task_.bufferBlocks_ = 1;
  BlockRange r;
  u64 block = 0;
  const u8* data = nullptr;
  while (result && areas->next(r)) {
    for (u64 x = r.first; x <= r.last && result; ++x) {
      if (x < winFirst || x >= winFirst + winCount) {
        if (task_.checkpoint()) {
          result = false;
          break;
        }
        u64 at = start + x;
        u32 n = at >= sourceBlocks ? 0
                : sourceBlocks - at < windowBlocks ? static_cast<u32>(sourceBlocks - at)
                                                    : windowBlocks;
        u32 got = n ? source_->readMem(at, n, buf->offset()) : 0;
        if (got > n) got = n;
        winFirst = x;
        // A source block that cannot be read is a read error of the source, not a difference
        // in any image: it is not compared.
        winReadable = got > 0;
        winCount = got > 0 ? got : 1;
        if (!got) task_.readErrors_ += 1;
        task_.bufferBlocks_ = n;
        ++task_.throttleCounter_;
      }
      // Blocks read again in the second pass come once more behind the first pass.
      bool later = !reread.empty() && inRanges(reread, x);
      for (size_t i = 0; i < targets.size(); ++i) {
        Target& t = targets[i];
        ImageCopyTaskBase::TargetState& ts = task_.target(t.index);
        if (short_[i]) continue;
        if (!nextBlock(t, &block, &data)) {
          Logger::log(kLogError)->print("Image stream ends early")->newline();
          ts.verifyReadErrors += 1;
          short_[i] = true;
          continue;
        }
        if (block != x) ts.verifyReadErrors += 1;
        if (later || !winReadable) continue;
        t.compare->set(data, buf->address(static_cast<u32>((x - winFirst) * kBlock)), kBlock);
        runHere(*t.compare);
        if (!t.compare->equal()) ts.verifyErrors += 1;
      }
      ++task_.sectorsDone_;
    }
  }
  // The second pass's copies of the blocks read again.
  u64 expected = blocksIn(reread);
  for (size_t i = 0; result && expected && i < targets.size(); ++i) {
    Target& t = targets[i];
    ImageCopyTaskBase::TargetState& ts = task_.target(t.index);
    u64 seen = 0;
    while (!short_[i] && nextBlock(t, &block, &data)) {
      if (!inRanges(reread, block)) {
        ts.verifyReadErrors += 1;
        continue;
      }
      ++seen;
      // A source block that does not read was counted when the walk passed it.
      if (source_->readMem(start + block, 1, buf->offset()) != 1) continue;
      t.compare->set(data, buf->address(), kBlock);
      runHere(*t.compare);
      if (!t.compare->equal()) ts.verifyErrors += 1;
    }
    if (seen < expected) ts.verifyReadErrors += expected - seen;
  }
  // The pool's thread may hold a job a moment after its signal: the stream is let go here, on
  // this thread, so that its file is closed beside the other work on its file system.
  for (Target& t : targets) {
    finishJob(*t.job, &t.pending);
    t.job->setSource(nullptr);
  }
  for (bool s : short_) result = result && !s;
  return result;
}
