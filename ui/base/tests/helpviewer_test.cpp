// The help viewer: every page of every topic and language on the headless screen, each link
// followed through the keyboard; the page mark-up's edge cases on pages of the test's own; the
// window's life (hidden, shown again in its place, scrolled).
#include <gtest/gtest.h>

#include "basekit/embfile.h"
#include "svc/hid/keys.h"
#include "ui/base/helpviewer.h"
#include "ui/text_ids.h"
#include "uitest.h"

using uitest::str;

namespace {

const char* const kTopics[] = {"topics",  "copytype", "srcdrv",  "srcpart", "srcimage",
                               "dstdrv",  "dstpart",  "dstimage", "options", "copyscreen"};
const char* const kLanguages[] = {"de", "en", "it", "pt", "pl"};

// Builds the name that pages and links use, without a language: page("srcdrv") is
// "tarvik.srcdrv.hlp". Its partner file() puts the code before the extension, so "de" gives
// "tarvik.srcdrv.de.hlp", the name shownPage() is compared with.
std::string page(const char* topic) { return std::string("tarvik.") + topic + ".hlp"; }
std::string file(const char* topic, const char* lang) { return std::string("tarvik.") + topic + "." + lang + ".hlp"; }

class Help : public UiTest {
 protected:
  // The help window outlives a single test, so one that a test has moved would carry its position
  // into the next. It is put back at the start position while it still exists, before the base
  // class tears down; there is no window if no page was opened.
  void TearDown() override {
    if (Ref<Frame> w = HelpViewer::window()) {
      AppLock lock;
      w->setPosition(130, 5);
    }
    UiTest::TearDown();
  }
  // The main window behind the help window, as it stands while the wizard runs.
  void showMainFrame() {
    AppLock lock;
    main_ = uitest::mainFrame();
    main_.content->add(buildLogo());
    main_.frame->show();
  }
  static Ref<Comp> buildLogo() { return ImageField::create(resourceImage(kLogoImage)); }
  // Holds the lock just for the call. The tests call pump() afterwards, with the lock released,
  // before they look at the result.
  static void open(const std::string& name) {
    AppLock lock;
    HelpViewer::show(S(name.c_str()));
  }
  static std::vector<Ref<Comp>> links() { return GuiProbe::findKind("Link"); }
  // Reads the offset from the first View found. Without a view it gives -1, which no comparison
  // with 0 can mistake for a page at its top.
  static i32 scrollOffset() {
    std::vector<Ref<Comp>> views = GuiProbe::findKind("View");
    return views.empty() ? -1 : GuiProbe::describe(views[0]).value;
  }
  uitest::MainFrame main_;
};

// What a page file asks for: its link targets, in order.
std::vector<std::string> linkTargets(const std::string& name) {
  std::vector<std::string> out;
  Ref<TVector<Ref<String>>> lines = readTextFile(S(name.c_str()));
  // A @lnk line is followed by its caption and then its target, hence the reading two lines on.
  // Writing the bound as i + 2 < count keeps a tag cut off by the end of the file from reading
  // past it, and it cannot wrap below zero for a file of fewer than two lines, as count - 2 would.
  for (u32 i = 0; i + 2 < lines->count(); ++i)
    if (str(lines->get(i)) == "@lnk") out.push_back(str(lines->get(i + 2)));
  return out;
}

TEST_F(Help, EveryPageOfEveryLanguageShowsWithWorkingLinks) {
  for (const char* lang : kLanguages) {
    // The language is chosen before the frame is built and before a page is opened, so both come
    // up in it.
    uitest::useLanguage(lang);
    showMainFrame();
    for (const char* topic : kTopics) {
      SCOPED_TRACE(file(topic, lang));
      // Checked before the viewer is asked, so a page missing from the resources stops the test
      // here and linkTargets() below has a file to read.
      ASSERT_TRUE(EmbFile::open(S(file(topic, lang).c_str())));
      open(page(topic));
      pump();
      Ref<Frame> w = HelpViewer::window();
      ASSERT_TRUE(w);
      EXPECT_TRUE(w->isVisible());
      EXPECT_EQ(str(HelpViewer::shownPage()), file(topic, lang));
      EXPECT_EQ(str(w->title()), str(uiText(TextId::kHelpWindowTitle)));
      // The picture is taken from the top of the page, whatever was scrolled or focused before.
      ASSERT_TRUE(GuiProbe::key(Key::kHome));
      shootAndCompare(std::string("help-") + topic + "-" + lang + ".png",
                      std::string(topic) == "topics" && (std::string(lang) == "en" || std::string(lang) == "de")
                          ? uitest::golden(std::string("help-topics-") + lang + ".png")
                          : std::string());
      std::vector<std::string> targets = linkTargets(file(topic, lang));
      // Without this a page with no links would pass, as the loop below would not run at all.
      ASSERT_FALSE(targets.empty());
      EXPECT_EQ(links().size(), targets.size());
      // Each link, reached by Tab (which scrolls it into sight) and followed by Enter.
      for (size_t k = 0; k < targets.size(); ++k) {
        SCOPED_TRACE(targets[k]);
        // Following the previous link has replaced the page, so it is opened again and its links
        // are looked up afresh; the components found in the last round belong to a page no longer
        // shown.
        open(page(topic));
        pump();
        std::vector<Ref<Comp>> shown = links();
        ASSERT_EQ(shown.size(), targets.size());
        bool reached = false;
        // Tab is pressed at least once before the focus is looked at. The limit of 40 ends the
        // search when the focus does not arrive, and the assertion after the loop reports it.
        for (int tabs = 0; tabs < 40 && !reached; ++tabs) {
          ASSERT_TRUE(GuiProbe::key(Key::kTab));
          pump();
          reached = GuiProbe::hasFocus(shown[k]);
        }
        ASSERT_TRUE(reached);
        // The focused link lies inside the visible part of the page.
        Rect l = shown[k]->screenBounds(), v = GuiProbe::findKind("View")[0]->screenBounds();
        EXPECT_GE(l.y, v.y);
        EXPECT_LE(l.bottom(), v.bottom());
        ASSERT_TRUE(GuiProbe::key(Key::kEnter));
        pump();
        std::string target = targets[k];
        // The target names no language. Its last four characters, ".hlp", are cut off and the code
        // is put in: "tarvik.options.hlp" becomes "tarvik.options.pl.hlp" when the language is pl.
        std::string expected = target.substr(0, target.size() - 4) + "." + lang + ".hlp";
        EXPECT_EQ(str(HelpViewer::shownPage()), expected);
        EXPECT_TRUE(EmbFile::open(S(expected.c_str())));
        EXPECT_TRUE(HelpViewer::window()->isVisible());
      }
    }
    // Clears this language's windows from the probe before the next round builds a new main frame.
    GuiProbe::reset();
  }
}

TEST_F(Help, ClickingALinkOpensItsPage) {
  showMainFrame();
  open("tarvik.topics.hlp");
  pump();
  // Brings the end of the page into sight, so that the last link can be hit by a mouse click.
  ASSERT_TRUE(GuiProbe::key(Key::kEnd));
  pump();
  std::vector<Ref<Comp>> shown = links();
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(GuiProbe::click(shown.back()));
  pump();
  EXPECT_EQ(str(HelpViewer::shownPage()), "tarvik.copyscreen.en.hlp");
}

TEST_F(Help, TallPagesScroll) {
  showMainFrame();
  open("tarvik.copyscreen.hlp");
  pump();
  ASSERT_TRUE(GuiProbe::key(Key::kHome));
  pump();
  EXPECT_EQ(scrollOffset(), 0);
  ASSERT_TRUE(GuiProbe::key(Key::kDown));
  pump();
  // The distance of one line step, kept to show that a page step from there goes further down.
  i32 line = scrollOffset();
  EXPECT_GT(line, 0);
  ASSERT_TRUE(GuiProbe::key(Key::kPageDown));
  pump();
  EXPECT_GT(scrollOffset(), line);
  ASSERT_TRUE(GuiProbe::key(Key::kEnd));
  pump();
  // The end is measured rather than written as a number, so the test does not depend on the height
  // of the text.
  i32 end = scrollOffset();
  ASSERT_TRUE(GuiProbe::key(Key::kPageDown));
  pump();
  EXPECT_EQ(scrollOffset(), end) << "not beyond the end";
  shootAndCompare("help-copyscreen-en-end.png", uitest::golden("help-copyscreen-en-end.png"));
  Rect v = GuiProbe::findKind("View")[0]->screenBounds();
  // The wheel needs a point over the view, here 20 pixels in from its corner. A positive count
  // moves the page back towards its start.
  ASSERT_TRUE(GuiProbe::wheel(v.x + 20, v.y + 20, 2));
  pump();
  EXPECT_LT(scrollOffset(), end) << "the wheel scrolls back";
  ASSERT_TRUE(GuiProbe::key(Key::kHome));
  pump();
  EXPECT_EQ(scrollOffset(), 0);
}

TEST_F(Help, TheWindowHidesAndComesBackInItsPlace) {
  showMainFrame();
  open("tarvik.srcdrv.hlp");
  pump();
  // This reference is kept through hiding and showing, so the last check can tell whether the
  // viewer still uses the same window object.
  Ref<Frame> w = HelpViewer::window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bounds(), Rect(130, 5, 380, 240));
  EXPECT_EQ(w->mode(), Frame::kModeOnTop);
  {
    AppLock lock;
    w->setPosition(200, 100);
  }
  // Another page while it stays open: rebuilt where the user moved it.
  open("tarvik.dstdrv.hlp");
  pump();
  EXPECT_EQ(w->bounds().x, 200);
  ASSERT_TRUE(GuiProbe::key(Key::kEscape));
  pump();
  EXPECT_FALSE(w->isVisible());
  // The same page again: shown as it was, in the same place.
  open("tarvik.dstdrv.hlp");
  pump();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->bounds().x, 200);
  // Closed by its close box: hidden; a new page while hidden opens at the start position.
  {
    AppLock lock;
    w->requestClose();
  }
  pump();
  EXPECT_FALSE(w->isVisible());
  open("tarvik.srcdrv.hlp");
  pump();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->bounds(), Rect(130, 5, 380, 240));
  EXPECT_TRUE(HelpViewer::window() == w) << "one help window for the program's life";
}

