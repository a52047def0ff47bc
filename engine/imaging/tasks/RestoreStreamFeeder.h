// The decoding side of the restore's copy and verify: walks the restoration plan in order and
// decodes each planned stream one buffer ahead of its consumer, into two block buffers that take
// turns (the consumer reads one while the decoder fills the other).
//
// A stream is done when its input is used up; it counts as read whole only when its last record
// was an end record, nothing was damaged and its file delivered all its pieces. A stream that is
// not whole ends the feeder (failed()): nothing after it is handed out.
//
// Threads: the task's worker calls every operation; with a pool the decode of the next buffer
// runs on a pool worker between nextBuffer calls. finish() (and the destructor) wait for it, so
// the buffers are never released while it runs.
#pragma once
#include <vector>

#include "engine/imaging/ImageRestoreTask.h"
#include "engine/imaging/jobs.h"
#include "engine/store/ImageReader.h"

// Feeds a stream's bytes to a decoder until the decoder's sink is full or the stream's bytes are
// used up (what lies behind a stream's last end record that is no further sequence is ignored).
class StreamDecodeStep : public PipelineJob {
 public:
  [[nodiscard]] static Ref<StreamDecodeStep> create(const Ref<BlockStreamDecoder>& decoder);
  // Also starts the decoder afresh.
  void setSource(const Ref<ImageStreamReader>& source);
  bool setSink(const Ref<BlockSink>& sink) { return decoder_->setSink(sink); }
  void run() override;
  // The stream's bytes are used up (or what is left is ignored).
  bool exhausted() const { return exhausted_; }
  // The stream ended whole: an end record last, nothing damaged, every piece read.
  bool whole() const;

 private:
  StreamDecodeStep() = default;
  Ref<BlockStreamDecoder> decoder_;
  Ref<ImageStreamReader> source_;
  bool exhausted_ = false;
  bool broken_ = false;
};

class RestoreStreamFeeder {
 public:
  // Over two buffers of the same block size; the pool may be null (every decode runs at once).
  RestoreStreamFeeder(ImageRestoreTask& task, const Ref<ThreadPool>& pool,
                      const Ref<BlockBuffer>& a, const Ref<BlockBuffer>& b);
  ~RestoreStreamFeeder() { finish(); }
  RestoreStreamFeeder(const RestoreStreamFeeder&) = delete;
  RestoreStreamFeeder& operator=(const RestoreStreamFeeder&) = delete;

  // Opens the image and decodes the first buffer of the first entry; false when that failed.
  bool init();
  // The next buffer of decoded blocks; null when every planned stream has been handed out or the
  // feeder failed (and for ever after).
  Ref<BlockBuffer> nextBuffer();
  // The plan entry whose blocks the last buffer holds, and its position in the plan.
  const ImageRestoreTask::RestorePlanEntry& entry() const { return task_.plan_[current_]; }
  u32 entryIndex() const { return current_; }
  // The entry's sector mapper for target t: the FAT growth of a resized FAT volume, else null.
  const Ref<SectorMapper>& mapper(u32 t) const { return mappers_[t]; }
  // A planned stream could not be read whole.
  bool failed() const { return failed_; }
  // Waits for a decode in flight.
  void finish() {
    if (step_) finishJob(*step_, &pending_);
  }

 private:
  bool startEntry();
  void fail(const char* why);

  ImageRestoreTask& task_;
  Ref<ImageReader> reader_;
  Ref<ThreadPool> pool_;
  Ref<BlockBuffer> filling_;  // the decoder's sink
  Ref<BlockBuffer> ready_;    // handed out last
  Ref<BlockStreamDecoder> decoder_;
  Ref<StreamDecodeStep> step_;
  Ref<ImageStreamReader> stream_;
  bool pending_ = false;
  bool failed_ = false;
  u32 current_ = 0;
  std::vector<Ref<SectorMapper>> mappers_;
};
