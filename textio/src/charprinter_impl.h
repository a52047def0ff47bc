// The printer implementation, shared by the standard streams inside the library.
#pragma once
#include "textio/charprinter.h"

namespace textio_detail {

// The format of the next printed item.
struct PrintFormat {
  bool plus = false;
  u32 base = 10;
  u32 minWidth = 1;
  u32 maxWidth = 0xFFFFFFFFu;
  char pad = '0';
  char groupSep = '.';
  u32 groupSize = 0;
  bool padSet = false;
};

class CharPrinterImpl : public CharPrinter {
 public:
  explicit CharPrinterImpl(const Ref<CharWriter>& writer) : writer_(writer) {}
  using CharPrinter::print;

  Ref<CharPrinter> print(const char* text) override;
  Ref<CharPrinter> print(const void* address) override;
  Ref<CharPrinter> print(const Ref<Object>& object) override;
  Ref<CharPrinter> print(const Ref<CharPrintableInt>& object) override;
  Ref<CharPrinter> print(const Ref<String>& text) override;
  Ref<CharPrinter> print(i64 value) override;
  Ref<CharPrinter> print(u64 value) override;
  Ref<CharPrinter> print(i32 value) override;
  Ref<CharPrinter> print(u32 value) override;
  Ref<CharPrinter> print(i16 value) override;
  Ref<CharPrinter> print(u16 value) override;
  Ref<CharPrinter> print(i8 value) override;
  Ref<CharPrinter> print(u8 value) override;
  Ref<CharPrinter> print(bool value) override;
  Ref<CharPrinter> print(char c) override;
  Ref<CharPrinter> width(u32 n) override;
  Ref<CharPrinter> width(u32 n, char pad) override;
  Ref<CharPrinter> maxWidth(u32 n) override;
  Ref<CharPrinter> base(u32 n) override;
  Ref<CharPrinter> dec() override;
  Ref<CharPrinter> hex() override;
  Ref<CharPrinter> bin() override;
  Ref<CharPrinter> group(u32 n, char separator) override;
  Ref<CharPrinter> sign() override;
  Ref<CharPrinter> newline() override;
  Ref<CharPrinter> formFeed() override;

  // Restores the default format and answers the printer; every printed item ends with it.
  virtual Ref<CharPrinter> done();
  virtual void reset();

 protected:
  // The format state in use by the calling thread.
  virtual PrintFormat& format() { return format_; }

 private:
  void printNumber(u64 magnitude, bool negative);
  void printAddress(const void* address);
  void printText(const char* text, u32 len, u32 minWidth, u32 maxWidth, char pad);
  void printLiteral(const Ref<String>& literal);

  const Ref<CharWriter> writer_;
  PrintFormat format_;
};

// A printer whose format state is per thread (for printers shared by every thread).
class SharedCharPrinterImpl final : public CharPrinterImpl {
 public:
  explicit SharedCharPrinterImpl(const Ref<CharWriter>& writer);
  void reset() override;

 protected:
  PrintFormat& format() override;

 private:
  const u64 serial_;  // the key of this printer's formats; never reused
};

}  // namespace textio_detail