TEST_F(Help, ALinkToThePageShownOnlyBringsItToTheFront) {
  showMainFrame();
  open("tarvik.options.hlp");
  pump();
  std::vector<Ref<Comp>> before = links();
  ASSERT_FALSE(before.empty());
  open("tarvik.options.hlp");
  pump();
  std::vector<Ref<Comp>> after = links();
  ASSERT_EQ(after.size(), before.size());
  // Compares the component objects themselves, not their texts: a rebuilt page would have a new
  // link with the same caption.
  EXPECT_TRUE(after[0] == before[0]) << "not rebuilt";
}

// Pages of the test's own, in a folder of its own (the fonts are loaded already).
class HelpMarkup : public Help {
 protected:
  void SetUp() override {
    // The base class is set up first, while the usual resources are still in place; after that the
    // folder holds just what is put into it. The image and the body text are there for the pages
    // that name them.
    Help::SetUp();
    emb_ = std::make_unique<uitest::EmbFolder>();
    emb_->copyFrom("harddisk32.gif");
    emb_->write("tarvik.body.en.txt", "a first line\nand a second one\n\n- an item\n  continued\n- another\n");
    showMainFrame();
  }
  void TearDown() override {
    emb_.reset();
    Help::TearDown();
  }
  // The components of the page shown, in order (rows that place one child count as the child).
  static std::vector<Ref<Comp>> parts() {
    AppLock lock;
    std::vector<Ref<Comp>> out;
    Ref<Comp> page = GuiProbe::findKind("View")[0].cast<View>()->content();
    for (u32 i = 0; i < page->childCount(); ++i) {
      Ref<Comp> c = page->child(i);
      // The row is skipped so that a test can cast straight to the label or image. The alignment
      // belongs to the row, which is why the tests read it from parent(). A container with several
      // children is kept as it is.
      out.push_back(c.cast<Container>() && c->childCount() == 1 ? c->child(0) : c);
    }
    return out;
  }
  std::unique_ptr<uitest::EmbFolder> emb_;
};

