/*
 * Runs the event thread that turns raw input, posted events and due timers into calls on frames
 * and components, then paints. Each pass of run() waits in the back end, then under the
 * application lock routes input, drains the queue, fires timers and composes the screen if
 * something marked it dirty. Other threads only queue work and wake the loop. Two locks are in
 * play: lock_ covers the queues and the start and idle state, the application lock covers frames,
 * timers and mouse state. lock_ is taken inside the application lock and released before listeners
 * are called.
 */
#include "winsys.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "basekit/sys.h"
#include "lib/codec/bitfont/winfont.h"
#include "lib/gui/core/app.h"
#include "svc/hid/inputservice.h"
#include "svc/hid/keyboard.h"
#include "svc/hid/keys.h"

namespace {
constexpr u32 kDesktop = 0x1C2838;
constexpr u64 kMaxWaitMs = 1000;  // the loop looks around at least this often

// The low bit makes the id nonzero, so no thread matches the initial 0 of threadId_ before the
// event thread has stored its own.
u64 selfId() { return static_cast<u64>(pthread_self()) | 1; }

class EventThread : public Object, public virtual Exec {
 public:
  explicit EventThread(void (*body)()) : body_(body) {}
  void run() override { body_(); }

 private:
  void (*body_)();
};

// The class of a frame in the stacking order: ordinary, on top, modal.
u32 layerOf(const Frame* f) {
  if (f->isModal()) return 2;
  return f->mode() == Frame::kModeOnTop ? 1 : 0;
}
}  // namespace

WindowSystem& WindowSystem::get() {
  static WindowSystem* ws = new WindowSystem();
  return *ws;
}

// Before the start this only records the wish; afterwards it succeeds only if the running back end
// is the headless one.
bool WindowSystem::requireHeadless() {
  std::lock_guard<std::mutex> g(lock_);
  if (started_) return headless_ && sameObject(backend_, headless_);
  wantHeadless_ = true;
  return true;
}

Ref<HeadlessDisplay> WindowSystem::headless() {
  std::lock_guard<std::mutex> g(lock_);
  return headless_ && sameObject(backend_, headless_) ? headless_ : nullptr;
}

const char* WindowSystem::backendKind() {
  ensureStarted();
  std::lock_guard<std::mutex> g(lock_);
  return backend_ ? backend_->kind() : "none";
}

bool WindowSystem::isEventThread() const {
  return threadId_.load(std::memory_order_acquire) == selfId();
}

void WindowSystem::ensureStarted() {
  std::unique_lock<std::mutex> g(lock_);
  if (started_) {
    // Wait until the screen is open, so that frames made right now have a back end.
    cv_.wait(g, [this] { return backend_ != nullptr; });
    return;
  }
  // Set before the lock is released, so that a second caller waits above instead of making another
  // thread.
  started_ = true;
  Ref<DisplayBackend> b = wantHeadless_ ? Screen::makeHeadless() : Screen::makeBackend();
  g.unlock();
  Ref<Thd> t = Thd::create(Ref<Exec>(new EventThread([] { WindowSystem::get().run(); })),
                           Thd::kDefaultPriority, 0x40000, "EventThread");
  {
    std::lock_guard<std::mutex> g2(lock_);
    pendingBackend_ = b;
  }
  if (!t || !t->start()) {
    Debug::out("window system: no event thread\n");
    std::lock_guard<std::mutex> g2(lock_);
    // A back end is set here too, because other callers may be waiting for backend_ to become
    // non-null.
    backend_ = Screen::makeHeadless();
    cv_.notify_all();
    return;
  }
  g.lock();
  cv_.wait(g, [this] { return backend_ != nullptr; });
  g.unlock();
  // The screen takes input from here on: the input service is up.
  InputService::announce();
}

