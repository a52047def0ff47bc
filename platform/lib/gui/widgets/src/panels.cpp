/*
 * Lays out grids, draws progress, edits a line of text and scrolls large content. The sizes of a
 * Table and of its cells come from one measuring pass, so they agree. InputFld keeps text, caret
 * and scroll position together: input changes the first two, and painting moves the scroll to keep
 * the caret in sight. A View holds the offset and keeps it in range; ScrollView adds the bars,
 * derives the thumbs from the view's offset and sends each wheel turn, click and drag to scrollTo.
 */
#include "lib/gui/widgets/panels.h"

#include <algorithm>

#include "lib/gui/arrange/layouts.h"
#include "svc/hid/keys.h"

namespace {
constexpr u32 kInk = 0x06274E;
constexpr u32 kBarColor = 0x306090;
constexpr u32 kTrack = 0xDCE4EC;
constexpr u32 kMaxCells = 1024;
}  // namespace

// --- Table -----------------------------------------------------------------------------------

Ref<Table> Table::create(u32 columns, u32 rows) {
  // The limit also keeps columns * rows, at most 1024 * 1024, well inside a u32.
  if (!columns || !rows || columns > kMaxCells || rows > kMaxCells) return nullptr;
  Ref<Table> t(new (std::nothrow) Table());
  if (!t) return nullptr;
  t->cols_ = columns;
  t->rows_ = rows;
  for (u32 i = 0; i < columns * rows; ++i) {
    Ref<Container> c = Container::create();
    // One missing cell gives up the whole table, so the other methods can rely on a child for each
    // position.
    if (!c) return nullptr;
    c->setLayout(HLayout::create());
    c->setAlign(kAlignLeft, kAlignMiddle);
    // The three-argument add of Table hides the one of Comp, which must therefore be named.
    t->Comp::add(c);
  }
  return t;
}

Ref<Container> Table::cell(u32 column, u32 row) const {
  if (column >= cols_ || row >= rows_) return nullptr;
  // The cells lie row by row: with 3 columns, column 1 of row 2 is child 7.
  return child(row * cols_ + column).cast<Container>();
}

void Table::clear(u32 column, u32 row) {
  if (Ref<Container> c = cell(column, row)) c->removeAll();
}

// Finds each column's widest and each row's highest visible cell. A hidden cell counts for
// nothing, so a column of hidden cells shrinks to 0, though its gap stays.
void Table::measure(std::vector<i32>& widths, std::vector<i32>& heights) {
  widths.assign(cols_, 0);
  heights.assign(rows_, 0);
  for (u32 r = 0; r < rows_; ++r)
    for (u32 c = 0; c < cols_; ++c) {
      Ref<Comp> k = child(r * cols_ + c);
      if (!k->isVisible()) continue;
      Dim p = k->preferredSize();
      widths[c] = std::max(widths[c], p.w);
      heights[r] = std::max(heights[r], p.h);
    }
}

Dim Table::naturalSize() {
  std::vector<i32> w, h;
  measure(w, h);
  i32 tw = 0, th = 0;
  for (i32 x : w) tw += x;
  for (i32 y : h) th += y;
  Edges e = innerEdges();
  // create refuses 0 columns or rows, so the subtraction cannot wrap around.
  return Dim(tw + gaps().x * static_cast<i32>(cols_ - 1) + e.left + e.right,
             th + gaps().y * static_cast<i32>(rows_ - 1) + e.top + e.bottom);
}

Dim Table::naturalMinimumSize() { return naturalSize(); }

// Each cell fills its whole column width and row height, so its alignment has room to work. Space
// beyond the natural size is not shared out: it stays free at the right and the bottom.
void Table::layoutChildren() {
  std::vector<i32> w, h;
  measure(w, h);
  Rect in = innerArea();
  i32 y = in.y;
  for (u32 r = 0; r < rows_; ++r) {
    i32 x = in.x;
    for (u32 c = 0; c < cols_; ++c) {
      child(r * cols_ + c)->setBounds(Rect(x, y, w[c], h[r]));
      x += w[c] + gaps().x;
    }
    y += h[r] + gaps().y;
  }
}

void Table::describe(Description& d) { d.kind = "Table"; }

// --- ProgressBar -----------------------------------------------------------------------------

