// lib.cfgfile: IniFile, the reader of INI files (the language file "tarvik.i18n.txt").
//
// The rules, which the language table relies on:
// - Sections come in file order, and a section name that repeats starts a section of its own:
//   the position of a section is what counts, not its name.
// - "[name]" starts a section (blanks around the name are dropped, text after "]" is ignored);
//   "key = value" lines belong to the section above them. Lines before the first section, lines
//   without "=" and lines with an empty key are ignored (and reported on the debug output).
// - Blanks and tabs around keys and values are dropped; nothing else is: a value keeps its
//   quotes, and ";" or "#" inside a value is part of it (no inline comments). Only a line whose
//   first non-blank character is ";" or "#" is a comment.
// - Values are bytes as they stand in the file, which is written in the project code page;
//   nothing is converted. Lines end with LF, CR LF or CR; a UTF-8 byte-order mark at the very
//   start is skipped.
// - Keys compare byte for byte; when a section repeats a key, the first value counts.
//
// An IniFile does not change once read; any thread may read it.
#pragma once
#include "basekit/string.h"
#include "disk/containers.h"

class IniSection : public Object {
 public:
  Ref<String> name() const { return name_; }
  // The value of the key, or null when the section has none.
  Ref<String> get(const Ref<String>& key) const;
  Ref<String> get(const char* key) const;
  u32 keyCount() const { return static_cast<u32>(keys_.size()); }
  // The i-th key and value in file order (null past the end).
  Ref<String> key(u32 i) const { return i < keys_.size() ? keys_[i] : nullptr; }
  Ref<String> value(u32 i) const { return i < values_.size() ? values_[i] : nullptr; }

 private:
  friend class IniFile;
  Ref<String> name_;
  std::vector<Ref<String>> keys_;
  std::vector<Ref<String>> values_;
};

class IniFile : public Object {
 public:
  // The file of the boot image ("/emb/NAME" or "NAME"), parsed; null when it is missing.
  static Ref<IniFile> create(const Ref<String>& file);
  // Text in memory, parsed (never null but without memory).
  static Ref<IniFile> parse(const char* text, u32 len);

  // The sections in file order.
  Ref<TVector<Ref<IniSection>>> sections() const { return sections_; }

 private:
  IniFile() = default;
  Ref<TVector<Ref<IniSection>>> sections_;
};
