// The SDL2 back end: one window of the screen's size, drawn through the window's own surface
// (no scaling, no filtering), so that what it shows is the frame buffer pixel for pixel.
#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/sys.h"
#include "svc/display/screen.h"
#include "svc/hid/keyboard.h"
#include "svc/hid/keys.h"

namespace {
// open must succeed before frames are shown. After that, wait collects SDL events and translate
// turns them into RawInput, while wake posts an event of its own type to end a wait from another
// thread.
class SdlDisplay : public DisplayBackend {
 public:
  ~SdlDisplay() override {
    if (window_) SDL_DestroyWindow(window_);
    // inited_ is set only after SDL_InitSubSystem succeeds, so this balances that call even when
    // the window could not be created.
    if (inited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  const char* kind() const override { return "sdl"; }

  bool open(u32 width, u32 height) override {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      Debug::out((std::string("display: SDL cannot start: ") + SDL_GetError() + "\n").c_str());
      return false;
    }
    inited_ = true;
    // Reserves an event type for wake, so that translate cannot mistake it for input.
    wakeEvent_ = SDL_RegisterEvents(1);
    window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               static_cast<int>(width), static_cast<int>(height), 0);
    if (!window_) {
      Debug::out((std::string("display: no SDL window: ") + SDL_GetError() + "\n").c_str());
      return false;
    }
    SDL_StopTextInput();  // characters come from the platform's keyboard layout
    // Caps Lock and Num Lock may already be on when the window opens, and no key event would
    // report that, so the platform keyboard is given their state here.
    u32 locks = 0;
    SDL_Keymod m = SDL_GetModState();
    if (m & KMOD_CAPS) locks |= KeyMod::kCapsLock;
    if (m & KMOD_NUM) locks |= KeyMod::kNumLock;
    Keyboard::setLocks(locks);
    width_ = width;
    height_ = height;
    // Stored last with release order: a thread that sees ready_ true in wake also sees the
    // wakeEvent_ written above.
    ready_.store(true, std::memory_order_release);
    return true;
  }

  void setTitle(const Ref<String>& title) override {
    if (window_) SDL_SetWindowTitle(window_, title ? title->chars() : "");
  }

  void present(const Image& frame) override {
    // The conversion below reads width_ * height_ pixels, so a smaller frame would be read past
    // its end.
    if (!window_ || frame.width() != width_ || frame.height() != height_) return;
    // Fetched for each frame because SDL invalidates the surface when the window changes size.
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    // Converts from 0xAARRGGBB to whatever format the window uses. The source pitch is in bytes,
    // 640 * 4 = 2560 for a 640-pixel row; the target pitch comes from SDL and may include padding.
    SDL_ConvertPixels(static_cast<int>(width_), static_cast<int>(height_),
                      SDL_PIXELFORMAT_ARGB8888, frame.data(), static_cast<int>(width_ * 4),
                      s->format->format, s->pixels, s->pitch);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window_);
  }

  void wait(u64 realNanos, std::vector<RawInput>& out) override {
    SDL_Event e;
    // Rounded up to whole milliseconds, so that a short wait does not become a busy loop: 1 ns
    // gives 1 ms and 1500000 ns gives 2 ms.
    int ms = static_cast<int>((realNanos + 999999) / 1000000);
    bool got = realNanos ? SDL_WaitEventTimeout(&e, ms) != 0 : SDL_PollEvent(&e) != 0;
    // Once one event is there, the rest of the queue is drained without waiting, so a single call
    // returns all the input that has gathered.
    while (got) {
      translate(e, out);
      got = SDL_PollEvent(&e) != 0;
    }
  }

  void wake() override {
    // Before open has finished there is no event type to post, so an early wake is dropped.
    if (!ready_.load(std::memory_order_acquire)) return;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = wakeEvent_;
    SDL_PushEvent(&e);
  }

 private:
  static u32 button(u8 b) {
    switch (b) {
      case SDL_BUTTON_RIGHT: return 1;
      case SDL_BUTTON_MIDDLE: return 2;
      default: return 0;
    }
  }

  // Appends at most one entry per event; the early returns drop events that have no RawInput
  // counterpart.
  void translate(const SDL_Event& e, std::vector<RawInput>& out) {
    RawInput in;
    switch (e.type) {
      case SDL_MOUSEMOTION:
        in.kind = RawInput::kMouseMove;
        in.x = e.motion.x;
        in.y = e.motion.y;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        in.kind = e.type == SDL_MOUSEBUTTONDOWN ? RawInput::kMouseDown : RawInput::kMouseUp;
        in.x = e.button.x;
        in.y = e.button.y;
        in.button = button(e.button.button);
        break;
      case SDL_MOUSEWHEEL: {
        in.kind = RawInput::kWheel;
        // The position is taken from SDL's current mouse state rather than from the wheel event.
        SDL_GetMouseState(&in.x, &in.y);
        // A flipped wheel reports the opposite sign, so it is negated to keep positive as away
        // from the user. Purely sideways scrolling leaves 0 and is dropped below.
        in.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (in.wheel == 0) return;
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        in.kind = e.type == SDL_KEYDOWN ? RawInput::kKeyDown : RawInput::kKeyUp;
        // SDL scancodes follow the USB HID usage numbers, so the lookup goes by key position, not
        // by the host's layout.
        in.code = Keyboard::codeForUsage(static_cast<u32>(e.key.keysym.scancode));
        if (in.code == Key::kNone) return;
        break;
      case SDL_QUIT:
        in.kind = RawInput::kClose;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          in.kind = RawInput::kClose;
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          in.kind = RawInput::kExpose;
        } else {
          return;
        }
        break;
      default:
        return;  // the wake event and everything else carry nothing
    }
    out.push_back(in);
  }

  SDL_Window* window_ = nullptr;
  bool inited_ = false;
  u32 wakeEvent_ = 0;
  u32 width_ = 0;
  u32 height_ = 0;
  std::atomic<bool> ready_{false};
};
}  // namespace

Ref<DisplayBackend> Screen::makeSdl() { return Ref<DisplayBackend>(new (std::nothrow) SdlDisplay()); }

Ref<DisplayBackend> Screen::makeHeadless() { return HeadlessDisplay::create(); }

// An explicit setting wins over the environment; any other value is treated like an unset one. An
// empty DISPLAY or WAYLAND_DISPLAY counts as missing. Nothing is opened here, so an SDL result can
// still fail in open.
Ref<DisplayBackend> Screen::makeBackend() {
  Ref<String> want = Settings::get("TARVIK_DISPLAY");
  if (want && want->equals("headless")) return makeHeadless();
  if (want && want->equals("sdl")) return makeSdl();
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (w && *w)) return makeSdl();
  return makeHeadless();
}
