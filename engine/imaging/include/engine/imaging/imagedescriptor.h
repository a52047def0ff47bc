// What the image listings tell about one image of an image folder: its name, size, source kind,
// date, the size of the disk it came from and a few properties of its streams. The live form
// answers from a parsed container header; the copy holds the answers as values (what listings
// hand out, so a listing never keeps an image open).
#pragma once
#include "basekit/basekit.h"
#include "engine/image/imageheader.h"

class ImageDescriptor : public virtual RefCount {
 public:
  virtual Ref<String> name() = 0;
  // Sum of the stream lengths in bytes (all ones when the sum would not fit).
  virtual u64 totalSize() = 0;
  // 0: no stream or a raw image; 2: one partition stream alone; 1: otherwise.
  virtual u32 sourceKind() = 0;
  // A stream other than the first carries the "Zlib" filter.
  virtual bool isCompressed() = 0;
  // Day, month, year, hour, minute, second of the header's date record; nothing when null.
  virtual void date(u32* six) = 0;
  // mode 1: over all streams the largest start + highest stored block, plus 1 (1 without
  // streams). Other modes: the highest stored block of the first partition stream (0 if none).
  virtual u64 diskSize(u32 mode) = 0;
  // A stream was not marked complete.
  virtual bool hasFlaggedStream() = 0;
  // Fills each non-null pointer; answers whether the sizes are known.
  virtual bool getSizes(u64* a, u64* b, u64* c) = 0;
  // The first stream is raw image data.
  virtual bool isRawImage() = 0;
  // Every stream holds all its blocks (true without streams).
  virtual bool isComplete() = 0;
};

// Answers from a parsed header at each call.
class HeaderImageDescriptor : public Object, public virtual ImageDescriptor {
 public:
  // Null when header is null or memory runs out. Sizes are not known until setSizes.
  [[nodiscard]] static Ref<HeaderImageDescriptor> create(const Ref<ImageHeader>& header);
  // The image reader sets them when it recognised the file system of a partition stream.
  void setSizes(u64 a, u64 b, u64 c);

  Ref<String> name() override;
  u64 totalSize() override;
  u32 sourceKind() override;
  bool isCompressed() override;
  void date(u32* six) override;
  u64 diskSize(u32 mode) override;
  bool hasFlaggedStream() override;
  bool getSizes(u64* a, u64* b, u64* c) override;
  bool isRawImage() override;
  bool isComplete() override;

 private:
  HeaderImageDescriptor() = default;
  Ref<ImageHeader> header_;
  bool sizesKnown_ = false;
  u64 a_ = 0, c_ = 0, b_ = 0;
};

// The answers of another descriptor, taken once.
class ImageDescriptorCopy : public Object, public virtual ImageDescriptor {
 public:
  // Null when from is null or memory runs out.
  [[nodiscard]] static Ref<ImageDescriptorCopy> create(const Ref<ImageDescriptor>& from);
  // The listings name the copy after the image's folder entry.
  void setName(const Ref<String>& name) { name_ = name; }

  Ref<String> name() override { return name_; }
  u64 totalSize() override { return totalSize_; }
  u32 sourceKind() override { return sourceKind_; }
  bool isCompressed() override { return compressed_; }
  void date(u32* six) override;
  // Mode 1 answers the stored mode-1 size, every other mode the stored answer of the copied
  // descriptor for the other modes (which all answer alike).
  u64 diskSize(u32 mode) override { return mode == 1 ? diskSize_ : secondSize_; }
  bool hasFlaggedStream() override { return flagged_; }
  bool getSizes(u64* a, u64* b, u64* c) override;
  bool isRawImage() override { return raw_; }
  bool isComplete() override { return complete_; }

 private:
  ImageDescriptorCopy() = default;
  Ref<String> name_;
  u64 totalSize_ = 0;
  u32 sourceKind_ = 0;
  bool compressed_ = false;
  u32 date_[6] = {};
  u64 diskSize_ = 0;
  u64 secondSize_ = 0;
  bool flagged_ = false;
  bool sizesKnown_ = false;
  bool raw_ = false;
  bool complete_ = false;
  u64 a_ = 0, b_ = 0, c_ = 0;
};
