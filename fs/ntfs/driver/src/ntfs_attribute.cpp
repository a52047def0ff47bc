// Attribute records: validation, byte transfers, resizing and the $BITMAP bit allocator.
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

namespace {
// Record lengths and value offsets are multiples of 8, and validate() rejects a record whose
// length is not. A length of 61 becomes 64, while 64 stays 64.
u32 round8(u64 v) { return static_cast<u32>((v + 7) & ~7ull); }
// Clusters per compression unit. It matches the only nonzero unit exponent validate() accepts, 4,
// since 1 << 4 is 16.
constexpr u32 kUnitClusters = 16;
}  // namespace

// Checks the record copy before any accessor relies on its offsets. The length test comes first
// because the later reads assume that at least a resident header is present.
bool NTFSAttribute::validate() const {
  u32 len = static_cast<u32>(rec_.size());
  if (len < sizeof(ResidentAttribute) || le::get32(&rec_[kAttrLength]) != len || (len & 7) != 0)
    return false;
  u32 nameLen = rec_[kAttrNameLength];
  u32 nameOfs = le::get16(&rec_[kAttrNameOffset]);
  // The name length counts 16-bit units, hence the doubling. Without a name the offset is not
  // checked.
  if (nameLen && (nameOfs < 0x10 || nameOfs + 2 * nameLen > len)) return false;
  if (rec_[kAttrNonResident] == 0) {
    u32 vl = le::get32(&rec_[kAttrValueLength]);
    u32 vo = le::get16(&rec_[kAttrValueOffset]);
    // The offset is compared with len before it is subtracted, so len - vo cannot wrap and a huge
    // value length cannot pass through an overflowing sum.
    return vo >= sizeof(ResidentAttribute) && vo <= len && vl <= len - vo;
  }
  if (rec_[kAttrNonResident] != 1 || len < sizeof(NonResidentAttribute)) return false;
  u16 cu = le::get16(&rec_[kAttrCompUnit]);
  // With a compression unit the header is 8 bytes longer, so the runs may not begin before 0x48.
  u32 head = cu ? 0x48u : 0x40u;
  u32 ro = le::get16(&rec_[kAttrRunsOffset]);
  if (ro < head || ro > len || len < head) return false;
  if (cu != 0 && cu != 4) return false;  // compression units are 16 clusters
  u64 alloc = le::get64(&rec_[kAttrAllocSize]);
  u64 data = le::get64(&rec_[kAttrDataSize]);
  u64 init = le::get64(&rec_[kAttrInitSize]);
  u64 start = le::get64(&rec_[kAttrStartVcn]);
  u64 last = le::get64(&rec_[kAttrLastVcn]);
  // Sizes are checked only in the extent that starts at VCN 0, where initialized <= data <=
  // allocated must hold. Later extents pass whatever these fields contain.
  if (start == 0 && (data > alloc || init > data)) return false;
  // A last VCN of all ones marks an attribute without clusters. It is let through here, and
  // create() turns it into an end of 0.
  if (last != ~0ull && last + 1 < start) return false;
  return true;
}

// Copies the record out of the caller's buffer, validates the copy and, for a non-resident
// attribute, builds its run list. Null means too short, invalid or out of memory, so a returned
// object has passed validate().
Ref<NTFSAttribute> NTFSAttribute::create(const u8* rec, u32 len, const NTFSContext& ctx) {
  if (len < sizeof(ResidentAttribute)) return nullptr;
  u32 alen = le::get32(rec + kAttrLength);
  if (alen > len) return nullptr;
  Ref<NTFSAttribute> a = Ref<NTFSAttribute>(new (std::nothrow) NTFSAttribute());
  if (!a) return nullptr;
  a->ctx_ = ctx;
  // Only the attribute's own length is copied. The caller's len may reach further, for example
  // over the attributes that follow.
  a->rec_.assign(rec, rec + alen);
  if (!a->validate()) return nullptr;
  if (!a->resident()) {
    u32 ro = le::get16(&a->rec_[kAttrRunsOffset]);
    u64 start = a->startVcn(), last = a->lastVcn();
    a->runs_ = NTFSRunList::create(ctx, a->rec_.data() + ro, alen - ro, start, a->compressed());
    if (!a->runs_) return nullptr;
    // The runs must cover exactly the extent's VCN range.
    u64 end = last == ~0ull ? 0 : last + 1;
    // The run list counts clusters from VCN 0 even for a later extent: one covering VCNs 16 to 31
    // must give a total of 32.
    if (a->runs_->totalClusters() != end) return nullptr;
    if (start == 0 && a->allocatedSize() > end * ctx.clusterSize) return nullptr;
  }
  return a;
}

