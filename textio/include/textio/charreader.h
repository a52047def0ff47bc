// CharReader: characters, words and lines from a byte stream with one character of look-ahead.
// CharScanner: words, numbers and booleans on a CharReader.
//
// Blanks (word separators): space, line feed, carriage return, tab, form feed. A line ends at a
// carriage return, which with a line feed right after it is consumed whole; a line feed alone is
// an ordinary character of the line.
//
// A reader serialises its own operations, so a reader shared by threads (the standard-input
// reader) never loses or doubles a byte; each word or line is read whole by one caller.
#pragma once
#include "basekit/string.h"
#include "basekit/strm.h"

class CharReader : public Object {
 public:
  CharReader() = default;
  CharReader(const CharReader&) = default;
  CharReader& operator=(const CharReader&) = default;

  // A reader on in with an empty look-ahead; null when in is null or memory runs out.
  [[nodiscard]] static Ref<CharReader> create(const Ref<InStrm>& in);

  // The next character without consuming it; false at the end of the input.
  virtual bool peek(char* c) = 0;
  // The next word, without the blank that ended it; null at the end of the input.
  virtual Ref<String> readWord() = 0;
  // The next character, consumed; false at the end of the input.
  virtual bool read(char* c) = 0;
  // The next line without its line end; null at the end of the input (an empty line is "").
  virtual Ref<String> readLine() = 0;

 protected:
  ~CharReader() override = default;
};

class CharScanner : public Object {
 public:
  CharScanner() = default;
  CharScanner(const CharScanner&) = default;
  CharScanner& operator=(const CharScanner&) = default;

  // A scanner on reader; null when reader is null or memory runs out.
  [[nodiscard]] static Ref<CharScanner> create(const Ref<CharReader>& reader);

  virtual Ref<String> readWord() = 0;
  virtual bool read(char* c) = 0;
  // The next word as a number (StrConv::num); false when there is no word or it is no number
  // of that type. An unusable word is consumed all the same.
  virtual bool readNum(i32* value, u32 base) = 0;
  virtual bool readNum(u32* value, u32 base) = 0;
  // The same with the base from a "0X", "0O" or "0B" prefix, else base 10.
  virtual bool readNum(i32* value) = 0;
  virtual bool readNum(u32* value) = 0;
  // The next word, case ignored: "true" or "false" set *value and give true; any other word is
  // consumed and gives false with *value untouched.
  virtual bool readBool(bool* value) = 0;
  virtual Ref<String> readLine() = 0;

 protected:
  ~CharScanner() override = default;
};
