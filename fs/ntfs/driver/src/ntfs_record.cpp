// FILE records: validation, attribute walks, attribute lists and record edits.
#include <algorithm>
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

namespace {
// Loads a FILE record into a buffer, checks it, and then finds, joins, replaces and removes
// attributes inside that buffer. load() runs validateRecordImage() first and MFTRecord::validate()
// second, because later walks follow the stored lengths without checking them again.
// fullAttribute() joins the extents that an attribute list spreads over several records, and
// putBack() returns an edited attribute to the record holding it. Edits to a record's buffer stay
// in memory until write() passes it to the MFT.
u32 round8(u64 v) { return static_cast<u32>((v + 7) & ~7ull); }
// Caps the buffer that validate() allocates for a list, since the list's size comes from the disk.
constexpr u32 kMaxAttrListBytes = 256 * 1024;
}  // namespace

// Walks the attributes from the first one and succeeds only on reaching the end marker, after the
// header fields have been checked against each other.
bool validateRecordImage(const u8* buf, u32 size, u32 number) {
  if (size < 0x200 || std::memcmp(buf, "FILE", 4) != 0) return false;
  u32 usaOfs = le::get16(buf + kRecUsaOffset), usaCount = le::get16(buf + kRecUsaCount);
  u32 attrOfs = le::get16(buf + kRecAttrOffset);
  u32 inUse = le::get32(buf + kRecBytesInUse), alloc = le::get32(buf + kRecBytesAlloc);
  if (alloc != size || inUse > size || inUse < attrOfs + 8) return false;
  if (attrOfs < usaOfs + 2 * usaCount || (attrOfs & 7) != 0) return false;
  // Older records keep the update sequence array below 0x30, over the place of the record number,
  // so the number is compared only where that field exists.
  if (usaOfs >= 0x30 && le::get32(buf + kRecNumber) != number) return false;
  // Every attribute lies inside the bytes in use, and so do its name, value and runs.
  u32 p = attrOfs;
  // Each accepted attribute moves p by at least 0x18 bytes, so the walk ends well within size / 8
  // steps.
  for (u32 guard = 0; guard < size / 8; ++guard) {
    if (p + 4 > inUse) return false;
    u32 type = le::get32(buf + p);
    if (type == kEnd) return p + 8 <= size;
    if (p + 0x18 > inUse) return false;
    u32 len = le::get32(buf + p + kAttrLength);
    if (len < 0x18 || (len & 7) != 0 || len > inUse - p) return false;
    const u8* a = buf + p;
    u32 nameLen = a[kAttrNameLength], nameOfs = le::get16(a + kAttrNameOffset);
    if (nameLen && nameOfs + 2 * nameLen > len) return false;
    if (a[kAttrNonResident] == 0) {
      u32 vo = le::get16(a + kAttrValueOffset), vl = le::get32(a + kAttrValueLength);
      // Compared by subtraction because a sum could wrap: offset 0x18 plus length 0xFFFFFFF0 is 8
      // in 32 bits and would pass.
      if (vo > len || vl > len - vo) return false;
    } else {
      // A non-resident header takes 0x40 bytes, so the attribute must be that long and its runs
      // cannot start earlier.
      if (a[kAttrNonResident] != 1 || len < 0x40) return false;
      u32 ro = le::get16(a + kAttrRunsOffset);
      if (ro < 0x40 || ro > len) return false;
    }
    p += len;
  }
  return false;
}

// Returns null for a null table, a failed allocation, an unreadable record or a damaged one. The
// image check has to come before validate(), whose find() relies on sound lengths.
Ref<MFTRecord> MFTRecord::load(const Ref<MFT>& mft, u32 number) {
  if (!mft) return nullptr;
  Ref<MFTRecord> r = Ref<MFTRecord>(new (std::nothrow) MFTRecord());
  if (!r) return nullptr;
  r->mft_ = mft;
  r->number_ = number;
  u32 rs = mft->context().recordSize;
  r->buf_.resize(rs);
  if (!mft->getRecord(number, r->buf_.data())) return nullptr;
  if (!validateRecordImage(r->buf_.data(), rs, number)) {
    ntfsNote(mft->context(), "damaged record", number);
    return nullptr;
  }
  if (!r->validate()) {
    ntfsNote(mft->context(), "damaged attribute list in record", number);
    return nullptr;
  }
  return r;
}

