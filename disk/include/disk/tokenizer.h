// StringTokenizer: holds the part of a text not yet split off.
#pragma once
#include "basekit/string.h"

class StringTokenizer : public Object {
 public:
  static Ref<StringTokenizer> create(const Ref<String>& text) {
    Ref<StringTokenizer> t = makeRef<StringTokenizer>();
    if (t) t->rest_ = text;
    return t;
  }

  // The text before the first separator; the rest becomes the text after it. Without a
  // separator the whole rest is answered and nothing remains. Null when nothing (or an empty
  // text) remains.
  static Ref<String> next(const Ref<StringTokenizer>& tokenizer, char separator) {
    if (!tokenizer || !tokenizer->rest_ || tokenizer->rest_->length() == 0) return nullptr;
    Ref<String> rest = tokenizer->rest_;
    u32 at = rest->indexOf(separator);
    if (at == 0xFFFFFFFFu) {
      tokenizer->rest_ = nullptr;
      return rest;
    }
    Ref<String> token = rest->substring(0, at);
    tokenizer->rest_ = rest->substring(at + 1);
    return token;
  }

  Ref<String> rest() const { return rest_; }

 private:
  Ref<String> rest_;
};
