/*
 * Implements buttons, cells and lists that draw their own text and marks, and a message dialog
 * assembled from them. Input reaches a widget through handleInput, which changes its state;
 * painting later derives colours and marks from that state alone. In the list, selection changes
 * end in changed(), which repaints and posts a ListEv, while edits that leave the selected rows
 * selected only repaint. The dialog gathers its buttons, the Escape key and close requests in one
 * listener and turns them into numbered answers. The create functions return null when an
 * allocation fails.
 */
#include "lib/gui/forms/forms.h"

#include <algorithm>

#include "lib/codec/bitfont/winfont.h"
#include "lib/gui/arrange/layouts.h"
#include "svc/hid/keys.h"

namespace {
// The colour of button frames and radio marks while the widget is enabled; disabled ones use grey.
constexpr u32 kInk = 0x06274E;
constexpr u32 kFocus = 0x306090;

// A missing font or text measures 0, so sizes can be asked before either is set.
i32 textWidth(const Ref<Font>& f, const Ref<String>& s) {
  return f && s ? static_cast<i32>(f->width(s)) : 0;
}
i32 lineHeight(const Ref<Font>& f) { return f ? static_cast<i32>(f->height()) : 0; }

// Only the press counts, not the release, so one stroke of the key acts once.
bool chooseKey(const Ref<Event>& ev) {
  Ref<KeyEv> k = KeyEv::cast(ev);
  return k && k->id() == KeyEv::kPressed && k->code() == Key::kEnter;
}
}  // namespace

// --- TextButton ------------------------------------------------------------------------------

Ref<TextButton> TextButton::create(const Ref<String>& text) {
  Ref<TextButton> b(new (std::nothrow) TextButton());
  if (b) b->text_ = text;
  return b;
}

// Only repaints; the new text counts for the button's size when naturalSize is next asked.
void TextButton::setText(const Ref<String>& text) {
  text_ = text;
  repaint();
}

Dim TextButton::naturalSize() {
  Ref<Font> f = font();
  Edges e = innerEdges();
  // Ten pixels of air on each side, but never under 64: a text of 30 gives 64 and one of 80 gives
  // 100. A 13 pixel font gives a height of 21. The inner edges come on top.
  return Dim(std::max(64, textWidth(f, text_) + 20) + e.left + e.right,
             lineHeight(f) + 8 + e.top + e.bottom);
}

void TextButton::paintContent(Graphics& g) {
  Rect all(0, 0, size().w, size().h);
  bool on = isEnabledInTree();
  // The pressed look needs the pointer over the button, so dragging off shows that a release there
  // will not count as pressed on it.
  u32 ground = !on ? 0xE8E8E8 : (pressed_ && hover_) ? 0xC9D6E3 : hover_ ? 0xFFFFFF : 0xF2F2F2;
  g.fill(all, ground);
  g.outline(all, on ? kInk : 0xA0A0A0);
  // Drawn one pixel further in, so the ordinary frame stays visible around it.
  if (hasFocus()) g.outline(all.inset(1, 1, 1, 1), kFocus);
  Ref<Font> f = font();
  if (!f || !text_) return;
  i32 tw = textWidth(f, text_), shift = pressed_ && hover_ ? 1 : 0;
  // Positions inside the area count from its own corner, which is why 4 is taken off both sizes.
  // With a width of 100 and a text of 80 the text starts at 8 in the area, 10 from the button's
  // edge.
  g.area(all.inset(2, 2, 2, 2))
      .text(f, text_, (all.w - 4 - tw) / 2 + shift, (all.h - 4 - lineHeight(f)) / 2 + shift,
            on ? textColor() : 0x909090);
}

void TextButton::describe(Description& d) {
  d.kind = "TextButton";
  d.texts.push_back(text_);
}

// --- TextCell --------------------------------------------------------------------------------

