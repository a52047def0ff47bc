// lib.gui.widgets, the buttons: Button, ImageButton, CheckButton (with the check-button
// interface CheckButtonInt) and RadioGroup.
//
// A button is used by a click (press and release on it) or by the choose key (0x47) while it
// has the focus. Its listeners hear its ButtonEv (id 2) and the ActionEv given with setAction,
// and its focus and enable events; keys pass it on their way up unheard.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include <memory>
#include <vector>

#include "disk/containers.h"
#include "lib/gui/widgets/basic.h"

// A button whose look is its children (an image, a label, ...), laid out in a row.
class Button : public Comp {
 public:
  static Ref<Button> create();
  // Posted, the same object each time, after the ButtonEv.
  void setAction(const Ref<ActionEv>& action) { action_ = action; }
  Ref<ActionEv> action() const { return action_; }
  bool isPressed() const { return pressed_ && hover_; }
  bool isHovered() const { return hover_; }
  // Uses the button as a click does (code's own press; nothing when it is disabled).
  void activate();

  bool handleInput(const Ref<Event>& ev) override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 protected:
  Button();  // one piece with its children: it holds their input
  Ref<ActionEv> action_;
  bool pressed_ = false;
  bool hover_ = false;
};

// A button drawn by images: index 0 normal, 1 pressed, 2 under the mouse, 3 pressed under the
// mouse, 4 to 7 the same while it has the keyboard focus. A state whose image is missing falls
// back to one with fewer of those marks (at last image 0).
// mode bits: 1 show the pressed images, 2 show the images under the mouse, 4 take the keyboard
// focus (and show the focused images); 7 all of them. With mode 0 only image 0 is shown.
class ImageButton : public Button {
 public:
  static Ref<ImageButton> create(const Ref<TVector<Ref<Image>>>& images, u32 mode = 0);
  void setImages(const Ref<TVector<Ref<Image>>>& images);
  // The index of the image shown now.
  u32 shownIndex() const;

  Dim naturalSize() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 private:
  ImageButton() = default;
  Ref<TVector<Ref<Image>>> images_;
  u32 mode_ = 0;
};

// The interface of everything that is checked and unchecked: CheckButton, the text check and
// radio buttons of lib.gui.forms, and check widgets of a program's own. setChecked posts a
// CheckButtonEv on events() when the state really changes, by code as by the user.
class CheckButtonInt : public virtual ComponentSource {
 public:
  virtual Ref<EventNode> events() = 0;
  virtual void setChecked(bool checked) = 0;
  virtual bool isChecked() = 0;
};

// A check box with content beside it (a label, an image, a program's own widget). The check
// button owns the clicks and the choose key of its content: they toggle it and its content
// does not see them.
class CheckButton : public Comp, public virtual CheckButtonInt {
 public:
  static constexpr i32 kBoxSize = 13;
  template <class T>
  static Ref<CheckButton> create(const Ref<T>& content, bool checked) {
    Ref<CheckButton> b = make(checked);
    if (b && content) b->add(content);
    return b;
  }
  static Ref<CheckButton> create(bool checked) { return make(checked); }

  Ref<EventNode> events() override { return Comp::events(); }
  void setChecked(bool checked) override;
  bool isChecked() override { return checked_; }
  Ref<Comp> component() override { return Comp::component(); }

  bool handleInput(const Ref<Event>& ev) override;
  Dim naturalSize() override;
  Dim naturalMinimumSize() override;
  void layoutChildren() override;
  void paintContent(Graphics& g) override;
  void describe(Description& d) override;

 protected:
  CheckButton();
  static Ref<CheckButton> make(bool checked);
  // Where the mark is drawn, and what it looks like (radio buttons draw a round one).
  virtual void paintMark(Graphics& g, Rect box);
  bool checked_ = false;
  bool pressed_ = false;
};

// Radio buttons of which at most one is checked: checking one unchecks the others (each
// posting its own event).
class RadioGroup : public Object {
 public:
  static Ref<RadioGroup> create();
  void add(const Ref<CheckButtonInt>& button);
  u32 count();
  Ref<CheckButtonInt> button(u32 index);
  // The index of the checked button, -1 when none is.
  i32 selected();
  void select(u32 index);
  // Called by a member that became checked.
  void checked(CheckButtonInt* member);

 private:
  RadioGroup() = default;
  std::vector<std::unique_ptr<WeakRef<CheckButtonInt>>> members_;
};
