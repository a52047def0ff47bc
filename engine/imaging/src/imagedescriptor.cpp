/*
 * Turns the stream records of a parsed image header into the figures a listing shows. The header
 * form keeps a reference to the header and works each answer out anew from it, whereas the copy
 * puts every question to another descriptor once, in its create, and afterwards answers from its
 * own fields. Sums over header values saturate, so a damaged header yields all ones instead of a
 * small wrapped total.
 */
#include "engine/imaging/imagedescriptor.h"

namespace {

constexpr u32 kTypeRawArea = 1;
constexpr u32 kTypeRawImageData = 4;

// Sums that come from a stored header saturate rather than wrap.
u64 addSat(u64 x, u64 y) { return x > ~u64{0} - y ? ~u64{0} : x + y; }

}  // namespace

Ref<HeaderImageDescriptor> HeaderImageDescriptor::create(const Ref<ImageHeader>& header) {
  if (!header) return nullptr;
  Ref<HeaderImageDescriptor> d(new (std::nothrow) HeaderImageDescriptor);
  if (!d) return nullptr;
  d->header_ = header;
  return d;
}

void HeaderImageDescriptor::setSizes(u64 a, u64 b, u64 c) {
  a_ = a;
  b_ = b;
  c_ = c;
  sizesKnown_ = true;
}

Ref<String> HeaderImageDescriptor::name() { return header_->name; }

u64 HeaderImageDescriptor::totalSize() {
  u64 sum = 0;
  for (const Ref<StreamDescriptor>& s : header_->streams) sum = addSat(sum, s->length);
  return sum;
}

// The first stream decides: raw image data gives 0 however many streams follow, and a raw area
// gives 2 only when it stands alone. A raw area with a second stream behind it gives 1.
u32 HeaderImageDescriptor::sourceKind() {
  if (header_->streams.empty()) return 0;
  u32 first = header_->streams[0]->streamType;
  if (first == kTypeRawImageData) return 0;
  if (first == kTypeRawArea && header_->streams.size() == 1) return 2;
  return 1;
}

bool HeaderImageDescriptor::isCompressed() {
  for (size_t i = 1; i < header_->streams.size(); ++i)
    for (const Ref<FilterFactory>& f : header_->streams[i]->filters)
      if (f && f->tag() == imgfmt::kFilterZlib) return true;
  return false;
}

void HeaderImageDescriptor::date(u32* six) {
  if (!six) return;
  const u8* d = header_->date;
  six[0] = d[0];
  six[1] = d[1];
  // The year takes two bytes, low byte first: 0xE8 and 0x03 give 1000.
  six[2] = static_cast<u32>(d[2]) | static_cast<u32>(d[3]) << 8;
  six[3] = d[4];
  six[4] = d[5];
  six[5] = d[6];
}

u64 HeaderImageDescriptor::diskSize(u32 mode) {
  if (mode == 1) {
    u64 end = 0;
    for (const Ref<StreamDescriptor>& s : header_->streams) {
      u64 e = addSat(s->start, s->highestBlock);
      if (e > end) end = e;
    }
    // The highest block is a number, not a count, hence the 1: a stream starting at 2048 with
    // highest block 999 ends at 3047 and gives 3048.
    return addSat(end, 1);
  }
  for (const Ref<StreamDescriptor>& s : header_->streams)
    if (s->streamType == kTypeRawArea) return s->highestBlock;
  return 0;
}

bool HeaderImageDescriptor::hasFlaggedStream() {
  for (const Ref<StreamDescriptor>& s : header_->streams)
    if (s->flag) return true;
  return false;
}

bool HeaderImageDescriptor::getSizes(u64* a, u64* b, u64* c) {
  if (a) *a = a_;
  if (b) *b = b_;
  if (c) *c = c_;
  return sizesKnown_;
}

bool HeaderImageDescriptor::isRawImage() {
  return !header_->streams.empty() && header_->streams[0]->streamType == kTypeRawImageData;
}

// Blocks count from 0, so highest block 999 needs 1000 stored blocks; a count of 999 is
// incomplete, and so is a stream with both values 0.
bool HeaderImageDescriptor::isComplete() {
  // blockCount > highest is blockCount >= highest + 1 without the wrap at all ones.
  for (const Ref<StreamDescriptor>& s : header_->streams)
    if (s->blockCount <= s->highestBlock) return false;
  return true;
}

Ref<ImageDescriptorCopy> ImageDescriptorCopy::create(const Ref<ImageDescriptor>& from) {
  if (!from) return nullptr;
  Ref<ImageDescriptorCopy> d(new (std::nothrow) ImageDescriptorCopy);
  if (!d) return nullptr;
  d->name_ = from->name();
  d->totalSize_ = from->totalSize();
  d->sourceKind_ = from->sourceKind();
  d->compressed_ = from->isCompressed();
  d->diskSize_ = from->diskSize(1);
  d->secondSize_ = from->diskSize(2);
  d->flagged_ = from->hasFlaggedStream();
  d->sizesKnown_ = from->getSizes(&d->a_, &d->b_, &d->c_);
  d->raw_ = from->isRawImage();
  d->complete_ = from->isComplete();
  from->date(d->date_);
  return d;
}

void ImageDescriptorCopy::date(u32* six) {
  if (!six) return;
  for (u32 i = 0; i < 6; ++i) six[i] = date_[i];
}

bool ImageDescriptorCopy::getSizes(u64* a, u64* b, u64* c) {
  if (a) *a = a_;
  if (b) *b = b_;
  if (c) *c = c_;
  return sizesKnown_;
}
