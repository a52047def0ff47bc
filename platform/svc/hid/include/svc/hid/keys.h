// The platform's key codes and modifier bits: what a KeyEv of the window system carries.
//
// A key code names a physical key by its place on a PC keyboard, whatever the layout prints on
// it; the keyboard layout (Keyboard::loadMap) turns a code and the modifiers into a character.
// The codes the system relies on: 1 quit (Escape), 2 help (F1), 0x47 choose (Enter), 0x55 up,
// 0x56 left, 0x57 down, 0x58 right, 0x52 and 0x69 the two delete keys, 0x5C and 0x60 the
// keypad's minus and plus.
#pragma once
#include "basekit/types.h"

namespace Key {
inline constexpr u32 kNone = 0x00;
inline constexpr u32 kEscape = 0x01;
inline constexpr u32 kF1 = 0x02;  // F1 to F12 are 0x02 to 0x0D
inline constexpr u32 kF12 = 0x0D;
inline constexpr u32 kPrintScreen = 0x0E;
inline constexpr u32 kScrollLock = 0x0F;
inline constexpr u32 kPause = 0x10;
inline constexpr u32 kGrave = 0x11;
inline constexpr u32 k1 = 0x12;  // the digit row 1, 2, ..., 9, 0 is 0x12 to 0x1B
inline constexpr u32 k0 = 0x1B;
inline constexpr u32 kMinus = 0x1C;
inline constexpr u32 kEqual = 0x1D;
inline constexpr u32 kBackspace = 0x1E;
inline constexpr u32 kTab = 0x1F;
inline constexpr u32 kQ = 0x20;  // Q W E R T Y U I O P are 0x20 to 0x29
inline constexpr u32 kBracketLeft = 0x2A;
inline constexpr u32 kBracketRight = 0x2B;
inline constexpr u32 kBackslash = 0x2C;
inline constexpr u32 kCapsLock = 0x2D;
inline constexpr u32 kA = 0x2E;  // A S D F G H J K L are 0x2E to 0x36
inline constexpr u32 kSemicolon = 0x37;
inline constexpr u32 kQuote = 0x38;
inline constexpr u32 kHash = 0x39;  // the key left of Enter on ISO keyboards
inline constexpr u32 kLeftShift = 0x3A;
inline constexpr u32 kLess = 0x3B;  // the key right of the left Shift on ISO keyboards
inline constexpr u32 kZ = 0x3C;     // Z X C V B N M are 0x3C to 0x42
inline constexpr u32 kComma = 0x43;
inline constexpr u32 kPeriod = 0x44;
inline constexpr u32 kSlash = 0x45;
inline constexpr u32 kRightShift = 0x46;
inline constexpr u32 kEnter = 0x47;  // the choose key
inline constexpr u32 kLeftCtrl = 0x48;
inline constexpr u32 kLeftMeta = 0x49;
inline constexpr u32 kLeftAlt = 0x4A;
inline constexpr u32 kSpace = 0x4B;
inline constexpr u32 kRightAlt = 0x4C;  // AltGr
inline constexpr u32 kRightMeta = 0x4D;
inline constexpr u32 kMenu = 0x4E;
inline constexpr u32 kRightCtrl = 0x4F;
inline constexpr u32 kInsert = 0x50;
inline constexpr u32 kHome = 0x51;
inline constexpr u32 kDelete = 0x52;
inline constexpr u32 kEnd = 0x53;
inline constexpr u32 kPageUp = 0x54;
inline constexpr u32 kUp = 0x55;
inline constexpr u32 kLeft = 0x56;
inline constexpr u32 kDown = 0x57;
inline constexpr u32 kRight = 0x58;
inline constexpr u32 kPageDown = 0x59;
inline constexpr u32 kNumLock = 0x5A;
inline constexpr u32 kPadMultiply = 0x5B;
inline constexpr u32 kPadMinus = 0x5C;
inline constexpr u32 kPad7 = 0x5D;
inline constexpr u32 kPad8 = 0x5E;
inline constexpr u32 kPad9 = 0x5F;
inline constexpr u32 kPadPlus = 0x60;
inline constexpr u32 kPad4 = 0x61;
inline constexpr u32 kPad5 = 0x62;
inline constexpr u32 kPad6 = 0x63;
inline constexpr u32 kPad1 = 0x64;
inline constexpr u32 kPad2 = 0x65;
inline constexpr u32 kPad3 = 0x66;
inline constexpr u32 kPadEnter = 0x67;
inline constexpr u32 kPad0 = 0x68;
inline constexpr u32 kPadDelete = 0x69;  // the keypad's period
inline constexpr u32 kPadDivide = 0x6A;
inline constexpr u32 kLast = 0x6A;

// The key's name as keyboard layout files write it ("Escape", "F1", "Q", "Digit1", ...); null
// for codes without a key.
const char* name(u32 code);
// The code of a name (exact spelling); kNone when there is none.
u32 byName(const char* name);
}  // namespace Key

// Modifier bits of a KeyEv: which modifier keys are held and which locks are on.
namespace KeyMod {
inline constexpr u32 kLeftShift = 0x001;
inline constexpr u32 kRightShift = 0x002;
inline constexpr u32 kCapsLock = 0x004;  // lock on
inline constexpr u32 kNumLock = 0x008;   // lock on
inline constexpr u32 kLeftCtrl = 0x010;
inline constexpr u32 kRightCtrl = 0x020;
inline constexpr u32 kScrollLock = 0x040;  // lock on
inline constexpr u32 kLeftAlt = 0x080;
inline constexpr u32 kRightAlt = 0x100;  // AltGr
inline constexpr u32 kLeftMeta = 0x200;
inline constexpr u32 kRightMeta = 0x400;
inline constexpr u32 kShift = kLeftShift | kRightShift;
inline constexpr u32 kCtrl = kLeftCtrl | kRightCtrl;
inline constexpr u32 kAlt = kLeftAlt | kRightAlt;
}  // namespace KeyMod
