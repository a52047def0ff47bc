// The master file table: bootstrap from record 0, the record cache, record allocation.
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

namespace {
// The first attribute of a type (unnamed) in a record image validated before; 0 when none.
u32 findIn(const u8* buf, u32 type) {
  // The walk has no bound of its own and stops only at the end marker, so it must run on an image
  // that validateRecordImage has accepted.
  u32 p = le::get16(buf + kRecAttrOffset);
  while (true) {
    u32 t = le::get32(buf + p);
    if (t == kEnd) return 0;
    if (t == type && buf[p + kAttrNameLength] == 0) return p;
    p += le::get32(buf + p + kAttrLength);
  }
}
}  // namespace

// Null means only that memory ran out. When bootstrap fails, the object is still returned, so
// callers must ask valid() before using the table.
Ref<MFT> MFT::create(const NTFSContext& ctx, u64 mftCluster, u64 mirrCluster) {
  Ref<MFT> m = Ref<MFT>(new (std::nothrow) MFT());
  if (!m) return nullptr;
  m->ctx_ = ctx;
  m->valid_ = m->bootstrap(mftCluster, mirrCluster);
  return m;
}

// A failed write-back goes unreported here, so an owner that needs the result calls flush() first.
MFT::~MFT() { flush(); }

u64 MFT::recordCount() const { return data_ ? data_->dataSize() / ctx_.recordSize : 0; }

