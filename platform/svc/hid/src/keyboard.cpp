/*
 * Turns key codes and modifier bits into code page characters and tracks which keys are held and
 * which locks are on. Layout text passes through parseLayout into a table of four characters per
 * key, which character reads forwards and keyFor searches backwards. One process-wide State holds
 * the table, the held keys and the locks, and its mutex is taken by each public method that
 * touches it. Lookups load the default layout on first use unless a layout was loaded before.
 * character works from the modifier bits it is given, not from the held keys, so callers pass in
 * what press, release or modifiers answered.
 */
#include "svc/hid/keyboard.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "basekit/codepage.h"
#include "basekit/embfile.h"
#include "basekit/sys.h"
#include "svc/hid/keys.h"

namespace {
constexpr u32 kLevels = 4;  // plain, shift, AltGr, shift + AltGr

// Indexed by key code, then by level. 0 means no character, and row 0 stays empty because code 0
// is no key.
struct Layout {
  u8 chars[Key::kLast + 1][kLevels] = {};
};

// lock guards all the other fields. locks holds only the three lock bits; the bits of held
// modifiers are derived from down by heldBits.
struct State {
  std::mutex lock;
  Layout layout;
  bool loaded = false;
  bool down[Key::kLast + 1] = {};
  u32 locks = 0;
};
// The object is never deleted, so it stays usable while other static objects are destroyed at
// exit.
State& state() {
  static State* s = new State();
  return *s;
}

// The capital form of a small letter of the code page; 0 when c is none.
u8 capitalOf(u8 c) {
  if (c >= 'a' && c <= 'z') return static_cast<u8>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<u8>(c - 32);
  // Here a capital sits one below its small letter: 0x82 gives 0x81.
  if (c >= 0x82 && c <= 0x90 && (c & 1) == 0) return static_cast<u8>(c - 1);  // Polish letters
  return 0;
}

void report(u32 line, const char* what) {
  Debug::out((std::string("keyboard layout line ") + std::to_string(line) + ": " + what + "\n")
                 .c_str());
}

// One character token: a UTF-8 character, U+XXXX or "none". Answers false for a bad token;
// *out is 0 for "none".
bool parseChar(const std::string& tok, u8* out) {
  *out = 0;
  if (tok == "none") return true;
  u32 cp = 0;
  // A lone "U" is too short for this branch and is read as the letter itself.
  if (tok.size() > 2 && tok[0] == 'U' && tok[1] == '+') {
    char* end = nullptr;
    unsigned long v = std::strtoul(tok.c_str() + 2, &end, 16);
    if (*end || v > 0x10FFFF) return false;
    cp = static_cast<u32>(v);
  } else {
    bool exact = false;
    Ref<String> s = CodePage::fromUtf8(tok.data(), static_cast<u32>(tok.size()), &exact);
    if (!s || !exact || s->length() != 1) return false;
    *out = static_cast<u8>(s->charAt(0));
    // Byte 0 is refused because in the table it already means no character.
    return *out != 0;
  }
  int b = CodePage::fromUnicode(cp);
  if (b <= 0) return false;
  *out = static_cast<u8>(b);
  return true;
}

// Fills out line by line and answers true when at least one line was good. Rows of keys that are
// not named keep what out held, so callers pass an empty Layout. A last line without a newline
// still counts, since its end is then taken as the end of the text.
bool parseLayout(const char* text, u32 len, Layout* out) {
  u32 good = 0, lineNo = 0;
  std::string all(text, len);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A valid line has at most five tokens, a key and four characters. The sixth slot lets n reach
    // 6 so that the check below sees the excess; further tokens only set tooMany.
    std::string toks[6];
    u32 n = 0;
    bool tooMany = false;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size()) break;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      if (n < 6) toks[n++] = line.substr(i, j - i);
      else tooMany = true;
      i = j;
    }
    if (n == 0 || toks[0][0] == '#') continue;
    if (n < 2 || n > 1 + kLevels || tooMany) {
      report(lineNo, "wants a key and one to four characters");
      continue;
    }
    u32 code = Key::byName(toks[0].c_str());
    // Names are tried first, then a code with a lower-case "0x": "0x22" gives 0x22, the E key. The
    // range check keeps the code inside the table.
    if (code == Key::kNone && toks[0].size() > 2 && toks[0][0] == '0' && toks[0][1] == 'x') {
      char* e = nullptr;
      unsigned long v = std::strtoul(toks[0].c_str() + 2, &e, 16);
      if (!*e && v >= 1 && v <= Key::kLast) code = static_cast<u32>(v);
    }
    if (code == Key::kNone) {
      report(lineNo, "unknown key");
      continue;
    }
    // Parsed into a row of its own, so a line with a bad character leaves an earlier line for that
    // key intact. A good line replaces the whole row, with 0 in the columns it leaves out.
    u8 chars[kLevels] = {};
    bool ok = true;
    for (u32 k = 1; k < n; ++k) ok = ok && parseChar(toks[k], &chars[k - 1]);
    if (!ok) {
      report(lineNo, "a character is not in the code page");
      continue;
    }
    std::memcpy(out->chars[code], chars, sizeof chars);
    ++good;
  }
  return good > 0;
}

