// The events that widgets post, and their casts (null for an event of another kind).
#pragma once
#include "lib/gui/core/event.h"

class CheckButtonInt;
class Dialog;

// A button was used: id 2 activated (a click, or the choose key while it has the focus).
class ButtonEv : public Event {
 public:
  static constexpr u32 kActivated = 2;
  static Ref<ButtonEv> create(u32 id = kActivated);
  static Ref<ButtonEv> cast(const Ref<Event>& e) { return e.cast<ButtonEv>(); }

 private:
  explicit ButtonEv(u32 id) : Event(id) {}
};

// A check button or radio button changed: state (and id) 0 checked (a radio button chosen),
// 1 unchecked; button is the widget that changed.
class CheckButtonEv : public Event {
 public:
  static constexpr u32 kChecked = 0;
  static constexpr u32 kUnchecked = 1;
  static Ref<CheckButtonEv> create(u32 state, const Ref<CheckButtonInt>& button);
  static Ref<CheckButtonEv> cast(const Ref<Event>& e) { return e.cast<CheckButtonEv>(); }
  u32 state() const { return id(); }
  Ref<CheckButtonInt> button() const;
  ~CheckButtonEv() override;

 private:
  explicit CheckButtonEv(u32 state);
  WeakRef<CheckButtonInt> button_;
};

// A dialog was answered: result is the number of the button pressed (1 for the first added),
// 0 for the Escape key or a close request.
class DialogEv : public Event {
 public:
  static Ref<DialogEv> create(u32 result, const Ref<Dialog>& dialog);
  static Ref<DialogEv> cast(const Ref<Event>& e) { return e.cast<DialogEv>(); }
  u32 result() const { return id(); }
  Ref<Dialog> dialog() const;
  ~DialogEv() override;

 private:
  explicit DialogEv(u32 result);
  WeakRef<Dialog> dialog_;
};

// The text of an input field: id 0 changed (by typing or by code), 1 the choose key (Enter).
class TextEv : public Event {
 public:
  static constexpr u32 kChanged = 0;
  static constexpr u32 kEntered = 1;
  static Ref<TextEv> create(u32 id);
  static Ref<TextEv> cast(const Ref<Event>& e) { return e.cast<TextEv>(); }

 private:
  explicit TextEv(u32 id) : Event(id) {}
};
