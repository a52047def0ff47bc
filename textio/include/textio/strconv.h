// StrConv: integers to and from their text in bases 2 to 16. Output digits are upper case,
// without leading zeros, grouping or plus sign; input digits may be of either case.
//
// num rules: the whole text must be digits of the base, after one leading '-' for the signed
// forms; no blanks, no '+'. A value beyond the type's range gives false. A text with no digit
// at all (empty, or "-" alone for the signed forms) gives 0 and true: callers that parse outside
// input and need a number there check for empty text themselves. On failure the u32 forms
// leave 0 in the result (once the text and base were accepted); the others leave it untouched.
#pragma once
#include "basekit/string.h"

class StrConv {
 public:
  StrConv& operator=(const StrConv&) { return *this; }

  // The value's text in base (2 to 16); null for another base or when memory runs out.
  static Ref<String> str(i32 value, u32 base);
  static Ref<String> str(u32 value, u32 base);
  static Ref<String> str(i64 value, u32 base);
  static Ref<String> str(u64 value, u32 base);
  static Ref<String> str(i32 value) { return str(value, 10u); }
  static Ref<String> str(u32 value) { return str(value, 10u); }
  static Ref<String> str(i64 value) { return str(value, 10u); }
  static Ref<String> str(u64 value) { return str(value, 10u); }
  static Ref<String> str(long long value) { return str(static_cast<i64>(value), 10u); }
  static Ref<String> str(unsigned long long value) { return str(static_cast<u64>(value), 10u); }

  // Parses the whole text in base; false for a null text or a base outside 2 to 16.
  static bool num(const Ref<String>& text, i32* value, u32 base);
  static bool num(const Ref<String>& text, u32* value, u32 base);
  static bool num(const Ref<String>& text, i64* value, u32 base);
  static bool num(const Ref<String>& text, u64* value, u32 base);
  // The same with the base taken from a leading "0X", "0O" or "0B" (either case), else 10. A
  // sign goes before no prefix: "-0x10" is read in base 10 and fails.
  static bool num(const Ref<String>& text, i32* value);
  static bool num(const Ref<String>& text, u32* value);
  static bool num(const Ref<String>& text, i64* value);
  static bool num(const Ref<String>& text, u64* value);

  // The value of digit c: true and *value set when c is a digit of base (2 to 16).
  static bool digitValue(char c, u32 base, u32* value);
};