// The caller holds s.lock. loadMapText sets loaded as well, so the default never overwrites a
// layout that was loaded explicitly. If the default cannot be read, the table stays empty and
// lookups find nothing.
void ensureLoadedLocked(State& s) {
  if (s.loaded) return;
  s.loaded = true;  // once, whether or not the default is there
  Ref<EmbFile> f = EmbFile::open(S("us.klayout"));
  Layout l;
  if (f && parseLayout(reinterpret_cast<const char*>(f->data()), f->size(), &l)) s.layout = l;
}

// The caller holds s.lock, since down and locks must be read together.
u32 heldBits(const State& s) {
  u32 m = s.locks;
  if (s.down[Key::kLeftShift]) m |= KeyMod::kLeftShift;
  if (s.down[Key::kRightShift]) m |= KeyMod::kRightShift;
  if (s.down[Key::kLeftCtrl]) m |= KeyMod::kLeftCtrl;
  if (s.down[Key::kRightCtrl]) m |= KeyMod::kRightCtrl;
  if (s.down[Key::kLeftAlt]) m |= KeyMod::kLeftAlt;
  if (s.down[Key::kRightAlt]) m |= KeyMod::kRightAlt;
  if (s.down[Key::kLeftMeta]) m |= KeyMod::kLeftMeta;
  if (s.down[Key::kRightMeta]) m |= KeyMod::kRightMeta;
  return m;
}
}  // namespace

bool Keyboard::loadMap(const Ref<String>& file) {
  if (!file) return false;
  Ref<String> name = file;
  // Cuts the five characters of "/emb/"; any other name is looked up in the boot image as it
  // stands.
  if (file->startsWith("/emb/")) name = file->substring(5);
  Ref<EmbFile> f = name ? EmbFile::open(name) : nullptr;
  if (!f) {
    Debug::out((std::string("keyboard layout not found: ") + file->chars() + "\n").c_str());
    return false;
  }
  return loadMapText(reinterpret_cast<const char*>(f->data()), f->size());
}

bool Keyboard::loadMapText(const char* text, u32 len) {
  if (!text) return false;
  // Parsing goes into a separate table without holding the lock. The layout in use is replaced
  // only after success, so a failed load changes nothing and other threads never see a half-filled
  // table.
  Layout* l = new (std::nothrow) Layout();
  if (!l) return false;
  bool ok = parseLayout(text, len, l);
  if (ok) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.layout = *l;
    s.loaded = true;
  }
  delete l;
  return ok;
}

u8 Keyboard::character(u32 code, u32 mods) {
  if (code == Key::kNone || code > Key::kLast) return 0;
  // The right Alt is left out of this mask because it selects the AltGr levels below.
  if (mods & (KeyMod::kCtrl | KeyMod::kLeftAlt | KeyMod::kLeftMeta | KeyMod::kRightMeta)) return 0;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ensureLoadedLocked(s);
  const u8* c = s.layout.chars[code];
  bool shift = (mods & KeyMod::kShift) != 0;
  // Caps Lock inverts Shift instead of forcing it: on a key with a and A, Caps Lock alone gives A,
  // and with Shift it gives a again.
  if ((mods & KeyMod::kCapsLock) && c[0] && capitalOf(c[0]) == c[1]) shift = !shift;
  // Shift adds 1 and AltGr adds 2, matching the column order of the layout file. On the a/A key,
  // Caps Lock with AltGr gives 1 + 2 = level 3.
  u32 level = (shift ? 1u : 0u) + ((mods & KeyMod::kRightAlt) ? 2u : 0u);
  return c[level];
}

// Levels are the outer loop, so a plain key wins over one that needs Shift or AltGr. Within a
// level the lowest code wins, which prefers the digit row (from 0x12) to the keypad (from 0x5B).
// Either output pointer may be null.
bool Keyboard::keyFor(u8 ch, u32* code, u32* mods) {
  if (ch == 0) return false;
  static const u32 kLevelMods[kLevels] = {0, KeyMod::kLeftShift, KeyMod::kRightAlt,
                                          KeyMod::kLeftShift | KeyMod::kRightAlt};
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ensureLoadedLocked(s);
  for (u32 level = 0; level < kLevels; ++level) {
    for (u32 c = 1; c <= Key::kLast; ++c) {
      if (s.layout.chars[c][level] == ch) {
        if (code) *code = c;
        if (mods) *mods = kLevelMods[level];
        return true;
      }
    }
  }
  return false;
}