// Builds a record in the order header, name, padding, value, padding. With a name the value starts
// at the next multiple of 8 after it. Fields not set here stay zero from the assign.
Ref<NTFSAttribute> NTFSAttribute::createResident(u32 type, const Name16& name, const u8* value,
                                                 u32 valueLen, const NTFSContext& ctx) {
  // The name length is stored in a single byte.
  if (name.size() > 255) return nullptr;
  u32 nameLen = static_cast<u32>(name.size());
  u32 vo = round8(sizeof(ResidentAttribute) + 2 * nameLen);
  u32 len = round8(vo + valueLen);
  Ref<NTFSAttribute> a = Ref<NTFSAttribute>(new (std::nothrow) NTFSAttribute());
  if (!a) return nullptr;
  a->ctx_ = ctx;
  a->rec_.assign(len, 0);
  u8* r = a->rec_.data();
  le::put32(r + kAttrType, type);
  le::put32(r + kAttrLength, len);
  r[kAttrNameLength] = static_cast<u8>(nameLen);
  le::put16(r + kAttrNameOffset, nameLen ? static_cast<u16>(sizeof(ResidentAttribute)) : 0);
  for (u32 i = 0; i < nameLen; ++i) le::put16(r + sizeof(ResidentAttribute) + 2 * i, name[i]);
  le::put32(r + kAttrValueLength, valueLen);
  le::put16(r + kAttrValueOffset, static_cast<u16>(vo));
  r[kAttrIndexed] = type == kFileName ? 1 : 0;
  if (valueLen) std::memcpy(r + vo, value, valueLen);
  return a;
}

Name16 NTFSAttribute::name() const {
  u32 n = rec_[kAttrNameLength];
  return readName16(&rec_[le::get16(&rec_[kAttrNameOffset])], n);
}

u64 NTFSAttribute::dataSize() const {
  return resident() ? le::get32(&rec_[kAttrValueLength]) : le::get64(&rec_[kAttrDataSize]);
}
u64 NTFSAttribute::allocatedSize() const {
  return resident() ? le::get32(&rec_[kAttrValueLength]) : le::get64(&rec_[kAttrAllocSize]);
}
u64 NTFSAttribute::initializedSize() const {
  return resident() ? le::get32(&rec_[kAttrValueLength]) : le::get64(&rec_[kAttrInitSize]);
}
// An empty value may start at the record's end: the pointer is formed without indexing there.
u8* NTFSAttribute::value() {
  return resident() ? rec_.data() + le::get16(&rec_[kAttrValueOffset]) : nullptr;
}
u32 NTFSAttribute::valueLength() const {
  return resident() ? le::get32(&rec_[kAttrValueLength]) : 0;
}

// Joins the runs of a further extent record to this attribute. Extents must arrive in VCN order,
// because after each one the total must end exactly at that extent's last VCN. Once extents_
// exceeds 1, the writing and resizing methods refuse to work on non-resident data.
bool NTFSAttribute::appendExtent(const u8* rec, u32 len) {
  Ref<NTFSAttribute> next = NTFSAttribute::create(rec, len, ctx_);
  if (!next || next->resident() || resident() || next->type() != type()) return false;
  u32 ro = le::get16(&next->rec_[kAttrRunsOffset]);
  if (!runs_->appendExtent(next->rec_.data() + ro, static_cast<u32>(next->rec_.size()) - ro,
                           next->startVcn()))
    return false;
  if (runs_->totalClusters() != next->lastVcn() + 1) return false;
  ++extents_;
  return true;
}

