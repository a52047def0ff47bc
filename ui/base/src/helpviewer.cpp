#include "ui/base/helpviewer.h"

#include <algorithm>
#include <string>

#include "basekit/embfile.h"
#include "disk/weakref.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/widgets/widgets.h"
#include "svc/hid/keys.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kPageColor = 0xFFFFE1;
constexpr u32 kWindowFlags = Frame::kDecorated | Frame::kCloseBox | Frame::kMovable | Frame::kResizable;
constexpr i32 kWindowX = 130, kWindowY = 5, kWindowW = 380, kWindowH = 240;

// The page fits the width of its view (its lines wrap there) and is as tall as it needs to be;
// the scroll view shows what does not fit below.
class PageWidth : public Object, public virtual SizeHint {
 public:
  explicit PageWidth(const Ref<View>& view) : view_(view) {}
  Dim preferredSize(Comp& page) override {
    Dim d = page.layout()->preferredSize(page);
    Ref<View> v = view_.lock();
    if (v && v->size().w > 0) d.w = v->size().w;
    return d;
  }
  Dim minimumSize(Comp& page) override { return page.layout()->minimumSize(page); }
  Dim maximumSize(Comp&) override { return Dim(); }

 private:
  WeakRef<View> view_;
};

// The help window's one listener: the links (their actions and focus), the window's keys and
// its close box.
class LinkListener : public Object, public virtual EventListener, public virtual CloseHandler {
 public:
  void onEvent(const Ref<Event>& ev) override;
  void closeRequested(const Ref<Object>&) override;
};

Ref<Frame> gWindow;
Ref<String> gShown;
Ref<LinkListener> gLinks;
Ref<View> gView;
Ref<Comp> gPage;

void hideWindow() {
  if (gWindow) gWindow->hide();
}

// The rectangle of c in the coordinates of its ancestor top.
Rect boundsIn(const Ref<Comp>& c, const Ref<Comp>& top) {
  Rect r = c->bounds();
  for (Ref<Comp> p = c->parent(); p && !(p == top); p = p->parent()) {
    r.x += p->bounds().x;
    r.y += p->bounds().y;
  }
  return r;
}

void scrollBy(i32 dy) {
  if (gView) gView->scrollTo(Point(gView->offset().x, gView->offset().y + dy));
}

void LinkListener::onEvent(const Ref<Event>& ev) {
  if (Ref<ActionEv> a = ActionEv::cast(ev)) {
    HelpViewer::show(a->command());
    return;
  }
  if (FocusEv::cast(ev)) {
    // Tab to a link that lies outside the view scrolls it into sight.
    Ref<Comp> c = ev->component();
    if (ev->id() == FocusEv::kGained && c && gView && gPage && !(c == gPage))
      gView->scrollToShow(boundsIn(c, gPage));
    return;
  }
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (!k || k->id() != KeyEv::kPressed) return;
  Ref<Font> f = fontNormal();
  i32 line = f ? static_cast<i32>(f->height()) : 12;
  i32 page = gView ? std::max(line, gView->size().h - line) : line;
  switch (k->code()) {
    case Key::kEscape: hideWindow(); break;
    case Key::kUp: scrollBy(-line); break;
    case Key::kDown: scrollBy(line); break;
    case Key::kPageUp: scrollBy(-page); break;
    case Key::kPageDown: scrollBy(page); break;
    case Key::kHome: scrollBy(-(1 << 30)); break;
    case Key::kEnd: scrollBy(1 << 30); break;
    default: return;
  }
  k->consume();
}

void LinkListener::closeRequested(const Ref<Object>&) { hideWindow(); }

// The alignment words of a page: 1 left (any other word), 2 right, 3 centre, 7 grouped.
u32 alignmentOf(const Ref<String>& word, bool grouped) {
  if (word->equals("right")) return MultiTextLabel::kRight;
  if (word->equals("center")) return MultiTextLabel::kCenter;
  if (grouped && word->equals("grouped")) return MultiTextLabel::kGrouped;
  return MultiTextLabel::kLeft;
}

Ref<Font> styleFont(const Ref<String>& style) { return style->equals("bold") ? fontBold() : fontNormal(); }

// A row that places c by the alignment (left, right or centre) at its preferred width.
Ref<Comp> placed(const Ref<Comp>& c, u32 alignment) {
  Ref<Container> row = Container::create();
  row->setLayout(HLayout::create());
  u32 h = alignment == MultiTextLabel::kRight ? Comp::kAlignRight
          : alignment == MultiTextLabel::kCenter ? Comp::kAlignCenter
                                                 : Comp::kAlignLeft;
  row->setAlign(h, Comp::kAlignMiddle);
  row->add(c);
  return row;
}

Ref<Comp> textLabel(const Ref<TVector<Ref<String>>>& lines, u32 alignment, const Ref<Font>& font) {
  Ref<MultiTextLabel> label = MultiTextLabel::create(alignment);
  label->setFont(font);
  for (u32 i = 0; i < lines->count(); ++i) label->addLine(lines->get(i));
  return label;
}

