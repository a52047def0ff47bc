// Event tables of the widgets: what a click, a key or a change by code does, and which events
// the listeners hear.
#include <string>
#include <vector>

#include "guitest.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/forms/forms.h"
#include "svc/hid/keyboard.h"
#include "svc/hid/keys.h"

namespace {
using Recorder = EventRecorder;

// A window of 640 x 480 whose content is a column of the test's widgets.
struct Window {
  Ref<Frame> frame;
  Ref<Container> column;
};
// Builds the frame without showing it. It calls into the GUI, so the tests call it with the
// AppLock held, then fill the column and show the frame themselves. With the frame at the screen
// origin, fixed points such as (300, 300) lie inside it, and its centre is (320, 240).
Window screen() {
  Window s;
  s.frame = Frame::create(S("test"), 0);
  s.frame->setPosition(0, 0);
  s.frame->setSize(640, 480);
  s.column = Container::create(1, 0xFFFFFF);
  s.column->setLayout(VLayout::create());
  s.column->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  s.column->setGaps(0, 4);
  s.frame->add(s.column);
  return s;
}

// Digits of a base, letters in upper case: the filter a numeric field of the program gives.
class DigitsOf : public Object, public virtual CharFilter {
 public:
  explicit DigitsOf(u32 base) : base_(base) {}
  // Returns the character to insert, or 0 to refuse it. For base 16, 'f' has the value 15 and
  // comes back as 'F'; for base 10, 'a' has the value 10, which is not below the base, and is
  // refused. Anything that is no hex digit gets 99, which is over both bases used here.
  u8 accept(u8 c) override {
    u32 v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
    if (v >= base_) return 0;
    // Only a to f can get here with a code of 'a' or above, so taking away 32 gives the upper case
    // letter.
    return c >= 'a' ? static_cast<u8>(c - 32) : c;
  }

 private:
  u32 base_;
};

// A null reference becomes an empty string. The length is passed along with the characters, so the
// copy does not depend on a terminating zero.
std::string str(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : ""; }
}  // namespace

class Widgets : public GuiTest {};

TEST_F(Widgets, ButtonsPostTheirEventAndTheirActionAndKeepTheMouseToThemselves) {
  Window s;
  Ref<TextButton> b;
  Ref<ActionEv> action;
  Ref<Recorder> r = makeRef<Recorder>();
  {
    // Like the other tests, this one touches its widgets only inside an AppLock block and leaves
    // the block before it sends input or calls pump().
    AppLock l;
    s = screen();
    b = TextButton::create(S("Press"));
    action = ActionEv::create(S("press"));
    b->setAction(action);
    b->addListener(r);
    s.column->add(b);
    s.frame->show();
  }
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find("Press")));
  // The counts are read after pump(), once the events of the input have been delivered to the
  // recorder.
  pump();
  EXPECT_EQ(r->count<ButtonEv>(), 1u);
  EXPECT_EQ(r->last<ButtonEv>()->id(), ButtonEv::kActivated);
  ASSERT_EQ(r->count<ActionEv>(), 1u);
  EXPECT_TRUE(sameObject(r->last<ActionEv>(), action));  // the very object
  EXPECT_EQ(r->count<MouseEv>(), 0u);
  EXPECT_EQ(r->count<FocusEv>(), 1u);  // the click gave it the focus
  // Enter on the focused button is the second activation, which makes the ButtonEv count 2 below.
  GuiProbe::key(Key::kEnter);
  GuiProbe::key(Key::kEscape);  // not a button's key: heard by nobody here
  pump();
  EXPECT_EQ(r->count<ButtonEv>(), 2u);
  EXPECT_EQ(r->count<KeyEv>(), 0u);
  // Pressed on the button and released elsewhere: no activation.
  Rect at;
  {
    AppLock l;
    at = b->screenBounds();
  }
  // The press lands 5 pixels inside the button and the release at (300, 300), outside it but still
  // in the frame. Separate calls are needed because click() presses and releases at one point.
  GuiProbe::move(at.x + 5, at.y + 5);
  GuiProbe::press(at.x + 5, at.y + 5);
  GuiProbe::move(300, 300);
  GuiProbe::release(300, 300);
  {
    AppLock l;
    b->setEnabled(false);
  }
  // The same spot as before, now on a disabled button. The count of 2 below therefore covers both
  // this click and the press that was released elsewhere.
  GuiProbe::click(at.x + 5, at.y + 5);
  pump();
  EXPECT_EQ(r->count<ButtonEv>(), 2u);
  EXPECT_EQ(r->count<EnableEv>(), 1u);
}

