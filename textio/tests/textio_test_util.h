// Helpers of the textio tests: a printer on a memory stream and what it collected.
#pragma once
#include <cctype>
#include <charconv>
#include <string>

#include "basekit/strm.h"
#include "textio/charprinter.h"

struct MemPrinter {
  Ref<MemOutStrm> out = MemOutStrm::create();
  Ref<CharWriter> writer = CharWriter::create(out);
  Ref<CharPrinter> p = CharPrinter::create(writer);

  std::string text() const {
    std::vector<u8> b = out->bytes();
    return std::string(b.begin(), b.end());
  }
  // What was printed since the last call.
  std::string take() {
    std::string s = text();
    out->clear();
    return s;
  }
};

// Upper-case digits of v in base, from the standard library (the tests' oracle).
template <class T>
std::string oracleDigits(T v, int base) {
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
