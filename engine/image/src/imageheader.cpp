/*
 * Writes and reads an image header as a magic and version followed by records, each a 32-bit tag,
 * a 32-bit length and the data. ImageHeader handles the outer records and hands the input to a
 * StreamDescriptor after a stream marker; the descriptor consumes records up to its own end
 * record, and the outer loop goes on from there. Both loops share the small helpers at the top,
 * most of which log the reason for a failure and return false. A failed read leaves the fields
 * already parsed in the object.
 */
#include "engine/image/imageheader.h"

#include "imagelog.h"
#include "svc/platform/rtc.h"

using namespace imgfmt;

namespace {

bool readExact(const Ref<InStrm>& in, void* buf, u32 n) { return readFully(*in, buf, n) == n; }

bool truncated() {
  imagelog::line(kLogError, "Truncated record");
  return false;
}

bool fail(const char* text) {
  imagelog::line(kLogError, text);
  return false;
}

// A text of len bytes (len below kMaxTextLength, checked by the caller).
bool readText(const Ref<InStrm>& in, u32 len, Ref<String>* out) {
  char buf[kMaxTextLength];
  if (!readExact(in, buf, len)) return truncated();
  Ref<String> s = String::create(buf, len);
  if (!s) return fail("Out of memory");
  *out = s;
  return true;
}

bool readU64(const Ref<InStrm>& in, u64* value) {
  u8 b[8];
  if (!readExact(in, b, 8)) return false;
  *value = le::get64(b);
  return true;
}

// Skips len bytes in pieces; false when the stream ends first.
bool skip(const Ref<InStrm>& in, u32 len) {
  u8 piece[kSkipPiece];
  while (len > 0) {
    u32 n = len < kSkipPiece ? len : kSkipPiece;
    u32 got = in->read(piece, n);
    if (got == 0) return fail("Wrong format");
    // A short read just means another round. The clamp keeps len from wrapping below zero if a
    // stream reports more than was asked for.
    len -= got < n ? got : n;
  }
  return true;
}

// Reads a record's tag: 0 at a clean end, 1 with a tag, -1 when the stream ends inside it.
i32 readTag(const Ref<InStrm>& in, u32* tag) {
  u8 b[4];
  u32 got = readFully(*in, b, 4);
  if (got == 0) return 0;
  if (got < 4) return -1;
  *tag = le::get32(b);
  return 1;
}

// A null text is written as a record of length zero. StreamDescriptor::read refuses such a name,
// since a stream file name needs at least one character.
bool writeText(u32 tag, const Ref<String>& s, const Ref<OutStrm>& out) {
  return s ? writeRecord(tag, s->chars(), s->length(), out) : writeRecord(tag, nullptr, 0, out);
}

bool writeU64(u32 tag, u64 v, const Ref<OutStrm>& out) {
  u8 b[8];
  le::put64(b, v);
  return writeRecord(tag, b, 8, out);
}

}  // namespace

// Head and data go out in separate writes, so a failure can leave a partial record in the output.
// With length zero the record is the head alone and data may be null.
bool writeRecord(u32 tag, const void* data, u32 length, const Ref<OutStrm>& out) {
  if (!out || (length > 0 && !data)) return false;
  u8 head[sizeof(RecordHead)];
  le::put32(head + offsetof(RecordHead, tag), tag);
  le::put32(head + offsetof(RecordHead, length), length);
  if (writeFully(*out, head, sizeof head) != sizeof head) return false;
  return length == 0 || writeFully(*out, data, length) == length;
}

// Logs nothing and leaves the value untouched on a short read; the caller picks the message.
bool readU32(const Ref<InStrm>& in, u32* value) {
  u8 b[4];
  if (!in || !readExact(in, b, 4)) return false;
  *value = le::get32(b);
  return true;
}

// ---- StreamDescriptor -----------------------------------------------------------------------

Ref<StreamDescriptor> StreamDescriptor::create(const Ref<String>& name) {
  Ref<StreamDescriptor> d(new (std::nothrow) StreamDescriptor());
  if (d) d->name = name;
  return d;
}

