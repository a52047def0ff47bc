/*
 * Converts text between a one-byte code page and UTF-16 or UTF-8. Bytes map to the code point of
 * the same number, except 0x81 to 0x90, which carry Polish letters. Decoding into the code page
 * puts kReplacement where a character has no byte and reports through exact whether that happened;
 * a null input gives empty text.
 */
#include "basekit/codepage.h"

namespace CodePage {
namespace {

constexpr u16 kPolish[16] = {0x0104, 0x0105, 0x0106, 0x0107, 0x0118, 0x0119, 0x0141, 0x0142,
                             0x0143, 0x0144, 0x015A, 0x015B, 0x0179, 0x017A, 0x017B, 0x017C};

// Three bytes are enough, since toUnicode yields nothing above U+017C. U+0142 becomes C5 82.
void appendUtf8(std::string& out, u32 cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

u32 toUnicode(u8 byte) {
  if (byte >= 0x81 && byte <= 0x90) return kPolish[byte - 0x81];
  return byte;
}

int fromUnicode(u32 cp) {
  // U+0081 to U+0090 have no byte of their own, because letters occupy those places: U+0085 gives
  // -1, while U+0104 gives 0x81.
  if (cp <= 0xFF) return (cp >= 0x81 && cp <= 0x90) ? -1 : static_cast<int>(cp);
  for (int i = 0; i < 16; ++i)
    if (kPolish[i] == cp) return 0x81 + i;
  return -1;
}

std::vector<u16> toUtf16(const char* bytes, u32 len) {
  std::vector<u16> out;
  if (!bytes) return out;
  out.reserve(len);
  for (u32 i = 0; i < len; ++i) out.push_back(static_cast<u16>(toUnicode(static_cast<u8>(bytes[i]))));
  return out;
}

std::vector<u16> toUtf16(const String& text) { return toUtf16(text.chars(), text.length()); }

Ref<String> fromUtf16(const u16* units, u32 count, bool* exact) {
  std::string bytes;
  bool all = true;
  for (u32 i = 0; units && i < count; ++i) {
    u32 cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Both units are consumed, so a pair leaves one replacement; a lone surrogate fails in
      // fromUnicode and leaves one too.
      ++i;  // a pair: its code point lies beyond the code page
      cp = 0x10000;
    }
    int b = fromUnicode(cp);
    if (b < 0) {
      all = false;
      b = static_cast<u8>(kReplacement);
    }
    bytes.push_back(static_cast<char>(b));
  }
  if (exact) *exact = all;
  return String::create(bytes.data(), static_cast<u32>(bytes.size()));
}

std::string toUtf8(const char* bytes, u32 len) {
  std::string out;
  for (u32 i = 0; bytes && i < len; ++i) appendUtf8(out, toUnicode(static_cast<u8>(bytes[i])));
  return out;
}

std::string toUtf8(const String& text) { return toUtf8(text.chars(), text.length()); }

Ref<String> fromUtf8(const char* s, u32 len, bool* exact) {
  std::string bytes;
  bool all = true;
  u32 i = 0;
  while (s && i < len) {
    u8 c = static_cast<u8>(s[i]);
    u32 cp = 0;
    u32 need = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      cp = c & 0x1F;
      need = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      need = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      need = 3;
    } else {
      all = false;
      bytes.push_back(kReplacement);
      ++i;
      continue;
    }
    u32 j = 1;
    for (; j <= need; ++j) {
      if (i + j >= len || (static_cast<u8>(s[i + j]) & 0xC0) != 0x80) break;
      cp = (cp << 6) | (static_cast<u8>(s[i + j]) & 0x3F);
    }
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2 41
    // gives a replacement and then "A".
    if (j <= need) {  // cut short: replace the lead byte, go on after it
      all = false;
      bytes.push_back(kReplacement);
      ++i;
      continue;
    }
    i += need + 1;
    // E0 80 AF would otherwise decode to "/". Two-byte forms need no test here, as leads C0 and C1
    // were refused above. A complete but refused sequence leaves a single replacement.
    bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
    int b = overlong || (cp >= 0xD800 && cp <= 0xDFFF) ? -1 : fromUnicode(cp);
    if (b < 0) {
      all = false;
      b = static_cast<u8>(kReplacement);
    }
    bytes.push_back(static_cast<char>(b));
  }
  if (exact) *exact = all;
  return String::create(bytes.data(), static_cast<u32>(bytes.size()));
}

}  // namespace CodePage