void WindowSystem::post(const Ref<EventNode>& node, const Ref<Event>& ev) {
  bool wakeUp;
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.emplace_back(node, ev);
    // The event thread needs no wake: it looks at the queue before it waits again.
    wakeUp = !isEventThread();
  }
  // Called after lock_ is released, since wake() takes the same non-recursive mutex.
  if (wakeUp) wake();
}

void WindowSystem::markDirty() { dirty_.store(true, std::memory_order_release); }

void WindowSystem::wake() {
  Ref<DisplayBackend> b;
  {
    std::lock_guard<std::mutex> g(lock_);
    b = backend_;
  }
  if (b) b->wake();
}

// markDirty() only sets a flag and wakes nobody. This wake, once the other thread has let go of
// the application lock, gets its changes painted without waiting out the loop's timeout.
void WindowSystem::afterUnlock() {
  if (isEventThread()) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!started_) return;
  }
  wake();
}

// --- frames -------------------------------------------------------------------------------

void WindowSystem::sortFrames() {
  std::stable_sort(frames_.begin(), frames_.end(), [](const Ref<Frame>& a, const Ref<Frame>& b) {
    // The layer outranks the raise order: an ordinary frame raised as number 9 still sits below a
    // modal one raised as number 3.
    u32 la = layerOf(a.get()), lb = layerOf(b.get());
    if (la != lb) return la < lb;
    return a->raiseOrder_ < b->raiseOrder_;
  });
}

bool WindowSystem::isBlocked(Frame* f) const {
  // Blocked: a modal frame stands above it.
  bool above = false;
  // Walks from the top down. With an ordinary frame A below a modal frame M, M is met first and is
  // free, then A is found blocked.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->get() == f) return above;
    if ((*it)->isModal()) above = true;
  }
  return false;
}

void WindowSystem::activate(Frame* f) {
  if (f == active_) return;
  Frame* old = active_;
  active_ = f;
  // Posted rather than dispatched, so the listeners run later from the queue and not in the middle
  // of a change to the frame list.
  if (old) old->events()->post(ActiveEv::create(ActiveEv::kDeactivated, Ref<Frame>(old)));
  if (f) f->events()->post(ActiveEv::create(ActiveEv::kActivated, Ref<Frame>(f)));
  markDirty();
}

void WindowSystem::frameShown(Frame* f) {
  f->raiseOrder_ = ++raiseCounter_;
  frames_.push_back(Ref<Frame>(f));
  sortFrames();
  // A frame shown beneath a modal one joins the stack but does not become active.
  if (!isBlocked(f)) activate(f);
  markDirty();
}

void WindowSystem::frameHidden(Frame* f) {
  // The list may hold the last reference, and f is still used after the erase.
  Ref<Frame> keep(f);
  frames_.erase(std::remove_if(frames_.begin(), frames_.end(),
                               [f](const Ref<Frame>& x) { return x.get() == f; }),
                frames_.end());
  if (hovered_.lock() && hovered_.lock()->frame().get() == f) hovered_ = nullptr;
  if (captured_.lock() && captured_.lock()->frame().get() == f) captured_ = nullptr;
  if (active_ == f) {
    // Cleared first, so that activate() does not post a second deactivation for f. With no frame
    // left, next is null too and activate() returns at once.
    active_ = nullptr;
    f->events()->post(ActiveEv::create(ActiveEv::kDeactivated, keep));
    Frame* next = nullptr;
    for (auto it = frames_.rbegin(); it != frames_.rend() && !next; ++it)
      if (!isBlocked(it->get())) next = it->get();
    activate(next);
  }
  markDirty();
}

void WindowSystem::frameRaised(Frame* f) {
  f->raiseOrder_ = ++raiseCounter_;
  sortFrames();
  if (!isBlocked(f)) activate(f);
  markDirty();
}

std::vector<Ref<Frame>> WindowSystem::shownFrames() const { return frames_; }

