/*
 * Mounts an NTFS volume from a block device and reports which sectors are in use. Control runs
 * from openVolume into build, which works in a fixed order: the boot geometry locates $MFT, the
 * $MFT stream yields records, and records found by name yield $Bitmap and $BadClus. After that,
 * reset and next walk the used areas, while the cluster calls search and edit the bitmap. The
 * bitmap code shares one stream with a moving position, so each user seeks first. A small window
 * and a remembered free count sit on top of that stream, and modifyBits drops both.
 */
#include <algorithm>

#include "fs/ntfs/volume/ntfs_structures.h"
#include "fs/ntfs/volume/ntfs_volume.h"
#include "ntfs_log.h"

using namespace ntfs;
using namespace ntfsvol;

namespace {
// One window covers 4096 * 8 = 32768 clusters. modifyBits uses the same size for its
// read-change-write pieces.
constexpr u32 kWindowBytes = 4096;
// A multiple of four, so a full piece splits evenly into the 32-bit words that getFreeBlocks
// counts.
constexpr u32 kCountPiece = 65536;

// Adds neighbouring bit fields in parallel, doubling the field width at each step. For 0xF0000001
// the partial sums are 0xA0000001, 0x40000001, 0x04000001 and 0x00040001, and the last line adds
// the halves: 1 + 4 = 5.
u32 popcount32(u32 v) {
  v = (v & 0x55555555u) + ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v & 0x0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0Fu);
  v = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu);
  return (v & 0xFFFFu) + (v >> 16);
}
}  // namespace

// Judges the boot sector alone, without a device, so info can be filled before anything is
// mounted. The free count stays 0 because it would need the bitmap.
bool NTFSFileSystem::recognize(const u8* boot, u32 length, FileSystemInfo* info) {
  Geometry g;
  const char* why = nullptr;
  if (!boot || !parseBootSector(boot, length, &g, &why)) return false;
  if (info) {
    info->type = 3;
    info->totalUnits = g.totalSectors;
    info->freeUnits = 0;
    info->unitSize = g.bytesPerSector;
    info->label = S("");
    info->serial.assign(boot + 0x48, boot + 0x50);
  }
  return true;
}

Ref<FileSystem> NTFSFileSystem::open(const Ref<BlockDev>& dev) {
  return Ref<FileSystem>(openVolume(dev));
}

Ref<NTFSFileSystem> NTFSFileSystem::openVolume(const Ref<BlockDev>& dev) {
  if (!dev) return nullptr;
  u32 bs = dev->blockSize();
  // Refusing an empty device here also keeps the blocks - 1 in next() from wrapping.
  if (bs < 256 || bs > 4096 || dev->blockCount() == 0) return nullptr;
  std::vector<u8> sector(bs);
  if (dev->read(0, 1, sector.data()) != 1) return nullptr;
  Ref<NTFSBootSector> boot = NTFSBootSector::create(dev, sector.data(), bs);
  if (!boot) return nullptr;
  Ref<NTFSFileSystem> fs(new (std::nothrow) NTFSFileSystem());
  if (!fs) return nullptr;
  fs->boot_ = boot;
  fs->lockRef();
  bool ok = fs->build();
  fs->unlockRef();
  if (!ok) return nullptr;
  logNumber(kInfo, "Sectors in volume: ", boot->totalSectors());
  logNumber(kInfo, "First cluster of $MFT: ", boot->geometry().mftLcn);
  return fs;
}

NTFSFileSystem::~NTFSFileSystem() = default;

