// The small widgets on the headless screen: the final screen and its key combination, the
// key/value panel in two languages, the periodic timer, the logo strip, and the image check
// button's events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "basekit/sys.h"
#include "svc/hid/keys.h"
#include "ui/base/finishpanel.h"
#include "ui/base/imagecheck.h"
#include "ui/base/widgets.h"
#include "ui/text_ids.h"
#include "uitest.h"

using uitest::str;

namespace {

// The final screen in place of the wizard, as the program's finish puts it there.
Ref<FinishPanel> showFinalScreen(uitest::MainFrame& m) {
  // The tree is built and shown under the application lock. The lock ends with this function, so
  // the caller pumps without holding it.
  AppLock lock;
  Ref<FinishPanel> panel = FinishPanel::create();
  // The content container has a vertical layout, so the order of adding is the order on the
  // screen, and the golden pictures depend on it.
  m.content->add(buildLogoStrip(m.frame));
  m.content->add(panel);
  m.content->add(Spacer::create(Dim(0, 40)));
  m.frame->show();
  return panel;
}

// Adds nothing to UiTest, whose set-up and tear-down load English again, so a test may leave
// another language behind.
class Widgets : public UiTest {};

TEST_F(Widgets, FinalScreenInTwoLanguages) {
  for (const char* lang : {"en", "de"}) {
    // Comes before the frame and the panel are built, so that the texts taken while building are
    // in this language.
    uitest::useLanguage(lang);
    uitest::MainFrame m = uitest::mainFrame();
    Ref<FinishPanel> panel = showFinalScreen(m);
    pump();
    // The probe is given UTF-8, while the table holds texts in the project code page, hence the
    // conversion.
    EXPECT_TRUE(GuiProbe::find(CodePage::toUtf8(*uiText(TextId::kFinishLine1)).c_str()));
    EXPECT_TRUE(GuiProbe::find(CodePage::toUtf8(*uiText(TextId::kFinishLine3)).c_str()));
    shootAndCompare(std::string("finish-") + lang + ".png", uitest::golden(std::string("finish-") + lang + ".png"));
    GuiProbe::reset();
  }
}

TEST_F(Widgets, FinalScreenRestartsOnlyOnCtrlAltDelete) {
  uitest::MainFrame m = uitest::mainFrame();
  Ref<FinishPanel> panel = showFinalScreen(m);
  pump();
  struct Case {
    u32 key, modifiers;
    bool command;
  } cases[] = {
      {Key::kDelete, KeyMod::kLeftCtrl | KeyMod::kLeftAlt, true},
      {Key::kPadDelete, KeyMod::kRightCtrl | KeyMod::kRightAlt, true},
      {Key::kDelete, KeyMod::kLeftCtrl, false},
      {Key::kDelete, KeyMod::kLeftAlt, false},
      {Key::kDelete, 0, false},
      {Key::kInsert, KeyMod::kLeftCtrl | KeyMod::kLeftAlt, false},
      {Key::kEscape, KeyMod::kLeftCtrl | KeyMod::kLeftAlt, false},
  };
  for (const Case& k : cases) {
    // The counter runs on through the whole process, so each case looks at the difference: 1 for a
    // full key combination, 0 for anything less.
    u32 before = Sys::commandCountForTest();
    ASSERT_TRUE(GuiProbe::key(k.key, k.modifiers));
    pump();
    EXPECT_EQ(Sys::commandCountForTest() - before, k.command ? 1u : 0u) << k.key << " " << k.modifiers;
    if (k.command) {
      // Checked only after a combination that counts; in the other cases the value would still be
      // that of an earlier case.
      EXPECT_EQ(Sys::lastCommandForTest(), 0x4000u);
    }
  }
  u32 before = Sys::commandCountForTest();
  ASSERT_TRUE(GuiProbe::click(panel->component()));
  pump();
  EXPECT_EQ(Sys::commandCountForTest(), before) << "a click does nothing";
}

// The drive screens' details panel and the partition chooser's info panel.
void showPanels(uitest::MainFrame& m, Ref<KeyValuePanel>& details, Ref<KeyValuePanel>& info) {
  AppLock lock;
  // Both panels go back through the reference parameters, so that a test can change them after
  // they are shown.
  details = KeyValuePanel::create(uiText(TextId::kDetailsTitle), 7, 200, 0, 0x306090, 0, 0xCEE7FF, 8, 0);
  // The 0 is a filler that is not looked up: row 1 joins texts 67 and 68 with a slash instead.
  const u32 labels[] = {66, 0, 69, 70, 71, 72, 73};
  const char* values[] = {"IDE0", "0/1", "0", "QEMU HARDDISK with a name longer than the panel", "QM00001", "ATA", "2.5+"};
  for (u32 r = 0; r < 7; ++r) {
    Ref<String> label = r == 1 ? uiText(67)->append("/")->append(uiText(68)) : uiText(labels[r]);
    details->setLabel(r, label->append(":"));
    details->setValue(r, S(values[r]));
  }
  info = KeyValuePanel::create(S(""), 4, 128, 0, 0xFFFFFF, 0, 0, 5, 5);
  // Replaces the empty title given at creation, so the title set later is what the golden picture
  // shows.
  info->setTitle(uiText(558)->append(" 2"));
  const u32 infoLabels[] = {545, 546, 547, 548};
  const char* infoValues[] = {"", "10240 MB", "NTFS", "DATA"};
  for (u32 r = 0; r < 4; ++r) {
    info->setLabel(r, uiText(infoLabels[r])->append(":"));
    // Row 0 takes its value from the language table and so changes with the language; the empty
    // first entry of infoValues is not used.
    info->setValue(r, r == 0 ? uiText(555) : S(infoValues[r]));
  }
  Ref<Container> row = Container::create(1, 0x306090);
  row->setLayout(HLayout::create());
  row->setGaps(10, 0);
  row->setInsets(10, 10, 10, 10);
  row->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  row->add(details);
  row->add(info);
  m.content->add(buildLogoStrip(m.frame));
  m.content->add(row);
  m.frame->show();
}

TEST_F(Widgets, KeyValuePanelsInTwoLanguages) {
  for (const char* lang : {"en", "de"}) {
    uitest::useLanguage(lang);
    uitest::MainFrame m = uitest::mainFrame();
    Ref<KeyValuePanel> details, info;
    showPanels(m, details, info);
    pump();
    shootAndCompare(std::string("keyvalue-") + lang + ".png", uitest::golden(std::string("keyvalue-") + lang + ".png"));
    // The 200 given at creation is a lower bound: the panel may come out wider, but not narrower.
    EXPECT_GE(details->component()->size().w, 200);
    GuiProbe::reset();
  }
}

// With seven rows the last valid index is 6. The calls try 7, the first one past the end, then 99
// and the largest u32, through all four row setters.
TEST_F(Widgets, KeyValuePanelRowsPastTheEndChangeNothing) {
  uitest::MainFrame m = uitest::mainFrame();
  Ref<KeyValuePanel> details, info;
  showPanels(m, details, info);
  pump();
  {
    AppLock lock;
    EXPECT_EQ(details->rowCount(), 7u);
    details->setValue(7, S("past the end"));
    details->setLabel(99, S("past the end"));
    details->setLabelAttribute(7, 1);
    details->setValueAttribute(0xFFFFFFFFu, 1);
  }
  pump();
  EXPECT_FALSE(GuiProbe::find("past the end"));
  // The last real row still has its value, so the write to row 7 did not land on row 6 instead.
  EXPECT_TRUE(GuiProbe::find("2.5+"));
  {
    AppLock lock;
    // The counterpart with a valid index: the same setter on row 6 replaces the shown text, so the
    // calls above were ignored because of their index.
    details->setValue(6, S("1.0"));
    details->setTitle(S("Other"));
  }
  pump();
  EXPECT_TRUE(GuiProbe::find("1.0"));
  EXPECT_FALSE(GuiProbe::find("2.5+"));
  EXPECT_TRUE(GuiProbe::find("Other"));
}

class Ticks : public Object, public virtual TimerClient {
 public:
  void timerTick() override { ++ticks; }
  // Atomic because the test's thread polls it without a lock, in a loop that only sleeps, while
  // the ticks are being counted.
  std::atomic<u32> ticks{0};
};

TEST_F(Widgets, PeriodicTimerTicksWhileStarted) {
  Clock::setScale(1000);  // a platform second passes in a real millisecond
  Ref<Ticks> client = makeRef<Ticks>();
  Ref<PeriodicTimer> timer;
  {
    AppLock lock;
    timer = PeriodicTimer::create(1000, client);
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isRunning());
  }
  // At this scale 30 real milliseconds are 30 platform seconds, ample time for a timer that
  // wrongly started itself to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pump();
  EXPECT_EQ(client->ticks.load(), 0u) << "made stopped";
  {
    AppLock lock;
    timer->start();
  }
  // Leaves as soon as five ticks are in and gives up after 200 waits of 5 ms, about one second, so
  // a dead timer fails the test instead of hanging it.
  for (int i = 0; i < 200 && client->ticks.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(client->ticks.load(), 5u);
  {
    AppLock lock;
    timer->stop();
  }
  // Lets a tick that was already on its way at the stop arrive before the count is taken;
  // otherwise it would look like a tick after the stop.
  pump();
  u32 stopped = client->ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pump();
  EXPECT_EQ(client->ticks.load(), stopped) << "no tick after stop";
}

TEST_F(Widgets, LogoStripIsBuiltOnce) {
  AppLock lock;
  Ref<Comp> strip = buildLogoStrip(nullptr);
  ASSERT_TRUE(strip);
  // Later calls return the same component, so the tests that build a new main frame each put this
  // one shared strip into it.
  EXPECT_TRUE(buildLogoStrip(nullptr) == strip);
  EXPECT_TRUE(LogoStrip::create(nullptr)->component() == strip);
  ASSERT_EQ(strip->childCount(), 2u);
  // The cast checks the kind of each child: the logo comes first, the sheep second.
  Ref<ImageField> logo = strip->child(0).cast<ImageField>(), sheep = strip->child(1).cast<ImageField>();
  ASSERT_TRUE(logo);
  ASSERT_TRUE(sheep);
  // (The strip keeps the pictures of the first loading; the tests load again per language.)
  ASSERT_TRUE(logo->image());
  ASSERT_TRUE(sheep->image());
  // Compares pixels, not references, since the fixture has loaded the resources again and the
  // strip may hold older image objects.
  EXPECT_TRUE(logo->image()->samePixels(*resourceImage(kLogoImage)));
  EXPECT_TRUE(sheep->image()->samePixels(*resourceAnimation("tarvik.sheep.ani.gif")->get(0)));
}

// The texts are looked up at the time of the call, so the language must be loaded before; the
// order of the ids becomes the order of the lines.
Ref<TVector<Ref<String>>> lines(std::initializer_list<u32> ids) {
  Ref<TVector<Ref<String>>> v = TVector<Ref<String>>::create();
  for (u32 id : ids) v->append(uiText(id));
  return v;
}

struct Toggle {
  Ref<ImageCheckButton> button;
  Ref<EventRecorder> events;
  Ref<Container> column;
};

// The used-areas toggle of the options screen, alone in the main frame.
Toggle showToggle(uitest::MainFrame& m, bool checked, std::initializer_list<u32> checkedTexts = {53, 54, 55}) {
  AppLock lock;
  Toggle t;
  // The arguments are three pairs of picture and lines: unchecked, checked, disabled. The disabled
  // pair repeats the unchecked lines, so a disabled toggle reads 56 to 58 even while it is
  // checked.
  t.button = ImageCheckButton::create(checked, resourceImage("tarvik.lumoraoff.gif"), lines({56, 57, 58}),
                                      resourceImage("tarvik.lumoraon.gif"), lines(checkedTexts),
                                      resourceImage("tarvik.lumoradisabled.gif"), lines({56, 57, 58}));
  t.events = makeRef<EventRecorder>();
  // Registered before the frame is shown, so the recorder also counts an event that showing might
  // wrongly post.
  t.button->events()->add(t.events);
  t.column = Container::create(1, 0x306090);
  t.column->setLayout(VLayout::create());
  t.column->add(t.button);
  m.content->add(t.column);
  m.frame->show();
  return t;
}

// The image of the toggle's picture and the colour and texts of its lines.
struct Look {
  // A snapshot: a Look taken before a click can still be examined after it and without the lock.
  // The three vectors run in parallel, one entry per line.
  Ref<Image> image;
  std::vector<std::string> texts;
  std::vector<u32> colors;
  std::vector<Ref<Font>> fonts;
};
// Relies on the shape of the button's tree: child 0 is the picture, child 1 a column with one
// label per line. A change of that shape has to be followed here.
Look look(const Toggle& t) {
  AppLock lock;
  Look l;
  Ref<Comp> outer = t.button->component();
  l.image = outer->child(0).cast<ImageField>()->image();
  Ref<Comp> column = outer->child(1);
  for (u32 i = 0; i < column->childCount(); ++i) {
    Ref<Label> label = column->child(i).cast<Label>();
    l.texts.push_back(str(label->text()));
    l.colors.push_back(label->textColor());
    l.fonts.push_back(label->font());
  }
  return l;
}

TEST_F(Widgets, ImageCheckButtonPostsOneEventPerRealChange) {
  uitest::MainFrame m = uitest::mainFrame();
  Toggle t = showToggle(m, false);
  pump();
  Look off = look(t);
  EXPECT_TRUE(off.image == resourceImage("tarvik.lumoraoff.gif"));
  ASSERT_EQ(off.texts.size(), 3u);
  EXPECT_EQ(off.texts[0], str(uiText(56)));
  // The first line is the heading in bold, the next one is in the normal font.
  EXPECT_TRUE(off.fonts[0] == fontBold());
  EXPECT_TRUE(off.fonts[1] == fontNormal());
  EXPECT_EQ(off.colors[0], 0u);

  ASSERT_TRUE(GuiProbe::click(t.button->component()));
  pump();
  EXPECT_TRUE(t.button->isChecked());
  ASSERT_EQ(t.events->count<CheckButtonEv>(), 1u);
  EXPECT_EQ(t.events->last<CheckButtonEv>()->state(), CheckButtonEv::kChecked);
  EXPECT_TRUE(t.events->last<CheckButtonEv>()->button() == Ref<CheckButtonInt>(t.button));
  Look on = look(t);
  EXPECT_TRUE(on.image == resourceImage("tarvik.lumoraon.gif"));
  EXPECT_EQ(on.texts[0], str(uiText(53)));
  EXPECT_EQ(on.colors[0], 0xFFFFFFu) << "the clicked widget has the focus";

  // The key reaches the button because the click before gave it the focus.
  ASSERT_TRUE(GuiProbe::key(Key::kEnter));
  pump();
  EXPECT_FALSE(t.button->isChecked());
  ASSERT_EQ(t.events->count<CheckButtonEv>(), 2u);
  EXPECT_EQ(t.events->last<CheckButtonEv>()->state(), CheckButtonEv::kUnchecked);

  ASSERT_TRUE(GuiProbe::key(Key::kSpace));
  pump();
  EXPECT_EQ(t.events->count<CheckButtonEv>(), 2u) << "only the choose key toggles";
  {
    AppLock lock;
    t.button->setChecked(false);  // no change
  }
  pump();
  EXPECT_EQ(t.events->count<CheckButtonEv>(), 2u);
  {
    AppLock lock;
    t.button->setChecked(true);
    // The second call finds the state already set, so the pair adds one event and the total goes
    // from 2 to 3.
    t.button->setChecked(true);
  }
  pump();
  EXPECT_EQ(t.events->count<CheckButtonEv>(), 3u);
  EXPECT_EQ(t.events->last<CheckButtonEv>()->state(), CheckButtonEv::kChecked);
}

TEST_F(Widgets, ImageCheckButtonDoesNothingWhileDisabled) {
  uitest::MainFrame m = uitest::mainFrame();
  Toggle t = showToggle(m, true);
  pump();
  {
    AppLock lock;
    // Disabling goes through the component; the checked state stays in the button and is looked at
    // again below.
    t.button->component()->setEnabled(false);
  }
  pump();
  Look disabled = look(t);
  EXPECT_TRUE(disabled.image == resourceImage("tarvik.lumoradisabled.gif"));
  ASSERT_EQ(disabled.texts.size(), 3u);
  EXPECT_EQ(disabled.texts[0], str(uiText(56)));
  // All lines change colour together, which tells disabled from unchecked, as both show the same
  // texts.
  for (u32 c : disabled.colors) EXPECT_EQ(c, 0x5080B0u);
  ASSERT_TRUE(GuiProbe::click(t.button->component()));
  // The probe reports both inputs as delivered; it is the widget that must ignore them, with no
  // change of state and no event.
  ASSERT_TRUE(GuiProbe::key(Key::kEnter));
  pump();
  EXPECT_TRUE(t.button->isChecked());
  EXPECT_EQ(t.events->count<CheckButtonEv>(), 0u);
  {
    AppLock lock;
    t.button->component()->setEnabled(true);
  }
  pump();
  // The checked picture returns by itself, so the state outlived the disabled phase; the next
  // click then unchecks and posts the first event of this test.
  EXPECT_TRUE(look(t).image == resourceImage("tarvik.lumoraon.gif"));
  ASSERT_TRUE(GuiProbe::click(t.button->component()));
  pump();
  EXPECT_FALSE(t.button->isChecked());
  EXPECT_EQ(t.events->count<CheckButtonEv>(), 1u);
}

TEST_F(Widgets, ImageCheckButtonWithOneLine) {
  uitest::MainFrame m = uitest::mainFrame();
  // Only the checked state has a single line, the other two keep three, so the number of labels
  // must follow the state shown.
  Toggle t = showToggle(m, true, {53});
  pump();
  Look l = look(t);
  ASSERT_EQ(l.texts.size(), 1u);
  EXPECT_TRUE(l.fonts[0] == fontBold());
}

}  // namespace
