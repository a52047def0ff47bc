#include "engine/image/blockstream.h"

#include "imagelog.h"

using namespace imgfmt;

// ---- BlockBuffer ----------------------------------------------------------------------------

Ref<BlockBuffer> BlockBuffer::create(u32 size, u32 blockSize) {
  if (blockSize == 0 || size < blockSize) return nullptr;
  Ref<BlockBuffer> b(new (std::nothrow) BlockBuffer());
  if (!b) return nullptr;
  u8* area = static_cast<u8*>(Heap::alloc(size));
  if (!area) return nullptr;
  b->owned_ = true;
  if (!b->init(area, size, blockSize)) return nullptr;
  return b;
}

Ref<BlockBuffer> BlockBuffer::create(u8* area, u32 size, u32 blockSize) {
  if (!area || blockSize == 0 || size < blockSize) return nullptr;
  Ref<BlockBuffer> b(new (std::nothrow) BlockBuffer());
  if (!b || !b->init(area, size, blockSize)) return nullptr;
  return b;
}

bool BlockBuffer::init(u8* area, u32 size, u32 blockSize) {
  area_ = area;
  blockSize_ = blockSize;
  u32 n = size / blockSize;
  slots_.resize(n);
  for (u32 i = 0; i < n; ++i) slots_[i] = Slot{0, area + u64{i} * blockSize};
  clear();
  return true;
}

BlockBuffer::~BlockBuffer() {
  if (owned_) Heap::free(area_);
}

bool BlockBuffer::put(u64 block, const Ref<InStrm>& data) {
  if (full() || !data) return false;
  Slot& s = slots_[fill_];
  u32 got = readFully(*data, s.data, blockSize_);
  if (got < blockSize_) Mem::fill8(s.data + got, 0, blockSize_ - got);
  s.block = block;
  ++fill_;
  return true;
}

void BlockBuffer::clear() {
  fill_ = 0;
  cursor_ = 0;
}

bool BlockBuffer::runAt(u32 at, u8** data, u64* first, u32* count, u32* end) const {
  if (at >= fill_) return false;
  u64 f = slots_[at].block;
  u32 n = 1;
  while (at + n < fill_ && slots_[at + n].block == f + n) ++n;
  *data = slots_[at].data;
  *first = f;
  *count = n;
  *end = at + n;
  return true;
}

bool BlockBuffer::nextRun(u8** data, u64* first, u32* count) {
  u32 end;
  if (!runAt(cursor_, data, first, count, &end)) return false;
  cursor_ = end;
  return true;
}

bool BlockBuffer::peekRun(u8** data, u64* first, u32* count) const {
  u32 end;
  return runAt(cursor_, data, first, count, &end);
}

bool BlockBuffer::nextBlock(const Ref<MemInStream>& stream, u64* block) {
  if (cursor_ >= fill_ || !stream) return false;
  stream->set(slots_[cursor_].data, blockSize_);
  *block = slots_[cursor_].block;
  ++cursor_;
  return true;
}

// ---- BlockStreamEncoder ---------------------------------------------------------------------

Ref<BlockStreamEncoder> BlockStreamEncoder::create(const Ref<BlockDev>& dev,
                                                   const Ref<AreaEnumerator>& areas, u64 offset,
                                                   const Ref<PMemSlice>& window, u32 readMode) {
  if (!dev || !areas || !window) return nullptr;
  u32 bs = dev->blockSize();
  if (bs != kImageBlockSize) {
    imagelog::lineHex(kLogError, "Block size not supported by the image format: ", bs);
    return nullptr;
  }
  if (window->size() < bs) {
    imagelog::line(kLogError, "Read window holds no block");
    return nullptr;
  }
  Ref<BlockStreamEncoder> e(new (std::nothrow) BlockStreamEncoder());
  if (!e) return nullptr;
  e->out_ = MemOutStream::create();
  if (!e->out_) return nullptr;
  e->mode_ = readMode == kRecordUnreadable ? kRecordUnreadable : kRetryByHalves;
  e->dev_ = dev;
  e->areas_ = areas;
  e->offset_ = offset;
  e->window_ = window;
  e->blockSize_ = bs;
  e->bufBytes_ = window->size() / bs * bs;
  e->buf_ = window->address();
  return e;
}

u32 BlockStreamEncoder::read(void* buf, u32 len) {
  if (!buf || len == 0) return 0;
  out_->reset(buf, len);
  return produce(*out_, len);
}

bool BlockStreamEncoder::nextRange() {
  BlockRange r;
  // A reversed (or no-range) answer is passed over; the enumerator bounds its own walk.
  while (areas_->next(r)) {
    if (r.isNone() || r.last < r.first) continue;
    hasRange_ = true;
    rangeFirst_ = r.first;
    rangeLast_ = r.last;
    cur_ = r.first;
    return true;
  }
  hasRange_ = false;
  return false;
}

