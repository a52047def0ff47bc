/*
 * Checks how ImageHeader and its stream descriptors are written to bytes and read back, and which
 * inputs the reader refuses. A header is a magic and a version followed by records, each a
 * little-endian tag, a length and that many data bytes; tag 5 opens a stream descriptor and 4104
 * closes it. The helpers build such records by hand, so the reader also meets bytes that the
 * writer did not produce. Other tests write a header, read it into a fresh one and write it again,
 * or cut the input or the output short.
 */
#include <cstring>

#include "engine/image/imageheader.h"
#include "svc/platform/rtc.h"
#include "testutil.h"

using namespace imgfmt;

namespace {

Bytes written(const Ref<Serializable>& s) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  EXPECT_TRUE(s->write(out));
  return out->bytes();
}

Ref<InStrm> input(const Bytes& b) { return MemInStrm::create(b.data(), static_cast<u32>(b.size())); }

void rec(Bytes& b, u32 tag, const Bytes& data) {
  // The length counts the data only, not the 8 bytes of tag and length before it: tag 4096 with
  // "1F" becomes 00 10 00 00, 02 00 00 00, 31 46, ten bytes in all.
  append(b, u32Bytes(tag));
  append(b, u32Bytes(static_cast<u32>(data.size())));
  append(b, data);
}

Bytes u64Bytes(u64 v) {
  Bytes b(8);
  le::put64(b.data(), v);
  return b;
}

// Stops at the terminating zero, which is not copied; a name that holds a zero byte has to be
// given as a byte list instead.
Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }

Bytes fileHead(u32 version = 1) {
  Bytes b = text("IMGC");
  append(b, u32Bytes(version));
  return b;
}

// A descriptor's records as the writer emits them, without its end record.
Bytes descriptorBody(const char* name) {
  // The numbers are those of the golden header: start 63, length 0x1234, three blocks, highest
  // block 102. There is no flag record, which the flag checks in ReaderCases depend on.
  Bytes b;
  rec(b, 4096, text(name));
  rec(b, 4097, u64Bytes(63));
  rec(b, 4098, u64Bytes(0x1234));
  rec(b, 4099, u64Bytes(3));
  rec(b, 4103, u32Bytes(1));
  rec(b, 4100, u64Bytes(102));
  return b;
}

Ref<StreamDescriptor> descriptor(const char* name, u64 start, u32 type, bool flag) {
  Ref<StreamDescriptor> d = StreamDescriptor::create(S(name));
  d->start = start;
  // The fields are derived from start but differ from each other, so that swapped ones show: start
  // 63 gives length 190, block count 70 and highest block 163.
  d->length = start * 3 + 1;
  d->blockCount = start + 7;
  d->streamType = type;
  d->highestBlock = start + 100;
  d->flag = flag;
  return d;
}

}  // namespace

TEST(ImageHeader, GoldenBytesOfASmallHeader) {
  RTC::setForTest(1797882330);  // 2026-12-21 19:45:30 UTC
  Ref<ImageHeader> h = ImageHeader::create(S("A.img"), S("Tarvik"), S(""));
  // The header took its date when it was created, so the clock can go live again at once. Doing it
  // before the first ASSERT keeps the fixed time from reaching later tests when this one stops
  // early.
  RTC::setForTest(RTC::kLive);
  h->addStream(descriptor("1F", 63, 1, true));
  h->stream(0)->length = 0x1234;
  h->stream(0)->blockCount = 3;
  h->stream(0)->highestBlock = 102;
  // Numbers are little-endian: the year 2026 is 0x07EA, stored as EA 07 between month and hour.
  // The stream type (4103) comes before the highest block (4100), so records do not follow the
  // order of their tags.
  const Bytes golden = {
      0x49, 0x4D, 0x47, 0x43, 0x01, 0x00, 0x00, 0x00,                          // "IMGC", 1
      0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'A', '.', 'i', 'm', 'g',  // name
      0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 'T', 'a', 'r', 'v', 'i', 'k',
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // comment ""
      0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 21, 12, 0xEA, 0x07, 19, 45, 30,
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // stream
      0x00, 0x10, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, '1', 'F',
      0x01, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0,
      0x02, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x34, 0x12, 0, 0, 0, 0, 0, 0,
      0x03, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0,
      0x07, 0x10, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0, 0, 0,
      0x04, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x66, 0, 0, 0, 0, 0, 0, 0,
      0x09, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // flag
      0x08, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};                         // end
  EXPECT_EQ(written(h), golden);
  Ref<ImageHeader> back = ImageHeader::create();
  EXPECT_EQ(Bytes(back->date, back->date + 7), Bytes(7, 0));  // no date until one is read
  EXPECT_FALSE(back->name);
  ASSERT_TRUE(back->read(input(golden)));
  EXPECT_TRUE(back->name->equals("A.img"));
  EXPECT_EQ(Bytes(back->date, back->date + 7), Bytes({21, 12, 0xEA, 0x07, 19, 45, 30}));
  EXPECT_EQ(written(back), golden);
}