// The paragraphs of a page's text file: its lines were wrapped for some width when the file was
// made, so consecutive lines are joined again and the label wraps them to the window's width. A
// paragraph ends at an empty line (which stays) and before a list item (a line beginning with
// "- ").
Ref<TVector<Ref<String>>> paragraphs(const Ref<TVector<Ref<String>>>& lines) {
  Ref<TVector<Ref<String>>> out = TVector<Ref<String>>::create();
  std::string cur;
  bool open = false;
  auto flush = [&]() {
    if (open) out->append(String::create(cur.data(), static_cast<u32>(cur.size())));
    cur.clear();
    open = false;
  };
  for (u32 i = 0; i < lines->count(); ++i) {
    std::string line(lines->get(i)->chars(), lines->get(i)->length());
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      flush();
      out->append(S(""));
      continue;
    }
    if (line.compare(first, 2, "- ") == 0) flush();
    if (open) cur.append(" ").append(line, first, std::string::npos);
    else cur = line;
    open = true;
  }
  flush();
  return out;
}

bool isTag(const Ref<String>& line) { return line && line->length() > 0 && line->charAt(0) == '@'; }

// Walks the page's lines and adds what each tag builds. A parameter line that is missing (the
// page ends, or the next tag begins) ends the tag without a component.
void buildPage(const Ref<Comp>& page, const Ref<TVector<Ref<String>>>& lines) {
  u32 n = lines->count(), i = 0;
  auto param = [&]() -> Ref<String> {
    if (i >= n || isTag(lines->get(i))) return nullptr;
    return lines->get(i++);
  };
  while (i < n) {
    Ref<String> line = lines->get(i++);
    if (!isTag(line)) continue;
    Ref<String> tag = line->substring(1);
    if (tag->equals("txt")) {
      Ref<String> align = param(), style = align ? param() : nullptr, file = style ? param() : nullptr;
      if (!file) continue;
      Ref<TVector<Ref<String>>> text = paragraphs(readTextFile(file));
      if (text->count()) page->add(textLabel(text, alignmentOf(align, true), styleFont(style)));
    } else if (tag->equals("str")) {
      Ref<String> align = param(), style = align ? param() : nullptr;
      if (!style) continue;
      Ref<TVector<Ref<String>>> text = TVector<Ref<String>>::create();
      while (Ref<String> l = param()) text->append(l);
      if (text->count()) page->add(textLabel(text, alignmentOf(align, true), styleFont(style)));
    } else if (tag->equals("title")) {
      Ref<String> align = param(), title = align ? param() : nullptr;
      if (!title) continue;
      page->add(placed(Label::create(title, fontLarge(), 0x000000), alignmentOf(align, false)));
    } else if (tag->equals("img")) {
      Ref<String> align = param(), file = align ? param() : nullptr;
      Ref<Image> image = file ? loadImage(file) : nullptr;
      if (image) page->add(placed(ImageField::create(image), alignmentOf(align, false)));
    } else if (tag->equals("lnk")) {
      Ref<String> caption = param(), target = caption ? param() : nullptr;
      if (!target) continue;
      Ref<Link> link = Link::create(caption);
      link->setFont(fontNormal());
      link->setAction(ActionEv::create(target));
      link->addListener(gLinks);
      link->setMargins(0, 4, 0, 4);
      page->add(placed(link, MultiTextLabel::kLeft));
    }
  }
}

bool endsWith(const Ref<String>& s, const char* tail) {
  u32 n = static_cast<u32>(std::char_traits<char>::length(tail));
  return s && s->length() >= n && s->substring(s->length() - n)->equals(tail);
}

}  // namespace

void HelpViewer::show(const Ref<String>& name) {
  // Page names and the files they name are files of the boot image (EmbFile opens flat names
  // only); anything that is no page opens nothing.
  if (!endsWith(name, ".hlp")) return;
  Ref<String> file = name->substring(0, name->length() - 4)->append(".")->append(uiLanguage())->append(".hlp");
  if (!EmbFile::open(file)) return;
  if (gWindow && gShown && gShown->equals(file->chars())) {
    gWindow->show();
    gWindow->toFront();
    return;
  }
  if (!gLinks) gLinks = makeRef<LinkListener>();
  gShown = file;
  bool created = !gWindow;
  if (gWindow) {
    gWindow->removeAll();
    gWindow->setTitle(uiText(TextId::kHelpWindowTitle));
  } else {
    gWindow = Frame::create(uiText(TextId::kHelpWindowTitle), kWindowFlags);
    if (!gWindow) return;
    gWindow->setMode(Frame::kModeOnTop);
    gWindow->setCloseHandler(gLinks);
  }
  Ref<Container> page = Container::create(1, kPageColor);
  page->setLayout(VLayout::create());
  page->setInsets(8, 8, 8, 8);
  // Every part fills the page's width and places its own content by its alignment.
  page->setAlign(Comp::kAlignFill, Comp::kAlignTop);
  page->setGaps(0, 4);
  // The page takes the keys first, so that the arrows scroll before Tab reaches the links.
  page->setFocusable(true);
  buildPage(page, readTextFile(file));
  gView = View::create(page);
  gPage = page;
  page->setSizeHint(makeRef<PageWidth>(gView));
  Ref<ScrollView> scroll = ScrollView::create(gView, true, false);
  scroll->setFrameColor(kPageColor);
  gWindow->add(scroll);
  if (created || !gWindow->isVisible()) {
    gWindow->setPosition(kWindowX, kWindowY);
    gWindow->setSize(kWindowW, kWindowH);
  }
  gWindow->show();
  gWindow->toFront();
  gWindow->content()->addListener(gLinks);
}

Ref<Frame> HelpViewer::window() { return gWindow; }
Ref<String> HelpViewer::shownPage() { return gShown; }