// The list holds weak references, so being registered does not keep a timer alive. A timer that is
// started again while still listed is not added twice.
void WindowSystem::timerStarted(WinTimer* t) {
  for (auto& w : timers_)
    if (w->lock().get() == t) return;
  timers_.push_back(std::make_unique<WeakRef<WinTimer>>(Ref<WinTimer>(t)));
  if (!isEventThread()) wake();
}

void WindowSystem::synthetic(Frame* f, const Ref<Event>& ev) {
  if (!ev) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The frame is held weakly: if it is gone when the event's turn comes, the event is dropped.
    synthetic_.emplace_back(WeakRef<Frame>(Ref<Frame>(f)), ev);
  }
  if (!isEventThread()) wake();
}

void WindowSystem::focusMoved(Frame*, Comp* from, Comp* to) {
  if (from) {
    // The component learns of the change at once, its listeners later through the queue; the loss
    // is posted before the gain.
    from->focusChanged(false);
    Ref<FocusEv> e = FocusEv::create(FocusEv::kLost);
    e->setComponent(Ref<Comp>(from));
    from->events()->post(e);
  }
  if (to) {
    to->focusChanged(true);
    Ref<FocusEv> e = FocusEv::create(FocusEv::kGained);
    e->setComponent(Ref<Comp>(to));
    to->events()->post(e);
  }
  markDirty();
}

Ref<Font> WindowSystem::defaultFont() {
  if (!fontsLoaded_) {
    // Set before loading, so a font that fails to load is not tried again on each call.
    fontsLoaded_ = true;
    defaultFont_ = WinFont::create(S("tvk_n7.fnt"));
    titleFont_ = WinFont::create(S("tvk_b7.fnt"));
    if (!titleFont_) titleFont_ = defaultFont_;
  }
  return defaultFont_;
}

Ref<Font> WindowSystem::titleFont() {
  // Called for its side effect: it loads both fonts.
  defaultFont();
  return titleFont_;
}

// --- the event thread ---------------------------------------------------------------------

void WindowSystem::run() {
  threadId_.store(selfId(), std::memory_order_release);
  Ref<DisplayBackend> b;
  {
    std::lock_guard<std::mutex> g(lock_);
    b = pendingBackend_;
    pendingBackend_ = nullptr;
  }
  if (!b || !b->open(Screen::kWidth, Screen::kHeight)) {
    if (b) Debug::out("window system: the screen does not open; running headless\n");
    b = Screen::makeHeadless();
    b->open(Screen::kWidth, Screen::kHeight);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // Published before this method first takes the application lock, so the wait in
    // ensureStarted() does not depend on that lock being free.
    backend_ = b;
    headless_ = b.cast<HeadlessDisplay>();
    cv_.notify_all();
  }
  fb_ = Image::create(Screen::kWidth, Screen::kHeight);
  std::vector<RawInput> in;
  for (;;) {
    u64 waitMs;
    {
      AppLock l;
      waitMs = nextDue(Clock::tick());
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      // Work that arrived since the last pass turns the wait into a mere poll for input.
      if (!queue_.empty() || !synthetic_.empty() || dirty_.load()) waitMs = 0;
    }
    in.clear();
    // The application lock is not held while waiting, so other threads can change the frames
    // meanwhile.
    backend_->wait(Clock::realNanos(static_cast<u32>(waitMs)), in);
    {
      AppLock l;
      for (const RawInput& r : in) handleRaw(r);
      for (;;) {
        std::pair<WeakRef<Frame>, Ref<Event>> s;
        {
          std::lock_guard<std::mutex> g(lock_);
          if (synthetic_.empty()) break;
          s = std::move(synthetic_.front());
          synthetic_.pop_front();
        }
        Ref<Frame> f = s.first.lock();
        if (f) handleSynthetic(f.get(), s.second);
        // The queue is drained after each synthetic event, so the next one meets the state its
        // predecessor's listeners left behind.
        processQueue();
      }
      processQueue();
      fireTimers(Clock::tick());
      // fireTimers() only posts; this second drain delivers the timer events in the same pass,
      // before painting.
      processQueue();
      // The flag is cleared before painting, so a markDirty() made during compose() leads to
      // another pass.
      if (dirty_.exchange(false)) compose();
    }
    // Idle for every request made so far: what a test injected or posted before its request
    // is seen by the checks that follow the read of the request count.
    u64 gen = pumpRequests_.load(std::memory_order_acquire);
    {
      std::lock_guard<std::mutex> g(lock_);
      bool idle = queue_.empty() && synthetic_.empty() && !dirty_.load() &&
                  (!headless_ || headless_->pendingInput() == 0);
      // idleGen_ only grows, and waiters compare with >=, so one idle pass answers several
      // requests: 5 satisfies those waiting for 4 and 5.
      if (idle && gen > idleGen_) {
        idleGen_ = gen;
        cv_.notify_all();
      }
    }
  }
}

