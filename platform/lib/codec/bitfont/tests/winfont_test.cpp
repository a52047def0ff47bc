/*
 * Checks the reader of FNT bitmap fonts against three built fonts, against FreeType's reading of
 * the same files and against files damaged on purpose. ourPixels() unpacks a glyph into one byte
 * per pixel, and expectFreeTypeAgrees() compares those pixels, the widths and the height with
 * FreeType's. Further tests check width rules, compare a version 2 file with a built font and draw
 * a sample image. The fonts and the mkfonts tool must be present in the build directory.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "basekit/codepage.h"
#include "basekit/embfile.h"
#include "basekit/sys.h"
#include "lib/codec/bitfont/fntformat.h"
#include "lib/codec/bitfont/winfont.h"
#include "svc/display/graphics.h"
#include "svc/display/png.h"

namespace {
const char* const kFonts[] = {"tvk_n7.fnt", "tvk_b7.fnt", "tvk_b13.fnt"};

std::string embPath(const char* name) {
  return std::string(TARVIK_BINARY_DIR) + "/emb/" + name;
}
std::string rootPath(const std::string& name) {
  return std::string(Settings::rootFolder()->chars()) + "/" + name;
}
std::vector<u8> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Our glyph of c as rows of 0/1.
std::vector<u8> ourPixels(const Font& f, u8 c, u32* width) {
  // glyph() sets *width, so it has to run before the result is sized. Rows are padded to whole
  // bytes with the leftmost pixel in the top bit: at width 11 a row takes 2 bytes, and x = 9 is
  // bit 6 of the second.
  const u8* rows = f.glyph(c, width);
  std::vector<u8> px(static_cast<size_t>(*width) * f.height());
  u32 stride = (*width + 7) / 8;
  for (u32 y = 0; y < f.height(); ++y)
    for (u32 x = 0; x < *width; ++x) px[y * *width + x] = (rows[y * stride + x / 8] >> (7 - x % 8)) & 1;
  return px;
}

// Compares every glyph of the file as FreeType's own FNT driver reads it with ours.
void expectFreeTypeAgrees(const std::string& path, const Font& ours) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0) << path;
  ASSERT_EQ(face->num_fixed_sizes, 1);
  EXPECT_EQ(static_cast<u32>(face->available_sizes[0].height), ours.height());
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(face->available_sizes[0].height));
  // The counter is wider than a byte because lastChar() can be 0xFF: a u8 would wrap to 0 and the
  // loop would not end.
  for (u32 c = ours.firstChar(); c <= ours.lastChar(); ++c) {
    // FreeType's FNT driver numbers glyphs from dfFirstChar, after a glyph 0 of its own.
    FT_UInt index = c - ours.firstChar() + 1;
    ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_RENDER), 0) << c;
    FT_Bitmap& bm = face->glyph->bitmap;
    u32 w = 0;
    std::vector<u8> mine = ourPixels(ours, static_cast<u8>(c), &w);
    EXPECT_EQ(bm.width, w) << "char " << c;
    // FreeType gives the advance in 64ths of a pixel, so 704 means 11 pixels.
    EXPECT_EQ(face->glyph->advance.x >> 6, static_cast<FT_Pos>(w)) << "char " << c;
    ASSERT_EQ(bm.rows, ours.height());
    // Differing widths are already reported above. The pixels are skipped then, because mine is
    // laid out in rows of w.
    for (u32 y = 0; y < bm.rows && bm.width == w; ++y)
      for (u32 x = 0; x < w; ++x)
        ASSERT_EQ((bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1, mine[y * w + x])
            << "char " << c << " at " << x << "," << y;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

Ref<String> utf8(const char* t) {
  return CodePage::fromUtf8(t, static_cast<u32>(std::string(t).size()));
}

// Stores v low byte first: 300 (0x012C) becomes 2C 01. Higher bits are dropped, and at + 1 must
// lie inside b.
void put16(std::vector<u8>& b, u32 at, u32 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}
}  // namespace

TEST(WinFont, TheFontsKeepTheWidthRulesOfTheListColumns) {
  for (const char* name : kFonts) {
    Ref<Font> f = WinFont::create(S(name));
    ASSERT_TRUE(f) << name;
    u32 digit = f->charWidth('0');
    for (u8 c = '0'; c <= '9'; ++c) EXPECT_EQ(f->charWidth(c), digit) << name << " " << c;
    EXPECT_EQ(f->charWidth(0x80), 1u) << name;
    // A space and an 0xA0 together fill exactly the place of one digit, and by the next two checks
    // an 0xA0 alone fills that of a point or a comma.
    EXPECT_EQ(f->charWidth(' ') + f->charWidth(0xA0), digit) << name;
    EXPECT_EQ(f->charWidth(0xA0), f->charWidth('.')) << name;
    EXPECT_EQ(f->charWidth(0xA0), f->charWidth(',')) << name;
    u32 w = 0;
    const u8* blank = f->glyph(0xA0, &w);
    for (u32 i = 0; i < (w + 7) / 8 * f->height(); ++i) EXPECT_EQ(blank[i], 0) << name;
    // Every byte of the code page from the blank up has a glyph of its own.
    for (u32 c = 0x20; c <= 0xFF; ++c) EXPECT_GT(f->charWidth(static_cast<u8>(c)), 0u) << c;
    EXPECT_EQ(f->firstChar(), 0x20);
    EXPECT_EQ(f->lastChar(), 0xFF);
  }
  Ref<Font> normal = WinFont::create(S("/emb/tvk_n7.fnt"));
  Ref<Font> large = WinFont::create(S("tvk_b13.fnt"));
  ASSERT_TRUE(normal && large);
  EXPECT_GT(large->height(), normal->height());
}

TEST(WinFont, FreeTypeReadsTheFontsAsWeDo) {
  for (const char* name : kFonts) {
    Ref<Font> f = WinFont::create(S(name));
    ASSERT_TRUE(f);
    expectFreeTypeAgrees(embPath(name), *f);
  }
}

TEST(WinFont, VersionTwoAndThreeFilesGiveTheSameFont) {
  std::string v2 = rootPath("v2.fnt");
  std::string cmd = std::string(TARVIK_BINARY_DIR) + "/bin/mkfonts --version 2 " + v2 +
                    " /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 11";
  // The comparison below holds only while tvk_n7.fnt is made from this same typeface and size.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<u8> two = readAll(v2);
  ASSERT_GT(two.size(), Fnt::kHeaderSize2);
  EXPECT_EQ(two[1], 2);
  Ref<Font> a = WinFont::parse(two.data(), static_cast<u32>(two.size()));
  Ref<Font> b = WinFont::create(S("tvk_n7.fnt"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->height(), b->height());
  EXPECT_EQ(a->ascent(), b->ascent());
  for (u32 c = 0x20; c <= 0xFF; ++c) {
    u32 wa = 0, wb = 0;
    EXPECT_EQ(ourPixels(*a, static_cast<u8>(c), &wa), ourPixels(*b, static_cast<u8>(c), &wb)) << c;
    EXPECT_EQ(wa, wb);
  }
  // FreeType opens the file by its path, so it is removed only after this check.
  expectFreeTypeAgrees(v2, *a);
  std::remove(v2.c_str());
}

TEST(WinFont, DamagedFilesGiveNoFont) {
  std::vector<u8> good = readAll(embPath("tvk_n7.fnt"));
  // The intact file must parse, or the refusals below would prove nothing about the damage.
  ASSERT_TRUE(WinFont::parse(good.data(), static_cast<u32>(good.size())));
  // The character table follows the version 3 header. An entry is a 2-byte width and a 4-byte
  // offset, so the edit at t sets the first width, and those at t + 2 and t + 4 set its offset to
  // 0x7FFFFFFF.
  u32 table = Fnt::kHeaderSize3;
  struct Case {
    const char* what;
    void (*edit)(std::vector<u8>&, u32 table);
  } cases[] = {
      {"version 1", [](std::vector<u8>& b, u32) { put16(b, Fnt::kVersion, 0x0100); }},
      {"vector font", [](std::vector<u8>& b, u32) { put16(b, Fnt::kType, 1); }},
      {"height 0", [](std::vector<u8>& b, u32) { put16(b, Fnt::kPixHeight, 0); }},
      {"height 300", [](std::vector<u8>& b, u32) { put16(b, Fnt::kPixHeight, 300); }},
      {"first after last", [](std::vector<u8>& b, u32) { b[Fnt::kFirstChar] = 0xFF; b[Fnt::kLastChar] = 0x20; }},
      {"glyph past the end", [](std::vector<u8>& b, u32 t) { put16(b, t + 2, 0xFFFF); put16(b, t + 4, 0x7FFF); }},
      {"glyph too wide", [](std::vector<u8>& b, u32 t) { put16(b, t, 256); }},
      {"table past the end", [](std::vector<u8>& b, u32) { b.resize(Fnt::kHeaderSize3 + 10); }},
      {"header cut", [](std::vector<u8>& b, u32) { b.resize(100); }},
      {"version 3 header cut", [](std::vector<u8>& b, u32) { b.resize(130); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so edits do not add up.
    std::vector<u8> bad = good;
    c.edit(bad, table);
    EXPECT_FALSE(WinFont::parse(bad.data(), static_cast<u32>(bad.size()))) << c.what;
  }
  EXPECT_FALSE(WinFont::parse(nullptr, 0));
  EXPECT_FALSE(WinFont::create(S("missing.fnt")));
  // Refused although the path would lead back to an existing font.
  EXPECT_FALSE(WinFont::create(S("/emb/../emb/tvk_n7.fnt")));
}

// Only the writing of the PNG is checked; the picture is left in the root folder to be looked at.
// Each font draws both lines, and y moves down by that font's height.
TEST(WinFont, SpecimenForTheEye) {
  Ref<Image> img = Image::create(400, 130);
  img->fill(0xFFFFFFFF);
  Graphics g(*img);
  i32 y = 4;
  Ref<String> lines[] = {
      S("Sichere Kopie: 1.234.567 MB  #1:2, #3:4  (0123456789)"),
      utf8("Łódź żółw ąę ÄÖÜ çã è Ćma Ńśź"),
  };
  for (const char* name : kFonts) {
    Ref<Font> f = WinFont::create(S(name));
    ASSERT_TRUE(f);
    for (const Ref<String>& l : lines) {
      g.text(f, l, 4, y, 0x000000);
      y += static_cast<i32>(f->height());
    }
  }
  EXPECT_TRUE(Png::write(*img, rootPath("font-specimen.png").c_str()));
}
