// Components: the retained tree of the window system.
//
// A Comp is a rectangle inside its parent that draws itself and its children and takes input.
// Widgets (lib.gui.widgets, lib.gui.forms) derive from it; a bare Comp is a plain panel. A
// component owns its children (strong references); a child knows its parent without owning
// it. A component is shown by the frame whose content tree holds it.
//
// Layout. A component's layout places its children inside its bounds, less its insets (and
// border): HLayout and VLayout (lib.gui.arrange) in a row or a column with the gaps between
// them, tables in a grid; without a layout every visible child fills the inner area (a card
// stack). A child's margins are space its parent keeps around it. Sizes come from the size
// hints: preferredSize (what the component needs), minimumSize and maximumSize, as the widget
// answers them, as setPreferredSize fixes them, or as a SizeHint object says. Layout runs on
// the event thread before a frame is painted, so a change shows at the next repaint.
//
// Alignment (setAlign, how a container places its children in space they do not fill):
//   horizontal 0 fill, 1 left, 2 right, 3 centre; vertical 0 fill, 4 top, 5 middle, 6 bottom.
// Along a row or column, spare space goes to the children with a stretch weight (setStretch;
// fillers have 1) in proportion; when none stretches, the children stand together, placed by
// the alignment of that axis (fill counts as left or top). Across it, each child fills the row
// or column (alignment 0) or takes its preferred size at the aligned place.
//
// Look: font and text colour are inherited from the parent unless set (the root default is the
// font "tvk_n7.fnt" in black); a background is painted only when set; a border is a one-pixel
// line along the chosen edges (1 left, 2 right, 4 top, 8 bottom).
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include <type_traits>
#include <vector>

#include "lib/gui/core/event.h"
#include "svc/display/font.h"
#include "svc/display/graphics.h"

class Comp;

// Something that hands out a component to be placed in a container.
class ComponentSource : public virtual RefCount {
 public:
  virtual Ref<Comp> component() = 0;
};

// Places the children of a container.
class Layout : public virtual RefCount {
 public:
  virtual Dim preferredSize(Comp& container) = 0;
  virtual Dim minimumSize(Comp& container) = 0;
  // Sets the bounds of the container's visible children inside its inner area.
  virtual void layout(Comp& container) = 0;
};

// Draws a component of its owner's making (custom widgets); called after the background and
// before the children, with g's origin at the component's corner and its clip the component.
class Painter : public virtual RefCount {
 public:
  virtual void paint(Comp& comp, Graphics& g) = 0;
};

// Size hints of a component of its owner's making.
class SizeHint : public virtual RefCount {
 public:
  virtual Dim preferredSize(Comp& comp) = 0;
  virtual Dim minimumSize(Comp& comp) = 0;
  virtual Dim maximumSize(Comp& comp) = 0;
};

// Space along the four edges of a rectangle.
struct Edges {
  i32 left = 0;
  i32 top = 0;
  i32 right = 0;
  i32 bottom = 0;
};

// What a component shows, for the query interface of tests (lib/gui/core/probe.h).
struct Description {
  const char* kind = "Comp";   // the widget's class name
  std::vector<Ref<String>> texts;  // captions, labels, lines, the field's text
  std::vector<Ref<String>> rows;   // list rows
  std::vector<bool> rowEnabled;
  std::vector<u32> selection;      // selected rows, in the order they were selected
  bool checkable = false;
  bool checked = false;
  i32 value = 0;                   // progress bars, scroll positions
};

class Comp : public Object, public virtual ComponentSource {
 public:
  static constexpr u32 kAlignFill = 0;
  static constexpr u32 kAlignLeft = 1;
  static constexpr u32 kAlignRight = 2;
  static constexpr u32 kAlignCenter = 3;
  static constexpr u32 kAlignTop = 4;
  static constexpr u32 kAlignMiddle = 5;
  static constexpr u32 kAlignBottom = 6;
  static constexpr u32 kEdgeLeft = 1;
  static constexpr u32 kEdgeRight = 2;
  static constexpr u32 kEdgeTop = 4;
  static constexpr u32 kEdgeBottom = 8;

