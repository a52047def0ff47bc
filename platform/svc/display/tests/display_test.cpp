/*
 * Checks the display library without a window: colours, image limits, clipping, text, image
 * drawing, PNG files and the headless back end. Most tests draw into a tiny image and read single
 * pixels back, on both sides of an edge where clipping matters. The PNG test needs a writable root
 * folder, since it creates and removes a file there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "basekit/sys.h"
#include "svc/display/color.h"
#include "svc/display/font.h"
#include "svc/display/graphics.h"
#include "svc/display/png.h"
#include "svc/display/screen.h"

namespace {
std::string tempPath(const char* name) {
  return std::string(Settings::rootFolder()->chars()) + "/" + name;
}

// A font of height 3 with 'a' = 2 columns (left column set), 'b' empty of width 1.
Ref<Font> tinyFont() {
  // 'c' is the default character but gets no glyph, so that lookups that fail even after the
  // fallback can be tested.
  Ref<Font> f = Font::create(3, 2, 'a', 'c', 'c');
  const u8 a[3] = {0x80, 0x80, 0x80};
  f->setGlyph('a', 2, a);
  // Shares the rows of 'a', so the single column of 'b' is set as well; the text test finds it at
  // x = 3.
  f->setGlyph('b', 1, a);
  return f;
}
}  // namespace

TEST(Display, ColorRgbPacksTheThreeBytes) {
  EXPECT_EQ(Color::rgb(0x12, 0x34, 0x56), 0x123456u);
  // Only the low 8 bits of a component count: 0x1FF packs as 0xFF.
  EXPECT_EQ(Color::rgb(0x1FF, 0, 0), 0xFF0000u);
  EXPECT_EQ(Color::pixel(0xABCDEF), 0xFFABCDEFu);
}

TEST(Display, ImagesRefuseSizesBeyondTheLimits) {
  EXPECT_FALSE(Image::create(0, 10));
  EXPECT_FALSE(Image::create(Image::kMaxSide + 1, 1));
  // Each side is allowed on its own; the pixel count is what refuses this one.
  EXPECT_FALSE(Image::create(Image::kMaxSide, Image::kMaxSide));
  Ref<Image> i = RemoteBitmapFactory::create()->createBitmap(3, 2);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->pixel(2, 1), 0u);
  EXPECT_EQ(i->pixel(3, 1), 0u);  // outside reads as transparent
  i->setPixel(5, 5, 1);           // outside writes nothing
}

TEST(Display, GraphicsClipsToItsAreaAndOutlinesTheInsideOfARect) {
  Ref<Image> img = Image::create(8, 8);
  Graphics g(*img);
  g.fill(Rect(0, 0, 8, 8), 0x000000);
  // Covers pixels 2 to 5 in both directions, hence the checks at 1 and 6 just outside and at 2 and
  // 5 just inside.
  Graphics a = g.area(Rect(2, 2, 4, 4));
  a.fill(Rect(-5, -5, 100, 100), 0xFFFFFF);
  EXPECT_EQ(img->pixel(1, 1), 0xFF000000u);
  EXPECT_EQ(img->pixel(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(img->pixel(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(img->pixel(6, 6), 0xFF000000u);
  a.outline(Rect(0, 0, 4, 4), 0x0000FF);
  EXPECT_EQ(img->pixel(2, 2), 0xFF0000FFu);
  EXPECT_EQ(img->pixel(5, 5), 0xFF0000FFu);
  EXPECT_EQ(img->pixel(3, 3), 0xFFFFFFFFu);
  // The clip is reported in the area's own coordinates, so it starts at 0, not at 2.
  EXPECT_EQ(a.clip(), Rect(0, 0, 4, 4));
}

TEST(Display, TextDrawsGlyphsAndAdvancesByTheirWidths) {
  Ref<Font> f = tinyFont();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width(S("ab")), 3u);
  EXPECT_EQ(f->charWidth('z'), 0u);  // the default 'c' has no glyph either
  // Refused on two counts: 'd' lies beyond the last code 'c', and a width of 1 needs rows.
  EXPECT_FALSE(f->setGlyph('d', 1, nullptr));
  Ref<Image> img = Image::create(6, 3);
  Graphics g(*img);
  // The glyphs start at x = 1, 3 and 4, and the returned pen position is 1 + 2 + 1 + 2 = 6.
  EXPECT_EQ(g.text(f, S("aba"), 1, 0, 0x00FF00), 6);
  EXPECT_EQ(img->pixel(1, 0), 0xFF00FF00u);
  // The second column of 'a' is clear, and text leaves the background untouched there.
  EXPECT_EQ(img->pixel(2, 0), 0u);
  EXPECT_EQ(img->pixel(3, 2), 0xFF00FF00u);
  EXPECT_EQ(img->pixel(4, 1), 0xFF00FF00u);
}

TEST(Display, ImagesDrawWithoutTheirTransparentPixels) {
  Ref<Image> src = Image::create(2, 1);
  // The second source pixel keeps alpha 0 from create, so the black below it must survive.
  src->setPixel(0, 0, 0xFF112233);
  Ref<Image> dst = Image::create(3, 1);
  dst->fill(0xFF000000);
  Graphics g(*dst);
  g.image(*src, 1, 0);
  EXPECT_EQ(dst->pixel(1, 0), 0xFF112233u);
  EXPECT_EQ(dst->pixel(2, 0), 0xFF000000u);
}

TEST(Display, PngRoundTripKeepsThePixels) {
  Ref<Image> img = Image::create(5, 4);
  // Red varies with x and green with y, so swapped channels or misplaced rows would show. The
  // pixels are opaque because write drops alpha and read then fills in 0xFF.
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 5; ++x) img->setPixel(x, y, Color::pixel(Color::rgb(x * 50, y * 60, 7)));
  std::string p = tempPath("roundtrip.png");
  ASSERT_TRUE(Png::write(*img, p.c_str()));
  Ref<Image> back = Png::read(p.c_str());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->samePixels(*img));
  std::remove(p.c_str());
  EXPECT_FALSE(Png::read(p.c_str()));
  FILE* f = std::fopen(p.c_str(), "wb");
  // The signature is valid but the chunks are not, so libpng itself has to report the error.
  std::fputs("\x89PNG\r\n\x1a\nnot really", f);
  std::fclose(f);
  EXPECT_FALSE(Png::read(p.c_str()));
  std::remove(p.c_str());
}

TEST(Display, HeadlessKeepsTheLastFrameAndHandsOverInjectedInput) {
  Ref<HeadlessDisplay> d = HeadlessDisplay::create();
  ASSERT_TRUE(d->open(Screen::kWidth, Screen::kHeight));
  EXPECT_FALSE(d->lastFrame());
  Ref<Image> frame = Image::create(4, 4);
  frame->fill(0xFF102030);
  d->present(*frame);
  // Changing the source after present shows that the display kept its own copy.
  frame->fill(0);
  ASSERT_TRUE(d->lastFrame());
  EXPECT_EQ(d->lastFrame()->pixel(3, 3), 0xFF102030u);
  EXPECT_EQ(d->frameCount(), 1u);
  RawInput in;
  in.kind = RawInput::kKeyDown;
  in.code = 0x47;
  d->inject(in);
  std::vector<RawInput> got;
  d->wait(1000000000ull, got);  // returns at once: input is there
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 0x47u);
  // The wake comes before the wait and must be remembered.
  d->wake();
  got.clear();
  d->wait(1000000000ull, got);  // returns at once: woken
  EXPECT_TRUE(got.empty());
}