Ref<ProgressBar> ProgressBar::create(u32 height, Dim blocks, Dim insets, u32 style, u32 min, u32 max) {
  Ref<ProgressBar> b(new (std::nothrow) ProgressBar());
  if (!b) return nullptr;
  b->height_ = height ? height : 1;
  b->blocks_ = blocks;
  b->insets_ = insets;
  b->style_ = style;
  // The ends may come in either order; clamp in setValue needs min_ <= max_.
  b->min_ = std::min(min, max);
  b->max_ = std::max(min, max);
  b->value_ = b->min_;
  return b;
}

void ProgressBar::setValue(u32 value) {
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  repaint();
}

Dim ProgressBar::naturalSize() { return Dim(100, static_cast<i32>(height_)); }

void ProgressBar::paintContent(Graphics& g) {
  Rect all(0, 0, size().w, size().h);
  g.fill(all, 0xFFFFFF);
  g.outline(all, kInk);
  // One pixel for the outline, then the insets of the program.
  Rect in = all.inset(1 + insets_.w, 1 + insets_.h, 1 + insets_.w, 1 + insets_.h);
  // An empty range would divide by zero below; such a bar shows only its outline.
  if (in.isEmpty() || max_ == min_) return;
  // The filled width: at value 25 of 0 to 100, a space of 200 is filled to 50. The product is made
  // in 64 bits, as width times value can exceed 32.
  i32 end = static_cast<i32>(static_cast<i64>(in.w) * (value_ - min_) / (max_ - min_));
  if (style_ != 1 || blocks_.h <= 0) {
    g.fill(Rect(in.x, in.y, end, in.h), kBarColor);
    return;
  }
  // Whole blocks up to the value; a full bar also fills the last part-block.
  for (i32 x = 0; x < end; x += blocks_.h + blocks_.w) {
    i32 w = std::min(blocks_.h, in.w - x);
    if (x + w > end && value_ != max_) break;
    g.fill(Rect(in.x + x, in.y, w, in.h), kBarColor);
  }
}

void ProgressBar::describe(Description& d) {
  d.kind = "ProgressBar";
  d.value = static_cast<i32>(value_);
}

// --- InputFld --------------------------------------------------------------------------------

InputFld::InputFld() {
  setFocusable(true);
  keepInputToWidget();
  setBackground(0xFFFFFF);
}

Ref<InputFld> InputFld::create(u32 width, u32 maxChars, const Ref<CharFilter>& filter) {
  Ref<InputFld> f(new (std::nothrow) InputFld());
  if (!f) return nullptr;
  f->width_ = width ? width : 1;
  f->max_ = maxChars;
  f->filter_ = filter;
  return f;
}

// The one way to report a new text; callers set text_ and caret_ first, so a listener finds both
// up to date.
void InputFld::changed() {
  repaint();
  post(TextEv::create(TextEv::kChanged));
}

// The caret goes to the end even when the text is the same; in that case the field is only
// repainted and no event goes out.
void InputFld::setText(const Ref<String>& text) {
  std::string t = text ? std::string(text->chars(), text->length()) : std::string();
  if (max_ && t.size() > max_) t.resize(max_);
  caret_ = static_cast<u32>(t.size());
  if (t == text_) {
    repaint();
    return;
  }
  text_ = t;
  changed();
}

Ref<String> InputFld::text() const {
  return String::create(text_.data(), static_cast<u32>(text_.size()));
}

void InputFld::setMaxChars(u32 n) {
  max_ = n;
  if (max_ && text_.size() > max_) {
    text_.resize(max_);
    // The caret must never stand beyond the text, since insert and erase use it as a position.
    caret_ = std::min<u32>(caret_, max_);
    changed();
  }
}