Ref<TextCell> TextCell::create(const Ref<String>& text, u32 color) {
  Ref<TextCell> c(new (std::nothrow) TextCell());
  if (!c) return nullptr;
  c->text_ = text;
  c->setTextColor(color);
  c->setBackground(0xFFFFFF);
  c->setBorder(0xA0A0A0, 15);
  c->setInsets(3, 1, 3, 1);
  return c;
}

// Widths of 40, 55 and 48 asked in turn answer 40, 55 and 55. The maximum is updated only here, so
// a text replaced before anyone asks for the size leaves no trace. The height is not held.
Dim TextCell::naturalSize() {
  Dim d = Label::naturalSize();
  widest_ = std::max(widest_, d.w);
  return Dim(widest_, d.h);
}

void TextCell::paintContent(Graphics& g) { Label::paintContent(g); }

void TextCell::describe(Description& d) {
  Label::describe(d);
  // Set after Label::describe so that this kind is the one that stands.
  d.kind = "TextCell";
}

// --- TextCheckButton ---------------------------------------------------------------------------

Ref<TextCheckButton> TextCheckButton::create(const Ref<String>& text, bool checked, u32 color,
                                             u32 disabledColor) {
  Ref<TextCheckButton> b(new (std::nothrow) TextCheckButton());
  if (!b) return nullptr;
  // Set directly rather than through setChecked: the starting state is not a change to announce.
  b->checked_ = checked;
  b->label_ = Label::create(text);
  // No button leaves here without a label, which is why setText and text use label_ unchecked.
  if (!b->label_) return nullptr;
  b->Comp::add(b->label_);
  // Only the RGB part is kept, here and in the setters, so the comparison in paintContent works on
  // plain colours.
  b->color_ = color & 0xFFFFFF;
  b->disabledColor_ = disabledColor & 0xFFFFFF;
  b->Comp::setTextColor(b->color_);
  return b;
}

void TextCheckButton::setText(const Ref<String>& text) { label_->setText(text); }
Ref<String> TextCheckButton::text() const { return label_->text(); }

void TextCheckButton::setTextColor(u32 rgb) {
  // Only stored here; the next paintContent hands it on, and only if the button is enabled then.
  color_ = rgb & 0xFFFFFF;
  repaint();
}

void TextCheckButton::setDisabledColor(u32 rgb) {
  disabledColor_ = rgb & 0xFFFFFF;
  repaint();
}

void TextCheckButton::paintContent(Graphics& g) {
  // The caption's colour follows the enabled state (it shows at once: this runs before the
  // children paint).
  u32 want = isEnabledInTree() ? color_ : disabledColor_;
  // Set only on a difference, so a paint in an unchanged state does not touch the colour again.
  if (Comp::textColor() != want) Comp::setTextColor(want);
  CheckButton::paintContent(g);
}

void TextCheckButton::describe(Description& d) {
  CheckButton::describe(d);
  d.kind = "TextCheckButton";
}

// --- TextRadioButton ---------------------------------------------------------------------------

Ref<TextRadioButton> TextRadioButton::create(const Ref<String>& text, const Ref<RadioGroup>& group,
                                             bool checked) {
  Ref<TextRadioButton> b(new (std::nothrow) TextRadioButton());
  if (!b) return nullptr;
  b->label_ = Label::create(text);
  if (!b->label_) return nullptr;
  b->Comp::add(b->label_);
  // The group is held weakly: whoever wants the buttons to exclude each other must keep it alive.
  b->group_ = group;
  // The button joins before checked() is called below, so the group already knows it when the
  // others yield.
  if (group) group->add(Ref<CheckButtonInt>(b));
  if (checked) {
    b->checked_ = true;  // made so: no change to announce, but the others of the group yield
    if (group) group->checked(b.get());
  }
  return b;
}

Ref<String> TextRadioButton::text() const { return label_->text(); }