// Reads $MFT record 0 straight from clusters, because the $MFT stream cannot exist until this
// attribute is known. build() calls it for the main copy and, if that fails, for the mirror; both
// must give a run list that starts at the boot sector's $MFT cluster.
Ref<NTFSVolAttribute> NTFSFileSystem::readMftData(u64 lcn) {
  const Geometry& g = boot_->geometry();
  u32 rs = g.recordSize;
  if (lcn >= g.clusterCount) return nullptr;
  std::vector<u8> raw(rs);
  u32 got = 0;
  // readBytes stops at the end of a cluster, so a record larger than a cluster takes several
  // passes: 1024 bytes in 512-byte clusters need two. The clusters are taken as consecutive.
  for (u64 c = lcn; got < rs && c < g.clusterCount; ++c) {
    u32 k = boot_->readBytes(raw.data() + got, rs - got, c, 0);
    if (k == 0) break;
    got += k;
  }
  if (got != rs) {
    logNumber(kError, "NTFS: $MFT record unreadable at cluster ", lcn);
    return nullptr;
  }
  Ref<NTFSVolRecord> mft = NTFSVolRecord::create(kRecordMft, raw.data(), rs);
  if (!mft) {
    logNumber(kError, "NTFS: $MFT record damaged at cluster ", lcn);
    return nullptr;
  }
  Ref<NTFSVolAttribute> data = mft->attribute(kAttrData);
  // An attribute that starts at VCN 0 but maps too few clusters for its sizes has its remaining
  // runs in other records, which the attribute list names.
  if (data && data->nonResident() && data->lowestVcn() == 0 &&
      !data->isComplete(g.clusterCount, g.clusterBytes) &&
      mft->hasAttribute(kAttrAttributeList)) {
    data = joinMftExtents(mft, data);
  }
  // The attribute must describe $MFT whole, starting where the boot sector says it starts.
  if (!data || !data->nonResident() || !data->isComplete(g.clusterCount, g.clusterBytes) ||
      data->runs(g.clusterCount)->lcnOf(0) != g.mftLcn) {
    logText(kError, "NTFS: $MFT data attribute unusable",
            mft->hasAttribute(kAttrAttributeList) ? " (split over several records)" : nullptr);
    return nullptr;
  }
  return data;
}

// Builds one attribute that maps all of $MFT by following its attribute list. The extension
// records lie inside $MFT itself, so the mapping grows one extent at a time and each step reads
// the next record through what is already mapped.
Ref<NTFSVolAttribute> NTFSFileSystem::joinMftExtents(const Ref<NTFSVolRecord>& base,
                                                     const Ref<NTFSVolAttribute>& first) {
  const Geometry& g = boot_->geometry();
  u32 rs = g.recordSize;
  constexpr u64 kMaxList = 256 * 1024;
  // The list itself: resident, or in clusters of its own.
  Ref<NTFSVolAttribute> listAttr = base->attribute(kAttrAttributeList);
  std::vector<u8> list;
  if (!listAttr->nonResident()) {
    list.assign(listAttr->value(), listAttr->value() + listAttr->valueLength());
  } else {
    Ref<NTFSVolStream> ls = NTFSVolStream::create(boot_, listAttr);
    if (!ls || ls->size() > kMaxList) return nullptr;
    list.resize(ls->size());
    if (ls->read(list.data(), static_cast<u32>(list.size())) != list.size()) return nullptr;
  }
  // The unnamed $DATA extents, in the order the list gives them.
  struct Extent {
    u64 vcn, record;
  };
  std::vector<Extent> extents;
  // The length check keeps the walk moving forward and inside the list, since an entry shorter
  // than its fixed part, even one of length zero, is refused. Leftover bytes too few for an entry
  // are ignored.
  for (u32 off = 0; off + sizeof(AttributeListEntry) <= list.size();) {
    const u8* e = list.data() + off;
    u32 len = le::get16(e + 4);
    if (len < sizeof(AttributeListEntry) || len > list.size() - off ||
        (e[6] > 0 && e[7] + 2u * e[6] > len)) {
      logText(kError, "NTFS: damaged attribute list of $MFT");
      return nullptr;
    }
    if (le::get32(e) == kAttrData && e[6] == 0) {
      // The low 48 bits of a file reference are the record number; the upper 16 are a sequence
      // number and are masked off.
      extents.push_back({le::get64(e + 8), le::get64(e + 0x10) & 0xFFFFFFFFFFFFull});
    }
    off += len;
  }
  // The first extent has to be the one already read from record 0, because the joined runs start
  // from it.
  if (extents.empty() || extents[0].vcn != 0 || extents[0].record != 0) return nullptr;
  // Works on a copy, so the attribute held by the base record keeps its own runs.
  Ref<NTFSVolAttribute> joined = NTFSVolAttribute::create(first->bytes().data(), first->length());
  const RunList* firstRuns = first->runs(g.clusterCount);
  if (!joined || !firstRuns) return nullptr;
  RunList runs = *firstRuns;
  // Each further extent lives in a record that the runs gathered so far must reach.
  for (size_t i = 1; i < extents.size(); ++i) {
    // The clusters gathered so far give the VCN at which the next extent has to begin. After
    // extents of 100 and 50 clusters it must be 150; a gap, an overlap or a repeated entry is
    // refused.
    u64 vcn = runs.sum(true, true);
    if (extents[i].vcn != vcn || extents[i].record == 0) {
      logText(kError, "NTFS: $MFT extents out of order");
      return nullptr;
    }
    // The stream takes its runs from the attribute, so the longer list must be set before the
    // stream is made.
    if (!joined->setRuns(runs, true, g.clusterBytes)) return nullptr;
    Ref<NTFSVolStream> so = NTFSVolStream::create(boot_, joined);
    std::vector<u8> raw(rs);
    u64 at = extents[i].record * rs;
    // Dividing back detects a product that overflowed 64 bits. The size comes from the first
    // extent and covers the whole $MFT, so the full-length read below is still needed to show that
    // the record is mapped.
    if (!so || at / rs != extents[i].record || at >= so->size()) return nullptr;
    so->seek(static_cast<i64>(at), false);
    if (so->read(raw.data(), rs) != rs) return nullptr;
    Ref<NTFSVolRecord> ext = NTFSVolRecord::create(extents[i].record, raw.data(), rs);
    // An extension record has to name record 0 as its base; otherwise its runs belong to some
    // other file.
    if (!ext || !ext->inUse() || (ext->baseRecord() & 0xFFFFFFFFFFFFull) != 0) {
      logNumber(kError, "NTFS: $MFT extension record unusable: ", extents[i].record);
      return nullptr;
    }
    Ref<NTFSVolAttribute> part;
    for (const Ref<NTFSVolAttribute>& a : ext->attributes()) {
      if (a->type() == kAttrData && a->nameLength() == 0 && a->nonResident() &&
          a->lowestVcn() == vcn) {
        part = a;
      }
    }
    const RunList* more = part ? part->runs(g.clusterCount) : nullptr;
    if (!more || more->runs.empty()) {
      logNumber(kError, "NTFS: $MFT extent missing from record ", extents[i].record);
      return nullptr;
    }
    runs.runs.insert(runs.runs.end(), more->runs.begin(), more->runs.end());
  }
  // The first extent carries the sizes of the whole attribute; they stay as they are.
  if (!joined->setRuns(runs, true, g.clusterBytes)) return nullptr;
  return joined;
}

