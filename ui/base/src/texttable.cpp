#include "ui/base/texttable.h"

namespace {

// A value as the language file holds it, between double quotes: the text without its first and
// last character. Shorter values hold no text.
Ref<String> unquoted(const Ref<String>& value) {
  if (value->length() < 2) return S("");
  return value->substring(1, value->length() - 2);
}

}  // namespace

Ref<TextTable> TextTable::create(const Ref<String>& file, const Ref<String>& language) {
  return create(file ? IniFile::create(file) : Ref<IniFile>(), language);
}

Ref<TextTable> TextTable::create(const Ref<IniFile>& file, const Ref<String>& language) {
  Ref<TextTable> t(new (std::nothrow) TextTable());
  if (!t) return nullptr;
  Ref<TVector<Ref<IniSection>>> sections = file ? file->sections() : nullptr;
  if (!sections) return t;
  Ref<String> key = language ? language : S("en");
  Ref<String> empty = S("");
  u32 n = sections->count();
  t->texts_.reserve(n);
  for (u32 i = 0; i < n; ++i) {
    Ref<IniSection> section = sections->get(i);
    Ref<String> value = section ? section->get(key) : nullptr;
    if (!value && section) value = section->get("en");
    t->texts_.push_back(value ? unquoted(value) : empty);
  }
  return t;
}

Ref<String> TextTable::get(u32 id) {
  if (id < texts_.size() && texts_[id]) return texts_[id];
  return S("<undefined>");
}
