// The gallery: every widget kind and layout of the window system drawn by the headless screen.
// Each screen is written as a PNG into the test root for a person to look at; a few are also
// compared pixel for pixel with the reference pictures in golden/, so that drawing cannot
// drift unnoticed. Set TARVIK_GOLDEN_UPDATE=1 to write new reference pictures (look at them
// before committing them).
#include <cstdlib>

#include "guitest.h"
#include "lib/codec/bitfont/winfont.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/forms/forms.h"
#include "showcase.h"
#include "svc/display/png.h"
#include "svc/hid/keys.h"

namespace {
// Makes the file name into a String with S() and has WinFont load it; the tests call this inside
// their AppLock block.
Ref<Font> font(const char* name) { return WinFont::create(S(name)); }

// A picture drawn by code: a framed square with a diagonal, in one colour.
Ref<Image> picture(i32 w, i32 h, u32 rgb) {
  // The graphics object draws straight into the image, so the returned picture already holds its
  // pixels. The sizes stay signed for the Rects and the loop and are cast only for Image::create.
  Ref<Image> img = Image::create(static_cast<u32>(w), static_cast<u32>(h));
  Graphics g(*img);
  // The fill leaves a ring of one pixel for the outline: at 16 x 16 it covers 1 to 14 in both
  // directions, and the frame takes 0 and 15.
  g.fill(Rect(1, 1, w - 2, h - 2), rgb);
  g.outline(Rect(0, 0, w, h), 0x000000);
  // The diagonal stays one filled pixel away from the frame and follows the shorter side: 16 x 16
  // gives i from 2 to 13, and a side of 4 or less gives no diagonal.
  for (i32 i = 2; i < std::min(w, h) - 2; ++i) g.pixel(i, i, 0xFFFFFF);
  return img;
}

// References are read from the source tree, while the shots go to the test root.
std::string golden(const char* name) {
  return std::string(TARVIK_SOURCE_DIR) + "/platform/lib/gui/forms/tests/golden/" + name;
}

// Writes the screen for the eye and, for the named reference, compares it.
void shoot(const char* name, bool compare) {
  // One name serves both files: "widgets" is written as gallery-widgets.png and compared with
  // golden/widgets.png. An empty path is passed when no comparison is wanted. The tests call this
  // after their AppLock block has closed, so they do not hold the lock while the picture is taken.
  GuiTest::shootAndCompare(std::string("gallery-") + name + ".png",
                 compare ? golden((std::string(name) + ".png").c_str()) : std::string());
}

// The main frame of 640 x 480 with a content container, as the program builds its window.
struct Main {
  // Also the owner of the dialogs that a test opens over it.
  Ref<Frame> frame;
  // The column to which a test adds its widgets, from top to bottom.
  Ref<Container> content;
};
// Leaves the frame hidden, so that a test can fill content first and then show a finished window.
// It builds widgets, so call it under the application lock.
Main mainFrame(u32 background) {
  Main m;
  m.frame = Frame::create(S("Gallery"), Frame::kDecorated);
  m.frame->setPosition(0, 0);
  m.frame->setSize(640, 480);
  m.frame->setIcon(picture(16, 16, 0xE0A000));
  // With fill 1 the container paints the background itself; with 0 the frame would show through.
  m.content = Container::create(1, background);
  m.content->setLayout(VLayout::create());
  m.content->setInsets(10, 10, 10, 10);
  m.content->setGaps(8, 8);
  m.frame->add(m.content);
  return m;
}

// Created without a fill, so the background of the parent shows between the children. The middle
// alignment centres children of different heights on one line.
Ref<Container> row(i32 gap = 8) {
  Ref<Container> r = Container::create();
  r->setLayout(HLayout::create());
  r->setGaps(gap, 0);
  r->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  return r;
}
// The upright counterpart of row: the gap goes into the second argument of setGaps, because here
// the children follow each other downwards.
Ref<Container> column(i32 gap = 4) {
  Ref<Container> c = Container::create();
  c->setLayout(VLayout::create());
  c->setGaps(0, gap);
  c->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  return c;
}
}  // namespace

// Adds nothing to GuiTest; it only gives the tests below their suite name.
class Gallery : public GuiTest {};