bool StreamDescriptor::write(const Ref<OutStrm>& out) {
  u8 type[4];
  le::put32(type, streamType);
  if (!writeText(kTagStreamName, name, out) || !writeU64(kTagStart, start, out) ||
      !writeU64(kTagLength, length, out) || !writeU64(kTagBlockCount, blockCount, out) ||
      !writeRecord(kTagStreamType, type, 4, out) || !writeU64(kTagHighestBlock, highestBlock, out))
    return false;
  // The flag is stored by the presence of an empty record, so false is written as nothing at all.
  if (flag && !writeRecord(kTagFlag, nullptr, 0, out)) return false;
  for (const Ref<FilterFactory>& f : filters) {
    u8 head[sizeof(RecordHead)];
    le::put32(head, kTagFilter);
    // The filter writes its own body, so the head is built here. The size given must equal what
    // writeDescriptor puts out, or a reader would look for the next tag in the wrong place.
    le::put32(head + 4, f->descriptorSize());
    if (writeFully(*out, head, sizeof head) != sizeof head || !f->writeDescriptor(out))
      return false;
  }
  return writeRecord(kTagEnd, nullptr, 0, out);
}

// Accepts the records in any order. A repeated scalar record replaces the earlier value, while
// filters accumulate; they are not cleared here, so a second read into the same object would add
// to the first one's.
bool StreamDescriptor::read(const Ref<InStrm>& in) {
  if (!in) return false;
  // This default lasts only if the input ends without an end record; kTagEnd replaces it with
  // whether a flag record was seen.
  flag = true;
  bool sawFlag = false;
  for (;;) {
    u32 tag = 0, len = 0;
    i32 t = readTag(in, &tag);
    if (t < 0) return truncated();
    if (t == 0) {
      // The stream ended before the end record: what was read stands, flag stays true.
      return name ? true : fail("Stream descriptor without name");
    }
    if (!readU32(in, &len)) return fail("Couldn't read size!");
    switch (tag) {
      case kTagStreamName:
        if (len >= kMaxTextLength) return fail("Name too long!");
        if (!readText(in, len, &name)) return false;
        if (!isStreamFileName(name->chars(), name->length())) {
          // readText has already stored the text in the field, so a refused name is dropped again.
          name = nullptr;
          return fail("Invalid stream name");
        }
        break;
      case kTagStart:
      case kTagLength:
      case kTagBlockCount:
      case kTagHighestBlock: {
        static const char* const kWrongSize[] = {
            "Start has wrong data size", "Length has wrong data size",
            "blockCount has wrong data size", "Highest block has wrong data size"};
        // The table is indexed by the distance from kTagStart, so the four tag values must be
        // consecutive and in the order of the messages.
        if (len != 8) return fail(kWrongSize[tag - kTagStart]);
        u64* field = tag == kTagStart ? &start
                     : tag == kTagLength ? &length
                     : tag == kTagBlockCount ? &blockCount
                                             : &highestBlock;
        if (!readU64(in, field)) return truncated();
        break;
      }
      case kTagStreamType:
        if (len != 4) return fail("stream type has wrong data size");
        if (!readU32(in, &streamType)) return truncated();
        break;
      case kTagFilter: {
        u32 ftag = 0;
        // The first four bytes of the data name the filter. The check also protects the skip
        // below, where len - 4 would wrap for a shorter record.
        if (len < 4) return fail("Invalid filter descriptor");
        if (!readU32(in, &ftag)) return truncated();
        if (ftag != kFilterZlib) return fail("Invalid filter descriptor");
        if (filters.size() >= kMaxFilters) return fail("Too many filters");
        imagelog::line(kLogInfo, "ZLib compressed stream");
        Ref<ZlibFilterFactory> z = ZlibFilterFactory::create();
        if (!z || !z->read(in)) return fail("Invalid filter descriptor");
        filters.push_back(z);
        // The filter takes no parameters; anything more in the record is passed over.
        if (!skip(in, len - 4)) return false;
        break;
      }
      case kTagFlag:
        sawFlag = true;
        break;
      case kTagEnd:
        flag = sawFlag;
        return name ? true : fail("Stream descriptor without name");
      default:
        // Unknown tags are passed over by their length, so an added kind of record does not stop
        // the loop.
        if (!skip(in, len)) return false;
        break;
    }
  }
}

// ---- ImageHeader ----------------------------------------------------------------------------

Ref<ImageHeader> ImageHeader::create(const Ref<String>& name, const Ref<String>& creator,
                                     const Ref<String>& comment) {
  Ref<ImageHeader> h(new (std::nothrow) ImageHeader());
  if (!h) return nullptr;
  h->name = name;
  h->creator = creator;
  h->comment = comment;
  // The time stamp is optional: without a clock the header is still returned, with its date bytes
  // as constructed.
  Ref<RTC> clock = RTC::create();
  if (clock) {
    u32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    clock->date(year, month, day);
    clock->time(hour, minute, second);
    h->setDate(day, month, year, hour, minute, second);
  }
  return h;
}