void WindowSystem::processQueue() {
  // Events posted while these are delivered are delivered too, in order; the bound keeps a
  // listener that posts for ever from starving input and painting.
  for (u32 n = 0; n < 100000; ++n) {
    // The pair is moved out under lock_ but dispatched without it, because a listener may call
    // post(), which takes lock_.
    std::pair<Ref<EventNode>, Ref<Event>> e;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (queue_.empty()) return;
      e = std::move(queue_.front());
      queue_.pop_front();
    }
    e.first->dispatch(e.second);
  }
}

u64 WindowSystem::nextDue(u64 now) {
  u64 best = kMaxWaitMs;
  for (auto& w : timers_) {
    Ref<WinTimer> t = w->lock();
    if (!t || !t->isRunning()) continue;
    // An overdue timer gives 0. With now at 1000, due times 1040 and 1300 give 40; with no running
    // timer the result is kMaxWaitMs.
    u64 d = t->due() > now ? t->due() - now : 0;
    best = std::min(best, d);
  }
  return best;
}

// Compacts the list while walking it: with A stopped and B and C running, B moves to slot 0, C to
// slot 1, and the list shrinks to 2.
void WindowSystem::fireTimers(u64 now) {
  size_t k = 0;
  for (size_t i = 0; i < timers_.size(); ++i) {
    Ref<WinTimer> t = timers_[i]->lock();
    if (!t || !t->isRunning()) continue;  // dropped; start() registers it again
    if (t->due() <= now) t->fired(now);
    if (k != i) timers_[k] = std::move(timers_[i]);
    ++k;
  }
  timers_.resize(k);
}

void WindowSystem::layoutShown() {
  for (const Ref<Frame>& f : frames_) f->layout();
}

void WindowSystem::compose() {
  if (!fb_) return;
  Graphics g(*fb_);
  g.fill(Rect(0, 0, Screen::kWidth, Screen::kHeight), kDesktop);
  // A copy, so that painting does not depend on frames_ staying unchanged.
  std::vector<Ref<Frame>> shown = frames_;
  for (const Ref<Frame>& f : shown) {
    Graphics fg = g.area(f->bounds());
    f->paint(fg, f.get() == active_);
  }
  // The screen's title is that of the bottom frame, not of the active one.
  Ref<String> title = shown.empty() ? nullptr : shown.front()->title();
  if (title != shownTitle_) {
    shownTitle_ = title;
    backend_->setTitle(title);
  }
  backend_->present(*fb_);
}

// Hands out a copy, so later painting does not alter the image a caller holds.
Ref<Image> WindowSystem::frameBuffer() { return fb_ ? fb_->copy() : nullptr; }

// --- input ----------------------------------------------------------------------------------

Frame* WindowSystem::frameAt(Point screen) const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    // The topmost frame at the point decides: if it is blocked the answer is null, and no frame
    // below it is tried.
    if ((*it)->bounds().contains(screen)) return isBlocked(it->get()) ? nullptr : it->get();
    if ((*it)->isModal()) return nullptr;  // nothing below a modal frame takes the mouse
  }
  return nullptr;
}