TEST_F(Gallery, LabelsButtonsChecksAndRadios) {
  // Declared outside the locked block, so that the references to the frame and its content last
  // until the picture has been taken.
  Main m;
  {
    AppLock l;
    m = mainFrame(0x306090);
    Ref<Font> n7 = font("tvk_n7.fnt"), b7 = font("tvk_b7.fnt"), b13 = font("tvk_b13.fnt");
    m.content->add(Label::create(S("Labels in the three fonts"), b13, 0xFFFFFF));
    m.content->add(Label::create(S("Normal text: 1.234.567 MB  #1:2, #3:4"), n7, 0xFFFFFF));
    m.content->add(Label::create(S("Bold text: Quelle, Ziel, Optionen"), b7, 0x06274E));
    Ref<Container> buttons = row();
    buttons->add(TextButton::create(S("Back")));
    // Kept in a variable because the focus can be given to it only further down, once the frame is
    // shown.
    Ref<TextButton> focused = TextButton::create(S("Next"));
    buttons->add(focused);
    Ref<TextButton> off = TextButton::create(S("Disabled"));
    off->setEnabled(false);
    buttons->add(off);
    // Only the images for normal, pressed and under the mouse are given, though mode 7 switches on
    // all states. The others fall back to an image with fewer marks: focused and under the mouse
    // is index 6, which is missing, so image 2 can stand in.
    Ref<TVector<Ref<Image>>> imgs = TVector<Ref<Image>>::create();
    imgs->append(picture(24, 24, 0x00A000));
    imgs->append(picture(24, 24, 0x006000));
    imgs->append(picture(24, 24, 0x00FF00));
    buttons->add(ImageButton::create(imgs, 7));
    // A plain Button has no text of its own; its look is the image, the gap of 2 pixels and the
    // label added here, laid out in a row.
    Ref<Button> fmt = Button::create();
    fmt->add(ImageField::create(picture(16, 16, 0x808080)));
    fmt->add(Spacer::create(Dim(2, 2)));
    fmt->add(Label::create(S("Format"), b7, 0xCEE7FF));
    buttons->add(fmt);
    m.content->add(buttons);
    // The edge bits add up to 15 (1 left, 2 right, 4 top, 8 bottom), so the black border runs all
    // round.
    Ref<Container> checks = Container::create(1, 0xFFFFE1, 0x000000, 15);
    checks->setLayout(VLayout::create());
    checks->setInsets(8, 8, 8, 8);
    checks->setGaps(0, 4);
    checks->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
    checks->add(TextCheckButton::create(S("Checked"), true));
    checks->add(TextCheckButton::create(S("Unchecked"), false));
    Ref<TextCheckButton> dis = TextCheckButton::create(S("Disabled and checked"), true);
    dis->setEnabled(false);
    checks->add(dis);
    // All four radio buttons share this group, which allows one checked member at most; "LBA" is
    // created checked, so the others stay unchecked. The group holds its members by weak
    // references, so it is the row that keeps the buttons alive.
    Ref<RadioGroup> g = RadioGroup::create();
    Ref<Container> radios = row(10);
    radios->add(TextRadioButton::create(S("Normal"), g));
    radios->add(TextRadioButton::create(S("Large"), g));
    radios->add(TextRadioButton::create(S("LBA"), g, true));
    radios->add(TextRadioButton::create(S("User"), g));
    checks->add(radios);
    // This row is handed to the CheckButton below and becomes its child; do not add it to checks
    // as well. From then on a click on the image or on either label toggles the check button.
    Ref<Container> imgcheck = row(4);
    imgcheck->add(ImageField::create(picture(32, 32, 0x0060C0)));
    Ref<Container> lines = column(0);
    lines->add(Label::create(S("A check button around content"), b7, 0));
    lines->add(Label::create(S("of a program's own"), n7, 0));
    imgcheck->add(lines);
    checks->add(CheckButton::create(imgcheck, true));
    m.content->add(checks);
    Ref<Link> link = Link::create(S("A link to another page"));
    link->setFont(n7);
    m.content->add(link);
    // Direction 1 lets the filler take the spare height of the column, which pushes the last label
    // to the bottom of the frame. Without it the label would follow right below the link.
    m.content->add(Filler::create(1, Dim(1, 1)));
    m.content->add(Label::create(S("The end of the column"), n7, 0xFFFFFF));
    m.frame->show();
    // Asked for after show(), so that the picture has one button with the focus beside others
    // without it.
    focused->requestFocus();
  }
  shoot("widgets", true);
}

