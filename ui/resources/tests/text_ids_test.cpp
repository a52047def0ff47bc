// The text-id header and the language file come from one source; a program that names a text by
// its constant must find that text's section at that position of the file as the program reads
// it (an EmbFile of the data folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basekit/embfile.h"
#include "ui/text_ids.h"

namespace {

// Section names in file order.
std::vector<std::string> sectionNames() {
  std::vector<std::string> names;
  Ref<EmbFile> f = EmbFile::open(S("tarvik.i18n.txt"));
  if (!f) return names;
  std::string text(reinterpret_cast<const char*>(f->data()), f->size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos + 1 && text[pos] == '[' && text[end - 1] == ']')
      names.push_back(text.substr(pos + 1, end - pos - 2));
    pos = end + 1;
  }
  return names;
}

TEST(TextIds, EveryConstantNamesTheSectionAtItsPosition) {
  std::vector<std::string> names = sectionNames();
  ASSERT_EQ(names.size(), TextId::kCount) << "tarvik.i18n.txt missing or out of step";
  struct Case {
    u32 id;
    const char* section;
  } cases[] = {
      {TextId::kFormatGroupSeparator, "t000.format.group_separator"},
      {TextId::kWizardBack, "t001.wizard.back"},
      {TextId::kImageNoFileSystem, "t383.image.no_file_system"},
      {TextId::kImageVolumeDirty, "t527.image.volume_dirty"},
      {TextId::kFormatDecimalSeparator, "t574.format.decimal_separator"},
      {TextId::kScreensSeveralTargets, "t575.screens.several_targets"},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.id, names.size());
    EXPECT_EQ(names[c.id], c.section);
  }
  EXPECT_EQ(TextId::kImageNoFileSystem, 383u);
  EXPECT_EQ(TextId::kImageVolumeDirty, 527u);
  EXPECT_EQ(TextId::kFormatDecimalSeparator, 574u);
}

TEST(TextIds, UnusedPositionsHoldFillerSections) {
  std::vector<std::string> names = sectionNames();
  ASSERT_GT(names.size(), 36u);
  EXPECT_EQ(names[25], "t025.unused");
  EXPECT_EQ(names[36], "t036.unused");
}

}  // namespace