bool BlockStreamEncoder::inBuffer(u64 block) const {
  return bufBlocks_ != 0 && block >= bufFirst_ && block - bufFirst_ < bufBlocks_;
}

u32 BlockStreamEncoder::readBlocks(u64 devBlock, u32 count, u32 byteOffset, bool split) {
  const u32 bs = blockSize_;
  u32 got = dev_->readMem(devBlock, count, window_->offset() + byteOffset);
  if (got > count) got = count;  // a device never gets to claim more than asked
  if (got < count && split) {
    if (count <= 1) {
      Mem::fill8(buf_ + byteOffset, 0, bs);
      return 0;
    }
    u32 h = count / 2;
    u32 second = readBlocks(devBlock + h, count - h, byteOffset + h * bs, split);
    u32 first = readBlocks(devBlock, h, byteOffset, split);
    return first + second;
  }
  // What the device did not deliver is stored as zeros, never as stale window contents.
  if (got < count) Mem::fill8(buf_ + byteOffset + u64{got} * bs, 0, u64{count - got} * bs);
  return got;
}

void BlockStreamEncoder::addRange(std::vector<ShiftedRange>& list, u64 first, u64 last) {
  size_t i = 0;
  while (i < list.size() && list[i].range.first < first) ++i;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(i),
              ShiftedRange{BlockRange{first, last}, 0});
  // Merge with the neighbour before, then swallow the ones after that it reaches.
  if (i > 0 && list[i - 1].shift == 0 && list[i - 1].range.last + 1 >= first) {
    if (last > list[i - 1].range.last) list[i - 1].range.last = last;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    --i;
  }
  while (i + 1 < list.size() && list[i + 1].shift == list[i].shift &&
         list[i].range.last + 1 >= list[i + 1].range.first) {
    if (list[i + 1].range.last > list[i].range.last) list[i].range.last = list[i + 1].range.last;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
}

u32 BlockStreamEncoder::produce(MemOutStream& out, u32 len) {
  const u32 bs = blockSize_;
  u32 room = len < out.room() ? len : out.room();
  const u32 asked = room;
  if (finished_) return 0;
  if (!hasRange_) nextRange();
  if (!hasRange_) {
    if (room >= kSyncSize) {
      u8 end[kSyncSize];
      makeSync(end, kEndBlock);
      out.write(end, kSyncSize);
      room -= kSyncSize;
      finished_ = true;
    }
    return asked - room;
  }
  while (room > 0 && hasRange_) {
    if (!inBuffer(cur_)) {
      if (room < kRunCountSize) break;
      u64 left = rangeLast_ - cur_ + 1;  // rangeLast_ >= cur_ while a range is current
      u32 r = bufBytes_ / bs;
      if (left < r) r = static_cast<u32>(left);
      u32 g = readBlocks(cur_ + offset_, r, 0, mode_ == kRetryByHalves);
      if (g < r) {
        if (mode_ == kRecordUnreadable) addRange(unreadable_, cur_ + g, cur_ + r - 1);
        unreadableBlocks_ += r - g;
      }
      bufFirst_ = cur_;
      bufBlocks_ = r;
      newRun_ = true;
    }
    u64 dist = cur_ - rangeFirst_;
    if (byteOff_ == 0 && dist % kSyncInterval == 0 && !(synced_ && syncedBlock_ == cur_)) {
      if (room < kSyncSize + kRunCountSize) break;
      u8 sync[kSyncSize];
      makeSync(sync, cur_);
      out.write(sync, kSyncSize);
      room -= kSyncSize;
      synced_ = true;
      syncedBlock_ = cur_;
      newRun_ = true;
    }
    if (newRun_) {
      u64 toMark = kSyncInterval - dist % kSyncInterval;
      u64 inBuf = bufFirst_ + bufBlocks_ - cur_;
      u32 n = static_cast<u32>(toMark < inBuf ? toMark : inBuf);
      u8 count[kRunCountSize];
      le::put32(count, n);
      out.write(count, kRunCountSize);
      room -= kRunCountSize;
      newRun_ = false;
      if (room == 0) break;
    }
    u32 n = bs - byteOff_;
    if (room < n) n = room;
    out.write(buf_ + (cur_ - bufFirst_) * bs + byteOff_, n);
    room -= n;
    byteOff_ += n;
    if (byteOff_ == bs) {
      ++emitted_;
      if (cur_ > highest_) highest_ = cur_;
      byteOff_ = 0;
      if (cur_ == rangeLast_) {
        nextRange();
      } else {
        ++cur_;
      }
    }
  }
  return asked - room;
}

