// The project code page: the one 8-bit encoding of every String the system shows, reads from its
// language file or stores as a name or label on a volume.
//
// It is Latin-1 (ISO 8859-1) with these changes in the C1 range 0x80-0x9F, which Latin-1 leaves to
// control codes:
//   0x80        stays U+0080; the fonts draw it as a 1-pixel blank (fine padding of list rows)
//   0x81-0x90   the Polish letters not in Latin-1:
//               0x81 Ą U+0104   0x82 ą U+0105   0x83 Ć U+0106   0x84 ć U+0107
//               0x85 Ę U+0118   0x86 ę U+0119   0x87 Ł U+0141   0x88 ł U+0142
//               0x89 Ń U+0143   0x8A ń U+0144   0x8B Ś U+015A   0x8C ś U+015B
//               0x8D Ź U+0179   0x8E ź U+017A   0x8F Ż U+017B   0x90 ż U+017C
//   0x91-0x9F   stay U+0091-U+009F (unused)
//   0xA0        stays U+00A0, the no-break blank (as wide as the digit-group separator)
// (Ó and ó are Latin-1's own 0xD3 and 0xF3.)
//
// Every byte has exactly one code point and back, so a byte string survives a round trip through
// UTF-16 or UTF-8. Volumes store names in UTF-16 (FAT long names, NTFS) or in their own 8-bit
// form; the conversion happens where a file system reads or writes a name, and nowhere else.
#pragma once
#include <string>
#include <vector>

#include "basekit/object.h"
#include "basekit/string.h"
#include "basekit/types.h"

namespace CodePage {

// The byte a code point has in the code page, or -1 when the code page has none.
int fromUnicode(u32 codePoint);
// The code point of a byte (every byte has one).
u32 toUnicode(u8 byte);

// Replacement byte for code points the code page lacks.
inline constexpr char kReplacement = '_';

// Byte text to UTF-16 units (one unit per byte).
std::vector<u16> toUtf16(const char* bytes, u32 len);
std::vector<u16> toUtf16(const String& text);
// UTF-16 units to a byte text. Units without a byte (and unpaired surrogates) become
// kReplacement; *exact (when given) tells whether every unit converted. Null only when memory runs
// out.
Ref<String> fromUtf16(const u16* units, u32 count, bool* exact = nullptr);

// Byte text to UTF-8, for terminals, test tools and file names on the host.
std::string toUtf8(const char* bytes, u32 len);
std::string toUtf8(const String& text);
// UTF-8 to a byte text; malformed sequences and code points without a byte become kReplacement,
// and *exact says whether all converted.
Ref<String> fromUtf8(const char* utf8, u32 len, bool* exact = nullptr);

}  // namespace CodePage