// The old state is read first because the base class overwrites it. The group hears only of a
// change from unchecked to checked; unchecking does not call it, so a group that unchecks the
// others from within checked() is not entered again. If the group is gone, the button works alone.
void TextRadioButton::setChecked(bool checked) {
  bool was = checked_;
  CheckButton::setChecked(checked);
  if (checked && !was)
    if (Ref<RadioGroup> g = group_.lock()) g->checked(this);
}

bool TextRadioButton::handleInput(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->id() == MouseEv::kPressed && m->button() == 0) pressed_ = true;
    if (m->id() == MouseEv::kReleased) {
      // Press and release must both fall on the button; sliding off before the release changes
      // nothing. It sets true instead of toggling, so a second click leaves the button checked.
      if (pressed_ && Rect(0, 0, size().w, size().h).contains(m->position())) setChecked(true);
      pressed_ = false;
    }
    // Mouse events are reported as not used even when they checked the button; only the key below
    // answers true.
    return false;
  }
  if (chooseKey(ev)) {
    setChecked(true);
    return true;
  }
  return false;
}

void TextRadioButton::paintMark(Graphics& g, Rect box) {
  bool on = isEnabledInTree();
  u32 ink = on ? kInk : 0xA0A0A0;
  // A round mark: rows of a circle of the box's size.
  static const i32 kHalf[13] = {2, 4, 5, 5, 6, 6, 6, 6, 6, 5, 5, 4, 2};
  for (i32 y = 0; y < 13; ++y) {
    i32 h = kHalf[y];
    // Each row is centred on column 6 and 2h + 1 wide: with h = 2 it runs from column 4 to 8. The
    // lighter row drawn over it is one pixel shorter at each end, which leaves a ring; the first
    // and last row stay solid and close it.
    g.hline(box.x + 6 - h, box.y + y, 2 * h + 1, ink);
    if (y > 0 && y < 12) g.hline(box.x + 7 - h, box.y + y, 2 * h - 1, on ? 0xFFFFFF : 0xE4E4E4);
  }
  if (checked_) g.fill(Rect(box.x + 4, box.y + 4, 5, 5), ink);
}

void TextRadioButton::describe(Description& d) {
  CheckButton::describe(d);
  d.kind = "TextRadioButton";
}

// --- TextList --------------------------------------------------------------------------------

Ref<ListEv> ListEv::create(u32 id) { return Ref<ListEv>(new (std::nothrow) ListEv(id)); }

TextList::TextList() {
  setFocusable(true);
  keepInputToWidget();
  setBackground(0xFFFFFF);
  // Fills the table from the bits of the index. Disabled is tested before selected for the text:
  // entry 1 is white on blue, entry 3 grey on pale blue. The cursor bit changes no default, since
  // paintContent draws the cursor itself.
  for (u32 i = 0; i < kStyles; ++i) {
    RowStyle& s = styles_[i];
    s.text = (i & kDisabled) ? 0x909090 : (i & kSelected) ? 0xFFFFFF : 0x000000;
    s.background = (i & kSelected) ? ((i & kDisabled) ? 0xB8C4D0 : 0x306090) : 0xFFFFFF;
    s.frame = (i & kFocused) ? 0x306090 : 0x7A8CA0;
  }
}

Ref<TextList> TextList::create(bool multiple) {
  Ref<TextList> l(new (std::nothrow) TextList());
  if (l) l->multiple_ = multiple;
  return l;
}

// Callers first make sure that the selection really changed, as this posts an event without
// checking.
void TextList::changed() {
  repaint();
  post(ListEv::create());
}

u32 TextList::addRow(const Ref<String>& text) {
  // A null text is stored as an empty one, here and in insertRow and setRowText, so rows_ holds no
  // null texts from callers.
  rows_.push_back(Row{text ? text : S(""), true});
  repaint();
  return static_cast<u32>(rows_.size() - 1);
}

