/*
 * Turns sizes, speeds, times, disks, volumes and partitions into the texts of lists and titles.
 * The public functions collect the values, the helpers in the unnamed namespace join them as
 * std::string, and text() makes the final String. Indexes come in counted from 0 and are shown
 * counted from 1. Sizes worked out here from sectors or blocks are binary units rounded up, though
 * labelled MB or GB. The row functions line up their columns with fill characters of known pixel
 * width, which works only in the program's fonts. Separators and words come from the loaded
 * language table.
 */
#include "ui/base/format.h"

#include <algorithm>
#include <string>

#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "textio/strconv.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr char kOnePixel = '\x80';      // one pixel wide in the program's fonts
constexpr char kDigitFill[] = " \xA0";  // together as wide as a digit
constexpr char kSeparatorFill = '\xA0';  // as wide as the digit-group separator

// Joins texts and literals (g++ 12 at -O3 misreads "literal" + std::string as an overlapping
// copy, so every join goes through append).
template <class... Parts>
std::string cat(const Parts&... parts) {
  // The parts are appended in argument order. A part must be a std::string or a C string; a single
  // char has to be wrapped, as the drive letter's callers do with std::string(1, c).
  std::string out;
  (out.append(parts), ...);
  return out;
}

// A null String becomes an empty text, so callers can pass optional names and labels without
// testing them.
std::string str(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : std::string(); }
Ref<String> text(const std::string& s) { return String::create(s.data(), static_cast<u32>(s.size())); }
std::string decimal(u64 v) { return std::to_string(v); }
std::string uiStr(u32 id) { return str(uiText(id)); }

// The digits with the group separator before every group of three counted from the right.
std::string grouped(const std::string& digits) {
  std::string sep = uiStr(TextId::kFormatGroupSeparator);
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // With "1234567" the separator goes in before the 2 (6 digits left) and before the 5 (3 left).
    // The test i > 0 keeps "512" from starting with one.
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// Adding the remainder test instead of computing a + b - 1 keeps values near the top of u64 from
// overflowing. b must not be 0.
u64 ceilDiv(u64 a, u64 b) { return a / b + (a % b != 0); }

// Whole MiB of count blocks of size bytes, rounded up.
u64 mibOf(u64 count, u32 size) {
  // The product can need 96 bits, hence the wide type. Adding one byte less than a MiB before the
  // shift rounds up: 2049 blocks of 512 bytes are 1049088 bytes and give 2. A result too large for
  // u64 is held at its maximum.
  unsigned __int128 bytes = static_cast<unsigned __int128>(count) * size;
  unsigned __int128 mib = (bytes + 0xFFFFF) >> 20;
  return mib > ~u64{0} ? ~u64{0} : static_cast<u64>(mib);
}

std::string twoDigits(u64 v) { return v < 10 ? cat("0", decimal(v)) : decimal(v); }

// A device's or partition's name and the blank after it; nothing when it has none.
std::string namePart(const Ref<BlockDev>& dev, const char* after) {
  Ref<String> n = dev ? dev->name() : nullptr;
  return n && n->length() ? cat(str(n), after) : std::string();
}

// The 1-based number of index, with a digit's width of fill in front for every digit it has
// fewer than count.
std::string alignedNumber(u32 index, u32 count) {
  std::string n = decimal(u64{index} + 1);
  std::string out;
  // Index 0 of 12 gets one fill before "1", while index 11 gives "12" without any.
  for (size_t have = n.size(), want = decimal(count).size(); have < want; ++have) out += kDigitFill;
  return out + n;
}

// The size column of a list: mib lined up under the largest value of the list.
std::string sizeColumn(u64 mib, u64 largest) {
  std::string s = decimal(mib), l = decimal(largest);
  std::string out;
  if (s.size() < l.size()) {
    // Separators take room too, so the missing ones are filled apart from the digits. For 512
    // under 1234567 this is 6/3 - 2/3 = 2 separator fills, followed by 4 digit fills. A value with
    // at least as many digits as the largest gets no fill.
    size_t missingGroups = (l.size() - 1) / 3 - (s.size() - 1) / 3;
    out.append(missingGroups, kSeparatorFill);
    for (size_t k = s.size(); k < l.size(); ++k) out += kDigitFill;
  }
  return out + grouped(s);
}

// "[" text 344 "]" for a volume without a label, else the label in single quotes.
std::string labelPart(const Ref<String>& label) {
  if (!label || label->length() == 0 || label->equals("N/A"))
    return cat("[", uiStr(TextId::kScreensNoLabel), "]");
  return cat("'", str(label), "'");
}

// A null disk or a drive number past 25 has no letter and shows as '?'.
char driveLetter(const Ref<Disk>& d) {
  return d && d->driveNumber() < 26 ? static_cast<char>('A' + d->driveNumber()) : '?';
}

std::string indexList(const TArray<u32>& values) {
  // Sorted by index before printing, so {4, 0, 2} reads "#1, #3, #5". Duplicates stay.
  TArray<u32> sorted = sortAscending(values);
  std::string out;
  for (u32 i = 0; i < sorted.count(); ++i) {
    if (i) out += ", ";
    out += cat("#", decimal(u64{sorted.at(i)} + 1));
  }
  return out;
}

std::string pairList(const TArray<u32>& devices, const TArray<u32>& partitions) {
  std::string out;
  // The two arrays run in parallel, so they are not sorted, and a longer one is cut to the length
  // of the shorter. Devices {0, 1} with partitions {2, 0} read "#1:3, #2:1".
  u32 n = std::min(devices.count(), partitions.count());
  for (u32 i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += cat("#", decimal(u64{devices.at(i)} + 1), ":", decimal(u64{partitions.at(i) + 1u}));
  }
  return out;
}

}  // namespace

