/*
 * Implements the pixel store behind Image and the process-wide factory that hands images out.
 * Pixels lie row by row in one vector whose length stays width times height, which the accessors
 * and copy rely on.
 */
#include "svc/display/image.h"

#include <algorithm>

Ref<Image> Image::create(u32 width, u32 height) {
  // Both limits matter: 8192 x 8192 passes the side check but has 67108864 pixels, above the
  // 16777216 allowed.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      u64{width} * height > kMaxPixels)
    return nullptr;
  Ref<Image> img(new (std::nothrow) Image());
  if (!img) return nullptr;
  img->px_.assign(u64{width} * height, 0u);
  img->w_ = width;
  img->h_ = height;
  return img;
}

u32 Image::pixel(i32 x, i32 y) const {
  // Negative values are rejected before the cast, which would turn them into large unsigned
  // numbers.
  if (x < 0 || y < 0 || static_cast<u32>(x) >= w_ || static_cast<u32>(y) >= h_) return 0;
  return px_[static_cast<u64>(y) * w_ + static_cast<u32>(x)];
}

void Image::setPixel(i32 x, i32 y, u32 argb) {
  if (x < 0 || y < 0 || static_cast<u32>(x) >= w_ || static_cast<u32>(y) >= h_) return;
  px_[static_cast<u64>(y) * w_ + static_cast<u32>(x)] = argb;
}

void Image::fill(u32 argb) { std::fill(px_.begin(), px_.end(), argb); }

Ref<Image> Image::copy() const {
  Ref<Image> c = create(w_, h_);
  if (c) c->px_ = px_;
  return c;
}

bool Image::samePixels(const Image& o) const {
  return w_ == o.w_ && h_ == o.h_ && px_ == o.px_;
}

namespace {
class LocalBitmapFactory : public Object, public virtual BitmapFactoryInt {
 public:
  Ref<Image> createBitmap(u32 width, u32 height) override { return Image::create(width, height); }
};
}  // namespace

Ref<BitmapFactoryInt> RemoteBitmapFactory::create() {
  // Created on the first call and never deleted, so it stays valid during process shutdown.
  static Ref<BitmapFactoryInt>* f =
      new Ref<BitmapFactoryInt>(Ref<LocalBitmapFactory>(new LocalBitmapFactory()));
  return *f;
}