TEST_F(Widgets, ACheckButtonOwnsTheClicksAndTheChooseKeyOfItsContent) {
  Window s;
  Ref<CheckButton> check;
  Ref<Container> content;
  Ref<Recorder> r = makeRef<Recorder>(), inner = makeRef<Recorder>();
  {
    AppLock l;
    s = screen();
    content = Container::create();
    content->setLayout(HLayout::create());
    // The content could take the focus and has its own listeners, so the checks below show that
    // the check button comes first even when its content is able to react.
    content->setFocusable(true);
    content->add(Label::create(S("content")));
    content->addListener(inner);
    content->addMouseListener(inner);
    check = CheckButton::create(content, false);
    check->addListener(r);
    s.column->add(check);
    s.frame->show();
  }
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find("content")));
  pump();
  ASSERT_EQ(r->count<CheckButtonEv>(), 1u);
  EXPECT_EQ(r->last<CheckButtonEv>()->state(), CheckButtonEv::kChecked);
  EXPECT_TRUE(sameObject(r->last<CheckButtonEv>()->button(), check));
  EXPECT_EQ(inner->count<MouseEv>(), 0u);
  EXPECT_TRUE(GuiProbe::hasFocus(check));
  // The click checked the button and Enter unchecks it again, so the setChecked(false) further
  // down finds nothing to change.
  GuiProbe::key(Key::kEnter);
  pump();
  EXPECT_EQ(r->count<CheckButtonEv>(), 2u);
  EXPECT_EQ(r->last<CheckButtonEv>()->state(), CheckButtonEv::kUnchecked);
  EXPECT_EQ(inner->count<KeyEv>(), 0u);
  {
    AppLock l;
    check->setChecked(false);  // no change: no event
    check->setChecked(true);   // by code: the same event as a click
  }
  pump();
  // Three events in all: the click, Enter and setChecked(true).
  EXPECT_EQ(r->count<CheckButtonEv>(), 3u);
  EXPECT_EQ(r->last<CheckButtonEv>()->state(), CheckButtonEv::kChecked);
  EXPECT_TRUE(GuiProbe::describe(check).checked);
}

TEST_F(Widgets, RadioButtonsOfOneGroupUncheckEachOther) {
  Window s;
  Ref<RadioGroup> g;
  Ref<TextRadioButton> a, b, c;
  Ref<Recorder> r = makeRef<Recorder>();
  {
    AppLock l;
    s = screen();
    g = RadioGroup::create();
    a = TextRadioButton::create(S("Normal"), g);
    b = TextRadioButton::create(S("Large"), g);
    // Created checked, so the group starts with index 2; the indexes follow the order of creation.
    c = TextRadioButton::create(S("LBA"), g, true);
    for (auto& x : {a, b, c}) {
      x->addListener(r);
      s.column->add(x);
    }
    s.frame->show();
    EXPECT_EQ(g->selected(), 2);
  }
  GuiProbe::click(GuiProbe::find("Large"));
  pump();
  ASSERT_EQ(r->count<CheckButtonEv>(), 2u);  // LBA unchecked, Large checked
  {
    AppLock l;
    EXPECT_EQ(g->selected(), 1);
    EXPECT_FALSE(c->isChecked());
  }
  // Starts the count again, so that the zero below speaks only for the click on the button already
  // checked.
  r->clear();
  GuiProbe::click(GuiProbe::find("Large"));  // a checked radio button stays checked
  pump();
  EXPECT_EQ(r->count<CheckButtonEv>(), 0u);
  {
    AppLock l;
    // Selecting by code also posts two events, one for Large going off and one for Normal going
    // on.
    g->select(0);
    EXPECT_EQ(g->selected(), 0);
  }
  pump();
  EXPECT_EQ(r->count<CheckButtonEv>(), 2u);
}

