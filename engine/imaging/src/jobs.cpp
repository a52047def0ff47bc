/*
 * Carries out the compare, device, decode, encode and write steps of the image tasks as jobs that
 * run on the caller's thread or a pool. Each run works on what the setters left, stores its result
 * in the job and posts the semaphore last, on failure too, so a waiter that wakes finds the result
 * in place.
 */
#include "engine/imaging/jobs.h"

#include "engine/base/logger.h"
#include "engine/imaging/imagedescriptor.h"

// The count starts at 0, so a wait blocks until run has posted. The create functions answer null
// when this fails, which lets run post without a check.
bool PipelineJob::init() {
  done_ = Sem::create(0);
  return static_cast<bool>(done_);
}

void startJob(const Ref<ThreadPool>& pool, PipelineJob& job, bool* pending) {
  // A pool without workers (none made, or shut down) would never run the job, and its waiter
  // would wait for ever: such a job runs here.
  if (!pool || pool->workerCount() == 0) {
    job.run();
    return;
  }
  *pending = true;
  // The pool gets a counted reference, so the job must be a heap object held by a Ref, as the
  // create functions make it.
  pool->submit(Ref<Exec>(&job));
}

void finishJob(PipelineJob& job, bool* pending) {
  if (!*pending) return;
  job.done()->wait();
  *pending = false;
}

Ref<CompareJob> CompareJob::create() {
  Ref<CompareJob> j(new (std::nothrow) CompareJob);
  return j && j->init() ? j : nullptr;
}

void CompareJob::set(const u8* a, const u8* b, u32 length, const Ref<Object>& keep) {
  a_ = a;
  b_ = b;
  length_ = length;
  keep_ = keep;
}

void CompareJob::run() {
  // Zero bytes are equal even without buffers; a null buffer with a length above 0 is unequal.
  equal_ = length_ == 0 || (a_ && b_ && Mem::equal(a_, b_, length_));
  done_->post();
}

Ref<DeviceIoJob> DeviceIoJob::create(const Ref<BlockDev>& device) {
  if (!device) return nullptr;
  Ref<DeviceIoJob> j(new (std::nothrow) DeviceIoJob);
  if (!j || !j->init()) return nullptr;
  j->device_ = device;
  return j;
}

void DeviceIoJob::set(u64 first, u32 count, u32 offset, const Ref<SectorMapper>& mapper,
                      u32 mode) {
  first_ = first;
  count_ = count;
  offset_ = offset;
  mapper_ = mapper;
  failed_ = 0;
  done_blocks_ = 0;
  mode_ = mode;
}

void DeviceIoJob::setWrite(u64 first, u32 count, u32 offset, const Ref<SectorMapper>& mapper) {
  set(first, count, offset, mapper, 1);
}

void DeviceIoJob::setRead(u64 first, u32 count, u32 offset, const Ref<SectorMapper>& mapper) {
  set(first, count, offset, mapper, 0);
}

// Neighbouring blocks with one shift go out as one request, while the memory offset follows the
// unshifted block number. Blocks 10 to 14 with shift 100 for the first three and 200 for the rest
// become 3 blocks at 110 and 2 at 213, the second run 3 blocks further on in memory.
void DeviceIoJob::run() {
  u32 done = 0;
  u64 size = device_->blockCount();
  u64 bs = device_->blockSize();
  while (done < count_) {
    u64 b = first_ + done;
    u64 shift = 0;
    u32 k = count_ - done;
    if (mapper_) {
      shift = mapper_->map(b);
      k = 1;
      while (done + k < count_ && mapper_->map(b + k) == shift) ++k;
    }
    u64 position = b + shift;  // a shift towards the start wraps, as mappers answer it
    // Testing the position first keeps the subtraction from wrapping. With 1000 blocks on the
    // device, 5 blocks at 998 are cut to 2, and the next round stops at 1000. Blocks cut off here
    // are missing from blocksDone but are not added to blocksFailed.
    if (position >= size || k > size - position) {
      Logger::log(kLogError)->print("Read/write out of bounds")->newline();
      k = position >= size ? 0 : static_cast<u32>(size - position);
    }
    if (k == 0) break;
    // The memory offset of this run; a run that would lie past 4 GiB of memory is refused.
    u64 at = offset_ + bs * (b - first_);
    if (bs == 0 || at > 0xFFFFFFFFull) {
      Logger::log(kLogError)->print("Read/write out of bounds")->newline();
      failed_ += count_ - done;
      break;
    }
    u32 moved = mode_ == 1 ? device_->writeMem(position, k, static_cast<u32>(at))
                           : device_->readMem(position, k, static_cast<u32>(at));
    // A device that claims more than was asked must not push the count past the run.
    if (moved > k) moved = k;
    // A short transfer is carried on from where it stopped, so its rest is counted as failed
    // only by the transfer that moves nothing: no block is counted twice.
    if (moved == 0) {
      failed_ += k;
      break;
    }
    done += moved;
  }
  done_blocks_ = done;
  done_->post();
}