TEST_F(Gallery, ListsTablesFieldsAndProgress) {
  Main m;
  {
    AppLock l;
    m = mainFrame(0xFFFFE1);
    Ref<Font> n7 = font("tvk_n7.fnt"), b7 = font("tvk_b7.fnt");
    Ref<Container> top = row(12);
    top->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
    Ref<TextList> list = TextList::create(true);
    list->setFont(n7);
    // The number in front counts from 1 and the disk number from 0: i = 3 gives "#4" and "Disk 3".
    // Row indexes count from 0 too, so setRowEnabled(3, false) below greys the row that reads
    // "#4".
    for (int i = 0; i < 14; ++i)
      list->addRow(String::create((std::string("#") + std::to_string(i + 1) + ":   IDE     10.240 MB  -  Disk " +
                                   std::to_string(i))
                                      .c_str()));
    list->setRowEnabled(3, false);
    list->select(1);
    list->select(5);
    Ref<ScrollView> scroll = ScrollView::create(View::create(list), true, false);
    // Set by hand, so that the number of rows does not decide how much room the list takes beside
    // the table.
    scroll->setPreferredSize(Dim(260, 150));
    top->add(scroll);
    // Two columns by four rows; add takes the column first and then the row, so captions go to
    // column 0 and values to column 1.
    Ref<Table> t = Table::create(2, 4);
    t->setGaps(6, 3);
    const char* caps[] = {"Sectors:", "Read errors:", "Write errors:", "Verify errors:"};
    for (u32 r = 0; r < 4; ++r) {
      t->add(0, r, Label::create(S(caps[r]), b7, 0));
      // One long number above three single digits makes the right alignment visible: all values
      // must end at the same edge.
      Ref<TextCell> v = TextCell::create(S(r == 0 ? "1.234.567" : "0"), 0x306090);
      v->setFont(n7);
      v->setAlign(Comp::kAlignRight, Comp::kAlignMiddle);
      t->add(1, r, v);
    }
    top->add(t);
    m.content->add(top);
    Ref<Container> fields = row(6);
    fields->add(Label::create(S("C"), n7, 0));
    Ref<InputFld> c = InputFld::create(50, 5);
    c->setText(S("1024"));
    fields->add(c);
    fields->add(Label::create(S("H"), n7, 0));
    Ref<InputFld> h = InputFld::create(25, 3);
    h->setText(S("255"));
    h->setEnabled(false);
    // The disabled field brings its own colours, while the two enabled ones keep their defaults,
    // so one picture covers both cases.
    h->setBackground(0x5080B0);
    h->setTextColor(0x06274E);
    fields->add(h);
    Ref<InputFld> name = InputFld::create(240, 64);
    name->setText(S("Backup of drive C"));
    fields->add(name);
    m.content->add(fields);
    Ref<ProgressBar> bar = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
    bar->setValue(62);
    m.content->add(bar);
    // The first bar stops part of the way at 62; this one stands at the end of its range, so a
    // full bar is drawn as well.
    Ref<ProgressBar> full = ProgressBar::create(12, Dim(0, 0), Dim(1, 1), 0, 0, 100);
    full->setValue(100);
    m.content->add(full);
    // Grouped alignment widens the blanks of every wrapped line except the last of a paragraph.
    // The first text has to be long enough to wrap, or the picture would show no widened line.
    Ref<MultiTextLabel> text = MultiTextLabel::create(MultiTextLabel::kGrouped);
    text->setFont(n7);
    text->addLine(S("A paragraph of help text that is long enough to wrap over several lines of the "
                    "label, with both edges straight in the grouped alignment."));
    text->addLine(S(""));
    text->addLine(S("A second paragraph."));
    m.content->add(text);
    m.frame->show();
    list->requestFocus();
  }
  shoot("lists", true);
}

