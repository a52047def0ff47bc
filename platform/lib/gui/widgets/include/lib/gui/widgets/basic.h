// lib.gui.widgets, the plain widgets: Container, Label, MultiTextLabel, Link, Spacer, Filler,
// ImageField.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include "lib/gui/core/comp.h"
#include "lib/gui/widgets/events.h"
#include "svc/display/image.h"

// A component that holds others.
class Container : public Comp {
 public:
  // fill 1: the container paints its rectangle in background; 0: it paints nothing (the parent
  // shows through). A border of one pixel in borderColor runs along the edges of borderEdges
  // (1 left, 2 right, 4 top, 8 bottom; 15 all round).
  static Ref<Container> create(u32 fill = 0, u32 background = 0, u32 borderColor = 0,
                               u32 borderEdges = 0);
  void describe(Description& d) override;

 protected:
  Container() = default;
};

// One line of text. Alignment (setAlign's horizontal part) places the text: 0 and 1 left,
// 2 right, 3 centre; it stands in the middle of the label's height.
class Label : public Comp {
 public:
  // Option bits (setOption): 1 the label takes the width it is given and cuts a longer text at
  // its right edge, rather than asking for the text's width.
  static constexpr u32 kOptionClip = 1;

  static Ref<Label> create(const Ref<String>& text = nullptr);
  // With a font and a text colour.
  static Ref<Label> create(const Ref<String>& text, const Ref<Font>& font, u32 color);
  void setText(const Ref<String>& text);
  Ref<String> text() const { return text_; }
  void setOption(u32 option);
  u32 option() const { return option_; }

  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 protected:
  Label() = default;
  Ref<String> text_;
  u32 option_ = 0;
};

// Lines of text, each a paragraph that wraps at blanks to the label's width. Alignment of
// create: 1 left, 2 right, 3 centre, 7 grouped (both edges straight: the blanks of every
// wrapped line but a paragraph's last are widened).
class MultiTextLabel : public Comp {
 public:
  static constexpr u32 kLeft = 1;
  static constexpr u32 kRight = 2;
  static constexpr u32 kCenter = 3;
  static constexpr u32 kGrouped = 7;

  static Ref<MultiTextLabel> create(u32 alignment = kLeft);
  void addLine(const Ref<String>& line);
  void clear();
  u32 lineCount() const { return static_cast<u32>(lines_.size()); }

  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  MultiTextLabel() = default;
  struct Piece {
    Ref<String> text;
    bool last;  // the last piece of its paragraph
  };
  std::vector<Piece> wrap(i32 width);
  std::vector<Ref<String>> lines_;
  u32 align_ = kLeft;
  i32 laidWidth_ = -1;
};

// A text that can be followed: a click or the choose key (while it has the focus) posts its
// ActionEv on its node (a new ActionEv with its text as command when none was given).
class Link : public Label {
 public:
  static Ref<Link> create(const Ref<String>& text);
  void setAction(const Ref<ActionEv>& action) { action_ = action; }
  Ref<ActionEv> action() const { return action_; }

  bool handleInput(const Ref<Event>& ev) override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  Link() = default;
  void follow();
  Ref<ActionEv> action_;
  bool armed_ = false;
};

// Empty space of a fixed size.
class Spacer : public Comp {
 public:
  static Ref<Spacer> create(Dim size);
  void describe(Description& d) override { d.kind = "Spacer"; }

 private:
  Spacer() = default;
};

// Empty space of at least the given size that takes the spare space of its row or column.
// direction: 0 grows along rows (horizontally), 1 along columns (vertically), 2 both; without a
// direction it grows along whatever line it stands in.
class Filler : public Comp {
 public:
  static Ref<Filler> create(Dim minimum);
  static Ref<Filler> create(u32 direction, Dim minimum);
  u32 stretchAlong(bool horizontal) override;
  void describe(Description& d) override { d.kind = "Filler"; }

 private:
  Filler() = default;
  u32 direction_ = 2;
};

// A picture. Without a size it is as large as its image; with one it keeps that size and draws
// the image centred in it (an empty field keeps its place).
class ImageField : public Comp {
 public:
  static Ref<ImageField> create(const Ref<Image>& image = nullptr, Dim size = Dim());
  void setImage(const Ref<Image>& image);
  Ref<Image> image() const { return image_; }

  Dim naturalSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  ImageField() = default;
  Ref<Image> image_;
  Dim size_;
};
