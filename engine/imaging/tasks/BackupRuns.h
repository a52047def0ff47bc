// The state of one write phase and of one verify phase of the image backup: the images of every
// target, the source as the streams read it, the phase's thread pool, and how one area becomes
// one stream (or is compared with one).
//
// Both run on the task's worker; their jobs run on the pool. Every job is waited for before its
// buffers, coders or the pool go.
#pragma once
#include <vector>

#include "engine/imaging/ImageBackupTask.h"
#include "engine/imaging/jobs.h"
#include "engine/store/ImageReader.h"
#include "engine/store/ImageWriter.h"

class BackupWriteRun {
 public:
  explicit BackupWriteRun(ImageBackupTask& task);
  ~BackupWriteRun();
  BackupWriteRun(const BackupWriteRun&) = delete;
  BackupWriteRun& operator=(const BackupWriteRun&) = delete;

  // Creates every target's image (all are tried); false when any target's status is not 0.
  bool openWriters();
  // One stream at start of kind over areas (blocks from start) in every image. False when the
  // task was cancelled, no target took the stream, or a target could not write all of it.
  bool writeArea(u64 start, u32 kind, const Ref<AreaEnumerator>& areas);
  // The second pass over the ranges the first pass could not read (retry on); false as above.
  bool retryBadRanges();
  // Closes the images: the streams left open, the headers and what the stores cache written to
  // the medium. A target that could not be completed gets status 0x1000. True when all were.
  bool finish();

 private:
  struct Stream {
    u32 target = 0;
    Ref<ImageStreamWriter> writer;
    Ref<StreamWriteJob> job;
    bool pending = false;
  };
  struct Retry {
    Ref<ListAreaEnumerator> ranges;
    u64 start = 0;
    u32 kind = 0;
    std::vector<Stream> streams;
    u64 firstPassBlocks = 0;
  };
  // The encode and write loop over two alternating buffers.
  bool copyStream(const Ref<BlockStreamEncoder>& encoder, std::vector<Stream>& streams);
  // Closes the streams (recording them in their images); false when one did not close whole.
  bool closeStreams(std::vector<Stream>& streams, bool complete);
  void failTarget(u32 t, u32 code);

  ImageBackupTask& task_;
  Ref<BlockDev> source_;
  std::vector<Ref<ImageWriter>> writers_;
  bool retry_ = false;
  Ref<ThreadPool> pool_;
  std::vector<Retry> retries_;
};

class BackupVerifyRun {
 public:
  explicit BackupVerifyRun(ImageBackupTask& task);
  ~BackupVerifyRun();
  BackupVerifyRun(const BackupVerifyRun&) = delete;
  BackupVerifyRun& operator=(const BackupVerifyRun&) = delete;

  // Compares the stream of that start and kind in every image with the source. False when the
  // task was cancelled or a stream is missing or ends early (its target is charged for it).
  bool verifyArea(u64 start, u32 kind, const Ref<AreaEnumerator>& areas);

 private:
  // One target's stream as the compare walks it: two block buffers, the decode job filling one
  // while the compare empties the other.
  struct Target {
    u32 index = 0;
    Ref<ImageStreamReader> stream;
    Ref<BlockBuffer> buffers[2];
    u32 current = 0;
    Ref<BlockDecodeJob> job;
    bool pending = false;
    bool ended = false;
    Ref<MemInStream> view;
    Ref<CompareJob> compare;
  };
  bool compareStream(u64 start, const Ref<AreaEnumerator>& areas, std::vector<Target>& targets,
                     const BlockRangeVector& reread);
  // The next decoded block of the target's stream; false at its end.
  bool nextBlock(Target& t, u64* block, const u8** data);

  ImageBackupTask& task_;
  Ref<BlockDev> source_;
  std::vector<Ref<ImageReader>> readers_;
  Ref<ThreadPool> pool_;
  u32 number_ = 0;
};
