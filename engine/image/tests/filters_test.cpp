/*
 * Tests the locking and end-of-data rules of the two filter bases, and the descriptor bytes of the
 * Zlib filter factory. BytesIn and BytesOut supply only the Impl hooks over byte vectors, so the
 * checks and warnings come from the base classes. A buffer lent by getData or getBuffer keeps the
 * filter locked until consume or commit; in between, other transfers are refused with a warning.
 * The last test sends a whole header through such a writer, where a write of length 0 would end
 * the data.
 */
#include "engine/image/filters.h"
#include "engine/image/imageheader.h"
#include "testutil.h"

namespace {

// A reader over fixed bytes that lends them all at once.
class BytesIn : public InFilterBase {
 public:
  explicit BytesIn(Bytes b) : data(std::move(b)) { view = MemInStream::create(); }
  Ref<MemInStream> getDataImpl(u32) override {
    // The requested size is ignored: everything from pos on is lent, and pos moves only in
    // consumeImpl. The one view is set anew on each call, so a reference kept from an earlier call
    // shows the new range too.
    view->set(data.data() + pos, static_cast<u32>(data.size() - pos));
    return view;
  }
  void consumeImpl(u32 n) override { pos += n; }
  Bytes data;
  size_t pos = 0;
  Ref<MemInStream> view;
};

// A writer with a buffer of 8 bytes that passes what is committed on to a byte vector.
class BytesOut : public OutFilterBase {
 public:
  BytesOut() { buf = MemOutStream::create(8); }
  Ref<MemOutStream> getBufferImpl() override {
    // The same 8 bytes are used again each time; commitImpl copies from the buffer's start, so new
    // data must begin there.
    buf->rewind();
    return buf;
  }
  u32 commitImpl(u32 n) override {
    data.insert(data.end(), buf->address(), buf->address() + n);
    return n;
  }
  void eofImpl() override { ++eofs; }
  Ref<MemOutStream> buf;
  Bytes data;
  u32 eofs = 0;
};

}  // namespace

TEST(InFilterBase, LockProtocol) {
  Ref<BytesIn> in(new BytesIn({1, 2, 3, 4, 5}));
  LogCapture log;
  Ref<MemInStream> d = in->getData(0xFFFFFFFFu);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->remaining(), 5u);
  EXPECT_FALSE(in->getData(1));
  EXPECT_TRUE(log.has("WARNING Call to InFilterBase::getData while locked!"));
  u8 b[8];
  EXPECT_EQ(in->read(b, 8), 0u);
  EXPECT_TRUE(log.has("WARNING Call to InFilterBase::read while locked!"));
  in->consume(0);  // unlocks, drops nothing
  EXPECT_FALSE(in->locked());
  EXPECT_EQ(in->read(b, 2), 2u);
  EXPECT_EQ(b[0], 1);
  in->consume(1);
  EXPECT_TRUE(log.has("WARNING Call to InFilterBase::consume while not locked"));
  // The reads gave 1 and 2, and the refused consume(1) dropped nothing, so 3, 4 and 5 are left.
  EXPECT_EQ(in->read(b, 8), 3u);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(in->read(b, 8), 0u);
}

TEST(OutFilterBase, LockProtocolAndEndOfData) {
  Ref<BytesOut> out(new BytesOut());
  LogCapture log;
  const u8 src[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(out->write(src, 20), 8u);  // one buffer's worth
  EXPECT_EQ(out->write(src, 0), 0u);   // length 0 ends the data
  EXPECT_EQ(out->eofs, 1u);
  Ref<MemOutStream> b = out->getBuffer();
  ASSERT_TRUE(b);
  EXPECT_FALSE(out->getBuffer());
  // Exactly one line shows that the write, the end of data and the first getBuffer logged nothing.
  EXPECT_TRUE(log.lines().size() == 1 &&
              log.lines()[0].rfind("WARNING Call to OutFilterBase::getBuffer while locked: ", 0) == 0);
  EXPECT_EQ(out->write(src, 4), 0u);
  EXPECT_TRUE(log.has("WARNING Call to OutFilterBase::write while locked!"));
  out->eof();
  EXPECT_TRUE(log.has("WARNING Call to eof OutFilterBase::eof while locked!"));
  EXPECT_EQ(out->eofs, 1u);
  b->write(src + 8, 3);
  EXPECT_EQ(out->commit(3), 3u);
  EXPECT_EQ(out->commit(1), 0u);
  EXPECT_TRUE(log.has("WARNING Call to OutFilterBase::commit while not locked"));
  // Eight bytes from the first write and three committed ones, src[8] to src[10]; the refused
  // write and commit added none.
  EXPECT_EQ(out->data, Bytes(src, src + 11));
  out->eof();
  EXPECT_EQ(out->eofs, 2u);
}

TEST(ZlibFilterFactory, DescriptorIsTheTagAndTheFilterIsNotAvailable) {
  Ref<ZlibFilterFactory> z = ZlibFilterFactory::create();
  Ref<MemOutStrm> out = MemOutStrm::create();
  ASSERT_TRUE(z->write(out));
  EXPECT_EQ(out->bytes(), Bytes({0x5A, 0x6C, 0x69, 0x62}));
  EXPECT_EQ(z->descriptorSize(), 4u);
  Ref<MemInStrm> in = MemInStrm::create("abc", 3);
  EXPECT_TRUE(z->read(in));
  EXPECT_EQ(in->remaining(), 3u);  // reads nothing
  LogCapture log;
  EXPECT_FALSE(z->create(Ref<InStrm>(in)));
  EXPECT_TRUE(log.has("ERROR ZLib support disabled"));
  // In a descriptor: {4101, 4, "Zlib"}.
  Ref<StreamDescriptor> d = StreamDescriptor::create(S("A"));
  // A true flag would add an empty record of its own; without it the filter record stands directly
  // before the end record.
  d->flag = false;
  d->addFilter(z);
  Ref<MemOutStrm> o = MemOutStrm::create();
  ASSERT_TRUE(d->write(o));
  Bytes b = o->bytes();
  const Bytes tail = {0x05, 0x10, 0, 0, 0x04, 0, 0, 0, 0x5A, 0x6C, 0x69, 0x62,
                      0x08, 0x10, 0, 0, 0x00, 0, 0, 0};
  ASSERT_GE(b.size(), tail.size());
  EXPECT_EQ(Bytes(b.end() - static_cast<std::ptrdiff_t>(tail.size()), b.end()), tail);
}

// A header written through a filter stream never ends the stream by accident: records without
// data (an empty comment, the stream and end markers) issue no write of length 0.
TEST(OutFilterBase, HeaderWritesIssueNoWriteOfLengthZero) {
  Ref<ImageHeader> h = ImageHeader::create(S("x.img"), S("Tarvik"), S(""));
  Ref<StreamDescriptor> d = StreamDescriptor::create(S("1F"));
  d->flag = true;
  h->addStream(d);
  Ref<BytesOut> out(new BytesOut());
  ASSERT_TRUE(h->write(out));
  EXPECT_EQ(out->eofs, 0u);
  Ref<MemOutStrm> plain = MemOutStrm::create();
  ASSERT_TRUE(h->write(plain));
  EXPECT_EQ(out->data, plain->bytes());
}
