// The loaders and the resource globals: every picture, animation and font of the program loads,
// in the sizes the screens lay out; missing and damaged files give nothing, never a crash.
#include <gtest/gtest.h>

#include "ui/base/resources.h"
#include "ui/text_ids.h"
#include "uitest.h"

using uitest::str;

namespace {

// Each test begins and ends with a reload of the resource globals in English, because the tests
// change process-wide state: the language variable, the folder the files are read from, and the
// tables built from both. The first test holds the globals against literal sizes and counts, the
// second reloads them in several languages, and the third calls the loaders directly on a folder
// of its own and reloads the globals from it at the end.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override { uitest::useLanguage("en"); }
  // The locals of the test body are gone by now, so an EmbFolder has already put TARVIK_EMB back
  // and this reload reads the former folder again. Without it the nearly empty globals of the last
  // test would stay behind.
  void TearDown() override { uitest::useLanguage("en"); }
};

TEST_F(Resources, EveryResourceLoads) {
  struct Picture {
    const char* name;
    u32 w, h;
  } pictures[] = {
      {"tarvik.logo.gif", 200, 40},       {"opticon.gif", 16, 16},          {"opticonbig.gif", 32, 32},
      {"cycle32.gif", 32, 32},            {"harddisk16.gif", 16, 16},       {"harddisk32.gif", 32, 32},
      {"harddisk64x51.gif", 64, 51},      {"harddisk.mult.64x51.gif", 64, 51}, {"grayharddisk64x51.gif", 64, 51},
      {"harddisk64x51mouse.gif", 64, 51}, {"image16.gif", 16, 16},          {"image32.gif", 32, 32},
      {"image64x51.gif", 64, 51},         {"grayimage64x51.gif", 64, 51},   {"image64x51mouse.gif", 64, 51},
      {"partition16.gif", 16, 16},        {"partition32.gif", 32, 32},      {"partition64x51.gif", 64, 51},
      {"partition.mult.64x51.gif", 64, 51}, {"graypartition64x51.gif", 64, 51}, {"partition64x51mouse.gif", 64, 51},
      {"bthelp.gif", 24, 24},             {"bthelp-m.gif", 24, 24},         {"bthelp-mp.gif", 24, 24},
      {"bthelp-p.gif", 24, 24},           {"btclose.gif", 24, 24},          {"btclose-m.gif", 24, 24},
      {"btclose-mp.gif", 24, 24},         {"btclose-p.gif", 24, 24},        {"btspeedtest.gif", 20, 20},
      {"tarvik.lumoraon.gif", 32, 32},    {"tarvik.lumoraoff.gif", 32, 32}, {"tarvik.lumoradisabled.gif", 32, 32},
      {"tarvik.icon.16.aura.gif", 16, 16}, {"arrow_dd.gif", 96, 183},       {"arrow_dp.gif", 96, 183},
      {"arrow_di.gif", 96, 183},          {"arrow_pd.gif", 96, 183},        {"arrow_pp.gif", 96, 183},
      {"arrow_pi.gif", 96, 183},          {"arrow_id.gif", 96, 183},        {"arrow_ip.gif", 96, 183},
      {"format16.gif", 16, 16},
  };
  for (const Picture& p : pictures) {
    Ref<Image> img = resourceImage(p.name);
    // A missing picture ends the test here, since the next lines dereference it; a wrong size only
    // reports, so one run shows all wrong sizes.
    ASSERT_TRUE(img) << p.name;
    EXPECT_EQ(img->width(), p.w) << p.name;
    EXPECT_EQ(img->height(), p.h) << p.name;
  }
  Ref<TVector<Ref<Image>>> run = resourceAnimation("run.gif"), sheep = resourceAnimation("tarvik.sheep.ani.gif");
  ASSERT_TRUE(run);
  ASSERT_TRUE(sheep);
  EXPECT_EQ(run->count(), 8u);
  EXPECT_EQ(sheep->count(), 4u);
  EXPECT_EQ(sheep->get(0)->width(), 48u);
  // Compares pixels, because a decoder that repeated the first frame would still give the right
  // count.
  EXPECT_FALSE(run->get(0)->samePixels(*run->get(1))) << "the frames differ";
  for (const char* f : {"tvk_n7.fnt", "tvk_b7.fnt", "tvk_b13.fnt"}) EXPECT_TRUE(resourceFont(f)) << f;
  EXPECT_TRUE(fontNormal() == resourceFont("tvk_n7.fnt"));
  EXPECT_TRUE(fontBold() == resourceFont("tvk_b7.fnt"));
  EXPECT_TRUE(fontLarge() == resourceFont("tvk_b13.fnt"));
  EXPECT_GT(fontLarge()->height(), fontNormal()->height());
  EXPECT_TRUE(resourceImage("no-such.gif").isNull());
  // The globals keep pictures and animations apart: a name answers in one lookup and is null in
  // the other. The bare loader is more lenient, as loadAnimation turns a still picture into one
  // frame.
  EXPECT_TRUE(resourceImage("run.gif").isNull()) << "an animation is no picture";
  EXPECT_TRUE(resourceAnimation("harddisk32.gif").isNull());
  // A text id is a position in the table, so the table and the generated constants must have the
  // same length.
  EXPECT_EQ(textTable()->count(), TextId::kCount);
}