TEST_F(HelpMarkup, TagsBuildTheirComponents) {
  // Five parts come of this page: three lines in one label, a title, an image, a text file and a
  // link. The line before the first tag, the unknown tag and the @txt without arguments add none.
  emb_->write("tarvik.t1.en.hlp",
              "ignored line\n@str\nleft\nbold\none\ntwo\nthree\n@title\ncenter\nThe title\n@img\nright\nharddisk32.gif\n"
              "@txt\ngrouped\nnormal\ntarvik.body.en.txt\n@lnk\nBack\ntarvik.t2.hlp\n@unknown\nleft\n@txt");
  open("tarvik.t1.hlp");
  pump();
  std::vector<Ref<Comp>> p = parts();
  ASSERT_EQ(p.size(), 5u);
  Ref<MultiTextLabel> str3 = p[0].cast<MultiTextLabel>();
  ASSERT_TRUE(str3);
  EXPECT_EQ(str3->lineCount(), 3u);
  EXPECT_TRUE(str3->font() == fontBold());
  Ref<Label> title = p[1].cast<Label>();
  ASSERT_TRUE(title);
  EXPECT_EQ(str(title->text()), "The title");
  EXPECT_TRUE(title->font() == fontLarge());
  EXPECT_EQ(p[1]->parent()->alignH(), Comp::kAlignCenter);
  ASSERT_TRUE(p[2].cast<ImageField>());
  EXPECT_EQ(p[2]->parent()->alignH(), Comp::kAlignRight);
  Ref<MultiTextLabel> body = p[3].cast<MultiTextLabel>();
  ASSERT_TRUE(body);
  // The file's lines were wrapped when it was made: they are paragraphs again, wrapped anew.
  Description d = GuiProbe::describe(body);
  // The first two lines are joined by a space, the blank line stays as an empty paragraph, and a
  // leading dash starts a new one, so the indented "continued" joins the item above it.
  std::vector<std::string> want = {"a first line and a second one", "", "- an item continued", "- another"};
  ASSERT_EQ(d.texts.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(str(d.texts[k]), want[k]);
  EXPECT_TRUE(body->font() == fontNormal());
  Ref<Link> link = p[4].cast<Link>();
  ASSERT_TRUE(link);
  EXPECT_EQ(str(link->text()), "Back");
  EXPECT_EQ(str(link->action()->command()), "tarvik.t2.hlp");
  EXPECT_EQ(link->margins().top, 4);
  EXPECT_EQ(link->margins().bottom, 4);
}

TEST_F(HelpMarkup, MissingPartsAddNothing) {
  // Each tag but the last lacks something: a title or text lines, a file that exists, or a path
  // that stays inside the folder. The @lnk with a caption alone is followed by @str, which must
  // not be taken for its target.
  emb_->write("tarvik.t3.en.hlp",
              "@title\nleft\n@img\ncenter\nmissing.gif\n@img\nleft\n../emb/harddisk32.gif\n@txt\nleft\nnormal\nmissing.txt\n"
              "@txt\nleft\nnormal\n/etc/hostname\n@lnk\nonly a caption\n@str\nleft\n@lnk\nNext\ntarvik.t4.hlp");
  open("tarvik.t3.hlp");
  pump();
  std::vector<Ref<Comp>> p = parts();
  ASSERT_EQ(p.size(), 1u) << "only the last link is whole";
  EXPECT_TRUE(p[0].cast<Link>());
}

TEST_F(HelpMarkup, PagesThatDoNotExistOpenNothing) {
  emb_->write("tarvik.only.de.hlp", "@title\nleft\nNur deutsch\n");
  emb_->write("tarvik.t5.en.hlp", "@title\nleft\nFive\n");
  // A good page is shown first, so that each refused name below has something to leave in place.
  open("tarvik.t5.hlp");
  pump();
  // In turn: a page that exists in German only, one in no language, a path out of the folder, a
  // missing extension, a wrong one, an empty name and an extension without a name.
  for (const char* name : {"tarvik.only.hlp", "tarvik.none.hlp", "../tarvik.t5.hlp", "tarvik.t5", "tarvik.t5.txt", "", ".hlp"}) {
    open(name);
    pump();
    EXPECT_EQ(str(HelpViewer::shownPage()), "tarvik.t5.en.hlp") << name;
    EXPECT_TRUE(HelpViewer::window()->isVisible()) << name;
  }
  {
    AppLock lock;
    // No expectation follows: the test is that the call returns.
    HelpViewer::show(nullptr);
  }
  // A link whose target leaves the folder follows nowhere.
  emb_->write("tarvik.t6.en.hlp", "@lnk\nOut\n../../tarvik.t5.hlp\n@lnk\nSub\nsub/tarvik.t5.hlp\n");
  open("tarvik.t6.hlp");
  pump();
  // The list is fetched once for the whole loop. That works because a refused link leaves the
  // page, and so its components, as they were.
  for (const Ref<Comp>& l : links()) {
    ASSERT_TRUE(GuiProbe::click(l));
    pump();
    EXPECT_EQ(str(HelpViewer::shownPage()), "tarvik.t6.en.hlp");
  }
}

}  // namespace
