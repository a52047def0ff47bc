/*
 * Turns raw clusters into checked NTFS objects and back. The boot sector object does all device
 * access through a one-cluster buffer; a record splits its image into attributes; an attribute
 * decodes its run list on demand; a stream joins attribute and boot object into a seekable byte
 * sequence. Bounds are checked when an attribute or record is created, and the accessors rely on
 * that. Changes to attributes stay in memory until serialise builds a new record image.
 */
#include <algorithm>

#include "fs/ntfs/volume/ntfs_structures.h"
#include "fs/ntfs/volume/ntfs_volume.h"
#include "ntfs_log.h"

using namespace ntfs;
using namespace ntfsvol;

// ---------------------------------------------------------------------------------------------
// NTFSBootSector

Ref<NTFSBootSector> NTFSBootSector::create(const Ref<BlockDev>& dev, const u8* sector0,
                                           u32 len) {
  if (!dev) return nullptr;
  Geometry g;
  const char* why = nullptr;
  if (!parseBootSector(sector0, len, &g, &why)) {
    logText(kError, "NTFS boot sector refused: ", why);
    return nullptr;
  }
  // The sector may be well formed and still describe a volume that does not fit this device, so
  // the geometry is checked a second time against the real block size and count.
  if (!geometryFitsDevice(g, dev->blockSize(), dev->blockCount(), &why)) {
    logText(kError, "NTFS boot sector refused: ", why);
    return nullptr;
  }
  Ref<NTFSBootSector> b(new (std::nothrow) NTFSBootSector());
  if (!b) return nullptr;
  b->buf_ = static_cast<u8*>(Heap::alloc(g.clusterBytes));
  if (!b->buf_) return nullptr;
  b->dev_ = dev;
  b->g_ = g;
  return b;
}

NTFSBootSector::~NTFSBootSector() { Heap::free(buf_); }

// Makes buf_ hold the given cluster. held_ names the cluster in the buffer, and it is cleared
// before the read because a failed read may leave the buffer half changed.
bool NTFSBootSector::loadCluster(u64 lcn) {
  if (lcn == held_) return true;
  held_ = ~u64{0};
  u32 spc = g_.sectorsPerCluster;
  // Growth writes clusters past the old end, so the device, not the volume, is the bound.
  if (lcn >= dev_->blockCount() / spc) return false;
  // The bound above was made by division, so this product cannot overflow and the whole cluster
  // lies on the device. With 100 blocks and 8 per cluster, the last cluster allowed is 11.
  u64 first = lcn * spc;
  if (dev_->read(first, spc, buf_) != spc) return false;
  held_ = lcn;
  return true;
}

// Copies no further than the end of the cluster, so callers must loop or check the count: 200
// bytes at offset 4000 of a 4096-byte cluster give 96. Zero means a bad offset or a failed read.
u32 NTFSBootSector::readBytes(void* dst, u32 n, u64 lcn, u32 offset) {
  if (offset >= g_.clusterBytes || !loadCluster(lcn)) return 0;
  u32 k = std::min(n, g_.clusterBytes - offset);
  Mem::copy(dst, buf_ + offset, k);
  return k;
}

// Loads the cluster first so that the bytes around the change are kept, then writes the whole
// cluster at once; nothing waits in the buffer.
u32 NTFSBootSector::writeBytes(const void* src, u32 n, u64 lcn, u32 offset) {
  if (offset >= g_.clusterBytes || !loadCluster(lcn)) return 0;
  u32 k = std::min(n, g_.clusterBytes - offset);
  Mem::copy(buf_ + offset, src, k);
  u32 spc = g_.sectorsPerCluster;
  if (dev_->write(lcn * spc, spc, buf_) != spc) {
    // The buffer now holds bytes that may not be on disk, so it is forgotten and the next access
    // reads again.
    held_ = ~u64{0};
    logNumber(kError, "NTFS: cluster write failed at LCN ", lcn);
    return 0;
  }
  return k;
}

