// WinTimer: a period on the platform clock (basekit's Clock), announced on the event thread.
//
// A started timer posts a WinTimerEv on its node every period milliseconds of platform time,
// counted from start(); a period that passes while the event thread is busy is announced once,
// late, and the next one keeps the original rhythm. A timer that nobody holds any more stops.
// With a time scale (TARVIK_TIME_SCALE, Clock::setScale) the periods pass as fast as the scale
// says, so tests run a 10 s wait in milliseconds.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include "lib/gui/core/event.h"

class WinTimer : public Object {
 public:
  // A stopped timer; a period of 0 is taken as 1 ms. Null without memory.
  static Ref<WinTimer> create(u32 periodMs);
  ~WinTimer() override;

  void start();  // restarts the count when running
  void stop();
  bool isRunning() const { return running_; }
  u32 period() const { return period_; }
  void setPeriod(u32 ms);

  Ref<EventNode> events() { return events_; }
  void addListener(const Ref<EventListener>& l) { events_->add(l); }

  // For the window system: the next tick when it is due (platform ms).
  u64 due() const { return due_; }
  void fired(u64 now);

 private:
  WinTimer() = default;
  Ref<EventNode> events_;
  u32 period_ = 1;
  u64 due_ = 0;
  bool running_ = false;
};
