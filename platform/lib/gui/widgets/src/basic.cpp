/*
 * Measures, draws and describes the plain components: containers, texts, links, blank space and
 * images. Layout asks naturalSize and naturalMinimumSize, which add the inner edges to the measure
 * of the content. Painting draws inside innerArea through a Graphics made for that area, so its
 * coordinates count from the area's corner. The setters store the new content and ask for a
 * repaint. In the wrapped label the two paths meet: its height depends on the width it was given
 * before, which naturalSize reads from the current size or from what the last paint noted.
 */
#include "lib/gui/widgets/basic.h"

#include <algorithm>
#include <string>

#include "svc/hid/keys.h"

namespace {
constexpr i32 kMaxPreferredTextWidth = 640;

// Without a font or a string the width is 0, so callers can measure a label that has no text yet.
i32 textWidth(const Ref<Font>& f, const Ref<String>& s) {
  return f && s ? static_cast<i32>(f->width(s)) : 0;
}
i32 lineHeight(const Ref<Font>& f) { return f ? static_cast<i32>(f->height()) : 0; }
}  // namespace

// --- Container -----------------------------------------------------------------------------

Ref<Container> Container::create(u32 fill, u32 background, u32 borderColor, u32 borderEdges) {
  // fill and borderEdges act as switches: with fill 0 the background argument is ignored, and with
  // borderEdges 0 so is borderColor.
  Ref<Container> c(new (std::nothrow) Container());
  if (!c) return nullptr;
  if (fill) c->setBackground(background);
  if (borderEdges) c->setBorder(borderColor, borderEdges);
  return c;
}

void Container::describe(Description& d) { d.kind = "Container"; }

// --- Label ---------------------------------------------------------------------------------

Ref<Label> Label::create(const Ref<String>& text) {
  Ref<Label> l(new (std::nothrow) Label());
  if (l) l->text_ = text;
  return l;
}

Ref<Label> Label::create(const Ref<String>& text, const Ref<Font>& font, u32 color) {
  Ref<Label> l = create(text);
  if (!l) return nullptr;
  // A null font leaves the label with the font it would have had anyway; the colour is set in
  // either case.
  if (font) l->setFont(font);
  l->setTextColor(color);
  return l;
}

void Label::setText(const Ref<String>& text) {
  text_ = text;
  repaint();
}

void Label::setOption(u32 option) {
  option_ = option;
  repaint();
}

// A label with null text still asks for one line's height, so a row does not change its height
// when the text arrives later.
Dim Label::naturalSize() {
  Ref<Font> f = font();
  Edges e = innerEdges();
  return Dim(textWidth(f, text_) + e.left + e.right, lineHeight(f) + e.top + e.bottom);
}

Dim Label::naturalMinimumSize() {
  Dim d = naturalSize();
  // With the clip option a layout may squeeze the label to no width at all; the height of the line
  // is still kept.
  if (option_ & kOptionClip) d.w = 0;
  return d;
}

void Label::paintContent(Graphics& g) {
  Ref<Font> f = font();
  if (!f || !text_) return;
  Rect in = innerArea();
  // Left is the default; the other alignments replace x. In an area 100 wide a text 60 wide starts
  // 20 in when centred and 40 in when right-aligned. A text wider than the area gets a negative
  // start for both.
  i32 tw = textWidth(f, text_), x = in.x;
  if (alignH() == kAlignRight) x = in.right() - tw;
  if (alignH() == kAlignCenter) x = in.x + (in.w - tw) / 2;
  i32 y = in.y + (in.h - lineHeight(f)) / 2;
  // area(in) puts the origin at the corner of in, so the corner is taken off again here.
  g.area(in).text(f, text_, x - in.x, y - in.y, textColor());
}

void Label::describe(Description& d) {
  d.kind = "Label";
  d.texts.push_back(text_);
}

// --- MultiTextLabel --------------------------------------------------------------------------

Ref<MultiTextLabel> MultiTextLabel::create(u32 alignment) {
  Ref<MultiTextLabel> l(new (std::nothrow) MultiTextLabel());
  if (l) l->align_ = alignment;
  return l;
}

void MultiTextLabel::addLine(const Ref<String>& line) {
  // A null line is stored as an empty string: it stays as a blank line, and wrap may use each
  // entry without a test.
  lines_.push_back(line ? line : S(""));
  repaint();
}

void MultiTextLabel::clear() {
  lines_.clear();
  repaint();
}