// Makes a header to read into. Creator and comment share one empty string, so they are not null
// when the input lacks those records; the name is not set here.
Ref<ImageHeader> ImageHeader::create() {
  Ref<String> empty = String::create("");
  if (!empty) return nullptr;
  Ref<ImageHeader> h(new (std::nothrow) ImageHeader());
  if (!h) return nullptr;
  h->creator = empty;
  h->comment = empty;
  return h;
}

// Keeps the date in the byte layout of its record, so write can put out the array as it is. The
// year takes two bytes, low byte first (2024 = 0x07E8 is stored as E8 07), the others one; larger
// values are cut without a check.
void ImageHeader::setDate(u32 day, u32 month, u32 year, u32 hour, u32 minute, u32 second) {
  date[offsetof(DateRecord, day)] = static_cast<u8>(day);
  date[offsetof(DateRecord, month)] = static_cast<u8>(month);
  le::put16(date + offsetof(DateRecord, year), static_cast<u16>(year));
  date[offsetof(DateRecord, hour)] = static_cast<u8>(hour);
  date[offsetof(DateRecord, minute)] = static_cast<u8>(minute);
  date[offsetof(DateRecord, second)] = static_cast<u8>(second);
}

Ref<StreamDescriptor> ImageHeader::stream(u32 index) const {
  return index < streams.size() ? streams[index] : nullptr;
}

// Start and type must both match; the first such descriptor in list order is returned, or null.
Ref<StreamDescriptor> ImageHeader::findStream(u64 startSector, u32 type) const {
  for (const Ref<StreamDescriptor>& d : streams)
    if (d->start == startSector && d->streamType == type) return d;
  return nullptr;
}

// Removes just the first stream with this name. Streams without a name are passed over, and
// without a match the list stays as it is.
void ImageHeader::removeStream(const Ref<String>& streamName) {
  if (!streamName) return;
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i]->name && streams[i]->name->compare(*streamName) == 0) {
      streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool ImageHeader::write(const Ref<OutStrm>& out) {
  if (!out) return false;
  u8 head[sizeof(FileHead)];
  Mem::copy(head, kMagic, sizeof kMagic);
  le::put32(head + offsetof(FileHead, version), kVersion);
  if (writeFully(*out, head, sizeof head) != sizeof head) return false;
  if (!writeText(kTagName, name, out) || !writeText(kTagCreator, creator, out) ||
      !writeText(kTagComment, comment, out) || !writeRecord(kTagDate, date, sizeof date, out))
    return false;
  for (const Ref<StreamDescriptor>& d : streams) {
    if (!writeRecord(kTagStream, nullptr, 0, out) || !d->write(out)) return false;
  }
  // No end record closes the header itself. The reader stops where its input ends, so nothing else
  // may follow in the same stream.
  return true;
}

bool ImageHeader::read(const Ref<InStrm>& in) {
  if (!in) return false;
  u8 head[sizeof(FileHead)];
  if (!readExact(in, head, sizeof head) || !Mem::equal(head, kMagic, sizeof kMagic) ||
      le::get32(head + offsetof(FileHead, version)) != kVersion)
    return fail("Wrong image tag/version");
  // Only the streams are reset. The texts and the date keep their earlier values when the input
  // has no record for them.
  streams.clear();
  for (;;) {
    u32 tag = 0, len = 0;
    i32 t = readTag(in, &tag);
    if (t == 0) return true;
    if (t < 0) return truncated();
    if (!readU32(in, &len)) return fail("Couldn't read size!");
    switch (tag) {
      case kTagName:
        if (len >= kMaxTextLength) return fail("Name too long!");
        if (!readText(in, len, &name)) return false;
        break;
      case kTagCreator:
        if (len >= kMaxTextLength) return fail("Creator too long!");
        if (!readText(in, len, &creator)) return false;
        break;
      case kTagComment:
        if (len >= kMaxTextLength) return fail("Comment too long!");
        if (!readText(in, len, &comment)) return false;
        break;
      case kTagDate:
        if (len != sizeof date) return fail("Date has wrong format");
        if (!readExact(in, date, sizeof date)) return truncated();
        break;
      // The descriptor's records follow this marker directly. As the descriptor also accepts the
      // end of the input in place of its end record, a last stream without one still loads.
      case kTagStream: {
        if (streams.size() >= kMaxStreams) return fail("Too many streams");
        Ref<StreamDescriptor> d = StreamDescriptor::create();
        if (!d || !d->read(in)) return fail("Unable to read stream descriptor");
        streams.push_back(d);
        break;
      }
      default:
        // Not written by any version; passed over by its length.
        if (!skip(in, len)) return false;
        break;
    }
  }
}
