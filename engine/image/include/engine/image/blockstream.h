// The block streams of an image (format.h): the encoder that turns ranges of a device into the
// stream's bytes (read like a file), the decoder that turns the bytes back into numbered blocks
// (written to like a file), and the block buffer that receives decoded blocks.
//
// None of these is locked: each is used by one thread at a time (the image pipeline's jobs hand
// them from one job to the next).
#pragma once
#include <vector>

#include "basekit/basekit.h"
#include "engine/devices/pmemslice.h"
#include "engine/image/format.h"
#include "engine/image/memstreams.h"
#include "fs/core/blockrange.h"
#include "svc/disk/blockdev.h"

// Takes decoded blocks.
class BlockSink : public virtual RefCount {
 public:
  // Takes the next block: reads exactly blockSize() bytes from data. False when the sink cannot
  // take it (it is full); nothing is read then. The sink must not keep data.
  virtual bool put(u64 block, const Ref<InStrm>& data) = 0;
  virtual u32 blockSize() = 0;
};

// A fixed number of block slots, filled in order by a decoder and emptied by its reader.
class BlockBuffer : public Object, public virtual BlockSink {
 public:
  // An area of its own of size bytes; null when blockSize is 0, size holds no block, or memory
  // runs out.
  [[nodiscard]] static Ref<BlockBuffer> create(u32 size, u32 blockSize);
  // The caller's area, which must outlive the buffer.
  [[nodiscard]] static Ref<BlockBuffer> create(u8* area, u32 size, u32 blockSize);

  bool put(u64 block, const Ref<InStrm>& data) override;
  u32 blockSize() override { return blockSize_; }
  // Empties the buffer.
  void clear();
  // The next run of consecutive block numbers: its data (contiguous), first block and count.
  // False when nothing is left to take.
  bool nextRun(u8** data, u64* first, u32* count);
  bool peekRun(u8** data, u64* first, u32* count) const;
  // Points stream at the next block's data (blockSize() bytes); false when nothing is left.
  bool nextBlock(const Ref<MemInStream>& stream, u64* block);
  u32 slots() const { return static_cast<u32>(slots_.size()); }
  u32 filled() const { return fill_; }
  bool full() const { return fill_ == slots_.size(); }
  ~BlockBuffer() override;

 private:
  BlockBuffer() = default;
  bool init(u8* area, u32 size, u32 blockSize);
  bool runAt(u32 at, u8** data, u64* first, u32* count, u32* end) const;
  struct Slot {
    u64 block;
    u8* data;
  };
  u8* area_ = nullptr;
  u32 blockSize_ = 0;
  bool owned_ = false;
  std::vector<Slot> slots_;
  u32 fill_ = 0;
  u32 cursor_ = 0;
};

// Produces the block stream of the ranges of an area enumerator over a device (ascending,
// non-overlapping; the enumerator is read from where it stands). Stream block b is read from device block
// b + offset into the read window, which must lie in the memory attached to the device
// (BlockDev::setMemory); device reads land at the window's offset in that memory.
class BlockStreamEncoder : public Object, public virtual InStrm {
 public:
  enum ReadMode : u32 {
    kRetryByHalves = 0,   // a short device read is read again in halves down to single blocks
    kRecordUnreadable = 1 // no retry: what could not be read is recorded for a second pass
  };

  // Null (with a log line) when an argument is missing, the device's block size is not the
  // image block size, or the window holds no block.
  [[nodiscard]] static Ref<BlockStreamEncoder> create(const Ref<BlockDev>& dev,
                                                      const Ref<AreaEnumerator>& areas, u64 offset,
                                                      const Ref<PMemSlice>& window, u32 readMode);

  // Produces at most len bytes of the stream into buf; 0 once the end record was produced. Read
  // at least 26 bytes at a time: with less, the next item may not fit and 0 comes before the end.
  u32 read(void* buf, u32 len) override;
  // The same into out's free room; answers the bytes produced.
  u32 produce(MemOutStream& out, u32 len);