// The order matters: data_ must exist before getRecord can serve any record, so record 0 is read
// by hand and each later step loads its records through the cache.
bool MFT::bootstrap(u64 mftCluster, u64 /*mirrCluster*/) {
  u32 rs = ctx_.recordSize, bps = ctx_.bytesPerSector;
  if (!ctx_.storage || rs == 0 || bps == 0) return false;
  if (ctx_.debug)
    ctx_.debug->print("MFT-Start @ Sector: ")->print(mftCluster * ctx_.sectorsPerCluster)->newline();
  // Record 0 straight from the volume: it maps the rest of the table.
  u32 blocks = (rs + bps - 1) / bps;
  // Rounded up to whole sectors: a 1024-byte record takes two 512-byte sectors, but one 4096-byte
  // sector, of which only the first rs bytes are used.
  std::vector<u8> buf(static_cast<size_t>(blocks) * bps);
  IoBuffer io;
  io.data = buf.data();
  if (ctx_.storage->read(mftCluster * ctx_.sectorsPerCluster, blocks, io, -1) != blocks)
    return false;
  // Fix-ups come off before validation, because until then the sector ends hold the update
  // sequence number instead of record content.
  if (std::memcmp(buf.data(), "FILE", 4) != 0 || !ntfs::unprotectRecord(buf.data(), rs) ||
      !validateRecordImage(buf.data(), rs, 0)) {
    ntfsNote(ctx_, "record 0 of $MFT is damaged");
    return false;
  }
  u32 off = findIn(buf.data(), kData);
  if (off == 0) return false;
  data_ = NTFSAttribute::create(buf.data() + off, rs - off, ctx_);
  if (!data_ || data_->resident() || data_->startVcn() != 0) return false;
  if (findIn(buf.data(), kAttributeList) != 0) {
    // The table's own data continues in extension records, reached through the extents so far.
    mftHasList_ = true;
    // The load goes through getRecord, which already works with the first extent in data_. That
    // partial mapping serves until the joined attribute replaces it.
    Ref<MFTRecord> r0 = MFTRecord::load(Ref<MFT>(this), 0);
    if (!r0) return false;
    Ref<NTFSAttribute> whole = r0->fullAttribute(kData);
    if (!whole) return false;
    data_ = whole;
  }
  // Every record the table claims is mapped by its clusters.
  if (data_->dataSize() > data_->runList()->totalClusters() * ctx_.clusterSize ||
      data_->dataSize() < 16ull * rs)
    return false;
  // The zone covers an eighth of the volume's clusters from the table's start: 800,000 clusters
  // with the table at 100,000 give 100,000 to 200,000.
  u64 zoneStart = mftCluster;
  u64 zoneEnd = zoneStart + ctx_.totalClusters / 8;
  if (ctx_.debug) {
    ctx_.debug->print("MFTZone Start / End / Size ")->print(zoneStart)->print(" / ")
        ->print(zoneEnd)->print(" / ")->print(zoneEnd - zoneStart)->newline();
  }
  {
    Ref<MFTRecord> r6 = MFTRecord::load(Ref<MFT>(this), kRecBitmap);
    Ref<NTFSAttribute> bd = r6 ? r6->fullAttribute(kData) : nullptr;
    if (r6 && !bd) Logger::log(kLogError)->print("DATA attribute of $Bitmap not found!")->newline();
    if (!bd || bd->resident()) return false;
    Ref<NTFSBitmap> bitmap = NTFSBitmap::create(bd, ctx_, zoneStart, zoneEnd);
    if (!bitmap) return false;
    bitmapData_ = true;
    ctx_.bitmap = bitmap;
    // data_ was made while ctx_.bitmap was still null, and contexts are copied by value. Without
    // this call its run list would have no bitmap to allocate from when the table grows.
    data_->runList()->setBitmap(bitmap);
  }
  {
    Ref<MFTRecord> r0 = MFTRecord::load(Ref<MFT>(this), 0);
    if (!r0) return false;
    Ref<NTFSAttribute> bm = r0->fullAttribute(kBitmap);
    recBitmap_ = NTFSAttrBitmap::create(bm, true);
    if (!recBitmap_) return false;
  }
  {
    Ref<MFTRecord> r1 = MFTRecord::load(Ref<MFT>(this), kRecMftMirr);
    mirr_ = r1 ? r1->fullAttribute(kData) : nullptr;
    if (!mirr_ || mirr_->resident()) return false;
  }
  {
    // $UpCase: the collation of every directory index depends on it.
    Ref<MFTRecord> r10 = MFTRecord::load(Ref<MFT>(this), kRecUpCase);
    Ref<NTFSAttribute> up = r10 ? r10->fullAttribute(kData) : nullptr;
    // 65,536 UTF-16 units of 2 bytes each make exactly 131,072 bytes.
    if (!up || up->dataSize() != 131072) {
      ntfsNote(ctx_, "$UpCase is missing or damaged");
      return false;
    }
    std::vector<u8> raw(131072);
    if (up->read(0, raw.size(), raw.data()) != raw.size()) return false;
    upcase_.resize(65536);
    for (u32 i = 0; i < 65536; ++i) upcase_[i] = le::get16(&raw[2 * i]);
    // This points into upcase_, so the vector must not be resized afterwards, and context copies
    // may use the pointer only while this MFT lives.
    ctx_.upcase = upcase_.data();
  }
  {
    Ref<MFTRecord> r3 = MFTRecord::load(Ref<MFT>(this), kRecVolume);
    if (!r3) return false;
    Ref<NTFSAttribute> vn = r3->attribute(kVolumeName);
    if (!vn || !vn->resident()) return false;
    Name16 label = readName16(vn->value(), vn->valueLength() / 2);
    u32 n = 0;
    while (n < label.size() && label[n] != 0) ++n;
    label_ = name16ToText(label.data(), n);
    Ref<NTFSAttribute> vi = r3->attribute(kVolumeInformation);
    if (!vi || !vi->resident()) return false;
    // The flags are the two bytes at offset 10, so the value needs 12 bytes. A shorter one leaves
    // the flags at 0.
    if (vi->valueLength() >= 12) volumeFlags_ = le::get16(vi->value() + 10);
  }
  return true;
}