// Replaces the value and resizes the record around it; the value offset stays, so name and header
// are untouched. v must not point into rec_, since the resize may move that storage. Whether the
// longer record still fits is for the caller to check, as setLength() does.
bool NTFSAttribute::setResidentValue(const u8* v, u32 len) {
  if (!resident()) return false;
  u32 vo = le::get16(&rec_[kAttrValueOffset]);
  u32 nl = round8(vo + len);
  rec_.resize(nl, 0);
  if (len) std::memcpy(rec_.data() + vo, v, len);
  // When the record shrinks, the padding would otherwise still hold bytes of the old value.
  if (nl > vo + len) std::memset(&rec_[vo + len], 0, nl - vo - len);
  le::put32(&rec_[kAttrLength], nl);
  le::put32(&rec_[kAttrValueLength], len);
  return true;
}

// Produces the plain bytes of one whole unit in plain, which must hold 16 clusters. How the unit
// is stored is not flagged anywhere; it follows from the number of mapped clusters alone. With
// 4,096-byte clusters, 5 mapped ones mean 20,480 packed bytes that expand to 65,536.
bool NTFSAttribute::readUnit(u64 unit, u8* plain) {
  u32 cs = ctx_.clusterSize;
  u64 unitBytes = static_cast<u64>(kUnitClusters) * cs;
  u64 vcn0 = unit * kUnitClusters;
  u64 lcns[kUnitClusters];
  if (!runs_->unitMap(vcn0, lcns)) return false;
  // Stored clusters come first: all 16 is a plain unit, none reads as zeros, else compressed.
  u32 stored = 0;
  while (stored < kUnitClusters && lcns[stored] != ~0ull) ++stored;
  // A mapped cluster after a hole fits none of the three forms, so the unit is refused.
  for (u32 k = stored; k < kUnitClusters; ++k) {
    if (lcns[k] != ~0ull) return false;
  }
  if (stored == 0) {
    std::memset(plain, 0, unitBytes);
    return true;
  }
  if (stored == kUnitClusters) return runs_->read(vcn0, kUnitClusters, plain) == kUnitClusters;
  std::vector<u8> packed(static_cast<u64>(stored) * cs);
  if (runs_->read(vcn0, stored, packed.data()) != stored) return false;
  if (!lznt1Decompress(packed.data(), static_cast<u32>(packed.size()), plain,
                       static_cast<u32>(unitBytes))) {
    ntfsNote(ctx_, "damaged compression unit at VCN", vcn0);
    return false;
  }
  return true;
}