TEST(ImageHeader, EveryRecordKindReadsBackByteForByte) {
  Ref<ImageHeader> h = ImageHeader::create(S("Backup 1.img"), S("Tarvik"), S("a note"));
  h->setDate(29, 2, 2024, 23, 59, 58);
  h->addStream(descriptor("0", 0, 5, false));
  // With a start of 40 one bits, the length, block count and highest block exceed 32 bits as well,
  // so a field cut to 32 bits on its way would show.
  Ref<StreamDescriptor> z = descriptor("FFFFFFFF", 0xFFFFFFFFFFull, 1, true);
  z->addFilter(ZlibFilterFactory::create());
  h->addStream(z);
  h->addStream(descriptor("ABC.12", 63, 6, false));
  Bytes bytes = written(h);
  LogCapture log;
  Ref<ImageHeader> back = ImageHeader::create();
  ASSERT_TRUE(back->read(input(bytes)));
  EXPECT_TRUE(log.has("INFO ZLib compressed stream"));
  ASSERT_EQ(back->streamCount(), 3u);
  EXPECT_FALSE(back->stream(3));
  for (u32 i = 0; i < 3; ++i) {
    Ref<StreamDescriptor> a = h->stream(i), b = back->stream(i);
    EXPECT_EQ(a->name->compare(*b->name), 0);
    EXPECT_EQ(a->start, b->start);
    EXPECT_EQ(a->length, b->length);
    EXPECT_EQ(a->blockCount, b->blockCount);
    EXPECT_EQ(a->streamType, b->streamType);
    EXPECT_EQ(a->highestBlock, b->highestBlock);
    EXPECT_EQ(a->flag, b->flag);
    // Only the number of filters is compared; their bytes are covered when the header is written
    // again below.
    EXPECT_EQ(a->filters.size(), b->filters.size());
  }
  EXPECT_TRUE(back->comment->equals("a note"));
  EXPECT_EQ(written(back), bytes);
  // Readers find streams by start and type, whatever their position.
  EXPECT_EQ(back->findStream(63, 6), back->stream(2));
  EXPECT_FALSE(back->findStream(63, 1));
  back->removeStream(S("0"));
  EXPECT_EQ(back->streamCount(), 2u);
  // Removing stream 0 moves the later ones down by one, so an index taken before a removal no
  // longer fits.
  EXPECT_EQ(back->findStream(63, 6), back->stream(1));
  back->removeStream(S("nothing"));
  EXPECT_EQ(back->streamCount(), 2u);
}

TEST(ImageHeader, ReaderCases) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
    const char* line;  // expected log line, or null
  };
  Bytes descNoEnd = fileHead();
  rec(descNoEnd, 5, {});
  append(descNoEnd, descriptorBody("1F"));
  Bytes skip300 = fileHead();
  rec(skip300, 5, {});
  append(skip300, descriptorBody("2A"));
  // The reader does not know tag 4102 and has to drop exactly 300 bytes; otherwise it would look
  // for the end record in the wrong place.
  rec(skip300, 4102, Bytes(300, 0x55));
  rec(skip300, 4104, {});
  Bytes name4095 = fileHead();
  rec(name4095, 0, Bytes(4095, 'n'));
  Bytes name4096 = fileHead();
  rec(name4096, 0, Bytes(4096, 'n'));
  Bytes date8 = fileHead();
  rec(date8, 4, Bytes(8, 1));
  Bytes badFilter = fileHead();
  rec(badFilter, 5, {});
  append(badFilter, descriptorBody("1F"));
  // The length of 4 is right, so only comparing the four bytes themselves can refuse this record.
  rec(badFilter, 4101, text("Zlic"));
  Bytes unknownHeaderTag = fileHead();
  rec(unknownHeaderTag, 3, text("xyz"));
  // Reading this comment back proves that the reader went on at the right byte after the unknown
  // record.
  rec(unknownHeaderTag, 2, text("c"));
  std::vector<Case> cases = {
      {"only the file head", fileHead(), true, nullptr},
      {"version 2", fileHead(2), false, "ERROR Wrong image tag/version"},
      {"wrong magic", text("IMGD\x01\x00\x00\x00"), false, "ERROR Wrong image tag/version"},
      {"file shorter than its head", text("IMG"), false, "ERROR Wrong image tag/version"},
      {"name of 4095 bytes", name4095, true, nullptr},
      {"name of 4096 bytes", name4096, false, "ERROR Name too long!"},
      {"date of 8 bytes", date8, false, "ERROR Date has wrong format"},
      {"descriptor without end record", descNoEnd, true, nullptr},
      {"unknown descriptor record of 300 bytes", skip300, true, nullptr},
      {"filter that is not Zlib", badFilter, false, "ERROR Invalid filter descriptor"},
      {"unknown header record", unknownHeaderTag, true, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Ref<ImageHeader> h = ImageHeader::create();
    EXPECT_EQ(h->read(input(c.bytes)), c.ok) << c.what;
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << c.what;
    }
  }
  Ref<ImageHeader> h = ImageHeader::create();
  ASSERT_TRUE(h->read(input(descNoEnd)));
  // Without an end record the flag reads as true. In skip300, which has an end record but no flag
  // record, it reads as false.
  EXPECT_TRUE(h->stream(0)->flag);
  EXPECT_EQ(h->stream(0)->highestBlock, 102u);
  ASSERT_TRUE(h->read(input(skip300)));
  EXPECT_EQ(h->streamCount(), 1u);  // the list is emptied by each read
  EXPECT_FALSE(h->stream(0)->flag);
  ASSERT_TRUE(h->read(input(unknownHeaderTag)));
  EXPECT_TRUE(h->comment->equals("c"));
}

