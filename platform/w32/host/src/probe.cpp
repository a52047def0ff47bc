// What a volume's file system says of its label, size and free space, as Windows reports them:
// FAT12/16/32 (boot sector, FSInfo or the FAT itself), ext2/3/4 (superblock) and NTFS ($Volume
// and $Bitmap). Every field is checked against the volume before use; anything that does not fit
// gives an unknown file system.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace W32Host {
namespace {
// Upper bound for one read of a FAT16 or FAT32 table or of the NTFS bitmap, so memory use does not
// grow with the volume.
constexpr u32 kPiece = 1 << 20;

// Zero is refused, and probeNtfs relies on that: it turns an unusable cluster code into 0 and lets
// this check reject it.
bool powerOfTwo(u64 v) { return v && (v & (v - 1)) == 0; }

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The probes write to *f only through this call, made after their last check, so a failed probe
// leaves nothing behind for the next one.
bool found(FileSystemFacts* f, const std::string& label, u64 cluster, u64 clusters, u64 freeClusters) {
  f->known = true;
  f->label = label;
  f->clusterBytes = static_cast<u32>(cluster);
  f->totalBytes = clusters * cluster;
  f->freeBytes = freeClusters * cluster;
  return true;
}

// Control bytes, NUL included, become blanks first, so that trimming removes either kind of
// padding. Bytes from 0x80 up are kept as they are.
std::string fromLatin(const u8* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (static_cast<u8>(c) < 0x20) c = ' ';
  return trimRight(s);
}

bool probeFat(const ByteReader& read, u64 length, FileSystemFacts* f) {
  u8 b[512];
  if (length < 512 || !read(0, 512, b) || b[510] != 0x55 || b[511] != 0xAA) return false;
  u32 bps = le::get16(b + 11), spc = b[13], reserved = le::get16(b + 14), fats = b[16];
  u32 rootEntries = le::get16(b + 17);
  // A zero 16-bit sector count means that the 32-bit field holds it. The FAT size below works the
  // same way.
  u64 total = le::get16(b + 19) ? le::get16(b + 19) : le::get32(b + 32);
  u32 fat16Size = le::get16(b + 22);
  u64 fatSize = fat16Size ? fat16Size : le::get32(b + 36);
  // These bounds also protect the arithmetic below: bps and spc are divisors and must not be zero.
  if (bps < 512 || bps > 4096 || !powerOfTwo(bps) || !powerOfTwo(spc) || spc > 128 ||
      reserved == 0 || fats == 0 || fats > 4 || fatSize == 0 || total == 0 || total * bps > length)
    return false;
  // Rounded up to whole sectors: 512 entries of 32 bytes in 512-byte sectors take 32 sectors.
  // FAT32 has no such fixed root area and gives 0.
  u64 rootSectors = (u64{rootEntries} * 32 + bps - 1) / bps;
  u64 meta = reserved + u64{fats} * fatSize + rootSectors;
  if (meta >= total) return false;
  u64 clusters = (total - meta) / spc;
  if (clusters == 0) return false;
  // The cluster count alone decides the FAT width: 4084 clusters are FAT12, 4085 are FAT16 and
  // 65525 are FAT32.
  u32 bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (bits == 32 && (fat16Size != 0 || rootEntries != 0)) return false;
  // The table needs an entry for each cluster and two reserved ones. One 512-byte sector of FAT16
  // holds 256 entries, enough for 254 clusters.
  if (fatSize * bps * 8 / bits < clusters + 2) return false;
  // FAT32 has a longer parameter block, so its label and signature lie further on. Only signature
  // 0x29 says that the label field is present.
  u32 labelAt = bits == 32 ? 71 : 43, sigAt = bits == 32 ? 66 : 38;
  std::string label = b[sigAt] == 0x29 ? fromLatin(b + labelAt, 11) : std::string();
  // "NO NAME" is what formatters write for a volume without a label. The padding is already
  // trimmed, so the short text matches.
  if (label == "NO NAME") label.clear();

  // All ones means not known yet; a usable FSInfo count replaces it and spares reading the whole
  // table.
  u64 freeClusters = ~0ull;
  if (bits == 32) {
    u32 fsinfo = le::get16(b + 48);
    u8 s[512];
    // The stored count is only taken if the sector lies in the reserved area, both signatures
    // match and it does not exceed the clusters. FSInfo's own "unknown" value, 0xFFFFFFFF, fails
    // the last test and leads to counting.
    if (fsinfo > 0 && fsinfo < reserved && read(u64{fsinfo} * bps, 512, s) &&
        le::get32(s) == 0x41615252 && le::get32(s + 484) == 0x61417272 &&
        le::get32(s + 488) <= clusters)
      freeClusters = le::get32(s + 488);
  }
  if (freeClusters == ~0ull) {
    // Count the free entries of the first FAT, clusters 2 to clusters + 1.
    u64 fatStart = u64{reserved} * bps;
    // A FAT12 entry takes one and a half bytes. With 100 clusters this is 102 * 3 / 2 + 1 = 154
    // bytes, enough for the two-byte read of the last entry, 101, at byte 151.
    u64 bytes = bits == 12 ? (clusters + 2) * 3 / 2 + 1 : (clusters + 2) * (bits / 8);
    bytes = std::min<u64>(bytes, fatSize * bps);
    std::vector<u8> fat;
    freeClusters = 0;
    if (bits == 12) {
      fat.resize(bytes);
      if (!read(fatStart, static_cast<u32>(bytes), fat.data())) return false;
      for (u64 c = 2; c < clusters + 2; ++c) {
        u64 at = c * 3 / 2;
        if (at + 1 >= bytes) break;
        u32 v = le::get16(fat.data() + at);
        // Two entries share three bytes. Cluster 2 starts at byte 3 and uses the low 12 bits;
        // cluster 3 starts at byte 4 and uses the high 12 bits.
        if ((c & 1 ? v >> 4 : v & 0xFFF) == 0) ++freeClusters;
      }
    } else {
      u32 width = bits / 8;
      u64 first = 2, end = clusters + 2;
      fat.resize(kPiece);
      for (u64 c = first; c < end;) {
        // Whole entries per piece, 524288 for FAT16 or 262144 for FAT32, so no entry is split
        // between two reads.
        u64 n = std::min<u64>(end - c, kPiece / width);
        if (!read(fatStart + c * width, static_cast<u32>(n * width), fat.data())) return false;
        for (u64 k = 0; k < n; ++k) {
          // The top four bits of a FAT32 entry are reserved and must not make a free cluster look
          // used.
          u32 v = width == 2 ? le::get16(fat.data() + k * 2) : le::get32(fat.data() + k * 4) & 0x0FFFFFFF;
          if (v == 0) ++freeClusters;
        }
        c += n;
      }
    }
  }
  return found(f, label, u64{bps} * spc, clusters, freeClusters);
}

bool probeExt(const ByteReader& read, u64 length, FileSystemFacts* f) {
  u8 s[1024];
  // The superblock lies 1024 bytes into the volume whatever the block size, hence the least length
  // of 2048.
  if (length < 2048 || !read(1024, 1024, s) || le::get16(s + 56) != 0xEF53) return false;
  u32 logSize = le::get32(s + 24);
  if (logSize > 6) return false;
  u64 block = 1024ull << logSize;
  // The high halves of both counts mean something only when the 64-bit feature is set; otherwise
  // they are left out.
  bool wide = (le::get32(s + 96) & 0x80) != 0;
  u64 blocks = le::get32(s + 4) | (wide ? u64{le::get32(s + 0x150)} << 32 : 0);
  u64 freeBlocks = le::get32(s + 12) | (wide ? u64{le::get32(s + 0x158)} << 32 : 0);
  // Dividing the length avoids a product of blocks and block size that could overflow.
  if (blocks == 0 || freeBlocks > blocks || blocks > length / block) return false;
  return found(f, hostText(trimRight(std::string(reinterpret_cast<const char*>(s + 120), 16))), block,
               blocks, freeBlocks);
}

// One MFT record with its update sequence applied (512-byte stride); false when damaged.
bool mftRecord(const ByteReader& read, u64 at, u32 size, std::vector<u8>* rec) {
  rec->resize(size);
  u8* r = rec->data();
  if (!read(at, size, r) || std::memcmp(r, "FILE", 4) != 0) return false;
  u32 usa = le::get16(r + 4), count = le::get16(r + 6);
  // The array holds the sequence number and then one saved word per 512 bytes, so a 1024-byte
  // record needs a count of 3.
  if (count != size / 512 + 1 || usa < 8 || usa + 2u * count > size || usa % 2) return false;
  u16 usn = le::get16(r + usa);
  for (u32 k = 1; k < count; ++k) {
    u32 pos = k * 512 - 2;
    // On disk the last two bytes of each stride, at 510 and 1022 in a 1024-byte record, hold the
    // sequence number. A mismatch means the record was written only in part; otherwise the saved
    // word goes back in its place.
    if (le::get16(r + pos) != usn) return false;
    le::put16(r + pos, le::get16(r + usa + 2 * k));
  }
  return true;
}

// The attribute of that type (unnamed) in the record: its offset, or 0.
u32 findAttribute(const std::vector<u8>& rec, u32 type) {
  u32 size = static_cast<u32>(rec.size());
  u32 used = std::min<u32>(le::get32(rec.data() + 24), size);
  u32 off = le::get16(rec.data() + 20);
  for (u32 guard = 0; guard < 512 && off + 16 <= used; ++guard) {
    u32 t = le::get32(rec.data() + off);
    if (t == 0xFFFFFFFFu) break;
    u32 len = le::get32(rec.data() + off + 4);
    // Each attribute must lie whole within the used part, and a length of at least 24 keeps the
    // walk moving forward.
    if (len < 24 || len % 8 || len > used - off) break;
    if (t == type && rec[off + 9] == 0) return off;
    off += len;
  }
  return 0;
}

bool probeNtfs(const ByteReader& read, u64 length, FileSystemFacts* f) {
  u8 b[512];
  if (length < 512 || !read(0, 512, b) || std::memcmp(b + 3, "NTFS    ", 8) != 0) return false;
  u32 bps = le::get16(b + 11);
  u32 raw = b[13];
  // Up to 0x80 the byte is the count itself; from 0xF4 it is a negative power of two, so 0xF8
  // gives 1 << 8 = 256 sectors.
  u64 spc = raw <= 0x80 ? raw : (raw >= 0xF4 ? 1ull << (256 - raw) : 0);
  if (bps < 256 || bps > 4096 || !powerOfTwo(bps) || !powerOfTwo(spc)) return false;
  u64 cluster = bps * spc;
  u64 sectors = le::get64(b + 40), mftLcn = le::get64(b + 48);
  i8 cpr = static_cast<i8>(b[64]);
  // Positive values count clusters, negative ones are powers of two in bytes: -10 gives 1 << 10 =
  // 1024.
  u64 recSize = cpr > 0 ? u64(cpr) * cluster : (cpr <= -9 && cpr >= -16 ? 1ull << -cpr : 0);
  u64 clusters = sectors / spc;
  if (cluster > (2u << 20) || recSize < 512 || recSize > 65536 || !powerOfTwo(recSize) ||
      clusters == 0 || clusters > length / cluster || mftLcn >= clusters)
    return false;
  u64 mft = mftLcn * cluster;
  std::vector<u8> rec;
  std::string label;
  // Record 3 is $Volume. The label is optional: if the record or attribute does not fit, the label
  // stays empty and the probe goes on, while a bad record 6 below ends it.
  if (mftRecord(read, mft + 3 * recSize, static_cast<u32>(recSize), &rec)) {
    u32 a = findAttribute(rec, 0x60);
    if (a && rec[a + 8] == 0) {
      u32 vlen = le::get32(rec.data() + a + 16), voff = le::get16(rec.data() + a + 20);
      u32 alen = le::get32(rec.data() + a + 4);
      // voff is tested first so that alen - voff cannot wrap below zero.
      if (voff <= alen && vlen <= alen - voff && vlen <= 256) {
        std::vector<u16> units(vlen / 2);
        for (u32 i = 0; i < units.size(); ++i) units[i] = le::get16(rec.data() + a + voff + 2 * i);
        Ref<String> l = CodePage::fromUtf16(units.data(), static_cast<u32>(units.size()));
        if (l) label = l->chars();
      }
    }
  }
  // $Bitmap: one bit per cluster, in the non-resident data of record 6.
  if (!mftRecord(read, mft + 6 * recSize, static_cast<u32>(recSize), &rec)) return false;
  u32 a = findAttribute(rec, 0x80);
  // The data must be non-resident and start at its first cluster, as the walk below counts bits
  // from cluster 0.
  if (!a || rec[a + 8] != 1 || le::get64(rec.data() + a + 16) != 0) return false;
  u32 alen = le::get32(rec.data() + a + 4);
  u32 runs = le::get16(rec.data() + a + 32);
  if (runs >= alen) return false;
  u64 need = (clusters + 7) / 8;
  if (le::get64(rec.data() + a + 48) < need) return false;
  u64 lcn = 0, counted = 0, freeClusters = 0;
  u32 p = a + runs, end = a + alen;
  std::vector<u8> piece(kPiece);
  while (p < end && rec[p] != 0 && counted < clusters) {
    // The low half of the first byte gives the size of the run length, the high half that of the
    // offset: bytes 21 10 00 01 mean 16 clusters, 256 further on.
    u32 lenBytes = rec[p] & 15, offBytes = rec[p] >> 4;
    if (lenBytes == 0 || lenBytes > 8 || offBytes == 0 || offBytes > 8 ||
        p + 1 + lenBytes + offBytes > end)
      return false;
    u64 run = 0;
    for (u32 i = 0; i < lenBytes; ++i) run |= u64{rec[p + 1 + i]} << (8 * i);
    i64 delta = 0;
    for (u32 i = 0; i < offBytes; ++i) delta |= i64(u64{rec[p + 1 + lenBytes + i]} << (8 * i));
    // The offset is signed, so its top bit is extended: the single byte 0xF0 becomes -16. An
    // eight-byte offset already fills the type.
    if (offBytes < 8 && (rec[p + lenBytes + offBytes] & 0x80)) delta |= -(i64(1) << (8 * offBytes));
    p += 1 + lenBytes + offBytes;
    // Offsets are relative to the start of the previous run. Checking before the move keeps lcn
    // between 0 and clusters without wrapping.
    if ((delta < 0 && u64(-delta) > lcn) || (delta > 0 && u64(delta) > clusters - lcn)) return false;
    lcn = delta < 0 ? lcn - u64(-delta) : lcn + u64(delta);
    if (run == 0 || run > clusters - lcn) return false;
    // The run's bytes, each bit a cluster, up to the clusters the volume has.
    u64 bytes = std::min(run * cluster, (clusters - counted + 7) / 8);
    for (u64 done = 0; done < bytes;) {
      u32 n = static_cast<u32>(std::min<u64>(kPiece, bytes - done));
      if (!read(lcn * cluster + done, n, piece.data())) return false;
      // counted runs on across runs and pieces, and stops at the last cluster, so spare bits at
      // the end of the bitmap are not taken for free space.
      for (u32 i = 0; i < n && counted < clusters; ++i) {
        u8 v = piece[i];
        for (u32 bit = 0; bit < 8 && counted < clusters; ++bit, ++counted)
          if (!(v & (1u << bit))) ++freeClusters;
      }
      done += n;
    }
  }
  // Runs that end before each cluster's bit was seen make the probe fail instead of reporting a
  // partial count.
  return counted == clusters && found(f, label, cluster, clusters, freeClusters);
}
}  // namespace

FileSystemFacts probeFileSystem(const ByteReader& read, u64 length) {
  FileSystemFacts f;
  if (probeNtfs(read, length, &f) || probeFat(read, length, &f) || probeExt(read, length, &f))
    return f;
  return FileSystemFacts{};
}

}  // namespace W32Host