Ref<BlockDecodeJob> BlockDecodeJob::create(const Ref<BlockStreamDecoder>& decoder) {
  if (!decoder) return nullptr;
  Ref<BlockDecodeJob> j(new (std::nothrow) BlockDecodeJob);
  if (!j || !j->init()) return nullptr;
  j->decoder_ = decoder;
  return j;
}

void BlockDecodeJob::setSource(const Ref<InFilterBase>& source) {
  source_ = source;
  decoder_->reset();
}

bool BlockDecodeJob::setSink(const Ref<BlockSink>& sink) { return decoder_->setSink(sink); }

void BlockDecodeJob::run() {
  consumed_ = 0;
  // The length asks for all the source has ready. Only what the decoder parsed is consumed, so an
  // unfinished tail stays in the source for the next run.
  Ref<MemInStream> data = source_ ? source_->getData(0xFFFFFFFFu) : nullptr;
  if (data) {
    consumed_ = decoder_->parse(*data);
    source_->consume(consumed_);
  }
  done_->post();
}

Ref<BlockEncodeJob> BlockEncodeJob::create(const Ref<BlockStreamEncoder>& encoder) {
  if (!encoder) return nullptr;
  Ref<BlockEncodeJob> j(new (std::nothrow) BlockEncodeJob);
  if (!j || !j->init()) return nullptr;
  j->encoder_ = encoder;
  return j;
}

void BlockEncodeJob::setOutput(const Ref<MemOutStream>& output, u32 length) {
  output_ = output;
  length_ = length;
}

void BlockEncodeJob::run() {
  produced_ = output_ ? encoder_->produce(*output_, length_) : 0;
  done_->post();
}

Ref<StreamWriteJob> StreamWriteJob::create(const Ref<OutStrm>& stream) {
  if (!stream) return nullptr;
  Ref<StreamWriteJob> j(new (std::nothrow) StreamWriteJob);
  if (!j || !j->init()) return nullptr;
  j->stream_ = stream;
  return j;
}

void StreamWriteJob::setBuffer(const u8* buffer, u32 length, const Ref<Object>& keep) {
  buffer_ = buffer;
  length_ = length;
  written_ = 0;
  keep_ = keep;
}

void StreamWriteJob::run() {
  while (buffer_ && written_ < length_) {
    u32 n = stream_->write(buffer_ + written_, length_ - written_);
    if (n == 0) break;
    // The clamp keeps written_ within length_, so the remaining length cannot wrap. Of 100 bytes,
    // a write that takes 60 is followed by one for 40.
    written_ += n < length_ - written_ ? n : length_ - written_;
  }
  incomplete_ = written_ < length_;
  done_->post();
}

Ref<TList<Ref<ImageDescriptor>>> newImageDescriptorList() {
  return TList<Ref<ImageDescriptor>>::create();
}

Ref<TList<Ref<Medium>>> newMediumList() { return TList<Ref<Medium>>::create(); }
