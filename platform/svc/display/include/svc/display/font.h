// A bitmap font: one-bit glyphs of one height, each with its own width (proportional fonts).
// Characters are bytes of the project code page (basekit/codepage.h). The codecs make fonts
// (WinFont reads the Windows FNT format); Graphics draws them.
//
// A font does not change once its codec has filled it, so any thread may read it.
#pragma once
#include <vector>

#include "basekit/string.h"

class Font : public Object {
 public:
  static constexpr u32 kMaxHeight = 255;
  static constexpr u32 kMaxWidth = 255;

  // An empty font for the characters first to last; a character outside that range, or one
  // without a glyph, is drawn as defaultChar (when that has a glyph) or not at all. Null for a
  // height of 0 or above kMaxHeight, ascent above height, or first above last.
  static Ref<Font> create(u32 height, u32 ascent, u8 first, u8 last, u8 defaultChar);

  u32 height() const { return height_; }
  // Rows from the top of a line to the base line.
  u32 ascent() const { return ascent_; }
  u8 firstChar() const { return first_; }
  u8 lastChar() const { return last_; }

  // Gives character c a glyph of the given width (up to kMaxWidth): height() rows of
  // (width + 7) / 8 bytes each, the leftmost pixel in the top bit of a row's first byte. False
  // when c is outside the range or the width too large. A width of 0 makes an empty glyph.
  bool setGlyph(u8 c, u32 width, const u8* rows);

  // The width c takes on a line (that of the default character when c has no glyph).
  u32 charWidth(u8 c) const;
  // The width of a text in pixels: the sum of its characters' widths.
  u32 width(const char* text, u32 len) const;
  u32 width(const Ref<String>& text) const;
  // The glyph drawn for c: its rows (see setGlyph) and width; null when none is drawn.
  const u8* glyph(u8 c, u32* width) const;

 private:
  Font() = default;
  struct Glyph {
    bool present = false;
    u32 width = 0;
    u32 offset = 0;  // into bits_
  };
  const Glyph* lookup(u8 c) const;

  u32 height_ = 0;
  u32 ascent_ = 0;
  u8 first_ = 0;
  u8 last_ = 0;
  u8 default_ = 0;
  std::vector<Glyph> glyphs_;
  std::vector<u8> bits_;
};