  static Ref<Comp> create();
  ~Comp() override;

  Ref<Comp> component() override { return Ref<Comp>(this); }

  // The tree. A child that has a parent is taken out of it first. Anything that is a Comp or
  // a ComponentSource may be added (a source adds its component).
  template <class T>
  void add(const Ref<T>& child) {
    insert(childCount(), child);
  }
  template <class T>
  void insert(u32 index, const Ref<T>& child) {  // at the end when index is past it
    if constexpr (std::is_convertible_v<T*, Comp*>) insertComp(index, Ref<Comp>(child));
    else insertComp(index, child ? child->component() : nullptr);
  }
  void removeAt(u32 index);
  void remove(const Ref<Comp>& child);
  void removeAll();
  u32 childCount() const { return static_cast<u32>(children_.size()); }
  Ref<Comp> child(u32 index) const;
  i32 indexOf(const Ref<Comp>& child) const;
  Ref<Comp> parent() const;
  // The frame whose content holds this component; null when none does.
  Ref<Frame> frame() const;

  // Layout settings.
  void setLayout(const Ref<Layout>& layout);
  Ref<Layout> layout() const { return layout_; }
  void setMargins(i32 left, i32 top, i32 right, i32 bottom);
  void setInsets(i32 left, i32 top, i32 right, i32 bottom);
  void setGaps(i32 horizontal, i32 vertical);
  void setAlign(u32 horizontal, u32 vertical);
  void setStretch(u32 weight);
  // Fixes the preferred size (a side of 0 stays what the component needs).
  void setPreferredSize(Dim size);
  void setMinimumSize(Dim size);
  void setSizeHint(const Ref<SizeHint>& hint);
  Edges margins() const { return margins_; }
  Edges insets() const { return insets_; }
  Point gaps() const { return gaps_; }
  u32 alignH() const { return alignH_; }
  u32 alignV() const { return alignV_; }
  u32 stretch() const { return stretch_; }

  // The size hints as the layouts see them (fixed sizes and SizeHint applied).
  Dim preferredSize();
  Dim minimumSize();
  Dim maximumSize();

