/*
 * Builds one fixed screen out of literal texts and small tiles drawn in code, so that it needs no
 * disks and can be pictured again and compared. Each part is a container that is filled and hung
 * into its parent: strip, side panel and wizard page go into one column in the main frame. The
 * frame is shown first, then the focus is set, and the question dialog comes last with the frame
 * as its owner. Nothing is returned, so callers work with the shown screen as a whole.
 */
#include "showcase.h"

#include "lib/codec/bitfont/winfont.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/forms/forms.h"

namespace {
Ref<Font> font(const char* name) { return WinFont::create(S(name)); }

// The outline is drawn over the edge of the fill, and a line at half height leaves 3 pixels free
// at either end: 120 x 24 gets it at y = 12 from x = 3 to 116. A width of 6 or less gets no line.
Ref<Image> tile(i32 w, i32 h, u32 rgb, u32 ink) {
  Ref<Image> img = Image::create(static_cast<u32>(w), static_cast<u32>(h));
  Graphics g(*img);
  g.fill(Rect(0, 0, w, h), rgb);
  g.outline(Rect(0, 0, w, h), ink);
  for (i32 i = 3; i < w - 3; ++i) g.pixel(i, h / 2, ink);
  return img;
}

// A row without a fill, so the parent shows through; the caller picks both alignments.
Ref<Container> line(u32 h, u32 v, i32 gap) {
  Ref<Container> c = Container::create();
  c->setLayout(HLayout::create());
  c->setAlign(h, v);
  c->setGaps(gap, 0);
  return c;
}
}  // namespace