void TextList::insertRow(u32 index, const Ref<String>& text) {
  if (index > rows_.size()) index = static_cast<u32>(rows_.size());
  rows_.insert(rows_.begin() + index, Row{text ? text : S(""), true});
  // Moves the stored numbers along with their rows: inserting at 2 turns a selection of {1, 3}
  // into {1, 4}. No ListEv follows, as the same rows stay selected. An index past the end was cut
  // to an append above.
  for (u32& s : selection_)
    if (s >= index) ++s;
  if (cursor_ >= static_cast<i32>(index)) ++cursor_;
  repaint();
}

void TextList::removeRow(u32 index) {
  if (index >= rows_.size()) return;
  rows_.erase(rows_.begin() + index);
  // Looks only at selection_, so it still gives the right answer after the row itself is gone.
  bool was = isSelected(index);
  // The removed number must go before the others move down; otherwise the next row would take over
  // that number and be dropped too. Removing row 1 from {4, 1, 2} leaves {3, 1}, with the order
  // kept.
  selection_.erase(std::remove(selection_.begin(), selection_.end(), index), selection_.end());
  for (u32& s : selection_)
    if (s > index) --s;
  if (cursor_ == static_cast<i32>(index)) cursor_ = -1;
  else if (cursor_ > static_cast<i32>(index)) --cursor_;
  if (was) changed();
  else repaint();
}

void TextList::removeAllRows() {
  bool had = !selection_.empty();
  rows_.clear();
  selection_.clear();
  // Reset before changed() is called, so the list is consistent by the time the event is posted.
  cursor_ = -1;
  if (had) changed();
  else repaint();
}

Ref<String> TextList::rowText(u32 index) const {
  return index < rows_.size() ? rows_[index].text : nullptr;
}

void TextList::setRowText(u32 index, const Ref<String>& text) {
  if (index >= rows_.size()) return;
  rows_[index].text = text ? text : S("");
  repaint();
}

void TextList::setRowEnabled(u32 index, bool enabled) {
  if (index >= rows_.size() || rows_[index].enabled == enabled) return;
  rows_[index].enabled = enabled;
  // Keeps the rule that a disabled row is never selected. The cursor may stay on the row.
  if (!enabled && isSelected(index)) {
    selection_.erase(std::remove(selection_.begin(), selection_.end(), index), selection_.end());
    changed();
  }
  repaint();
}

bool TextList::isRowEnabled(u32 index) const { return index < rows_.size() && rows_[index].enabled; }

void TextList::select(u32 index) {
  if (!isRowEnabled(index)) return;
  if (!multiple_) {
    // Selecting the sole selected row again is no change and posts nothing.
    if (selection_.size() == 1 && selection_[0] == index) return;
    selection_.assign(1, index);
  } else {
    if (isSelected(index)) return;
    // Appended at the end, which makes it the row that selectedRow reports: selecting 5 with {2}
    // selected gives {2, 5} here, but {5} in single mode.
    selection_.push_back(index);
  }
  cursor_ = static_cast<i32>(index);
  changed();
}

// If this was the row selected last, selectedRow falls back to the one before it: {2, 5} without 5
// answers 2.
void TextList::deselect(u32 index) {
  if (!isSelected(index)) return;
  selection_.erase(std::remove(selection_.begin(), selection_.end(), index), selection_.end());
  changed();
}

void TextList::clearSelection() {
  if (selection_.empty()) return;
  selection_.clear();
  changed();
}

