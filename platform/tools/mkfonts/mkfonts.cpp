// mkfonts: makes a bitmap font of the project code page in the Windows FNT format from a
// scalable font, rasterised one bit deep with FreeType's hinting.
//
//     mkfonts [--version 2|3] [--name FACE] OUT.fnt FONT.ttf PIXELS
//
// PIXELS is the em size in pixels. Every byte 0x20 to 0xFF of the code page gets a glyph. The
// fonts keep the widths that the system's list columns rely on:
// - 0x80 is an empty glyph one pixel wide (fine padding);
// - the digits share one width D, the blank is D - S and 0xA0 (the no-break blank), "." and ","
//   are S wide, so that a blank and 0xA0 together are as wide as a digit and 0xA0 as wide as a
//   digit-group separator;
// - the unused bytes 0x7F and 0x91 to 0x9F show a box.
// The tool checks these rules on what it wrote and fails when one does not hold.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/codepage.h"
#include "lib/codec/bitfont/fntformat.h"

namespace {
constexpr u32 kFirst = 0x20;
constexpr u32 kLast = 0xFF;

struct Glyph {
  u32 width = 0;
  std::vector<u8> px;  // width * height, 1 for ink
};

int fail(const std::string& why) {
  std::fprintf(stderr, "mkfonts: %s\n", why.c_str());
  return 1;
}

bool isDigitClass(u32 c) { return c >= '0' && c <= '9'; }
bool isSeparator(u32 c) { return c == '.' || c == ','; }

struct Raster {
  i32 advance = 0;
  i32 left = 0;
  i32 top = 0;
  u32 w = 0;
  u32 rows = 0;
  std::vector<u8> ink;  // w * rows
};

bool render(FT_Face face, u32 cp, Raster* r) {
  FT_UInt index = FT_Get_Char_Index(face, cp);
  if (index == 0) return false;
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
    return false;
  FT_GlyphSlot s = face->glyph;
  if (s->bitmap.pixel_mode != FT_PIXEL_MODE_MONO && s->bitmap.width) return false;
  r->advance = static_cast<i32>((s->advance.x + 32) >> 6);
  r->left = s->bitmap_left;
  r->top = s->bitmap_top;
  r->w = s->bitmap.width;
  r->rows = s->bitmap.rows;
  r->ink.assign(static_cast<size_t>(r->w) * r->rows, 0);
  for (u32 y = 0; y < r->rows; ++y) {
    const u8* row = s->bitmap.buffer + static_cast<i64>(y) * s->bitmap.pitch;
    for (u32 x = 0; x < r->w; ++x) r->ink[y * r->w + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return true;
}

// Places a raster into a glyph of the given width; xoff is where the raster's column 0 lands.
Glyph place(const Raster& r, u32 width, i32 xoff, u32 ascent, u32 height) {
  Glyph g;
  g.width = width;
  g.px.assign(static_cast<size_t>(width) * height, 0);
  for (u32 y = 0; y < r.rows; ++y) {
    i32 ty = static_cast<i32>(ascent) - r.top + static_cast<i32>(y);
    if (ty < 0 || ty >= static_cast<i32>(height)) continue;
    for (u32 x = 0; x < r.w; ++x) {
      i32 tx = xoff + static_cast<i32>(x);
      if (tx < 0 || tx >= static_cast<i32>(width)) continue;
      if (r.ink[y * r.w + x]) g.px[static_cast<u32>(ty) * width + static_cast<u32>(tx)] = 1;
    }
  }
  return g;
}

Glyph box(u32 width, u32 ascent, u32 height, u32 capHeight) {
  Glyph g;
  g.width = width;
  g.px.assign(static_cast<size_t>(width) * height, 0);
  if (width < 3) return g;
  u32 top = ascent > capHeight ? ascent - capHeight : 0, bottom = ascent - 1;
  for (u32 y = top; y <= bottom && y < height; ++y)
    for (u32 x = 1; x + 1 < width; ++x)
      if (y == top || y == bottom || x == 1 || x + 2 == width) g.px[y * width + x] = 1;
  return g;
}

void put16(std::vector<u8>& b, u32 at, u32 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}
void put32(std::vector<u8>& b, u32 at, u32 v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
}  // namespace

int main(int argc, char** argv) {
  u32 version = 3;
  std::string face;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version" && i + 1 < argc) {
      version = static_cast<u32>(std::atoi(argv[++i]));
    } else if (a == "--name" && i + 1 < argc) {
      face = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 3 || (version != 2 && version != 3))
    return fail("usage: mkfonts [--version 2|3] [--name FACE] OUT.fnt FONT.ttf PIXELS");
  u32 pixels = static_cast<u32>(std::atoi(args[2].c_str()));
  if (pixels < 6 || pixels > 96) return fail("PIXELS must be 6 to 96");

  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return fail("FreeType does not start");
  FT_Face ft;
  if (FT_New_Face(lib, args[1].c_str(), 0, &ft)) return fail("cannot open " + args[1]);
  if (FT_Set_Pixel_Sizes(ft, 0, pixels)) return fail("cannot set the size");
  if (face.empty()) face = std::string(ft->family_name ? ft->family_name : "Font");

  u32 ascent = static_cast<u32>((ft->size->metrics.ascender + 63) >> 6);
  u32 descent = static_cast<u32>(((-ft->size->metrics.descender) + 63) >> 6);
  u32 height = ascent + descent;
  bool bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;

  // Rasters of every character, then the fixed widths.
  std::vector<Raster> ras(kLast + 1);
  std::vector<bool> have(kLast + 1, false);
  for (u32 c = kFirst; c <= kLast; ++c) {
    if (c == 0x7F || c == 0x80 || (c >= 0x91 && c <= 0x9F) || c == 0xA0) continue;
    have[c] = render(ft, CodePage::toUnicode(static_cast<u8>(c)), &ras[c]);
    if (!have[c]) return fail("the font lacks the character of byte " + std::to_string(c));
  }
  i32 digit = 0;
  for (u32 c = '0'; c <= '9'; ++c) digit = std::max(digit, ras[c].advance);
  i32 sep = std::max(ras['.'].advance, ras[','].advance);
  if (sep >= digit) sep = digit / 2;
  i32 blank = digit - sep;
  if (blank < 1 || sep < 1) return fail("the digits are too narrow for the width rules");
  Raster capH;
  render(ft, 'H', &capH);

  std::vector<Glyph> glyphs(kLast + 1);
  for (u32 c = kFirst; c <= kLast; ++c) {
    const Raster& r = ras[c];
    if (c == 0x80) {
      glyphs[c] = place(Raster(), 1, 0, ascent, height);
    } else if (c == 0xA0) {
      glyphs[c] = place(Raster(), static_cast<u32>(sep), 0, ascent, height);
    } else if (c == ' ') {
      glyphs[c] = place(r, static_cast<u32>(blank), 0, ascent, height);
    } else if (c == 0x7F || (c >= 0x91 && c <= 0x9F)) {
      glyphs[c] = box(static_cast<u32>(digit), ascent, height, capH.rows);
    } else if (isDigitClass(c) || isSeparator(c)) {
      i32 w = isDigitClass(c) ? digit : sep;
      i32 xoff = (w - static_cast<i32>(r.w)) / 2;
      if (isDigitClass(c) && r.advance == digit) xoff = r.left;  // keep the font's own place
      glyphs[c] = place(r, static_cast<u32>(w), xoff, ascent, height);
    } else {
      i32 shift = r.left < 0 ? -r.left : 0;
      i32 w = std::max(r.advance, r.left + static_cast<i32>(r.w)) + shift;
      if (w < 1) w = 1;
      glyphs[c] = place(r, static_cast<u32>(w), r.left + shift, ascent, height);
    }
    if (glyphs[c].width > 255) return fail("a glyph is wider than 255 pixels");
  }

  // The rules the list columns rely on.
  for (u32 c = '0'; c <= '9'; ++c)
    if (glyphs[c].width != static_cast<u32>(digit)) return fail("digits differ in width");
  if (glyphs[0x80].width != 1) return fail("0x80 is not 1 pixel wide");
  if (glyphs[' '].width + glyphs[0xA0].width != static_cast<u32>(digit))
    return fail("blank + 0xA0 is not a digit wide");
  if (glyphs['.'].width != glyphs[0xA0].width || glyphs[','].width != glyphs[0xA0].width)
    return fail("0xA0 is not as wide as the separators");

  // Layout of the file: header, table, glyph bits, face name.
  bool v3 = version == 3;
  u32 headerSize = v3 ? Fnt::kHeaderSize3 : Fnt::kHeaderSize2;
  u32 entrySize = v3 ? Fnt::kEntrySize3 : Fnt::kEntrySize2;
  u32 count = kLast - kFirst + 1;
  u32 bitsAt = headerSize + (count + 1) * entrySize;
  std::vector<u8> bits;
  std::vector<u32> offsets(kLast + 1);
  u32 widthBytes = 0, maxWidth = 0;
  for (u32 c = kFirst; c <= kLast; ++c) {
    const Glyph& g = glyphs[c];
    offsets[c] = bitsAt + static_cast<u32>(bits.size());
    u32 cols = (g.width + 7) / 8;
    widthBytes += cols;
    maxWidth = std::max(maxWidth, g.width);
    for (u32 col = 0; col < cols; ++col) {
      for (u32 y = 0; y < height; ++y) {
        u8 byte = 0;
        for (u32 bit = 0; bit < 8; ++bit) {
          u32 x = col * 8 + bit;
          if (x < g.width && g.px[y * g.width + x]) byte |= static_cast<u8>(0x80 >> bit);
        }
        bits.push_back(byte);
      }
    }
  }
  u32 faceAt = bitsAt + static_cast<u32>(bits.size());
  u32 size = faceAt + static_cast<u32>(face.size()) + 1;
  if (!v3 && size > 0xFFFF) return fail("the font is too large for version 2");
  std::vector<u8> out(size, 0);
  put16(out, Fnt::kVersion, v3 ? Fnt::kVersion3 : Fnt::kVersion2);
  put32(out, Fnt::kSize, size);
  std::string copyright = "Made by mkfonts from " + face;
  std::memcpy(out.data() + Fnt::kCopyright, copyright.data(), std::min<size_t>(59, copyright.size()));
  put16(out, Fnt::kType, 0);
  put16(out, Fnt::kPoints, (pixels * 72 + 48) / 96);
  put16(out, Fnt::kVertRes, 96);
  put16(out, Fnt::kHorizRes, 96);
  put16(out, Fnt::kAscent, ascent);
  put16(out, Fnt::kInternalLeading, height > pixels ? height - pixels : 0);
  put16(out, Fnt::kExternalLeading, 0);
  put16(out, Fnt::kWeight, bold ? 700 : 400);
  out[Fnt::kCharSet] = 0;
  put16(out, Fnt::kPixWidth, 0);
  put16(out, Fnt::kPixHeight, height);
  out[Fnt::kPitchAndFamily] = Fnt::kFamilySwiss | Fnt::kPitchVariable;
  put16(out, Fnt::kAvgWidth, glyphs['x'].width);
  put16(out, Fnt::kMaxWidth, maxWidth);
  out[Fnt::kFirstChar] = static_cast<u8>(kFirst);
  out[Fnt::kLastChar] = static_cast<u8>(kLast);
  out[Fnt::kDefaultChar] = static_cast<u8>('?' - kFirst);
  out[Fnt::kBreakChar] = static_cast<u8>(' ' - kFirst);
  put16(out, Fnt::kWidthBytes, (widthBytes + 1) & ~1u);
  put32(out, Fnt::kDevice, 0);
  put32(out, Fnt::kFace, faceAt);
  put32(out, Fnt::kBitsPointer, 0);
  put32(out, Fnt::kBitsOffset, bitsAt);
  if (v3) put32(out, Fnt::kFlags, Fnt::kFlagProportional);
  for (u32 i = 0; i <= count; ++i) {
    u32 c = i < count ? kFirst + i : ' ';  // the last entry stands for no character: a blank
    u32 at = headerSize + i * entrySize;
    put16(out, at, glyphs[c].width);
    if (v3) put32(out, at + 2, offsets[c]);
    else put16(out, at + 2, offsets[c]);
  }
  std::memcpy(out.data() + bitsAt, bits.data(), bits.size());
  std::memcpy(out.data() + faceAt, face.c_str(), face.size() + 1);

  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  FILE* f = std::fopen(args[0].c_str(), "wb");
  if (!f) return fail("cannot create " + args[0]);
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) return fail("cannot write " + args[0]);
  return 0;
}
