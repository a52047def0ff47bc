/*
 * Drives the window system from tests: raw input goes into the headless display, and components
 * are looked up and read under the application lock. Injecting only hands the input over; the
 * event thread handles it later, so a caller pumps until idle before checking the outcome. The
 * back end has to be settled by useHeadless before anything else starts the window system. Without
 * a headless display the input calls return false, while lookups still work on the shown frames.
 */
#include "lib/gui/core/probe.h"

#include <functional>

#include "basekit/codepage.h"
#include "lib/gui/core/app.h"
#include "svc/display/png.h"
#include "svc/hid/keyboard.h"
#include "svc/hid/keys.h"
#include "winsys.h"

namespace {
Ref<HeadlessDisplay> display() { return WindowSystem::get().headless(); }

bool inject(RawInput::Kind kind, i32 x, i32 y, u32 button, u32 code = 0, i32 wheel = 0) {
  Ref<HeadlessDisplay> d = display();
  if (!d) return false;
  RawInput in;
  in.kind = kind;
  in.x = x;
  in.y = y;
  in.button = button;
  in.code = code;
  in.wheel = wheel;
  d->inject(in);
  return true;
}

Ref<String> fromUtf8(const char* t) {
  return CodePage::fromUtf8(t, static_cast<u32>(std::string(t).size()));
}

// Every showing component, topmost window first, each window's tree in order.
void walk(const std::function<void(const Ref<Comp>&)>& f) {
  // The caller holds the application lock, since the frame list and the trees are read directly.
  std::vector<Ref<Frame>> shown = WindowSystem::get().shownFrames();
  std::function<void(const Ref<Comp>&)> rec = [&](const Ref<Comp>& c) {
    // A hidden component cuts off its whole subtree, even children that are visible themselves.
    if (!c->isVisible()) return;
    f(c);
    for (u32 i = 0; i < c->childCount(); ++i) rec(c->child(i));
  };
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) rec((*it)->content());
}

struct Modifier {
  u32 bit;
  u32 code;
};
const Modifier kModifiers[] = {
    {KeyMod::kLeftShift, Key::kLeftShift}, {KeyMod::kRightShift, Key::kRightShift},
    {KeyMod::kLeftCtrl, Key::kLeftCtrl},   {KeyMod::kRightCtrl, Key::kRightCtrl},
    {KeyMod::kLeftAlt, Key::kLeftAlt},     {KeyMod::kRightAlt, Key::kRightAlt},
    {KeyMod::kLeftMeta, Key::kLeftMeta},   {KeyMod::kRightMeta, Key::kRightMeta},
};
}  // namespace

Ref<HeadlessDisplay> GuiProbe::useHeadless() {
  WindowSystem& ws = WindowSystem::get();
  // The choice comes before the start, because a running back end is not exchanged.
  if (!ws.requireHeadless()) return nullptr;
  ws.ensureStarted();
  return ws.headless();
}

// Asking for the kind starts the window system, which settles the back end if nothing did so
// before.
const char* GuiProbe::backend() { return WindowSystem::get().backendKind(); }

bool GuiProbe::pumpUntilIdle(u32 realMsTimeout) {
  return WindowSystem::get().pumpUntilIdle(realMsTimeout);
}

void GuiProbe::reset() {
  WindowSystem::get().reset();
  pumpUntilIdle();
}

bool GuiProbe::move(i32 x, i32 y) { return inject(RawInput::kMouseMove, x, y, 0); }
bool GuiProbe::press(i32 x, i32 y, u32 b) { return inject(RawInput::kMouseDown, x, y, b); }
bool GuiProbe::release(i32 x, i32 y, u32 b) { return inject(RawInput::kMouseUp, x, y, b); }

bool GuiProbe::click(i32 x, i32 y, u32 b) { return move(x, y) && press(x, y, b) && release(x, y, b); }

// Call without the application lock: pumpUntilIdle refuses to wait while the caller holds it, and
// the click then fails.
bool GuiProbe::click(const Ref<Comp>& c) {
  if (!c || !pumpUntilIdle()) return false;  // laid out as it is now
  Rect r;
  {
    AppLock l;
    r = c->screenBounds();
  }
  if (r.isEmpty()) return false;
  // The centre by integer division: bounds at 10,20 of size 101 by 30 give 10 + 50 = 60 and 20 +
  // 15 = 35.
  return click(r.x + r.w / 2, r.y + r.h / 2);
}

