/*
 * Reads and writes FAT directories through readEntry and writeEntry, which FATRootDir backs with a
 * fixed sector range and FATDir with a file that can grow. scan walks the 32-byte entries, joins
 * long-name pieces with the short entry behind them and hands both to a callback; lookup and
 * getEntryInfo are built on it. create goes from lookup through makeShortName and allocEntries to
 * writeEntry, under the volume's monitor. A FATDirEntry keeps just its directory and index and
 * reads the entry again for each operation.
 */
#include "fs/fat/fat_dir.h"

#include <string>
#include <vector>

#include "basekit/codepage.h"
#include "fat_log.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_options.h"
#include "fs/fat/fat_structs.h"

using namespace fat;

namespace {
constexpr u32 kMaxLfnPieces = 20;  // 255 characters
constexpr u32 kNoIndex = 0xFFFFFFFFu;

// All four low bits must be set and the directory and archive bits clear; a plain label (0x08)
// therefore does not pass. The top two bits are ignored.
bool isLfn(const u8* e) { return (e[kDirAttrOff] & 0x3F) == kAttrLfn; }

// Folds a to z only; bytes from 0x80 up stay as they are, so names that differ in the case of such
// letters count as different.
std::string upperAscii(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// The 8.3 text of a short entry.
std::string shortText(const u8* e) {
  std::string s;
  for (u32 i = 0; i < 8 && e[i] != ' '; ++i) s += static_cast<char>(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
  if (e[8] != ' ') {
    s += '.';
    for (u32 i = 8; i < 11 && e[i] != ' '; ++i) s += static_cast<char>(e[i]);
  }
  return s;
}

}  // namespace

void FATDirBase::stampNew(u8* e) {
  u16 d = FATFileSystem::fatDate(), t = FATFileSystem::fatTime();
  le::put16(e + kDirCTimeOff, t);
  le::put16(e + kDirCDateOff, d);
  le::put16(e + kDirADateOff, d);
  le::put16(e + kDirWTimeOff, t);
  le::put16(e + kDirWDateOff, d);
}

namespace {
// Characters a long name may not hold (besides controls).
bool forbiddenInLongName(u8 c) {
  return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '\\' || c == '|';
}
}  // namespace

// ---------------------------------------------------------------- name helpers

u8 FATDirBase::lfnChecksum(const u8* n) {
  u8 s = 0;
  // Rotates the sum right by one bit, then adds the next byte modulo 256: a sum of 0x01 turns into
  // 0x80 before n[i] is added.
  for (u32 i = 0; i < 11; ++i) s = static_cast<u8>(((s >> 1) | (s << 7)) + n[i]);
  return s;
}

namespace {
// Appends the UTF-16 units of a long-name piece, up to its terminating 0.
void appendLfnUnits(const u8* e, std::vector<u16>& units) {
  for (u32 k = 0; k < 13; ++k) {
    u16 u = le::get16(e + kLfnUnitOff[k]);
    // A piece whose 13 units are all used has no terminator and ends with the loop. The 0xFFFF
    // padding stands behind the 0 and is never reached.
    if (u == 0) break;
    units.push_back(u);
  }
}

// Long names are UTF-16 on the volume and code-page text here; units the code page lacks
// become its replacement byte.
std::string unitsToText(const std::vector<u16>& units) {
  Ref<String> t = CodePage::fromUtf16(units.data(), static_cast<u32>(units.size()));
  return t ? std::string(t->chars(), t->length()) : std::string();
}
}  // namespace

// For a long-name piece this gives just that piece's own units, at most 13, not the whole name. A
// label is taken as 11 plain characters without a dot.
std::string FATDirBase::entryToName(const u8* e) {
  if (isLfn(e)) {
    std::vector<u16> units;
    appendLfnUnits(e, units);
    return unitsToText(units);
  }
  if (e[kDirAttrOff] == kAttrLabel) {
    u32 n = 11;
    while (n > 0 && e[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(e), n);
  }
  return shortText(e);
}

// Piece k holds characters 13k to 13k + 12. For a 15-character name, piece 1 gets characters 13
// and 14, then one 0, then 0xFFFF in the remaining ten units. A 13-character name fills its piece
// and gets no terminator.
void FATDirBase::putLfnPiece(u8* e, const Ref<String>& name, u32 k) {
  u32 len = name->length();
  for (u32 j = 0; j < 13; ++j) {
    u32 i = 13 * k + j;
    u16 u;
    // One code-page byte is one UTF-16 unit.
    if (i < len) u = static_cast<u16>(CodePage::toUnicode(static_cast<u8>(name->charAt(i))));
    else if (i == len) u = 0x0000;
    else u = 0xFFFF;
    le::put16(e + kLfnUnitOff[j], u);
  }
}

// ---------------------------------------------------------------- scanning

template <class F>
void FATDirBase::scan(F&& f) {
  u8 e[32];
  // Pieces are joined as units before the conversion, so that a surrogate pair split over two
  // pieces still counts as one character.
  std::vector<u16> pieces[kMaxLfnPieces];
  // n is the number of pieces in the set being collected, 0 when there is none, and expect the
  // ordinal that must come next. The set is complete when n is not 0 and expect has come down to
  // 0.
  u32 n = 0, expect = 0;
  u8 chk = 0;
  for (u32 i = 0; i < kMaxEntries && readEntry(i, e); ++i) {
    if (e[0] == 0) break;
    // A deleted entry between the pieces and their short entry breaks the set.
    if (e[0] == 0xE5) {
      n = expect = 0;
      continue;
    }
    if (isLfn(e)) {
      u32 ord = e[0] & 0x3F;
      // The set is stored last piece first, so the one marked 0x40 opens it and tells its length:
      // 0x43 means three pieces, with 2 and 1 to follow. It also starts afresh when an earlier set
      // was left incomplete.
      if ((e[0] & 0x40) && ord >= 1 && ord <= kMaxLfnPieces) {
        n = ord;
        chk = e[13];
        pieces[ord - 1].clear();
        appendLfnUnits(e, pieces[ord - 1]);
        expect = ord - 1;
      } else if (n && expect && ord == expect && e[13] == chk) {
        pieces[ord - 1].clear();
        appendLfnUnits(e, pieces[ord - 1]);
        --expect;
      } else {
        // A piece out of order or of another set: drop what was collected; the entries that
        // follow are read on their own merits.
        n = expect = 0;
      }
      continue;
    }
    std::string longName;
    // The checksum ties the pieces to this short entry. When it differs, the entry is still
    // reported, with an empty long name, so callers must fall back to the 8.3 text.
    if (n && !expect && lfnChecksum(e) == chk) {
      std::vector<u16> units;
      // Joined by ordinal, which reverses the order on the volume.
      for (u32 k = 0; k < n; ++k) units.insert(units.end(), pieces[k].begin(), pieces[k].end());
      longName = unitsToText(units);
    }
    n = expect = 0;
    // i is the index of the short entry, not of its first piece; a callback ends the scan by
    // returning false.
    if (!f(i, e, longName)) return;
  }
}

// Finds an entry by its short or its long name, ignoring ASCII case. As short names match too,
// create also refuses a name that equals another entry's 8.3 alias.
Ref<FATDirEntry> FATDirBase::lookup(const Ref<String>& name) {
  if (!name || name->length() == 0) return nullptr;
  std::string key = upperAscii(std::string(name->chars(), name->length()));
  u32 found = kNoIndex;
  scan([&](u32 i, const u8* e, const std::string& longName) {
    if (e[kDirAttrOff] & kAttrLabel) return true;
    if (upperAscii(shortText(e)) == key || (!longName.empty() && upperAscii(longName) == key)) {
      found = i;
      return false;
    }
    return true;
  });
  if (found == kNoIndex) return nullptr;
  return FATDirEntry::create(Ref<FATDirBase>(this), found);
}

// want counts the entries that are listed, without labels and names starting with a dot in the
// short entry, so it is not a directory index. Each call scans from the start. A null info just
// asks whether the entry exists.
bool FATDirBase::getEntryInfo(u32 want, FATDirInfo* info) {
  u32 seen = 0;
  bool ok = false;
  scan([&](u32, const u8* e, const std::string& longName) {
    if (e[0] == '.' || (e[kDirAttrOff] & kAttrLabel)) return true;
    if (seen++ != want) return true;
    if (info) {
      std::string n = longName.empty() ? shortText(e) : longName;
      info->name = String::create(n.data(), static_cast<u32>(n.size()));
      info->size = info->allocSize = le::get32(e + kDirSizeOff);
      // Packs the date from bit 32, the time from bit 8 and the tenths byte into bits 0 to 7, so
      // that the values sort by creation time.
      info->created = (static_cast<u64>(le::get16(e + kDirCDateOff)) << 32) |
                      (static_cast<u64>(le::get16(e + kDirCTimeOff)) << 8) | e[kDirCTenthsOff];
      info->reserved = 0;
      info->accessDate = le::get16(e + kDirADateOff);
      info->directory = (e[kDirAttrOff] & kAttrDir) != 0;
    }
    ok = true;
    return false;
  });
  return ok;
}

void FATDirBase::freeEntry(u32) { log(4, "FATDirBase::freeEntry not implemented!"); }

// Returns the start of count consecutive free entries, or kNoIndex. Deleted entries are reused
// only when enough of them are adjacent, or when they run up to the end of the directory.
u32 FATDirBase::allocEntries(u32 count) {
  if (count == 0 || count > kMaxEntries) return kNoIndex;
  u8 e[32];
  u32 runStart = 0, run = 0, i = 0;
  for (; i < kMaxEntries; ++i) {
    if (!readEntry(i, e)) break;
    if (e[0] == 0) {
      // Deleted entries right before the end mark join the run: with entry 5 deleted and 6 the end
      // mark, a request for three starts at 5.
      if (!run) runStart = i;
      run = count;  // everything from here on is free
      break;
    }
    if (e[0] == 0xE5) {
      if (!run++) runStart = i;
      if (run == count) break;
    } else {
      run = 0;
    }
  }
  // With 16 readable entries, 14 and 15 deleted and count 3, the read of entry 16 fails and the
  // run starts at 14; writeEntry then has to add the space for the third. Without trailing deleted
  // entries the run starts at i.
  if (run < count) runStart = run ? runStart : i;  // the directory ends here and may grow
  if (static_cast<u64>(runStart) + count > kMaxEntries) return kNoIndex;
  if (isRoot() && getFirstCluster() == 0) {
    // The fixed root region cannot grow: the run must fit inside it.
    u8 probe[32];
    if (!readEntry(runStart + count - 1, probe)) return kNoIndex;
  }
  return runStart;
}

// Builds a free 8.3 name: the base is up to 8 characters before the first dot, the extension up to
// 3 after the last. "My file.tar.gz" becomes MY_FILE.TAR.GZ, then base MY_FILE and extension GZ;
// as that differs from the full name, the first candidate is MY_FIL~1.GZ.
Ref<String> FATDirBase::makeShortName(const Ref<String>& name) {
  if (!name) return nullptr;
  std::string up = upperAscii(std::string(name->chars(), name->length()));
  size_t s = 0;
  while (s < up.size() && (up[s] == ' ' || up[s] == '.')) ++s;
  static const char* kKeep = ".$%-_@~`!(){}^#&";
  std::string t;
  bool changed = false;
  for (size_t i = s; i < up.size(); ++i) {
    u8 c = static_cast<u8>(up[i]);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                (c != 0 && std::string(kKeep).find(static_cast<char>(c)) != std::string::npos);
    if (keep) t += static_cast<char>(c);
    else {
      t += '_';
      changed = true;
    }
  }
  if (t.empty()) return nullptr;
  size_t firstDot = t.find('.'), lastDot = t.rfind('.');
  std::string base = t.substr(0, std::min<size_t>(firstDot == std::string::npos ? t.size() : firstDot, 8));
  std::string ext;
  if (lastDot != std::string::npos) ext = t.substr(lastDot + 1, 3);
  if (base.empty()) return nullptr;
  std::string dotPart = lastDot != std::string::npos && !ext.empty() ? std::string(".").append(ext) : std::string();
  std::string cand = lastDot != std::string::npos && ext.empty() ? base + "." : base + dotPart;
  auto taken = [&](const std::string& c) {
    return lookup(String::create(c.data(), static_cast<u32>(c.size()))) != nullptr;
  };
  // Compared in upper case, so "readme.txt" counts as fitting and gets README.TXT without a
  // number.
  if (up == cand && !changed && !taken(cand))
    return String::create(cand.data(), static_cast<u32>(cand.size()));
  // The number has at most six digits, so with the tilde the tail is at most 7 long and at least
  // one character of the base can stay. Each try costs a full directory scan.
  for (u32 n = 1; n < 999999; ++n) {
    std::string tail = std::string("~").append(std::to_string(n));
    std::string b = base.substr(0, 8 - tail.size());
    std::string c = b + tail + dotPart;
    if (!taken(c)) return String::create(c.data(), static_cast<u32>(c.size()));
  }
  return nullptr;
}

Ref<FATDirEntry> FATDirBase::create(const Ref<String>& name, bool directory) {
  Ref<FATFileSystem> v = volume();
  if (!v || v->readOnly() || !name) return nullptr;
  u32 len = name->length();
  if (len == 0 || len > 255 || name->equals(".") || name->equals("..")) return nullptr;
  for (u32 i = 0; i < len; ++i)
    if (forbiddenInLongName(static_cast<u8>(name->charAt(i)))) return nullptr;
  // Held from the lookup to the last write, so that the name and the chosen run stay free until
  // they are used.
  MonLock l(v->mon());
  if (lookup(name)) return nullptr;
  Ref<String> sn = makeShortName(name);
  if (!sn) return nullptr;
  // Rounded up: 13 characters take one piece, 14 take two. The short entry follows the pieces, at
  // first + n.
  u32 n = kLongNames ? (len + 12) / 13 : 0;
  u32 first = allocEntries(n + 1);
  if (first == kNoIndex) {
    log(4, "Directory full");
    return nullptr;
  }
  u8 e[32];
  // Name and extension are padded with spaces; the zeros behind them mean no first cluster and
  // size 0. A new directory gets no cluster here either.
  Mem::fill8(e, ' ', 11);
  Mem::fill8(e + 11, 0, 21);
  u32 dot = sn->indexOf('.');
  u32 baseLen = dot == 0xFFFFFFFFu ? sn->length() : dot;
  for (u32 i = 0; i < baseLen && i < 8; ++i) e[i] = static_cast<u8>(sn->charAt(i));
  if (dot != 0xFFFFFFFFu)
    for (u32 i = 0; i < 3 && dot + 1 + i < sn->length(); ++i)
      e[8 + i] = static_cast<u8>(sn->charAt(dot + 1 + i));
  // Left as 0xE5, the entry would read as deleted.
  if (e[0] == 0xE5) e[0] = 0x05;
  e[kDirAttrOff] = directory ? kAttrDir : 0;
  FATDirBase::stampNew(e);
  // The short entry has the highest index of the run, so a directory that must grow does so here,
  // before the pieces are written. When this fails, no piece has been written.
  if (!writeEntry(first + n, e)) {
    log(4, "Couldn't create base entry");
    return nullptr;
  }
  u8 chk = lfnChecksum(e);
  for (u32 k = 0; k < n; ++k) {
    u8 l2[32] = {};
    // Ordinals count away from the short entry. For a 20-character name with first = 10, the short
    // entry is at 12, piece 1 at 11 and piece 2, marked 0x42, at 10.
    l2[0] = static_cast<u8>((k + 1) | (k + 1 == n ? 0x40 : 0));
    l2[kDirAttrOff] = kAttrLfn;
    l2[13] = chk;
    putLfnPiece(l2, name, k);
    if (!writeEntry(first + n - 1 - k, l2)) log(4, "Couldn't add long name entry");
  }
  return FATDirEntry::create(Ref<FATDirBase>(this), first + n);
}

// ---------------------------------------------------------------- FATRootDir

Ref<FATRootDir> FATRootDir::create(FATFileSystem* v, u64 startSector, u32 bytes) {
  Ref<FATRootDir> d(new (std::nothrow) FATRootDir(v));
  if (!d) return nullptr;
  d->start_ = startSector;
  d->bytes_ = bytes;
  return d;
}

// The check against bytes_ keeps the access inside the fixed region, as the sectors behind it
// belong to other data. With 512-byte sectors, entry 20 is at byte 640: sector start_ + 1, offset
// 128.
bool FATRootDir::readEntry(u32 index, u8* e) {
  Ref<FATFileSystem> v = volume();
  if (!v || static_cast<u64>(index) * 32 >= bytes_) return false;
  u32 bps = v->geometry().bytesPerSector;
  u64 off = static_cast<u64>(index) * 32;
  return v->readBytes(start_ + off / bps, static_cast<u32>(off % bps), e, 32) == 32;
}

bool FATRootDir::writeEntry(u32 index, const u8* e) {
  Ref<FATFileSystem> v = volume();
  if (!v || static_cast<u64>(index) * 32 >= bytes_) return false;
  u32 bps = v->geometry().bytesPerSector;
  u64 off = static_cast<u64>(index) * 32;
  return v->writeBytes(start_ + off / bps, static_cast<u32>(off % bps), e, 32) == 32;
}

// ---------------------------------------------------------------- FATDir

Ref<FATDir> FATDir::create(FATFileSystem* v, const Ref<FATFile>& file, bool root) {
  if (!file) return nullptr;
  Ref<FATDir> d(new (std::nothrow) FATDir(v));
  if (!d) return nullptr;
  d->file_ = file;
  d->root_ = root;
  return d;
}

u32 FATDir::getFirstCluster() { return file_->firstCluster(); }

bool FATDir::readEntry(u32 index, u8* e) {
  Ref<FATFileSystem> v = volume();
  if (!v) return false;
  // seek and read share the file's one position, so both must happen under the same lock.
  MonLock l(v->mon());
  u64 off = static_cast<u64>(index) * 32;
  if (off + 32 > file_->getSize()) return false;
  file_->seek(static_cast<i64>(off), false);
  return file_->read(e, 32) == 32;
}

bool FATDir::writeEntry(u32 index, const u8* e) {
  Ref<FATFileSystem> v = volume();
  if (!v || v->readOnly() || index >= kMaxEntries) return false;
  MonLock l(v->mon());
  u64 off = static_cast<u64>(index) * 32;
  u32 cb = v->geometry().clusterBytes();
  std::vector<u8> zero;
  while (off >= file_->getSize()) {
    // A directory grows by whole zeroed clusters, so that its end is always marked.
    if (zero.empty()) zero.assign(cb, 0);
    // write starts at the current position, so each new cluster needs a seek to the present end.
    file_->seek(static_cast<i64>(file_->getSize()), false);
    if (file_->write(zero.data(), cb) != cb) return false;
  }
  // Must come after the growth: seek cuts the offset to the file size, so an earlier one would
  // have stopped at the old end.
  file_->seek(static_cast<i64>(off), false);
  return file_->write(e, 32) == 32;
}

// ---------------------------------------------------------------- FATDirEntry

Ref<FATDirEntry> FATDirEntry::create(const Ref<FATDirBase>& dir, u32 index) {
  if (!dir) return nullptr;
  u8 e[32];
  if (!dir->readEntry(index, e)) return nullptr;
  // An index that points at a long-name piece is moved to its short entry, since the ordinal is
  // the distance: from piece 0x42 at index 10 to 12. If another piece is found there, the set is
  // broken and the result is null.
  if (isLfn(e)) {
    index += e[0] & 0x3F;
    if (!dir->readEntry(index, e) || isLfn(e)) return nullptr;
  }
  Ref<FATDirEntry> r(new (std::nothrow) FATDirEntry());
  if (!r) return nullptr;
  r->dir_ = dir;
  r->index_ = index;
  return r;
}

bool FATDirEntry::load(u8* e) { return dir_ && dir_->readEntry(index_, e); }

u32 FATDirEntry::getSize() {
  u8 e[32];
  return load(e) ? le::get32(e + kDirSizeOff) : 0;
}

u32 FATDirEntry::getFirstCluster() {
  u8 e[32];
  if (!load(e)) return 0;
  // The cluster number is stored in two halves: 0x00012345 has 0x0001 in the high and 0x2345 in
  // the low field.
  return (static_cast<u32>(le::get16(e + kDirClusHiOff)) << 16) | le::get16(e + kDirClusLoOff);
}

bool FATDirEntry::setFirstCluster(u32 c) {
  u8 e[32];
  if (!load(e)) return false;
  le::put16(e + kDirClusHiOff, static_cast<u16>(c >> 16));
  le::put16(e + kDirClusLoOff, static_cast<u16>(c));
  return dir_->writeEntry(index_, e);
}

// Directories are refused, as their length follows from the cluster chain. An unchanged size
// writes nothing and so leaves the write time alone.
bool FATDirEntry::setSize(u32 size) {
  u8 e[32];
  if (!load(e) || (e[kDirAttrOff] & kAttrDir)) return false;
  if (le::get32(e + kDirSizeOff) == size) return true;
  le::put32(e + kDirSizeOff, size);
  le::put16(e + kDirWTimeOff, FATFileSystem::fatTime());
  le::put16(e + kDirWDateOff, FATFileSystem::fatDate());
  return dir_->writeEntry(index_, e);
}

bool FATDirEntry::isDirectory() {
  u8 e[32];
  return load(e) && (e[kDirAttrOff] & kAttrDir);
}

bool FATDirEntry::setFlag(u32 kind, bool on) {
  // Kind 0 covers two bits (0x05), so turning it off also clears a read-only bit that was set
  // through kind 2.
  static const u8 bits[3] = {kAttrSystem | kAttrReadOnly, kAttrHidden, kAttrReadOnly};
  if (kind > 2) return false;
  u8 e[32];
  if (!load(e)) return false;
  if (on) e[kDirAttrOff] |= bits[kind];
  else e[kDirAttrOff] &= static_cast<u8>(~bits[kind]);
  return dir_->writeEntry(index_, e);
}

// Writes "." and ".." as entries 0 and 1 of sub. The entry's first cluster is read before sub is
// written, so it must already be set.
bool FATDirEntry::writeDot(const Ref<FATDirBase>& sub) {
  if (!sub || !dir_) return false;
  u8 e[32] = {};
  Mem::fill8(e, ' ', 11);
  e[0] = '.';
  e[kDirAttrOff] = kAttrDir;
  FATDirBase::stampNew(e);
  u32 self = getFirstCluster();
  le::put16(e + kDirClusHiOff, static_cast<u16>(self >> 16));
  le::put16(e + kDirClusLoOff, static_cast<u16>(self));
  if (!sub->writeEntry(0, e)) return false;
  e[1] = '.';
  // A parent that is the root is stored as 0, even on FAT32, where the root has a cluster number
  // of its own.
  u32 parent = dir_->isRoot() ? 0 : dir_->getFirstCluster();
  le::put16(e + kDirClusHiOff, static_cast<u16>(parent >> 16));
  le::put16(e + kDirClusLoOff, static_cast<u16>(parent));
  return sub->writeEntry(1, e);
}
