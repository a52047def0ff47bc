/*
 * Compares the GIF decoder with a second, simple model of GIF composition. build() turns a text
 * description into a file with gifbuild, parseDump() reads back what gifbuild says the file holds,
 * and compose() paints the expected frames from that dump. Other tests cut or edit the bytes of
 * such files and check how decoding ends. Tests that lack the giflib command-line tools are
 * skipped, and working files go to the root folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/sys.h"
#include "lib/codec/gif/gifcodec.h"

namespace {
std::string rootPath(const std::string& name) {
  return std::string(Settings::rootFolder()->chars()) + "/" + name;
}

// Asks the shell whether it can find the command; exit status 0 means yes.
bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<u8> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Collects what the command writes to standard output. The result is empty when the command cannot
// be started, and its exit status is not looked at.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Builds a GIF from gifbuild's text form; empty when gifbuild fails.
std::vector<u8> build(const std::string& name, const std::string& text) {
  std::string txt = rootPath(name + ".txt"), gif = rootPath(name + ".gif");
  // The temporary stream is closed at the end of this statement, so the text is completely written
  // before gifbuild reads it.
  std::ofstream(txt) << text;
  if (std::system(("gifbuild " + txt + " > " + gif).c_str()) != 0) return {};
  return readAll(gif);
}

// One image as `gifbuild -d` dumps it. gifbuild writes (and dumps) the extension of an image
// block after that image, so in the file it precedes the next image, whose graphic control it
// is under GIF89a.
struct Dumped {
  int left = 0, top = 0, w = 0, h = 0;
  // Colour indexes row by row, w * h of them.
  std::vector<int> px;
  std::vector<u32> map;  // local colour map, empty for none
  int disposalAfter = 0, transparentAfter = -1, delayAfter = 0;
  bool gcbAfter = false;
};

struct Dump {
  int sw = 0, sh = 0;
  std::vector<u32> screenMap;
  std::vector<Dumped> images;
};

// Goes through the dump line by line with two pieces of state: map is the colour table that rgb
// lines are added to, and inGcb tells whether a graphics control block is open. An "end" line
// closes either.
Dump parseDump(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  std::vector<u32>* map = nullptr;
  bool inGcb = false;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string a, b;
    ls >> a;
    if (a.empty() || a[0] == '#') continue;
    if (a == "screen") {
      ls >> b;
      if (b == "width") ls >> d.sw;
      if (b == "height") ls >> d.sh;
      if (b == "map") map = &d.screenMap;
    } else if (a == "rgb" && map) {
      u32 r, g, bl;
      ls >> r >> g >> bl;
      // Full alpha is added so that the entries compare directly with Image pixels.
      map->push_back(0xFF000000u | (r << 16) | (g << 8) | bl);
    } else if (a == "end") {
      map = nullptr;
      inGcb = false;
    } else if (a == "image") {
      ls >> b;
      // The "#" line starts a new image, and all later lines apply to the last one, so it must
      // come before them.
      if (b == "#") d.images.emplace_back();
      Dumped& im = d.images.back();
      if (b == "left") ls >> im.left;
      if (b == "top") ls >> im.top;
      // This pointer leads into an element of d.images and would dangle if the vector grew. The
      // "end" line of the map clears it before the next image is added.
      if (b == "map") map = &im.map;
      if (b == "bits") {
        std::string by;
        ls >> im.w >> by >> im.h;
        // The pixel rows follow as raw lines, so they are taken here and not by the outer loop.
        // Each character is one index, '3' giving 3, which works for the digits only; a short line
        // is filled up with 0.
        for (int y = 0; y < im.h; ++y) {
          std::getline(in, line);
          for (int x = 0; x < im.w; ++x) im.px.push_back(x < static_cast<int>(line.size()) ? line[x] - '0' : 0);
        }
      }
    } else if (a == "graphics") {
      inGcb = true;
      d.images.back().gcbAfter = true;
    } else if (inGcb && a == "disposal") {
      // b swallows the word "mode" before the number, as it does "index" for the transparent
      // colour.
      ls >> b >> d.images.back().disposalAfter;
    } else if (inGcb && a == "delay") {
      ls >> d.images.back().delayAfter;
    } else if (inGcb && a == "transparent") {
      ls >> b >> d.images.back().transparentAfter;
    }
  }
  return d;
}

// The frames GIF89a asks for: a transparent screen; each image drawn through the graphic
// control that precedes it; its disposal applied before the next.
std::vector<std::vector<u32>> compose(const Dump& d, std::vector<u32>* delays) {
  std::vector<std::vector<u32>> frames;
  std::vector<u32> screen(static_cast<size_t>(d.sw) * d.sh, 0), before;
  // The control in force for the image being drawn. The first image has none; the end of the loop
  // loads the values that the dump lists after this image, ready for the next one.
  int disposal = 0, transparent = -1, delay = 0;
  for (size_t i = 0; i < d.images.size(); ++i) {
    const Dumped& im = d.images[i];
    const std::vector<u32>& map = im.map.empty() ? d.screenMap : im.map;
    // Kept before drawing, for disposal 3.
    before = screen;
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < im.w; ++x) {
        int sx = im.left + x, sy = im.top + y, v = im.px[static_cast<size_t>(y) * im.w + x];
        if (sx < 0 || sy < 0 || sx >= d.sw || sy >= d.sh || v == transparent) continue;
        // An index beyond the map overwrites the pixel with 0, whereas the transparent index above
        // leaves the pixel as it was.
        screen[static_cast<size_t>(sy) * d.sw + sx] = v < static_cast<int>(map.size()) ? map[v] : 0;
      }
    // The frame is recorded before its disposal, which shows only in the frame after it. A delay
    // of 5 hundredths is listed as 50 ms.
    frames.push_back(screen);
    delays->push_back(static_cast<u32>(delay) * 10);
    if (disposal == 2)
      for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
          int sx = im.left + x, sy = im.top + y;
          if (sx >= 0 && sy >= 0 && sx < d.sw && sy < d.sh) screen[static_cast<size_t>(sy) * d.sw + sx] = 0;
        }
    if (disposal == 3) screen = before;
    disposal = im.gcbAfter ? im.disposalAfter : 0;
    transparent = im.gcbAfter ? im.transparentAfter : -1;
    delay = im.gcbAfter ? im.delayAfter : 0;
  }
  return frames;
}

// File offsets of the image descriptors of a GIF, found by walking its blocks.
std::vector<size_t> imageStarts(const std::vector<u8>& g) {
  std::vector<size_t> at;
  if (g.size() < 13) return at;
  // The signature takes 6 bytes and the screen descriptor 7. Byte 10 tells whether a global colour
  // table follows and how large it is: size bits of 1 give 3 << 2 = 12 bytes, which is 4 colours.
  size_t i = 13;
  if (g[10] & 0x80) i += 3u << ((g[10] & 7) + 1);
  // Hops over sub-blocks, each a length byte and that many bytes, and answers the offset just
  // after the zero length that ends them.
  auto skipBlocks = [&](size_t k) {
    while (k < g.size() && g[k]) k += g[k] + 1u;
    return k + 1;
  };
  while (i < g.size()) {
    if (g[i] == 0x21) {
      // The extension introducer and its label take 2 bytes before the first sub-block.
      i = skipBlocks(i + 2);
    } else if (g[i] == 0x2C && i + 10 <= g.size()) {
      at.push_back(i);
      // The descriptor is 10 bytes long with its flags in the last one. A local colour table may
      // follow, then one byte for the code size, then the sub-blocks.
      size_t k = i + 10;
      if (g[i + 9] & 0x80) k += 3u << ((g[i + 9] & 7) + 1);
      i = skipBlocks(k + 1);
    } else {
      // The trailer byte, or anything unknown, ends the walk.
      break;
    }
  }
  return at;
}

// The letters stand for indexes 0 to 3 in the pixel rows of the descriptions: a is black, b red, c
// green and d blue.
const char kMap[] =
    "screen map\n\trgb 0 0 0 is a\n\trgb 255 0 0 is b\n\trgb 0 255 0 is c\n\trgb 0 0 255 is d\nend\n";

// Four frames on a 6 x 6 screen: disposal 1, 2 and 3, transparency, a frame that runs past the
// screen's edge, an interlaced frame and a frame with a colour map of its own.
std::string animationSpec() {
  return std::string("screen width 6\nscreen height 6\nscreen colors 4\nscreen background 0\n") +
         kMap +
         "image\nimage top 0\nimage left 0\nimage bits 6 by 6\n"
         "bbbbbb\nbccccb\nbcddcb\nbcddcb\nbccccb\nbbbbbb\n"
         "graphics control\n\tdisposal mode 1\n\tdelay 5\nend\n"
         "image\nimage top 1\nimage left 4\nimage bits 3 by 2\nddd\nadd\n"
         "graphics control\n\tdisposal mode 2\n\ttransparent index 0\n\tdelay 7\nend\n"
         "image\nimage interlaced\nimage top 0\nimage left 1\nimage bits 2 by 6\n"
         "ab\nba\nab\nba\nab\nba\n"
         "graphics control\n\tdisposal mode 3\n\ttransparent index 1\n\tdelay 9\nend\n"
         "image\nimage top 2\nimage left 2\n"
         "image map\n\trgb 10 20 30 is a\n\trgb 40 50 60 is b\nend\n"
         "image bits 2 by 2\nab\nba\n";
}
}  // namespace

TEST(Gif, AnimationsDecodeFrameByFrameAsGiflibsDumpSays) {
  if (!haveTool("gifbuild") || !haveTool("giftext")) GTEST_SKIP() << "giflib-tools missing";
  std::vector<u8> gif = build("anim", animationSpec());
  ASSERT_FALSE(gif.empty());
  std::string gifPath = rootPath("anim.gif");
  Dump dump = parseDump(run("gifbuild -d " + gifPath));
  ASSERT_EQ(dump.images.size(), 4u);
  std::string text = run("giftext " + gifPath);
  // giftext confirms that the file really has four images and an interlaced one, so the comparison
  // covers what the description asks for.
  EXPECT_NE(text.find("Image #4"), std::string::npos);
  EXPECT_EQ(text.find("Image #5"), std::string::npos);
  EXPECT_NE(text.find("Image is Interlaced"), std::string::npos);
  std::vector<u32> delays;
  std::vector<std::vector<u32>> want = compose(dump, &delays);

  Ref<ImageFilterInt> r =
      GifFilterFactory::openBytes(RemoteBitmapFactory::create(), gif.data(), static_cast<u32>(gif.size()));
  ASSERT_TRUE(r && r->read());
  EXPECT_EQ(r->width(), 6u);
  EXPECT_EQ(r->height(), 6u);
  // The first frame comes from read() and image(), the others from nextFrame(). The delay is asked
  // for after each step because it belongs to the frame just reached.
  std::vector<Ref<Image>> got{r->image()};
  std::vector<u32> gotDelays{r->delay()};
  while (r->hasNextFrame()) {
    got.push_back(r->nextFrame());
    gotDelays.push_back(r->delay());
  }
  EXPECT_FALSE(r->nextFrame());
  // The counts must match before the loop below indexes both lists.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(gotDelays, delays);
  for (size_t f = 0; f < got.size(); ++f) {
    ASSERT_TRUE(got[f]);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(got[f]->pixel(x, y), want[f][static_cast<size_t>(y) * 6 + x])
            << "frame " << f << " at " << x << "," << y;
  }
  // Frames are images of their own: changing one leaves the others.
  got[0]->setPixel(0, 0, 0xFF123456);
  EXPECT_NE(got[1]->pixel(0, 0), 0xFF123456u);
}

TEST(Gif, ASingleImageHasNoNextFrameAndFilesOfTheBootImageOpenByName) {
  if (!haveTool("gifbuild")) GTEST_SKIP() << "giflib-tools missing";
  std::vector<u8> gif = build("one", std::string("screen width 2\nscreen height 1\nscreen colors 4\n") +
                                         kMap + "image\nimage bits 2 by 1\nbd\n");
  ASSERT_FALSE(gif.empty());
  Ref<ImageFilterInt> r =
      GifFilterFactory::openBytes(RemoteBitmapFactory::create(), gif.data(), static_cast<u32>(gif.size()));
  ASSERT_TRUE(r->read());
  EXPECT_EQ(r->image()->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(r->image()->pixel(1, 0), 0xFF0000FFu);
  EXPECT_FALSE(r->hasNextFrame());
  Ref<ImageFilterFactoryInt> f = GifFilterFactory::create();
  // open() succeeds for a name that does not exist; the failure shows in read().
  Ref<ImageFilterInt> missing = f->open(RemoteBitmapFactory::create(), S("no-such.gif"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->read());
  EXPECT_FALSE(missing->image());
  Ref<ImageFilterInt> outside = f->open(RemoteBitmapFactory::create(), S("/emb/../x.gif"));
  EXPECT_FALSE(outside->read());
  EXPECT_FALSE(f->open(nullptr, S("x.gif")));
}

TEST(Gif, DamagedFilesGiveNoImageOrEndTheAnimationEarly) {
  if (!haveTool("gifbuild")) GTEST_SKIP() << "giflib-tools missing";
  std::vector<u8> gif = build("anim2", animationSpec());
  ASSERT_FALSE(gif.empty());
  Ref<BitmapFactoryInt> bf = RemoteBitmapFactory::create();
  // Garbage and a cut header.
  const u8 junk[] = "GIF89a\x01";
  // With the closing zero of the string this is 8 bytes, less than the 13 that the signature and
  // screen descriptor need. The next check cuts a real file to the same length.
  EXPECT_FALSE(GifFilterFactory::openBytes(bf, junk, sizeof junk)->read());
  EXPECT_FALSE(GifFilterFactory::openBytes(bf, gif.data(), 8)->read());
  // A logical screen beyond the image limits.
  std::vector<u8> huge = gif;
  // Bytes 6 and 7 are the screen width, low byte first, so it becomes 65535.
  huge[6] = 0xFF;
  huge[7] = 0xFF;
  EXPECT_FALSE(GifFilterFactory::openBytes(bf, huge.data(), static_cast<u32>(huge.size()))->read());
  // Cut inside the second frame: the first frame stays, the animation ends there.
  std::vector<size_t> starts = imageStarts(gif);
  ASSERT_EQ(starts.size(), 4u);
  size_t second = starts[1];
  // Twelve bytes keep the 10-byte descriptor, the code size and the first length byte, but none of
  // the pixel data.
  std::vector<u8> cut(gif.begin(), gif.begin() + static_cast<long>(second) + 12);
  Ref<ImageFilterInt> r = GifFilterFactory::openBytes(bf, cut.data(), static_cast<u32>(cut.size()));
  ASSERT_TRUE(r->read());
  EXPECT_EQ(r->image()->pixel(0, 0), 0xFFFF0000u);
  // hasNextFrame() still finds the second descriptor, and it is nextFrame() that answers null, so
  // the count stays at 1. The reader is closed by then, which the last check sees.
  u32 frames = 1;
  while (r->hasNextFrame() && r->nextFrame()) ++frames;
  EXPECT_EQ(frames, 1u);
  EXPECT_FALSE(r->hasNextFrame());
}

TEST(Gif, IndexesWithoutAColourAreTransparent) {
  if (!haveTool("gifbuild")) GTEST_SKIP() << "giflib-tools missing";
  // Pixels of 2 bits (indexes 0 and 3) over a colour table that is then cut to 2 colours.
  std::vector<u8> gif = build("short", std::string("screen width 2\nscreen height 1\nscreen colors 4\n") +
                                           kMap + "image\nimage bits 2 by 1\nad\n");
  ASSERT_GT(gif.size(), 25u);
  ASSERT_EQ(gif[10] & 0x87, 0x81);  // a global table of 4 colours
  // Size bits of 0 declare a table of 2 colours.
  gif[10] = static_cast<u8>(gif[10] & ~7);
  // The table starts at offset 13 with 3 bytes per colour. The first two end at 18, so bytes 19 to
  // 24, the colours 2 and 3, are taken out. Index 0 then still gives black, while index 3 has no
  // colour left.
  gif.erase(gif.begin() + 19, gif.begin() + 25);
  Ref<ImageFilterInt> r =
      GifFilterFactory::openBytes(RemoteBitmapFactory::create(), gif.data(), static_cast<u32>(gif.size()));
  ASSERT_TRUE(r->read());
  EXPECT_EQ(r->image()->pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(r->image()->pixel(1, 0), 0u);
}