// Breaks the stored lines into the pieces drawn one below the other. last marks the piece that
// ends a stored line, which a grouped label must not widen. With blanks 4 wide, three words of 20
// each and a width of 50, the first two make a piece of 44; the third would make 68, so it starts
// a new piece, marked last.
std::vector<MultiTextLabel::Piece> MultiTextLabel::wrap(i32 width) {
  std::vector<Piece> out;
  Ref<Font> f = font();
  for (const Ref<String>& line : lines_) {
    // Without a font or a usable width nothing can be measured against, so the line goes out
    // whole. An empty line also ends here and gives one empty piece, which keeps its height.
    if (!f || width <= 0 || textWidth(f, line) <= width) {
      out.push_back(Piece{line, true});
      continue;
    }
    // Whole words as long as they fit, one blank between two; a word wider than the line
    // stands alone (and is cut where it is drawn).
    const char* s = line->chars();
    u32 n = line->length(), i = 0;
    std::string cur;
    i32 curW = 0, blank = static_cast<i32>(f->charWidth(' '));
    while (i < n) {
      while (i < n && s[i] == ' ') ++i;
      u32 j = i;
      while (j < n && s[j] != ' ') ++j;
      // Only blanks were left: they are dropped, and the loop ends.
      if (j == i) break;
      i32 ww = static_cast<i32>(f->width(s + i, j - i));
      // The test for an empty cur keeps a too wide first word from sending out an empty piece
      // before it.
      if (!cur.empty() && curW + blank + ww > width) {
        out.push_back(Piece{String::create(cur.data(), static_cast<u32>(cur.size())), false});
        cur.clear();
        curW = 0;
      }
      if (!cur.empty()) {
        cur += ' ';
        curW += blank;
      }
      cur.append(s + i, j - i);
      curW += ww;
      i = j;
    }
    // What is left goes out as the last piece, even when it is empty (a line of nothing but
    // blanks).
    out.push_back(Piece{String::create(cur.data(), static_cast<u32>(cur.size())), true});
  }
  return out;
}

// The width asked for is that of the widest unwrapped line, up to the limit, while the height is
// that of the lines wrapped at the width in use. The two may therefore belong to different widths.
Dim MultiTextLabel::naturalSize() {
  Ref<Font> f = font();
  Edges e = innerEdges();
  i32 widest = 0;
  for (const Ref<String>& l : lines_) widest = std::max(widest, textWidth(f, l));
  widest = std::min(widest, kMaxPreferredTextWidth);
  // The lines wrap at the width the label was given (known once it was laid out, painted or
  // not: a label scrolled out of sight must not keep the height of its unwrapped lines).
  i32 inner = size().w - e.left - e.right;
  // The current size comes first, then the width of the last paint, and only a label that has
  // neither is measured at its own preferred width.
  i32 w = inner > 0 ? inner : laidWidth_ > 0 ? laidWidth_ : widest;
  i32 h = static_cast<i32>(wrap(w).size()) * lineHeight(f);
  return Dim(widest + e.left + e.right, h + e.top + e.bottom);
}

// Any width will do, since the lines wrap, but the height must hold the lines at the present
// width.
Dim MultiTextLabel::naturalMinimumSize() {
  Dim d = naturalSize();
  return Dim(0, d.h);
}

void MultiTextLabel::paintContent(Graphics& g) {
  Rect in = innerArea();
  // The test matters: a repaint asked for on each paint would never come to rest.
  if (in.w != laidWidth_) {
    laidWidth_ = in.w;  // the height for this width shows at the next layout
    repaint();
  }
  Ref<Font> f = font();
  if (!f) return;
  Graphics ig = g.area(in);
  i32 y = 0, lh = lineHeight(f);
  u32 color = textColor();
  for (const Piece& p : wrap(in.w)) {
    i32 tw = textWidth(f, p.text), x = 0;
    if (align_ == kRight) x = in.w - tw;
    if (align_ == kCenter) x = (in.w - tw) / 2;
    if (align_ == kGrouped && !p.last && tw < in.w) {
      // Widen the blanks so that the line reaches both edges.
      const char* s = p.text->chars();
      u32 n = p.text->length(), blanks = 0;
      for (u32 i = 0; i < n; ++i) blanks += s[i] == ' ';
      // The pixels left over are shared among the blanks by running totals, so that rounding loses
      // none: 10 pixels over 3 blanks give 3, 3 and 4. The product is made in 64 bits.
      i32 extra = in.w - tw;
      u32 seen = 0;
      for (u32 i = 0; i < n; ++i) {
        // The characters are drawn one at a time, since text returns the x where the next one
        // starts and a blank may push that further right.
        x = ig.text(f, s + i, 1, x, y, color);
        if (s[i] == ' ' && blanks) {
          ++seen;
          x += static_cast<i32>(extra * static_cast<i64>(seen) / blanks -
                                extra * static_cast<i64>(seen - 1) / blanks);
        }
      }
    } else {
      ig.text(f, p.text, x, y, color);
    }
    y += lh;
  }
}

