// Frames: the windows of the screen. The main frame of the program and every dialog and help
// window is a Frame; they are composited over each other on the one 640 x 480 screen, the
// last shown or brought to the front on top.
//
// Flags of Frame::create (and of Dialog::create, StdDialog::create):
//   0x01 decorated: a one-pixel border and a title bar with the icon and the title
//   0x02 a close box in the title bar; a click on it is a close request (see ActiveEv)
//   0x04 modal: while it is shown the windows below it take no input
//   0x20 movable: the title bar drags the window
//   0x40 resizable: the lower right corner drags its size
// Modes (setMode): 0 an ordinary window; 3 stays above the ordinary windows (help and progress
// windows); 4 modal, as flag 0x04. Sizes and positions are the window's outer ones, the
// decoration included; the content fills the rest.
//
// A shown frame is kept alive by the window system; a hidden frame lives while its owner keeps
// it. Each frame has its own keyboard focus; the active frame (the topmost one that takes
// input) gets the keys.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include "lib/gui/core/comp.h"
#include "svc/display/image.h"

// Receives a frame's close requests in place of its listeners.
class CloseHandler : public virtual RefCount {
 public:
  virtual void closeRequested(const Ref<Object>& frame) = 0;
};

class Frame : public Object {
 public:
  static constexpr u32 kDecorated = 0x01;
  static constexpr u32 kCloseBox = 0x02;
  static constexpr u32 kModal = 0x04;
  static constexpr u32 kMovable = 0x20;
  static constexpr u32 kResizable = 0x40;
  static constexpr u32 kModeNormal = 0;
  static constexpr u32 kModeOnTop = 3;
  static constexpr u32 kModeModal = 4;

  // A hidden frame at (0, 0) of size 200 x 100; null without memory.
  static Ref<Frame> create(const Ref<String>& title, u32 flags);
  ~Frame() override;

  // The content: the root component inside the decoration. What is added to it fills the
  // window (several children stand on top of each other: add one container).
  Ref<Comp> content() { return content_; }
  template <class T>
  void add(const Ref<T>& c) {
    content_->add(c);
  }
  void removeAll() { content_->removeAll(); }

  void setTitle(const Ref<String>& title);
  Ref<String> title() const { return title_; }
  void setIcon(const Ref<Image>& icon);
  u32 flags() const { return flags_; }
  void setMode(u32 mode);
  u32 mode() const { return mode_; }
  bool isModal() const;

  void setPosition(i32 x, i32 y);
  // Whether setPosition was ever called (dialogs centre themselves otherwise).
  bool hasPosition() const { return positioned_; }
  void setSize(i32 width, i32 height);
  Rect bounds() const { return bounds_; }
  // The content's rectangle in the frame's coordinates.
  Rect contentArea() const;
  // The outer size the content's preferred size needs, with the decoration.
  Dim preferredSize();
  // Sizes the frame for its content's preferred size.
  void pack();
  // Lays the content out now.
  void layout();

  void setVisible(bool visible);
  void show() { setVisible(true); }
  void hide() { setVisible(false); }
  bool isVisible() const { return visible_; }
  // Puts the frame above the others (below a shown modal frame unless it is modal itself).
  void toFront();
  bool isActive() const;

  // An object the frame keeps alive while it is shown (a dialog keeps itself so: a shown
  // dialog stays usable when its owner lets go of it).
  void setKeeper(const Ref<Object>& keeper) { keeper_ = keeper; }

  void setCloseHandler(const Ref<CloseHandler>& h);
  Ref<CloseHandler> closeHandler() const { return closeHandler_; }
  // Asks the frame to close, as its close box does.
  void requestClose();

  // The frame's own events: ActiveEv, and the keys that no component of the frame used.
  Ref<EventNode> events() { return events_; }
  void addListener(const Ref<EventListener>& l) { events_->add(l); }

  // Hands an input event to the frame as if it came from the mouse or the keyboard: a
  // MouseEv's position is taken in the frame's coordinates and routed from there (to whatever
  // window is at that place on the screen); a KeyEv goes to the frame's focus.
  void input(const Ref<Event>& ev);

  // The component with the keyboard focus; null for none.
  Ref<Comp> focusOwner() const;
  // Moves the focus to the next (or previous) focusable component; false when there is none.
  bool moveFocus(bool forward);

  // For the window system.
  void paint(Graphics& g, bool active);
  Rect titleBar() const;    // in frame coordinates; empty without decoration
  Rect closeBox() const;    // in frame coordinates; empty without one
  Rect sizeGrip() const;
  void setFocusOwner(Comp* c);  // null clears
  Comp* rawFocus() const { return focus_; }

 private:
  Frame() = default;
  Ref<Comp> content_;
  Ref<EventNode> events_;
  Ref<String> title_;
  Ref<Image> icon_;
  Ref<CloseHandler> closeHandler_;
  Ref<Object> keeper_;  // while shown
  Rect bounds_{0, 0, 200, 100};
  u32 flags_ = 0;
  u32 mode_ = 0;
  bool visible_ = false;
  bool positioned_ = false;
  Comp* focus_ = nullptr;  // in content_'s tree; cleared when it leaves the tree
  u64 raiseOrder_ = 0;     // stacking order within its class (window system)
  friend class WindowSystem;
};
