/*
 * An in-memory display whose whole state sits behind one mutex. inject queues input and signals
 * the condition variable, and wait drains the queue in order. present stores a copy of the frame
 * for lastFrame to hand out, so neither side shares pixels with the display.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "svc/display/screen.h"

struct HeadlessDisplay::State {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<RawInput> input;
  bool woken = false;
  Ref<Image> frame;
  u64 frames = 0;
  Ref<String> title;
};

Ref<HeadlessDisplay> HeadlessDisplay::create() {
  Ref<HeadlessDisplay> d(new (std::nothrow) HeadlessDisplay());
  if (!d) return nullptr;
  d->s_ = new (std::nothrow) State();
  if (!d->s_) return nullptr;
  return d;
}

HeadlessDisplay::~HeadlessDisplay() { delete s_; }

bool HeadlessDisplay::open(u32 width, u32 height) { return width > 0 && height > 0; }

void HeadlessDisplay::setTitle(const Ref<String>& title) {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->title = title;
}

void HeadlessDisplay::present(const Image& frame) {
  // Copied before locking, so other threads are not held up meanwhile. If the copy fails, the
  // previous frame stays but the count still rises.
  Ref<Image> copy = frame.copy();
  std::lock_guard<std::mutex> g(s_->lock);
  if (copy) s_->frame = copy;
  ++s_->frames;
}

void HeadlessDisplay::wait(u64 realNanos, std::vector<RawInput>& out) {
  std::unique_lock<std::mutex> g(s_->lock);
  // The flag is tested before sleeping, so a wake that came before this call is not lost.
  if (s_->input.empty() && !s_->woken && realNanos)
    s_->cv.wait_for(g, std::chrono::nanoseconds(realNanos),
                    [this] { return !s_->input.empty() || s_->woken; });
  // One wait uses up the wake, even when input arrived too; several wakes before it count as one.
  s_->woken = false;
  while (!s_->input.empty()) {
    out.push_back(s_->input.front());
    s_->input.pop_front();
  }
}

void HeadlessDisplay::wake() {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->woken = true;
  s_->cv.notify_all();
}

void HeadlessDisplay::inject(const RawInput& in) {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->input.push_back(in);
  s_->cv.notify_all();
}

Ref<Image> HeadlessDisplay::lastFrame() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->frame ? s_->frame->copy() : nullptr;
}

u64 HeadlessDisplay::frameCount() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->frames;
}

Ref<String> HeadlessDisplay::title() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->title;
}

u32 HeadlessDisplay::pendingInput() {
  std::lock_guard<std::mutex> g(s_->lock);
  return static_cast<u32>(s_->input.size());
}