// Each step relies on the ones before it: readRecord needs the $MFT stream, findByName needs
// readRecord, and the metadata check needs the open bitmap. An unusable $MFT, $Bitmap or $BadClus
// makes the mount fail, while a missing mirror or volume version does not.
bool NTFSFileSystem::build() {
  const Geometry& g = boot_->geometry();
  u32 rs = g.recordSize;
  mftData_ = readMftData(g.mftLcn);
  if (!mftData_) {
    // The first records are mirrored; the copy describes the same $MFT.
    mftData_ = readMftData(g.mftMirrLcn);
    if (!mftData_) return false;
    logText(kError, "NTFS: $MFT record 0 taken from $MFTMirr");
  }
  mftStream_ = NTFSVolStream::create(boot_, mftData_);
  // The first 16 records are reserved for the file system's own files, so with 1024-byte records
  // anything below 16384 bytes is refused.
  if (!mftStream_ || mftStream_->size() < u64{rs} * 16) {
    logText(kError, "NTFS: $MFT too small");
    return false;
  }
  // mirrStream_ is still empty at this point, so this record can come only from $MFT. Later reads
  // can fall back on the mirror.
  Ref<NTFSVolRecord> mirr = readRecord(kRecordMftMirr);
  if (mirr) {
    Ref<NTFSVolAttribute> a = mirr->attribute(kAttrData);
    if (a && a->nonResident() && a->isComplete(g.clusterCount, g.clusterBytes)) {
      mirrData_ = a;
      mirrStream_ = NTFSVolStream::create(boot_, a);
    }
  }
  if (!mirrStream_) logText(kWarning, "NTFS: $MFTMirr unusable");

  Ref<NTFSVolRecord> vol = findByName(kNameVolume, 7);
  if (vol) {
    Ref<NTFSVolAttribute> vi = vol->attribute(kAttrVolumeInformation);
    if (vi && vi->valueLength() >= sizeof(VolumeInformationValue)) {
      const u8* v = vi->value();
      // Major and minor share one number, so version 3.1 becomes 3 * 256 + 1 = 769.
      version_ = u32{v[8]} * 256 + v[9];
      logVersion(v[8], v[9]);
      logNumber(kInfo, "Flags: ", le::get16(v + 10));
    }
  }

  bitmapRec_ = findByName(kNameBitmap, 7);
  if (!bitmapRec_ || !reopenBitmap()) {
    logText(kError, "NTFS: $Bitmap unusable");
    return false;
  }
  if (!bitmapClaimsMetadata()) {
    // A bitmap that leaves the volume's own metadata free is no claim to trust: the used areas
    // become the whole volume, since copying too much only costs time.
    bitmapDoubtful_ = true;
    logText(kError, "NTFS: $Bitmap leaves metadata free; every sector counts as used");
  }
  badRec_ = findByName(kNameBadClus, 8);
  // The bad-cluster map is a named stream, so the name must be passed; a lookup without one
  // matches only unnamed attributes.
  if (badRec_) badData_ = badRec_->attribute(kAttrData, kNameBad, 4);
  if (!badData_ || !badData_->nonResident() || !badData_->runs(g.clusterCount) ||
      badData_->lowestVcn() != 0) {
    logText(kError, "NTFS: $BadClus unusable");
    return false;
  }
  return true;
}

