/*
 * Converts between Image pixels and PNG files with libpng. Writing sends one RGB row at a time;
 * reading has libpng turn each accepted format into 4-byte RGBA, then packs that into an Image.
 * libpng reports errors by jumping back to the setjmp, so cleanup follows that block and runs on
 * success and failure alike.
 */
#include "svc/display/png.h"

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "basekit/sys.h"

namespace {
void complain(const char* what, const char* path) {
  Debug::out((std::string("png: ") + what + " " + path + "\n").c_str());
}
}  // namespace

bool Png::write(const Image& img, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    complain("cannot create", path);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<u8> row(static_cast<size_t>(img.width()) * 3);
  // Volatile because it changes after setjmp and is read after a possible longjmp; an ordinary
  // local could hold an indeterminate value then.
  volatile bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, img.width(), img.height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < img.height(); ++y) {
      const u32* src = img.data() + static_cast<u64>(y) * img.width();
      for (u32 x = 0; x < img.width(); ++x) {
        // The pixel 0xFF112233 becomes the bytes 11 22 33.
        row[x * 3] = static_cast<u8>(src[x] >> 16);
        row[x * 3 + 1] = static_cast<u8>(src[x] >> 8);
        row[x * 3 + 2] = static_cast<u8>(src[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing flushes buffered data, so a full disk may show up only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) complain("cannot write", path);
  return ok;
}

namespace {
// libpng reports errors by longjmp: everything this touches after setjmp lives in the caller.
bool decodePng(FILE* f, std::vector<u8>& all, std::vector<png_bytep>& rows, u32& w, u32& h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    // Must precede png_read_info, so that an oversized header fails there, before pixel memory is
    // allocated.
    png_set_user_limits(png, Image::kMaxSide, Image::kMaxSide);
    png_read_info(png, info);
    // These conversions lead to one layout: palettes, low-bit greys and transparency entries are
    // expanded, 16-bit samples cut to 8, grey widened to RGB, and alpha 0xFF added where the file
    // has none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the conversions to info, so the row size checked below is that of the converted
    // rows.
    png_read_update_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    if (w && h && u64{w} * h <= Image::kMaxPixels &&
        png_get_rowbytes(png, info) == static_cast<size_t>(w) * 4) {
      all.resize(static_cast<size_t>(w) * h * 4);
      rows.resize(h);
      for (u32 y = 0; y < h; ++y) rows[y] = all.data() + static_cast<size_t>(y) * w * 4;
      png_read_image(png, rows.data());
      ok = true;
    }
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  return ok;
}
}  // namespace

Ref<Image> Png::read(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    complain("cannot open", path);
    return nullptr;
  }
  std::vector<u8> all;
  std::vector<png_bytep> rows;
  u32 w = 0, h = 0;
  bool ok = decodePng(f, all, rows, w, h);
  std::fclose(f);
  Ref<Image> img = ok ? Image::create(w, h) : nullptr;
  if (!img) {
    complain("cannot read", path);
    return nullptr;
  }
  for (u64 i = 0; i < u64{w} * h; ++i) {
    const u8* p = all.data() + i * 4;
    // Alpha is reduced to on or off: 0x80 becomes 0xFF, and 0 clears the colour as well.
    img->data()[i] = p[3] ? (0xFF000000u | (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2]) : 0u;
  }
  return img;
}
