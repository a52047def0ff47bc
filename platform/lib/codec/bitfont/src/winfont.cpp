/*
 * Turns the bytes of an FNT file into a Font. WinFont::create fetches the bytes from the boot
 * image; parse then checks the header, the character table and each glyph, reading a part only
 * after its bounds are known to fit. Glyphs are rearranged from columns to rows before the font
 * takes them. A failed check ends in refuse, so a partly filled font is not handed out.
 */
#include "lib/codec/bitfont/winfont.h"

#include <string>
#include <vector>

#include "basekit/embfile.h"
#include "basekit/sys.h"
#include "lib/codec/bitfont/fntformat.h"

namespace {
// Putting the bytes together one by one works at odd offsets and on machines of either byte order.
u16 rd16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 rd32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

Ref<Font> refuse(const char* why) {
  Debug::out((std::string("font: ") + why + "\n").c_str());
  return nullptr;
}
}  // namespace

Ref<Font> WinFont::parse(const u8* b, u32 len) {
  // The version decides the header size but stands in the header itself, so the shorter size of
  // 118 bytes is checked first and the 148 bytes of version 3 once the version is known.
  if (!b || len < Fnt::kHeaderSize2) return refuse("too short for a header");
  u16 version = rd16(b + Fnt::kVersion);
  if (version != Fnt::kVersion2 && version != Fnt::kVersion3) return refuse("not version 2 or 3");
  bool v3 = version == Fnt::kVersion3;
  u32 tableAt = v3 ? Fnt::kHeaderSize3 : Fnt::kHeaderSize2;
  u32 entrySize = v3 ? Fnt::kEntrySize3 : Fnt::kEntrySize2;
  if (len < tableAt) return refuse("too short for a version 3 header");
  if (rd16(b + Fnt::kType) & 1) return refuse("a vector font");
  u32 height = rd16(b + Fnt::kPixHeight);
  u32 ascent = rd16(b + Fnt::kAscent);
  if (height == 0 || height > Font::kMaxHeight) return refuse("bad glyph height");
  if (ascent > height) ascent = height;
  u8 first = b[Fnt::kFirstChar], last = b[Fnt::kLastChar];
  if (first > last) return refuse("first character after the last");
  // Characters 32 to 255 make 224 entries; a full range makes 256, which would not fit a u8.
  u32 count = static_cast<u32>(last - first) + 1;
  // The table's last entry (count + 1) stands for no character and is not read.
  if (u64{tableAt} + u64{count} * entrySize > len) return refuse("character table past the end");
  // The file stores the default character relative to the first: 32 and 95 give 127. The sum can
  // pass 255, so it is kept in 32 bits, and one past the last character falls back to the first.
  u32 def = static_cast<u32>(first) + b[Fnt::kDefaultChar];
  Ref<Font> font = Font::create(height, ascent, first, last, def <= last ? static_cast<u8>(def) : first);
  if (!font) return refuse("no memory");
  std::vector<u8> rows;
  for (u32 i = 0; i < count; ++i) {
    const u8* e = b + tableAt + i * entrySize;
    u32 w = rd16(e);
    u32 at = v3 ? rd32(e + 2) : rd16(e + 2);
    if (w > Font::kMaxWidth) return refuse("glyph too wide");
    // Width 9 takes 16 / 8 = 2 columns, and the mask below then keeps only bit 7 of the second.
    // Width 0 takes none.
    u32 columns = (w + 7) / 8;
    // Added in 64 bits, because a large offset in version 3 could wrap round in 32 bits and pass
    // the check.
    if (u64{at} + u64{columns} * height > len) return refuse("glyph bits past the end");
    // Columns of 8 pixels in the file; rows in the font.
    rows.assign(static_cast<size_t>(columns) * height, 0);
    // With 2 columns and height 7, row 3 of column 1 is byte 1 * 7 + 3 = 10 in the file and byte 3
    // * 2 + 1 = 7 in rows.
    for (u32 c = 0; c < columns; ++c)
      for (u32 y = 0; y < height; ++y) rows[y * columns + c] = b[at + c * height + y];
    // Bits right of the width are not part of the glyph.
    if (w % 8)
      for (u32 y = 0; y < height; ++y)
        rows[y * columns + columns - 1] &= static_cast<u8>(0xFF << (8 - w % 8));
    if (!font->setGlyph(static_cast<u8>(first + i), w, rows.data())) return refuse("bad glyph");
  }
  return font;
}

Ref<Font> WinFont::create(const Ref<String>& name) {
  if (!name) return nullptr;
  Ref<String> n = name->startsWith("/emb/") ? name->substring(5) : name;
  Ref<EmbFile> f = n ? EmbFile::open(n) : nullptr;
  if (!f) {
    Debug::out((std::string("font: no file ") + name->chars() + "\n").c_str());
    return nullptr;
  }
  return parse(f->data(), f->size());
}