Comp* WindowSystem::compAt(Frame* f, Point screen) const {
  // The content area is relative to the frame. With the frame at 100,50 and the area at 4,20,
  // screen point 110,80 becomes 6,10 in the content.
  Rect ca = f->contentArea().moved(f->bounds().x, f->bounds().y);
  if (!ca.contains(screen)) return nullptr;
  Ref<Comp> c = f->content()->inputAt(screen.sub(ca.pos()));
  return c.get();
}

void WindowSystem::deliver(Comp* c, const Ref<Event>& ev) {
  // Keeps the component alive through both calls, since its own handler runs first and may drop it
  // from the tree.
  Ref<Comp> keep(c);
  ev->setComponent(keep);
  c->handleInput(ev);
  c->mouseEvents()->dispatch(ev);
}

namespace {
Point localOf(Comp* c, Point screen) { return screen.sub(c->screenBounds().pos()); }
}  // namespace

void WindowSystem::mouse(u32 type, Point p, u32 button, i32 wheel) {
  layoutShown();  // hit tests need the places of this moment
  // A negative pointer_.x means no position is known yet, so the first event reports no motion.
  Point motion = type == MouseEv::kWheel ? Point(0, wheel) : pointer_.x < 0 ? Point() : p.sub(pointer_);
  pointer_ = p;
  u32 now = static_cast<u32>(Clock::tick());
  auto send = [&](Comp* c, u32 t, u32 b) {
    if (!c) return;
    Ref<MouseEv> e = MouseEv::create(t, localOf(c, p), motion, b, now);
    if (e) deliver(c, e);
  };
  if (type == MouseEv::kMoved) {
    if (Ref<Frame> mv = moving_.lock()) {
      // Measured from the start of the drag rather than from the last move, so clamping at an edge
      // adds no lasting offset.
      Point d = p.sub(dragStart_);
      // At least 40 units of the width stay on the screen: a frame 200 wide can go left to -160.
      i32 x = std::clamp(dragBounds_.x + d.x, -dragBounds_.w + 40, static_cast<i32>(Screen::kWidth) - 40);
      i32 y = std::clamp(dragBounds_.y + d.y, 0, static_cast<i32>(Screen::kHeight) - 20);
      mv->setPosition(x, y);
      return;
    }
    if (Ref<Frame> sz = sizing_.lock()) {
      Point d = p.sub(dragStart_);
      sz->setSize(std::max(dragBounds_.w + d.x, 80), std::max(dragBounds_.h + d.y, 40));
      return;
    }
    if (buttonDown_) {
      // While a button is held the component that took the press gets the moves, even when the
      // pointer has left it.
      if (Ref<Comp> c = captured_.lock()) send(c.get(), MouseEv::kDragged, heldButton_);
      return;
    }
    Frame* f = frameAt(p);
    Comp* over = f ? compAt(f, p) : nullptr;
    Ref<Comp> was = hovered_.lock();
    if (was.get() != over) {
      // The old component hears that the pointer left even if it has been disabled meanwhile;
      // entering is told to enabled ones only.
      if (was) send(was.get(), MouseEv::kLeft, 0);
      hovered_ = Ref<Comp>(over);
      if (over && over->isEnabledInTree()) send(over, MouseEv::kEntered, 0);
    }
    if (over && over->isEnabledInTree()) send(over, MouseEv::kMoved, 0);
    return;
  }
  if (type == MouseEv::kPressed) {
    if (buttonDown_) return;  // one button at a time
    Frame* f = frameAt(p);
    if (!f) return;
    if (f != active_ || f != frames_.back().get()) f->toFront();
    Point fp = p.sub(f->bounds().pos());
    if (f->closeBox().contains(fp)) {
      // Only noted here; the release asks for the close, and only if the pointer is still in the
      // box, so sliding off cancels it.
      closing_ = Ref<Frame>(f);
      return;
    }
    if (f->sizeGrip().contains(fp)) {
      sizing_ = Ref<Frame>(f);
      dragStart_ = p;
      dragBounds_ = f->bounds();
      return;
    }
    if (f->titleBar().contains(fp)) {
      if (f->flags() & Frame::kMovable) {
        moving_ = Ref<Frame>(f);
        dragStart_ = p;
        dragBounds_ = f->bounds();
      }
      return;
    }
    Comp* c = compAt(f, p);
    if (!c || !c->isEnabledInTree()) return;
    buttonDown_ = true;
    heldButton_ = button;
    captured_ = Ref<Comp>(c);
    // The focus moves before the press is delivered, so the component handles the press as focus
    // owner if the request succeeds.
    if (c->isFocusable()) c->requestFocus();
    send(c, MouseEv::kPressed, button);
    return;
  }
  if (type == MouseEv::kReleased) {
    if (Ref<Frame> cl = closing_.lock()) {
      closing_ = nullptr;
      if (cl->closeBox().contains(p.sub(cl->bounds().pos()))) cl->requestClose();
      return;
    }
    moving_ = nullptr;
    sizing_ = nullptr;
    if (!buttonDown_) return;
    buttonDown_ = false;
    Ref<Comp> c = captured_.lock();
    // Cleared before sending, so a listener of the release finds no capture left.
    captured_ = nullptr;
    if (c) send(c.get(), MouseEv::kReleased, heldButton_);
    return;
  }
  if (type == MouseEv::kWheel) {
    Frame* f = frameAt(p);
    Comp* c = f ? compAt(f, p) : nullptr;
    if (!c || !c->isEnabledInTree()) return;
    // The wheel climbs from the component under the pointer to its parents until one uses it, with
    // the position recomputed for each.
    for (Ref<Comp> at(c); at; at = at->parent()) {
      Ref<MouseEv> e = MouseEv::create(MouseEv::kWheel, localOf(at.get(), p), motion, 0, now);
      bool used = false;
      if (e) {
        e->setComponent(at);
        used = at->handleInput(e);
        at->mouseEvents()->dispatch(e);
        used = used || e->isConsumed();
      }
      if (used) break;
    }
  }
}