// Takes the bitmap attribute afresh from bitmapRec_, which must be set, and drops the old stream
// and window first so that a failure leaves neither in use. The initialised part must hold a bit
// for each cluster: 1001 clusters need (1001 + 7) / 8 = 126 bytes.
bool NTFSFileSystem::reopenBitmap() {
  const Geometry& g = boot_->geometry();
  bitmapStream_ = nullptr;
  window_.clear();
  windowStart_ = ~u64{0};
  windowLen_ = 0;
  bitmapData_ = bitmapRec_->attribute(kAttrData);
  if (!bitmapData_ || !bitmapData_->nonResident() ||
      !bitmapData_->isComplete(g.clusterCount, g.clusterBytes)) {
    return false;
  }
  // Every cluster of the volume needs its bit.
  if (bitmapData_->initializedSize() < (g.clusterCount + 7) / 8) return false;
  bitmapStream_ = NTFSVolStream::create(boot_, bitmapData_);
  if (!bitmapStream_) return false;
  window_.resize(kWindowBytes);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Records

Ref<NTFSVolRecord> NTFSFileSystem::readRecord(u64 n) {
  u32 rs = boot_->recordSize();
  // Comparing against the count of whole records also keeps n * rs inside the stream.
  if (n == ~u64{0} || !mftStream_ || n >= mftStream_->size() / rs) return nullptr;
  std::vector<u8> raw(rs);
  mftStream_->seek(static_cast<i64>(n * rs), false);
  Ref<NTFSVolRecord> r;
  // A record that reads well but fails its checks leaves r empty too, so damage leads to the
  // mirror just as a failed read does.
  if (mftStream_->read(raw.data(), rs) == rs) r = NTFSVolRecord::create(n, raw.data(), rs);
  // The first records have a copy in $MFTMirr.
  if (!r && mirrStream_ && n < mirrStream_->size() / rs) {
    mirrStream_->seek(static_cast<i64>(n * rs), false);
    if (mirrStream_->read(raw.data(), rs) == rs) r = NTFSVolRecord::create(n, raw.data(), rs);
    if (r) logNumber(kError, "NTFS: record taken from $MFTMirr: ", n);
  }
  return r;
}

// Compares resident file names unit by unit, with case significant, and returns the first base
// record in use that matches. The loop has no bound of its own: it ends when readRecord returns
// null, as it does past the last record.
Ref<NTFSVolRecord> NTFSFileSystem::findByName(const u16* name, u32 len) {
  for (u64 n = 0;; ++n) {
    Ref<NTFSVolRecord> r = readRecord(n);
    if (!r) return nullptr;
    // A nonzero base reference marks an extension record, which only continues another file.
    if (!r->inUse() || r->baseRecord() != 0) continue;
    for (const Ref<NTFSVolAttribute>& a : r->attributes()) {
      if (a->type() != kAttrFileName || a->nonResident()) continue;
      u32 vl = a->valueLength();
      if (vl < sizeof(FileNameValue)) continue;
      const u8* v = a->value();
      u32 nl = v[0x40];
      // The length at 0x40 counts 16-bit units, so a name of 7 needs 14 bytes after the fixed
      // part. Checking this first keeps the comparison inside the value.
      if (nl != len || sizeof(FileNameValue) + 2u * nl > vl) continue;
      bool same = true;
      for (u32 i = 0; i < len && same; ++i) same = le::get16(v + 0x42 + 2 * i) == name[i];
      if (same) return r;
    }
  }
}

bool NTFSFileSystem::writeRecord(u64 n, const Ref<NTFSVolRecord>& record) {
  u32 rs = boot_->recordSize();
  if (n == ~u64{0} || !record || !mftStream_) return false;
  // Records 0 to 3 are written to both copies, so the mirror's reach is checked before anything is
  // written. Record 3 needs a mirror of at least four records.
  if (n < 4 && (!mirrStream_ || mirrStream_->size() < u64{rs} * (n + 1))) {
    logText(kError, "NTFS: no $MFTMirr to keep in step");
    return false;
  }
  std::vector<u8> buf;
  // Serialising comes before both writes, so a record that has outgrown its space leaves the disk
  // untouched.
  if (!record->serialise(buf)) {
    logNumber(kError, "NTFS: record no longer fits its allocation: ", n);
    return false;
  }
  mftStream_->seek(static_cast<i64>(n * rs), false);
  if (mftStream_->write(buf.data(), rs) != rs) {
    logNumber(kError, "NTFS: record write failed: ", n);
    return false;
  }
  if (n < 4) {
    mirrStream_->seek(static_cast<i64>(n * rs), false);
    // By now the $MFT copy is on disk, so a failure here means that the two copies may differ.
    if (mirrStream_->write(buf.data(), rs) != rs) {
      logNumber(kError, "NTFS: $MFTMirr record write failed: ", n);
      return false;
    }
  }
  return true;
}

// Each call gives a stream with its own position, so using it does not move the $MFT or bitmap
// streams. The result is null for a null attribute or a damaged run list.
Ref<NTFSVolStream> NTFSFileSystem::openStream(const Ref<NTFSVolAttribute>& attr) {
  return NTFSVolStream::create(boot_, attr);
}

// ---------------------------------------------------------------------------------------------
// Bitmap and bad clusters

bool NTFSFileSystem::readBitmapByte(u64 byteIndex, u8* out) {
  if (!bitmapStream_) return false;
  // The subtraction is unsigned, so an index below the window wraps to a huge value and misses: 5
  // against a start of 100 is far above any length. One comparison thus tests both ends.
  if (byteIndex - windowStart_ < windowLen_) {
    *out = window_[byteIndex - windowStart_];
    return true;
  }
  // The read below overwrites the buffer, so the window is declared empty first and stays empty if
  // the read fails.
  windowStart_ = ~u64{0};
  windowLen_ = 0;
  if (byteIndex >= bitmapStream_->size()) return false;
  bitmapStream_->seek(static_cast<i64>(byteIndex), false);
  u32 got = bitmapStream_->read(window_.data(), kWindowBytes);
  if (got == 0) return false;
  // The window begins at the requested byte, not at an aligned one, so a forward scan gets up to
  // 4095 further hits from one read.
  windowStart_ = byteIndex;
  windowLen_ = got;
  *out = window_[0];
  return true;
}

bool NTFSFileSystem::isClusterUsed(u64 c) {
  // A cluster whose bit cannot be read counts as used: copying too much only costs time.
  if (c >= boot_->clusterCount()) return true;
  u8 b = 0;
  if (!readBitmapByte(c / 8, &b)) return true;
  // The lowest bit comes first: cluster 20 is bit 4 of byte 2.
  return ((b >> (c % 8)) & 1) != 0;
}

// In this attribute the VCN equals the cluster number. A sparse stretch means good clusters and a
// mapped one means bad, so the length is checked first and a cluster past the end counts as not
// bad.
bool NTFSFileSystem::isBadCluster(u64 c) {
  const RunList* r = badData_ ? badData_->runs(boot_->clusterCount()) : nullptr;
  if (!r) return false;
  return r->sum(true, true) > c && !r->isSparseAt(c);
}

bool NTFSFileSystem::modifyBits(u64 first, u64 count, bool set) {
  if (count == 0) return true;
  if (!bitmapStream_) return false;
  // The window and the free count are dropped before any byte changes, so even a write that fails
  // midway cannot leave stale answers behind.
  windowStart_ = ~u64{0};
  windowLen_ = 0;
  freeCache_ = ~u64{0};
  u64 last = first + count - 1;
  // The first test catches a sum that wrapped. The bound is the bitmap's size in bytes, not the
  // cluster count.
  if (last < first || last / 8 >= bitmapStream_->size()) return false;
  std::vector<u8> buf(kWindowBytes);
  for (u64 byte = first / 8; byte <= last / 8;) {
    u32 n = static_cast<u32>(std::min<u64>(kWindowBytes, last / 8 - byte + 1));
    bitmapStream_->seek(static_cast<i64>(byte), false);
    if (bitmapStream_->read(buf.data(), n) != n) return false;
    for (u32 i = 0; i < n; ++i) {
      for (u32 bit = 0; bit < 8; ++bit) {
        u64 c = (byte + i) * 8 + bit;
        // Edge bytes also hold bits of clusters outside the range, which must survive. For first
        // 10 and count 10, bytes 1 and 2 are read, and clusters 8, 9 and 20 to 23 keep their bits.
        if (c < first || c > last) continue;
        if (set) {
          buf[i] = static_cast<u8>(buf[i] | (1u << bit));
        } else {
          buf[i] = static_cast<u8>(buf[i] & ~(1u << bit));
        }
      }
    }
    bitmapStream_->seek(static_cast<i64>(byte), false);
    if (bitmapStream_->write(buf.data(), n) != n) return false;
    byte += n;
  }
  return true;
}

bool NTFSFileSystem::setClusters(u64 first, u64 count) { return modifyBits(first, count, true); }
bool NTFSFileSystem::clearClusters(u64 first, u64 count) {
  return modifyBits(first, count, false);
}

// Scans once round the volume from the hint, or from 0 if the hint lies outside, for n free
// clusters in a row. With 10 clusters, hint 8, n 3 and 8, 9, 0, 1, 2 free, the count restarts at 0
// and the result is 0.
bool NTFSFileSystem::findFreeRun(u64 hint, u64 n, u64* start) {
  u64 c = boot_->clusterCount();
  if (n == 0 || n > c) return false;
  u64 pos = hint < c ? hint : 0;
  u64 runStart = 0, runLen = 0;
  for (u64 steps = 0; steps < c; ++steps) {
    if (pos == 0) runLen = 0;  // a run never wraps past the end
    if (!isClusterUsed(pos)) {
      if (runLen == 0) runStart = pos;
      if (++runLen == n) {
        *start = runStart;
        return true;
      }
    } else {
      runLen = 0;
    }
    pos = pos + 1 == c ? 0 : pos + 1;
  }
  return false;
}

// An empty list means failure or a request for nothing. The bitmap is changed only once enough
// clusters have been found, so running short leaves it as it was.
RunList NTFSFileSystem::allocateClusters(u64 hint, u32 n, bool allowFragments) {
  RunList out;
  u64 c = boot_->clusterCount();
  if (n == 0) return out;
  if (!allowFragments) {
    u64 start = 0;
    if (!findFreeRun(hint, n, &start)) return out;
    out.runs.push_back(Run{start, n, 0});
  } else {
    u64 pos = hint < c ? hint : 0;
    u64 left = n;
    for (u64 steps = 0; steps < c && left > 0; ++steps) {
      if (!isClusterUsed(pos)) {
        // A cluster that directly follows the last run extends it: free clusters 5, 6 and 9 become
        // the runs 5+2 and 9+1. After the wrap to 0 the test fails and a new run starts.
        if (!out.runs.empty() && out.runs.back().lcn + out.runs.back().length == pos) {
          ++out.runs.back().length;
        } else {
          out.runs.push_back(Run{pos, 1, 0});
        }
        --left;
      }
      pos = pos + 1 == c ? 0 : pos + 1;
    }
    if (left > 0) return RunList();
  }
  for (const Run& r : out.runs) {
    if (!setClusters(r.lcn, r.length)) {
      logText(kError, "NTFS: bitmap write failed while allocating");
      return RunList();
    }
  }
  return out;
}

// The result is in sectors, not clusters, and is kept until modifyBits clears it.
u64 NTFSFileSystem::getFreeBlocks() {
  if (freeCache_ != ~u64{0}) return freeCache_;
  u64 c = boot_->clusterCount();
  u64 used = 0;
  std::vector<u8> buf(kCountPiece);
  u64 cluster = 0;
  bool readable = bitmapStream_ != nullptr;
  if (readable) bitmapStream_->seek(0, false);
  while (cluster < c) {
    u32 got = readable ? bitmapStream_->read(buf.data(), kCountPiece) : 0;
    if (got == 0) {
      used += c - cluster;  // unreadable: counted as used
      break;
    }
    // Spare bits behind the last cluster are left out. With 1001 clusters, 126 bytes hold 1008
    // bits; 31 words cover 992 of them, the slower loop takes 9, and the last 7 are ignored.
    u64 bits = std::min<u64>(u64{got} * 8, c - cluster);
    u64 i = 0;
    for (; i + 32 <= bits; i += 32) used += popcount32(le::get32(buf.data() + i / 8));
    for (; i < bits; ++i) used += (buf[i / 8] >> (i % 8)) & 1;
    cluster += bits;
  }
  freeCache_ = (c - used) * boot_->sectorsPerCluster();
  return freeCache_;
}

// ---------------------------------------------------------------------------------------------
// AreaEnumerator

void NTFSFileSystem::reset(bool usedOnly) {
  // Puts the enumeration back to the start; next() then continues from cur_ and whole_done_ at
  // each call.
  usedOnly_ = usedOnly;
  cur_ = 0;
  whole_done_ = false;
}

// One free bit under the checked metadata is enough to distrust the bitmap. Unreadable bits count
// as used, so they raise no doubt here, and a missing mirror is simply skipped.
bool NTFSFileSystem::bitmapClaimsMetadata() {
  // Cluster 0 holds the boot sector; $MFT, $MFTMirr and $Bitmap must claim their own clusters.
  if (!isClusterUsed(0)) return false;
  u64 c = boot_->clusterCount();
  for (const Ref<NTFSVolAttribute>& a : {mftData_, mirrData_, bitmapData_}) {
    const RunList* runs = a ? a->runs(c) : nullptr;
    if (!runs) continue;
    for (const Run& r : runs->runs) {
      if (r.sparse) continue;
      for (u64 k = 0; k < r.length; ++k) {
        if (!isClusterUsed(r.lcn + k)) return false;
      }
    }
  }
  return true;
}

// Hands out one inclusive sector range per call and returns false when none is left. cur_ is the
// next cluster to look at; the value c + 1 records that the backup boot sector has been dealt
// with.
bool NTFSFileSystem::next(BlockRange& range) {
  u64 blocks = boot_->device()->blockCount();
  if (!usedOnly_ || bitmapDoubtful_) {
    if (whole_done_) return false;
    whole_done_ = true;
    range.first = 0;
    range.last = blocks - 1;
    return true;
  }
  u64 c = boot_->clusterCount();
  u32 s = boot_->sectorsPerCluster();
  if (cur_ > c) return false;
  while (cur_ < c) {
    // Whole free bytes of the bitmap are passed over at once.
    u8 b = 0;
    // At least eight clusters must remain, so that all bits of the byte belong to the volume. An
    // unreadable byte is not skipped, because its clusters count as used.
    if (cur_ % 8 == 0 && c - cur_ >= 8 && readBitmapByte(cur_ / 8, &b) && b == 0) {
      cur_ += 8;
      continue;
    }
    if (isClusterUsed(cur_) && !isBadCluster(cur_)) break;
    ++cur_;
  }
  if (cur_ >= c) {
    // The backup boot sector sits in the sector after the last one the volume counts.
    cur_ = c + 1;
    u64 backup = boot_->totalSectors();
    if (backup >= blocks) return false;
    range.first = backup;
    range.last = backup;
    return true;
  }
  u64 start = cur_, last = cur_;
  // maxGap_ is in sectors, so 64 at 8 sectors per cluster lets a range run across up to 8 free
  // clusters.
  u64 gapLimit = maxGap_ / s;
  u64 gap = 0;
  // Short free gaps are swallowed to give fewer, longer ranges; a bad cluster always ends one.
  // With 10, 11 and 14 used, a limit of 2 gives 10 to 14, while a limit of 1 stops at 13 and gives
  // 10 to 11.
  for (u64 k = cur_ + 1; k < c; ++k) {
    if (isBadCluster(k)) break;
    if (isClusterUsed(k)) {
      last = k;
      gap = 0;
    } else if (++gap > gapLimit) {
      break;
    }
  }
  // Free clusters seen after the last used one are not part of the range, so the next call looks
  // at them again.
  cur_ = last + 1;
  range.first = start * s;
  // The end is inclusive: clusters 10 to 14 at 8 sectors each are sectors 80 to 119.
  range.last = (last + 1) * s - 1;
  return true;
}
