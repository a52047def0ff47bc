// The MBR partition table: the table sector (four 16-byte entries at 446 and the signature
// 0x55 0xAA at 510) and its entries, as both the MBR and every extended boot record hold them.
// The same in every build.
#pragma once
#include "basekit/mem.h"

#pragma pack(push, 1)
struct MbrEntry {
  u8 status;       // 0x00: 0x80 active; other values make the entry unused
  u8 startChs[3];  // 0x01: head; sector bits 0-5 and cylinder bits 8-9; cylinder bits 0-7
  u8 type;         // 0x04: partition type, 0 = empty
  u8 endChs[3];    // 0x05: as startChs, for the last sector
  u8 start[4];     // 0x08: first sector, little-endian (relative, see mbr::)
  u8 count[4];     // 0x0C: sector count, little-endian

  u32 startSector() const { return le::get32(start); }
  u32 sectorCount() const { return le::get32(count); }
  void setStart(u32 v) { le::put32(start, v); }
  void setCount(u32 v) { le::put32(count, v); }
  bool used() const { return (status & 0x7F) == 0 && type != 0; }
};
#pragma pack(pop)
static_assert(sizeof(MbrEntry) == 16, "an MBR entry is 16 bytes");

namespace mbr {
inline constexpr u32 kTableOffset = 446;
inline constexpr u32 kSignatureOffset = 510;
inline constexpr u16 kSignature = 0xAA55;
inline constexpr u32 kSlots = 4;
// Table sectors are at least this long; a device with longer sectors keeps the table in the
// first 512 bytes.
inline constexpr u32 kTableBytes = 512;

// Pseudo types of list entries that no table describes.
inline constexpr u8 kTypeFree = 0x30;
inline constexpr u8 kTypeWholeDisk = 0x31;
inline constexpr u8 kTypeSuperfloppy = 0x32;
inline constexpr u8 kTypeDynamic = 0x42;

inline bool isExtendedType(u32 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

inline bool hasSignature(const u8* sector) { return le::get16(sector + kSignatureOffset) == kSignature; }
inline MbrEntry readEntry(const u8* sector, u32 slot) {
  MbrEntry e;
  Mem::copy(&e, sector + kTableOffset + 16 * slot, sizeof e);
  return e;
}
inline void writeEntry(u8* sector, u32 slot, const MbrEntry& e) {
  Mem::copy(sector + kTableOffset + 16 * slot, &e, sizeof e);
}

// CHS triple of sector s for a geometry of heads x sectors per track (both above 0; a zero
// geometry gives the "beyond CHS" triple). A cylinder above 1023 gives either 0xFF 0xFF 0xFF
// (capFF) or cylinder 1023, last head, last sector.
inline void encodeChs(u64 s, u32 heads, u32 sectorsPerTrack, bool capFF, u8 out[3]) {
  u64 perCyl = u64{heads} * sectorsPerTrack;
  u64 c = perCyl ? s / perCyl : 0xFFFFFFFFull;
  u32 h, sec;
  if (c > 1023) {
    if (capFF || !perCyl || heads > 256 || sectorsPerTrack > 63) {
      out[0] = out[1] = out[2] = 0xFF;
      return;
    }
    c = 1023;
    h = heads - 1;
    sec = sectorsPerTrack;
  } else {
    u64 r = s % perCyl;
    h = static_cast<u32>(r / sectorsPerTrack);
    sec = static_cast<u32>(r % sectorsPerTrack) + 1;
  }
  out[0] = static_cast<u8>(h);
  out[1] = static_cast<u8>((sec & 0x3F) | ((c >> 2) & 0xC0));
  out[2] = static_cast<u8>(c & 0xFF);
}
}  // namespace mbr