bool TextList::isSelected(u32 index) const {
  return std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

i32 TextList::selectedRow() const {
  return selection_.empty() ? -1 : static_cast<i32>(selection_.back());
}

void TextList::setMultiple(bool multiple) {
  if (multiple == multiple_) return;
  multiple_ = multiple;
  if (!multiple_ && selection_.size() > 1) {
    // The last entry is the newest, so {4, 1, 7} becomes {7}.
    selection_.erase(selection_.begin(), selection_.end() - 1);
    changed();
  }
}

RowStyle TextList::style(u32 index) const { return index < kStyles ? styles_[index] : RowStyle(); }

void TextList::setStyle(u32 index, const RowStyle& style) {
  if (index >= kStyles) return;
  styles_[index] = style;
  repaint();
}

void TextList::setFont(const Ref<Font>& font) {
  Comp::setFont(font);
  // Overwrites every entry, including fonts given through setStyle before; call setStyle
  // afterwards for a state with its own font.
  for (RowStyle& s : styles_) s.font = font;
}

Ref<Font> TextList::styleFont(u32 index) {
  Ref<Font> f = styles_[index % kStyles].font;
  return f ? f : font();
}

// Takes the tallest font of all the states, so a row keeps its height when its state changes and a
// click can be turned into a row by division. A tallest font of 13 gives 15.
i32 TextList::rowHeight() {
  i32 h = 0;
  for (u32 i = 0; i < kStyles; ++i) h = std::max(h, lineHeight(styleFont(i)));
  return h + 2;
}

// The starting row itself counts. With row 1 disabled, a search from 1 upwards in steps of 1
// answers 2. A start outside the list answers -1 at once, which callers use for "nowhere to go".
// The step must not be 0.
i32 TextList::nextEnabled(i32 from, i32 step) const {
  for (i32 r = from; r >= 0 && r < static_cast<i32>(rows_.size()); r += step)
    if (rows_[static_cast<u32>(r)].enabled) return r;
  return -1;
}

void TextList::showCursor() {
  if (cursor_ < 0) return;
  if (Ref<View> v = View::of(Ref<Comp>(this))) {
    i32 h = rowHeight();
    // The list's place in the view's content: the list is usually the content itself.
    Rect r(0, cursor_ * h, size().w, h);
    // Adds up the offsets from the list to the view's content. Row 4 at a height of 15 starts at
    // 60; if the list sits 30 down in the content, that becomes 90.
    for (Ref<Comp> c(this); c && !sameObject(c, v->content()); c = c->parent())
      r = r.moved(c->bounds().x, c->bounds().y);
    v->scrollToShow(r);
  }
}

void TextList::moveCursor(i32 to, bool selectIt) {
  // No enabled row in that direction: the cursor and the selection stay as they are.
  if (to < 0) return;
  cursor_ = to;
  if (selectIt) select(static_cast<u32>(to));
  showCursor();
  repaint();
}

bool TextList::handleInput(const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->id() != MouseEv::kPressed || m->button() != 0) return false;
    i32 h = rowHeight();
    // At a row height of 15, a press at y = 47 falls on row 3.
    i32 r = h > 0 ? m->position().y / h : -1;
    if (r < 0 || r >= static_cast<i32>(rows_.size()) || !rows_[static_cast<u32>(r)].enabled) return false;
    cursor_ = r;
    // Only multiple mode toggles; in single mode a click on the selected row leaves it selected.
    if (multiple_ && isSelected(static_cast<u32>(r))) deselect(static_cast<u32>(r));
    else select(static_cast<u32>(r));
    repaint();
    return false;
  }
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (!k || k->id() != KeyEv::kPressed || rows_.empty()) return false;
  // One row less than fits, so a row of the old page stays in sight: 100 pixels at 15 each hold 6
  // rows and the step is 5. Inside a view its height counts, not that of the whole list. The step
  // is at least 1, so the page keys still move in a tiny view.
  i32 page = std::max<i32>(1, (View::of(Ref<Comp>(this)) ? View::of(Ref<Comp>(this))->size().h
                                                          : size().h) / std::max(1, rowHeight()) - 1);
  i32 last = static_cast<i32>(rows_.size()) - 1;
  bool single = !multiple_;
  switch (k->code()) {
    case Key::kUp:
      // Without a cursor, Up starts at the last row; Down needs no such case, since -1 + 1 is
      // already the first row.
      moveCursor(cursor_ < 0 ? nextEnabled(last, -1) : nextEnabled(cursor_ - 1, -1), single);
      return true;
    case Key::kDown:
      moveCursor(nextEnabled(cursor_ + 1, 1), single);
      return true;
    case Key::kHome:
      moveCursor(nextEnabled(0, 1), single);
      return true;
    case Key::kEnd:
      moveCursor(nextEnabled(last, -1), single);
      return true;
    case Key::kPageUp: {
      // Searches further up from the target, and falls back to the first enabled row when there is
      // none. With cursor 7 and page 5 it tries 2, 1 and 0; if all are disabled, row 3 is next.
      // Page down is the mirror image.
      i32 t = nextEnabled(std::max(0, cursor_ - page), -1);
      moveCursor(t >= 0 ? t : nextEnabled(0, 1), single);
      return true;
    }
    case Key::kPageDown: {
      i32 t = nextEnabled(std::min(last, cursor_ + page), 1);
      moveCursor(t >= 0 ? t : nextEnabled(last, -1), single);
      return true;
    }
    case Key::kEnter:
      // Reporting the key as not used lets it travel on to the components above the list.
      if (!multiple_ || cursor_ < 0) return false;
      if (isSelected(static_cast<u32>(cursor_))) deselect(static_cast<u32>(cursor_));
      else select(static_cast<u32>(cursor_));
      return true;
    default:
      return false;
  }
}