u64 mulDiv64(u64 a, u64 b, u64 c) {
  if (c == 0) return 0;
  // The product is formed in 128 bits, so a * b cannot overflow before the division. The quotient
  // is rounded down and held at the largest u64; a zero divisor was answered with 0 above.
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  return q > ~u64{0} ? ~u64{0} : static_cast<u64>(q);
}

Ref<String> formatGrouped(u64 value) { return text(grouped(decimal(value))); }

// 2048 sectors of 512 bytes make one MiB, so even a single sector shows as 1.
Ref<String> formatSectorsMB(u64 sectors) { return formatGrouped(ceilDiv(sectors, 2048)); }

Ref<String> formatSizeMB(u64 blockCount, u32 blockSize) {
  return text(cat(grouped(decimal(mibOf(blockCount, blockSize))), " MB"));
}

Ref<String> formatSizeUnit(u64 sectors) {
  u64 mib = ceilDiv(sectors, 2048);
  // The unit changes at 9999 MiB, and the second division rounds up as well: 9998 stays in MB,
  // while 9999 / 1024 becomes 10 GB.
  bool gb = mib >= 9999;
  u64 value = gb ? ceilDiv(mib, 1024) : mib;
  return text(cat(grouped(decimal(value)), gb ? " GB" : " MB"));
}

Ref<String> formatSpeed(u32 kibPerSecond) {
  if (kibPerSecond < 4096) return text(cat(grouped(decimal(kibPerSecond)), " KB/s"));
  // Tenths of a MiB, rounded down: 5000 KiB/s gives 48, shown as 4.8 with the language's decimal
  // separator. The smallest value here is 40, so there is a digit on each side of it. Widening
  // first keeps the multiplication by 10 from overflowing u32.
  std::string x = decimal(u64{kibPerSecond} * 10 / 1024);
  return text(cat(x.substr(0, x.size() - 1), uiStr(TextId::kFormatDecimalSeparator), x.substr(x.size() - 1), " MB/s"));
}

Ref<String> formatHms(u64 seconds) {
  u64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  std::string ms = cat(twoDigits(m), ":", twoDigits(s));
  // Hours appear only when there are some: 65 seconds read "01:05" and 3725 read "01:02:05". From
  // 100 hours on the first field simply grows wider.
  return text(h ? cat(twoDigits(h), ":", ms) : ms);
}

Ref<String> formatDiskEntry(const Ref<Disk>& device, u32 index) {
  return text(cat("#", decimal(u64{index} + 1), " ", namePart(device, " "), "(",
                  grouped(decimal(DeviceManager::sizeMB(device))), " MB)"));
}

Ref<String> formatDiskTitle(const Ref<Disk>& device, u32 index) {
  // The blank after the name stays at the end of the title, unlike in formatPartitionTitle, which
  // puts its blank in front of the name.
  return text(cat("#", decimal(u64{index} + 1), " ", namePart(device, " ")));
}

Ref<String> formatDiskNameSize(const Ref<Disk>& device) {
  return text(cat(namePart(device, " "), "(", grouped(decimal(DeviceManager::sizeMB(device))), " MB)"));
}

Ref<String> formatDiskName(const Ref<Disk>& device) { return text(namePart(device, " ")); }

Ref<String> formatDiskRow(const Ref<Disk>& device, u32 index, u32 count, u64 smallestMB, u64 largestMB) {
  (void)smallestMB;
  const char* bus = "";
  // The blanks and one-pixel characters after each bus name make up for the different widths of
  // the names, so changing a name means fitting its fill again. A null device or another type gets
  // neither name nor fill.
  switch (device ? device->deviceType() : ~0u) {
    case 0: bus = "IDE     "; break;
    case 1: bus = "SCSI  \x80"; break;
    case 2: bus = "USB    "; break;
    case 3: bus = "FW      \x80"; break;
    case 4: bus = "AHCI  "; break;
    case 5:
    case 6: bus = "DYN    "; break;
    default: break;
  }
  return text(cat("#", alignedNumber(index, count), ":   ", bus,
                  sizeColumn(DeviceManager::sizeMB(device), largestMB), " MB  -  ", namePart(device, "")));
}

