// Names and times of the NTFS driver.
#include "basekit/codepage.h"
#include "ntfs_internal.h"

// Converts names between text and UTF-16, compares them, prints debug notes and converts NTFS
// times, which count 100 ns steps from 1601. Both comparisons fold case through up(), so they
// agree on which letters are equal.
bool textToName16(const Ref<String>& text, Name16& out) {
  out.clear();
  if (!text) return false;
  out = CodePage::toUtf16(*text);
  return true;
}

Ref<String> name16ToText(const u16* units, u32 count) { return CodePage::fromUtf16(units, count); }

// Reads 2 * count bytes without a bounds check; the caller has to check the range first.
Name16 readName16(const u8* p, u32 count) {
  Name16 n(count);
  for (u32 i = 0; i < count; ++i) n[i] = le::get16(p + 2 * i);
  return n;
}

namespace {
u16 up(u16 c, const u16* upcase) {
  // The table is indexed by any 16-bit unit, so it needs 65536 entries. Without one, just a to z
  // are folded.
  if (upcase) return upcase[c];
  return (c >= 'a' && c <= 'z') ? static_cast<u16>(c - 32) : c;
}
}  // namespace

// Compares without case first, then by length, and uses case only to break a tie. "abc" sorts
// before "ABD", while "a" sorts after "A", so 0 means identical names.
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
  // A value of ~0 stands for no number.
  if (value != ~0ull) p = p->print(" ")->print(value);
  p->newline();
}

namespace {
constexpr u64 kEpochDiff = 11644473600ull;  // seconds from 1601-01-01 to 1970-01-01
}

u64 ntfsNow() {
  i64 now = currentTimeSeconds(nullptr);
  // A clock at 0 gives 116444736000000000; one before 1601 has no unsigned form and gives 0.
  return now > -static_cast<i64>(kEpochDiff) ? static_cast<u64>(now + kEpochDiff) * 10000000ull : 0;
}

u64 ntfsTimeToPacked(u64 t) {
  // 64-bit seconds throughout, so that times after 2038 keep their date.
  i64 secs = static_cast<i64>(t / 10000000ull) - static_cast<i64>(kEpochDiff);
  CalendarTime cal;
  Ref<DateTime> dt = DateTime::create();
  if (!dt || !secondsToCalendarUtc(secs, &cal)) return 0;
  // The calendar counts years from 1900 and months from 0.
  dt->setDate(cal.year + 1900, static_cast<u32>(cal.month + 1), static_cast<u32>(cal.day));
  dt->setTime(static_cast<u32>(cal.hour), static_cast<u32>(cal.minute),
              static_cast<u32>(cal.second));
  return dt->packed();
}
