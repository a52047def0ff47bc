/*
 * Builds an image folder holding a header file and a file for each stream, all reached through an
 * ImageStore. createStream names and opens a stream's file and lists it in the header; the
 * ImageStreamWriter then counts what is committed, and its close hands the totals to finishStream,
 * which puts a filled-in descriptor in place of the first. Both rewrite the whole header while
 * holding mon_, and one failed rewrite leaves headerWritten false from then on.
 */
#include "engine/store/ImageWriter.h"

#include "basekit/embfile.h"
#include "engine/imaging/jobs.h"
#include "storelog.h"
#include "textio/strconv.h"

namespace {
constexpr char kReplacementSuffix[] = ".new";
}

// Kinds and header types are numbered differently: kind 2 is stored as type 1, and 0 or a kind not
// listed becomes 5, so none is refused.
u32 ImageWriter::typeOfKind(u32 kind) {
  switch (kind) {
    case 4: return 4;
    case 2: return 1;
    case 3: return 6;
    default: return 5;
  }
}

Ref<ImageWriter> ImageWriter::create(const Ref<ImageStore>& store, const Ref<String>& base,
                                     const Ref<String>& name, bool compress, u32 seed) {
  if (!store || !base || !imagestore::isValidImageName(name)) {
    if (name) storelog::line(kLogError, "Invalid image name: ", name);
    return nullptr;
  }
  Ref<ImageWriter> w(new (std::nothrow) ImageWriter());
  if (!w) return nullptr;
  w->store_ = store;
  w->compress_ = compress;
  w->folder_ = store->joinPath(base, name);
  w->random_ = Random::create();
  w->mon_ = Mon::create();
  if (!w->folder_ || !w->random_ || !w->mon_) return nullptr;
  // There is no compression filter in this build: the streams are stored as they are.
  if (compress) storelog::line(kLogError, "ZLib support disabled");
  w->random_->seed(seed);
  w->header_ = ImageHeader::create(name, S("Tarvik"), S(""));
  if (!w->header_) return nullptr;
  w->copyEmbedded("__desktop.ini", "desktop.ini");
  w->copyEmbedded("__tarvik.ico", "tarvik.ico");
  store->setAttribute(w->folder_, S("readonly"), S("true"));
  // No header exists on the medium before the first createStream.
  return w;
}

void ImageWriter::copyEmbedded(const char* embName, const char* fileName) {
  Ref<String> path = store_->joinPath(folder_, S(fileName));
  Ref<OutFilterBase> out = path ? store_->createFile(path, kPieceLimit) : nullptr;
  Ref<EmbFile> emb = EmbFile::open(S(embName));
  if (!out || !emb) return;
  u8 piece[256];
  u32 size = emb->size();
  for (u32 at = 0; at < size;) {
    u32 n = size - at < sizeof piece ? size - at : static_cast<u32>(sizeof piece);
    u32 got = emb->read(at, piece, n);
    // A read of 0 bytes must end the loop, since at would no longer advance.
    if (got == 0 || writeFully(*out, piece, got) != got) break;
    at += got;
  }
  out->eof();
  out = nullptr;
  store_->setAttribute(path, S("hidden"), S("true"));
}

Ref<ImageStreamWriter> ImageWriter::createStream(u64 start, u32 kind) {
  ScopedLock lock(mon_);
  // A name already in the header would make two streams share one file: draw again.
  Ref<String> name;
  for (u32 tries = 0; tries < 64 && !name; ++tries) {
    // Base 16 keeps a 32-bit value within eight characters, the length of a FAT name without
    // extension.
    Ref<String> n = StrConv::str(static_cast<u64>(random_->next(0xFFFFFFFFu)), 16);
    bool taken = false;
    for (const Ref<StreamDescriptor>& d : header_->streams)
      if (n && d->name && d->name->compare(*n) == 0) taken = true;
    if (n && !taken) name = n;
  }
  if (!name) return nullptr;
  // The file comes first: when it can't be made, the header stays as it was.
  Ref<OutFilterBase> file = store_->createFile(store_->joinPath(folder_, name), kPieceLimit);
  if (!file) return nullptr;
  Ref<StreamDescriptor> d = StreamDescriptor::create(name);
  Ref<ImageStreamWriter> s(new (std::nothrow) ImageStreamWriter());
  if (!d || !s) return nullptr;
  header_->addStream(d);
  writeHeaderLocked();
  s->file_ = file;
  // close calls back into the writer, so the stream keeps it alive.
  s->writer_ = Ref<ImageWriter>(this);
  s->name_ = name;
  s->start_ = start;
  s->kind_ = kind;
  return s;
}

u64 ImageWriter::freeSectors() { return store_->freeSectors(); }

bool ImageWriter::finishStream(const Ref<String>& name, u64 start, u32 kind, u64 length,
                               u64 blockCount, u64 highestBlock, bool marked) {
  ScopedLock lock(mon_);
  header_->removeStream(name);
  Ref<StreamDescriptor> d = StreamDescriptor::create(name);
  if (!d) {
    headerFailed_ = true;
    return false;
  }
  d->start = start;
  d->length = length;
  d->blockCount = blockCount;
  d->highestBlock = highestBlock;
  d->streamType = typeOfKind(kind);
  // A stream closed without its mark keeps flag set, as an unfinished one has.
  d->flag = !marked;
  header_->addStream(d);
  return writeHeaderLocked();
}

// The caller holds mon_. Each step runs only if those before it succeeded, so a failure up to sync
// leaves the old header in place.
bool ImageWriter::writeHeaderLocked() {
  Ref<String> path = store_->joinPath(folder_, header_->name);
  Ref<String> temp = path ? path->append(kReplacementSuffix) : nullptr;
  Ref<OutFilterBase> out = temp ? store_->createFile(temp, kPieceLimit) : nullptr;
  bool ok = out && header_->write(Ref<OutStrm>(out));
  if (out) {
    out->eof();
    Ref<ImageFileWriter> file = out.cast<ImageFileWriter>();
    // Asked after eof, so that an error on the last bytes counts too.
    ok = ok && !(file && file->failed());
    out = nullptr;
  }
  // The new header replaces the old one only when all of it is on the medium.
  ok = ok && store_->sync() && store_->replaceFile(temp, path);
  if (!ok) {
    headerFailed_ = true;
    storelog::line(kLogError, "Couldn't write image header ", path);
  }
  return ok;
}

bool ImageWriter::headerWritten() const {
  ScopedLock lock(mon_);
  return !headerFailed_;
}

bool ImageWriter::sync() { return store_->sync(); }

// ---- ImageStreamWriter -------------------------------------------------------------------------

ImageStreamWriter::~ImageStreamWriter() { close(); }

// Later calls, the destructor's among them, return the first result.
bool ImageStreamWriter::close() {
  if (closed_) return closedOk_;
  closed_ = true;
  file_->eof();
  Ref<ImageFileWriter> file = file_.cast<ImageFileWriter>();
  bool ok = !(file && file->failed());
  // finishStream stands left of && so that the header is updated even when the stream's file
  // failed.
  ok = writer_->finishStream(name_, start_, kind_, written_, blockCount_, highestBlock_, marked_) && ok;
  closedOk_ = ok;
  return ok;
}

Ref<MemOutStream> ImageStreamWriter::getBufferImpl() { return file_->getBuffer(); }

u32 ImageStreamWriter::commitImpl(u32 count) {
  // The header's length comes from this sum, so only accepted bytes count.
  u32 n = file_->commit(count);
  written_ += n;
  return n;
}

void ImageStreamWriter::eofImpl() { file_->eof(); }
