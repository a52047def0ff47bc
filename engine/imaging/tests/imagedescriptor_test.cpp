/*
 * Checks that a descriptor built over an image header and the copy made from that descriptor give
 * the same answers. A table of stream lists is turned into headers by header(), each header into a
 * live descriptor and that into a copy, and both pass the same expectations. A second test changes
 * the header after copying, to show that the copy holds its own values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/imaging/imagedescriptor.h"

namespace {

// Sits in front of the zlib filter on each stream, so the compression answer has to look past the
// first filter. create() gives null: streams built with it serve for questions to the header, not
// for reading data.
class OtherFilter : public Object, public virtual FilterFactory {
 public:
  Ref<InStrm> create(const Ref<InStrm>&) override { return nullptr; }
  u32 tag() override { return 0x656E6F4Eu; }
};

// highest counts from start, not from the beginning of the disk: start 63 with highest 99 ends at
// block 162.
struct S {
  u32 type;
  u64 start, highest, blocks, length;
  bool zlib = false;
  bool flag = false;
};

Ref<ImageHeader> header(const std::vector<S>& streams) {
  Ref<ImageHeader> h = ImageHeader::create(String::create("Weekly"), String::create("t"),
                                           String::create(""));
  EXPECT_TRUE(h);
  h->setDate(21, 12, 2026, 22, 5, 59);
  for (const S& s : streams) {
    Ref<StreamDescriptor> d = StreamDescriptor::create(String::create("1A2B3C4D"));
    d->streamType = s.type;
    d->start = s.start;
    d->highestBlock = s.highest;
    d->blockCount = s.blocks;
    d->length = s.length;
    d->flag = s.flag;
    d->addFilter(makeRef<OtherFilter>());
    if (s.zlib) d->addFilter(ZlibFilterFactory::create());
    h->addStream(d);
  }
  return h;
}

// size1 is what diskSize(1) must give, size2 what modes 0 and 2 must give. For start 63 and
// highest 99 mode 1 gives 63 + 99 + 1 = 163, the others 99. In the last row the total stays at all
// ones, where a plain sum with 5 would wrap to 4.
struct Case {
  const char* what;
  std::vector<S> streams;
  u32 kind;
  bool compressed, complete, raw, flagged;
  u64 total, size1, size2;
};

TEST(ImageDescriptor, AnswersFromTheHeaderAndTheCopyAnswersTheSame) {
  const Case cases[] = {
      {"no stream", {}, 0, false, true, false, false, 0, 1, 0},
      {"one partition", {{1, 63, 99, 100, 5000}}, 2, false, true, false, false, 5000, 163, 99},
      {"partition and more",
       {{0, 0, 62, 63, 100}, {1, 63, 99, 50, 200}},
       1, false, false, false, false, 300, 163, 99},
      {"zlib on first stream only", {{1, 0, 9, 10, 1, true}, {2, 10, 9, 10, 1}},
       1, false, true, false, false, 2, 20, 9},
      {"zlib on a later stream", {{0, 0, 9, 10, 1}, {1, 10, 9, 10, 1, true, true}},
       1, true, true, false, true, 2, 20, 9},
      {"raw image", {{4, 0, 999, 1000, 7}}, 0, false, true, true, false, 7, 1000, 0},
      {"all ones never wraps",
       {{1, ~u64{0} - 1, ~u64{0}, ~u64{0}, ~u64{0}}, {2, 0, 0, 1, 5}},
       1, false, false, false, false, ~u64{0}, ~u64{0}, ~u64{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<HeaderImageDescriptor> live = HeaderImageDescriptor::create(header(c.streams));
    ASSERT_TRUE(live);
    Ref<ImageDescriptorCopy> copy = ImageDescriptorCopy::create(live);
    ASSERT_TRUE(copy);
    for (ImageDescriptor* d : {static_cast<ImageDescriptor*>(live.get()),
                               static_cast<ImageDescriptor*>(copy.get())}) {
      EXPECT_TRUE(d->name()->equals("Weekly"));
      EXPECT_EQ(d->sourceKind(), c.kind);
      EXPECT_EQ(d->isCompressed(), c.compressed);
      EXPECT_EQ(d->isComplete(), c.complete);
      EXPECT_EQ(d->isRawImage(), c.raw);
      EXPECT_EQ(d->hasFlaggedStream(), c.flagged);
      EXPECT_EQ(d->totalSize(), c.total);
      EXPECT_EQ(d->diskSize(1), c.size1);
      u32 date[6] = {};
      d->date(date);
      const u32 want[6] = {21, 12, 2026, 22, 5, 59};
      for (u32 i = 0; i < 6; ++i) EXPECT_EQ(date[i], want[i]);
      // A null array must be accepted without a crash.
      d->date(nullptr);
      // The 7s show that getSizes sets its outputs to 0 even when it returns false because no
      // sizes were set.
      u64 a = 7, b = 7, cc = 7;
      EXPECT_FALSE(d->getSizes(&a, &b, &cc));
      EXPECT_EQ(a + b + cc, 0u);
    }
    EXPECT_EQ(live->diskSize(0), c.size2);
    EXPECT_EQ(live->diskSize(2), c.size2);
    // The copy answers what the descriptor it copies answers, for every mode.
    EXPECT_EQ(copy->diskSize(2), c.size2);
    EXPECT_EQ(copy->diskSize(0), c.size2);
    EXPECT_EQ(copy->diskSize(1), c.size1);
  }
}

TEST(ImageDescriptor, CopyKeepsSizesAndItsOwnName) {
  Ref<ImageHeader> h = header({{1, 63, 99, 100, 5000}});
  Ref<HeaderImageDescriptor> live = HeaderImageDescriptor::create(h);
  ASSERT_TRUE(live);
  live->setSizes(100, ~u64{0}, ~u64{0});
  Ref<ImageDescriptorCopy> copy = ImageDescriptorCopy::create(live);
  ASSERT_TRUE(copy);
  h->streams.clear();  // the copy never looks at the image again
  h->name = String::create("Other");
  u64 a = 0, b = 0, c = 0;
  EXPECT_TRUE(copy->getSizes(&a, &b, &c));
  EXPECT_EQ(a, 100u);
  EXPECT_EQ(b, ~u64{0});
  EXPECT_EQ(c, ~u64{0});
  EXPECT_TRUE(copy->getSizes(nullptr, nullptr, nullptr));
  EXPECT_EQ(copy->sourceKind(), 2u);
  EXPECT_TRUE(copy->name()->equals("Weekly"));
  copy->setName(String::create("Weekly (2)"));
  EXPECT_TRUE(copy->name()->equals("Weekly (2)"));
  EXPECT_FALSE(HeaderImageDescriptor::create(nullptr));
  EXPECT_FALSE(ImageDescriptorCopy::create(nullptr));
}

}  // namespace
