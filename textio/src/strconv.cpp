/*
 * Converts integers to text and back in bases 2 to 16. Both directions work on an unsigned 64-bit
 * magnitude and a separate sign, so that all integer widths share magnitudeText and
 * parseMagnitude, and the typed functions add only limits and casts. The num overloads without a
 * base take it from a prefix of the text. Failure shows as a null text or as false.
 */
#include "textio/strconv.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

bool validBase(u32 base) { return base >= 2 && base <= 16; }

// Digits come out lowest first, so the buffer is filled from its end: -255 in base 16 stores 'F',
// 'F', then '-', and the text starts at pos.
Ref<String> magnitudeText(u64 magnitude, bool negative, u32 base) {
  if (!validBase(base)) return nullptr;
  char buf[66];  // 64 binary digits and a sign
  u32 pos = sizeof buf;
  do {
    buf[--pos] = kDigits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) buf[--pos] = '-';
  return String::create(buf + pos, static_cast<u32>(sizeof buf - pos));
}

// Parses text[from..] in base. limitPos and limitNeg are the largest magnitudes of a positive
// and of a negative value (limitNeg 0: no sign allowed). On success *magnitude and *negative
// hold the value.
bool parseMagnitude(const String& text, u32 from, u32 base, u64 limitPos, u64 limitNeg,
                    u64* magnitude, bool* negative) {
  u32 len = text.length();
  u32 i = from;
  bool neg = false;
  if (limitNeg != 0 && i < len && text.charAt(i) == '-') {
    neg = true;
    ++i;
  }
  u64 limit = neg ? limitNeg : limitPos;
  u64 value = 0;
  for (; i < len; ++i) {
    u32 d = 0;
    if (!StrConv::digitValue(text.charAt(i), base, &d)) return false;
    // Tested before multiplying, so value cannot wrap. With limit 2147483647 and base 10,
    // 214748364 may take a 7, as (limit - 7) / 10 is 214748364, but not an 8, which gives
    // 214748363.
    if (value > (limit - d) / base) return false;
    value = value * base + d;
  }
  *magnitude = value;
  *negative = neg;
  return true;
}

// The base a prefix names and where the digits start.
u32 prefixBase(const String& text, u32* from) {
  *from = 0;
  // A leading '0' alone names no base: "017" is decimal 17. A sign hides the prefix, so "-0x10" is
  // read as decimal and fails at 'x'.
  if (text.length() < 2 || text.charAt(0) != '0') return 10;
  char c = text.charAt(1);
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  u32 base = c == 'X' ? 16 : c == 'O' ? 8 : c == 'B' ? 2 : 10;
  if (base != 10) *from = 2;
  return base;
}

// The negative limit is one larger, as the range of T is. Negating in u64 and then narrowing gives
// the lowest value too: magnitude 2147483648 becomes INT32_MIN.
template <class T>
bool parseSigned(const Ref<String>& text, T* value, u32 base, u32 from, u64 maxPos) {
  u64 mag = 0;
  bool neg = false;
  if (!parseMagnitude(*text, from, base, maxPos, maxPos + 1, &mag, &neg)) return false;
  *value = neg ? static_cast<T>(0 - mag) : static_cast<T>(mag);
  return true;
}

// The negative limit 0 turns sign handling off, so a '-' fails as a digit.
template <class T>
bool parseUnsigned(const Ref<String>& text, T* value, u32 base, u32 from, u64 maxPos) {
  u64 mag = 0;
  bool neg = false;
  if (!parseMagnitude(*text, from, base, maxPos, 0, &mag, &neg)) return false;
  *value = static_cast<T>(mag);
  return true;
}

}  // namespace

// Takes letters of both cases, and value may be null to test a character only. The digit must be
// below the base: '9' fails in base 8.
bool StrConv::digitValue(char c, u32 base, u32* value) {
  if (!validBase(base)) return false;
  u32 v;
  if (c >= '0' && c <= '9') {
    v = static_cast<u32>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    v = static_cast<u32>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    v = static_cast<u32>(c - 'A' + 10);
  } else {
    return false;
  }
  if (v >= base) return false;
  if (value) *value = v;
  return true;
}

Ref<String> StrConv::str(i32 value, u32 base) {
  bool neg = value < 0;
  // Unsigned subtraction gives the magnitude of INT32_MIN, which an i32 cannot hold.
  return magnitudeText(neg ? 0u - static_cast<u32>(value) : static_cast<u32>(value), neg, base);
}
Ref<String> StrConv::str(u32 value, u32 base) { return magnitudeText(value, false, base); }
Ref<String> StrConv::str(i64 value, u32 base) {
  bool neg = value < 0;
  return magnitudeText(neg ? 0 - static_cast<u64>(value) : static_cast<u64>(value), neg, base);
}
Ref<String> StrConv::str(u64 value, u32 base) { return magnitudeText(value, false, base); }

// *value is written only on success.
bool StrConv::num(const Ref<String>& text, i32* value, u32 base) {
  if (!text || !value || !validBase(base)) return false;
  return parseSigned(text, value, base, 0, 0x7FFFFFFFu);
}

// Once the arguments pass the check, a failed parse leaves *value at 0.
bool StrConv::num(const Ref<String>& text, u32* value, u32 base) {
  if (!text || !value || !validBase(base)) return false;
  *value = 0;
  return parseUnsigned(text, value, base, 0, 0xFFFFFFFFu);
}

bool StrConv::num(const Ref<String>& text, i64* value, u32 base) {
  if (!text || !value || !validBase(base)) return false;
  return parseSigned(text, value, base, 0, 0x7FFFFFFFFFFFFFFFull);
}

bool StrConv::num(const Ref<String>& text, u64* value, u32 base) {
  if (!text || !value || !validBase(base)) return false;
  return parseUnsigned(text, value, base, 0, 0xFFFFFFFFFFFFFFFFull);
}

bool StrConv::num(const Ref<String>& text, i32* value) {
  if (!text || !value) return false;
  u32 from = 0;
  u32 base = prefixBase(*text, &from);
  return parseSigned(text, value, base, from, 0x7FFFFFFFu);
}

bool StrConv::num(const Ref<String>& text, u32* value) {
  if (!text || !value) return false;
  *value = 0;
  u32 from = 0;
  u32 base = prefixBase(*text, &from);
  return parseUnsigned(text, value, base, from, 0xFFFFFFFFu);
}

bool StrConv::num(const Ref<String>& text, i64* value) {
  if (!text || !value) return false;
  u32 from = 0;
  u32 base = prefixBase(*text, &from);
  return parseSigned(text, value, base, from, 0x7FFFFFFFFFFFFFFFull);
}

// Unlike the u32 overload, this one leaves *value as it was when the text does not parse.
bool StrConv::num(const Ref<String>& text, u64* value) {
  if (!text || !value) return false;
  u32 from = 0;
  u32 base = prefixBase(*text, &from);
  return parseUnsigned(text, value, base, from, 0xFFFFFFFFFFFFFFFFull);
}
