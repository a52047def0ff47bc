/*
 * Reads characters, words and lines from an input stream one byte at a time, and parses words as
 * numbers or booleans. The reader keeps at most one byte of lookahead, filled by peek and used up
 * by the next read. Its public methods take lock_ once and then work through peekLocked and
 * readLocked, because std::mutex must not be locked twice by one thread. The scanner holds no
 * state but the reader, so both can be used in turn on the same input.
 */
#include <mutex>
#include <string>

#include "textio/charreader.h"
#include "textio/strconv.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

class CharReaderImpl final : public CharReader {
 public:
  explicit CharReaderImpl(const Ref<InStrm>& in) : in_(in) {}

  bool peek(char* c) override {
    std::lock_guard<std::mutex> g(lock_);
    return peekLocked(c);
  }

  bool read(char* c) override {
    std::lock_guard<std::mutex> g(lock_);
    return readLocked(c);
  }

  Ref<String> readWord() override {
    std::lock_guard<std::mutex> g(lock_);
    char c = 0;
    do {
      // Null means the input ended before any word began.
      if (!readLocked(&c)) return nullptr;
    } while (isBlank(c));
    // The blank that ends the word is consumed with it, so a following read starts after that
    // blank.
    std::string word(1, c);
    while (readLocked(&c) && !isBlank(c)) word.push_back(c);
    return makeText(word);
  }

  Ref<String> readLine() override {
    std::lock_guard<std::mutex> g(lock_);
    char c = 0;
    // Null is only for input that is already at its end; a last line without a line end is still
    // returned.
    if (!readLocked(&c)) return nullptr;
    std::string line;
    for (;;) {
      if (c == '\r') {
        char next = 0;
        // Peeking first keeps a byte other than '\n' for the next call. A '\n' without a '\r'
        // before it is an ordinary character of the line.
        if (peekLocked(&next) && next == '\n') readLocked(&next);
        break;
      }
      line.push_back(c);
      if (!readLocked(&c)) break;
    }
    return makeText(line);
  }

 private:
  static Ref<String> makeText(const std::string& s) {
    u32 len = s.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(s.size());
    return String::create(s.data(), len);
  }

  // The caller holds lock_. Repeated peeks give the same byte until readLocked takes it.
  bool peekLocked(char* c) {
    if (!lookValid_) {
      if (in_->read(&look_, 1) != 1) return false;
      lookValid_ = true;
    }
    *c = look_;
    return true;
  }

  bool readLocked(char* c) {
    if (lookValid_) {
      *c = look_;
      lookValid_ = false;
      return true;
    }
    return in_->read(c, 1) == 1;
  }

  const Ref<InStrm> in_;
  // Serialises the operations so that threads sharing the reader never lose or double a byte.
  std::mutex lock_;
  bool lookValid_ = false;  // guarded by lock_
  char look_ = 0;           // guarded by lock_
};

class CharScannerImpl final : public CharScanner {
 public:
  explicit CharScannerImpl(const Ref<CharReader>& reader) : reader_(reader) {}

  Ref<String> readWord() override { return reader_->readWord(); }
  bool read(char* c) override { return reader_->read(c); }
  Ref<String> readLine() override { return reader_->readLine(); }

  // The word is consumed even when it is not a number.
  bool readNum(i32* value, u32 base) override {
    Ref<String> w = reader_->readWord();
    return w && StrConv::num(w, value, base);
  }
  bool readNum(u32* value, u32 base) override {
    Ref<String> w = reader_->readWord();
    return w && StrConv::num(w, value, base);
  }
  bool readNum(i32* value) override {
    Ref<String> w = reader_->readWord();
    return w && StrConv::num(w, value);
  }
  bool readNum(u32* value) override {
    Ref<String> w = reader_->readWord();
    return w && StrConv::num(w, value);
  }

  bool readBool(bool* value) override {
    Ref<String> w = reader_->readWord();
    // Checked after the read, so a word is consumed in any case; *value changes only on success.
    if (!w || !value) return false;
    if (w->equalsIgnoreCase("true")) {
      *value = true;
      return true;
    }
    if (w->equalsIgnoreCase("false")) {
      *value = false;
      return true;
    }
    return false;
  }

 private:
  const Ref<CharReader> reader_;
};

}  // namespace

Ref<CharReader> CharReader::create(const Ref<InStrm>& in) {
  if (!in) return nullptr;
  return makeRef<CharReaderImpl>(in);
}

Ref<CharScanner> CharScanner::create(const Ref<CharReader>& reader) {
  if (!reader) return nullptr;
  return makeRef<CharScannerImpl>(reader);
}