TEST_F(Widgets, ASingleListSelectsByClickAndKeysAndSkipsDisabledRows) {
  Window s;
  Ref<TextList> list;
  Ref<Recorder> r = makeRef<Recorder>();
  {
    AppLock l;
    s = screen();
    list = TextList::create();
    for (const char* t : {"row 0", "row 1", "row 2", "row 3"}) list->addRow(S(t));
    list->setRowEnabled(2, false);
    list->addListener(r);
    s.column->add(list);
    s.frame->show();
  }
  std::vector<Ref<Comp>> lists = GuiProbe::findKind("TextList");
  ASSERT_EQ(lists.size(), 1u);
  Rect at;
  i32 h;
  {
    AppLock l;
    at = list->screenBounds();
    h = list->rowHeight();
  }
  pump();
  {
    AppLock l;
    // Read again after pump(), so that the clicks aim at where the list is once the pending work
    // is done.
    at = list->screenBounds();
  }
  // Aims at the middle of the row: with a row height of 20 this is 30 pixels below the top of the
  // list, and row 1 covers 20 to 39.
  GuiProbe::click(at.x + 5, at.y + h + h / 2);  // row 1
  pump();
  EXPECT_EQ(GuiProbe::describe(list).selection, std::vector<u32>{1});
  EXPECT_EQ(r->count<ListEv>(), 1u);
  GuiProbe::click(at.x + 5, at.y + 2 * h + h / 2);  // row 2 is disabled
  pump();
  EXPECT_EQ(GuiProbe::describe(list).selection, std::vector<u32>{1});
  EXPECT_EQ(r->count<ListEv>(), 1u);
  GuiProbe::key(Key::kDown);  // past the disabled row to row 3
  pump();
  EXPECT_EQ(GuiProbe::describe(list).selection, std::vector<u32>{3});
  GuiProbe::key(Key::kDown);  // at the end: nothing changes
  // Goes from row 3 over the disabled row 2 back to row 1. The three events so far are the click,
  // the first Down and this Up; the Down at the end adds none.
  GuiProbe::key(Key::kUp);
  pump();
  EXPECT_EQ(GuiProbe::describe(list).selection, std::vector<u32>{1});
  EXPECT_EQ(r->count<ListEv>(), 3u);
  {
    AppLock l;
    list->select(1);            // no change: no event
    list->setRowEnabled(1, false);  // a disabled row is deselected
    // With no row selected the index is -1. Losing the selection this way is the fourth ListEv.
    EXPECT_EQ(list->selectedRow(), -1);
  }
  pump();
  EXPECT_EQ(r->count<ListEv>(), 4u);
  EXPECT_EQ(GuiProbe::rows(list)[3], "row 3");
  EXPECT_EQ(GuiProbe::describe(list).rowEnabled, (std::vector<bool>{true, false, false, true}));
}

TEST_F(Widgets, AMultipleListTogglesRowsAndKeepsTheSelectionOrder) {
  Window s;
  Ref<TextList> list;
  Ref<Recorder> r = makeRef<Recorder>();
  {
    AppLock l;
    s = screen();
    list = TextList::create(true);
    for (int i = 0; i < 6; ++i) list->addRow(String::create(("item " + std::to_string(i)).c_str()));
    list->addListener(r);
    s.column->add(list);
    s.frame->show();
  }
  pump();
  Rect at;
  i32 h;
  {
    AppLock l;
    at = list->screenBounds();
    h = list->rowHeight();
  }
  // Clicked out of numerical order on purpose: the selection must come back as 4, 1, 3 and not
  // sorted.
  for (int row : {4, 1, 3}) GuiProbe::click(at.x + 5, at.y + row * h + 2);
  pump();
  // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(GuiProbe::describe(list).selection, (std::vector<u32>{4, 1, 3}));
  GuiProbe::click(at.x + 5, at.y + 1 * h + 2);  // a second click deselects
  pump();
  EXPECT_EQ(GuiProbe::describe(list).selection, (std::vector<u32>{4, 3}));
  // The cursor was left on row 1 by the click that deselected it, so Down brings it to row 2.
  GuiProbe::key(Key::kDown);   // the cursor moves without selecting
  GuiProbe::key(Key::kEnter);  // and the choose key toggles its row
  pump();
  EXPECT_EQ(GuiProbe::describe(list).selection, (std::vector<u32>{4, 3, 2}));
  // Three selecting clicks, one deselecting click and the Enter; moving the cursor posts nothing.
  EXPECT_EQ(r->count<ListEv>(), 5u);
  {
    AppLock l;
    // With several rows selected this gives the one selected last, not the lowest or the first.
    EXPECT_EQ(list->selectedRow(), 2);
    list->setMultiple(false);  // single again: the row selected last stays
    EXPECT_EQ(list->selectedRows(), std::vector<u32>{2});
    // The selected row was number 2 and becomes number 1 once the row above it is gone.
    list->removeRow(0);  // indexes follow the rows
    EXPECT_EQ(list->selectedRows(), std::vector<u32>{1});
  }
}

