/*
 * Turns INI text into sections with lists of keys and values, in one pass. IniFile::create fetches
 * the bytes from the boot image and hands them to parse, which cuts them into lines, remembers the
 * current section and adds each pair to it. IniSection::get searches those lists from the front.
 * Keys and values are added together, so an index means the same pair in both lists.
 */
#include "lib/cfgfile/inifile.h"

#include <cstring>
#include <string>

#include "basekit/embfile.h"
#include "basekit/sys.h"

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows the range from b up to e by moving both pointers; no text is copied. A range of blanks
// ends with b == e, which parse takes as empty.
void trim(const char*& b, const char*& e) {
  while (b < e && isBlank(*b)) ++b;
  while (e > b && isBlank(e[-1])) --e;
}

void report(u32 line, const char* what) {
  Debug::out((std::string("ini line ") + std::to_string(line) + ": " + what + "\n").c_str());
}

// The length is compared first, so memcmp stays inside both texts and "de" does not match "den".
bool sameKey(const String& a, const char* k, u32 len) {
  return a.length() == len && std::memcmp(a.chars(), k, len) == 0;
}
}  // namespace

Ref<String> IniSection::get(const char* key) const {
  if (!key) return nullptr;
  u32 len = static_cast<u32>(std::strlen(key));
  for (size_t i = 0; i < keys_.size(); ++i)
    if (sameKey(*keys_[i], key, len)) return values_[i];
  return nullptr;
}

Ref<String> IniSection::get(const Ref<String>& key) const {
  if (!key) return nullptr;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (sameKey(*keys_[i], key->chars(), key->length())) return values_[i];
  return nullptr;
}

Ref<IniFile> IniFile::parse(const char* text, u32 len) {
  Ref<IniFile> f(new (std::nothrow) IniFile());
  if (!f) return nullptr;
  f->sections_ = TVector<Ref<IniSection>>::create();
  if (!f->sections_) return nullptr;
  // The section list exists by now, so null text gives a usable file without sections.
  if (!text) return f;
  const char* p = text;
  const char* end = text + len;
  if (len >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  Ref<IniSection> cur;
  u32 lineNo = 0;
  while (p < end) {
    const char* b = p;
    while (p < end && *p != '\n' && *p != '\r') ++p;
    const char* e = p;
    if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n') ++p;  // CR LF is one line end
    // Without this step the loop would stand on the same line end for ever.
    if (p < end) ++p;
    ++lineNo;
    trim(b, e);
    if (b == e || *b == ';' || *b == '#') continue;
    if (*b == '[') {
      const char* close = static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)));
      // A broken header leaves cur as it was, so the keys below it go to the section before.
      if (!close) {
        report(lineNo, "section without \"]\"");
        continue;
      }
      const char* nb = b + 1;
      const char* ne = close;
      trim(nb, ne);
      Ref<IniSection> s(new (std::nothrow) IniSection());
      if (!s) return nullptr;
      s->name_ = String::create(nb, static_cast<u32>(ne - nb));
      f->sections_->append(s);
      cur = s;
      continue;
    }
    // The first "=" divides the line: "eq = a=b" gives the key "eq" and the value "a=b".
    const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
    if (!eq) {
      report(lineNo, "neither a section nor a key");
      continue;
    }
    if (!cur) {
      report(lineNo, "key before the first section");
      continue;
    }
    const char* kb = b;
    const char* ke = eq;
    const char* vb = eq + 1;
    const char* ve = e;
    trim(kb, ke);
    trim(vb, ve);
    if (kb == ke) {
      report(lineNo, "empty key");
      continue;
    }
    Ref<String> key = String::create(kb, static_cast<u32>(ke - kb));
    Ref<String> value = String::create(vb, static_cast<u32>(ve - vb));
    if (!key || !value) return nullptr;
    if (cur->get(key)) continue;  // the first value of a key counts
    cur->keys_.push_back(key);
    cur->values_.push_back(value);
  }
  return f;
}

Ref<IniFile> IniFile::create(const Ref<String>& file) {
  if (!file) return nullptr;
  // Cuts the five characters of "/emb/"; other names are used as they stand.
  Ref<String> n = file->startsWith("/emb/") ? file->substring(5) : file;
  Ref<EmbFile> e = n ? EmbFile::open(n) : nullptr;
  if (!e) return nullptr;
  return parse(reinterpret_cast<const char*>(e->data()), e->size());
}