// ---- BlockStreamDecoder ---------------------------------------------------------------------

Ref<BlockStreamDecoder> BlockStreamDecoder::create(const Ref<BlockSink>& sink) {
  if (!sink) return nullptr;
  if (sink->blockSize() != kImageBlockSize) {
    imagelog::lineHex(kLogError, "Block size not supported by the image format: ",
                      sink->blockSize());
    return nullptr;
  }
  Ref<BlockStreamDecoder> d(new (std::nothrow) BlockStreamDecoder());
  if (!d) return nullptr;
  d->input_ = MemInStream::create();
  d->view_ = MemInStream::create();
  if (!d->input_ || !d->view_) return nullptr;
  d->sink_ = sink;
  d->blockSize_ = kImageBlockSize;
  d->staging_.assign(kImageBlockSize, 0);
  return d;
}

bool BlockStreamDecoder::setSink(const Ref<BlockSink>& sink) {
  if (!sink || sink->blockSize() != blockSize_) return false;
  sink_ = sink;
  return true;
}

void BlockStreamDecoder::reset() {
  state_ = kExpectSync;
  gathered_ = 0;
  runCount_ = 0;
  runDone_ = 0;
  current_ = kEndBlock;
  staged_ = 0;
}

bool BlockStreamDecoder::finished() const {
  return (state_ == kAfterEnd && gathered_ == 0) || state_ == kTrailing;
}

u32 BlockStreamDecoder::write(const void* buf, u32 len) {
  if (!buf || len == 0) return 0;
  input_->set(buf, len);
  u32 n = parse(*input_);
  input_->set(nullptr, 0);
  return n;
}

bool BlockStreamDecoder::deliver(const u8* data) {
  view_->set(data, blockSize_);
  bool ok = sink_->put(current_, view_);
  view_->set(nullptr, 0);
  return ok;
}

u32 BlockStreamDecoder::parse(MemInStream& in) {
  const u32 total = in.remaining();
  const u32 bs = blockSize_;
  if (total == 0) return 0;
  auto consumed = [&] { return total - in.remaining(); };
  while (in.remaining() > 0) {
    switch (state_) {
      case kExpectSync:
      case kAfterEnd: {
        u32 want = kSyncSize - gathered_;
        u32 n = want < in.remaining() ? want : in.remaining();
        if (state_ == kAfterEnd) {
          // Only a sync record continues a stream after its end record; anything else is
          // trailing data, left unconsumed as it always was.
          for (u32 i = 0; i < n && gathered_ + i < sizeof kSyncText; ++i) {
            if (in.current()[i] != static_cast<u8>(kSyncText[gathered_ + i])) {
              state_ = kTrailing;
              return consumed();
            }
          }
        }
        in.read(sync_ + gathered_, n);
        gathered_ += n;
        if (gathered_ < kSyncSize) break;
        u64 block = 0;
        if (!parseSync(sync_, &block)) {
          state_ = kDamaged;
          return 0;
        }
        gathered_ = 0;
        if (block == kEndBlock) {
          state_ = kAfterEnd;
        } else {
          current_ = block;
          staged_ = 0;
          state_ = kExpectCount;
        }
        break;
      }
      case kExpectCount: {
        u32 want = kRunCountSize - gathered_;
        u32 n = want < in.remaining() ? want : in.remaining();
        in.read(sync_ + gathered_, n);
        gathered_ += n;
        if (gathered_ < kRunCountSize) break;
        if (Mem::equal(sync_, kSyncText, kRunCountSize)) {
          state_ = kExpectSync;  // a sync record where a run count was expected
          break;
        }
        runCount_ = le::get32(sync_);
        runDone_ = 0;
        staged_ = 0;
        gathered_ = 0;
        state_ = kInRun;
        break;
      }
      case kInRun: {
        if (runDone_ == runCount_) {
          gathered_ = 0;
          state_ = kExpectCount;
          break;
        }
        if (staged_ == 0 && in.remaining() >= bs) {
          if (!deliver(in.current())) return consumed();
          in.skip(bs);
        } else {
          u32 want = bs - staged_;
          u32 n = want < in.remaining() ? want : in.remaining();
          in.read(staging_.data() + staged_, n);
          staged_ += n;
          if (staged_ < bs) break;
          // Refused: the full staging block is offered again on the next call.
          if (!deliver(staging_.data())) return consumed();
          staged_ = 0;
        }
        ++runDone_;
        ++current_;
        break;
      }
      case kTrailing:
        return consumed();
      default:
        return 0;
    }
  }
  return total;
}