Dim TextList::naturalSize() {
  i32 w = 40;
  // Measured with the font of state 0 alone, plus 6 for the margins; paintContent starts the text
  // at 3. An empty list still asks for the height of one row.
  for (const Row& r : rows_) w = std::max(w, textWidth(styleFont(0), r.text) + 6);
  Edges e = innerEdges();
  return Dim(w + e.left + e.right,
             rowHeight() * std::max<i32>(1, static_cast<i32>(rows_.size())) + e.top + e.bottom);
}

Dim TextList::naturalMinimumSize() { return Dim(20, rowHeight()); }

void TextList::paintContent(Graphics& g) {
  i32 h = rowHeight();
  Rect clip = g.clip();
  bool focused = hasFocus();
  // Paints only the rows the clip touches: with a clip starting at 40 and rows of 15, the first is
  // row 2. The loop ends at the first row below the clip.
  i32 first = std::max(0, clip.y / std::max(1, h));
  for (i32 r = first; r < static_cast<i32>(rows_.size()) && r * h < clip.bottom(); ++r) {
    const Row& row = rows_[static_cast<u32>(r)];
    // The bits add up to the index into the style table: a selected, enabled row under the cursor
    // in a focused list is 1 + 4 + 8 = 13.
    u32 state = (isSelected(static_cast<u32>(r)) ? kSelected : 0) | (row.enabled ? 0 : kDisabled) |
                (focused ? kFocused : 0) | (r == cursor_ ? kCursor : 0);
    const RowStyle& s = styles_[state];
    Rect line(0, r * h, size().w, h);
    g.fill(line, s.background);
    g.area(line).text(styleFont(state), row.text, 3, 1, s.text);
    if (focused && r == cursor_)
      for (i32 x = 0; x < line.w; x += 2) {
        g.pixel(x, line.y, s.text);
        g.pixel(x, line.bottom() - 1, s.text);
      }
  }
}

void TextList::focusChanged(bool focused) {
  // Gives the keys a starting point: the row selected last, else the first enabled one. An
  // existing cursor is kept, also when the focus leaves.
  if (focused && cursor_ < 0) cursor_ = selectedRow() >= 0 ? selectedRow() : nextEnabled(0, 1);
  repaint();
}

void TextList::describe(Description& d) {
  d.kind = "TextList";
  for (const Row& r : rows_) {
    d.rows.push_back(r.text);
    d.rowEnabled.push_back(r.enabled);
  }
  d.selection = selection_;
}

// --- StdDialog -------------------------------------------------------------------------------

