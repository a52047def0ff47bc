/*
 * Pins down the values that fresh backup and restore settings start with, and checks that what a
 * setter is given comes back from its getter. The switches of the backup settings are driven
 * through a table of member pointers, the other values one by one. Strings and lists are compared
 * by pointer, so the very object handed in must come back, not an equal one.
 */
#include <gtest/gtest.h>

#include "engine/imaging/settings.h"

namespace {

TEST(BackupSettings, FreshObjectCarriesTheDefaults) {
  Ref<BackupSettings> s = BackupSettings::create();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->getVerify());
  EXPECT_EQ(s->getBufferSize(), 0x20000u);
  EXPECT_FALSE(s->getRawImage());
  EXPECT_FALSE(s->getCompress());
  EXPECT_FALSE(s->getRetryBadBlocks());
  EXPECT_TRUE(s->getOverlapIo());
  EXPECT_TRUE(s->getUsedAreasOnly());
  EXPECT_TRUE(s->getCopyInterPartition());
  EXPECT_FALSE(s->getKeepSwapFiles());
  EXPECT_FALSE(s->getNote());
  ASSERT_TRUE(s->getName());
  const char* prefix = "Tarvik Backup ";
  // The prefix has 14 characters, so a longer name proves that at least one digit follows; the
  // loop below checks that nothing but digits does.
  ASSERT_GT(s->getName()->length(), 14u);
  EXPECT_TRUE(s->getName()->substring(0, 14)->equals(prefix));
  for (u32 i = 14; i < s->getName()->length(); ++i) {
    char c = s->getName()->charAt(i);
    EXPECT_TRUE(c >= '0' && c <= '9') << s->getName()->chars();
  }
}

TEST(BackupSettings, EverySetterIsReadBackByItsGetter) {
  Ref<BackupSettings> s = BackupSettings::create();
  ASSERT_TRUE(s);
  struct Flag {
    void (BackupSettings::*set)(bool);
    bool (BackupSettings::*get)();
  };
  const Flag flags[] = {
      {&BackupSettings::setVerify, &BackupSettings::getVerify},
      {&BackupSettings::setRawImage, &BackupSettings::getRawImage},
      {&BackupSettings::setCompress, &BackupSettings::getCompress},
      {&BackupSettings::setRetryBadBlocks, &BackupSettings::getRetryBadBlocks},
      {&BackupSettings::setOverlapIo, &BackupSettings::getOverlapIo},
      {&BackupSettings::setUsedAreasOnly, &BackupSettings::getUsedAreasOnly},
      {&BackupSettings::setCopyInterPartition, &BackupSettings::getCopyInterPartition},
      {&BackupSettings::setKeepSwapFiles, &BackupSettings::getKeepSwapFiles},
  };
  for (const Flag& f : flags) {
    // Flipping whatever value is there tests switches that start on as well as those that start
    // off, and putting it back covers the other direction.
    bool before = ((*s).*f.get)();
    ((*s).*f.set)(!before);
    EXPECT_EQ(((*s).*f.get)(), !before);
    ((*s).*f.set)(before);
    EXPECT_EQ(((*s).*f.get)(), before);
  }
  // The size is stored as given, with no rounding or clamping, even for 0 and the largest u32.
  for (u32 size : {0u, 1u, 0x10000u, 0xFFFFFFFFu}) {
    s->setBufferSize(size);
    EXPECT_EQ(s->getBufferSize(), size);
  }
  // The name is kept as it is, including characters that Windows does not allow in file names.
  Ref<String> name = String::create("any text: <>|?*");
  s->setName(name);
  EXPECT_EQ(s->getName().get(), name.get());
  Ref<String> note = String::create("a note");
  s->setNote(note);
  EXPECT_EQ(s->getNote().get(), note.get());
  // Null is taken as a value too: it removes the name and does not bring the default back.
  s->setName(nullptr);
  EXPECT_FALSE(s->getName());
}

TEST(RestoreSettings, FreshObjectCarriesTheDefaults) {
  Ref<RestoreSettings> s = RestoreSettings::create();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->getWriteErrorLimit(), -1);
  EXPECT_FALSE(s->getAreas());
  EXPECT_FALSE(s->getNote());
  EXPECT_FALSE(s->getVerify());
  EXPECT_EQ(s->getBufferSize(), 0x20000u);
  EXPECT_TRUE(s->getOverlapIo());
  ASSERT_TRUE(s->getName());
  EXPECT_TRUE(s->getName()->substring(0, 14)->equals("Tarvik Backup "));
}

TEST(RestoreSettings, EverySetterIsReadBackByItsGetter) {
  Ref<RestoreSettings> s = RestoreSettings::create();
  ASSERT_TRUE(s);
  s->setVerify(true);
  EXPECT_TRUE(s->getVerify());
  s->setOverlapIo(false);
  EXPECT_FALSE(s->getOverlapIo());
  s->setBufferSize(0x8000);
  EXPECT_EQ(s->getBufferSize(), 0x8000u);
  // The limit is signed: -1 is the default, and the last value is the largest an i32 can hold.
  for (i32 limit : {-1, 0, 7, 0x7FFFFFFF}) {
    s->setWriteErrorLimit(limit);
    EXPECT_EQ(s->getWriteErrorLimit(), limit);
  }
  Ref<TList<AreaInfo>> areas = TList<AreaInfo>::create();
  ASSERT_TRUE(areas);
  s->setAreas(areas);
  EXPECT_EQ(s->getAreas().get(), areas.get());
  Ref<String> name = String::create("Monday");
  s->setName(name);
  EXPECT_EQ(s->getName().get(), name.get());
  // Null takes the list away again, back to the fresh state.
  s->setAreas(nullptr);
  EXPECT_FALSE(s->getAreas());
}

}  // namespace
