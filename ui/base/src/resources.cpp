/*
 * Loads the pictures, animations, fonts and texts of the user interface and hands them out by
 * name. loadResources walks kResources, loads into local storage by kind and swaps the result into
 * the globals under gLock. gLoaded has the same order as kResources, which is how find gets from a
 * name to its slot. The lookups return null for an unknown name, for one of another kind and for
 * anything asked before loading, while uiText falls back to a placeholder text. Files can also be
 * read directly, past the table, with loadImage, loadAnimation and readTextFile.
 */
#include "ui/base/resources.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "basekit/embfile.h"
#include "basekit/strm.h"
#include "basekit/sys.h"
#include "disk/tokenizer.h"
#include "lib/codec/bitfont/winfont.h"
#include "lib/codec/gif/gifcodec.h"
#include "textio/charreader.h"

namespace {

// Chooses the loader in loadResources and with it the field of Loaded that gets set; the texts go
// to gTexts instead.
enum class Kind { kImage, kAnimation, kFont, kTexts };

struct Resource {
  const char* name;
  Kind kind;
};

// Every resource in the order of loading.
constexpr Resource kResources[] = {
    {kLogoImage, Kind::kImage},
    {"tvk_n7.fnt", Kind::kFont},
    {"tvk_b7.fnt", Kind::kFont},
    {"tvk_b13.fnt", Kind::kFont},
    {"opticon.gif", Kind::kImage},
    {"opticonbig.gif", Kind::kImage},
    {"cycle32.gif", Kind::kImage},
    {"harddisk16.gif", Kind::kImage},
    {"harddisk32.gif", Kind::kImage},
    {"harddisk64x51.gif", Kind::kImage},
    {"harddisk.mult.64x51.gif", Kind::kImage},
    {"grayharddisk64x51.gif", Kind::kImage},
    {"harddisk64x51mouse.gif", Kind::kImage},
    {"image16.gif", Kind::kImage},
    {"image32.gif", Kind::kImage},
    {"image64x51.gif", Kind::kImage},
    {"grayimage64x51.gif", Kind::kImage},
    {"image64x51mouse.gif", Kind::kImage},
    {"partition16.gif", Kind::kImage},
    {"partition32.gif", Kind::kImage},
    {"partition64x51.gif", Kind::kImage},
    {"partition.mult.64x51.gif", Kind::kImage},
    {"graypartition64x51.gif", Kind::kImage},
    {"partition64x51mouse.gif", Kind::kImage},
    {"bthelp.gif", Kind::kImage},
    {"bthelp-m.gif", Kind::kImage},
    {"bthelp-mp.gif", Kind::kImage},
    {"bthelp-p.gif", Kind::kImage},
    {"btclose.gif", Kind::kImage},
    {"btclose-m.gif", Kind::kImage},
    {"btclose-mp.gif", Kind::kImage},
    {"btclose-p.gif", Kind::kImage},
    {"btspeedtest.gif", Kind::kImage},
    {"tarvik.lumoraon.gif", Kind::kImage},
    {"tarvik.lumoraoff.gif", Kind::kImage},
    {"tarvik.lumoradisabled.gif", Kind::kImage},
    {"run.gif", Kind::kAnimation},
    {"tarvik.icon.16.aura.gif", Kind::kImage},
    {"tarvik.sheep.ani.gif", Kind::kAnimation},
    {"tarvik.i18n.txt", Kind::kTexts},
    {"arrow_dd.gif", Kind::kImage},
    {"arrow_dp.gif", Kind::kImage},
    {"arrow_di.gif", Kind::kImage},
    {"arrow_pd.gif", Kind::kImage},
    {"arrow_pp.gif", Kind::kImage},
    {"arrow_pi.gif", Kind::kImage},
    {"arrow_id.gif", Kind::kImage},
    {"arrow_ip.gif", Kind::kImage},
    {"format16.gif", Kind::kImage},
};
constexpr size_t kResourceCount = sizeof kResources / sizeof kResources[0];

struct Loaded {
  Ref<Image> image;
  Ref<TVector<Ref<Image>>> animation;
  Ref<Font> font;
};

// The globals: set by loadResources, read by everybody. The lock only guards a reload (tests);
// the program loads once before any window reads them.
std::mutex gLock;
std::vector<Loaded> gLoaded;
Ref<TextTable> gTexts;

// The returned reader has already read its first frame, so callers can take image() at once. A
// failed open and a failed read both give null.
Ref<ImageFilterInt> openGif(const Ref<String>& name) {
  Ref<ImageFilterFactoryInt> gifs = GifFilterFactory::create();
  Ref<BitmapFactoryInt> bitmaps = RemoteBitmapFactory::create();
  if (!gifs || !bitmaps || !name) return nullptr;
  Ref<ImageFilterInt> reader = gifs->open(bitmaps, name);
  if (!reader || !reader->read()) return nullptr;
  return reader;
}

// The caller must hold gLock, and the pointer is good just as long: a reload swaps the vector it
// points into. The bound on gLoaded.size() makes the lookup return null before the first load.
const Loaded* find(const char* name) {
  for (size_t i = 0; i < kResourceCount && i < gLoaded.size(); ++i)
    if (std::strcmp(kResources[i].name, name) == 0) return &gLoaded[i];
  return nullptr;
}

}  // namespace