// The dialog's own listener: its buttons, the Escape key of its window and its close requests.
class StdDialog::Listener : public Object, public virtual EventListener, public virtual CloseHandler {
 public:
  // Held weakly because the dialog owns this listener; a strong reference back would keep both
  // alive for good.
  explicit Listener(const Ref<StdDialog>& d) : dialog_(d) {}
  void onEvent(const Ref<Event>& ev) override {
    Ref<StdDialog> d = dialog_.lock();
    if (!d) return;
    if (ButtonEv::cast(ev)) {
      // The number is looked up by identity at the time of the event: the button at index 0
      // answers 1, which leaves 0 free for Escape and close requests.
      for (u32 i = 0; i < d->buttons_.size(); ++i)
        if (sameObject(d->buttons_[i], ev->component())) d->answer(i + 1);
      return;
    }
    Ref<KeyEv> k = KeyEv::cast(ev);
    if (k && k->id() == KeyEv::kPressed && k->code() == Key::kEscape) {
      // Keeps the key from travelling on to whatever listens above the dialog's root.
      ev->consume();
      d->answer(0);
    }
  }
  void closeRequested(const Ref<Object>&) override {
    if (Ref<StdDialog> d = dialog_.lock()) d->answer(0);
  }

 private:
  WeakRef<StdDialog> dialog_;
};

namespace {
// The mark beside a dialog's lines, drawn with the large bold font.
class MarkPainter : public Object, public virtual Painter {
 public:
  explicit MarkPainter(u32 mark) : mark_(mark) {}
  void paint(Comp& c, Graphics& g) override {
    static const i32 kHalf[32] = {3,  6,  8,  9,  10, 11, 12, 13, 13, 14, 14, 15, 15, 15, 15, 15,
                                  15, 15, 15, 15, 15, 14, 14, 13, 13, 12, 11, 10, 9,  8,  6,  3};
    u32 ground = mark_ == kMarkWarning ? 0xE0A000 : 0x306090;
    if (mark_ == kMarkWarning) {
      for (i32 y = 2; y < 30; ++y) {
        // A triangle that widens by two pixels every second row: 2 wide at y = 2 and 28 wide at y
        // = 29.
        i32 h = (y - 2) / 2 + 1;
        g.hline(16 - h, y, 2 * h, ground);
      }
    } else {
      for (i32 y = 0; y < 32; ++y) g.hline(16 - kHalf[y], y, 2 * kHalf[y], ground);
    }
    const char* sign = mark_ == kMarkQuestion ? "?" : mark_ == kMarkInformation ? "i" : "!";
    Ref<Font> f = c.font();
    if (!f) return;
    i32 w = static_cast<i32>(f->width(sign, 1)), h = static_cast<i32>(f->height());
    // Centres the sign in the 32 by 32 field; one that is 8 wide starts at 12. In the triangle it
    // sits 3 lower, where there is more room.
    g.text(f, sign, 1, (32 - w) / 2, (32 - h) / 2 + (mark_ == kMarkWarning ? 3 : 0), 0xFFFFFF);
  }

 private:
  // Must keep the same values as the constants of StdDialog, since setMark passes its number
  // straight in.
  static constexpr u32 kMarkQuestion = 0;
  static constexpr u32 kMarkInformation = 1;
  static constexpr u32 kMarkWarning = 2;
  u32 mark_;
};
}  // namespace