bool InputFld::handleInput(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->id() == MouseEv::kPressed) {
      Ref<Font> f = font();
      // Undoes the drawing offset of paintContent: the outline and one free pixel make 2, and
      // scroll_ pixels are hidden on the left.
      i32 x = m->position().x - 2 + scroll_;
      u32 at = 0;
      // Steps over each character whose middle lies left of the click. With characters 8 wide and
      // x 13, the middles are 4, 12 and 20, so the caret stands after the second.
      while (f && at < text_.size() && static_cast<i32>(f->width(text_.data(), at + 1)) -
                                               static_cast<i32>(f->charWidth(static_cast<u8>(text_[at]))) / 2 <
                                           x)
        ++at;
      caret_ = at;
      repaint();
    }
    return false;
  }
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (!k || k->id() != KeyEv::kPressed) return false;
  switch (k->code()) {
    case Key::kEnter:
    case Key::kPadEnter:
      post(TextEv::create(TextEv::kEntered));
      // The event is posted, yet the key counts as not taken, unlike the editing keys.
      return false;
    case Key::kBackspace:
      if (caret_ > 0) {
        text_.erase(caret_ - 1, 1);
        --caret_;
        changed();
      }
      return true;
    case Key::kDelete:
      if (caret_ < text_.size()) {
        text_.erase(caret_, 1);
        changed();
      }
      return true;
    case Key::kLeft:
      if (caret_ > 0) --caret_;
      repaint();
      return true;
    case Key::kRight:
      if (caret_ < text_.size()) ++caret_;
      repaint();
      return true;
    case Key::kHome:
      caret_ = 0;
      repaint();
      return true;
    case Key::kEnd:
      caret_ = static_cast<u32>(text_.size());
      repaint();
      return true;
    case Key::kTab:
      return false;
    default:
      break;
  }
  u8 c = k->character();
  if (!c) return false;
  // The filter comes before the length test and may put another character in place of the typed
  // one; 0 refuses it.
  if (filter_) c = filter_->accept(c);
  if (c && (!max_ || text_.size() < max_)) {
    text_.insert(text_.begin() + caret_, static_cast<char>(c));
    ++caret_;
    changed();
  }
  return true;  // a character key is the field's whether it took it or not
}

Dim InputFld::naturalSize() {
  Ref<Font> f = font();
  // Without a font a height of 10 stands in for the line; 4 more leave room for the outline and a
  // free pixel above and below.
  return Dim(static_cast<i32>(width_), (f ? static_cast<i32>(f->height()) : 10) + 4);
}

void InputFld::paintContent(Graphics& g) {
  Ref<Font> f = font();
  Rect all(0, 0, size().w, size().h);
  g.outline(all, kInk);
  if (!f) return;
  i32 caretX = static_cast<i32>(f->width(text_.data(), caret_));
  i32 room = std::max(all.w - 5, 1);
  // Scrolls only as far as the caret needs. In a field 100 wide room is 95, so a caret at 120
  // moves scroll_ from 0 to 25 and is drawn at 96 of the 98 inside the outline. scroll_ changes
  // nowhere else, so clicks are read against what was last painted.
  if (caretX - scroll_ > room) scroll_ = caretX - room;
  if (caretX < scroll_) scroll_ = caretX;
  Graphics in = g.area(all.inset(1, 1, 1, 1));
  i32 y = (all.h - 2 - static_cast<i32>(f->height())) / 2;
  in.text(f, text_.data(), static_cast<u32>(text_.size()), 1 - scroll_, y, textColor());
  if (hasFocus()) in.vline(1 - scroll_ + caretX, y, static_cast<i32>(f->height()), textColor());
}

void InputFld::describe(Description& d) {
  d.kind = "InputFld";
  d.texts.push_back(text());
}

// --- View ------------------------------------------------------------------------------------

Ref<View> View::make() { return Ref<View>(new (std::nothrow) View()); }

Ref<View> View::of(const Ref<Comp>& c) {
  // The search starts at the parent: for a view inside another view this gives the outer one.
  for (Ref<Comp> p = c ? c->parent() : nullptr; p; p = p->parent())
    if (Ref<View> v = p.cast<View>()) return v;
  return nullptr;
}

// The larger of preferred size and view size on each axis. A view of 200 by 100 with content that
// prefers 150 by 400 gives 200 by 400: it scrolls from 0 to 300 down and not at all sideways.
Dim View::contentSize() {
  Ref<Comp> c = content();
  if (!c) return Dim();
  Dim p = c->preferredSize();
  return Dim(std::max(p.w, size().w), std::max(p.h, size().h));
}

void View::scrollTo(Point o) {
  Dim c = contentSize();
  // The inner max is for a view without content, whose content size is empty and would give clamp
  // a negative upper end.
  o.x = std::clamp(o.x, 0, std::max(0, c.w - size().w));
  o.y = std::clamp(o.y, 0, std::max(0, c.h - size().h));
  if (o == offset_) return;
  offset_ = o;
  repaint();
}