Ref<String> formatVolumeEntry(const Ref<Disk>& volume) {
  u64 mib = DeviceManager::sizeMB(volume);
  // On a W32 host a volume may report no blocks; its own size figure then replaces the one
  // computed by DeviceManager.
  if (volume && isW32Host() && volume->blockCount() == 0) mib = volume->sizeMB();
  std::string out = cat("Volume ", std::string(1, driveLetter(volume)), ": ");
  out += cat(labelPart(volume ? volume->volumeLabel() : nullptr), " - ");
  Ref<String> fs = volume ? volume->fileSystemName() : nullptr;
  // "N/A" stands for an unknown file system and is left out together with its dash, as labelPart
  // treats it as no label.
  if (fs && fs->length() && !fs->equals("N/A")) out += cat(str(fs), " - ");
  return text(cat(out, " (", grouped(decimal(mib)), " MB)"));
}

Ref<String> formatPartitionEntry(const Ref<Partition>& partition, u32 index) {
  return text(cat("#", decimal(u64{index} + 1), " ", namePart(partition, " "), "(",
                  grouped(decimal(DeviceManager::sizeMB(partition))), " MB)"));
}

Ref<String> formatPartitionTitle(const Ref<Partition>& partition, u32 index) {
  std::string name = namePart(partition, "");
  return text(cat("#", decimal(u64{index} + 1), name.empty() ? name : cat(" ", name)));
}

Ref<String> formatPartitionRow(const Ref<Partition>& partition, u32 index, u32 count,
                               u64 smallestMB, u64 largestMB, const Ref<String>& paddedLabel) {
  (void)smallestMB;
  std::string tail;
  Ref<String> fs = partition ? partition->fileSystemName() : nullptr;
  // The file system's name is preferred; the partition's own name is used only when there is none.
  if (fs && fs->length()) tail = str(fs);
  else tail = namePart(partition, "");
  return text(cat("#", alignedNumber(index, count), ":   - ", str(paddedLabel), " - ",
                  sizeColumn(DeviceManager::sizeMB(partition), largestMB), " MB  -  ", tail));
}

TArray<u32> sortAscending(const TArray<u32>& values) {
  TArray<u32> out(values);
  std::sort(out.data(), out.data() + out.count());
  return out;
}

Ref<String> formatIndexList(const TArray<u32>& values) { return text(indexList(values)); }

Ref<String> formatDiskList(const TArray<u32>& devices) {
  u32 id = devices.count() == 1 ? TextId::kCommonDisk : TextId::kCommonDisks;
  return text(cat(uiStr(id), " ", indexList(devices)));
}

Ref<String> formatPartitionList(const TArray<u32>& partitions) {
  u32 id = partitions.count() == 1 ? TextId::kCommonPartition : TextId::kCommonPartitions;
  return text(cat(uiStr(id), " ", indexList(partitions)));
}

Ref<String> formatIndexPairList(const TArray<u32>& devices, const TArray<u32>& partitions) {
  return text(pairList(devices, partitions));
}

Ref<String> formatDiskPartitionList(const TArray<u32>& devices, const TArray<u32>& partitions) {
  u32 id = devices.count() == 1 ? TextId::kCommonPartition : TextId::kCommonPartitions;
  return text(cat(uiStr(id), " ", pairList(devices, partitions)));
}

Ref<String> formatDriveLetterList(const TArray<u32>& devices) {
  // The order follows the device indexes, not the letters.
  TArray<u32> sorted = sortAscending(devices);
  std::string out;
  for (u32 i = 0; i < sorted.count(); ++i) {
    Ref<Disk> d = DeviceManager::getDevice(sorted.at(i));
    if (!d || d->driveNumber() >= 26) continue;
    // The separator depends on what has been written and not on i, because devices without a
    // letter are skipped and the first one may be among them.
    if (!out.empty()) out += ", ";
    out += cat(std::string(1, driveLetter(d)), ":");
  }
  return text(out);
}

u32 countDistinct(const TArray<u32>& values) {
  TArray<u32> sorted = sortAscending(values);
  u32 n = 1;
  // Sorting puts equal values side by side, so each change from the value before counts one more:
  // {2, 0, 2} becomes 0, 2, 2 and gives 2.
  for (u32 i = 1; i < sorted.count(); ++i) n += sorted.at(i) != sorted.at(i - 1);
  return n;
}

Ref<String> padText(const Ref<String>& t, const Ref<Font>& font, u32 width, bool inFront) {
  Ref<String> base = t ? t : S("");
  if (!font) return base;
  u32 w = font->width(base);
  if (w >= width) return base;
  // One fill character is one pixel wide, so the missing pixels are also the number of characters.
  // A text that is already wide enough came back uncut above, as does any text without a font to
  // measure it.
  std::string fill(width - w, kOnePixel);
  return text(inFront ? cat(fill, str(base)) : cat(str(base), fill));
}

Ref<String> stripImgExtension(const Ref<String>& t) {
  // A text of four characters or fewer is returned as it is, so a bare ".img" does not become
  // empty. "disk.img" gives "disk" in either letter case.
  if (!t || t->length() <= 4) return t;
  Ref<String> tail = t->substring(t->length() - 4);
  if (tail && tail->equalsIgnoreCase(".IMG")) return t->substring(0, t->length() - 4);
  return t;
}