  u64 blocksEmitted() const { return emitted_; }
  u64 highestBlock() const { return highest_; }
  u64 unreadableBlocks() const { return unreadableBlocks_; }
  // Read mode 1: the unreadable ranges in ascending order, in stream block numbers, shift 0 (a
  // second pass reads them through a ListAreaEnumerator over a copy).
  const std::vector<ShiftedRange>& unreadableRanges() const { return unreadable_; }
  bool finished() const { return finished_; }

  // Adds a range to an ascending list, merged with neighbours it overlaps or touches.
  static void addRange(std::vector<ShiftedRange>& list, u64 first, u64 last);

 private:
  BlockStreamEncoder() = default;
  bool nextRange();
  u32 readBlocks(u64 devBlock, u32 count, u32 byteOffset, bool split);
  bool inBuffer(u64 block) const;

  u32 mode_ = kRetryByHalves;
  Ref<BlockDev> dev_;
  Ref<AreaEnumerator> areas_;
  std::vector<ShiftedRange> unreadable_;
  bool hasRange_ = false;
  u64 rangeFirst_ = 0, rangeLast_ = 0;
  u64 cur_ = 0;
  u32 byteOff_ = 0;
  u32 bufBytes_ = 0;
  u8* buf_ = nullptr;
  u64 bufFirst_ = 0;
  u32 bufBlocks_ = 0;  // 0: nothing read yet
  bool finished_ = false;
  u64 emitted_ = 0;
  u64 unreadableBlocks_ = 0;
  u64 offset_ = 0;
  u64 highest_ = 0;
  Ref<PMemSlice> window_;
  Ref<MemOutStream> out_;
  u32 blockSize_ = imgfmt::kImageBlockSize;
  bool newRun_ = false;
  bool synced_ = false;  // the sync record of syncedBlock_ has been written
  u64 syncedBlock_ = 0;
};

// Parses a block stream and hands its blocks to a sink. A stream file may hold a second
// sequence behind its first end record (the re-read of unreadable ranges, format.h): feed the
// whole file, not only up to the first end record. Blocks of the second sequence come after
// those of the first and replace them: a sink that writes blocks by number (a restore) ends up
// with the re-read contents.
class BlockStreamDecoder : public Object, public virtual OutStrm {
 public:
  // Null (with a log line) when the sink is missing or its block size is not the image block
  // size, or memory runs out.
  [[nodiscard]] static Ref<BlockStreamDecoder> create(const Ref<BlockSink>& sink);

  // Parses the bytes; answers the bytes consumed. Below len: the sink is full (empty it and pass
  // the rest again), the stream has ended (finished()), or the stream is damaged (0, damaged()).
  u32 write(const void* buf, u32 len) override;
  // The same for bytes between the stream's position and its end; the position moves on by what
  // was consumed.
  u32 parse(MemInStream& in);
  // Back to the start of a stream: nothing gathered, no current block.
  void reset();
  // Replaces the sink (same block size only; false otherwise).
  bool setSink(const Ref<BlockSink>& sink);

  // An end record was seen and nothing after it has started a further sequence (true again
  // after each end record; more bytes may still continue the stream).
  bool finished() const;
  // A sync record was wrong; nothing more is parsed until reset().
  bool damaged() const { return state_ == kDamaged; }
  u64 currentBlock() const { return current_; }

 private:
  enum State : u32 {
    kExpectSync = 0,
    kExpectCount = 1,
    kInRun = 2,
    kAfterEnd = 3,  // after an end record: a further sequence may follow
    kTrailing = 4,  // bytes after an end record that are no sync record: ignored
    kDamaged = 5,
  };
  BlockStreamDecoder() = default;
  bool deliver(const u8* data);

  Ref<BlockSink> sink_;
  u32 state_ = kExpectSync;
  u32 gathered_ = 0;   // bytes of the current sync record or run count
  u64 runCount_ = 0;
  u64 runDone_ = 0;    // blocks of the current run handed on
  u8 sync_[imgfmt::kSyncSize] = {};
  std::vector<u8> staging_;
  u64 current_ = imgfmt::kEndBlock;
  u32 staged_ = 0;
  Ref<MemInStream> input_;
  Ref<MemInStream> view_;  // one block of the caller's bytes, handed to the sink
  u32 blockSize_ = imgfmt::kImageBlockSize;
};