// Each unit is rewritten whole: read and decompressed, patched, compressed again, given the
// clusters it now needs, and its run list re-encoded into the record copy at once (only when the
// record has room for it), so that the copy always describes what is on the volume.
u32 NTFSAttribute::writeCompressed(u64 offset, u64 length, const u8* buf, u32& room) {
  // Without the cluster bitmap no unit could change its size, and with several extents the run
  // list could not be re-encoded into this one record.
  if (!compressed() || extents_ > 1 || !ctx_.bitmap || (flags() & kAttrFlagEncrypted)) return 0;
  u64 size = dataSize();
  if (offset >= size || length == 0) return 0;
  if (length > size - offset) length = size - offset;
  // The result is a u32, so one call handles at most that many bytes.
  if (length > 0xFFFFFFFFull) length = 0xFFFFFFFFull;
  u32 cs = ctx_.clusterSize;
  u64 unitBytes = static_cast<u64>(kUnitClusters) * cs;
  u64 init = initializedSize();
  std::vector<u8> plain(unitBytes), packed(unitBytes);
  u64 done = 0;
  while (done < length) {
    u64 pos = offset + done;
    u64 unit = pos / unitBytes, vcn0 = unit * kUnitClusters;
    u64 in = pos - unit * unitBytes;
    u64 n = unitBytes - in < length - done ? unitBytes - in : length - done;
    // Failure in any step ends the loop. Units finished before it are already on the volume and in
    // the record copy, and the returned count covers exactly those.
    if (!readUnit(unit, plain.data())) break;
    // Bytes past the initialized size hold nothing yet.
    u64 unitStart = unit * unitBytes;
    // With 65,536-byte units and an initialized size of 70,000, unit 1 keeps its first 4,464 bytes
    // and the rest is cleared before the new data is patched in.
    if (init < unitStart + unitBytes) {
      u64 from = init > unitStart ? init - unitStart : 0;
      std::memset(plain.data() + from, 0, unitBytes - from);
    }
    std::memcpy(plain.data() + in, buf + done, n);
    // The unit's new form: sparse when all zeros, compressed when that saves a cluster, else plain.
    bool zero = true;
    for (u64 i = 0; i < unitBytes && zero; ++i) zero = plain[i] == 0;
    u32 need = 0;
    const u8* src = plain.data();
    if (!zero) {
      // The output limit is one cluster short of the unit, so a packed unit takes at most 15
      // clusters. That is essential: readUnit() takes 16 mapped clusters for plain data and would
      // not decompress them. A result of 0 means the data did not fit.
      u32 c = lznt1Compress(plain.data(), static_cast<u32>(unitBytes), packed.data(),
                            static_cast<u32>(unitBytes - cs));
      if (c != 0) {
        // Rounds up to whole clusters: 9,000 packed bytes need 3 clusters of 4,096. The rest of
        // the last one is zeroed, because packed may still hold bytes from an earlier unit.
        need = (c + cs - 1) / cs;
        std::memset(packed.data() + c, 0, static_cast<u64>(need) * cs - c);
        src = packed.data();
      } else {
        need = kUnitClusters;
      }
    }
    u64 oldL[kUnitClusters], newL[kUnitClusters];
    if (!runs_->unitMap(vcn0, oldL)) break;
    u32 had = 0;
    while (had < kUnitClusters && oldL[had] != ~0ull) ++had;
    // New clusters are taken before any old one is given back: a full volume loses nothing.
    std::vector<NTFSBitmap::Extent> got;
    bool short_ = false;
    // Clusters the unit already has are reused from the front, so mapped ones stay ahead of the
    // holes as readUnit() requires. Growing from 3 to 5 keeps three and allocates two; shrinking
    // from 5 to 3 leaves holes at 3 and 4.
    for (u32 k = 0; k < kUnitClusters; ++k) newL[k] = k < had && k < need ? oldL[k] : ~0ull;
    // The allocator may return fewer clusters than asked for, so the need can be met from several
    // extents. Only a result of length zero means that none are left.
    for (u32 k = had; k < need;) {
      NTFSBitmap::Extent e = ctx_.bitmap->allocate(need - k, false);
      if (e.length == 0) {
        short_ = true;
        break;
      }
      got.push_back(e);
      for (u64 j = 0; j < e.length && k < need; ++j, ++k) newL[k] = e.first + j;
    }
    auto undo = [&]() {
      for (const NTFSBitmap::Extent& e : got) ctx_.bitmap->free(e.first, e.length);
    };
    if (short_) {
      undo();
      break;
    }
    // The re-encoded run list must still fit into the record.
    Ref<NTFSRunList> trial = Ref<NTFSRunList>(new (std::nothrow) NTFSRunList(*runs_));
    if (!trial) {
      undo();
      break;
    }
    std::vector<u8> before, after;
    runs_->encode(before);
    trial->replaceUnit(vcn0, newL);
    trial->encode(after);
    u32 ro = le::get16(&rec_[kAttrRunsOffset]);
    u32 oldLen = static_cast<u32>(rec_.size());
    // The same rounding as in syncRecord(), so this is the length the record will really get.
    u32 newLen = static_cast<u32>((ro + after.size() + 7) & ~7ull);
    // room is how many bytes the record may still grow. The first comparison keeps the unsigned
    // subtraction from wrapping when the record shrinks.
    if (newLen > oldLen && newLen - oldLen > room) {
      undo();
      break;
    }
    if (trial->write(vcn0, need, src) != need) {
      undo();
      break;
    }
    // Surplus clusters are released only after the new form has been written. Until then the old
    // run list still refers to them.
    for (u32 k = need; k < had; ++k) ctx_.bitmap->free(oldL[k], 1);
    runs_ = trial;
    syncRecord();
    le::put64(&rec_[kAttrCompSize], runs_->storedClusters() * cs);
    // The caller's budget is used up across units, so a later unit cannot claim the same space
    // again. A shrinking record adds nothing back.
    if (newLen > oldLen) room -= newLen - oldLen;
    if (pos + n > init) {
      init = pos + n;
      le::put64(&rec_[kAttrInitSize], init);
    }
    done += n;
  }
  return static_cast<u32>(done);
}

