/*
 * Formats numbers, texts, addresses and objects as characters and sends them to a CharWriter. A
 * chain first sets fields of a PrintFormat through calls such as width or hex; the next print
 * reads them, writes its item and ends in done(), which restores the defaults, so a format holds
 * for one item. Integers meet in printNumber, texts in printText and fixed words in printLiteral,
 * which ignores the format. The plain printer keeps its format in itself, while the shared one
 * overrides format() and reset() to keep it in a table per thread, keyed by its serial number.
 */
#include "charprinter_impl.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

namespace textio_detail {
namespace {

const char kDigits[] = "0123456789ABCDEF";

// The texts every printer writes; made once and kept for the life of the process.
struct PrinterLiterals {
  Ref<String> null = S("null");
  // Four blanks bring this to the 8 characters of a printed address, so columns stay aligned.
  Ref<String> nullAddress = S("    null");
  Ref<String> trueText = S("true");
  Ref<String> falseText = S("false");
  Ref<String> lineEnd = S("\r\n");
};

const PrinterLiterals& literals() {
  static const PrinterLiterals* l = new PrinterLiterals();  // lives for the process
  return *l;
}

// Each thread's formats of the shared printers, only while a chain of that thread has set one
// and not yet printed its item (reset removes the entry), so the table stays small however many
// shared printers come and go.
thread_local std::unordered_map<u64, PrintFormat> tFormats;
// Relaxed order is enough for this counter: only uniqueness matters, and fetch_add gives that by
// itself.
std::atomic<u64> gNextSerial{1};

}  // namespace

SharedCharPrinterImpl::SharedCharPrinterImpl(const Ref<CharWriter>& writer)
    : CharPrinterImpl(writer), serial_(gNextSerial.fetch_add(1, std::memory_order_relaxed)) {}

// operator[] adds a default entry when the thread has none, so printing a number without any
// setter makes one too; done() then erases it.
PrintFormat& SharedCharPrinterImpl::format() { return tFormats[serial_]; }

void SharedCharPrinterImpl::reset() { tFormats.erase(serial_); }

void CharPrinterImpl::reset() { format() = PrintFormat(); }

Ref<CharPrinter> CharPrinterImpl::done() {
  reset();
  return Ref<CharPrinter>(this);
}

void CharPrinterImpl::printNumber(u64 magnitude, bool negative) {
  const PrintFormat f = format();
  // Nothing is written for such a base, but the caller's done() still clears it, so the next
  // number is decimal again.
  if (f.base < 2 || f.base > 16) return;
  char sign = negative ? '-' : (f.plus ? '+' : '\0');

  // Digits least significant first: 64 binary digits, 63 separators.
  char digits[128];
  u32 n = 0;
  u32 inGroup = 0;
  do {
    // The separator goes in only when another digit follows, so 123456 in groups of 3 gives
    // "123.456" without a leading separator.
    if (f.groupSize > 0 && inGroup == f.groupSize) {
      digits[n++] = f.groupSep;
      inGroup = 0;
    }
    digits[n++] = kDigits[magnitude % f.base];
    magnitude /= f.base;
    ++inGroup;
  } while (magnitude != 0);

  u32 len = n + (sign ? 1 : 0);
  // A maximum of 0 means no limit. Sign and separators count: 12345 in groups of 3 is 6 long, so a
  // maximum of 5 prints "#####".
  if (f.maxWidth > 0 && len > f.maxWidth) {
    for (u32 i = 0; i < f.maxWidth; ++i) writer_->write('#');
    return;
  }
  u32 fill = f.minWidth > len ? f.minWidth - len : 0;
  // Zeros go between sign and digits, other fill goes before the sign: -42 at width 6 is "-00042",
  // or "   -42" with blanks.
  if (f.pad == '0' && sign) {
    writer_->write(sign);
    for (u32 i = 0; i < fill; ++i) writer_->write('0');
  } else {
    for (u32 i = 0; i < fill; ++i) writer_->write(f.pad);
    if (sign) writer_->write(sign);
  }
  while (n > 0) writer_->write(digits[--n]);
}

void CharPrinterImpl::printAddress(const void* address) {
  // Overwrites the live format, which printNumber reads again. Padding and grouping set by the
  // chain stay in force: 0x1234 in groups of 2 gives "00012.34".
  PrintFormat& f = format();
  f.base = 16;
  f.minWidth = 8;
  f.maxWidth = 8;
  f.plus = false;
  // The address's low 32 bits: the width of an address in this system's log lines.
  printNumber(static_cast<u32>(reinterpret_cast<uintptr_t>(address)), false);
}

// Texts are padded on the right. The cut is made at the larger of the two widths, with the last
// three places turned into dots: a limit of 6 makes "abcdefghij" into "abc...", and a limit of 3
// or less leaves only dots.
void CharPrinterImpl::printText(const char* text, u32 len, u32 minWidth, u32 maxWidth, char pad) {
  if (len < minWidth) {
    writer_->write(String::create(text, len));
    for (u32 i = len; i < minWidth; ++i) writer_->write(pad);
    return;
  }
  u32 limit = minWidth > maxWidth ? minWidth : maxWidth;
  if (len <= limit) {
    writer_->write(String::create(text, len));
    return;
  }
  u32 dots = limit;
  if (limit > 3) {
    writer_->write(String::create(text, limit - 3));
    dots = 3;
  }
  for (u32 i = 0; i < dots; ++i) writer_->write('.');
}

void CharPrinterImpl::printLiteral(const Ref<String>& literal) {
  if (literal) writer_->write(literal);
}

Ref<CharPrinter> CharPrinterImpl::print(const char* text) {
  if (!text) {
    printLiteral(literals().null);
  } else {
    const PrintFormat& f = format();
    size_t len = std::strlen(text);
    // The default pad '0' is meant for numbers, so a text uses blanks unless the chain chose a pad
    // itself.
    printText(text, len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(len), f.minWidth,
              f.maxWidth, f.padSet ? f.pad : ' ');
  }
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(const Ref<String>& text) {
  if (!text) {
    printLiteral(literals().null);
  } else {
    const PrintFormat& f = format();
    printText(text->chars(), text->length(), f.minWidth, f.maxWidth, f.padSet ? f.pad : ' ');
  }
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(const void* address) {
  if (!address) {
    printLiteral(literals().nullAddress);
  } else {
    printAddress(address);
  }
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(const Ref<Object>& object) {
  if (!object) {
    printLiteral(literals().nullAddress);
  } else {
    printAddress(object.get());
  }
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(const Ref<CharPrintableInt>& object) {
  if (!object) {
    printLiteral(literals().null);
  } else {
    // The object prints through this same printer, so a format set before applies to the first
    // item it prints, and each of its prints resets the format.
    object->printTo(Ref<CharPrinter>(this));
  }
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(i64 value) {
  bool negative = value < 0;
  // The magnitude as unsigned, so the most negative value keeps its exact digits.
  u64 magnitude = negative ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
  printNumber(magnitude, negative);
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(u64 value) {
  printNumber(value, false);
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(i32 value) {
  bool negative = value < 0;
  // Subtracting in unsigned arithmetic avoids the overflow that negating INT32_MIN would cause.
  u32 magnitude = negative ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  printNumber(magnitude, negative);
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(u32 value) {
  printNumber(value, false);
  return done();
}

// The narrow types widen and print as numbers, even the 8-bit ones; done() runs once, inside the
// wider overload.
Ref<CharPrinter> CharPrinterImpl::print(i16 value) { return print(static_cast<i32>(value)); }
Ref<CharPrinter> CharPrinterImpl::print(u16 value) { return print(static_cast<u32>(value)); }
Ref<CharPrinter> CharPrinterImpl::print(i8 value) { return print(static_cast<i32>(value)); }
Ref<CharPrinter> CharPrinterImpl::print(u8 value) { return print(static_cast<u32>(value)); }

Ref<CharPrinter> CharPrinterImpl::print(bool value) {
  printLiteral(value ? literals().trueText : literals().falseText);
  return done();
}

Ref<CharPrinter> CharPrinterImpl::print(char c) {
  writer_->write(c);
  return done();
}

Ref<CharPrinter> CharPrinterImpl::width(u32 n) {
  format().minWidth = n;
  return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinterImpl::width(u32 n, char pad) {
  PrintFormat& f = format();
  f.minWidth = n;
  f.pad = pad;
  f.padSet = true;
  return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinterImpl::maxWidth(u32 n) {
  format().maxWidth = n;
  return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinterImpl::base(u32 n) {
  format().base = n;
  return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinterImpl::dec() { return base(10); }
Ref<CharPrinter> CharPrinterImpl::hex() { return base(16); }
Ref<CharPrinter> CharPrinterImpl::bin() { return base(2); }

Ref<CharPrinter> CharPrinterImpl::group(u32 n, char separator) {
  PrintFormat& f = format();
  f.groupSize = n;
  f.groupSep = separator;
  return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinterImpl::sign() {
  format().plus = true;
  return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinterImpl::newline() {
  printLiteral(literals().lineEnd);
  return done();
}

Ref<CharPrinter> CharPrinterImpl::formFeed() {
  writer_->write('\f');
  return done();
}

}  // namespace textio_detail

Ref<CharPrinter> CharPrinter::create(const Ref<CharWriter>& writer) {
  if (!writer) return nullptr;
  return makeRef<textio_detail::CharPrinterImpl>(writer);
}

Ref<CharPrinter> CharPrinter::createShared(const Ref<CharWriter>& writer) {
  if (!writer) return nullptr;
  return makeRef<textio_detail::SharedCharPrinterImpl>(writer);
}
