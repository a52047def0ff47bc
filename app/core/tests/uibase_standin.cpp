// Stand-ins of the user interface foundation's texts for the controller's tests, while the
// foundation is not built: plain forms that tell the arguments apart. The tests compare what the
// controller shows with these same functions, so they hold with the foundation's own forms too.
#include <algorithm>
#include <cstdio>
#include <string>

#include "basekit/sys.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"

namespace {
// The byte count comes from the std::string itself, so no terminator has to be searched for.
Ref<String> str(const std::string& s) { return String::create(s.c_str(), static_cast<u32>(s.size())); }
// A null device and a device without a name both give an empty string, so the formatters below
// need no null checks of their own.
std::string name(const Ref<BlockDev>& d) {
  Ref<String> n = d ? d->name() : nullptr;
  return n ? std::string(n->chars()) : std::string();
}
// Whole MiB, rounded up by adding 2^20 - 1 before the shift: one block of 512 bytes gives "1". The
// product is taken in 128 bits because a 64-bit block count times the block size can exceed 64
// bits.
std::string mb(const Ref<BlockDev>& d) {
  if (!d) return "0";
  unsigned __int128 bytes = static_cast<unsigned __int128>(d->blockCount()) * d->blockSize();
  return std::to_string(static_cast<unsigned long long>((bytes + 0xFFFFF) >> 20));
}
// Turns zero-based indexes into the one-based numbers shown to the user: {0, 2} becomes "#1, #3".
// An empty array gives an empty string.
std::string list(const TArray<u32>& v) {
  std::string s;
  for (u32 i = 0; i < v.count(); ++i) s += (i ? ", #" : "#") + std::to_string(v.at(i) + 1);
  return s;
}
}  // namespace

// The product is held in 128 bits, so a result that fits is exact even when a * b does not fit:
// 2^40 * 2^30 / 2^10 gives 2^60. The quotient is rounded down, a larger one is capped at 2^64 - 1,
// and a zero divisor gives 0.
u64 mulDiv64(u64 a, u64 b, u64 c) {
  if (c == 0) return 0;
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  return q > ~u64{0} ? ~u64{0} : static_cast<u64>(q);
}
Ref<String> formatGrouped(u64 value) { return str(std::to_string(value)); }
// Counts 2,048 sectors to the MB, rounded up: 2,049 sectors give "2". Unlike formatSizeMB, it adds
// no unit.
Ref<String> formatSectorsMB(u64 sectors) { return str(std::to_string((sectors + 2047) / 2048)); }
Ref<String> formatSizeMB(u64 blockCount, u32 blockSize) {
  unsigned __int128 bytes = static_cast<unsigned __int128>(blockCount) * blockSize;
  return str(std::to_string(static_cast<unsigned long long>((bytes + 0xFFFFF) >> 20)) + " MB");
}
Ref<String> formatSpeed(u32 kib) { return str(std::to_string(kib) + " KB/s"); }
// Hours are neither padded nor wrapped into days: 3,661 gives "1:01:01" and 90,000 gives
// "25:00:00". The largest u64 needs 16 digits for the hours, so the buffer is long enough.
Ref<String> formatHms(u64 s) {
  char b[40];
  std::snprintf(b, sizeof b, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  return str(b);
}
Ref<String> formatDiskEntry(const Ref<Disk>& d, u32 i) {
  return str("#" + std::to_string(i + 1) + " " + name(Ref<BlockDev>(d)) + " (" + mb(Ref<BlockDev>(d)) + " MB)");
}
// The trailing blank is part of the text, as in formatDiskName; formatPartitionTitle has none.
Ref<String> formatDiskTitle(const Ref<Disk>& d, u32 i) { return str("#" + std::to_string(i + 1) + " " + name(Ref<BlockDev>(d)) + " "); }
Ref<String> formatDiskNameSize(const Ref<Disk>& d) { return str(name(Ref<BlockDev>(d)) + " (" + mb(Ref<BlockDev>(d)) + " MB)"); }
Ref<String> formatDiskName(const Ref<Disk>& d) { return str(name(Ref<BlockDev>(d)) + " "); }
Ref<String> formatVolumeEntry(const Ref<Disk>& v) { return str("Volume " + name(Ref<BlockDev>(v))); }
Ref<String> formatPartitionEntry(const Ref<Partition>& p, u32 i) {
  return str("#" + std::to_string(i + 1) + " " + name(Ref<BlockDev>(p)) + " (" + mb(Ref<BlockDev>(p)) + " MB)");
}
Ref<String> formatPartitionTitle(const Ref<Partition>& p, u32 i) { return str("#" + std::to_string(i + 1) + " " + name(Ref<BlockDev>(p))); }
Ref<String> formatDiskList(const TArray<u32>& d) { return str("disks " + list(d)); }
Ref<String> formatPartitionList(const TArray<u32>& p) { return str("partitions " + list(p)); }
// Pairs the two arrays by position, disk before partition: {0, 1} with {0, 2} becomes "partitions
// #1:1, #2:3". Entries beyond the shorter array are dropped.
Ref<String> formatDiskPartitionList(const TArray<u32>& d, const TArray<u32>& p) {
  std::string s = "partitions ";
  for (u32 i = 0; i < std::min(d.count(), p.count()); ++i)
    s += (i ? ", #" : "#") + std::to_string(d.at(i) + 1) + ":" + std::to_string(p.at(i) + 1);
  return str(s);
}
Ref<String> formatDriveLetterList(const TArray<u32>& d) { return str("letters " + list(d)); }
// Works on a copy, so the caller's order stays as it is; the sort is needed because std::unique
// drops only neighbouring duplicates. {3, 1, 3} gives 2, and an empty array gives 1, not 0.
u32 countDistinct(const TArray<u32>& v) {
  std::vector<u32> s(v.data(), v.data() + v.count());
  std::sort(s.begin(), s.end());
  u32 n = static_cast<u32>(std::unique(s.begin(), s.end()) - s.begin());
  return n ? n : 1;
}
Ref<String> stripImgExtension(const Ref<String>& t) {
  if (!t) return nullptr;
  u32 n = t->length();
  // The length test comes first so that n - 4 cannot wrap, and a text that is nothing but ".img"
  // is kept whole. "A.IMG" becomes "A".
  if (n > 4 && Ref<String>(t->substring(n - 4))->equalsIgnoreCase(".img")) return t->substring(0, n - 4);
  return t;
}
Ref<String> uiLanguage() { return Settings::get("TARVIK_LANGUAGE", "de"); }
bool loadResources() { return true; }
// The id stays readable in the text, so a test can tell which one was asked for: 372 gives
// "text372".
Ref<String> uiText(u32 id) { return str("text" + std::to_string(id)); }
Ref<Image> resourceImage(const char*) { return nullptr; }