bool NTFSBootSector::setTotalClusters(u64 c) { return setTotalSectors(c * g_.sectorsPerCluster); }

// Patches the sector count inside cluster 0 and changes the geometry in memory only after the
// write succeeds. The cluster count rounds down: 7999 sectors at 8 per cluster give 999.
bool NTFSBootSector::setTotalSectors(u64 sectors) {
  u8 v[8];
  le::put64(v, sectors);
  if (writeBytes(v, 8, 0, 0x28) != 8) return false;
  g_.totalSectors = sectors;
  g_.clusterCount = sectors / g_.sectorsPerCluster;
  return true;
}

// ---------------------------------------------------------------------------------------------
// NTFSVolAttribute

Ref<NTFSVolAttribute> NTFSVolAttribute::create(const u8* bytes, u32 length) {
  // These checks let the accessors below use the stored offsets without testing them again. The
  // length in the header must match the length given.
  if (length < sizeof(AttributeHeader) || le::get32(bytes + 4) != length) return nullptr;
  u8 nonRes = bytes[8];
  if (nonRes > 1) return nullptr;
  u32 nameLen = bytes[9];
  u32 nameOff = le::get16(bytes + 10);
  if (nameLen > 0 && u64{nameOff} + 2u * nameLen > length) return nullptr;
  if (nonRes == 0) {
    if (length < sizeof(ResidentAttribute)) return nullptr;
    u64 vlen = le::get32(bytes + 0x10);
    u64 voff = le::get16(bytes + 0x14);
    if (voff + vlen > length) return nullptr;
  } else {
    if (length < sizeof(NonResidentAttribute)) return nullptr;
    u32 mp = le::get16(bytes + 0x20);
    // The run list has to start behind the fixed header and before the end, so there is at least
    // one byte to decode.
    if (mp < sizeof(NonResidentAttribute) || mp >= length) return nullptr;
  }
  Ref<NTFSVolAttribute> a(new (std::nothrow) NTFSVolAttribute());
  if (!a) return nullptr;
  a->bytes_.assign(bytes, bytes + length);
  return a;
}

u32 NTFSVolAttribute::type() const { return le::get32(bytes_.data()); }
const u8* NTFSVolAttribute::nameBytes() const {
  return bytes_.data() + le::get16(bytes_.data() + 10);
}
// Names match by exact 16-bit units. Length 0 matches only an unnamed attribute, and then the name
// pointer is not read.
bool NTFSVolAttribute::nameIs(const u16* name, u32 len) const {
  if (len != nameLength()) return false;
  const u8* p = nameBytes();
  for (u32 i = 0; i < len; ++i) {
    if (le::get16(p + 2 * i) != name[i]) return false;
  }
  return true;
}
// Null for a non-resident attribute, whose valueLength() is 0, so a minimum-length test by the
// caller also rules out the null.
const u8* NTFSVolAttribute::value() const {
  return nonResident() ? nullptr : bytes_.data() + le::get16(bytes_.data() + 0x14);
}
u32 NTFSVolAttribute::valueLength() const {
  return nonResident() ? 0 : le::get32(bytes_.data() + 0x10);
}
u64 NTFSVolAttribute::lowestVcn() const {
  return nonResident() ? le::get64(bytes_.data() + 0x10) : 0;
}
u64 NTFSVolAttribute::highestVcn() const {
  return nonResident() ? le::get64(bytes_.data() + 0x18) : 0;
}
u64 NTFSVolAttribute::allocatedSize() const {
  return nonResident() ? le::get64(bytes_.data() + 0x28) : valueLength();
}
u64 NTFSVolAttribute::dataSize() const {
  return nonResident() ? le::get64(bytes_.data() + 0x30) : valueLength();
}
u64 NTFSVolAttribute::initializedSize() const {
  return nonResident() ? le::get64(bytes_.data() + 0x38) : valueLength();
}
// Changes the header fields only. A stream that is already open keeps the size it took at
// creation.
void NTFSVolAttribute::setSizes(u64 dataSize, u64 initializedSize) {
  if (!nonResident()) return;
  le::put64(bytes_.data() + 0x30, dataSize);
  le::put64(bytes_.data() + 0x38, initializedSize);
}