TEST_F(Resources, TheLanguageTableFollowsTheSettingAtLoading) {
  // Kept for two opposite checks: the German text must differ from it, and the text of an unknown
  // language must equal it.
  std::string en = str(uiText(TextId::kWizardBack));
  uitest::useLanguage("de");
  EXPECT_EQ(str(uiText(TextId::kWizardBack)), uitest::cp("< Zurück"));
  EXPECT_NE(str(uiText(TextId::kWizardBack)), en);
  uitest::useLanguage("pl");
  EXPECT_EQ(str(uiText(TextId::kFormatGroupSeparator)), "\xA0");
  ::unsetenv("TARVIK_LANGUAGE");
  EXPECT_EQ(str(uiLanguage()), "de") << "the default language";
  // uiLanguage has just answered without a reload, but the text table is built while loading, so
  // the reload has to come before the text is read.
  loadResources();
  EXPECT_EQ(str(uiText(TextId::kWizardBack)), uitest::cp("< Zurück"));
  uitest::useLanguage("fr");
  EXPECT_EQ(str(uiText(TextId::kWizardBack)), en) << "an unknown language reads English";
}

using uitest::EmbFolder;

TEST_F(Resources, LoadersOfMissingAndDamagedFiles) {
  EmbFolder emb;
  emb.copyFrom("harddisk16.gif");
  emb.copyFrom("run.gif");
  emb.write("damaged.gif", "GIF89a\x10\x00\x10\x00 this is no picture");
  emb.write("lines.txt", "first\r\nsecond\n\nlast");
  emb.write("empty.txt", "");
  EXPECT_TRUE(loadImage(S("harddisk16.gif")));
  EXPECT_TRUE(loadImage(S("missing.gif")).isNull());
  EXPECT_TRUE(loadImage(S("damaged.gif")).isNull());
  EXPECT_TRUE(loadImage(nullptr).isNull());
  EXPECT_TRUE(loadImage(S("../emb/harddisk16.gif")).isNull()) << "only files of the folder itself";
  Ref<TVector<Ref<Image>>> one = loadAnimation(S("harddisk16.gif"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->count(), 1u) << "a picture of one frame is an animation of one frame";
  EXPECT_EQ(loadAnimation(S("run.gif"))->count(), 8u);
  // A failed animation is an empty vector, while a failed picture is a null reference; count() can
  // therefore be called here without a null check.
  EXPECT_EQ(loadAnimation(S("missing.gif"))->count(), 0u);
  EXPECT_EQ(loadAnimation(S("damaged.gif"))->count(), 0u);
  Ref<TVector<Ref<String>>> lines = readTextFile(S("lines.txt"));
  // The file mixes both line endings: the carriage return goes with its line feed, the blank line
  // counts as an empty text, and the last line counts without a line end, which makes four.
  ASSERT_EQ(lines->count(), 4u);
  EXPECT_EQ(str(lines->get(0)), "first");
  EXPECT_EQ(str(lines->get(1)), "second");
  EXPECT_EQ(str(lines->get(2)), "");
  EXPECT_EQ(str(lines->get(3)), "last");
  // No bytes means no lines, not one empty line.
  EXPECT_EQ(readTextFile(S("empty.txt"))->count(), 0u);
  EXPECT_EQ(readTextFile(S("missing.txt"))->count(), 0u);
  EXPECT_EQ(readTextFile(S("/etc/passwd"))->count(), 0u);
  // Without the boot image's files every resource is missing and the program goes on.
  EXPECT_TRUE(loadResources());
  // The folder holds two pictures, one damaged file and two text files, so fonts and the language
  // table have nothing to load from.
  EXPECT_TRUE(fontNormal().isNull());
  EXPECT_TRUE(resourceImage("harddisk32.gif").isNull());
  EXPECT_TRUE(resourceImage("harddisk16.gif")) << "what the folder holds still loads";
  EXPECT_EQ(resourceAnimation("run.gif")->count(), 8u);
  // The table is empty without its file, so even a low id is past the end and reads as the marker
  // text.
  EXPECT_EQ(str(uiText(1)), "<undefined>");
}

}  // namespace
