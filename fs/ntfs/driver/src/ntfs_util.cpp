// Fix-ups, names and times of the NTFS driver.
#include "ntfs_internal.h"

namespace {
bool fixupHeader(const u8* buf, u32 size, u32& usaOfs, u32& count) {
  if (size < ntfs::kFixupStride || size % ntfs::kFixupStride != 0) return false;
  usaOfs = le::get16(buf + 4);
  count = le::get16(buf + 6);
  // The array lives in the first stride, before that stride's protected last two bytes.
  if (count != size / ntfs::kFixupStride + 1) return false;
  if (usaOfs < 0x28 || (usaOfs & 1) != 0) return false;
  if (usaOfs + 2u * count > ntfs::kFixupStride - 2) return false;
  return true;
}
}  // namespace

bool removeFixups(u8* buf, u32 size) {
  u32 usaOfs, count;
  if (!fixupHeader(buf, size, usaOfs, count)) return false;
  u16 usn = le::get16(buf + usaOfs);
  for (u32 i = 1; i < count; ++i) {
    if (le::get16(buf + i * ntfs::kFixupStride - 2) != usn) return false;
  }
  for (u32 i = 1; i < count; ++i) {
    le::put16(buf + i * ntfs::kFixupStride - 2, le::get16(buf + usaOfs + 2 * i));
  }
  return true;
}

bool applyFixups(u8* buf, u32 size) {
  u32 usaOfs, count;
  if (!fixupHeader(buf, size, usaOfs, count)) return false;
  u16 usn = le::get16(buf + usaOfs);
  // 0 and 0xFFFF are never used as sequence numbers.
  ++usn;
  if (usn == 0 || usn == 0xFFFF) usn = 1;
  le::put16(buf + usaOfs, usn);
  for (u32 i = 1; i < count; ++i) {
    u8* end = buf + i * ntfs::kFixupStride - 2;
    le::put16(buf + usaOfs + 2 * i, le::get16(end));
    le::put16(end, usn);
  }
  return true;
}

bool utf8ToName16(const Ref<String>& text, Name16& out) {
  out.clear();
  if (!text) return false;
  const u8* s = reinterpret_cast<const u8*>(text->chars());
  u32 n = text->length();
  for (u32 i = 0; i < n;) {
    u32 c = s[i];
    u32 need = 0;
    if (c < 0x80) {
      need = 0;
    } else if ((c & 0xE0) == 0xC0) {
      need = 1;
      c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2;
      c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3;
      c &= 0x07;
    } else {
      return false;
    }
    if (i + need >= n && need > 0) return false;
    for (u32 k = 1; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    static const u32 minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (c < minimum[need] || c > 0x10FFFF) return false;
    i += need + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<u16>(0xD800 + (c >> 10)));
      out.push_back(static_cast<u16>(0xDC00 + (c & 0x3FF)));
    } else {
      // Lone surrogates come back as they were listed, so every listed name opens again.
      out.push_back(static_cast<u16>(c));
    }
  }
  return true;
}

Ref<String> name16ToUtf8(const u16* units, u32 count) {
  std::vector<char> o;
  o.reserve(count * 3 + 1);
  for (u32 i = 0; i < count; ++i) {
    u32 c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      o.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      o.push_back(static_cast<char>(0xC0 | (c >> 6)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      o.push_back(static_cast<char>(0xE0 | (c >> 12)));
      o.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      o.push_back(static_cast<char>(0xF0 | (c >> 18)));
      o.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return String::create(o.data(), static_cast<u32>(o.size()));
}

Name16 readName16(const u8* p, u32 count) {
  Name16 n(count);
  for (u32 i = 0; i < count; ++i) n[i] = le::get16(p + 2 * i);
  return n;
}

namespace {
u16 up(u16 c, const u16* upcase) {
  if (upcase) return upcase[c];
  return (c >= 'a' && c <= 'z') ? static_cast<u16>(c - 32) : c;
}
}  // namespace

i32 collateNames(const Name16& a, const Name16& b, const u16* upcase) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    u16 x = up(a[i], upcase), y = up(b[i], upcase);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool namesEqualIgnoreCase(const Name16& a, const Name16& b, const u16* upcase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (up(a[i], upcase) != up(b[i], upcase)) return false;
  }
  return true;
}

void ntfsNote(const NTFSContext& ctx, const char* what, u64 value) {
  if (!ctx.debug) return;
  Ref<CharPrinter> p = ctx.debug->print("NTFS: ")->print(what);
  if (value != ~0ull) p = p->print(" ")->print(value);
  p->newline();
}

namespace {
constexpr u64 kEpochDiff = 11644473600ull;  // seconds from 1601-01-01 to 1970-01-01
}

u64 ntfsNow() {
  i64 now = currentTimeSeconds(nullptr);
  return now > -static_cast<i64>(kEpochDiff) ? static_cast<u64>(now + kEpochDiff) * 10000000ull : 0;
}

u64 ntfsTimeToPacked(u64 t) {
  // 64-bit seconds throughout, so that times after 2038 keep their date.
  i64 secs = static_cast<i64>(t / 10000000ull) - static_cast<i64>(kEpochDiff);
  CalendarTime cal;
  Ref<DateTime> dt = DateTime::create();
  if (!dt || !secondsToCalendarUtc(secs, &cal)) return 0;
  dt->setDate(cal.year + 1900, static_cast<u32>(cal.month + 1), static_cast<u32>(cal.day));
  dt->setTime(static_cast<u32>(cal.hour), static_cast<u32>(cal.minute),
              static_cast<u32>(cal.second));
  return dt->packed();
}
