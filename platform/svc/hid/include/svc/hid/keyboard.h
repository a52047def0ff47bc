// svc.hid: the keyboard. It keeps the state of the modifier keys and locks and turns key codes
// (svc/hid/keys.h) into characters of the project code page through the keyboard layout in use.
//
// Keyboard layout files ("*.klayout", files of the boot image) are text in UTF-8, one key per
// line; blank lines and lines whose first non-blank character is "#" are ignored:
//
//     KEY  PLAIN  [SHIFT  [ALTGR  [SHIFT+ALTGR]]]
//
// KEY is a key name of Key::name ("Q", "Digit1", "Semicolon", "Pad7", ...) or a code written as
// 0xNN. Each character is one UTF-8 character, U+XXXX, or "none"; it must exist in the project
// code page. Missing columns give no character. A line that does not parse is reported on the
// debug output and skipped; a later line for the same key replaces an earlier one. Caps Lock
// swaps the plain and the shifted character of a key whose two characters are the small and the
// capital form of one letter. With Ctrl, the left Alt or a Meta key held no character results
// (those are shortcuts); AltGr is the right Alt key. Dead keys do not exist: an accent key
// gives the accent itself.
//
// Until a layout is loaded the layout "us.klayout" of the boot image is in use.
//
// Thread: any; the state is guarded inside.
#pragma once
#include "basekit/string.h"

class Keyboard {
 public:
  // Loads the layout from a file of the boot image, named "/emb/NAME" or "NAME", and makes it
  // the layout in use. False, with the layout in use unchanged, when the file is missing or
  // holds no valid line.
  static bool loadMap(const Ref<String>& file);
  // The same from text in memory.
  static bool loadMapText(const char* text, u32 len);

  // The character that key code gives with these modifier bits; 0 for none.
  static u8 character(u32 code, u32 modifiers);
  // Where the layout in use has ch: a key code and the modifier bits (Shift, AltGr) that type
  // it. False when no key gives ch.
  static bool keyFor(u8 ch, u32* code, u32* modifiers);

  // The keyboard's state, kept by the window system: press and release of a key (answers the
  // modifier bits after it; a lock key toggles its lock on press).
  static u32 press(u32 code);
  static u32 release(u32 code);
  static u32 modifiers();
  // Sets the three lock bits (KeyMod::kCapsLock, kNumLock, kScrollLock) as a device reports
  // them; other bits of locks are ignored.
  static void setLocks(u32 locks);
  // Releases every key and clears the locks (tests).
  static void resetState();

  // The key code of a USB HID keyboard usage (page 7; SDL's scancodes use the same numbers);
  // Key::kNone for usages without a key here.
  static u32 codeForUsage(u32 usage);
};