bool GuiProbe::wheel(i32 x, i32 y, i32 steps) { return inject(RawInput::kWheel, x, y, 0, 0, steps); }
bool GuiProbe::keyDown(u32 code) { return inject(RawInput::kKeyDown, 0, 0, 0, code); }
bool GuiProbe::keyUp(u32 code) { return inject(RawInput::kKeyUp, 0, 0, 0, code); }

// The modifiers go down in table order, the key goes down and up, then the modifiers come up. Two
// modifier bits thus make six events.
bool GuiProbe::key(u32 code, u32 modifiers) {
  for (const Modifier& m : kModifiers)
    if ((modifiers & m.bit) && !keyDown(m.code)) return false;
  if (!keyDown(code) || !keyUp(code)) return false;
  for (const Modifier& m : kModifiers)
    if ((modifiers & m.bit) && !keyUp(m.code)) return false;
  return true;
}

// Stops at the first character without a key; what came before it has been injected already.
bool GuiProbe::type(const char* utf8) {
  Ref<String> t = fromUtf8(utf8);
  if (!t) return false;
  for (u32 i = 0; i < t->length(); ++i) {
    u32 code = 0, mods = 0;
    if (!Keyboard::keyFor(static_cast<u8>(t->charAt(i)), &code, &mods) || !key(code, mods))
      return false;
  }
  return true;
}

std::vector<Ref<Comp>> GuiProbe::findAll(const char* utf8) {
  std::vector<Ref<Comp>> out;
  Ref<String> want = fromUtf8(utf8);
  if (!want) return out;
  AppLock l;
  walk([&](const Ref<Comp>& c) {
    Description d;
    c->describe(d);
    for (const Ref<String>& s : d.texts)
      if (s && s->compare(*want) == 0) {
        // Returning at the first match lists a component once, even if several of its texts are
        // equal.
        out.push_back(c);
        return;
      }
  });
  return out;
}

Ref<Comp> GuiProbe::find(const char* utf8) {
  std::vector<Ref<Comp>> all = findAll(utf8);
  return all.empty() ? nullptr : all.front();
}

std::vector<Ref<Comp>> GuiProbe::findKind(const char* kind) {
  std::vector<Ref<Comp>> out;
  std::string k = kind;
  AppLock l;
  walk([&](const Ref<Comp>& c) {
    Description d;
    c->describe(d);
    if (k == d.kind) out.push_back(c);
  });
  return out;
}

Description GuiProbe::describe(const Ref<Comp>& c) {
  Description d;
  if (!c) return d;
  AppLock l;
  c->describe(d);
  return d;
}

std::string GuiProbe::text(const Ref<Comp>& c) {
  Description d = describe(c);
  std::string out;
  for (size_t i = 0; i < d.texts.size(); ++i) {
    if (i) out += "\n";
    // A null text keeps its separator, so A, null, B gives an empty line between A and B.
    if (d.texts[i]) out += CodePage::toUtf8(*d.texts[i]);
  }
  return out;
}

std::vector<std::string> GuiProbe::rows(const Ref<Comp>& c) {
  std::vector<std::string> out;
  // A null row becomes an empty string, which keeps the indexes in step with the component's rows.
  for (const Ref<String>& r : describe(c).rows) out.push_back(r ? CodePage::toUtf8(*r) : "");
  return out;
}

bool GuiProbe::isShowing(const Ref<Comp>& c) {
  AppLock l;
  return c && c->isShowing();
}

bool GuiProbe::isEnabled(const Ref<Comp>& c) {
  AppLock l;
  return c && c->isEnabled();
}

bool GuiProbe::hasFocus(const Ref<Comp>& c) {
  AppLock l;
  return c && c->hasFocus();
}

Ref<Frame> GuiProbe::activeFrame() {
  AppLock l;
  return Ref<Frame>(WindowSystem::get().activeFrame());
}

std::vector<Ref<Frame>> GuiProbe::frames() {
  AppLock l;
  return WindowSystem::get().shownFrames();
}

Ref<Image> GuiProbe::screen() {
  if (Ref<HeadlessDisplay> d = display()) return d->lastFrame();
  AppLock l;
  return WindowSystem::get().frameBuffer();
}

bool GuiProbe::screenshot(const char* path) {
  Ref<Image> img = screen();
  return img && Png::write(*img, path);
}