void WindowSystem::key(const Ref<KeyEv>& ev, Frame* target) {
  Frame* f = target;
  // A target that is absent, hidden or blocked by a modal frame gives way to the active frame.
  if (!f || !f->isVisible() || isBlocked(f)) f = active_;
  if (!f) return;
  Ref<Comp> c = f->focusOwner();
  // Without a focus owner the first focusable component takes the focus, so that the keys of
  // the window reach the listeners of its pages; with none, the content hears them.
  bool tab = ev->id() == KeyEv::kPressed && ev->code() == Key::kTab;
  bool backwards = (ev->modifiers() & KeyMod::kShift) != 0;
  bool fresh = false;
  // Shift with Tab enters from the backward end; other keys enter forwards.
  if (!c && f->moveFocus(!(tab && backwards))) {
    c = f->focusOwner();
    fresh = true;
  }
  if (!c) c = f->content();
  bool used = false;
  for (Ref<Comp> at = c; at; at = at->parent()) {
    if (!at->isEnabledInTree()) continue;
    ev->setComponent(at);
    bool mine = at->handleInput(ev);
    if (at->listenersHearInput()) at->events()->dispatch(ev);
    if (mine || ev->isConsumed()) {
      used = true;
      break;
    }
  }
  // What no component used the window's own listeners hear; an unused Tab moves the focus.
  if (!used) {
    ev->setComponent(nullptr);
    f->events()->dispatch(ev);
    used = ev->isConsumed();
  }
  // A Tab that has just brought the focus into the window must not move it on as well, hence the
  // check of fresh.
  if (!used && tab && !fresh) f->moveFocus(!backwards);
}

