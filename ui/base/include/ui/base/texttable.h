// The language text table: every text the program shows the user is a numeric id into one table,
// read at start-up from the language file "tarvik.i18n.txt" for the user-interface language.
// The id of a text is the position of its section in the file, counted from 0; the section's
// name plays no part. The ids have symbolic names in ui/text_ids.h (TextId::...).
//
// Threads: a table does not change once made; any thread may read it.
#pragma once
#include <vector>

#include "basekit/string.h"
#include "lib/cfgfile/inifile.h"

class TextSource : public virtual RefCount {
 public:
  virtual Ref<String> get(u32 id) = 0;

 protected:
  ~TextSource() override = default;
};

class TextTable : public Object, public virtual TextSource {
 public:
  // The table of the file (a file of the boot image) for the language ("de", "en", "it", "pt",
  // "pl"; null is taken as "en"): each section's value of the language's key without its first and last character (the
  // quotes), else the "en" value so, else an empty text. A missing or unreadable file gives an
  // empty table. Null only without memory.
  static Ref<TextTable> create(const Ref<String>& file, const Ref<String>& language);
  // The same from a parsed file (null: the empty table).
  static Ref<TextTable> create(const Ref<IniFile>& file, const Ref<String>& language);
  // A new reference to text id; "<undefined>" when id is not below count.
  Ref<String> get(u32 id) override;
  u32 count() const { return static_cast<u32>(texts_.size()); }

 private:
  TextTable() = default;
  std::vector<Ref<String>> texts_;
};