TEST_F(Widgets, ListKeysScrollTheCursorIntoView) {
  Window s;
  Ref<TextList> list;
  Ref<ScrollView> scroll;
  {
    AppLock l;
    s = screen();
    list = TextList::create();
    for (int i = 0; i < 50; ++i) list->addRow(String::create(("line " + std::to_string(i)).c_str()));
    scroll = ScrollView::create(View::create(list), true, false);
    scroll->setPreferredSize(Dim(200, 100));
    s.column->add(scroll);
    s.frame->show();
    // Gives the list the focus without a click, which would also select a row.
    list->requestFocus();
  }
  GuiProbe::key(Key::kEnd);
  pump();
  Description d = GuiProbe::describe(scroll);
  EXPECT_GT(d.value, 0);
  {
    AppLock l;
    EXPECT_EQ(list->selectedRow(), 49);
    Rect v = scroll->view()->bounds();
    // The bottom edge of row 49 must not lie below the visible part. With rows 16 high the edge is
    // at 800, so a view 100 high needs an offset of at least 700.
    EXPECT_LE(49 * list->rowHeight() + list->rowHeight(), scroll->view()->offset().y + v.h);
  }
  GuiProbe::wheel(50, 50, 1);  // away from the user: up
  pump();
  // Compared with the value saved after End, so the test does not depend on how far one wheel step
  // scrolls.
  EXPECT_LT(GuiProbe::describe(scroll).value, d.value);
  GuiProbe::key(Key::kHome);
  pump();
  EXPECT_EQ(GuiProbe::describe(scroll).value, 0);
}

TEST_F(Widgets, InputFieldsTypeThroughTheirFilterAndReportChanges) {
  Window s;
  Ref<InputFld> dec, hex;
  Ref<Recorder> r = makeRef<Recorder>();
  {
    AppLock l;
    s = screen();
    dec = InputFld::create(80, 5, makeRef<DigitsOf>(10));
    hex = InputFld::create(80, 0, makeRef<DigitsOf>(16));
    dec->addListener(r);
    s.column->add(dec);
    s.column->add(hex);
    s.frame->show();
    ASSERT_TRUE(Keyboard::loadMap(S("us.klayout")));
  }
  GuiProbe::click(GuiProbe::findKind("InputFld")[0]);
  // The filter drops 'a', '.' and '-', the digits 1 to 5 fill the field, and 6, 7 and 8 no longer
  // fit. Five events for eleven characters show that a refused one posts nothing.
  ASSERT_TRUE(GuiProbe::type("12a3.4-5678"));
  pump();
  EXPECT_EQ(GuiProbe::text(dec), "12345");  // letters refused, at most five
  EXPECT_EQ(r->count<TextEv>(), 5u);
  // Backspace takes the 5 off the end, Home moves to the front and Delete takes the 1, which
  // leaves 234. Enter changes no text but posts the kEntered event.
  GuiProbe::key(Key::kBackspace);
  GuiProbe::key(Key::kHome);
  GuiProbe::key(Key::kDelete);
  GuiProbe::key(Key::kEnter);
  pump();
  EXPECT_EQ(GuiProbe::text(dec), "234");
  EXPECT_EQ(r->last<TextEv>()->id(), TextEv::kEntered);
  GuiProbe::click(GuiProbe::findKind("InputFld")[1]);
  // The letters arrive in upper case through the filter; '-' and 'g' are no hex digits and are
  // dropped.
  GuiProbe::type("beef-7g");
  pump();
  EXPECT_EQ(GuiProbe::text(hex), "BEEF7");
  r->clear();
  {
    AppLock l;
    dec->setText(S("234"));  // the same text: no event
    // The length limit also holds for text set by code: seven digits are cut to the first five,
    // with a single event for the change.
    dec->setText(S("9876543"));
    EXPECT_EQ(str(dec->text()), "98765");
  }
  pump();
  EXPECT_EQ(r->count<TextEv>(), 1u);
}

