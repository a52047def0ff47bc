// The Windows bitmap font format (.FNT), versions 2 (Windows 2.x) and 3 (Windows 3.0): a
// header, a character table and the glyph bits. All numbers are little-endian.
//
// Glyph bits: each character's bitmap is stored in columns of 8 pixels: first the
// dfPixHeight bytes of the leftmost 8 columns (one byte per row, the leftmost pixel in bit 7),
// then those of the next 8 columns, and so on; a character of width w uses (w + 7) / 8 such
// columns. Its character-table entry gives its width and the file offset of its bits (16 bits
// in version 2, 32 bits in version 3). The table has dfLastChar - dfFirstChar + 2 entries: one
// per character and a last one that stands for no character.
#pragma once
#include "basekit/types.h"

namespace Fnt {
inline constexpr u16 kVersion2 = 0x0200;
inline constexpr u16 kVersion3 = 0x0300;

// Byte offsets of the header fields.
inline constexpr u32 kVersion = 0;            // u16 dfVersion
inline constexpr u32 kSize = 2;               // u32 dfSize: bytes of the whole file
inline constexpr u32 kCopyright = 6;          // char[60] dfCopyright
inline constexpr u32 kType = 66;              // u16 dfType: bit 0 set for vector fonts
inline constexpr u32 kPoints = 68;            // u16 dfPoints
inline constexpr u32 kVertRes = 70;           // u16 dfVertRes (dots per inch)
inline constexpr u32 kHorizRes = 72;          // u16 dfHorizRes
inline constexpr u32 kAscent = 74;            // u16 dfAscent: rows above the base line
inline constexpr u32 kInternalLeading = 76;   // u16 dfInternalLeading
inline constexpr u32 kExternalLeading = 78;   // u16 dfExternalLeading
inline constexpr u32 kItalic = 80;            // u8 dfItalic
inline constexpr u32 kUnderline = 81;         // u8 dfUnderline
inline constexpr u32 kStrikeOut = 82;         // u8 dfStrikeOut
inline constexpr u32 kWeight = 83;            // u16 dfWeight (400 normal, 700 bold)
inline constexpr u32 kCharSet = 85;           // u8 dfCharSet
inline constexpr u32 kPixWidth = 86;          // u16 dfPixWidth: 0 for proportional fonts
inline constexpr u32 kPixHeight = 88;         // u16 dfPixHeight: rows of every glyph
inline constexpr u32 kPitchAndFamily = 90;    // u8 dfPitchAndFamily: bit 0 variable pitch
inline constexpr u32 kAvgWidth = 91;          // u16 dfAvgWidth
inline constexpr u32 kMaxWidth = 93;          // u16 dfMaxWidth
inline constexpr u32 kFirstChar = 95;         // u8 dfFirstChar
inline constexpr u32 kLastChar = 96;          // u8 dfLastChar
inline constexpr u32 kDefaultChar = 97;       // u8 dfDefaultChar, relative to dfFirstChar
inline constexpr u32 kBreakChar = 98;         // u8 dfBreakChar, relative to dfFirstChar
inline constexpr u32 kWidthBytes = 99;        // u16 dfWidthBytes
inline constexpr u32 kDevice = 101;           // u32 dfDevice: offset of the device name or 0
inline constexpr u32 kFace = 105;             // u32 dfFace: offset of the face name
inline constexpr u32 kBitsPointer = 109;      // u32 dfBitsPointer (used in memory only)
inline constexpr u32 kBitsOffset = 113;       // u32 dfBitsOffset: offset of the glyph bits
inline constexpr u32 kReserved = 117;         // u8 dfReserved
inline constexpr u32 kHeaderSize2 = 118;      // version 2: the character table starts here
inline constexpr u32 kFlags = 118;            // u32 dfFlags (version 3)
inline constexpr u32 kAspace = 122;           // u16 dfAspace
inline constexpr u32 kBspace = 124;           // u16 dfBspace
inline constexpr u32 kCspace = 126;           // u16 dfCspace
inline constexpr u32 kColorPointer = 128;     // u32 dfColorPointer
inline constexpr u32 kReserved1 = 132;        // u8[16] dfReserved1
inline constexpr u32 kHeaderSize3 = 148;      // version 3: the character table starts here

inline constexpr u32 kEntrySize2 = 4;  // u16 width, u16 offset
inline constexpr u32 kEntrySize3 = 6;  // u16 width, u32 offset

inline constexpr u32 kFlagProportional = 0x0002;  // dfFlags DFF_PROPORTIONAL
inline constexpr u8 kPitchVariable = 0x01;
inline constexpr u8 kFamilySwiss = 0x20;
}  // namespace Fnt