TEST_F(Gallery, DialogsOverTheMainFrame) {
  Main m;
  // Declared out here because the second locked block still needs question, to hide it.
  Ref<StdDialog> question, notice;
  Ref<Frame> help;
  {
    AppLock l;
    m = mainFrame(0x06274E);
    m.content->add(Label::create(S("The main frame, below its dialogs"), font("tvk_b13.fnt"), 0xFFFFFF));
    m.frame->show();
    help = Frame::create(S("Help"), 99);
    // Set before show(), so the help window is above the main frame from its first appearance.
    help->setMode(Frame::kModeOnTop);
    help->setPosition(330, 40);
    help->setSize(300, 150);
    Ref<Container> page = Container::create(1, 0xFFFFE1);
    page->setLayout(VLayout::create());
    page->setInsets(8, 8, 8, 8);
    // The horizontal fill gives the text label the width of the page, and that width decides where
    // its lines wrap.
    page->setAlign(Comp::kAlignFill, Comp::kAlignTop);
    page->add(Label::create(S("Help page"), font("tvk_b13.fnt"), 0));
    Ref<MultiTextLabel> t = MultiTextLabel::create();
    t->setFont(font("tvk_n7.fnt"));
    t->addLine(S("The help window stays above the main frame and can be moved."));
    page->add(t);
    help->add(page);
    help->show();
    notice = StdDialog::create(m.frame, S("Notice"), 1);
    notice->setMark(StdDialog::kMarkInformation);
    notice->addLine(S("An information in bold"), font("tvk_b7.fnt"));
    notice->addLine(S("and a normal line."));
    notice->addButton(S("OK"));
    // Placed before it is shown. The question below gets no position, so the reference picture
    // also holds the place where a dialog goes by itself.
    notice->frame()->setPosition(20, 60);
    notice->show();
    question = StdDialog::create(m.frame, S("Question"), 5);
    question->setMark(StdDialog::kMarkQuestion);
    question->addLine(S("Copy the disk now?"), font("tvk_b7.fnt"));
    question->addLine(S("A warning in dark red."), font("tvk_b7.fnt"), 0x800000);
    question->addLine(S(""));
    question->addLine(S("Everything on the target is overwritten."));
    question->addButton(S("Cancel"));
    question->addButton(S("Start"));
    question->show();
  }
  shoot("dialogs", true);
  {
    // Goes on with the screen already standing: help and notice stay up, the warning and a
    // progress dialog are added, and the question goes away.
    AppLock l;
    Ref<StdDialog> warn = StdDialog::create(m.frame, S("Warning"), 5);
    warn->setMark(StdDialog::kMarkWarning);
    warn->addLine(S("The volume is marked dirty."), font("tvk_b7.fnt"));
    warn->addButton(S("Close"));
    warn->frame()->setPosition(60, 300);
    warn->show();
    question->hide();
    // A plain dialog with a panel of its own, kept above the ordinary windows.
    Ref<Dialog> plain = Dialog::create(m.frame, S("Progress"), 1);
    plain->frame()->setMode(Frame::kModeOnTop);
    Ref<Container> panel = Container::create(1, 0xFFFFE1);
    panel->setLayout(VLayout::create());
    panel->setInsets(10, 10, 10, 10);
    panel->add(Label::create(S("Formatting the target..."), font("tvk_b7.fnt"), 0));
    // The filler is at least 200 pixels wide, so with insets of 10 on both sides the panel asks
    // for 220 or more, however short its label is.
    panel->add(Filler::create(Dim(200, 1)));
    Ref<TextButton> close = StdDialog::create(S("Close"));
    close->setEnabled(false);
    panel->add(close);
    plain->frame()->add(panel);
    plain->frame()->setPosition(380, 300);
    // Packed only after the panel has been added, because the size of the frame comes from its
    // content.
    plain->frame()->pack();
    plain->show();
  }
  // Written for the eye only; no reference is compared.
  shoot("warning", false);
}

TEST_F(Gallery, AWindowBuiltAsTheProgramBuildsItsOwn) {
  {
    AppLock l;
    // Nothing is returned or kept here: the references are local to buildShowcase, and the shown
    // windows remain for the shot.
    buildShowcase();
  }
  shoot("showcase", true);
}