  // Geometry: bounds in the parent's coordinates (set by the parent's layout).
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& r);
  Dim size() const { return bounds_.size(); }
  // The inner area (bounds less insets and border) in the component's own coordinates.
  Rect innerArea() const;
  // Insets plus the border's lines: what the layouts keep free along the edges.
  Edges innerEdges() const;
  // Bounds on the screen; empty when not shown.
  Rect screenBounds() const;
  // Lays out the children now (layouts call it on their children in turn).
  void doLayout();

  // Look.
  void setFont(const Ref<Font>& font);
  Ref<Font> font() const;  // own or inherited
  void setTextColor(u32 rgb);
  u32 textColor() const;   // own or inherited
  void setBackground(u32 rgb);
  void clearBackground();
  bool hasBackground() const { return hasBackground_; }
  u32 background() const { return background_; }
  void setBorder(u32 rgb, u32 edges);
  void setPainter(const Ref<Painter>& painter);

  // State.
  void setVisible(bool visible);
  bool isVisible() const { return visible_; }
  // Visible, and so are its ancestors up to a shown frame.
  bool isShowing() const;
  void setEnabled(bool enabled);  // posts an EnableEv on a change
  bool isEnabled() const { return enabled_; }
  // Enabled, and so are its ancestors (only such components take input).
  bool isEnabledInTree() const;
  void setFocusable(bool focusable);
  bool isFocusable() const { return focusable_; }
  // Asks for the keyboard focus of its frame; false when it is not focusable, not showing or
  // not enabled. The frame's focus moves at once; FocusEv events follow.
  bool requestFocus();
  bool hasFocus() const;
  // Asks for a new picture (the event thread repaints after the current event or the
  // application lock's release).
  void repaint();

  // Events. events(): what the component posts (a widget's own events, FocusEv, EnableEv) and,
  // for components other than widgets, the keys that reach or pass it (see event.h).
  // mouseEvents(): the mouse input that the component takes; only listeners added there hear
  // the mouse.
  Ref<EventNode> events() { return events_; }
  void addListener(const Ref<EventListener>& l) { events_->add(l); }
  Ref<EventNode> mouseEvents() { return mouseEvents_; }
  void addMouseListener(const Ref<EventListener>& l) { mouseEvents_->add(l); }
  // A component that holds its input takes the mouse input of its whole area: its children see
  // none (a button is one piece with its content, a check button owns its content's clicks, a
  // program's own widget made of pictures and labels takes the clicks on them).
  void setHoldsInput(bool holds) { holdsInput_ = holds; }
  bool holdsInput() const { return holdsInput_; }

  // For widgets.
  // Answers the component's own size need without fixed sizes or hints applied.
  virtual Dim naturalSize();
  virtual Dim naturalMinimumSize();
  // Draws the component: background, painter, paintContent, children, border.
  virtual void paint(Graphics& g);
  // The widget's own drawing, between the background and the children.
  virtual void paintContent(Graphics& g);
  // The widget's own behaviour for an input event (in its coordinates), before its listeners;
  // true consumes a key or wheel event.
  virtual bool handleInput(const Ref<Event>& ev);
  // The component that takes mouse input at p (own coordinates): this one when it holds its
  // input, else the child's answer there, else this one.
  virtual Ref<Comp> inputAt(Point p);
  // Called when the component gains or loses the focus, before the FocusEv is posted.
  virtual void focusChanged(bool focused);
  virtual void describe(Description& d);
  // The layout's own placing; the default runs the layout or the card stack.
  virtual void layoutChildren();
  // The stretch weight along a row (horizontal) or a column; the default is setStretch's for
  // both (fillers grow along one axis only).
  virtual u32 stretchAlong(bool horizontal);

  // The window system's link to the frame (content roots only).
  void setOwnerFrame(Frame* f) { ownerFrame_ = f; }
  // Whether the listeners of events() hear the keys that reach this component (see event.h).
  bool listenersHearInput() const { return listenersHearInput_; }

 protected:
  Comp();
  // Widgets that post events of their own (buttons, check buttons, lists, fields) keep their
  // keys to themselves: their listeners hear what the widget posts (and focus and enable
  // events), so that a key is never heard twice on its way up.
  void keepInputToWidget() { listenersHearInput_ = false; }
  // Posts an event of this component on its node.
  void post(const Ref<Event>& ev);

 private:
  void insertComp(u32 index, const Ref<Comp>& child);
  void detachFromParent();
  Frame* rootFrame() const;

  Comp* parent_ = nullptr;   // not owned; cleared by the parent on removal
  Frame* ownerFrame_ = nullptr;  // set on a frame's content root
  std::vector<Ref<Comp>> children_;
  Ref<Layout> layout_;
  Ref<SizeHint> hint_;
  Ref<Painter> painter_;
  Ref<EventNode> events_;
  Ref<EventNode> mouseEvents_;
  Ref<Font> font_;
  Rect bounds_;
  Edges margins_;
  Edges insets_;
  Point gaps_;
  Dim fixedPref_;
  Dim fixedMin_;
  u32 alignH_ = kAlignFill;
  u32 alignV_ = kAlignFill;
  u32 stretch_ = 0;
  u32 textColor_ = 0;
  bool hasTextColor_ = false;
  u32 background_ = 0;
  bool hasBackground_ = false;
  u32 borderColor_ = 0;
  u32 borderEdges_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool focusable_ = false;
  bool listenersHearInput_ = true;
  bool holdsInput_ = false;
};