// The far edges are tested first and the near ones after, so an area larger than the view shows
// its beginning. With a view 100 high at offset 0, an area from 50 to 170 first gives 70, then 50.
void View::scrollToShow(const Rect& r) {
  Point o = offset_;
  if (r.bottom() > o.y + size().h) o.y = r.bottom() - size().h;
  if (r.y < o.y) o.y = r.y;
  if (r.right() > o.x + size().w) o.x = r.right() - size().w;
  if (r.x < o.x) o.x = r.x;
  scrollTo(o);
}

Dim View::naturalSize() {
  Ref<Comp> c = content();
  return c ? c->preferredSize() : Dim();
}

// A view can shrink to nothing, since scrolling reaches whatever does not fit.
Dim View::naturalMinimumSize() { return Dim(0, 0); }

void View::layoutChildren() {
  Ref<Comp> c = content();
  if (!c) return;
  Dim cs = contentSize();
  // The view or its content may have changed size since the last scroll, so the offset is brought
  // back into range before it is used.
  offset_.x = std::clamp(offset_.x, 0, std::max(0, cs.w - size().w));
  offset_.y = std::clamp(offset_.y, 0, std::max(0, cs.h - size().h));
  c->setBounds(Rect(-offset_.x, -offset_.y, cs.w, cs.h));
}

void View::describe(Description& d) {
  d.kind = "View";
  d.value = offset_.y;
}

// --- ScrollView ------------------------------------------------------------------------------

Ref<ScrollView> ScrollView::create(const Ref<View>& view, bool vertical, bool horizontal) {
  Ref<ScrollView> s(new (std::nothrow) ScrollView());
  if (!s) return nullptr;
  s->view_ = view;
  s->vertical_ = vertical;
  s->horizontal_ = horizontal;
  if (view) s->add(view);
  return s;
}

void ScrollView::setFrameColor(u32 rgb) {
  frame_ = rgb & 0xFFFFFF;
  repaint();
}

// The bar stands inside the one-pixel frame at the right edge. With both bars each is shortened by
// kBar, which leaves the corner free: at 200 by 100 the vertical track is at x 187, 86 high.
Rect ScrollView::vtrack() const {
  if (!vertical_) return Rect();
  return Rect(size().w - 1 - kBar, 1, kBar, size().h - 2 - (horizontal_ ? kBar : 0));
}

Rect ScrollView::htrack() const {
  if (!horizontal_) return Rect();
  return Rect(1, size().h - 1 - kBar, size().w - 2 - (vertical_ ? kBar : 0), kBar);
}

// The thumb's length is to the track as the view is to the content, but at least 10 so that it can
// be grabbed. With a track of 100, a view of 100 and content of 400 it is 25 long, and at offset
// 150 of 300 it starts 37 down.
Rect ScrollView::vthumb() {
  Rect t = vtrack();
  if (t.isEmpty() || !view_) return Rect();
  Dim c = view_->contentSize();
  i32 viewH = view_->size().h;
  // When all the content fits, the thumb is the whole track, which paint takes as a sign to draw
  // none. Beyond this line the divisors are above 0.
  if (c.h <= viewH || c.h <= 0) return t;
  i32 len = std::max(10, static_cast<i32>(static_cast<i64>(t.h) * viewH / c.h));
  i32 at = static_cast<i32>(static_cast<i64>(t.h - len) * view_->offset().y / (c.h - viewH));
  return Rect(t.x, t.y + at, t.w, len);
}

// As vthumb, along the other axis.
Rect ScrollView::hthumb() {
  Rect t = htrack();
  if (t.isEmpty() || !view_) return Rect();
  Dim c = view_->contentSize();
  i32 viewW = view_->size().w;
  if (c.w <= viewW || c.w <= 0) return t;
  i32 len = std::max(10, static_cast<i32>(static_cast<i64>(t.w) * viewW / c.w));
  i32 at = static_cast<i32>(static_cast<i64>(t.w - len) * view_->offset().x / (c.w - viewW));
  return Rect(t.x + at, t.y, len, t.h);
}

Ref<Comp> ScrollView::inputAt(Point p) {
  // The bars are no components of their own, so input over them must reach this one.
  if (vtrack().contains(p) || htrack().contains(p)) return Ref<Comp>(this);
  return Comp::inputAt(p);
}

