/*
 * Writes characters, texts and line ends to an output stream, and reports success only when the
 * stream took the full count of bytes.
 */
#include "textio/charwriter.h"

namespace {

class CharWriterImpl final : public CharWriter {
 public:
  explicit CharWriterImpl(const Ref<OutStrm>& out) : out_(out) {}

  bool write(char c) override { return out_->write(&c, 1) == 1; }

  bool write(const Ref<String>& text) override {
    if (!text) return false;
    u32 len = text->length();
    if (len == 0) return true;
    // String is immutable, so its own bytes serve as the one transfer's buffer.
    return out_->write(text->chars(), len) == len;
  }

  bool newline() override { return out_->write("\r\n", 2) == 2; }

  // Two transfers: a text that is null or cut short fails the line, and no line end is sent.
  bool writeLine(const Ref<String>& text) override { return write(text) && newline(); }

 private:
  const Ref<OutStrm> out_;
};

}  // namespace

Ref<CharWriter> CharWriter::create(const Ref<OutStrm>& out) {
  if (!out) return nullptr;
  return makeRef<CharWriterImpl>(out);
}