void WindowSystem::handleRaw(const RawInput& in) {
  Point p(in.x, in.y);
  switch (in.kind) {
    case RawInput::kMouseMove: mouse(MouseEv::kMoved, p, 0, 0); break;
    case RawInput::kMouseDown: mouse(MouseEv::kPressed, p, in.button, 0); break;
    case RawInput::kMouseUp: mouse(MouseEv::kReleased, p, in.button, 0); break;
    case RawInput::kWheel: {
      i32 steps = std::clamp(in.wheel, -16, 16);
      // One event per step: a wheel value of -3 makes three calls with -1 each, and the clamp
      // limits a burst to 16.
      for (i32 i = 0; i < (steps < 0 ? -steps : steps); ++i) mouse(MouseEv::kWheel, p, 0, steps < 0 ? -1 : 1);
      break;
    }
    case RawInput::kKeyDown: {
      u32 mods = Keyboard::press(in.code);
      key(KeyEv::create(KeyEv::kPressed, in.code, mods, Keyboard::character(in.code, mods)), nullptr);
      break;
    }
    case RawInput::kKeyUp: {
      u32 mods = Keyboard::release(in.code);
      key(KeyEv::create(KeyEv::kReleased, in.code, mods, Keyboard::character(in.code, mods)), nullptr);
      break;
    }
    case RawInput::kClose: {
      if (frames_.empty()) {
        Proc::exit(0);
      }
      // The bottom frame stands for the program; with neither a close handler nor listeners on it,
      // closing ends the process.
      Ref<Frame> main = frames_.front();
      if (!main->closeHandler() && main->events()->listenerCount() == 0) Proc::exit(0);
      main->requestClose();
      break;
    }
    case RawInput::kExpose: markDirty(); break;
  }
}

void WindowSystem::handleSynthetic(Frame* f, const Ref<Event>& ev) {
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    Point p = m->position().add(f->bounds().pos());
    // A drag goes in as a move, because mouse() itself tells the two apart by buttonDown_.
    u32 t = m->id() == MouseEv::kDragged ? MouseEv::kMoved : m->id();
    if (t <= MouseEv::kMoved || t == MouseEv::kWheel) mouse(t, p, m->button(), m->motion().y);
    return;
  }
  if (Ref<KeyEv> k = KeyEv::cast(ev)) key(k, f);
}

// --- tests ----------------------------------------------------------------------------------

bool WindowSystem::pumpUntilIdle(u32 realMsTimeout) {
  // The event thread needs the application lock to get through a pass, so waiting here while
  // holding it could only time out.
  if (App::getApp()->isLockedByCurrent()) {
    Debug::out("window system: pumpUntilIdle called with the application lock held\n");
    return false;
  }
  ensureStarted();
  // The number is taken before the wake, so a pass that sees it also sees what this caller queued
  // earlier.
  u64 want = pumpRequests_.fetch_add(1) + 1;
  wake();
  std::unique_lock<std::mutex> g(lock_);
  return cv_.wait_for(g, std::chrono::milliseconds(realMsTimeout),
                      [&] { return idleGen_ >= want; });
}

void WindowSystem::reset() {
  AppLock l;
  // A copy, since hiding a frame takes it out of frames_.
  std::vector<Ref<Frame>> shown = frames_;
  for (const Ref<Frame>& f : shown) f->hide();
  for (auto& w : timers_)
    if (Ref<WinTimer> t = w->lock()) t->stop();
  timers_.clear();
  {
    std::lock_guard<std::mutex> g(lock_);
    // Cleared after the hiding, which also drops the deactivation events that frameHidden() has
    // just posted.
    queue_.clear();
    synthetic_.clear();
  }
  hovered_ = nullptr;
  captured_ = nullptr;
  moving_ = nullptr;
  sizing_ = nullptr;
  closing_ = nullptr;
  buttonDown_ = false;
  pointer_ = Point(-1, -1);
  Keyboard::resetState();
  markDirty();
}