bool ScrollView::handleInput(const Ref<Event>& ev) {
  Ref<MouseEv> m = MouseEv::cast(ev);
  if (!m || !view_) return false;
  Ref<Font> f = font();
  i32 line = f ? static_cast<i32>(f->height()) : 12;
  Point o = view_->offset();
  switch (m->id()) {
    case MouseEv::kWheel:
      // A positive motion moves towards the top: one step with a line height of 16 takes 48 off
      // the offset. scrollTo stops at both ends.
      view_->scrollTo(Point(o.x, o.y - m->motion().y * 3 * line));
      return true;
    case MouseEv::kPressed: {
      Point p = m->position();
      // The thumb lies within the track, so it must be tested first. The start point and the
      // offset at that moment are kept for the drag.
      if (vthumb().contains(p)) {
        dragAxis_ = 0;
        dragStart_ = p.y;
        dragOffset_ = o;
      } else if (vtrack().contains(p)) {
        // A page is the view less one line, so one line stays in sight as a guide; a view lower
        // than two lines still moves by a line.
        i32 page = std::max(line, view_->size().h - line);
        view_->scrollTo(Point(o.x, o.y + (p.y < vthumb().y ? -page : page)));
      } else if (hthumb().contains(p)) {
        dragAxis_ = 1;
        dragStart_ = p.x;
        dragOffset_ = o;
      } else if (htrack().contains(p)) {
        i32 page = std::max(line, view_->size().w - line);
        view_->scrollTo(Point(o.x + (p.x < hthumb().x ? -page : page), o.y));
      }
      return false;
    }
    case MouseEv::kDragged: {
      Dim c = view_->contentSize();
      // Counts from the press rather than from the last event, so rounding does not add up. With a
      // track of 100, a thumb of 25 and 300 pixels to scroll, 10 pixels of drag move the content
      // by 40. room is at least 1, as a thumb that fills its track would divide by zero.
      if (dragAxis_ == 0) {
        Rect t = vtrack(), th = vthumb();
        i32 room = std::max(1, t.h - th.h);
        i32 d = m->position().y - dragStart_;
        view_->scrollTo(Point(o.x, dragOffset_.y + static_cast<i32>(static_cast<i64>(d) *
                                                                     (c.h - view_->size().h) / room)));
      } else if (dragAxis_ == 1) {
        Rect t = htrack(), th = hthumb();
        i32 room = std::max(1, t.w - th.w);
        i32 d = m->position().x - dragStart_;
        view_->scrollTo(Point(dragOffset_.x + static_cast<i32>(static_cast<i64>(d) *
                                                               (c.w - view_->size().w) / room),
                              o.y));
      }
      return false;
    }
    case MouseEv::kReleased:
      dragAxis_ = -1;
      return false;
    default:
      return false;
  }
}

Dim ScrollView::naturalSize() {
  Dim v = view_ ? view_->preferredSize() : Dim();
  return Dim(v.w + 2 + (vertical_ ? kBar : 0), v.h + 2 + (horizontal_ ? kBar : 0));
}

// Room for the frame and two bar widths each way, whichever bars it has.
Dim ScrollView::naturalMinimumSize() { return Dim(2 * kBar + 2, 2 * kBar + 2); }

void ScrollView::layoutChildren() {
  if (!view_) return;
  view_->setBounds(Rect(1, 1, size().w - 2 - (vertical_ ? kBar : 0),
                        size().h - 2 - (horizontal_ ? kBar : 0)));
}

void ScrollView::paint(Graphics& g) {
  // The frame and bars are drawn after the base class has painted, so they lie on top.
  Comp::paint(g);
  g.outline(Rect(0, 0, size().w, size().h), frame_);
  for (Rect t : {vtrack(), htrack()}) {
    if (t.isEmpty()) continue;
    g.fill(t, kTrack);
  }
  Rect vt = vthumb(), ht = hthumb();
  // A thumb equal to its track means nothing to scroll, and the bare track is left. Otherwise 2
  // pixels of track stay visible on each side of the thumb.
  if (!vt.isEmpty() && !(vt == vtrack())) g.fill(vt.inset(2, 0, 2, 0), kBarColor);
  if (!ht.isEmpty() && !(ht == htrack())) g.fill(ht.inset(0, 2, 0, 2), kBarColor);
}

void ScrollView::describe(Description& d) {
  d.kind = "ScrollView";
  d.value = view_ ? view_->offset().y : 0;
}
