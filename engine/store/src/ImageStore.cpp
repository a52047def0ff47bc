/*
 * Holds the path helpers and the buffered file reading and writing that the stores share. A long
 * file is kept as a row of pieces, which the reader joins and the writer cuts, while each store
 * supplies only the handling of a single piece. Reading alternates between filling the buffer and
 * consuming from it. Writing takes the buffer, commits it, and finishes with eofImpl, which closes
 * the last piece.
 */
#include "engine/store/ImageStore.h"

#include "engine/layers/BufferedBlockDev.h"
#include "storelog.h"
#include "textio/strconv.h"

namespace imagestore {

// Piece 0 is the path itself, so a file that was never split keeps its plain name. Reader and
// writer both name pieces here, which keeps them in agreement.
Ref<String> pieceName(const Ref<String>& path, u32 k) {
  if (!path || k == 0) return path;
  Ref<String> digits = StrConv::str(static_cast<u64>(k), 16);
  return digits ? path->append(".")->append(digits) : nullptr;
}

// Leaves exactly one separator at the joint: "a//" and "/b" give "a/b". An empty first part gives
// "/b".
Ref<String> joinPath(const Ref<String>& a, const Ref<String>& b, char sep) {
  if (!a || !b) return nullptr;
  u32 end = a->length();
  while (end > 0 && a->charAt(end - 1) == sep) --end;
  u32 from = 0;
  while (from < b->length() && b->charAt(from) == sep) ++from;
  char s[2] = {sep, 0};
  Ref<String> head = a->substring(0, end);
  Ref<String> tail = b->substring(from);
  return head && tail ? head->append(s)->append(tail) : nullptr;
}

bool isValidImageName(const Ref<String>& name) {
  // Both kinds of slash are refused whatever the store, so a name can't span folder levels.
  if (!name || name->length() == 0 || name->length() > kMaxImageName) return false;
  if (name->equals(".") || name->equals("..")) return false;
  for (u32 i = 0; i < name->length(); ++i) {
    // As a signed char, a byte such as 0xC3 would be negative and fall below 0x20, so non-ASCII
    // names would be refused without the cast.
    u8 c = static_cast<u8>(name->charAt(i));
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool hasImageSuffix(const Ref<String>& name) {
  if (!name || name->length() < 4) return false;
  Ref<String> tail = name->substring(name->length() - 4);
  return tail && tail->equalsIgnoreCase(".img");
}

namespace {
u32 lastSeparator(const Ref<String>& path, char sep) {
  u32 at = 0xFFFFFFFFu;
  for (u32 i = 0; path && i < path->length(); ++i)
    if (path->charAt(i) == sep) at = i;
  return at;
}
}  // namespace

// "/a" has the parent "", not "/", so a caller that needs the root must handle the empty result.
Ref<String> parentOf(const Ref<String>& path, char sep) {
  u32 at = lastSeparator(path, sep);
  if (!path) return nullptr;
  return at == 0xFFFFFFFFu ? S("") : path->substring(0, at);
}

Ref<String> leafOf(const Ref<String>& path, char sep) {
  u32 at = lastSeparator(path, sep);
  if (!path) return nullptr;
  return at == 0xFFFFFFFFu ? path : path->substring(at + 1);
}

bool flushDevice(const Ref<BlockDev>& device) {
  Ref<BufferedBlockDev> b = device.cast<BufferedBlockDev>();
  // A device that isn't a BufferedBlockDev has no buffer to flush here and counts as success.
  return !b || b->flush();
}

}  // namespace imagestore

// ---- ImageFileReader ---------------------------------------------------------------------------

bool ImageFileReader::init(const Ref<String>& path) {
  path_ = path;
  view_ = MemInStream::create();
  if (!path_ || !view_) return false;
  buffer_.resize(kBufferSize);
  if (!openPiece(path_)) return false;
  open_ = true;
  next_ = 1;
  position_ = 0;
  pieceSize_ = pieceSize();
  return true;
}

// Loops because one fill can span pieces: with room for 100 bytes and 30 left in this piece, it
// reads 30, opens the next piece and reads 70.
void ImageFileReader::fill() {
  while (held_ < kBufferSize && !ended_) {
    // An all-ones expected_ means the length isn't known, and the stream then ends where the next
    // piece is missing. A known length ends it exactly there, even if more pieces follow.
    u64 wanted = expected_ - total_;
    if (wanted == 0) {
      ended_ = true;
      break;
    }
    if (!open_ || position_ >= pieceSize_) {
      if (open_) {
        closePiece();
        open_ = false;
      }
      Ref<String> name = imagestore::pieceName(path_, next_);
      if (next_ == 0xFFFFFFFFu || !name || !openPiece(name)) {
        ended_ = true;
        if (expected_ != ~u64{0}) {
          failed_ = true;
          storelog::line(kLogError, "Image file ends before its recorded length: ", path_);
        }
        break;
      }
      open_ = true;
      ++next_;
      position_ = 0;
      pieceSize_ = pieceSize();
      // Going round again tests the new piece's size first, so an empty piece is passed over.
      continue;
    }
    u64 room = kBufferSize - held_;
    u64 n = pieceSize_ - position_;
    if (n > room) n = room;
    if (n > wanted) n = wanted;
    u32 got = readPiece(position_, buffer_.data() + held_, static_cast<u32>(n));
    if (got == 0) {
      // A piece that stops before its size is damaged or unreadable: the bytes after it would
      // land in the wrong place, so nothing more is delivered.
      failed_ = ended_ = true;
      storelog::line(kLogError, "Couldn't read image file ", path_);
      break;
    }
    position_ += got;
    held_ += got;
    total_ += got;
  }
}

Ref<MemInStream> ImageFileReader::getDataImpl(u32) {
  // Bytes read before a failure are still handed out. The same view object is reused, so the next
  // call changes what an earlier caller holds.
  fill();
  view_->set(buffer_.data(), held_);
  return view_;
}

// The remainder moves to the front because fill() appends at held_. A count of 0 keeps everything,
// which lets a caller look ahead.
void ImageFileReader::consumeImpl(u32 count) {
  if (count >= held_) {
    held_ = 0;
    return;
  }
  if (count) Mem::copy(buffer_.data(), buffer_.data() + count, held_ - count);
  held_ -= count;
}

// ---- ImageFileWriter ---------------------------------------------------------------------------

bool ImageFileWriter::init(const Ref<String>& path, u32 limit) {
  path_ = path;
  limit_ = limit;
  buffer_ = MemOutStream::create(kBufferSize);
  return path_ && buffer_;
}

Ref<MemOutStream> ImageFileWriter::getBufferImpl() {
  buffer_->rewind();
  return buffer_;
}

u32 ImageFileWriter::commitImpl(u32 count) {
  if (count > kBufferSize) count = kBufferSize;
  // Pieces are started by the first commit that has data, so an empty stream creates no file.
  if (count == 0) return 0;
  // A commit is never split between pieces. With a limit of 131072, a second commit of 65536 would
  // reach the limit and so starts a new piece.
  if (!open_ || pieceBytes_ + count >= limit_) {
    if (open_ && !endPiece()) {
      open_ = false;
      failed_ = true;
      return 0;
    }
    open_ = false;
    Ref<String> name = imagestore::pieceName(path_, next_);
    if (next_ == 0xFFFFFFFFu || !name || !startPiece(name)) {
      storelog::line(kLogError, "Couldn't create image file ", name ? name : path_);
      failed_ = true;
      return 0;
    }
    open_ = true;
    ++next_;
    pieceBytes_ = 0;
  }
  u32 done = writePiece(buffer_->address(), count);
  pieceBytes_ += done;
  if (done < count) storelog::line(kLogError, "Couldn't write image file ", path_);
  return done;
}

void ImageFileWriter::eofImpl() {
  if (!open_) return;
  // Clearing open_ first makes a second call harmless. Ending the piece can itself fail, so the
  // outcome is known only after this.
  open_ = false;
  if (!endPiece()) failed_ = true;
}