Ref<String> uiLanguage() { return Settings::get("TARVIK_LANGUAGE", "de"); }

Ref<Image> loadImage(const Ref<String>& name) {
  Ref<ImageFilterInt> reader = openGif(name);
  return reader ? reader->image() : nullptr;
}

Ref<TVector<Ref<Image>>> loadAnimation(const Ref<String>& name) {
  Ref<TVector<Ref<Image>>> frames = TVector<Ref<Image>>::create();
  Ref<ImageFilterInt> reader = openGif(name);
  // A GIF that cannot be opened gives an empty list, not null.
  if (!frames || !reader) return frames;
  if (Ref<Image> first = reader->image()) frames->append(first);
  while (reader->hasNextFrame()) {
    Ref<Image> next = reader->nextFrame();
    // A frame that cannot be read ends the animation but keeps the frames read so far.
    if (!next) break;
    frames->append(next);
  }
  return frames;
}

Ref<TVector<Ref<String>>> readTextFile(const Ref<String>& name) {
  Ref<TVector<Ref<String>>> lines = TVector<Ref<String>>::create();
  Ref<EmbFile> file = name ? EmbFile::open(name) : nullptr;
  if (!lines || !file) return lines;
  Ref<CharReader> reader = CharReader::create(MemInStrm::create(file->data(), file->size()));
  if (!reader) return lines;
  // The reader ends a line at a carriage return (and takes the line feed after it); the files of
  // the boot image may end their lines with a line feed alone, so each line is split there too.
  while (Ref<String> line = reader->readLine()) {
    // Appended directly, so a blank line stays an entry of its own without going through the
    // tokenizer.
    if (line->length() == 0) {
      lines->append(line);
      continue;
    }
    Ref<StringTokenizer> parts = StringTokenizer::create(line);
    while (Ref<String> part = StringTokenizer::next(parts, '\n')) lines->append(part);
  }
  return lines;
}

bool loadResources() {
  std::vector<Loaded> loaded(kResourceCount);
  Ref<TextTable> texts;
  for (size_t i = 0; i < kResourceCount; ++i) {
    Ref<String> name = S(kResources[i].name);
    switch (kResources[i].kind) {
      case Kind::kImage:
        loaded[i].image = loadImage(name);
        break;
      case Kind::kAnimation:
        loaded[i].animation = loadAnimation(name);
        break;
      case Kind::kFont:
        loaded[i].font = WinFont::create(name);
        break;
      case Kind::kTexts:
        texts = TextTable::create(name, uiLanguage());
        break;
    }
  }
  // Taken after the loading, so readers wait just for the swap. The lock is declared after loaded
  // and is therefore released before the previous set, now held by loaded, is destroyed.
  std::lock_guard<std::mutex> hold(gLock);
  gLoaded.swap(loaded);
  gTexts = texts;
  // A resource that failed to load shows as a null from its lookup, not in this result.
  return true;
}

Ref<Image> resourceImage(const char* name) {
  std::lock_guard<std::mutex> hold(gLock);
  const Loaded* r = name ? find(name) : nullptr;
  // Copies the Ref while the lock is held, so the picture outlives a reload that drops the table's
  // own.
  return r ? r->image : nullptr;
}

Ref<TVector<Ref<Image>>> resourceAnimation(const char* name) {
  std::lock_guard<std::mutex> hold(gLock);
  const Loaded* r = name ? find(name) : nullptr;
  return r ? r->animation : nullptr;
}

Ref<Font> resourceFont(const char* name) {
  std::lock_guard<std::mutex> hold(gLock);
  const Loaded* r = name ? find(name) : nullptr;
  return r ? r->font : nullptr;
}

Ref<Font> fontNormal() { return resourceFont("tvk_n7.fnt"); }
Ref<Font> fontBold() { return resourceFont("tvk_b7.fnt"); }
Ref<Font> fontLarge() { return resourceFont("tvk_b13.fnt"); }

Ref<TextTable> textTable() {
  std::lock_guard<std::mutex> hold(gLock);
  // Before loading, a table without a file takes its place: its get answers "<undefined>" for
  // every id. It stays until loadResources replaces it.
  if (!gTexts) gTexts = TextTable::create(Ref<IniFile>(), S("en"));
  return gTexts;
}

Ref<String> uiText(u32 id) {
  Ref<TextTable> t = textTable();
  return t ? t->get(id) : S("<undefined>");
}
