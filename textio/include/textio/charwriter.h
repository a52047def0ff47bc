// CharWriter: characters and texts onto a byte stream. Lines end with "\r\n"; output is bytes.
//
// A writer holds its stream for its whole life and keeps no other state, so one writer may be
// used by several threads at once when its stream allows that.
#pragma once
#include "basekit/string.h"
#include "basekit/strm.h"

class CharWriter : public Object {
 public:
  CharWriter() = default;
  CharWriter(const CharWriter&) = default;
  CharWriter& operator=(const CharWriter&) = default;

  // A writer on out; null when out is null or memory runs out.
  [[nodiscard]] static Ref<CharWriter> create(const Ref<OutStrm>& out);

  // One byte in one stream write; true when it was taken.
  virtual bool write(char c) = 0;
  // The text in one stream write; an empty text writes nothing and gives true. False when the
  // stream took fewer bytes or text is null.
  virtual bool write(const Ref<String>& text) = 0;
  // "\r\n" in one stream write; true when both bytes were taken.
  virtual bool newline() = 0;
  // write(text) and, only when that succeeded, newline().
  virtual bool writeLine(const Ref<String>& text) = 0;

 protected:
  ~CharWriter() override = default;
};
