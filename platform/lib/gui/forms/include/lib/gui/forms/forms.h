// lib.gui.forms: the compound widgets: TextButton, TextCell, TextCheckButton, TextRadioButton,
// TextList and StdDialog.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include <vector>

#include "lib/gui/widgets/widgets.h"

// A button with a caption, drawn as a framed box (the dialogs' and the wizard's buttons).
class TextButton : public Button {
 public:
  static Ref<TextButton> create(const Ref<String>& text);
  void setText(const Ref<String>& text);
  Ref<String> text() const { return text_; }

  Dim naturalSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  TextButton() = default;
  Ref<String> text_;
};

// A value box: a label on a white ground in a thin frame that keeps the widest width it has
// shown, so that a table of changing values does not jump. colour is the text's.
class TextCell : public Label {
 public:
  static Ref<TextCell> create(const Ref<String>& text = nullptr, u32 color = 0);
  Dim naturalSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  TextCell() = default;
  i32 widest_ = 0;
};

// A check button with a caption. colour is the caption's colour while enabled, disabledColour
// while disabled (setTextColor changes the first).
class TextCheckButton : public CheckButton {
 public:
  static Ref<TextCheckButton> create(const Ref<String>& text, bool checked, u32 color = 0,
                                     u32 disabledColor = 0xC0C0C0);
  void setText(const Ref<String>& text);
  Ref<String> text() const;
  void setTextColor(u32 rgb);
  void setDisabledColor(u32 rgb);

  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  TextCheckButton() = default;
  Ref<Label> label_;
  u32 color_ = 0;
  u32 disabledColor_ = 0xC0C0C0;
};

// A radio button with a caption; put it in a RadioGroup (create does) so that checking it
// unchecks the others. A click on a checked radio button leaves it checked.
class TextRadioButton : public CheckButton {
 public:
  static Ref<TextRadioButton> create(const Ref<String>& text, const Ref<RadioGroup>& group = nullptr,
                                     bool checked = false);
  void setChecked(bool checked) override;
  Ref<String> text() const;

  bool handleInput(const Ref<Event>& ev) override;
  void describe(Description& d) override;

 protected:
  void paintMark(Graphics& g, Rect box) override;

 private:
  TextRadioButton() = default;
  Ref<Label> label_;
  WeakRef<RadioGroup> group_;
};

// The selection of a TextList changed (id 0), by the user or by code.
class ListEv : public Event {
 public:
  static constexpr u32 kSelectionChanged = 0;
  static Ref<ListEv> create(u32 id = kSelectionChanged);
  static Ref<ListEv> cast(const Ref<Event>& e) { return e.cast<ListEv>(); }

 private:
  explicit ListEv(u32 id) : Event(id) {}
};

// How a TextList draws a row in one state, and the frame a scroll view around the list takes.
struct RowStyle {
  Ref<Font> font;  // null: the list's font
  u32 text = 0;
  u32 background = 0xFFFFFF;
  u32 frame = 0x7A8CA0;
};

// A list of text rows. Single mode: at most one row is selected; a click or the up and down
// keys select. Multiple mode: a click or the choose key (0x47) toggles a row. Disabled rows are
// never selected (disabling a selected row deselects it). The selection keeps the order in
// which rows were selected; selectedRow is the one selected last. Every real change of the
// selection, by the user or by code, posts a ListEv. The style table has 16 entries, indexed by
// the state bits 1 selected, 2 disabled, 4 the list has the focus, 8 the keyboard cursor's row.
class TextList : public Comp {
 public:
  static constexpr u32 kSelected = 1;
  static constexpr u32 kDisabled = 2;
  static constexpr u32 kFocused = 4;
  static constexpr u32 kCursor = 8;
  static constexpr u32 kStyles = 16;

  static Ref<TextList> create(bool multiple = false);

  u32 addRow(const Ref<String>& text);
  void insertRow(u32 index, const Ref<String>& text);
  void removeRow(u32 index);
  void removeAllRows();
  u32 rowCount() const { return static_cast<u32>(rows_.size()); }
  Ref<String> rowText(u32 index) const;
  void setRowText(u32 index, const Ref<String>& text);
  void setRowEnabled(u32 index, bool enabled);
  bool isRowEnabled(u32 index) const;

  // Single mode: selects only this row; multiple mode: adds it. Nothing for a disabled row.
  void select(u32 index);
  void deselect(u32 index);
  void clearSelection();
  bool isSelected(u32 index) const;
  i32 selectedRow() const;
  std::vector<u32> selectedRows() const { return selection_; }
  // Switching to single mode keeps only the row selected last.
  void setMultiple(bool multiple);
  bool isMultiple() const { return multiple_; }
  i32 cursor() const { return cursor_; }

  RowStyle style(u32 index) const;
  void setStyle(u32 index, const RowStyle& style);
  // The font of every style entry.
  void setFont(const Ref<Font>& font);
  i32 rowHeight();

  bool handleInput(const Ref<Event>& ev) override;
  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void paintContent(Graphics& g) override;
  void focusChanged(bool focused) override;
  void describe(Description& d) override;

 private:
  TextList();
  struct Row {
    Ref<String> text;
    bool enabled = true;
  };
  void changed();
  void moveCursor(i32 to, bool selectIt);
  i32 nextEnabled(i32 from, i32 step) const;
  void showCursor();
  Ref<Font> styleFont(u32 index);
  std::vector<Row> rows_;
  std::vector<u32> selection_;
  RowStyle styles_[kStyles];
  bool multiple_ = false;
  i32 cursor_ = -1;
};

// The window system's standard message dialog: a mark (question, information, warning), lines
// of text, components, and a row of buttons numbered from 1 in the order added. A button posts
// a DialogEv with its number on the dialog's events; the Escape key (code 1) anywhere in the
// dialog, and a close request of its window, post a DialogEv with result 0. The dialog never
// closes itself: its listener decides. show() sizes it for its content, centres it over its
// parent unless placed, and gives the first button the focus.
class StdDialog : public Dialog {
 public:
  static constexpr u32 kMarkQuestion = 0;
  static constexpr u32 kMarkInformation = 1;
  static constexpr u32 kMarkWarning = 2;
  static constexpr u32 kMarkNone = 0xFFFFFFFF;

  static Ref<StdDialog> create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags);
  // A button in the dialogs' own style (for dialogs a program builds itself).
  static Ref<TextButton> create(const Ref<String>& caption);

  void addLine(const Ref<String>& text, const Ref<Font>& font, u32 color);
  void addLine(const Ref<String>& text, const Ref<Font>& font);
  void addLine(const Ref<String>& text);
  void setMark(u32 mark);
  u32 mark() const { return mark_; }
  // Adds a button; answers it (its number is its place among the buttons, from 1).
  Ref<TextButton> addButton(const Ref<String>& text);
  u32 buttonCount() const { return static_cast<u32>(buttons_.size()); }
  Ref<TextButton> button(u32 number) const;  // from 1
  // A component below the lines added so far.
  template <class T>
  void add(const Ref<T>& c) {
    items_->add(c);
  }
  Ref<Comp> root() const { return root_; }
  void show() override;

  // Posts the answer (used by the dialog's own buttons, keys and close requests).
  void answer(u32 result);

 private:
  StdDialog() = default;
  class Listener;
  Ref<Container> root_;
  Ref<Comp> markField_;
  Ref<Container> items_;
  Ref<Container> buttonRow_;
  std::vector<Ref<TextButton>> buttons_;
  Ref<Listener> listener_;
  u32 mark_ = kMarkNone;
};