// Returns the number of bytes delivered, clipped to the data size; less than the clipped length
// means a read failed. The bytes come from the record itself, from decompressed units or straight
// from the runs.
u32 NTFSAttribute::read(u64 offset, u64 length, u8* buf) {
  u64 size = dataSize();
  if (offset >= size || length == 0) return 0;
  if (length > size - offset) length = size - offset;
  if (length > 0xFFFFFFFFull) length = 0xFFFFFFFFull;
  if (resident()) {
    std::memcpy(buf, value() + offset, length);
    return static_cast<u32>(length);
  }
  u32 cs = ctx_.clusterSize;
  u64 init = initializedSize();
  // The part past the initialized size holds no data yet.
  u64 readable = offset < init ? (init - offset < length ? init - offset : length) : 0;
  if (readable < length) std::memset(buf + readable, 0, length - readable);
  if (readable == 0) return static_cast<u32>(length);
  if (compressed()) {
    u64 unitBytes = static_cast<u64>(kUnitClusters) * cs;
    std::vector<u8> plain(unitBytes);
    u64 done = 0;
    while (done < readable) {
      u64 pos = offset + done;
      u64 unit = pos / unitBytes;
      // Each unit is decompressed in full even if only a few bytes of it are wanted, so many small
      // reads cost far more than one large one.
      if (!readUnit(unit, plain.data())) return static_cast<u32>(done);
      u64 in = pos - unit * unitBytes;
      u64 n = unitBytes - in;
      if (n > readable - done) n = readable - done;
      std::memcpy(buf + done, plain.data() + in, n);
      done += n;
    }
    return static_cast<u32>(length);
  }
  // Whole clusters go straight into the caller's buffer; partial ends through one cluster.
  std::vector<u8> one;
  u64 done = 0;
  while (done < readable) {
    u64 pos = offset + done;
    u64 vcn = pos / cs;
    u32 in = static_cast<u32>(pos % cs);
    if (in == 0 && readable - done >= cs) {
      u64 n = (readable - done) / cs;
      u64 got = runs_->read(vcn, n, buf + done);
      done += got * cs;
      if (got != n) return static_cast<u32>(done);
      continue;
    }
    if (one.empty()) one.resize(cs);
    if (runs_->read(vcn, 1, one.data()) != 1) return static_cast<u32>(done);
    u64 n = cs - in;
    if (n > readable - done) n = readable - done;
    std::memcpy(buf + done, one.data() + in, n);
    done += n;
  }
  return static_cast<u32>(length);
}

namespace {
// Writes bytes at a cluster-granular run list, reading partial clusters first.
u64 writeBytes(NTFSRunList& runs, u32 cs, u64 offset, u64 length, const u8* buf) {
  std::vector<u8> one;
  u64 done = 0;
  while (done < length) {
    u64 pos = offset + done;
    u64 vcn = pos / cs;
    u32 in = static_cast<u32>(pos % cs);
    if (in == 0 && length - done >= cs) {
      u64 n = (length - done) / cs;
      u64 got;
      if (buf) {
        got = runs.write(vcn, n, buf + done);
      } else {
        // Zeros, a bounded piece at a time.
        if (n > 64) n = 64;
        std::vector<u8> zeros(n * cs, 0);
        got = runs.write(vcn, n, zeros.data());
      }
      done += got * cs;
      if (got != n) return done;
      continue;
    }
    if (one.empty()) one.resize(cs);
    // The cluster is read first so that the bytes around the patched part survive the write.
    if (runs.read(vcn, 1, one.data()) != 1) return done;
    u64 n = cs - in;
    if (n > length - done) n = length - done;
    if (buf) {
      std::memcpy(one.data() + in, buf + done, n);
    } else {
      std::memset(one.data() + in, 0, n);
    }
    if (runs.write(vcn, 1, one.data()) != 1) return done;
    done += n;
  }
  return done;
}
}  // namespace

