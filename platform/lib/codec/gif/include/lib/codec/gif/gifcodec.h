// lib.codec.gif: GIF images and animations, decoded by giflib.
//
// GifFilterFactory::create() answers an image-filter factory; its open(bitmaps, name) gives a
// reader for a file of the boot image ("/emb/NAME" or "NAME"). The reader's operations, in
// order: read (reads the file and decodes its first frame; false for a missing or damaged
// file), width and height (of the logical screen, the size of every frame), image (the frame
// reached), hasNextFrame (whether a further frame follows), nextFrame (decodes the next frame
// and answers it), delay (of the frame reached, in milliseconds).
//
// Frames are composed on the logical screen as the file's graphic control extensions say:
// the screen starts transparent; a frame's transparent colour leaves what lies beneath; after a
// frame, disposal 2 restores its area to transparent and disposal 3 to what it was before the
// frame; 0 and 1 leave it. Every frame is answered as a full-size image of its own.
//
// A GIF file is untrusted input: the screen must fit Image's limits, frame areas are clipped to
// the screen, colour indexes without a colour are transparent, a frame without any colour map
// ends the file, and at most kMaxFrames frames are read. A damaged frame after the first ends
// the animation there (with a line on the debug output); the frames before it stay.
//
// Thread: a reader belongs to one thread at a time.
#pragma once
#include "basekit/string.h"
#include "svc/display/image.h"

class ImageFilterInt : public virtual RefCount {
 public:
  virtual bool read() = 0;
  virtual u32 width() = 0;
  virtual u32 height() = 0;
  virtual Ref<Image> image() = 0;
  virtual bool hasNextFrame() = 0;
  virtual Ref<Image> nextFrame() = 0;
  virtual u32 delay() = 0;
};

class ImageFilterFactoryInt : public virtual RefCount {
 public:
  // A reader of the named file whose images come from the bitmap factory; null without
  // memory or for a null argument. Nothing is read before read().
  virtual Ref<ImageFilterInt> open(const Ref<BitmapFactoryInt>& bitmaps,
                                   const Ref<String>& name) = 0;
};

class GifFilterFactory {
 public:
  static constexpr u32 kMaxFrames = 4096;
  static Ref<ImageFilterFactoryInt> create();
  // A reader over bytes in memory (copied), for data that is not a file of the boot image.
  static Ref<ImageFilterInt> openBytes(const Ref<BitmapFactoryInt>& bitmaps, const u8* bytes,
                                       u32 len);
};
