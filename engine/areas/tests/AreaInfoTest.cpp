/*
 * Pins down how AreaInfo behaves as a value: what copies share, what equality looks at, and how
 * TList uses both. sample() builds a fully filled record around two String objects supplied by the
 * test, which lets a test decide whether two records share their names or merely have the same
 * text. The later tests put such records into a list, where searching and removing depend on the
 * record's own equality.
 */
#include <gtest/gtest.h>

#include "engine/areas/AreaInfo.h"

namespace {

// Every field gets a value other than its default, so a field lost in copying shows up in a
// comparison; the tag, which equality ignores, has to be checked separately.
AreaInfo sample(const Ref<String>& name, const Ref<String>& fs) {
  AreaInfo a;
  a.currentSize = 2048;
  a.minimumSize = 100;
  a.maximumSize = 4096;
  a.hardMaximumSize = 8192;
  a.name = name;
  a.serial.append(0x12);
  a.serial.append(0x34);
  a.flags = AreaInfo::kFlagActive;
  a.fileSystemName = fs;
  a.tag = 2048;
  a.targetSizes.append(3000);
  a.targetSizes.append(5000);
  a.type = kAreaDataPartition;
  return a;
}

TEST(AreaInfo, CopiesShareReferencesAndOwnTheirArrays) {
  Ref<String> label = S("DATA"), fs = S("FAT32");
  AreaInfo a = sample(label, fs);
  AreaInfo b(a);
  EXPECT_TRUE(b == a);
  EXPECT_EQ(b.name.get(), label.get());
  EXPECT_EQ(b.fileSystemName.get(), fs.get());
  ASSERT_EQ(b.serial.count(), 2u);
  // Different buffers mean that each record owns its array, so the write to b below cannot reach
  // a, whose first target stays 3000.
  EXPECT_NE(b.serial.data(), a.serial.data());
  EXPECT_NE(b.targetSizes.data(), a.targetSizes.data());
  b.targetSizes.at(0) = 1;
  EXPECT_EQ(a.targetSizes.at(0), 3000u);
  EXPECT_FALSE(b == a);

  AreaInfo c;
  c = a;
  EXPECT_TRUE(c == a);
  EXPECT_EQ(c.tag, 2048u);
  const AreaInfo& alias = c;
  // Goes through the early return of operator=; the target count afterwards shows that the arrays
  // were not emptied on the way.
  c = alias;  // assigning a record to itself keeps it whole
  EXPECT_TRUE(c == a);
  EXPECT_EQ(c.targetSizes.count(), 2u);
}

TEST(AreaInfo, TagTakesNoPartInEquality) {
  Ref<String> label = S("DATA"), fs = S("NTFS");
  AreaInfo a = sample(label, fs), b = sample(label, fs);
  b.tag = 999999;
  EXPECT_TRUE(a == b);
}

TEST(AreaInfo, NamesCompareAsObjectsNotTexts) {
  Ref<String> fs = S("NTFS");
  // Two calls of S give two String objects with the same text, so these records differ by their
  // label alone.
  AreaInfo a = sample(S("DATA"), fs), b = sample(S("DATA"), fs);
  EXPECT_FALSE(a == b);
  // Taking the label from a removes that difference and leaves the file-system name as the only
  // one.
  AreaInfo c = sample(a.name, S("NTFS"));
  EXPECT_FALSE(a == c);  // same label object, another file-system name object
}

TEST(AreaInfo, EveryOtherFieldTakesPart) {
  Ref<String> label = S("L"), fs = S("F");
  const AreaInfo base = sample(label, fs);
  struct Case {
    const char* what;
    void (*change)(AreaInfo&);
  } cases[] = {
      {"currentSize", [](AreaInfo& a) { a.currentSize++; }},
      {"minimumSize", [](AreaInfo& a) { a.minimumSize++; }},
      {"maximumSize", [](AreaInfo& a) { a.maximumSize++; }},
      {"hardMaximumSize", [](AreaInfo& a) { a.hardMaximumSize++; }},
      {"serial", [](AreaInfo& a) { a.serial.at(1) = 0; }},
      {"serial count", [](AreaInfo& a) { a.serial.append(0); }},
      {"flags", [](AreaInfo& a) { a.flags = 0; }},
      {"targetSizes", [](AreaInfo& a) { a.targetSizes.resize(1); }},
      {"type", [](AreaInfo& a) { a.type = kAreaGap; }},
      {"name", [](AreaInfo& a) { a.name = nullptr; }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case shares both names with base and owns its arrays, so the one change is
    // the only difference and base stays intact for the next round. The file-system name is not
    // among the cases; the test above covers it.
    AreaInfo x = base;
    c.change(x);
    EXPECT_FALSE(x == base) << c.what;
  }
}

TEST(AreaInfo, ListGetBeyondTheEndGivesAnEmptyRecord) {
  Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
  ASSERT_TRUE(list);
  list->append(sample(S("A"), S("FAT16")));
  // The index equals the count, the first one past the end; the result is a default record and not
  // a repeat of the last.
  AreaInfo e = list->get(list->count());
  EXPECT_EQ(e.currentSize, 0u);
  EXPECT_EQ(e.minimumSize, 0u);
  EXPECT_EQ(e.maximumSize, 0u);
  EXPECT_EQ(e.hardMaximumSize, 0u);
  EXPECT_FALSE(e.name);
  EXPECT_FALSE(e.fileSystemName);
  EXPECT_EQ(e.serial.count(), 0u);
  EXPECT_EQ(e.targetSizes.count(), 0u);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.tag, 0u);
  EXPECT_EQ(e.type, 0u);
}

TEST(AreaInfo, ListOperationsUseTheRecordEquality) {
  Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
  ASSERT_TRUE(list);
  Ref<String> label = S("A"), fs = S("ext4");
  AreaInfo a = sample(label, fs);
  list->append(a);
  AreaInfo probe = a;
  // Only the tag differs, so contains still finds the record: a list search cannot tell areas
  // apart by tag.
  probe.tag = 7;
  EXPECT_TRUE(list->contains(probe));
  AreaInfo other = sample(S("A"), fs);
  EXPECT_FALSE(list->contains(other));

  AreaInfo changed = a;
  changed.targetSizes.at(1) = 42;
  list->set(0, changed);
  list->set(5, a);  // beyond the count: ignored
  EXPECT_EQ(list->count(), 1u);
  EXPECT_EQ(list->get(0).targetSizes.at(1), 42u);

  // Growing from 1 to 3 adds default records, which is why the last one has no targets.
  list->resize(3);
  EXPECT_EQ(list->count(), 3u);
  EXPECT_EQ(list->get(2).targetSizes.count(), 0u);
  // Removal goes by equality, not position: the changed record at 0 matches, and the two default
  // records remain.
  list->remove(changed);
  EXPECT_EQ(list->count(), 2u);
  list->resize(0);
  EXPECT_EQ(list->count(), 0u);
}

}  // namespace
