// The window system's engine (inside lib.gui.core): the event thread, the screen and its back
// end, the frames in their stacking order, the queue of posted events, the running timers, and
// the routing of input. One instance for the process, made on first use and never destroyed
// (its thread runs until the process ends).
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "lib/gui/core/frame.h"
#include "lib/gui/core/timer.h"
#include "svc/display/screen.h"

class WindowSystem {
 public:
  static WindowSystem& get();

  // Chooses the back end before the event thread starts; false when it runs already with
  // another.
  bool requireHeadless();
  Ref<HeadlessDisplay> headless();
  const char* backendKind();
  bool isEventThread() const;
  // Starts the event thread when it does not run yet (and waits until the screen is open).
  void ensureStarted();

  // Any thread.
  void post(const Ref<EventNode>& node, const Ref<Event>& ev);
  void markDirty();
  void wake();
  // After the application lock's last release on a thread other than the event thread.
  void afterUnlock();

  // Frames (under the application lock).
  void frameShown(Frame* f);
  void frameHidden(Frame* f);
  void frameRaised(Frame* f);
  Frame* activeFrame() const { return active_; }
  bool isBlocked(Frame* f) const;  // below a shown modal frame
  std::vector<Ref<Frame>> shownFrames() const;  // bottom to top

  // Timers (under the application lock).
  void timerStarted(WinTimer* t);

  // Input handed to a frame by code (Frame::input); delivered on the event thread.
  void synthetic(Frame* f, const Ref<Event>& ev);

  // The focus moved inside a frame: the old owner loses, the new gains.
  void focusMoved(Frame* f, Comp* from, Comp* to);

  Ref<Font> defaultFont();
  Ref<Font> titleFont();

  // Tests: waits until everything queued and injected so far has been handled and painted.
  bool pumpUntilIdle(u32 realMsTimeout);
  // Tests: hides every frame, drops queued events, stops every timer, clears the keyboard.
  void reset();
  Ref<Image> frameBuffer();

 private:
  WindowSystem() = default;
  void run();
  void handleRaw(const RawInput& in);
  void handleSynthetic(Frame* f, const Ref<Event>& ev);
  void mouse(u32 type, Point screen, u32 button, i32 wheel);
  void key(const Ref<KeyEv>& ev, Frame* target);
  void deliver(Comp* c, const Ref<Event>& ev);
  Frame* frameAt(Point screen) const;
  Comp* compAt(Frame* f, Point screen) const;
  void activate(Frame* f);
  void processQueue();
  void fireTimers(u64 now);
  u64 nextDue(u64 now);
  void compose();
  void layoutShown();
  void sortFrames();

  mutable std::mutex lock_;  // guards queue_, synthetic_, started state, idle counters
  std::condition_variable cv_;
  std::deque<std::pair<Ref<EventNode>, Ref<Event>>> queue_;
  std::deque<std::pair<WeakRef<Frame>, Ref<Event>>> synthetic_;
  bool started_ = false;
  bool wantHeadless_ = false;
  std::atomic<u64> threadId_{0};
  Ref<DisplayBackend> backend_;
  Ref<DisplayBackend> pendingBackend_;  // chosen, handed to the event thread to open
  Ref<HeadlessDisplay> headless_;
  std::atomic<bool> dirty_{true};
  std::atomic<u64> pumpRequests_{0};
  u64 idleGen_ = 0;

  // Touched under the application lock only.
  std::vector<Ref<Frame>> frames_;  // shown frames, bottom to top
  Frame* active_ = nullptr;
  std::vector<std::unique_ptr<WeakRef<WinTimer>>> timers_;
  Ref<Image> fb_;
  Ref<Font> defaultFont_;
  Ref<Font> titleFont_;
  bool fontsLoaded_ = false;
  u64 raiseCounter_ = 0;
  // Mouse state.
  Point pointer_{-1, -1};
  WeakRef<Comp> hovered_;
  WeakRef<Comp> captured_;
  u32 heldButton_ = 0;
  bool buttonDown_ = false;
  WeakRef<Frame> moving_;
  WeakRef<Frame> sizing_;
  WeakRef<Frame> closing_;
  Point dragStart_;
  Rect dragBounds_;
  Ref<String> shownTitle_;
};
