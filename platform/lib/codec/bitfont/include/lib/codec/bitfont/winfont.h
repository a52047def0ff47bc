// lib.codec.bitfont: bitmap fonts in the Windows FNT format, versions 2 and 3 (fntformat.h),
// raster fonts only. The fonts of the boot image ("tvk_n7.fnt", "tvk_b7.fnt", "tvk_b13.fnt")
// are made at build time by the tool mkfonts.
//
// A font file is untrusted input: every field is checked before use (version, raster type,
// height, character range, the table and every glyph inside the file, widths within
// Font::kMaxWidth). A file that fails a check gives null and a line on the debug output.
//
// Thread: any; the answer is a new Font that nothing else holds.
#pragma once
#include "basekit/string.h"
#include "svc/display/font.h"

class WinFont {
 public:
  // The font in the boot image's file name ("/emb/NAME" or "NAME"); null when it is missing or
  // damaged.
  static Ref<Font> create(const Ref<String>& name);
  // The font in these bytes; null when they are not a valid raster FNT of version 2 or 3.
  static Ref<Font> parse(const u8* bytes, u32 len);
};
