// CharPrinter: texts, numbers, booleans and addresses on a CharWriter with a small number and
// field format that applies to the next printed item only.
//
// Every operation answers the printer itself so that calls chain:
//   p->hex()->width(8)->print(value)->newline();
// A setter changes the format; the next print (or newline/formFeed) uses it and then restores
// the defaults (base 10, width 1, no maximum, pad '0', no grouping, no plus sign).
//
// The print overloads are on fixed-width types. On this platform int and unsigned are the 32-bit
// forms and long, unsigned long and size_t the 64-bit ones, so any integer prints without a cast.
// char prints as a character; i8 (signed char) and u8 (unsigned char) print as numbers.
//
// Addresses (const void*, Ref<Object>) print as the 8 hexadecimal digits of their low 32 bits.
//
// Printers do not lock. A printer made by create keeps one format state: use it from one thread
// at a time. A printer made by createShared keeps its format state per thread, so that threads
// sharing it (the standard printers, the engine log) never see each other's settings.
#pragma once
#include <type_traits>

#include "textio/charwriter.h"

class CharPrinter;

// An object that prints itself.
class CharPrintableInt : public virtual RefCount {
 public:
  virtual void printTo(const Ref<CharPrinter>& printer) = 0;

 protected:
  ~CharPrintableInt() override = default;
};

class CharPrinter : public Object {
 public:
  CharPrinter() = default;
  CharPrinter(const CharPrinter&) = default;
  CharPrinter& operator=(const CharPrinter&) = default;

  // A printer on the writer with its format at the defaults; null when writer is null or memory
  // runs out.
  [[nodiscard]] static Ref<CharPrinter> create(const Ref<CharWriter>& writer);
  // The same, but each thread that prints on it has a format state of its own.
  [[nodiscard]] static Ref<CharPrinter> createShared(const Ref<CharWriter>& writer);

  // Texts: left-aligned, padded on the right (blank unless width(n, pad) gave a pad), cut with
  // "..." beyond the larger of minimum and maximum width. Null prints "null".
  virtual Ref<CharPrinter> print(const char* text) = 0;
  // Null prints "    null".
  virtual Ref<CharPrinter> print(const void* address) = 0;
  virtual Ref<CharPrinter> print(const Ref<Object>& object) = 0;
  // Lets the object print itself on this printer; null prints "null".
  virtual Ref<CharPrinter> print(const Ref<CharPrintableInt>& object) = 0;
  virtual Ref<CharPrinter> print(const Ref<String>& text) = 0;
  // Numbers: right-aligned, padded on the left.
  virtual Ref<CharPrinter> print(i64 value) = 0;
  virtual Ref<CharPrinter> print(u64 value) = 0;
  virtual Ref<CharPrinter> print(i32 value) = 0;
  virtual Ref<CharPrinter> print(u32 value) = 0;
  virtual Ref<CharPrinter> print(i16 value) = 0;
  virtual Ref<CharPrinter> print(u16 value) = 0;
  virtual Ref<CharPrinter> print(i8 value) = 0;
  virtual Ref<CharPrinter> print(u8 value) = 0;
  // "true" or "false", never padded or cut.
  virtual Ref<CharPrinter> print(bool value) = 0;
  // The character itself; widths and pad do not apply.
  virtual Ref<CharPrinter> print(char c) = 0;

  // Minimum width of the next item; the pad character stays.
  virtual Ref<CharPrinter> width(u32 n) = 0;
  // Minimum width and pad character of the next item (the pad then applies to texts too).
  virtual Ref<CharPrinter> width(u32 n, char pad) = 0;
  // Maximum width: a longer number prints as that many '#', a longer text is cut; 0 for numbers
  // means no maximum.
  virtual Ref<CharPrinter> maxWidth(u32 n) = 0;
  // Base of the next number; outside 2 to 16 the next number prints nothing.
  virtual Ref<CharPrinter> base(u32 n) = 0;
  virtual Ref<CharPrinter> dec() = 0;
  virtual Ref<CharPrinter> hex() = 0;
  virtual Ref<CharPrinter> bin() = 0;
  // The separator between every n digits counted from the right (n 0: no grouping).
  virtual Ref<CharPrinter> group(u32 n, char separator) = 0;
  // '+' before the next number when it is not negative.
  virtual Ref<CharPrinter> sign() = 0;
  // "\r\n".
  virtual Ref<CharPrinter> newline() = 0;
  // The character 12.
  virtual Ref<CharPrinter> formFeed() = 0;

  // long long is a type of its own next to i64 (long) here; it prints as the 64-bit forms.
  static_assert(std::is_same_v<i64, long> && std::is_same_v<u64, unsigned long>,
                "the print overloads assume an LP64 platform");
  Ref<CharPrinter> print(long long value) { return print(static_cast<i64>(value)); }
  Ref<CharPrinter> print(unsigned long long value) { return print(static_cast<u64>(value)); }

 protected:
  ~CharPrinter() override = default;
};
