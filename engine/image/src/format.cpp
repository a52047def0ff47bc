/*
 * Checks stream file names, and builds and checks the sync records that carry a block number.
 * makeSync and parseSync both run syncChecksum with the checksum field at zero, so text, number
 * and checksum must agree.
 */
#include "engine/image/format.h"

namespace imgfmt {

bool isStreamFileName(const char* name, u32 len) {
  if (!name) return false;
  if (len == 4 && Mem::equal(name, "data", 4)) return true;  // a raw image's data
  u32 i = 0;
  // One to eight upper-case hex digits, then perhaps a dot and one to ten decimal digits: "1F.0"
  // passes, "1f" and "1F." do not.
  while (i < len && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F')))
    ++i;
  if (i == 0 || i > 8) return false;
  if (i == len) return true;
  if (name[i] != '.') return false;
  u32 digits = 0;
  for (++i; i < len; ++i, ++digits)
    if (name[i] < '0' || name[i] > '9') return false;
  return digits >= 1 && digits <= 10;
}

u32 syncChecksum(const u8* words, u32 count) {
  u32 sum = 0;
  for (u32 i = 0; i < count; ++i) sum += le::get16(words + 2 * i);
  // Folds the high half in once; callers keep just the low 16 bits.
  sum += sum >> 16;
  return ~sum;
}

void makeSync(u8* out, u64 block) {
  Mem::copy(out, kSyncText, sizeof kSyncText);
  le::put64(out + offsetof(SyncRecord, block), block);
  le::put16(out + offsetof(SyncRecord, checksum), 0);
  u32 c = syncChecksum(out, kSyncSize / 2);
  le::put16(out + offsetof(SyncRecord, checksum), static_cast<u16>(c));
}

bool parseSync(const u8* in, u64* block) {
  if (!Mem::equal(in, kSyncText, sizeof kSyncText)) return false;
  u8 copy[kSyncSize];
  Mem::copy(copy, in, kSyncSize);
  le::put16(copy + offsetof(SyncRecord, checksum), 0);
  u32 c = syncChecksum(copy, kSyncSize / 2);
  if (le::get16(in + offsetof(SyncRecord, checksum)) != static_cast<u16>(c)) return false;
  *block = le::get64(in + offsetof(SyncRecord, block));
  return true;
}

}  // namespace imgfmt
