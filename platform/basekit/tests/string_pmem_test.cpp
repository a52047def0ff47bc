/*
 * Covers the basic value and resource types: texts, their stream form, shared memory, the system
 * calls and embedded files. Creating or opening something that cannot be had gives a null
 * reference, which is what most of the refusal checks look for. The hosted flag and the command
 * counter belong to the whole process, so the Sys test sets the one and compares the other with an
 * earlier reading.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "basekit/basekit.h"

TEST(String, OperationsMakeNewTexts) {
  Ref<String> s = String::create("Hello");
  EXPECT_EQ(s->length(), 5u);
  EXPECT_EQ(s->charAt(1), 'e');
  // Reading past the end gives a zero character instead of failing.
  EXPECT_EQ(s->charAt(9), '\0');
  // The 3 is not an exclusive end, which would give "el".
  EXPECT_TRUE(s->substring(1, 3)->equals("ell"));
  EXPECT_TRUE(s->substring(4)->equals("o"));
  EXPECT_TRUE(s->substring(9)->equals(""));
  EXPECT_TRUE(s->append(S(" World"))->equals("Hello World"));
  EXPECT_TRUE(s->upper()->equals("HELLO"));
  EXPECT_TRUE(s->lower()->equals("hello"));
  // None of the calls above changed s itself.
  EXPECT_TRUE(s->equals("Hello"));
  EXPECT_EQ(s->compareIgnoreCase(*S("hELLO")), 0);
  EXPECT_LT(S("abc")->compare(*S("abd")), 0);
  EXPECT_LT(S("ab")->compare(*S("abc")), 0);
  EXPECT_FALSE(String::create(nullptr));
}

TEST(String, CaseMappingIsAsciiOnly) {
  const char raw[] = {'\xE4', 'a', '\0'};
  // A Latin-1 mapping would turn 0xE4 into 0xC4. The cast is needed because a signed char would
  // hold -28 and not equal 0xE4.
  EXPECT_EQ(static_cast<u8>(String::create(raw)->upper()->charAt(0)), 0xE4);
}

TEST(String, StreamFormRoundTripsAndRefusesTruncation) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  ASSERT_TRUE(S("abc")->write(*out));
  std::vector<u8> b = out->bytes();
  // Three characters and four more bytes.
  ASSERT_EQ(b.size(), 7u);
  Ref<MemInStrm> in = MemInStrm::create(b.data(), 7);
  EXPECT_TRUE(String::create(*in)->equals("abc"));
  Ref<MemInStrm> cut = MemInStrm::create(b.data(), 6);
  EXPECT_FALSE(String::create(*cut));
  // Read as a little-endian length this is 0x7FFFFFFF, with no text behind it.
  u8 huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  Ref<MemInStrm> h = MemInStrm::create(huge, 4);
  EXPECT_FALSE(String::create(*h));
}

TEST(PMem, AbsurdSizesGiveNull) {
  EXPECT_FALSE(PMem::create(0));
  // Rounded up to 4096-byte pages in 32 bits, this size would wrap to 0.
  EXPECT_FALSE(PMem::create(0xFFFFFFFFu));
  EXPECT_FALSE(PMem::open(0));
  EXPECT_FALSE(PMem::open(0x12345678));
}

TEST(PMem, OpenByHandleSharesTheBytes) {
  Ref<PMem> a = PMem::create(10000);
  ASSERT_TRUE(a);
  // The size stays as requested, though 10000 is not a whole number of pages.
  EXPECT_EQ(a->size(), 10000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->address()) % 4096, 0u);
  EXPECT_EQ(a->address()[9999], 0);
  Ref<PMem> b = PMem::open(a->handle());
  ASSERT_TRUE(b);
  std::memcpy(a->address(), "shared", 6);
  EXPECT_EQ(std::memcmp(b->address(), "shared", 6), 0);
  // Saved first, because a is about to go and the handle is tried again afterwards.
  u32 h = a->handle();
  a = nullptr;
  EXPECT_EQ(std::memcmp(b->address(), "shared", 6), 0);  // still mapped
  EXPECT_FALSE(PMem::open(h));                            // but no longer openable
}

TEST(Sys, InfoAndCommandNeverAct) {
  Sys::setHostedForTest(true);
  EXPECT_EQ(Sys::info(40), 1u);
  Sys::setHostedForTest(false);
  EXPECT_EQ(Sys::info(40), 0u);
  EXPECT_EQ(Sys::info(6), 1000u);
  u32 before = Sys::commandCountForTest();
  EXPECT_EQ(Sys::command(0x8002), 0u);
  EXPECT_EQ(Sys::commandCountForTest(), before + 1);
  EXPECT_EQ(Sys::lastCommandForTest(), 0x8002u);
}

TEST(EmbFile, FlatNamesOnly) {
  EXPECT_FALSE(EmbFile::open(S("../etc/passwd")));
  EXPECT_FALSE(EmbFile::open(S("a/b")));
  EXPECT_FALSE(EmbFile::open(S("a\\b")));
  EXPECT_FALSE(EmbFile::open(S("")));
  EXPECT_FALSE(EmbFile::open(S("no-such-file")));
}