// Decodes on first use and keeps the result, so clusterCount matters only for that first decoding.
// Damage is remembered as well: later calls return null without logging again, until setRuns
// supplies a new list.
const RunList* NTFSVolAttribute::runs(u64 clusterCount) {
  if (!nonResident() || damaged_) return nullptr;
  if (decoded_) return &runs_;
  u32 mp = le::get16(bytes_.data() + 0x20);
  const char* why = nullptr;
  if (!decodeMappingPairs(bytes_.data() + mp, length() - mp, clusterCount, &runs_, &why)) {
    logText(kError, "NTFS: damaged run list: ", why);
    damaged_ = true;
    return nullptr;
  }
  u64 low = lowestVcn(), high = highestVcn();
  // VCNs 16 to 47 span 32 clusters. For an empty attribute the all-ones highest VCN wraps, and the
  // span is 0.
  u64 span = high + 1 - low;  // highest VCN is -1 for an attribute without clusters
  if (low > high + 1 || runs_.sum(true, true) != span) {
    logText(kError, "NTFS: damaged run list: ", "runs disagree with the VCN range");
    damaged_ = true;
    runs_.runs.clear();
    return nullptr;
  }
  decoded_ = true;
  return &runs_;
}

bool NTFSVolAttribute::isComplete(u64 clusterCount, u32 clusterBytes) {
  const RunList* r = runs(clusterCount);
  if (!r || lowestVcn() != 0) return false;
  u64 total = r->sum(true, true);
  // Rounds up without adding first, which could overflow: 10000 bytes in 4096-byte clusters need 2
  // + 1 = 3.
  u64 need = allocatedSize() / clusterBytes + (allocatedSize() % clusterBytes ? 1 : 0);
  u64 needData = dataSize() / clusterBytes + (dataSize() % clusterBytes ? 1 : 0);
  return total >= need && total >= needData && initializedSize() <= dataSize();
}