TEST_F(Widgets, StdDialogsAnswerWithTheButtonNumberAndEscapeAndCloseGiveZero) {
  Window s;
  Ref<StdDialog> d;
  Ref<Recorder> r = makeRef<Recorder>(), mainKeys = makeRef<Recorder>();
  {
    AppLock l;
    s = screen();
    s.frame->content()->addListener(mainKeys);  // nothing there takes the focus
    s.frame->show();
    d = StdDialog::create(s.frame, S("Question"), 5);
    d->setMark(StdDialog::kMarkQuestion);
    d->addLine(S("Go on?"));
    // The results count the buttons from 1 in the order they are added: No is 1 and Yes is 2. That
    // leaves 0 for Escape and for closing the window.
    d->addButton(S("No"));
    d->addButton(S("Yes"));
    d->addListener(r);
    d->show();
  }
  pump();
  EXPECT_TRUE(GuiProbe::hasFocus(GuiProbe::find("No")));
  GuiProbe::click(GuiProbe::find("Yes"));
  pump();
  ASSERT_EQ(r->count<DialogEv>(), 1u);
  EXPECT_EQ(r->last<DialogEv>()->result(), 2u);
  EXPECT_TRUE(sameObject(r->last<DialogEv>()->dialog(), d));
  EXPECT_TRUE(GuiProbe::isShowing(GuiProbe::find("Yes")));  // the listener decides
  GuiProbe::key(Key::kEscape);
  pump();
  EXPECT_EQ(r->last<DialogEv>()->result(), 0u);
  EXPECT_EQ(mainKeys->count<KeyEv>(), 0u);  // the modal dialog took the key
  {
    AppLock l;
    d->frame()->requestClose();
  }
  pump();
  // One answer each for the click on Yes, Escape and the close request. The dialog can go on
  // answering because nothing has closed it yet.
  EXPECT_EQ(r->count<DialogEv>(), 3u);
  EXPECT_EQ(r->last<DialogEv>()->result(), 0u);
  GuiProbe::key(Key::kTab);  // from "Yes" (clicked) round to "No"
  GuiProbe::key(Key::kEnter);
  pump();
  EXPECT_EQ(r->last<DialogEv>()->result(), 1u);
  {
    AppLock l;
    d->close();
  }
  GuiProbe::key(Key::kEscape);
  pump();
  EXPECT_EQ(mainKeys->count<KeyEv>(), 2u);  // closed: the keys (press, release) are the main frame's
}

TEST_F(Widgets, AShownDialogWhoseOwnerLetGoOfItStillAnswersAndCloses) {
  Window s;
  Ref<Recorder> r = makeRef<Recorder>();
  Ref<StdDialog> newer;
  {
    AppLock l;
    s = screen();
    s.frame->show();
    Ref<StdDialog> older = StdDialog::create(s.frame, S("Old"), 1);
    older->addButton(S("Old button"));
    older->addListener(r);
    // Placed apart so that the newer dialog does not cover the button clicked below.
    older->frame()->setPosition(10, 10);
    older->show();
    newer = StdDialog::create(s.frame, S("New"), 1);
    newer->addButton(S("New button"));
    newer->frame()->setPosition(300, 300);
    newer->show();
  }  // the older dialog is held by nobody but its window now
  GuiProbe::click(GuiProbe::find("Old button"));
  pump();
  ASSERT_EQ(r->count<DialogEv>(), 1u);
  // The event is the way back to the dialog, since the test kept no reference of its own.
  Ref<Dialog> old = r->last<DialogEv>()->dialog();
  ASSERT_TRUE(old);
  {
    AppLock l;
    // Closes first, while the reference is still there, then drops it and the recorded event, so
    // that the test itself no longer holds on to the dialog.
    old->close();
    old = nullptr;
    r->clear();
  }
  pump();
  EXPECT_FALSE(GuiProbe::find("Old button"));
  EXPECT_TRUE(GuiProbe::find("New button"));
}

TEST_F(Widgets, APlainDialogsCloseRequestGoesToItsCloseHandler) {
  struct Hider : Object, virtual CloseHandler {
    u32 calls = 0;
    // Only counts and leaves the dialog open: what a close request leads to is up to the handler.
    void closeRequested(const Ref<Object>&) override { ++calls; }
  };
  Window s;
  Ref<Dialog> d;
  Ref<Hider> h = makeRef<Hider>();
  {
    AppLock l;
    s = screen();
    s.frame->show();
    d = Dialog::create(s.frame, S("Options"), 7);
    Ref<Container> c = Container::create(1, 0xFFFFE1);
    c->setInsets(10, 10, 10, 10);
    c->add(Label::create(S("content")));
    d->frame()->add(c);
    d->frame()->setCloseHandler(h);
    d->show();
  }
  Rect box;
  {
    AppLock l;
    // The close box is given relative to its frame, so it is moved by the position of the frame: a
    // box at (180, 4) in a frame at (200, 150) is clicked near (380, 154).
    box = d->frame()->closeBox().moved(d->frame()->bounds().x, d->frame()->bounds().y);
    // Never placed: centred over the parent.
    Rect b = d->frame()->bounds();
    // The tolerance of 1 allows for integer halving: a dialog 201 wide placed at 219 has its
    // centre at 219 + 100 = 319.
    EXPECT_NEAR(b.x + b.w / 2, 320, 1);
    EXPECT_NEAR(b.y + b.h / 2, 240, 1);
  }
  GuiProbe::click(box.x + 3, box.y + 3);
  pump();
  EXPECT_EQ(h->calls, 1u);
}
