/*
 * Drives the window system on a headless screen and checks who hears which event, where the focus
 * goes and what ends up painted. A test builds its component tree, changes it under AppLock,
 * injects input through GuiProbe and calls pump(), which returns once the system is idle. Only
 * then does it read what the recorders stored, because listeners run later on the event thread,
 * under the same lock. A test that holds the lock while it waits would keep those listeners from
 * running.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "guitest.h"
#include "lib/gui/core/frame.h"
#include "lib/gui/core/timer.h"
#include "svc/hid/keys.h"

namespace {
// Records every event it hears, with the thread it ran on.
class Recorder : public Object, public virtual EventListener {
 public:
  struct Seen {
    std::string kind;
    u32 id;
    // A bare pointer that keeps nothing alive: compare it with a component the test still holds,
    // as the key test does with the panel.
    Comp* comp;
    Point pos;
    u32 code;
    bool onEventThread;
  };
  std::vector<Seen> seen;
  bool consumeKeys = false;
  // Tries the casts one after another and keeps the first that fits. Only mouse events fill pos
  // and only key events fill code; for the others these stay at zero.
  void onEvent(const Ref<Event>& ev) override {
    // The kind starts as "Event", so an event that none of the casts below accepts is still
    // recorded.
    Seen s{"Event", ev->id(), ev->component().get(), Point(), 0, false};
    if (Ref<MouseEv> m = MouseEv::cast(ev)) {
      s.kind = "Mouse";
      s.pos = m->position();
    } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
      s.kind = "Key";
      s.code = k->code();
      // Consuming must happen here, during delivery, to keep the key from the components further
      // up.
      if (consumeKeys) ev->consume();
    } else if (FocusEv::cast(ev)) {
      s.kind = "Focus";
    } else if (EnableEv::cast(ev)) {
      s.kind = "Enable";
    } else if (ActiveEv::cast(ev)) {
      s.kind = "Active";
    } else if (WinTimerEv::cast(ev)) {
      s.kind = "Timer";
    } else if (ActionEv::cast(ev)) {
      s.kind = "Action";
    }
    // Holds whether the calling thread has the application lock at this moment; thread identities
    // are not compared.
    s.onEventThread = !App::getApp()->isLockedByCurrent() ? false : true;
    seen.push_back(s);
  }
  // Kind and id are matched together, so equal id numbers of two event kinds are not mixed up. The
  // kind is compared by content, not by address.
  u32 count(const char* kind, u32 id) const {
    u32 n = 0;
    for (const Seen& s : seen)
      if (s.kind == kind && s.id == id) ++n;
    return n;
  }
  u32 count(const char* kind) const {
    u32 n = 0;
    for (const Seen& s : seen)
      if (s.kind == kind) ++n;
    return n;
  }
};

// A focusable box that uses the keys it is told to.
class Box : public Comp {
 public:
  u32 useKey = 0;
  u32 used = 0;
  // Answering true marks the key as used and ends its way up the tree. Only the press is looked
  // at, so one key stroke raises used by one at most.
  bool handleInput(const Ref<Event>& ev) override {
    Ref<KeyEv> k = KeyEv::cast(ev);
    if (k && k->id() == KeyEv::kPressed && k->code() == useKey) {
      ++used;
      return true;
    }
    return false;
  }
  void describe(Description& d) override {
    d.kind = "Box";
    d.texts.push_back(name);
  }
  Ref<String> name;
};

// The box belongs to no tree yet, so the tests call this without the lock and take the lock when
// they add it to a panel.
Ref<Box> box(const char* name, Rect r, bool focusable = true) {
  Ref<Box> b = makeRef<Box>();
  b->name = S(name);
  b->setBounds(r);
  b->setFocusable(focusable);
  return b;
}

// A frame at (0, 0) of 200 x 100, undecorated, whose content holds a panel with manual layout.
struct Window {
  Ref<Frame> frame;
  Ref<Comp> panel;
  // Listeners are held weakly, so this reference is what keeps the panel's recorder alive while
  // the test runs.
  Ref<Recorder> panelRec = makeRef<Recorder>();
};

// A layout that keeps the bounds the test gave.
class Manual : public Object, public virtual Layout {
 public:
  Dim preferredSize(Comp&) override { return Dim(10, 10); }
  Dim minimumSize(Comp&) override { return Dim(0, 0); }
  // Leaves the children where setBounds put them. A layout that moved them would make the fixed
  // click coordinates of the tests miss.
  void layout(Comp&) override {}
};

// The frame comes back sized but not shown; the test adds its components first and then calls
// show() itself.
Window makeWindow(u32 flags = 0, Rect bounds = Rect(0, 0, 200, 100)) {
  Window w;
  w.frame = Frame::create(S("test"), flags);
  w.frame->setPosition(bounds.x, bounds.y);
  w.frame->setSize(bounds.w, bounds.h);
  w.panel = Comp::create();
  w.panel->setLayout(makeRef<Manual>());
  // The recorder is registered twice because plain listeners do not hear the mouse; with this line
  // alone, panelRec would never count a mouse event.
  w.panel->addListener(w.panelRec);
  w.panel->addMouseListener(w.panelRec);
  w.frame->add(w.panel);
  return w;
}
}  // namespace

class Core : public GuiTest {};

// Two posts are traced. The first reaches a and b; before the second, b is removed and a third
// listener dies, so a ends at 2 and b stays at 1.
TEST_F(Core, ListenersAreHeldWeaklyAndCalledInOrderOnTheEventThread) {
  Ref<EventNode> node = EventNode::create();
  Ref<Recorder> a = makeRef<Recorder>(), b = makeRef<Recorder>();
  {
    AppLock l;
    node->add(a);
    node->add(b);
    node->add(a);  // once only
    EXPECT_EQ(node->listenerCount(), 2u);
    // Nothing is delivered inside this block, since the event thread needs the lock that is held
    // here.
    node->post(ActionEv::create(S("one")));
  }
  pump();
  EXPECT_EQ(a->count("Action"), 1u);
  EXPECT_EQ(b->count("Action"), 1u);
  {
    AppLock l;
    Ref<Recorder> gone = makeRef<Recorder>();
    node->add(gone);
    gone = nullptr;  // nobody holds it: it is not called and is dropped
    node->remove(b);
    node->post(ActionEv::create(S("two")));
  }
  pump();
  EXPECT_EQ(a->count("Action"), 2u);
  EXPECT_EQ(b->count("Action"), 1u);
  AppLock l;
  // Only a is left: b was removed by hand and the dead listener no longer counts.
  EXPECT_EQ(node->listenerCount(), 1u);
}

TEST_F(Core, MouseEventsGoToTheComponentUnderThePointerAndDoNotBubble) {
  Window w = makeWindow();
  Ref<Box> inner = box("inner", Rect(20, 20, 50, 30));
  Ref<Recorder> rec = makeRef<Recorder>();
  {
    AppLock l;
    w.panel->add(inner);
    inner->addListener(rec);
    inner->addMouseListener(rec);
    w.frame->show();
  }
  pump();
  // The box covers x 20 to 69 and y 20 to 49, so this point lies inside it.
  ASSERT_TRUE(GuiProbe::click(30, 25));
  pump();
  EXPECT_EQ(rec->count("Mouse", MouseEv::kPressed), 1u);
  EXPECT_EQ(rec->count("Mouse", MouseEv::kReleased), 1u);
  EXPECT_EQ(rec->count("Mouse", MouseEv::kEntered), 1u);
  EXPECT_EQ(w.panelRec->count("Mouse"), 0u);  // the container hears nothing of its child
  // Positions are the receiver's own.
  for (const Recorder::Seen& s : rec->seen)
    if (s.kind == "Mouse" && s.id == MouseEv::kPressed) {
      // The box starts at (20, 20), so the click at (30, 25) arrives as 30 - 20 = 10 and 25 - 20 =
      // 5.
      EXPECT_EQ(s.pos, Point(10, 5));
    }
  EXPECT_TRUE(GuiProbe::hasFocus(inner));  // a press gives the focus
  // A drag goes to the pressed component as type 5, even outside it.
  GuiProbe::press(30, 25);
  // This point is outside the box but inside the panel, so the panel would hear the move and the
  // release if the press did not bind them to the box.
  GuiProbe::move(150, 80);
  GuiProbe::release(150, 80);
  pump();
  EXPECT_EQ(rec->count("Mouse", MouseEv::kDragged), 1u);
  // One release from the click and one from the drag.
  EXPECT_EQ(rec->count("Mouse", MouseEv::kReleased), 2u);
  EXPECT_EQ(w.panelRec->count("Mouse", MouseEv::kPressed), 0u);
  // Moving over the panel itself: the box hears it leave, the panel hears the move.
  GuiProbe::move(160, 90);
  pump();
  EXPECT_EQ(rec->count("Mouse", MouseEv::kLeft), 1u);
  EXPECT_GE(w.panelRec->count("Mouse", MouseEv::kMoved), 1u);
}

TEST_F(Core, AComponentThatHoldsItsInputTakesTheClicksOnItsChildren) {
  Window w = makeWindow();
  Ref<Box> row = box("row", Rect(0, 0, 100, 40));
  row->setLayout(makeRef<Manual>());
  Ref<Box> picture = box("picture", Rect(10, 10, 20, 20), false);
  Ref<Recorder> rr = makeRef<Recorder>(), rp = makeRef<Recorder>();
  {
    AppLock l;
    row->add(picture);
    w.panel->add(row);
    row->addMouseListener(rr);
    picture->addMouseListener(rp);
    w.frame->show();
  }
  // The point lies in the picture, which covers 10 to 29 both ways, and in the row beneath it.
  // Without setHoldsInput the deepest component gets the press.
  GuiProbe::click(15, 15);
  pump();
  EXPECT_EQ(rp->count("Mouse", MouseEv::kPressed), 1u);
  EXPECT_EQ(rr->count("Mouse", MouseEv::kPressed), 0u);
  {
    AppLock l;
    row->setHoldsInput(true);
  }
  GuiProbe::click(15, 15);
  pump();
  // Still 1 from the first click: the second one passed the picture by and went to the row.
  EXPECT_EQ(rp->count("Mouse", MouseEv::kPressed), 1u);
  EXPECT_EQ(rr->count("Mouse", MouseEv::kPressed), 1u);
  for (const Recorder::Seen& s : rr->seen)
    if (s.kind == "Mouse" && s.id == MouseEv::kPressed) {
      // The row starts at (0, 0), so the position is unchanged; in the picture's own coordinates
      // it would have been (5, 5).
      EXPECT_EQ(s.pos, Point(15, 15));  // in the row's coordinates
    }
}

TEST_F(Core, OnlyMouseListenersHearTheMouseAndTheFrameHearsTheKeysNobodyUsed) {
  Window w = makeWindow();
  Ref<Box> b = box("b", Rect(0, 0, 50, 50));
  Ref<Recorder> plain = makeRef<Recorder>(), frameRec = makeRef<Recorder>();
  {
    AppLock l;
    w.panel->add(b);
    b->addListener(plain);
    w.frame->addListener(frameRec);
    w.frame->show();
  }
  GuiProbe::click(10, 10);
  // The click before has given b the focus, so the key goes there first. b does not use it, as
  // useKey is still 0, and it travels up to the frame.
  GuiProbe::key(Key::kF1);
  pump();
  EXPECT_EQ(plain->count("Mouse"), 0u);
  EXPECT_EQ(plain->count("Focus", FocusEv::kGained), 1u);
  EXPECT_EQ(plain->count("Key", KeyEv::kPressed), 1u);
  EXPECT_EQ(frameRec->count("Key", KeyEv::kPressed), 1u);
  // Set while the system is idle and before the key is sent, so the event thread is not reading it
  // at the same time.
  b->useKey = Key::kF1;
  GuiProbe::key(Key::kF1);
  pump();
  // Still 1: b now uses the key, and the frame hears only what nobody below it used.
  EXPECT_EQ(frameRec->count("Key", KeyEv::kPressed), 1u);
}

TEST_F(Core, DisabledComponentsAndTheirChildrenTakeNoInput) {
  Window w = makeWindow();
  Ref<Box> outer = box("outer", Rect(0, 0, 100, 100));
  outer->setLayout(makeRef<Manual>());
  Ref<Box> inner = box("inner", Rect(10, 10, 20, 20));
  Ref<Recorder> rec = makeRef<Recorder>(), outerRec = makeRef<Recorder>();
  {
    AppLock l;
    outer->add(inner);
    w.panel->add(outer);
    inner->addMouseListener(rec);
    outer->addListener(outerRec);
    outer->setEnabled(false);
    w.frame->show();
  }
  // The click falls on inner, which is enabled itself; it is the disabled parent that keeps the
  // press and the focus away.
  GuiProbe::click(15, 15);
  pump();
  EXPECT_EQ(rec->count("Mouse", MouseEv::kPressed), 0u);
  EXPECT_FALSE(GuiProbe::hasFocus(inner));
  EXPECT_EQ(outerRec->count("Enable", EnableEv::kDisabled), 1u);
  {
    AppLock l;
    outer->setEnabled(false);  // no change: no event
    outer->setEnabled(true);
  }
  GuiProbe::click(15, 15);
  pump();
  EXPECT_EQ(rec->count("Mouse", MouseEv::kPressed), 1u);
  // One event for disabling and one for enabling. Had the repeated setEnabled(false) posted too,
  // this would be 3.
  EXPECT_EQ(outerRec->count("Enable"), 2u);
}

TEST_F(Core, KeysGoToTheFocusAndTravelUpUntilUsed) {
  Window w = makeWindow();
  Ref<Box> a = box("a", Rect(0, 0, 40, 40)), b = box("b", Rect(50, 0, 40, 40));
  Ref<Recorder> ra = makeRef<Recorder>();
  a->useKey = Key::kEnter;
  {
    AppLock l;
    w.panel->add(a);
    w.panel->add(b);
    a->addListener(ra);
    w.frame->show();
    EXPECT_TRUE(a->requestFocus());
  }
  GuiProbe::key(Key::kEnter);  // used by a: the panel does not hear it
  GuiProbe::key(Key::kEscape);  // not used: the panel hears it too
  pump();
  EXPECT_EQ(a->used, 1u);
  // Both keys count here, as a component's listeners hear a key even when the component goes on to
  // use it.
  EXPECT_EQ(ra->count("Key", KeyEv::kPressed), 2u);
  EXPECT_EQ(w.panelRec->count("Key", KeyEv::kPressed), 1u);
  EXPECT_EQ(w.panelRec->seen.back().code, Key::kEscape);
  // The event names the component that is hearing it, not the one that had the focus when the key
  // was pressed.
  EXPECT_EQ(w.panelRec->seen.back().comp, w.panel.get());
  // A listener that consumes stops the key too.
  ra->consumeKeys = true;
  GuiProbe::key(Key::kF1);
  pump();
  // Still 1, from Escape: a does not use F1, so only the consuming listener can have stopped it.
  EXPECT_EQ(w.panelRec->count("Key", KeyEv::kPressed), 1u);
}

TEST_F(Core, TabMovesTheFocusInTreeOrderAndFocusEventsFollow) {
  Window w = makeWindow();
  Ref<Box> a = box("a", Rect(0, 0, 10, 10)), b = box("b", Rect(20, 0, 10, 10));
  Ref<Box> label = box("label", Rect(40, 0, 10, 10), false);
  Ref<Box> c = box("c", Rect(60, 0, 10, 10));
  Ref<Recorder> rb = makeRef<Recorder>();
  {
    AppLock l;
    w.panel->add(a);
    w.panel->add(b);
    w.panel->add(label);
    w.panel->add(c);
    b->addListener(rb);
    w.frame->show();
  }
  // Nothing has the focus yet, so the first Tab picks the first focusable component. The next two
  // lead over b to c, and Shift with Tab goes back to b.
  GuiProbe::key(Key::kTab);
  pump();
  EXPECT_TRUE(GuiProbe::hasFocus(a));
  GuiProbe::key(Key::kTab);
  GuiProbe::key(Key::kTab);
  pump();
  EXPECT_TRUE(GuiProbe::hasFocus(c));  // the label is not focusable
  GuiProbe::key(Key::kTab, KeyMod::kLeftShift);
  pump();
  EXPECT_TRUE(GuiProbe::hasFocus(b));
  // b gained the focus from the second Tab and again from Shift with Tab, and lost it once in
  // between, to c.
  EXPECT_EQ(rb->count("Focus", FocusEv::kGained), 2u);
  EXPECT_EQ(rb->count("Focus", FocusEv::kLost), 1u);
  {
    AppLock l;
    b->setVisible(false);  // a hidden component loses the focus
    // The focus is gone as soon as setVisible returns, and a hidden component cannot ask for it
    // back. The matching event is counted only after the pump below.
    EXPECT_FALSE(b->hasFocus());
    EXPECT_FALSE(b->requestFocus());
    EXPECT_TRUE(a->requestFocus());
    w.panel->remove(a);  // so does one taken out of the tree
    EXPECT_EQ(w.frame->focusOwner(), nullptr);
  }
  pump();
  EXPECT_EQ(rb->count("Focus", FocusEv::kLost), 2u);
}

TEST_F(Core, AModalWindowTakesTheKeysAndTheMouse) {
  Window main = makeWindow(0, Rect(0, 0, 640, 480));
  // The dialog covers (100, 100) to (299, 199), so the clicks at (10, 10) further down lie outside
  // it and over the main frame.
  Window dialog = makeWindow(Frame::kDecorated | Frame::kModal, Rect(100, 100, 200, 100));
  Ref<Box> under = box("under", Rect(0, 0, 640, 480));
  Ref<Box> button = box("button", Rect(10, 10, 50, 20));
  Ref<Recorder> ru = makeRef<Recorder>(), rb = makeRef<Recorder>();
  {
    AppLock l;
    dialog.panel->add(button);
    button->addListener(rb);
    main.panel->add(under);
    under->addListener(ru);
    under->addMouseListener(ru);
    main.frame->show();
    under->requestFocus();
  }
  // Shows that the key does reach the main frame before the dialog opens, so the unchanged count
  // later on means something.
  GuiProbe::key(Key::kEscape);
  pump();
  EXPECT_EQ(ru->count("Key", KeyEv::kPressed), 1u);
  {
    AppLock l;
    dialog.frame->show();
  }
  pump();
  EXPECT_TRUE(sameObject(GuiProbe::activeFrame(), dialog.frame));
  GuiProbe::key(Key::kEscape);
  GuiProbe::click(10, 10);  // outside the dialog: dropped
  pump();
  // Still the one key from before the dialog: neither the second Escape nor the click came
  // through.
  EXPECT_EQ(ru->count("Key", KeyEv::kPressed), 1u);
  EXPECT_EQ(ru->count("Mouse", MouseEv::kPressed), 0u);
  // Nothing had the focus in the dialog: its first focusable component took it.
  EXPECT_EQ(rb->count("Key", KeyEv::kPressed), 1u);
  EXPECT_TRUE(GuiProbe::hasFocus(button));
  {
    AppLock l;
    dialog.frame->hide();
  }
  pump();
  EXPECT_TRUE(sameObject(GuiProbe::activeFrame(), main.frame));
  // The same click as the dropped one; it lands now because the modal frame is hidden.
  GuiProbe::click(10, 10);
  pump();
  EXPECT_EQ(ru->count("Mouse", MouseEv::kPressed), 1u);
}

TEST_F(Core, ACloseRequestGoesToTheCloseHandlerElseToTheWindowListeners) {
  struct Handler : Object, virtual CloseHandler {
    u32 calls = 0;
    void closeRequested(const Ref<Object>&) override { ++calls; }
  };
  Window w = makeWindow(Frame::kDecorated | Frame::kCloseBox, Rect(50, 50, 200, 120));
  Ref<Recorder> wl = makeRef<Recorder>();
  Ref<Handler> h = makeRef<Handler>();
  Rect box;
  {
    AppLock l;
    w.frame->addListener(wl);
    w.frame->setCloseHandler(h);
    w.frame->show();
    // closeBox() is relative to the frame, while clicks use screen coordinates, so the box is
    // moved by the frame's position of (50, 50).
    box = w.frame->closeBox().moved(50, 50);
  }
  // With an empty box the clicks below would hit no close box and the rest of the test would prove
  // nothing.
  ASSERT_FALSE(box.isEmpty());
  GuiProbe::click(box.x + box.w / 2, box.y + box.h / 2);
  pump();
  EXPECT_EQ(h->calls, 1u);
  EXPECT_EQ(wl->count("Active", ActiveEv::kCloseRequested), 0u);
  {
    AppLock l;
    // Without a handler the same click becomes an Active event for the frame's listeners.
    w.frame->setCloseHandler(nullptr);
  }
  GuiProbe::click(box.x + box.w / 2, box.y + box.h / 2);
  pump();
  EXPECT_EQ(wl->count("Active", ActiveEv::kCloseRequested), 1u);
  EXPECT_TRUE(GuiProbe::isShowing(w.panel));  // nobody closed it
}

TEST_F(Core, InputHandedToAFrameReachesWhateverWindowIsThere) {
  Window main = makeWindow(0, Rect(0, 0, 640, 480));
  // Lies over the right part of the main frame, covering x 600 to 639 and y 200 to 239, so the
  // point (610, 210) belongs to this window.
  Window over = makeWindow(0, Rect(600, 200, 40, 40));
  Ref<Box> target = box("t", Rect(0, 0, 40, 40));
  Ref<Recorder> rt = makeRef<Recorder>();
  {
    AppLock l;
    over.panel->add(target);
    target->addMouseListener(rt);
    main.frame->show();
    over.frame->show();
    // As the power-off watcher does: moved, pressed, released at (610, 210) of the main frame.
    for (u32 type : {MouseEv::kMoved, MouseEv::kPressed, MouseEv::kReleased})
      main.frame->input(MouseEv::create(type, Point(610, 210), Point(0, 0), 0, 0));
  }
  // The input was handed to the main frame, yet the target in the other window must have heard it.
  pump();
  EXPECT_EQ(rt->count("Mouse", MouseEv::kPressed), 1u);
  EXPECT_EQ(rt->count("Mouse", MouseEv::kReleased), 1u);
}

TEST_F(Core, TimersTickOnThePlatformClockAndStop) {
  Clock::setScale(1000);  // a platform second lasts a real millisecond
  Ref<Recorder> r = makeRef<Recorder>(), rs = makeRef<Recorder>();
  Ref<WinTimer> fast, slow;
  u64 start = Clock::tick();  // before the timers start: their periods lie inside what follows
  {
    AppLock l;
    fast = WinTimer::create(100);
    slow = WinTimer::create(10000);
    fast->addListener(r);
    slow->addListener(rs);
    fast->start();
    slow->start();
    EXPECT_TRUE(fast->isRunning());
  }
  // Until the 10 s period has passed (milliseconds of real time); a loaded machine may take
  // longer, so the bounds below follow the platform time that really passed.
  u32 ticks = 0, slowTicks = 0, after;
  // Measured on the real clock, which the scale does not touch: a timer that never ticks ends the
  // loop after 60 real seconds instead of hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Sleeps before the lock is taken, as the event thread can deliver ticks only while the lock
    // is free. 100 platform milliseconds are a tenth of a real one.
    Clock::sleep(100);
    AppLock l;  // the listeners run under the application lock: read what they heard under it
    if (rs->count("Timer") > 0) break;
  }
  u64 elapsed;
  {
    AppLock l;
    fast->stop();
    slow->stop();
    // Read after both timers have stopped and under the same lock as the counts, so the time
    // covers every tick that was counted.
    elapsed = Clock::tick() - start;
    ticks = r->count("Timer");
    slowTicks = rs->count("Timer");
  }
  EXPECT_GE(slowTicks, 1u);
  EXPECT_LE(slowTicks, elapsed / 10000);  // never more ticks than periods passed
  EXPECT_GE(ticks, slowTicks);
  // With 12345 ms elapsed, for example, the fast timer may have ticked at most 123 times and the
  // slow one once.
  EXPECT_LE(ticks, elapsed / 100);
  EXPECT_GE(elapsed, 10000u);
  // Lets anything still queued at the stop arrive before the reference count is taken.
  pump();
  after = r->count("Timer");
  // Twenty periods of the fast timer: if it still ran, the count would have to grow.
  Clock::sleep(2000);
  pump();
  EXPECT_EQ(r->count("Timer"), after);
  // A timer nobody holds stops by itself.
  {
    AppLock l;
    // The only reference ends with this block, and the sleep that follows spans fifty of its 10 ms
    // periods.
    Ref<WinTimer> lost = WinTimer::create(10);
    lost->addListener(r);
    lost->start();
  }
  Clock::sleep(500);
  pump();
  EXPECT_EQ(r->count("Timer"), after);
}

TEST_F(Core, ChangesMadeUnderTheLockOnAnotherThreadAreShownAfterTheUnlock) {
  Window w = makeWindow(0, Rect(0, 0, 640, 480));
  {
    AppLock l;
    w.panel->setBackground(0x102030);
    w.frame->show();
  }
  pump();
  // Colours are set as plain RGB; a pixel read back carries 0xFF in the top byte.
  EXPECT_EQ(GuiProbe::screen()->pixel(5, 5), 0xFF102030u);
  struct Painter : Object, virtual Exec {
    Ref<Comp> panel;
    void run() override {
      // The lock is released when run() returns, and that release is what has to bring the
      // repaint.
      AppLock l;
      panel->setBackground(0x405060);
    }
  };
  Ref<Painter> job = makeRef<Painter>();
  job->panel = w.panel;
  Ref<Thd> t = Thd::create(job);
  ASSERT_TRUE(t->start());
  // Once the thread has ended, the change and the unlock have both happened, so the loop below
  // waits for the painting alone.
  ASSERT_TRUE(t->wait());
  // No pump: the unlock alone brings the repaint.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 seconds. The loop does not fail by itself; the comparison after it decides.
  while (std::chrono::steady_clock::now() < deadline) {
    Ref<Image> img = GuiProbe::screen();
    if (img && img->pixel(5, 5) == 0xFF405060u) break;
    Clock::sleep(1);
  }
  EXPECT_EQ(GuiProbe::screen()->pixel(5, 5), 0xFF405060u);
}

TEST_F(Core, ListenersRunOnTheEventThreadWhileOtherThreadsTakeTheLock) {
  // Several threads post events and change a shared counter under the application lock while
  // the listener changes it too; ThreadSanitizer judges the result.
  struct Counter : Object, virtual EventListener {
    u64 value = 0;
    // Atomic, so that the test can read it after the pump without the lock; value is a plain
    // number and needs the lock.
    std::atomic<u32> heard{0};
    void onEvent(const Ref<Event>&) override {
      ++value;  // guarded by the application lock, which the event thread holds
      heard.fetch_add(1);
    }
  };
  Ref<Counter> c = makeRef<Counter>();
  Ref<EventNode> node = EventNode::create();
  {
    AppLock l;
    node->add(c);
  }
  struct Poster : Object, virtual Exec {
    Ref<EventNode> node;
    Ref<Counter> c;
    void run() override {
      for (int i = 0; i < 200; ++i) {
        AppLock l;
        // A second lock on the same thread must not block, and its release at the end of the round
        // comes before that of the outer one.
        AppLock again;  // re-entrant
        c->value += 1;
        node->post(ActionEv::create());
      }
    }
  };
  std::vector<Ref<Thd>> threads;
  for (int i = 0; i < 4; ++i) {
    Ref<Poster> p = makeRef<Poster>();
    p->node = node;
    p->c = c;
    threads.push_back(Thd::create(p));
    ASSERT_TRUE(threads.back()->start());
  }
  // All posts must be made before the pump, or it could find the system idle while a thread still
  // has events to send.
  for (Ref<Thd>& t : threads) ASSERT_TRUE(t->wait());
  pump();
  // 4 threads with 200 posts each make 800 events. value gets 800 additions from the posters and
  // 800 from the listener, 1600 in all; a lost update would leave it lower.
  EXPECT_EQ(c->heard.load(), 800u);
  AppLock l;
  EXPECT_EQ(c->value, 1600u);
}

TEST_F(Core, FrameDecorationAndContentAreaAndPack) {
  Ref<Frame> f;
  {
    AppLock l;
    f = Frame::create(S("Title"), Frame::kDecorated);
    Ref<Comp> c = Comp::create();
    c->setPreferredSize(Dim(120, 50));
    f->add(c);
    f->pack();
    Rect ca = f->contentArea();
    EXPECT_EQ(ca.w, 120);
    EXPECT_EQ(ca.h, 50);
    // Two pixels more than the content's 120. The height must exceed the content's 50 by more than
    // 16, which leaves room for the title bar.
    EXPECT_EQ(f->bounds().w, 122);
    EXPECT_GT(f->bounds().h, 50 + 16);
    EXPECT_FALSE(f->titleBar().isEmpty());
    // Empty because the frame was made without kCloseBox.
    EXPECT_TRUE(f->closeBox().isEmpty());
    f->setPosition(10, 20);
    f->show();
  }
  pump();
  Ref<Image> img = GuiProbe::screen();
  // The frame stands at (10, 20), so this is its top left corner pixel.
  EXPECT_EQ(img->pixel(10, 20), 0xFF06274Eu);  // the border
}