// Parses the attribute list, if there is one, into list_. A record without a list is valid as it
// stands; a list with one bad entry fails the whole record.
bool MFTRecord::validate() {
  u32 off = find(kAttributeList);
  if (off == 0) return true;
  hasListAttr_ = true;
  const NTFSContext& ctx = mft_->context();
  Ref<NTFSAttribute> a = NTFSAttribute::create(&buf_[off], static_cast<u32>(buf_.size()) - off,
                                               ctx);
  if (!a || a->dataSize() > kMaxAttrListBytes || a->dataSize() < 0x1A) return false;
  std::vector<u8> v(a->dataSize());
  if (a->read(0, v.size(), v.data()) != v.size()) return false;
  u32 p = 0;
  // A tail shorter than the 0x1A-byte fixed part of an entry is ignored.
  while (p + 0x1A <= v.size()) {
    u32 len = le::get16(&v[p + 4]);
    // An entry of length 0 would repeat for ever; every entry holds at least its fixed part.
    if (len < 0x1A || len > v.size() - p) return false;
    NTFSAttrListEntry e;
    e.type = le::get32(&v[p]);
    u32 nl = v[p + 6], no = v[p + 7];
    if (nl && no + 2u * nl > len) return false;
    e.name = readName16(&v[p + no], nl);
    e.startVcn = le::get64(&v[p + 8]);
    u64 ref = le::get64(&v[p + 0x10]);
    // A file reference holds the record number in its low 48 bits and the sequence number in the
    // high 16: 0x0003000000000027 is record 0x27, sequence 3. Numbers above 32 bits are refused,
    // as the cast below would turn them into another record.
    if ((ref & 0xFFFFFFFFFFFFull) > 0xFFFFFFFFull) return false;
    e.record = static_cast<u32>(ref);
    e.sequence = static_cast<u16>(ref >> 48);
    e.id = le::get16(&v[p + 0x18]);
    list_.push_back(e);
    p += len;
  }
  return true;
}

// Gives the offset of the end marker itself; callers add 8 for the marker and its padding.
u32 MFTRecord::endOffset() const {
  u32 p = attrOffset();
  while (le::get32(&buf_[p]) != kEnd) p += le::get32(&buf_[p + kAttrLength]);
  return p;
}

// With the end marker at 0x1A0 in a 1024-byte record, 424 bytes are in use and 600 are free.
u32 MFTRecord::freeSpace() const {
  u32 end = endOffset() + 8;
  return end < buf_.size() ? static_cast<u32>(buf_.size()) - end : 0;
}

// Returns the offset of the index-th match, counted from 0. The result 0 means none, which is
// unambiguous because the record header sits there. A null name matches any name, while an empty
// one matches only unnamed attributes.
u32 MFTRecord::find(u32 type, u32 index, const Name16* name) const {
  // The record was validated at load and every edit keeps it sound, so the walk is bounded.
  u32 p = attrOffset();
  while (true) {
    u32 t = le::get32(&buf_[p]);
    if (t == kEnd) return 0;
    u32 len = le::get32(&buf_[p + kAttrLength]);
    if (t == type) {
      bool match = true;
      if (name) {
        u32 nl = buf_[p + kAttrNameLength];
        Name16 n = readName16(&buf_[p + le::get16(&buf_[p + kAttrNameOffset])], nl);
        match = n == *name;
      }
      if (match) {
        if (index == 0) return p;
        --index;
      }
    }
    p += len;
  }
}

// Looks in this record alone; an attribute with extents in other records needs fullAttribute().
Ref<NTFSAttribute> MFTRecord::attribute(u32 type, u32 index, const Name16* name) const {
  u32 off = find(type, index, name);
  if (off == 0) return nullptr;
  return NTFSAttribute::create(&buf_[off], static_cast<u32>(buf_.size()) - off, mft_->context());
}