// The caller gets a copy, so changes to it count only after putRecord. A record without the FILE
// signature is also cached and returned as it stands; success does not prove that it is usable.
bool MFT::getRecord(u32 number, u8* buf) {
  u32 rs = ctx_.recordSize;
  auto it = cache_.find(number);
  if (it != cache_.end()) {
    it->second.tick = ++tick_;
    std::memcpy(buf, it->second.buf.data(), rs);
    return true;
  }
  if (!data_ || static_cast<u64>(number) >= recordCount()) return false;
  std::vector<u8> b(rs);
  if (data_->read(static_cast<u64>(number) * rs, rs, b.data()) != rs) return false;
  // A record with a torn write (sector ends not carrying the sequence number) is not used.
  if (std::memcmp(b.data(), "FILE", 4) == 0 && !ntfs::unprotectRecord(b.data(), rs)) {
    ntfsNote(ctx_, "record fails its update sequence check", number);
    return false;
  }
  if (cache_.size() >= kCacheCapacity) {
    // The least recently used clean entry goes; a dirty one only once it reached the volume.
    auto victim = cache_.end();
    for (auto c = cache_.begin(); c != cache_.end(); ++c) {
      if (victim == cache_.end() || c->second.tick < victim->second.tick) victim = c;
    }
    if (victim != cache_.end() && writeBack(victim->first, victim->second.buf)) {
      victim->second.dirty = false;
    }
    if (victim != cache_.end() && !victim->second.dirty) cache_.erase(victim);
  }
  Entry& e = cache_[number];
  e.buf = std::move(b);
  e.dirty = false;
  e.tick = ++tick_;
  std::memcpy(buf, e.buf.data(), rs);
  return true;
}

// This changes the cache only; the volume follows with writeBack. Nothing is evicted here, so the
// cache can exceed kCacheCapacity, and a later miss in getRecord drops at most one entry.
bool MFT::putRecord(u32 number, const u8* buf) {
  if (!data_ || static_cast<u64>(number) >= recordCount()) return false;
  Entry& e = cache_[number];
  e.buf.assign(buf, buf + ctx_.recordSize);
  e.dirty = true;
  e.tick = ++tick_;
  return true;
}

bool MFT::writeBack(u32 number, std::vector<u8>& buf) {
  u32 rs = ctx_.recordSize;
  // Protection overwrites the sector ends, so it works on a copy and the cached record stays
  // readable.
  std::vector<u8> out(buf);
  if (!ntfs::protectRecord(out.data(), rs)) return false;
  // The cached copy carries the sequence number just used, so the next write advances it.
  u32 usaOfs = le::get16(&out[kRecUsaOffset]);
  std::memcpy(&buf[usaOfs], &out[usaOfs], 2);
  // With 1024-byte records and a 4096-byte mirror, record 3 ends at 4096 and is mirrored, while
  // record 4 ends at 5120 and is not. A failed mirror write also fails the call, so a dirty entry
  // is tried again.
  u64 at = static_cast<u64>(number) * rs;
  bool ok = data_->write(at, rs, out.data()) == rs;
  // $MFTMirr mirrors as many records as it holds (4, or a whole cluster of them).
  if (ok && mirr_ && at + rs <= mirr_->dataSize())
    ok = mirr_->write(at, rs, out.data()) == rs;
  return ok;
}

// One failure does not stop the rest: the failed entry stays dirty for the next flush, and the
// cluster bitmap is still written.
bool MFT::flush() {
  bool ok = true;
  for (auto& [n, e] : cache_) {
    if (!e.dirty) continue;
    if (writeBack(n, e.buf)) {
      e.dirty = false;
    } else {
      ok = false;
    }
  }
  if (ctx_.bitmap && !ctx_.bitmap->flush()) ok = false;
  return ok;
}

// recBitmap_ and data_ hold copies of record 0's attributes that change on their own. This puts
// them back into the cached record, which reaches the volume at a later write-back.
bool MFT::saveRecord0() {
  Ref<MFTRecord> r0 = MFTRecord::load(Ref<MFT>(this), 0);
  if (!r0) return false;
  Ref<NTFSAttribute> bm = recBitmap_->attribute();
  bm->syncRecord();
  if (!r0->putAttribute(*bm)) return false;
  // With an attribute list, data_ joins extents from several records and cannot go back into one.
  // growData refuses to grow such a table for the same reason.
  if (!mftHasList_) {
    data_->syncRecord();
    if (!r0->putAttribute(*data_)) return false;
  }
  return r0->write();
}

