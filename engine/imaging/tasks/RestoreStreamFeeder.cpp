#include "RestoreStreamFeeder.h"

#include "engine/base/logger.h"
#include "fs/fat/fat_resizemapper.h"

Ref<StreamDecodeStep> StreamDecodeStep::create(const Ref<BlockStreamDecoder>& decoder) {
  if (!decoder) return nullptr;
  Ref<StreamDecodeStep> s(new (std::nothrow) StreamDecodeStep);
  if (!s || !s->init()) return nullptr;
  s->decoder_ = decoder;
  return s;
}

void StreamDecodeStep::setSource(const Ref<ImageStreamReader>& source) {
  source_ = source;
  decoder_->reset();
  exhausted_ = false;
  broken_ = false;
}

void StreamDecodeStep::run() {
  // Every round consumes bytes or ends the step, so the stream's length bounds the loop.
  while (source_ && !exhausted_ && !decoder_->damaged()) {
    Ref<MemInStream> data = source_->getData(0xFFFFFFFFu);
    if (!data) {
      broken_ = exhausted_ = true;
      break;
    }
    if (data->remaining() == 0) {
      source_->consume(0);
      exhausted_ = true;
      break;
    }
    u32 used = decoder_->parse(*data);
    source_->consume(used);
    if (used > 0) continue;
    // Nothing taken: the sink is full, or the stream went on with bytes that are no record
    // (they are ignored), or it is damaged.
    if (decoder_->finished() || decoder_->damaged()) exhausted_ = true;
    break;
  }
  if (!source_) exhausted_ = true;
  done_->post();
}

bool StreamDecodeStep::whole() const {
  return exhausted_ && !broken_ && source_ && decoder_->finished() && !decoder_->damaged() &&
         !source_->failed();
}

RestoreStreamFeeder::RestoreStreamFeeder(ImageRestoreTask& task, const Ref<ThreadPool>& pool,
                                         const Ref<BlockBuffer>& a, const Ref<BlockBuffer>& b)
    : task_(task), pool_(pool), filling_(a), ready_(b), mappers_(task.targetCount()) {}

void RestoreStreamFeeder::fail(const char* why) {
  Logger::log(kLogError)->print(why)->print(" (stream ")->print(current_ < task_.plan_.size() ? task_.plan_[current_].streamIndex : 0u)
      ->print(")")->newline();
  failed_ = true;
}

bool RestoreStreamFeeder::init() {
  if (!filling_ || !ready_ || task_.plan_.empty()) {
    failed_ = !filling_ || !ready_;
    current_ = static_cast<u32>(task_.plan_.size());
    return !failed_;
  }
  reader_ = task_.store_ ? task_.store_->openImage(task_.settings_->getName()) : nullptr;
  decoder_ = BlockStreamDecoder::create(Ref<BlockSink>(filling_));
  step_ = StreamDecodeStep::create(decoder_);
  if (!reader_ || !step_) {
    fail("Couldn't open the image for reading");
    return false;
  }
  current_ = 0;
  return startEntry();
}

bool RestoreStreamFeeder::startEntry() {
  const ImageRestoreTask::RestorePlanEntry& e = task_.plan_[current_];
  stream_ = reader_->openStream(e.streamIndex);
  for (Ref<SectorMapper>& m : mappers_) m = nullptr;
  if (!stream_) {
    fail("Couldn't open image stream");
    return false;
  }
  filling_->clear();
  step_->setSource(stream_);
  if (!step_->setSink(Ref<BlockSink>(filling_))) {
    fail("Image stream of another block size");
    return false;
  }
  // The stream's first blocks at once: a resized FAT volume's mapper needs its boot sector.
  step_->run();
  step_->done()->wait();
  u8* data = nullptr;
  u64 first = 0;
  u32 count = 0;
  if (e.resize && filling_->peekRun(&data, &first, &count) && first == 0) {
    for (u32 t = 0; t < task_.targetCount(); ++t) {
      const ImageRestoreTask::RestoreTargetArea& a = e.areas[t];
      if (a.copied && task_.resizes(e, t))
        mappers_[t] = FATResizeMapper::create(a.sectors(), data, count * filling_->blockSize());
    }
  }
  return true;
}

Ref<BlockBuffer> RestoreStreamFeeder::nextBuffer() {
  if (failed_ || current_ >= task_.plan_.size()) return nullptr;
  finishJob(*step_, &pending_);
  // An empty buffer after the decode means the stream's bytes are used up.
  while (filling_->filled() == 0) {
    if (!step_->exhausted()) {
      fail("Image stream stops decoding");
      return nullptr;
    }
    if (!step_->whole()) {
      fail(stream_->failed() ? "Image stream could not be read whole" : "Image stream damaged or cut short");
      return nullptr;
    }
    if (++current_ >= task_.plan_.size()) return nullptr;
    if (!startEntry()) return nullptr;
  }
  // The consumer is done with the buffer it had: it becomes the decoder's.
  Ref<BlockBuffer> out = filling_;
  ready_->clear();
  filling_ = ready_;
  ready_ = out;
  if (!step_->exhausted() && step_->setSink(Ref<BlockSink>(filling_))) startJob(pool_, *step_, &pending_);
  return out;
}