// A null name means the unnamed attribute here, unlike in find(). With an attribute list, each
// matching entry leads to one extent, and the extents are appended in list order. An entry whose
// record or extent cannot be found makes the whole result null.
Ref<NTFSAttribute> MFTRecord::fullAttribute(u32 type, const Name16* name) {
  Name16 none;
  const Name16& want = name ? *name : none;
  if (!hasListAttr_) {
    Ref<NTFSAttribute> a = attribute(type, 0, &want);
    // Without a list nothing leads to the earlier extents, so one that starts past VCN 0 cannot
    // stand for the whole attribute.
    if (a && !a->resident() && a->startVcn() != 0) return nullptr;
    if (a) a->setHolder(number_);
    return a;
  }
  Ref<NTFSAttribute> whole;
  std::vector<Ref<MFTRecord>> loaded;
  for (const NTFSAttrListEntry& e : list_) {
    if (e.type != type || e.name != want) continue;
    Ref<MFTRecord> holder;
    if (e.record == number_) {
      holder = Ref<MFTRecord>(this);
    } else {
      // Several extents may share an extension record, so each record is loaded once per call.
      for (const Ref<MFTRecord>& r : loaded) {
        if (r->number() == e.record) holder = r;
      }
      if (!holder) {
        holder = MFTRecord::load(mft_, e.record);
        // An extension record belongs to this base record.
        if (!holder || (le::get64(holder->data() + kRecBase) & 0xFFFFFFFFFFFFull) != number_)
          return nullptr;
        loaded.push_back(holder);
      }
    }
    // The extent with this id and starting VCN in that record.
    Ref<NTFSAttribute> part;
    for (u32 i = 0;; ++i) {
      u32 off = holder->find(type, i, &want);
      if (off == 0) break;
      if (le::get16(holder->data() + off + kAttrId) != e.id) continue;
      part = NTFSAttribute::create(holder->data() + off,
                                   static_cast<u32>(holder->buf_.size()) - off, mft_->context());
      if (!part) return nullptr;
      if (!part->resident() && part->startVcn() != e.startVcn) return nullptr;
      if (!whole) {
        // The first extent has to start at VCN 0; appendExtent() takes the later ones from there.
        if (!part->resident() && part->startVcn() != 0) return nullptr;
        whole = part;
        whole->setHolder(holder->number());
      } else {
        u32 len = static_cast<u32>(part->record().size());
        if (!whole->appendExtent(part->record().data(), len)) return nullptr;
      }
      break;
    }
    if (!part) return nullptr;
    // A resident value is complete in itself and has no further extents.
    if (whole->resident()) break;
  }
  return whole;
}

// Advances the counter in the buffer, so the new value reaches the disk with the next write().
u16 MFTRecord::takeAttrId() {
  u16 id = le::get16(&buf_[kRecNextId]);
  le::put16(&buf_[kRecNextId], static_cast<u16>(id + 1));
  return id;
}

// Puts an edited attribute back where it came from. In this record only the buffer changes and the
// caller still has to call write(); an extension record is loaded, changed and written here, which
// wroteOther reports. A holder of ~0u is treated as this record.
bool MFTRecord::putBack(NTFSAttribute& attr, bool& wroteOther) {
  wroteOther = false;
  if (attr.holder() == ~0u || attr.holder() == number_) return putAttribute(attr);
  if (attr.multiExtent()) return false;
  Ref<MFTRecord> ext = MFTRecord::load(mft_, attr.holder());
  if (!ext || (le::get64(ext->data() + kRecBase) & 0xFFFFFFFFFFFFull) != number_) return false;
  // Inserting is not allowed here: it would give the attribute a new id, and fullAttribute() finds
  // extents by the id in the list entry.
  if (!ext->putAttribute(attr, false) || !ext->write()) return false;
  wroteOther = true;
  return true;
}

