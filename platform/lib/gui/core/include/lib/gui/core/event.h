// Events of the window system and how they travel.
//
// Every event is an Event object posted on an EventNode: a component's, a frame's, a timer's or
// a widget's own. An EventNode holds its listeners weakly (a widget never keeps its listener
// alive; whoever made the listener does) and delivers each event to the listeners it has at
// delivery time, in the order they were added. Everything is delivered on the window system's
// one event thread, while that thread holds the application lock (App): a listener may touch any
// window and needs no lock of its own.
//
// Routing (what each listener hears):
// - The mouse goes to the component under the pointer: the deepest visible one, or one that
//   holds its input (Comp::setHoldsInput: buttons, check buttons) for its whole area. Only the
//   listeners added to that component's mouseEvents() hear it, and the mouse does not bubble up:
//   a container hears the clicks on itself, never those on its children. A press captures the
//   mouse: until the release, moves go to the pressed component as type 5 (moved with a button
//   held), even outside it. A component that is disabled, or inside a disabled one, gets no
//   input. The wheel goes up from the component under the pointer to the first that uses it (a
//   scroll view).
// - Keys go to the focused component of the active window; when nothing there has the focus,
//   the window's first focusable component takes it first (the window's content takes the keys
//   when it has none). The focused component's own behaviour (a list's arrows, a field's
//   typing, a button's choose key) sees the key first, then the listeners of its events(); unless
//   it was consumed there (Event::consume), it goes on to the parent, and so on up to the
//   window's content, and last to the frame's own listeners. Keys are the one input that travels
//   up: the window-wide keys (quit, help) are heard by listeners on a page or panel whatever
//   inside it has the focus. Widgets that post events of their own (buttons, check buttons,
//   lists, input fields, links) pass keys on without letting their listeners hear them, so that
//   a key is never heard twice on its way up.
// - A component's events() carry what it posts: a widget's own events (ButtonEv, CheckButtonEv,
//   ListEv, TextEv, ActionEv), FocusEv and EnableEv, and the keys described above.
// - While a modal window is shown, windows below it get no input: clicks there are dropped and
//   the keys go to the modal window, so that an Escape meant for a dialog never reaches the
//   wizard as well.
// - Events that widgets post are queued and delivered in the order posted, after the input
//   that caused them. A change made by code posts the same event as the same change made by the
//   user, and only when something really changed.
//
// Threads: create, post and read events on any thread that holds the application lock (or on
// the event thread); listeners are called on the event thread only.
#pragma once
#include <memory>
#include <vector>

#include "basekit/basekit.h"
#include "disk/weakref.h"
#include "lib/gfx/shapes.h"

class Comp;
class Frame;
class WinTimer;

class Event : public Object {
 public:
  // What happened; each kind of event numbers its own ids.
  u32 id() const { return id_; }
  // The component the event concerns; null for events of no component (timers, frames).
  Ref<Comp> component() const;
  // The platform millisecond tick when the event was made.
  u32 time() const { return time_; }
  // Stops a key or wheel event from going on to the parent component.
  void consume() { consumed_ = true; }
  bool isConsumed() const { return consumed_; }

  // Set by the window system when it delivers the event for a component.
  void setComponent(const Ref<Comp>& c);

  ~Event() override;

 protected:
  explicit Event(u32 id);
  void setTime(u32 t) { time_ = t; }

 private:
  u32 id_;
  u32 time_;
  bool consumed_ = false;
  WeakRef<Comp> comp_;
};

// An action: a command text and nothing else. Buttons and links post the ActionEv object they
// were given (the same object every time), so that a receiver may recognise it by identity.
class ActionEv : public Event {
 public:
  static Ref<ActionEv> create(const Ref<String>& command = nullptr);
  static Ref<ActionEv> cast(const Ref<Event>& e) { return e.cast<ActionEv>(); }
  Ref<String> command() const { return command_; }

 private:
  ActionEv() : Event(0) {}
  Ref<String> command_;
};

// A key: id 0 pressed (also while it repeats), 1 released.
class KeyEv : public Event {
 public:
  static constexpr u32 kPressed = 0;
  static constexpr u32 kReleased = 1;
  // code: a platform key code (svc/hid/keys.h); modifiers: KeyMod bits; character: the byte of
  // the project code page the keyboard layout gives, 0 for none.
  static Ref<KeyEv> create(u32 id, u32 code, u32 modifiers, u8 character = 0);
  static Ref<KeyEv> cast(const Ref<Event>& e) { return e.cast<KeyEv>(); }
  u32 code() const { return code_; }
  u32 modifiers() const { return modifiers_; }
  u8 character() const { return char_; }