u32 Keyboard::press(u32 code) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (code == Key::kNone || code > Key::kLast) return heldBits(s);
  // Only the change from up to down toggles a lock. Auto-repeat sends further presses of a held
  // key, and these would otherwise flip the lock back and forth.
  if (!s.down[code]) {
    if (code == Key::kCapsLock) s.locks ^= KeyMod::kCapsLock;
    if (code == Key::kNumLock) s.locks ^= KeyMod::kNumLock;
    if (code == Key::kScrollLock) s.locks ^= KeyMod::kScrollLock;
  }
  s.down[code] = true;
  return heldBits(s);
}

// Locks are left alone, so Caps Lock stays on after its key is let go.
u32 Keyboard::release(u32 code) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (code != Key::kNone && code <= Key::kLast) s.down[code] = false;
  return heldBits(s);
}

u32 Keyboard::modifiers() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return heldBits(s);
}

void Keyboard::setLocks(u32 locks) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.locks = locks & (KeyMod::kCapsLock | KeyMod::kNumLock | KeyMod::kScrollLock);
}

// The loaded layout is kept; only held keys and locks are cleared.
void Keyboard::resetState() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  std::memset(s.down, 0, sizeof s.down);
  s.locks = 0;
}

u32 Keyboard::codeForUsage(u32 u) {
  // Letters: usages 4 (A) to 29 (Z) in alphabetical order.
  static const u8 kLetters[26] = {
      0x2E, 0x40, 0x3E, 0x30, 0x22, 0x31, 0x32, 0x33, 0x27, 0x34, 0x35, 0x36, 0x42,  // A-M
      0x41, 0x28, 0x29, 0x20, 0x23, 0x2F, 0x24, 0x26, 0x3F, 0x21, 0x3D, 0x25, 0x3C};  // N-Z
  // Usages follow the alphabet while key codes follow the keyboard rows, hence a table. Usage 28
  // (Y) reads entry 24, 0x25, which is five places after Q.
  if (u >= 4 && u <= 29) return kLetters[u - 4];
  // Both sides run in the same order, so an offset is enough: usage 39 gives 0x12 + 9 = 0x1B, the
  // 0 key.
  if (u >= 30 && u <= 39) return Key::k1 + (u - 30);  // 1 ... 9, 0
  if (u >= 58 && u <= 69) return Key::kF1 + (u - 58);
  switch (u) {
    case 40: return Key::kEnter;
    case 41: return Key::kEscape;
    case 42: return Key::kBackspace;
    case 43: return Key::kTab;
    case 44: return Key::kSpace;
    case 45: return Key::kMinus;
    case 46: return Key::kEqual;
    case 47: return Key::kBracketLeft;
    case 48: return Key::kBracketRight;
    case 49: return Key::kBackslash;
    case 50: return Key::kHash;
    case 51: return Key::kSemicolon;
    case 52: return Key::kQuote;
    case 53: return Key::kGrave;
    case 54: return Key::kComma;
    case 55: return Key::kPeriod;
    case 56: return Key::kSlash;
    case 57: return Key::kCapsLock;
    case 70: return Key::kPrintScreen;
    case 71: return Key::kScrollLock;
    case 72: return Key::kPause;
    case 73: return Key::kInsert;
    case 74: return Key::kHome;
    case 75: return Key::kPageUp;
    case 76: return Key::kDelete;
    case 77: return Key::kEnd;
    case 78: return Key::kPageDown;
    case 79: return Key::kRight;
    case 80: return Key::kLeft;
    case 81: return Key::kDown;
    case 82: return Key::kUp;
    case 83: return Key::kNumLock;
    case 84: return Key::kPadDivide;
    case 85: return Key::kPadMultiply;
    case 86: return Key::kPadMinus;
    case 87: return Key::kPadPlus;
    case 88: return Key::kPadEnter;
    case 89: return Key::kPad1;
    case 90: return Key::kPad2;
    case 91: return Key::kPad3;
    case 92: return Key::kPad4;
    case 93: return Key::kPad5;
    case 94: return Key::kPad6;
    case 95: return Key::kPad7;
    case 96: return Key::kPad8;
    case 97: return Key::kPad9;
    case 98: return Key::kPad0;
    case 99: return Key::kPadDelete;
    case 100: return Key::kLess;
    case 101: return Key::kMenu;
    case 224: return Key::kLeftCtrl;
    case 225: return Key::kLeftShift;
    case 226: return Key::kLeftAlt;
    case 227: return Key::kLeftMeta;
    case 228: return Key::kRightCtrl;
    case 229: return Key::kRightShift;
    case 230: return Key::kRightAlt;
    case 231: return Key::kRightMeta;
    default: return Key::kNone;
  }
}