Ref<StdDialog> StdDialog::create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags) {
  Ref<StdDialog> d(new (std::nothrow) StdDialog());
  if (!d || !d->init(parent, title, flags)) return nullptr;
  d->root_ = Container::create(1, 0xFFFFE1);
  d->markField_ = Comp::create();
  Ref<Container> body = Container::create();
  d->items_ = Container::create();
  d->buttonRow_ = Container::create();
  d->listener_ = Ref<Listener>(new (std::nothrow) Listener(d));
  // If one part is missing, nothing is handed out, so the other methods can use these members
  // without checks.
  if (!d->root_ || !d->markField_ || !body || !d->items_ || !d->buttonRow_ || !d->listener_)
    return nullptr;
  d->root_->setLayout(HLayout::create());
  d->root_->setInsets(10, 10, 10, 10);
  d->root_->setGaps(12, 0);
  d->root_->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  d->markField_->setPreferredSize(Dim(32, 32));
  // Loaded once, by the first dialog, and kept until the program ends. If the font cannot be had,
  // the mark field keeps its own.
  static Ref<Font>* markFont = new Ref<Font>(WinFont::create(S("tvk_b13.fnt")));
  if (*markFont) d->markField_->setFont(*markFont);
  // Stays hidden until setMark is given a known mark, as the button row does until the first
  // button comes.
  d->markField_->setVisible(false);
  body->setLayout(VLayout::create());
  d->items_->setLayout(VLayout::create());
  d->items_->setGaps(0, 1);
  d->items_->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  d->buttonRow_->setLayout(HLayout::create());
  d->buttonRow_->setGaps(8, 0);
  d->buttonRow_->setAlign(Comp::kAlignCenter, Comp::kAlignMiddle);
  d->buttonRow_->setMargins(0, 12, 0, 0);
  d->buttonRow_->setVisible(false);
  // The frame holds the root, a row of mark and body; the body is a column with the lines above
  // and the buttons below.
  body->add(d->items_);
  body->add(d->buttonRow_);
  d->root_->add(d->markField_);
  d->root_->add(body);
  d->frame_->add(d->root_);
  // Keys that no component used travel up to the root, so listening here catches Escape wherever
  // the focus is in the dialog.
  d->root_->addListener(d->listener_);
  d->frame_->setCloseHandler(d->listener_);
  return d;
}

Ref<TextButton> StdDialog::create(const Ref<String>& caption) { return TextButton::create(caption); }

// A null text becomes an empty line. Without a font the minimum height is 0, so the label's own
// size decides.
void StdDialog::addLine(const Ref<String>& text, const Ref<Font>& font, u32 color) {
  Ref<Label> l = Label::create(text ? text : S(""), font, color);
  if (!l) return;
  // An empty line keeps the height of a line of its font.
  l->setMinimumSize(Dim(0, font ? static_cast<i32>(font->height()) : 0));
  items_->add(l);
}

void StdDialog::addLine(const Ref<String>& text, const Ref<Font>& font) { addLine(text, font, 0); }

void StdDialog::addLine(const Ref<String>& text) { addLine(text, nullptr, 0); }

void StdDialog::setMark(u32 mark) {
  mark_ = mark;
  // Any value above kMarkWarning, kMarkNone among them, hides the field and takes its painter
  // away.
  bool shown = mark <= kMarkWarning;
  markField_->setVisible(shown);
  markField_->setPainter(shown ? Ref<Painter>(new (std::nothrow) MarkPainter(mark)) : nullptr);
}

Ref<TextButton> StdDialog::addButton(const Ref<String>& text) {
  Ref<TextButton> b = TextButton::create(text);
  if (!b) return nullptr;
  // The place in this list is the button's number, so buttons must stay in the order they were
  // added.
  buttons_.push_back(b);
  buttonRow_->add(b);
  buttonRow_->setVisible(true);
  b->addListener(listener_);
  return b;
}

Ref<TextButton> StdDialog::button(u32 number) const {
  return number >= 1 && number <= buttons_.size() ? buttons_[number - 1] : nullptr;
}

// Only posts the result; the dialog stays open until a listener hides it.
void StdDialog::answer(u32 result) { events_->post(DialogEv::create(result, Ref<Dialog>(this))); }

void StdDialog::show() {
  // Packing comes first because place() needs the final size to centre the dialog over its parent.
  frame_->pack();
  place();
  frame_->setKeeper(Ref<Object>(this));
  frame_->show();
  frame_->toFront();
  // Asked after the frame is shown, and only if nothing in it owns the focus, so a component that
  // already has it keeps it.
  if (!buttons_.empty() && !frame_->focusOwner()) buttons_.front()->requestFocus();
}
