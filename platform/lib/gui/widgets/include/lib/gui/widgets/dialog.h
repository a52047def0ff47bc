// lib.gui.widgets: Dialog, a window that belongs to a parent frame.
//
// A dialog owns its frame (frame()); its content is added to that frame. Flags as Frame's
// (frame.h); the frame is always decorated. show() shows the frame: the first time (or when
// the program never placed it) it is sized for its content and centred over the parent.
// Closing hides it; the dialog lives on while its owner keeps it, and shows again with what
// it held. A shown dialog keeps itself alive until it is hidden, so that one whose owner let
// go of it (a newer dialog of its kind replaced it) stays on the screen and answers.
//
// A plain Dialog posts no events of its own: a close request of its frame goes to the frame's
// CloseHandler or listeners (see ActiveEv). StdDialog (lib.gui.forms) answers with DialogEv.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include "lib/gui/core/frame.h"
#include "lib/gui/widgets/events.h"

class Dialog : public Object {
 public:
  // Null without memory. parent may be null (the dialog is then centred on the screen).
  static Ref<Dialog> create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags);
  ~Dialog() override;

  Ref<Frame> frame() const { return frame_; }
  Ref<Frame> parent() const { return parent_.lock(); }
  virtual void show();
  virtual void hide();
  // The same as hide.
  void close() { hide(); }
  bool isVisible() const { return frame_ && frame_->isVisible(); }
  // The dialog's own events (DialogEv of a StdDialog).
  Ref<EventNode> events() { return events_; }
  void addListener(const Ref<EventListener>& l) { events_->add(l); }

 protected:
  Dialog() = default;
  bool init(const Ref<Frame>& parent, const Ref<String>& title, u32 flags);
  // Places a frame that was never placed: sized for its content, centred over the parent.
  void place();

  Ref<Frame> frame_;
  WeakRef<Frame> parent_;
  Ref<EventNode> events_;
};