bool MFT::growData(u64 records) {
  if (mftHasList_) return false;
  u32 rs = ctx_.recordSize;
  u64 oldCount = recordCount();
  u64 bytes = records * rs;
  if (bytes > (1ull << 40)) return false;
  // setLength may stop short on a full volume; the table then returns to its old size.
  if (data_->setLength(bytes, true) != bytes) {
    data_->setLength(oldCount * rs, false);
    return false;
  }
  // New records are formatted unused, so every record below the size reads as a FILE record.
  std::vector<u8> b(rs, 0);
  for (u64 n = oldCount; n < records; ++n) {
    // The buffer is reused, and protectRecord has changed its sector ends and update sequence
    // array, so each record starts from zeros.
    std::memset(b.data(), 0, rs);
    std::memcpy(b.data(), "FILE", 4);
    u32 count = rs / kFixupStride + 1;
    // The first attribute follows the update sequence array on an 8-byte boundary. With 1024-byte
    // records and a 512-byte stride, count is 3 and 0x30 + 6 = 54 rounds up to 56.
    u32 attrOfs = (0x30 + 2 * count + 7) & ~7u;
    le::put16(&b[kRecUsaOffset], 0x30);
    le::put16(&b[kRecUsaCount], static_cast<u16>(count));
    le::put16(&b[kRecSequence], 1);
    le::put16(&b[kRecAttrOffset], static_cast<u16>(attrOfs));
    le::put32(&b[kRecBytesInUse], attrOfs + 8);
    le::put32(&b[kRecBytesAlloc], rs);
    le::put32(&b[kRecNumber], static_cast<u32>(n));
    le::put32(&b[attrOfs], kEnd);
    if (!ntfs::protectRecord(b.data(), rs) || data_->write(n * rs, rs, b.data()) != rs) return false;
  }
  return saveRecord0();
}

u32 MFT::getFreeRecNum() {
  if (!valid_ || !recBitmap_) return 0;
  u64 count = recordCount();
  u64 n = recBitmap_->findClear(recBitmap_->bits());
  // With no clear bit, the first number past both the bitmap and the table is taken. If both hold
  // 256, n is 256, the table grows to 264 records and the bitmap to at least 257 bits.
  if (n == ~0ull) n = recBitmap_->bits() > count ? recBitmap_->bits() : count;
  bool ok = n < 0xFFFFFFFFull && n >= kRecFirstUser;
  // The bitmap may have more bits than the table has records, so a clear bit can also lie past the
  // table. The record must exist before its bit is set.
  if (ok && n >= count) ok = growData(n + 8);
  if (ok && n >= recBitmap_->bits()) ok = recBitmap_->growTo(n + 1);
  if (ok) ok = recBitmap_->setBit(n, true) && saveRecord0();
  if (!ok) {
    Logger::log(kLogWarning)->print("MFT::getFreeRecNum() no valid record found")->newline();
    return 0;
  }
  return static_cast<u32>(n);
}

// Only the record is given up; no clusters are released here, so the caller must deal with those
// of its attributes.
bool MFT::freeRecord(u32 number) {
  if (number < kRecFirstUser) return false;
  std::vector<u8> b(ctx_.recordSize);
  if (!getRecord(number, b.data())) return false;
  le::put16(&b[kRecFlags], 0);
  u16 seq = static_cast<u16>(le::get16(&b[kRecSequence]) + 1);
  // A new sequence number makes old references to this record stale. Zero is skipped: 0xFFFF wraps
  // to 0 and is stored as 1.
  le::put16(&b[kRecSequence], seq == 0 ? 1 : seq);
  if (!putRecord(number, b.data())) return false;
  // The bit is cleared last, so the number cannot be handed out again before the record is marked
  // unused.
  return recBitmap_->setBit(number, false) && saveRecord0();
}
