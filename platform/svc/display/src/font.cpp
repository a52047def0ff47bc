/*
 * Keeps a bitmap font in memory as one table entry per code of a fixed range, each pointing into a
 * shared byte array of packed rows. setGlyph appends rows and fills an entry. Measuring and
 * drawing both resolve codes through lookup, so a measured width agrees with the glyphs handed
 * out.
 */
#include "svc/display/font.h"

#include <cstring>

Ref<Font> Font::create(u32 height, u32 ascent, u8 first, u8 last, u8 defaultChar) {
  if (height == 0 || height > kMaxHeight || ascent > height || first > last) return nullptr;
  Ref<Font> f(new (std::nothrow) Font());
  if (!f) return nullptr;
  f->height_ = height;
  f->ascent_ = ascent;
  f->first_ = first;
  f->last_ = last;
  f->default_ = defaultChar;
  f->glyphs_.resize(static_cast<u32>(last - first) + 1);
  return f;
}

bool Font::setGlyph(u8 c, u32 width, const u8* rows) {
  if (c < first_ || c > last_ || width > kMaxWidth || (width && !rows)) return false;
  Glyph& g = glyphs_[c - first_];
  // Each row is padded to whole bytes: width 9 at height 3 takes 2 * 3 = 6 bytes.
  u32 bytes = (width + 7) / 8 * height_;
  g.present = true;
  g.width = width;
  // An offset, not a pointer, because bits_ may move as later glyphs are appended.
  g.offset = static_cast<u32>(bits_.size());
  bits_.insert(bits_.end(), rows, rows + bytes);
  return true;
}

const Font::Glyph* Font::lookup(u8 c) const {
  if (c >= first_ && c <= last_ && glyphs_[c - first_].present) return &glyphs_[c - first_];
  if (default_ >= first_ && default_ <= last_ && glyphs_[default_ - first_].present)
    return &glyphs_[default_ - first_];
  return nullptr;
}

u32 Font::charWidth(u8 c) const {
  const Glyph* g = lookup(c);
  return g ? g->width : 0;
}

u32 Font::width(const char* text, u32 len) const {
  u32 w = 0;
  for (u32 i = 0; i < len; ++i) w += charWidth(static_cast<u8>(text[i]));
  return w;
}

u32 Font::width(const Ref<String>& text) const {
  return text ? width(text->chars(), text->length()) : 0;
}

const u8* Font::glyph(u8 c, u32* width) const {
  const Glyph* g = lookup(c);
  if (!g) return nullptr;
  if (width) *width = g->width;
  return bits_.data() + g->offset;
}
