/*
 * Builds the event objects and delivers them to listeners. Posting to a node only queues the event
 * with the window system; dispatch later calls the listeners one after another. Listeners, and the
 * component, frame or timer an event names, are held weakly, so neither registration nor a queued
 * event keeps them alive.
 */
#include "lib/gui/core/event.h"

#include "lib/gui/core/comp.h"
#include "lib/gui/core/frame.h"
#include "lib/gui/core/timer.h"
#include "winsys.h"

// Only the low 32 bits of the clock are kept, so the time wraps around.
Event::Event(u32 id) : id_(id), time_(static_cast<u32>(Clock::tick())) {}
Event::~Event() = default;

// Null once the component is gone, which can happen while the event waits in the queue.
Ref<Comp> Event::component() const { return comp_.lock(); }
void Event::setComponent(const Ref<Comp>& c) { comp_ = c; }

Ref<ActionEv> ActionEv::create(const Ref<String>& command) {
  Ref<ActionEv> e(new (std::nothrow) ActionEv());
  if (e) e->command_ = command;
  return e;
}

Ref<KeyEv> KeyEv::create(u32 id, u32 code, u32 modifiers, u8 character) {
  Ref<KeyEv> e(new (std::nothrow) KeyEv(id));
  if (!e) return nullptr;
  e->code_ = code;
  e->modifiers_ = modifiers;
  e->char_ = character;
  return e;
}

Ref<MouseEv> MouseEv::create(u32 type, Point position, Point motion, u32 button, u32 time) {
  Ref<MouseEv> e(new (std::nothrow) MouseEv(type));
  if (!e) return nullptr;
  e->pos_ = position;
  e->motion_ = motion;
  e->button_ = button;
  // Replaces the creation time the constructor stored with the time of the input itself.
  e->setTime(time);
  return e;
}

// A copy with another position but the same time and button; this event stays unchanged. Null
// without memory.
Ref<MouseEv> MouseEv::at(Point position) const {
  Ref<MouseEv> e = create(id(), position, motion_, button_, time());
  return e;
}

Ref<FocusEv> FocusEv::create(u32 id) { return Ref<FocusEv>(new (std::nothrow) FocusEv(id)); }
Ref<EnableEv> EnableEv::create(u32 id) { return Ref<EnableEv>(new (std::nothrow) EnableEv(id)); }

Ref<ActiveEv> ActiveEv::create(u32 id, const Ref<Frame>& frame) {
  Ref<ActiveEv> e(new (std::nothrow) ActiveEv(id));
  if (e) e->frame_ = frame;
  return e;
}
ActiveEv::ActiveEv(u32 id) : Event(id) {}
ActiveEv::~ActiveEv() = default;
Ref<Frame> ActiveEv::frame() const { return frame_.lock(); }

Ref<WinTimerEv> WinTimerEv::create(const Ref<WinTimer>& timer) {
  Ref<WinTimerEv> e(new (std::nothrow) WinTimerEv());
  if (e) e->timer_ = timer;
  return e;
}
WinTimerEv::WinTimerEv() : Event(0) {}
WinTimerEv::~WinTimerEv() = default;
Ref<WinTimer> WinTimerEv::timer() const { return timer_.lock(); }

Ref<EventNode> EventNode::create() { return Ref<EventNode>(new (std::nothrow) EventNode()); }

EventNode::~EventNode() = default;

// The caller must keep the listener alive. Adding it twice has no effect, so it gets each event
// once.
void EventNode::add(const Ref<EventListener>& l) {
  if (!l) return;
  for (auto& w : listeners_)
    if (sameObject(w->lock(), l)) return;
  listeners_.push_back(std::make_unique<WeakRef<EventListener>>(l));
}

void EventNode::remove(const Ref<EventListener>& l) {
  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (sameObject(listeners_[i]->lock(), l)) {
      listeners_.erase(listeners_.begin() + static_cast<long>(i));
      return;
    }
  }
}

u32 EventNode::listenerCount() {
  u32 n = 0;
  for (auto& w : listeners_)
    if (w->lock()) ++n;
  return n;
}

// The queued entry gets a reference to the node, so the node must itself be held by a Ref.
void EventNode::post(const Ref<Event>& ev) {
  if (ev) WindowSystem::get().post(Ref<EventNode>(this), ev);
}

void EventNode::dispatch(const Ref<Event>& ev) {
  if (!ev) return;
  // The listeners of this moment, alive for the call: a listener may change the list.
  std::vector<Ref<EventListener>> now;
  // k is the next free place while live entries close up: from A, dead, C, the entry C moves from
  // 2 to 1 and the list is cut to 2.
  size_t k = 0;
  for (size_t i = 0; i < listeners_.size(); ++i) {
    Ref<EventListener> l = listeners_[i]->lock();
    if (!l) continue;  // a listener that died: dropped
    now.push_back(l);
    if (k != i) listeners_[k] = std::move(listeners_[i]);
    ++k;
  }
  listeners_.resize(k);
  Ref<EventNode> keep(this);
  // A listener removed by an earlier one still gets this event, and one added meanwhile does not.
  for (const Ref<EventListener>& l : now) l->onEvent(ev);
}
