// The screen: a 640 x 480 frame buffer shown by one of two back ends.
//
// - "sdl": a real window of that size (SDL2), whose mouse and keyboard become RawInput (keys as
//   platform key codes, svc/hid/keys.h). The frame is shown 1:1, pixel for pixel.
// - "headless": no window. Input comes from inject() (tests and scripts: the mouse at a pixel,
//   keys by platform code); each presented frame is kept, so that a screenshot can be written
//   as a PNG.
//
// The setting TARVIK_DISPLAY picks one ("sdl" or "headless"); unset, the SDL back end is used
// when a display is there (DISPLAY or WAYLAND_DISPLAY set) and it opens, else the headless one.
//
// The window system's event thread is the only caller of open, present and wait; wake and the
// headless test operations may be called from any thread.
#pragma once
#include <vector>

#include "basekit/string.h"
#include "svc/display/image.h"

struct RawInput {
  enum Kind : u32 {
    kMouseMove,  // the pointer moved to (x, y)
    kMouseDown,  // button pressed at (x, y)
    kMouseUp,    // button released at (x, y)
    kWheel,      // the wheel turned by wheel steps (positive away from the user) at (x, y)
    kKeyDown,    // key code pressed (repeats while held)
    kKeyUp,      // key code released
    kClose,      // the user asked to close the window
    kExpose,     // the window must be shown again
  };
  Kind kind = kMouseMove;
  i32 x = 0;
  i32 y = 0;
  u32 button = 0;  // 0 left, 1 right, 2 middle
  i32 wheel = 0;
  u32 code = 0;    // platform key code
};

class DisplayBackend : public Object {
 public:
  virtual const char* kind() const = 0;
  // Opens the output of the given size; false when it cannot (the caller may fall back).
  virtual bool open(u32 width, u32 height) = 0;
  virtual void setTitle(const Ref<String>& title) = 0;
  // Shows the frame (of the size opened).
  virtual void present(const Image& frame) = 0;
  // Waits up to realNanos (0: only looks) for input or a wake(); appends the input that
  // arrived to out.
  virtual void wait(u64 realNanos, std::vector<RawInput>& out) = 0;
  // Ends a wait early. Any thread.
  virtual void wake() = 0;
};

class HeadlessDisplay : public DisplayBackend {
 public:
  static Ref<HeadlessDisplay> create();

  const char* kind() const override { return "headless"; }
  bool open(u32 width, u32 height) override;
  void setTitle(const Ref<String>& title) override;
  void present(const Image& frame) override;
  void wait(u64 realNanos, std::vector<RawInput>& out) override;
  void wake() override;

  // Test and script side, any thread.
  void inject(const RawInput& in);
  // A copy of the last presented frame (null before the first).
  Ref<Image> lastFrame();
  u64 frameCount();
  Ref<String> title();
  // Input injected and not yet taken by wait.
  u32 pendingInput();

 private:
  HeadlessDisplay() = default;
  struct State;
  State* s_ = nullptr;

 public:
  ~HeadlessDisplay() override;
};

class Screen {
 public:
  static constexpr u32 kWidth = 640;
  static constexpr u32 kHeight = 480;

  // Makes the back end the setting asks for (not yet opened); SDL falls back to headless when
  // it cannot open (the window system tries open and then asks for the fallback).
  static Ref<DisplayBackend> makeBackend();
  static Ref<DisplayBackend> makeHeadless();
  // The SDL back end (it opens a real window only when open is called); null when this build
  // has none.
  static Ref<DisplayBackend> makeSdl();
};
