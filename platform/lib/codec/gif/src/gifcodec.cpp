/*
 * Decodes GIF data held in memory into full-size images, one frame per request. read() opens the
 * giflib decoder over the bytes and produces the first frame; after that hasNextFrame() looks
 * ahead with seekImage(), and nextFrame() decodes what was found with decodeFrame(). giflib only
 * reads forward, so these two steps must alternate, and the pending flags keep them in step. The
 * canvas carries the composed screen from frame to frame, while callers get copies of it.
 */
#include "lib/codec/gif/gifcodec.h"

#include <gif_lib.h>

#include <cstring>
#include <string>
#include <vector>

#include "basekit/embfile.h"
#include "basekit/sys.h"

namespace {
void complain(const Ref<String>& name, const char* what) {
  Debug::out((std::string("gif ") + (name ? name->chars() : "(bytes)") + ": " + what + "\n").c_str());
}

class GifReader : public Object, public virtual ImageFilterInt {
 public:
  GifReader(Ref<BitmapFactoryInt> bitmaps, Ref<String> name)
      : bitmaps_(std::move(bitmaps)), name_(std::move(name)) {}
  ~GifReader() override { close(); }

  // Has to come before read(). A null b is fine with len 0, which leaves the data empty.
  void setBytes(const u8* b, u32 len) { data_.assign(b, b + len); }

  bool read() override {
    close();
    if (name_) {
      Ref<String> n = name_->startsWith("/emb/") ? name_->substring(5) : name_;
      Ref<EmbFile> f = n ? EmbFile::open(n) : nullptr;
      if (!f) {
        complain(name_, "no such file");
        return false;
      }
      // The bytes are kept in the reader because input() goes on fetching from them after read()
      // has returned.
      data_.assign(f->data(), f->data() + f->size());
    }
    pos_ = 0;
    int err = 0;
    // giflib calls input() already while opening, to read the header, so data_ and pos_ must be
    // set by now.
    gif_ = DGifOpen(this, &GifReader::input, &err);
    if (!gif_) {
      complain(name_, GifErrorString(err));
      return false;
    }
    if (gif_->SWidth <= 0 || gif_->SHeight <= 0) return fail("empty logical screen");
    canvas_ = bitmaps_->createBitmap(static_cast<u32>(gif_->SWidth), static_cast<u32>(gif_->SHeight));
    if (!canvas_) return fail("logical screen too large");
    frames_ = 0;
    if (!seekImage() || !decodeFrame()) {
      close();
      return false;
    }
    return true;
  }

  u32 width() override { return canvas_ ? canvas_->width() : 0; }
  u32 height() override { return canvas_ ? canvas_->height() : 0; }
  Ref<Image> image() override { return current_; }
  u32 delay() override { return delayMs_; }

  bool hasNextFrame() override {
    if (!gif_ || !current_) return false;
    // seekImage() consumes the descriptor it finds, so the answer is remembered; a second search
    // would skip a frame. delay() is not disturbed, since decodeFrame() alone sets delayMs_.
    if (!pendingKnown_) {
      pendingKnown_ = true;
      pending_ = frames_ < GifFilterFactory::kMaxFrames && seekImage();
    }
    return pending_;
  }

  Ref<Image> nextFrame() override {
    if (!hasNextFrame()) return nullptr;
    pendingKnown_ = false;
    pending_ = false;
    if (!decodeFrame()) {
      complain(name_, "damaged frame; the animation ends before it");
      // With gif_ gone, hasNextFrame() answers false from here on.
      close();
      return nullptr;
    }
    return current_;
  }

 private:
  // The read callback of giflib. It hands out at most what is left, and 0 at the end of the data.
  static int input(GifFileType* gif, GifByteType* buf, int len) {
    GifReader* self = static_cast<GifReader*>(gif->UserData);
    if (len <= 0 || self->pos_ >= self->data_.size()) return 0;
    size_t n = std::min(static_cast<size_t>(len), self->data_.size() - self->pos_);
    std::memcpy(buf, self->data_.data() + self->pos_, n);
    self->pos_ += n;
    return static_cast<int>(n);
  }

  bool fail(const char* why) {
    complain(name_, why);
    close();
    return false;
  }

  // Releases the decoder only, and may be called repeatedly. Canvas and current image stay, so the
  // size and the last good frame can still be asked for.
  void close() {
    if (gif_) {
      int err = 0;
      DGifCloseFile(gif_, &err);
      gif_ = nullptr;
    }
  }