void buildShowcase() {
  Ref<Font> n7 = font("tvk_n7.fnt"), b7 = font("tvk_b7.fnt"), b13 = font("tvk_b13.fnt");
  Ref<Frame> main = Frame::create(S("Tarvik"), 1);
  main->setPosition(0, 0);
  main->setSize(640, 480);
  main->setIcon(tile(16, 16, 0xE0A000, 0x000000));
  // This colour stays visible in the insets of 10 pixels and in the gaps of 4 between the parts.
  Ref<Container> content = Container::create(1, 0x06274E);
  content->setLayout(VLayout::create());
  content->setInsets(10, 10, 10, 10);
  content->setGaps(0, 4);
  main->add(content);

  // The header strip: a logo and a picture beside it.
  Ref<Container> strip = line(Comp::kAlignLeft, Comp::kAlignMiddle, 0);
  strip->add(ImageField::create(tile(120, 24, 0xFFFFFF, 0x06274E)));
  strip->add(ImageField::create(tile(24, 24, 0xC0C0C0, 0x000000)));
  content->add(strip);

  // The side panel: captions, pictures with texts, fillers and step labels in a table.
  Ref<Container> side = Container::create(1, 0x306090, 0xFFFFFF, 12);
  side->setLayout(HLayout::create());
  side->setInsets(10, 4, 10, 4);
  side->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  // Row 0 holds the heading and the loop writes to r + 1, so its last pass, r = 3, fills row 4,
  // the last of the five.
  Ref<Table> table = Table::create(4, 5);
  table->setGaps(0, 1);
  const char* captions[] = {"Copy type", "Source", "Target", "Options"};
  const char* texts[] = {"Disk to disk", "#1 AHCI disk (10.240 MB)", "-", "-"};
  const char* steps[] = {"1. Copy type", "2. Source", "3. Target", "4. Options"};
  table->add(0, 0, Label::create(S("Summary"), b7, 0xFFFFFF));
  for (u32 r = 0; r < 4; ++r) {
    // Row 1, "Source", plays the current step, matching the title of the page below: only its
    // caption is white and only it has a picture.
    Ref<Label> cap = Label::create(S(captions[r]), b7, r == 1 ? 0xFFFFFF : 0);
    cap->setMargins(0, 0, 10, 0);
    table->add(0, r + 1, cap);
    // An image field with a size keeps its 16 x 16 even without an image, so rows with and without
    // a picture take the same room.
    table->add(1, r + 1, ImageField::create(r == 1 ? tile(16, 16, 0x80C0FF, 0x000000) : nullptr, Dim(16, 16)));
    table->add(1, r + 1, Label::create(S(texts[r]), n7, 0));
    table->add(2, r + 1, Filler::create(Dim(10, 1)));
    table->add(3, r + 1, Label::create(S(steps[r]), b7, 0x06274E));
  }
  side->add(table);
  content->add(side);

  // The wizard page: header, content area, button bar.
  Ref<Container> page = Container::create(1, 0x306090, 0xFFFFFF, 12);
  page->setLayout(VLayout::create());
  page->setInsets(10, 11, 10, 11);
  // The page takes the height that the strip and the side panel leave over in the column.
  page->setStretch(1);
  Ref<Container> header = line(Comp::kAlignFill, Comp::kAlignMiddle, 6);
  header->add(ImageField::create(tile(32, 32, 0xA0A0A0, 0x000000)));
  header->add(Label::create(S("Choose the source disk"), b13, 0xFFFFFF));
  // Direction 0 takes the spare width of the header and so pushes the help button to the right
  // edge.
  header->add(Filler::create(0, Dim(40, 4)));
  Ref<TVector<Ref<Image>>> help = TVector<Ref<Image>>::create();
  // One image is enough for mode 7, since every missing state falls back to image 0.
  help->append(tile(20, 20, 0xFFFFFF, 0x306090));
  header->add(ImageButton::create(help, 7));
  page->add(header);
  Ref<Container> area = line(Comp::kAlignLeft, Comp::kAlignFill, 10);
  area->setStretch(1);
  area->setMargins(0, 6, 0, 6);
  Ref<TextList> list = TextList::create();
  list->setFont(n7);
  list->addRow(S("#1:   AHCI   10.240 MB  -  QEMU HARDDISK"));
  // The no-break spaces pad the size to the six characters of "10.240": one before "7.620", three
  // before "512". The literal is split after \xA0 because a hex escape runs on over every hex
  // digit that follows, and the 7 would become part of it.
  list->addRow(S("#2:   USB     \xA0" "7.620 MB  -  Flash drive"));
  list->addRow(S("#3:   IDE     \xA0\xA0" "\xA0" "512 MB  -  Old disk"));
  // Rows count from 0, so this is the one that reads "#3".
  list->setRowEnabled(2, false);
  list->select(0);
  Ref<ScrollView> scroll = ScrollView::create(View::create(list), true, false);
  scroll->setStretch(1);
  area->add(scroll);
  Ref<Container> details = Container::create(1, 0x306090, 0, 15);
  details->setLayout(VLayout::create());
  details->setInsets(8, 8, 8, 8);
  details->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  details->add(Label::create(S("Details"), b7, 0));
  Ref<Table> kv = Table::create(2, 3);
  const char* keys[] = {"Controller:", "Name:", "Serial:"};
  const char* vals[] = {"AHCI 0", "QEMU HARDDISK", "QM00001"};
  for (u32 r = 0; r < 3; ++r) {
    kv->add(0, r, Label::create(S(keys[r]), n7, 0));
    Ref<Label> v = Label::create(S(vals[r]), n7, 0xCEE7FF);
    v->setMargins(4, 0, 4, 0);
    // The label accepts the width it is given and cuts longer text, so a long value does not ask
    // for a wider panel.
    v->setOption(Label::kOptionClip);
    kv->add(1, r, v);
  }
  details->add(kv);
  // Keeps the panel at least 200 pixels wide and takes its spare height, which moves the check
  // button to the bottom.
  details->add(Filler::create(Dim(200, 1)));
  Ref<TextCheckButton> plexar = TextCheckButton::create(S("Several targets"), false, 0xFFFFFF);
  plexar->setFont(n7);
  details->add(plexar);
  area->add(details);
  page->add(area);
  Ref<Container> bar = Container::create(0, 0xFFFFFF);
  bar->setLayout(HLayout::create());
  bar->setAlign(Comp::kAlignRight, Comp::kAlignMiddle);
  bar->setGaps(8, 0);
  bar->add(TextButton::create(S("Back")));
  Ref<TextButton> next = TextButton::create(S("Next"));
  bar->add(next);
  page->add(bar);
  content->add(page);
  main->show();
  // Follows show(), as in the gallery tests, and comes before the dialog is built.
  next->requestFocus();

  Ref<StdDialog> q = StdDialog::create(main, S("Start the copy"), 5);
  q->setMark(StdDialog::kMarkQuestion);
  q->addLine(S("Source"), b7);
  q->addLine(S("Disk: #1 AHCI disk (10.240 MB)"));
  q->addLine(S("The target is smaller than the source."), b7, 0x800000);
  q->addButton(S("Cancel"));
  q->addButton(S("Start"));
  // A fixed place, so that the headless and the SDL picture can agree pixel for pixel.
  q->frame()->setPosition(150, 250);
  q->show();
}
