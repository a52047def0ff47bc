// lib.gui.widgets: Table, ProgressBar, InputFld (with CharFilter), View and ScrollView.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include <vector>

#include "lib/gui/widgets/basic.h"

// A grid of cells by column and row. Each cell is a container that lays its components out in
// a row (left, in the middle of the cell's height, unless the program sets the cell's
// alignment). A column is as wide as its widest cell, a row as high as its highest; the
// container's gaps (setGaps) stand between columns and rows.
class Table : public Comp {
 public:
  // Null for no columns or rows, or more than 1024 of either.
  static Ref<Table> create(u32 columns, u32 rows);
  u32 columns() const { return cols_; }
  u32 rows() const { return rows_; }
  // The cell's container; null outside the table.
  Ref<Container> cell(u32 column, u32 row) const;
  // Adds to a cell (after what it holds); set replaces what it holds; clear empties it.
  template <class T>
  void add(u32 column, u32 row, const Ref<T>& c) {
    if (Ref<Container> k = cell(column, row)) k->add(c);
  }
  template <class T>
  void set(u32 column, u32 row, const Ref<T>& c) {
    clear(column, row);
    add(column, row, c);
  }
  void clear(u32 column, u32 row);

  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void layoutChildren() override;
  void describe(Description& d) override;

 private:
  Table() = default;
  void measure(std::vector<i32>& widths, std::vector<i32>& heights);
  u32 cols_ = 0;
  u32 rows_ = 0;
};

// A bar that shows a value between min and max. create(height, blocks, insets, style, min,
// max): the bar is height pixels high; blocks.w is the gap between two blocks and blocks.h a
// block's width; insets.w and insets.h keep the blocks off the frame horizontally and
// vertically; style 1 draws the filled part as blocks, 0 as one bar.
class ProgressBar : public Comp {
 public:
  static Ref<ProgressBar> create(u32 height, Dim blocks, Dim insets, u32 style, u32 min, u32 max);
  // Values outside the range are taken as its nearest end.
  void setValue(u32 value);
  u32 value() const { return value_; }

  Dim naturalSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  ProgressBar() = default;
  u32 height_ = 20;
  Dim blocks_;
  Dim insets_;
  u32 style_ = 0;
  u32 min_ = 0;
  u32 max_ = 100;
  u32 value_ = 0;
};

// Decides which characters an input field takes: the character as it is, another one in its
// place (an upper-case letter for a lower-case one), or 0 to refuse it.
class CharFilter : public virtual RefCount {
 public:
  virtual u8 accept(u8 ch) = 0;
};

// A one-line text field. It takes the keyboard layout's characters (through its filter), the
// Backspace and Delete keys, the arrows, Home and End; a click places the caret. At most
// maxChars characters (0: no limit). A change of the text, by typing or by setText, posts a
// TextEv 0 on its node when the text really changed; the choose key posts a TextEv 1. The
// program sets the colours of its enabled and disabled look (setBackground, setTextColor);
// the default is black on white.
class InputFld : public Comp {
 public:
  static Ref<InputFld> create(u32 width, u32 maxChars = 0, const Ref<CharFilter>& filter = nullptr);
  // The text is cut to maxChars.
  void setText(const Ref<String>& text);
  Ref<String> text() const;
  void setFilter(const Ref<CharFilter>& filter) { filter_ = filter; }
  Ref<CharFilter> filter() const { return filter_; }
  void setMaxChars(u32 n);
  u32 caret() const { return caret_; }

  bool handleInput(const Ref<Event>& ev) override;
  Dim naturalSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  InputFld();
  void changed();
  std::string text_;
  u32 width_ = 100;
  u32 max_ = 0;
  u32 caret_ = 0;
  i32 scroll_ = 0;  // pixels of text left of the field
  Ref<CharFilter> filter_;
};

// A window onto a component larger than itself: the content takes at least the view's size
// and its own preferred size, and shows from the offset on.
class View : public Comp {
 public:
  template <class T>
  static Ref<View> create(const Ref<T>& content) {
    Ref<View> v = make();
    if (v && content) v->add(content);
    return v;
  }
  Ref<Comp> content() const { return child(0); }
  Point offset() const { return offset_; }
  // Scrolls to the offset (kept between 0 and what the content leaves).
  void scrollTo(Point offset);
  // Scrolls as little as needed to show r (content coordinates).
  void scrollToShow(const Rect& r);
  Dim contentSize();
  // The nearest view that holds c; null for none.
  static Ref<View> of(const Ref<Comp>& c);

  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void layoutChildren() override;
  void describe(Description& d) override;

 private:
  View() = default;
  static Ref<View> make();
  Point offset_;
};

// A frame around a view with scroll bars: vertical and horizontal say which bars it has. The
// wheel scrolls by three lines of the default font; a click on a bar's track moves by a page,
// the thumb drags.
class ScrollView : public Comp {
 public:
  static constexpr i32 kBar = 12;
  static Ref<ScrollView> create(const Ref<View>& view, bool vertical = true, bool horizontal = false);
  Ref<View> view() const { return view_; }
  // The frame drawn around the view (the program takes it from its list's style).
  void setFrameColor(u32 rgb);
  u32 frameColor() const { return frame_; }

  bool handleInput(const Ref<Event>& ev) override;
  Ref<Comp> inputAt(Point p) override;
  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void layoutChildren() override;
  void paint(Graphics& g) override;
  void describe(Description& d) override;

 private:
  ScrollView() = default;
  Rect vtrack() const;
  Rect htrack() const;
  Rect vthumb();
  Rect hthumb();
  Ref<View> view_;
  bool vertical_ = true;
  bool horizontal_ = false;
  u32 frame_ = 0x06274E;
  i32 dragAxis_ = -1;  // 0 vertical, 1 horizontal, -1 none
  i32 dragStart_ = 0;
  Point dragOffset_;
};