// Never grows the attribute: a write past the data size is cut, so setLength() has to come first.
// Changes to a resident value or to the initialized size reach only the record copy here.
u32 NTFSAttribute::write(u64 offset, u64 length, const u8* buf) {
  u64 size = dataSize();
  if (offset >= size || length == 0) return 0;
  if (length > size - offset) length = size - offset;
  if (length > 0xFFFFFFFFull) length = 0xFFFFFFFFull;
  if (resident()) {
    std::memcpy(value() + offset, buf, length);
    return static_cast<u32>(length);
  }
  // Compressed data goes through writeCompressed; encrypted data and data spread over several
  // extents are never written (a changed run list would have to be split over the extents).
  if (compressed() || (flags() & kAttrFlagEncrypted) || extents_ > 1) return 0;
  u32 cs = ctx_.clusterSize;
  u64 init = initializedSize();
  if (offset > init) {
    // The gap between the initialized size and the write becomes zeros on the volume first.
    u64 gap = offset - init;
    u64 z = writeBytes(*runs_, cs, init, gap, nullptr);
    if (z != gap) {
      // Records how far the zeros got, so the part already cleared counts as initialized although
      // the write itself fails.
      le::put64(&rec_[kAttrInitSize], init + z);
      return 0;
    }
    init = offset;
  }
  u64 done = writeBytes(*runs_, cs, offset, length, buf);
  // Raised only after the data is in place, and never lowered. Otherwise a failed write would
  // expose old cluster contents as file data.
  if (offset + done > init) le::put64(&rec_[kAttrInitSize], offset + done);
  return static_cast<u32>(done);
}

// Re-encodes the run list into the record copy and adjusts the length and VCN range. It writes a
// start VCN of 0, so it suits only an attribute held in a single extent; callers must check that
// first. The size fields are left to the caller.
bool NTFSAttribute::syncRecord() {
  if (resident()) return true;
  std::vector<u8> pairs;
  runs_->encode(pairs);
  u32 ro = le::get16(&rec_[kAttrRunsOffset]);
  u32 len = round8(ro + pairs.size());
  rec_.resize(len, 0);
  std::memcpy(&rec_[ro], pairs.data(), pairs.size());
  if (len > ro + pairs.size()) std::memset(&rec_[ro + pairs.size()], 0, len - ro - pairs.size());
  le::put32(&rec_[kAttrLength], len);
  u64 clusters = runs_->totalClusters();
  le::put64(&rec_[kAttrStartVcn], 0);
  // An empty run list gets the all-ones marker that create() reads back as no clusters.
  le::put64(&rec_[kAttrLastVcn], clusters ? clusters - 1 : ~0ull);
  return true;
}

