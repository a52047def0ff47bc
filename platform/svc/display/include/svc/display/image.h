// Bitmaps of the display service.
//
// An Image is a rectangle of 0xAARRGGBB pixels (alpha 0 transparent, 0xFF opaque), owned by
// whoever holds references to it. The window system only reads images once they are shown; code
// that changes the pixels of a shown image does so under the application lock.
//
// BitmapFactoryInt is how codecs obtain images: RemoteBitmapFactory::create() answers the
// factory of the graphics service. On this platform the bitmaps live in the process's memory.
#pragma once
#include <vector>

#include "basekit/object.h"
#include "lib/gfx/shapes.h"

class Image : public Object {
 public:
  // Largest side and pixel count of an image: codecs refuse anything larger rather than
  // allocating what a damaged file asks for.
  static constexpr u32 kMaxSide = 8192;
  static constexpr u32 kMaxPixels = 16u << 20;

  // A transparent image; null for a size of 0, above the limits, or without memory.
  static Ref<Image> create(u32 width, u32 height);

  u32 width() const { return w_; }
  u32 height() const { return h_; }
  Dim size() const { return Dim(static_cast<i32>(w_), static_cast<i32>(h_)); }
  // The pixel at (x, y); 0 (transparent) outside the image.
  u32 pixel(i32 x, i32 y) const;
  void setPixel(i32 x, i32 y, u32 argb);
  // Row-major pixels, width() per row.
  u32* data() { return px_.data(); }
  const u32* data() const { return px_.data(); }
  void fill(u32 argb);
  // A copy of this image (null without memory).
  Ref<Image> copy() const;
  // Whether both have the same size and pixels.
  bool samePixels(const Image& o) const;

 private:
  Image() = default;
  u32 w_ = 0;
  u32 h_ = 0;
  std::vector<u32> px_;
};

class BitmapFactoryInt : public virtual RefCount {
 public:
  // A new transparent bitmap; null when it cannot be had (see Image::create).
  virtual Ref<Image> createBitmap(u32 width, u32 height) = 0;
};

class RemoteBitmapFactory {
 public:
  // The graphics service's bitmap factory (one for the process).
  static Ref<BitmapFactoryInt> create();
};
