/*
 * Posts an event when a running timer's period is over; the event thread compares the due times
 * with the clock.
 */
#include "lib/gui/core/timer.h"

#include "winsys.h"

Ref<WinTimer> WinTimer::create(u32 periodMs) {
  Ref<WinTimer> t(new (std::nothrow) WinTimer());
  if (!t) return nullptr;
  t->events_ = EventNode::create();
  if (!t->events_) return nullptr;
  t->period_ = periodMs ? periodMs : 1;
  WindowSystem::get().ensureStarted();
  return t;
}

WinTimer::~WinTimer() = default;

void WinTimer::start() {
  due_ = Clock::tick() + period_;
  running_ = true;
  WindowSystem::get().timerStarted(this);
}

void WinTimer::stop() { running_ = false; }

void WinTimer::setPeriod(u32 ms) {
  period_ = ms ? ms : 1;
  if (running_) due_ = Clock::tick() + period_;
}

void WinTimer::fired(u64 now) {
  due_ += period_;
  // With period 50, due_ 100 and now 260, due_ becomes 150, then 260 + 50 - 10 = 300, still on the
  // old beat.
  if (due_ <= now) due_ = now + period_ - (now - due_) % period_;  // missed periods: once, late
  events_->post(WinTimerEv::create(Ref<WinTimer>(this)));
}
