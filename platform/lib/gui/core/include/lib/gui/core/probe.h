// The query interface of the window system, for tests and scripts: it drives the headless
// screen as a person would (the mouse at a pixel, keys by platform code, text through the
// keyboard layout), waits until the event thread has handled everything, reads back what the
// widgets show and takes screenshots.
//
// Typical use:
//     GuiProbe::useHeadless();              // before the first window
//     ... build windows under AppLock ...
//     GuiProbe::click(GuiProbe::find("OK"));
//     GuiProbe::pumpUntilIdle();
//     EXPECT_TRUE(GuiProbe::describe(list).selection == ...);
//     GuiProbe::screenshot("/tmp/x.png");
//
// Threads: call from a thread that does NOT hold the application lock (pumpUntilIdle waits for
// the event thread, which needs it); the queries take the lock themselves. Texts are given in
// UTF-8 and compared with what components show in the project code page.
#pragma once
#include <string>
#include <vector>

#include "lib/gui/core/frame.h"
#include "svc/display/screen.h"

class GuiProbe {
 public:
  // Makes the headless screen the one in use; call before the first window. Null when another
  // screen already runs.
  static Ref<HeadlessDisplay> useHeadless();
  // "headless" or "sdl": the screen in use (starting it when needed).
  static const char* backend();
  // Waits until all input injected and all events posted so far have been handled and the
  // screen painted (timers that are not yet due do not count). False after the real time-out.
  static bool pumpUntilIdle(u32 realMsTimeout = 30000);
  // Hides every window, drops queued events, stops every timer and releases all keys.
  static void reset();

  // Input on the headless screen, in screen coordinates (false without the headless screen).
  static bool move(i32 x, i32 y);
  static bool press(i32 x, i32 y, u32 button = 0);
  static bool release(i32 x, i32 y, u32 button = 0);
  static bool click(i32 x, i32 y, u32 button = 0);  // move, press, release
  // A click at the centre of a showing component (false when it is not showing).
  static bool click(const Ref<Comp>& c);
  static bool wheel(i32 x, i32 y, i32 steps);
  static bool keyDown(u32 code);
  static bool keyUp(u32 code);
  // Presses the modifier keys of the KeyMod bits (Shift, Ctrl, Alt, AltGr, Meta), the key, and
  // releases them all.
  static bool key(u32 code, u32 modifiers = 0);
  // Types each character through the keys the keyboard layout has for it; false when one has
  // none (nothing after it is typed).
  static bool type(const char* utf8);

  // The first showing component whose description holds exactly this text (topmost window
  // first, then in tree order); null for none.
  static Ref<Comp> find(const char* utf8);
  static std::vector<Ref<Comp>> findAll(const char* utf8);
  // The showing components of a kind (the widget's class name, such as "TextList").
  static std::vector<Ref<Comp>> findKind(const char* kind);
  static Description describe(const Ref<Comp>& c);
  // The texts of a description, joined by line ends, in UTF-8.
  static std::string text(const Ref<Comp>& c);
  static std::vector<std::string> rows(const Ref<Comp>& c);
  static bool isShowing(const Ref<Comp>& c);
  static bool isEnabled(const Ref<Comp>& c);
  static bool hasFocus(const Ref<Comp>& c);
  static Ref<Frame> activeFrame();
  static std::vector<Ref<Frame>> frames();  // shown, bottom to top

  // The last picture of the screen, and that picture as a PNG file (host path).
  static Ref<Image> screen();
  static bool screenshot(const char* path);
};