void MultiTextLabel::describe(Description& d) {
  d.kind = "MultiTextLabel";
  for (const Ref<String>& l : lines_) d.texts.push_back(l);
}

// --- Link ------------------------------------------------------------------------------------

Ref<Link> Link::create(const Ref<String>& text) {
  Ref<Link> l(new (std::nothrow) Link());
  if (!l) return nullptr;
  l->text_ = text;
  l->setFocusable(true);
  l->keepInputToWidget();
  l->setTextColor(0x0000C0);
  return l;
}

void Link::follow() {
  // An action set by the program is posted in place of the default event, which carries the link's
  // text.
  post(action_ ? Ref<Event>(action_) : Ref<Event>(ActionEv::create(text_)));
}

// A press of button 0 arms the link and a release inside it follows; a release outside only
// disarms, so the user can still change their mind. Mouse events return false even when they were
// acted on, the Enter key returns true.
bool Link::handleInput(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->id() == MouseEv::kPressed && m->button() == 0) armed_ = true;
    if (m->id() == MouseEv::kReleased) {
      bool inside = Rect(0, 0, size().w, size().h).contains(m->position());
      if (armed_ && inside) follow();
      armed_ = false;
    }
    return false;
  }
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (k && k->id() == KeyEv::kPressed && k->code() == Key::kEnter) {
    follow();
    return true;
  }
  return false;
}

void Link::paintContent(Graphics& g) {
  Label::paintContent(g);
  Ref<Font> f = font();
  if (!f || !text_) return;
  Rect in = innerArea();
  // The underline lies one pixel below the baseline, but is held on the last row of the inner area
  // when the field is too low for that.
  i32 y = in.y + (in.h - lineHeight(f)) / 2 + static_cast<i32>(f->ascent()) + 1;
  i32 tw = std::min(textWidth(f, text_), in.w);
  g.hline(in.x, std::min(y, in.bottom() - 1), tw, textColor());
  if (hasFocus())
    for (i32 x = 0; x < size().w; x += 2) {
      g.pixel(x, 0, textColor());
      g.pixel(x, size().h - 1, textColor());
    }
}

void Link::describe(Description& d) {
  Label::describe(d);
  // Label::describe has just set its own kind, so this must come after it.
  d.kind = "Link";
}

// --- Spacer, Filler ----------------------------------------------------------------------------

Ref<Spacer> Spacer::create(Dim size) {
  Ref<Spacer> s(new (std::nothrow) Spacer());
  if (!s) return nullptr;
  // Preferred and minimum size are the same, so a layout that respects the minimum cannot squeeze
  // the gap.
  s->setPreferredSize(size);
  s->setMinimumSize(size);
  return s;
}

Ref<Filler> Filler::create(Dim minimum) { return create(2, minimum); }

Ref<Filler> Filler::create(u32 direction, Dim minimum) {
  Ref<Filler> f(new (std::nothrow) Filler());
  if (!f) return nullptr;
  // 0 grows horizontally, 1 vertically, 2 both ways; larger values count as 2.
  f->direction_ = direction > 2 ? 2 : direction;
  f->setPreferredSize(minimum);
  f->setMinimumSize(minimum);
  f->setStretch(1);
  return f;
}

// Refuses stretch across the filler's direction and leaves the other cases to the weight set in
// create.
u32 Filler::stretchAlong(bool horizontal) {
  if (direction_ == 0 && !horizontal) return 0;
  if (direction_ == 1 && horizontal) return 0;
  return Comp::stretchAlong(horizontal);
}

// --- ImageField ------------------------------------------------------------------------------

Ref<ImageField> ImageField::create(const Ref<Image>& image, Dim size) {
  Ref<ImageField> f(new (std::nothrow) ImageField());
  if (!f) return nullptr;
  f->image_ = image;
  f->size_ = size;
  return f;
}

void ImageField::setImage(const Ref<Image>& image) {
  image_ = image;
  repaint();
}

Dim ImageField::naturalSize() {
  Edges e = innerEdges();
  // A size given to create wins over the image's own, so the field need not change its size with
  // its image. With neither, only the edges count.
  Dim d = !size_.isEmpty() ? size_ : image_ ? image_->size() : Dim();
  return Dim(d.w + e.left + e.right, d.h + e.top + e.bottom);
}

void ImageField::paintContent(Graphics& g) {
  if (!image_) return;
  Rect in = innerArea();
  // The image is centred, not scaled. One 40 wide in an area 16 wide starts at -12, so its middle
  // shows.
  g.area(in).image(*image_, (in.w - static_cast<i32>(image_->width())) / 2,
                   (in.h - static_cast<i32>(image_->height())) / 2);
}

void ImageField::describe(Description& d) {
  d.kind = "ImageField";
  d.value = image_ ? static_cast<i32>(image_->width()) : 0;
}