TEST(ImageHeader, DamagedAndUnsafeHeadersAreRefused) {
  struct Case {
    const char* what;
    Bytes tail;  // after the file head
    const char* line;
  };
  auto stream = [](const Bytes& body) {
    Bytes b;
    rec(b, 5, {});
    append(b, body);
    rec(b, 4104, {});
    return b;
  };
  auto named = [&](const Bytes& name) {
    Bytes body;
    rec(body, 4096, name);
    return stream(body);
  };
  auto field = [&](u32 tag, u32 len) {
    Bytes body;
    rec(body, 4096, text("1F"));
    rec(body, tag, Bytes(len, 0));
    return stream(body);
  };
  // The record claims 0xFFFFFFFF bytes and holds none. The expected line is the one about the
  // length, so the limit has to be checked before the data is read.
  Bytes absurdName = u32Bytes(0);
  append(absurdName, u32Bytes(0xFFFFFFFFu));
  // Only 1000 bytes follow a claimed length 16 short of 2^32, so adding a position to it in 32
  // bits could wrap to a small number.
  Bytes absurdSkip;
  rec(absurdSkip, 5, {});
  append(absurdSkip, u32Bytes(4200));
  append(absurdSkip, u32Bytes(0xFFFFFFF0u));
  append(absurdSkip, Bytes(1000, 0));
  Bytes cutLength = u32Bytes(1);
  cutLength.push_back(6);
  Bytes cutText;
  rec(cutText, 1, text("Tarvik"));
  cutText.resize(cutText.size() - 2);
  Bytes cutTag = u32Bytes(1);
  cutTag.resize(3);
  Bytes cutU64 = field(4097, 8);
  // Keeps 30 bytes: the stream record (8), the name record (10), the tag and length of the start
  // record (8) and half of its 8 data bytes.
  cutU64.resize(8 + 10 + 8 + 4);
  Bytes shortFilter;
  {
    Bytes body;
    rec(body, 4096, text("1F"));
    // Built with a length of 2 and two bytes that match the start of the Zlib tag. A reader that
    // took four bytes regardless would run into the end record and get 5A 6C 08 10.
    append(body, u32Bytes(4101));
    append(body, u32Bytes(2));
    append(body, {0x5A, 0x6C});
    shortFilter = stream(body);
  }
  std::vector<Case> cases = {
      {"name record of absurd length", absurdName, "ERROR Name too long!"},
      {"creator of 4096 bytes", [] { Bytes b; rec(b, 1, Bytes(4096, 'c')); return b; }(),
       "ERROR Creator too long!"},
      {"comment of 70000 bytes", [] { Bytes b; rec(b, 2, Bytes(70000, 'c')); return b; }(),
       "ERROR Comment too long!"},
      {"record cut in its length", cutLength, "ERROR Couldn't read size!"},
      {"record cut in its tag", cutTag, "ERROR Truncated record"},
      {"text cut short", cutText, "ERROR Truncated record"},
      {"number cut short", cutU64, "ERROR Truncated record"},
      {"unknown record longer than the file", absurdSkip, "ERROR Wrong format"},
      {"start of 7 bytes", field(4097, 7), "ERROR Start has wrong data size"},
      {"length of 9 bytes", field(4098, 9), "ERROR Length has wrong data size"},
      {"block count of 4 bytes", field(4099, 4), "ERROR blockCount has wrong data size"},
      {"highest block of 0 bytes", field(4100, 0), "ERROR Highest block has wrong data size"},
      {"stream type of 8 bytes", field(4103, 8), "ERROR stream type has wrong data size"},
      {"filter record of 2 bytes", shortFilter, "ERROR Invalid filter descriptor"},
      {"stream name ..", named(text("..")), "ERROR Invalid stream name"},
      {"stream name with /", named(text("1F/2A")), "ERROR Invalid stream name"},
      {"stream name with \\", named(text("..\\1F")), "ERROR Invalid stream name"},
      {"stream name /etc/passwd", named(text("/etc/passwd")), "ERROR Invalid stream name"},
      {"empty stream name", named({}), "ERROR Invalid stream name"},
      {"lower-case stream name", named(text("1f")), "ERROR Invalid stream name"},
      {"stream name of nine digits", named(text("123456789")), "ERROR Invalid stream name"},
      {"stream name with a zero byte", named({'1', 0, 'F'}), "ERROR Invalid stream name"},
      {"piece suffix without digits", named(text("1F.")), "ERROR Invalid stream name"},
      {"descriptor without name", stream({}), "ERROR Stream descriptor without name"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Bytes b = fileHead();
    append(b, c.tail);
    Ref<ImageHeader> h = ImageHeader::create();
    EXPECT_FALSE(h->read(input(b))) << c.what;
    EXPECT_TRUE(log.has(c.line)) << c.what;
  }
}

TEST(ImageHeader, StreamCountIsCapped) {
  Bytes b = fileHead();
  Bytes one;
  rec(one, 5, {});
  rec(one, 4096, text("1"));
  rec(one, 4104, {});
  for (u32 i = 0; i < kMaxStreams; ++i) append(b, one);
  Ref<ImageHeader> h = ImageHeader::create();
  ASSERT_TRUE(h->read(input(b)));
  EXPECT_EQ(h->streamCount(), kMaxStreams);
  append(b, one);
  LogCapture log;
  // Each read empties the list first, so the one added descriptor exceeds the cap, not those left
  // from the read before.
  EXPECT_FALSE(h->read(input(b)));
  EXPECT_TRUE(log.has("ERROR Too many streams"));
}

TEST(ImageHeader, EveryCutOfAHeaderIsHandled) {
  Ref<ImageHeader> h = ImageHeader::create(S("x.img"), S("Tarvik"), S("c"));
  Ref<StreamDescriptor> d = descriptor("7", 1, 1, true);
  d->addFilter(ZlibFilterFactory::create());
  h->addStream(d);
  h->addStream(descriptor("8", 2, 4, false));
  Bytes full = written(h);
  LogCapture log;  // keeps the expected lines out of the test output
  u32 accepted = 0;
  for (size_t n = 0; n < full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    Ref<ImageHeader> back = ImageHeader::create();
    if (back->read(input(cut))) ++accepted;
  }
  // Only cuts at record boundaries read (a file may end after any whole record).
  EXPECT_GT(accepted, 0u);
  // There are 4 header records, 10 for the first stream and 8 for the second. Cuts after the file
  // head or after a whole record, without the full file, thus number 22 at most; accepting cuts
  // inside records would soon pass 40.
  EXPECT_LT(accepted, 40u);
}

TEST(ImageHeader, ShortWritesAreReported) {
  Ref<ImageHeader> h = ImageHeader::create(S("x.img"), S("Tarvik"), S(""));
  h->addStream(descriptor("1", 1, 1, true));
  Bytes full = written(h);
  // The limits stop the output before the first byte, after the magic, after the file head, one
  // byte before the end of the name record (8 + 8 + 5 = 21) and one byte before the end of the
  // header.
  for (u32 limit : {0u, 4u, 8u, 20u, static_cast<u32>(full.size() - 1)}) {
    Ref<MemOutStrm> out = MemOutStrm::create(limit);
    EXPECT_FALSE(h->write(out)) << limit;
  }
  // A limit of exactly the header's size has to succeed, so the failures above come from the
  // missing bytes alone.
  Ref<MemOutStrm> out = MemOutStrm::create(static_cast<u32>(full.size()));
  EXPECT_TRUE(h->write(out));
}

TEST(ImageHeader, StreamFileNamesTheWriterMakes) {
  // Accepted are one to eight upper-case hex digits, optionally with one suffix of a dot and
  // decimal digits, or exactly the word data.
  for (const char* ok : {"0", "1F", "FFFFFFFF", "ABCDEF09", "1F.1", "1F.12", "data"})
    EXPECT_TRUE(isStreamFileName(ok, static_cast<u32>(std::strlen(ok)))) << ok;
  for (const char* bad : {"", ".", "..", "1F/", "a", "1g", "1F.a", "1F..1", "1F.1.2", "-1",
                          "\\1F", "1F ", "123456789", "DATA", "data.1", "datas"})
    EXPECT_FALSE(isStreamFileName(bad, static_cast<u32>(std::strlen(bad)))) << bad;
}