// Moves a resident value out to clusters. The data is written before the record is replaced, so a
// failure leaves the attribute resident and unchanged.
bool NTFSAttribute::makeNonResident() {
  if (!resident() || !ctx_.bitmap) return false;
  u32 cs = ctx_.clusterSize;
  u32 vl = valueLength();
  u64 c = (static_cast<u64>(vl) + cs - 1) / cs;
  // Even an empty value gets one cluster, the same minimum that setLength() keeps.
  if (c == 0) c = 1;
  Ref<NTFSRunList> runs = NTFSRunList::createEmpty(ctx_);
  if (!runs) return false;
  // Clusters obtained short of the need go straight back: nothing leaks on a full volume.
  if (runs->setLength(c, false) != c) {
    runs->setLength(0, false);
    return false;
  }
  std::vector<u8> data(c * cs, 0);
  std::memcpy(data.data(), value(), vl);
  if (runs->write(0, c, data.data()) != c) {
    runs->setLength(0, false);
    return false;
  }
  u32 nameLen = rec_[kAttrNameLength];
  Name16 nm = name();
  u32 ro = round8(sizeof(NonResidentAttribute) + 2 * nameLen);
  std::vector<u8> n(ro, 0);
  // The first 16 bytes of the header are common to both forms and are carried over; the form flag
  // and name offset among them are then corrected, and syncRecord() sets the length.
  std::memcpy(n.data(), rec_.data(), 0x10);
  n[kAttrNonResident] = 1;
  le::put16(&n[kAttrNameOffset], nameLen ? static_cast<u16>(sizeof(NonResidentAttribute)) : 0);
  for (u32 i = 0; i < nameLen; ++i) le::put16(&n[sizeof(NonResidentAttribute) + 2 * i], nm[i]);
  le::put16(&n[kAttrRunsOffset], static_cast<u16>(ro));
  le::put64(&n[kAttrAllocSize], c * cs);
  le::put64(&n[kAttrDataSize], vl);
  le::put64(&n[kAttrInitSize], vl);
  // Both assignments must precede syncRecord(), which does nothing for a resident record and
  // encodes from runs_.
  rec_ = n;
  runs_ = runs;
  return syncRecord();
}

// Returns the resulting data size; an unchanged size tells the caller that the resize was refused.
// For 70,000 bytes and 4,096-byte clusters it maps 2 units, 32 clusters, and sets the allocated
// size to 131,072.
u64 NTFSAttribute::setCompressedLength(u64 bytes) {
  if (extents_ > 1 || startVcn() != 0 || !ctx_.bitmap) return dataSize();
  // Whole compression units stay mapped: growth adds units without clusters, a shrink
  // releases the units past the new end.
  u64 unitBytes = static_cast<u64>(kUnitClusters) * ctx_.clusterSize;
  u64 units = (bytes + unitBytes - 1) / unitBytes;
  if (units == 0) units = 1;
  u64 clusters = units * kUnitClusters;
  if (clusters > runs_->totalClusters()) {
    runs_->extendSparse(clusters);
  } else if (clusters < runs_->totalClusters()) {
    runs_->setLength(clusters, false);
  }
  syncRecord();
  le::put64(&rec_[kAttrAllocSize], clusters * ctx_.clusterSize);
  le::put64(&rec_[kAttrDataSize], bytes);
  if (initializedSize() > bytes) le::put64(&rec_[kAttrInitSize], bytes);
  le::put64(&rec_[kAttrCompSize], runs_->storedClusters() * ctx_.clusterSize);
  return bytes;
}

// Returns the data size in force afterwards, so callers compare it with what they asked for.
// Growth does not raise the initialized size of non-resident data, so the new range reads as zeros
// without being written.
u64 NTFSAttribute::setLength(u64 bytes, bool mftZone) {
  if (resident()) {
    u32 old = valueLength();
    u64 other = rec_.size() - old;
    // The value stays resident only while 200 bytes of the record remain beyond it. With a record
    // size of 1,024 and 24 other bytes, 800 bytes still fit and 801 move the value out.
    if (other + bytes + 200 <= ctx_.recordSize) {
      std::vector<u8> v(bytes, 0);
      // An empty vector may have no storage at all: copy only what there is.
      const u64 keep = old < bytes ? old : bytes;
      if (keep) std::memcpy(v.data(), value(), keep);
      setResidentValue(v.data(), static_cast<u32>(bytes));
      return bytes;
    }
    std::vector<u8> before = rec_;
    if (!makeNonResident()) return valueLength();
    // The record is non-resident now, so this call takes the path below and cannot recurse again.
    u64 got = setLength(bytes, mftZone);
    if (got != bytes) {
      // Not enough room on the volume: the data goes back into its record as it was.
      runs_->setLength(0, false);
      runs_ = nullptr;
      rec_ = before;
      return valueLength();
    }
    return got;
  }
  if (compressed()) return setCompressedLength(bytes);
  // Sparse files keep a count of their clusters that this driver does not maintain.
  if (extents_ > 1 || startVcn() != 0 || (flags() & kAttrFlagSparse)) return dataSize();
  u32 cs = ctx_.clusterSize;
  u64 n = (bytes + cs - 1) / cs;
  if (n == 0) n = 1;
  u64 oldClusters = runs_->totalClusters();
  u64 w = runs_->setLength(n, mftZone);
  // Growing from 10 to 20 clusters with only 15 obtained goes back to 10, and the old data size is
  // kept.
  if (w < n && w > oldClusters) {
    // A partial growth is handed back: the size stays as it was.
    runs_->setLength(oldClusters, false);
    w = oldClusters;
  }
  syncRecord();
  u64 alloc = w * cs;
  u64 data = w == n ? bytes : dataSize();
  if (data > alloc) data = alloc;
  le::put64(&rec_[kAttrAllocSize], alloc);
  le::put64(&rec_[kAttrDataSize], data);
  // Keeps the initialized size within the data size after a shrink, as validate() demands.
  if (initializedSize() > data) le::put64(&rec_[kAttrInitSize], data);
  return data;
}