// Replaces or inserts an attribute in the buffer and moves everything behind it. Returns false
// without moving anything when there is no room, or when there is no match and inserting is not
// allowed.
bool MFTRecord::putAttribute(NTFSAttribute& attr, bool mayInsert) {
  const std::vector<u8>& rec = attr.record();
  u32 type = attr.type();
  Name16 name = attr.name();
  u32 newLen = static_cast<u32>(rec.size());
  // The attribute of this type, name and id is replaced; otherwise the new one goes in type order.
  u32 at = 0, oldLen = 0, insertAt = 0;
  u32 p = attrOffset();
  while (le::get32(&buf_[p]) != kEnd) {
    u32 t = le::get32(&buf_[p]);
    u32 len = le::get32(&buf_[p + kAttrLength]);
    Name16 n = readName16(&buf_[p + le::get16(&buf_[p + kAttrNameOffset])],
                          buf_[p + kAttrNameLength]);
    u16 id = le::get16(&buf_[p + kAttrId]);
    if (t == type && n == name && id == attr.id() && at == 0) {
      at = p;
      oldLen = len;
    }
    // The insert position is the first attribute with a higher type, or with the same type and a
    // name that sorts later.
    if (insertAt == 0 &&
        (t > type || (t == type && collateNames(n, name, mft_->context().upcase) > 0)))
      insertAt = p;
    p += len;
  }
  u32 end = p;
  if (at == 0) {
    if (!mayInsert) return false;
    at = insertAt ? insertAt : end;
    // setId() changes the attribute, so its bytes are copied only further down.
    attr.setId(takeAttrId());
  }
  u32 endUsed = end + 8;
  if (newLen > oldLen && newLen - oldLen > buf_.size() - endUsed) return false;
  // The tail moves before the copy, or a longer attribute would overwrite it. With at 0x100,
  // lengths 0x48 to 0x60 and 0x1A8 bytes in use, 0x60 bytes move from 0x148 to 0x160 and the new
  // end is 0x1C0.
  std::memmove(&buf_[at + newLen], &buf_[at + oldLen], endUsed - (at + oldLen));
  std::memcpy(&buf_[at], attr.record().data(), newLen);
  u32 newEnd = endUsed - oldLen + newLen;
  if (newEnd < endUsed) std::memset(&buf_[newEnd], 0, endUsed - newEnd);
  le::put32(&buf_[kRecBytesInUse], newEnd);
  return true;
}

// Takes an offset from find(), so 0 means there is nothing to remove. The tail closes the gap and
// the bytes it leaves at the end are cleared.
bool MFTRecord::removeAttribute(u32 off) {
  if (off == 0) return false;
  u32 len = le::get32(&buf_[off + kAttrLength]);
  u32 endUsed = endOffset() + 8;
  std::memmove(&buf_[off], &buf_[off + len], endUsed - off - len);
  std::memset(&buf_[endUsed - len], 0, len);
  le::put32(&buf_[kRecBytesInUse], endUsed - len);
  return true;
}

bool MFTRecord::write() {
  le::put32(&buf_[kRecBytesInUse], endOffset() + 8);
  return mft_->putRecord(number_, buf_.data());
}

// Builds an empty record in memory under a free number; it reaches the disk only through write().
// Record number 0 means that none was free.
Ref<MFTRecord> MFTRecord::createNew(const Ref<MFT>& mft, u16 flags) {
  if (!mft) return nullptr;
  u32 n = mft->getFreeRecNum();
  if (n == 0) return nullptr;
  Ref<MFTRecord> r = Ref<MFTRecord>(new (std::nothrow) MFTRecord());
  if (!r) return nullptr;
  u32 rs = mft->context().recordSize;
  r->mft_ = mft;
  r->number_ = n;
  r->buf_.assign(rs, 0);
  // A record used before keeps its advanced sequence number, so old references stay stale.
  u16 seq = 1, usn = 1;
  std::vector<u8> old(rs);
  if (mft->getRecord(n, old.data()) && std::memcmp(old.data(), "FILE", 4) == 0) {
    if (le::get16(&old[kRecSequence]) != 0) seq = le::get16(&old[kRecSequence]);
    // The old update sequence number is taken over only where its array sits at 0x30, the place
    // used below.
    if (le::get16(&old[kRecUsaOffset]) == 0x30) usn = le::get16(&old[0x30]);
  }
  u8* b = r->buf_.data();
  std::memcpy(b, "FILE", 4);
  u32 count = rs / kFixupStride + 1;
  // The array holds one number plus one saved value per stride. For 1024 bytes and a stride of 512
  // that is 3 entries, ending at 0x36, so attributes start at 0x38 and 0x40 bytes are in use.
  u32 attrOfs = round8(0x30 + 2 * count);
  le::put16(b + kRecUsaOffset, 0x30);
  le::put16(b + kRecUsaCount, static_cast<u16>(count));
  le::put16(b + 0x30, usn);
  le::put16(b + kRecSequence, seq);
  le::put16(b + kRecAttrOffset, static_cast<u16>(attrOfs));
  le::put16(b + kRecFlags, flags);
  le::put32(b + kRecBytesInUse, attrOfs + 8);
  le::put32(b + kRecBytesAlloc, rs);
  le::put32(b + kRecNumber, n);
  le::put32(b + attrOfs, kEnd);
  return r;
}
