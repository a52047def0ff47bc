/*
 * Translates between key codes and the names used in layout files, with one table serving both
 * directions. The code is the index into the table, so name reads it directly, while byName
 * compares entry by entry. The table must therefore keep the order of the constants in keys.h.
 */
#include <cstring>

#include "svc/hid/keys.h"

namespace {
// Names by code, from 0x00 to Key::kLast.
const char* const kNames[] = {
    nullptr,      "Escape",       "F1",          "F2",        "F3",         "F4",
    "F5",         "F6",           "F7",          "F8",        "F9",         "F10",
    "F11",        "F12",          "PrintScreen", "ScrollLock", "Pause",     "Grave",
    "Digit1",     "Digit2",       "Digit3",      "Digit4",    "Digit5",     "Digit6",
    "Digit7",     "Digit8",       "Digit9",      "Digit0",    "Minus",      "Equal",
    "Backspace",  "Tab",          "Q",           "W",         "E",          "R",
    "T",          "Y",            "U",           "I",         "O",          "P",
    "BracketLeft", "BracketRight", "Backslash",  "CapsLock",  "A",          "S",
    "D",          "F",            "G",           "H",         "J",          "K",
    "L",          "Semicolon",    "Quote",       "Hash",      "LeftShift",  "Less",
    "Z",          "X",            "C",           "V",         "B",          "N",
    "M",          "Comma",        "Period",      "Slash",     "RightShift", "Enter",
    "LeftCtrl",   "LeftMeta",     "LeftAlt",     "Space",     "RightAlt",   "RightMeta",
    "Menu",       "RightCtrl",    "Insert",      "Home",      "Delete",     "End",
    "PageUp",     "Up",           "Left",        "Down",      "Right",      "PageDown",
    "NumLock",    "PadMultiply",  "PadMinus",    "Pad7",      "Pad8",       "Pad9",
    "PadPlus",    "Pad4",         "Pad5",        "Pad6",      "Pad1",       "Pad2",
    "Pad3",       "PadEnter",     "Pad0",        "PadDelete", "PadDivide",
};
// This catches a missing or surplus name, but not two names in swapped places.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == Key::kLast + 1, "one name per code");
}  // namespace

// Code 0 passes the bound and gives the null stored in the first entry.
const char* Key::name(u32 code) { return code <= kLast ? kNames[code] : nullptr; }

// The search starts at 1 because entry 0 is null and strcmp needs a string.
u32 Key::byName(const char* n) {
  if (!n) return kNone;
  for (u32 c = 1; c <= kLast; ++c)
    if (std::strcmp(kNames[c], n) == 0) return c;
  return kNone;
}