// ---- NTFSAttrBitmap ----

Ref<NTFSAttrBitmap> NTFSAttrBitmap::create(const Ref<NTFSAttribute>& attr, bool skipFirst) {
  if (!attr) return nullptr;
  Ref<NTFSAttrBitmap> b = Ref<NTFSAttrBitmap>(new (std::nothrow) NTFSAttrBitmap());
  if (!b) return nullptr;
  b->attr_ = attr;
  b->skipFirst_ = skipFirst;
  return b;
}

// Finds the lowest clear bit without claiming it; the caller sets it with setBit(). All ones means
// no clear bit below limit, or a failed read.
u64 NTFSAttrBitmap::findClear(u64 limit) {
  u64 bytes = attr_->dataSize();
  std::vector<u8> buf(1024);
  // Starting at byte 3 means that bits 0 to 23 are not offered.
  for (u64 pos = skipFirst_ ? 3 : 0; pos < bytes;) {
    u64 n = bytes - pos < 1024 ? bytes - pos : 1024;
    if (attr_->read(pos, n, buf.data()) != n) return ~0ull;
    for (u64 i = 0; i < n; ++i) {
      if (buf[i] == 0xFF) continue;
      for (u32 b = 0; b < 8; ++b) {
        if ((buf[i] & (1u << b)) == 0) {
          // With pos 3, i 2 and a byte of 0x1F the first clear bit is 5, giving (3 + 2) * 8 + 5 =
          // 45. If this lowest bit is not below limit, no later one can be.
          u64 bit = (pos + i) * 8 + b;
          return bit < limit ? bit : ~0ull;
        }
      }
    }
    pos += n;
  }
  return ~0ull;
}

bool NTFSAttrBitmap::bit(u64 bit, bool& value) {
  u8 b = 0;
  if (attr_->read(bit / 8, 1, &b) != 1) return false;
  value = (b >> (bit % 8)) & 1;
  return true;
}

// Rewrites the whole byte so that its other seven bits are kept. A bit past the data size fails at
// the read, so growTo() must come first.
bool NTFSAttrBitmap::setBit(u64 bit, bool value) {
  u8 b = 0;
  if (attr_->read(bit / 8, 1, &b) != 1) return false;
  if (value) b |= static_cast<u8>(1u << (bit % 8)); else b &= static_cast<u8>(~(1u << (bit % 8)));
  return attr_->write(bit / 8, 1, &b) == 1;
}

bool NTFSAttrBitmap::growTo(u64 bitsWanted) {
  // Rounds up to whole 8-byte groups: 65 bits need 16 bytes. The bitmap is never shrunk here.
  u64 bytes = ((bitsWanted + 63) / 64) * 8;
  u64 old = attr_->dataSize();
  if (bytes <= old) return true;
  if (attr_->setLength(bytes, false) != bytes) return false;
  // The new bytes read as zeros through the initialized size; resident values are zeroed.
  return true;
}