 private:
  KeyEv(u32 id) : Event(id) {}
  u32 code_ = 0;
  u32 modifiers_ = 0;
  u8 char_ = 0;
};

// The mouse. Types (ids): 0 button pressed, 1 released, 2 moved, 3 entered the component,
// 4 left it, 5 moved with a button held (a drag, sent to the component the button went down
// on), 6 wheel turned (motion y: +1 away from the user, -1 towards). Buttons: 0 left, 1 right,
// 2 middle (for types 0, 1 and 5). Positions are in the receiving component's coordinates (in
// the frame's when handed to Frame::input); motion is the move since the last mouse event.
class MouseEv : public Event {
 public:
  static constexpr u32 kPressed = 0;
  static constexpr u32 kReleased = 1;
  static constexpr u32 kMoved = 2;
  static constexpr u32 kEntered = 3;
  static constexpr u32 kLeft = 4;
  static constexpr u32 kDragged = 5;
  static constexpr u32 kWheel = 6;
  static Ref<MouseEv> create(u32 type, Point position, Point motion, u32 button, u32 time);
  static Ref<MouseEv> cast(const Ref<Event>& e) { return e.cast<MouseEv>(); }
  Point position() const { return pos_; }
  Point motion() const { return motion_; }
  u32 button() const { return button_; }
  // A copy for another receiver, with the position moved into its coordinates.
  Ref<MouseEv> at(Point position) const;

 private:
  MouseEv(u32 id) : Event(id) {}
  Point pos_;
  Point motion_;
  u32 button_ = 0;
};

// The keyboard focus: id 0 gained, 1 lost.
class FocusEv : public Event {
 public:
  static constexpr u32 kGained = 0;
  static constexpr u32 kLost = 1;
  static Ref<FocusEv> create(u32 id);
  static Ref<FocusEv> cast(const Ref<Event>& e) { return e.cast<FocusEv>(); }

 private:
  FocusEv(u32 id) : Event(id) {}
};

// A window: id 0 became the active window, 1 stopped being it, 2 asked to close (its close box,
// or the window of the SDL screen closed by the user). A close request goes to the frame's
// CloseHandler when it has one, else to the frame's listeners; the window stays open unless
// one of them closes it.
class ActiveEv : public Event {
 public:
  static constexpr u32 kActivated = 0;
  static constexpr u32 kDeactivated = 1;
  static constexpr u32 kCloseRequested = 2;
  static Ref<ActiveEv> create(u32 id, const Ref<Frame>& frame);
  static Ref<ActiveEv> cast(const Ref<Event>& e) { return e.cast<ActiveEv>(); }
  Ref<Frame> frame() const;
  ~ActiveEv() override;

 private:
  explicit ActiveEv(u32 id);
  WeakRef<Frame> frame_;
};

// A component's own enabled state changed: id 0 enabled, 1 disabled.
class EnableEv : public Event {
 public:
  static constexpr u32 kEnabled = 0;
  static constexpr u32 kDisabled = 1;
  static Ref<EnableEv> create(u32 id);
  static Ref<EnableEv> cast(const Ref<Event>& e) { return e.cast<EnableEv>(); }

 private:
  EnableEv(u32 id) : Event(id) {}
};

// A period of a WinTimer passed.
class WinTimerEv : public Event {
 public:
  static Ref<WinTimerEv> create(const Ref<WinTimer>& timer);
  static Ref<WinTimerEv> cast(const Ref<Event>& e) { return e.cast<WinTimerEv>(); }
  Ref<WinTimer> timer() const;
  ~WinTimerEv() override;

 private:
  WinTimerEv();
  WeakRef<WinTimer> timer_;
};

class EventListener : public virtual RefCount {
 public:
  virtual void onEvent(const Ref<Event>& ev) = 0;
};

class EventNode : public Object {
 public:
  static Ref<EventNode> create();
  ~EventNode() override;

  // Adds a listener (held weakly; adding it twice keeps it once). Null is ignored.
  void add(const Ref<EventListener>& l);
  void remove(const Ref<EventListener>& l);
  u32 listenerCount();
  // Queues the event for delivery to this node's listeners on the event thread.
  void post(const Ref<Event>& ev);
  // Delivers the event to the listeners now, on the calling thread (the event thread uses it).
  void dispatch(const Ref<Event>& ev);

 private:
  EventNode() = default;
  std::vector<std::unique_ptr<WeakRef<EventListener>>> listeners_;
};