// Rebuilds the attribute from its old bytes up to the run list plus the new pairs. Length, highest
// VCN and allocated size follow the list; data and initialised size do not, so a caller that
// resizes must also use setSizes. If encoding fails, the attribute is unchanged.
bool NTFSVolAttribute::setRuns(const RunList& list, bool sparseWithoutOffset, u32 clusterBytes) {
  if (!nonResident()) return false;
  u32 mp = le::get16(bytes_.data() + 0x20);
  std::vector<u8> pairs(65536);
  u32 used = 0;
  // Taking off the header part keeps the finished attribute within 65536 bytes.
  if (!encodeMappingPairs(list, sparseWithoutOffset, pairs.data(), 65536 - mp, &used)) {
    return false;
  }
  u64 total = list.sum(true, true);
  std::vector<u8> nb(bytes_.begin(), bytes_.begin() + mp);
  nb.insert(nb.end(), pairs.begin(), pairs.begin() + used);
  le::put32(nb.data() + 4, static_cast<u32>(nb.size()));
  le::put64(nb.data() + 0x18, lowestVcn() + total - 1);
  le::put64(nb.data() + 0x28, total * clusterBytes);
  bytes_.swap(nb);
  // The member is overwritten in place, so open streams that point to it see the new runs.
  runs_ = list;
  decoded_ = true;
  damaged_ = false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// NTFSVolRecord

Ref<NTFSVolRecord> NTFSVolRecord::create(u64 number, const u8* raw, u32 recordSize) {
  if (recordSize < sizeof(RecordHeader) || !Mem::equal(raw, "FILE", 4)) return nullptr;
  Ref<NTFSVolRecord> r(new (std::nothrow) NTFSVolRecord());
  if (!r) return nullptr;
  r->number_ = number;
  r->image_.assign(raw, raw + recordSize);
  u8* img = r->image_.data();
  const char* why = nullptr;
  // On disk the last two bytes of each protected sector are replaced by a check value. They must
  // be restored before any field is trusted, and this is done on the record's own copy.
  if (!unprotectRecord(img, recordSize, &why)) {
    logText(kError, "NTFS: record refused: ", why);
    return nullptr;
  }
  u32 usaOff = le::get16(img + 4), usaCount = le::get16(img + 6);
  u32 first = le::get16(img + 0x14);
  u32 inUse = le::get32(img + 0x18);
  u32 alloc = le::get32(img + 0x1C);
  u32 limit = std::min(alloc, recordSize);
  // The first attribute may not start before 0x28 because the base reference fills 0x20 to 0x27,
  // nor inside the update sequence array: one at 0x30 with 3 entries ends at 0x36, so 0x38 passes.
  if (inUse > limit || first < 0x28 || first >= inUse ||
      (usaOff != 0 && usaCount > 1 && u64{usaOff} + 2u * usaCount > first)) {
    logText(kError, "NTFS: record refused: ", "header fields out of bounds");
    return nullptr;
  }
  u32 off = first;
  while (true) {
    // off never exceeds inUse, since each length is checked against what remains, so the
    // subtraction cannot wrap. Four bytes are enough for the end mark; other attributes need eight
    // for type and length.
    if (inUse - off < 4) {
      logText(kError, "NTFS: record refused: ", "attributes run past the bytes in use");
      return nullptr;
    }
    u32 type = le::get32(img + off);
    if (type == kAttrEnd) break;
    if (inUse - off < 8) {
      logText(kError, "NTFS: record refused: ", "attributes run past the bytes in use");
      return nullptr;
    }
    u32 len = le::get32(img + off + 4);
    // The minimum length also ensures that the loop advances, because a zero length is refused.
    if (len < sizeof(AttributeHeader) || (len & 7) != 0 || len > inUse - off) {
      logText(kError, "NTFS: record refused: ", "attribute of impossible length");
      return nullptr;
    }
    Ref<NTFSVolAttribute> a = NTFSVolAttribute::create(img + off, len);
    if (!a) {
      logText(kError, "NTFS: record refused: ", "attribute fields out of bounds");
      return nullptr;
    }
    r->attrs_.push_back(a);
    off += len;
  }
  return r;
}

u16 NTFSVolRecord::flags() const { return le::get16(image_.data() + 0x16); }
// This is the full reference, sequence number included, so mask it to 48 bits before comparing
// record numbers.
u64 NTFSVolRecord::baseRecord() const { return le::get64(image_.data() + 0x20); }

// Returns the first match in record order. hasAttribute, in contrast, ignores names.
Ref<NTFSVolAttribute> NTFSVolRecord::attribute(u32 type, const u16* name, u32 nameLen) const {
  for (const Ref<NTFSVolAttribute>& a : attrs_) {
    if (a->type() == type && a->nameIs(name, nameLen)) return a;
  }
  return nullptr;
}

bool NTFSVolRecord::hasAttribute(u32 type) const {
  for (const Ref<NTFSVolAttribute>& a : attrs_) {
    if (a->type() == type) return true;
  }
  return false;
}

// Lays the current attributes behind the original header and leaves image_ alone. It returns false
// when they no longer fit the allocated size, and out is then only partly built.
bool NTFSVolRecord::serialise(std::vector<u8>& out) const {
  u32 size = static_cast<u32>(image_.size());
  out = image_;
  u32 first = le::get16(out.data() + 0x14);
  u32 limit = std::min(le::get32(out.data() + 0x1C), size);
  u64 pos = first;
  for (const Ref<NTFSVolAttribute>& a : attrs_) {
    if (pos + a->length() > limit) return false;
    Mem::copy(out.data() + pos, a->bytes().data(), a->length());
    pos += a->length();
  }
  // Room for the 4-byte end mark, rounded up to 8: with pos 0x150 the end is 0x158, and the 4
  // bytes after the mark are zeroed.
  u64 end = (pos + 4 + 7) & ~u64{7};
  if (end > limit) return false;
  le::put32(out.data() + pos, kAttrEnd);
  Mem::fill8(out.data() + pos + 4, 0, end - pos - 4);
  le::put32(out.data() + 0x18, static_cast<u32>(end));
  // Protection comes last because it covers the sector ends; a later change to the buffer could
  // spoil it.
  return protectRecord(out.data(), size);
}

// ---------------------------------------------------------------------------------------------
// NTFSVolStream

Ref<NTFSVolStream> NTFSVolStream::create(const Ref<NTFSBootSector>& boot,
                                         const Ref<NTFSVolAttribute>& attr) {
  if (!boot || !attr) return nullptr;
  Ref<NTFSVolStream> s(new (std::nothrow) NTFSVolStream());
  if (!s) return nullptr;
  s->boot_ = boot;
  s->attr_ = attr;
  if (attr->nonResident()) {
    // This points into the attribute, and the reference in attr_ keeps it alive as long as the
    // stream.
    s->runs_ = attr->runs(boot->clusterCount());
    if (!s->runs_) return nullptr;
  }
  s->size_ = attr->dataSize();
  return s;
}

// Clamps instead of failing: a negative or overflowing target becomes 0, and one past the end
// becomes the size. Callers notice a bad position by the short count of the next read or write.
void NTFSVolStream::seek(i64 offset, bool relative) {
  i64 base = relative ? static_cast<i64>(pos_) : 0;
  i64 target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) target = 0;
  pos_ = std::min(static_cast<u64>(target), size_);
}