  // Reads records up to the next image descriptor (consumed, in gif_->Image), taking the graphic
  // control extension on the way. False at the end of the file or on an error.
  bool seekImage() {
    // A graphic control holds for one image only. Without this reset, a frame lacking its own
    // would inherit the delay, disposal and transparency of an earlier one.
    gcb_ = GraphicsControlBlock{0, false, 0, NO_TRANSPARENT_COLOR};
    for (u32 guard = 0; guard < 1000000; ++guard) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return false;
      if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif_) != GIF_ERROR;
      if (type == TERMINATE_RECORD_TYPE) return false;
      if (type != EXTENSION_RECORD_TYPE) return false;
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) return false;
      // ext[0] is the length of the block and its data starts at ext[1]. Of several controls
      // before one image, the last one taken counts.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        DGifExtensionToGCB(ext[0], ext + 1, &gcb_);
      // The remaining sub-blocks must be read up to the terminator, or their bytes would be taken
      // for the next record type.
      while (ext) {
        if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) return false;
      }
    }
    return false;
  }

  // Decodes the image whose descriptor was just read, after the previous frame's disposal.
  bool decodeFrame() {
    const GifImageDesc& d = gif_->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) return false;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535) return false;
    // The previous frame's disposal.
    if (current_) {
      // Disposal waits until the next frame is decoded, so the answered frame still shows the
      // undisposed picture. The area becomes transparent, not the file's background colour.
      if (lastDisposal_ == DISPOSE_BACKGROUND) clearArea(lastArea_);
      if (lastDisposal_ == DISPOSE_PREVIOUS && saved_) canvas_ = saved_;
    }
    Rect area(d.Left, d.Top, d.Width, d.Height);
    Rect onScreen = area.intersect(Rect(0, 0, static_cast<i32>(canvas_->width()),
                                        static_cast<i32>(canvas_->height())));
    // Taken after the earlier disposal and before drawing, which is the state that disposal 3
    // returns to.
    saved_ = gcb_.DisposalMode == DISPOSE_PREVIOUS ? canvas_->copy() : nullptr;
    // Drawing goes to a copy, so a frame that breaks off leaves no half-drawn canvas.
    Ref<Image> next = canvas_->copy();
    if (!next) return false;
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // First row and step of the four interlace passes. A frame of height 6 arrives as rows 0, 4,
    // 2, 1, 3, 5.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
      int start = d.Interlace ? kStart[p] : 0, step = d.Interlace ? kStep[p] : 1;
      for (int y = start; y < d.Height; y += step) {
        // Rows outside the screen are read too, because the compressed pixels come in one unbroken
        // stream.
        if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR) return false;
        i32 ty = d.Top + y;
        if (ty < onScreen.y || ty >= onScreen.bottom()) continue;
        for (i32 tx = onScreen.x; tx < onScreen.right(); ++tx) {
          int index = line[static_cast<size_t>(tx - d.Left)];
          if (index == gcb_.TransparentColor) continue;
          if (index >= map->ColorCount) {
            next->setPixel(tx, ty, 0);
            continue;
          }
          const GifColorType& c = map->Colors[index];
          next->setPixel(tx, ty, 0xFF000000u | (u32{c.Red} << 16) | (u32{c.Green} << 8) | c.Blue);
        }
      }
    }
    canvas_ = next;
    // A second copy, so that a caller who changes the answered image does not alter the canvas.
    current_ = next->copy();
    if (!current_) return false;
    lastDisposal_ = gcb_.DisposalMode;
    lastArea_ = onScreen;
    // The file counts in hundredths of a second: 7 becomes 70 ms.
    delayMs_ = static_cast<u32>(gcb_.DelayTime) * 10;
    ++frames_;
    return true;
  }

  void clearArea(const Rect& r) {
    Ref<Image> c = canvas_->copy();
    if (!c) return;
    for (i32 y = r.y; y < r.bottom(); ++y)
      for (i32 x = r.x; x < r.right(); ++x) c->setPixel(x, y, 0);
    canvas_ = c;
  }

  Ref<BitmapFactoryInt> bitmaps_;
  Ref<String> name_;
  std::vector<u8> data_;
  size_t pos_ = 0;
  GifFileType* gif_ = nullptr;
  GraphicsControlBlock gcb_{0, false, 0, NO_TRANSPARENT_COLOR};
  Ref<Image> canvas_;   // the logical screen after the last frame
  Ref<Image> saved_;    // before the last frame, for disposal 3
  Ref<Image> current_;  // the frame answered
  int lastDisposal_ = DISPOSAL_UNSPECIFIED;
  Rect lastArea_;
  u32 delayMs_ = 0;
  u32 frames_ = 0;
  bool pendingKnown_ = false;
  // When true, the descriptor has been consumed and the stream stands at the pixels of that frame.
  bool pending_ = false;
};

class GifFactory : public Object, public virtual ImageFilterFactoryInt {
 public:
  Ref<ImageFilterInt> open(const Ref<BitmapFactoryInt>& bitmaps, const Ref<String>& name) override {
    if (!bitmaps || !name) return nullptr;
    return Ref<ImageFilterInt>(new (std::nothrow) GifReader(bitmaps, name));
  }
};
}  // namespace

Ref<ImageFilterFactoryInt> GifFilterFactory::create() {
  return Ref<ImageFilterFactoryInt>(new (std::nothrow) GifFactory());
}

Ref<ImageFilterInt> GifFilterFactory::openBytes(const Ref<BitmapFactoryInt>& bitmaps,
                                                const u8* bytes, u32 len) {
  if (!bitmaps || (!bytes && len)) return nullptr;
  // The null name makes read() skip the file lookup and use the bytes set below.
  Ref<GifReader> r(new (std::nothrow) GifReader(bitmaps, nullptr));
  if (!r) return nullptr;
  r->setBytes(bytes, len);
  return r;
}