u32 NTFSVolStream::read(void* buf, u32 len) {
  u8* out = static_cast<u8*>(buf);
  u32 done = 0;
  if (!attr_->nonResident()) {
    u64 k = std::min<u64>(len, size_ - pos_);
    Mem::copy(out, attr_->value() + pos_, k);
    pos_ += k;
    return static_cast<u32>(k);
  }
  u32 cb = boot_->clusterBytes();
  u64 init = attr_->initializedSize();
  while (done < len && pos_ < size_) {
    u32 off = static_cast<u32>(pos_ % cb);
    // Each piece ends at the request, the cluster or the stream, whichever comes first. At
    // position 4000 with 4096-byte clusters, 500 bytes are read as 96 and 404.
    u32 k = static_cast<u32>(std::min<u64>({u64{len - done}, u64{cb - off}, size_ - pos_}));
    if (pos_ >= init) {
      // Past the initialised size an attribute reads as zeros, whatever its clusters hold.
      Mem::fill8(out + done, 0, k);
    } else {
      // Cuts the piece at the initialised size so that it comes wholly from disk. With 5000
      // initialised bytes, a read at 4096 takes 904 from the cluster, and the next pass supplies
      // zeros.
      k = static_cast<u32>(std::min<u64>(k, init - pos_));
      u64 lcn = runs_->lcnOf(pos_ / cb);
      // A position without a cluster ends the read early, so the caller sees a short count instead
      // of made-up data.
      if (lcn == kNoLcn) break;
      if (boot_->readBytes(out + done, k, lcn, off) != k) break;
    }
    done += k;
    pos_ += k;
  }
  return done;
}

// Overwrites existing clusters only: it does not grow the stream or handle resident values. The
// initialised size stays as it is, so bytes written past it read back as zeros until setSizes
// raises it.
u32 NTFSVolStream::write(const void* buf, u32 len) {
  if (!attr_->nonResident()) return 0;
  const u8* in = static_cast<const u8*>(buf);
  u32 done = 0;
  u32 cb = boot_->clusterBytes();
  while (done < len && pos_ < size_) {
    u32 off = static_cast<u32>(pos_ % cb);
    u32 k = static_cast<u32>(std::min<u64>({u64{len - done}, u64{cb - off}, size_ - pos_}));
    u64 lcn = runs_->lcnOf(pos_ / cb);
    if (lcn == kNoLcn) break;
    if (boot_->writeBytes(in + done, k, lcn, off) != k) break;
    done += k;
    pos_ += k;
  }
  return done;
}
