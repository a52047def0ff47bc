/*
 * Sets up what the log-saving tests need and judges what the tool did to a volume. A Sandbox
 * points the process environment at a private root, a Volume formats an image file with host
 * tools, and runTool drives the tool in this process against devices served from such an image. To
 * check a write, take snapshot() before the run, call fileBytes() after it, since that reads the
 * new file's place from the changed image, and pass both to changedOutside().
 */
#include "logsave_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "svc/disk/devices.h"
#include "svc/launch/binary.h"

namespace lstest {
namespace {
// Parameterised tests have slashes in their names, which would split the sandbox path into
// directories, so they become underscores. Outside a running test the name is "x".
std::string testName() {
  const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = ti ? std::string(ti->test_suite_name()) + "." + ti->name() : "x";
  for (char& c : n)
    if (c == '/') c = '_';
  return n;
}

}  // namespace

Sandbox::Sandbox() {
  static std::atomic<u32> seq{0};
  // The process id keeps test processes running side by side apart, and the counter separates
  // several sandboxes within one test.
  root = std::string(TARVIK_BINARY_DIR) + "/logsave-" + testName() + "-" + std::to_string(getpid()) + "-" +
         std::to_string(seq++);
  run = root + "-run";
  fattest::run({"/bin/rm", "-rf", root, run});
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/logs").c_str(), 0700);
  // The environment belongs to the whole process, so the Sandbox constructed last decides what
  // code run afterwards sees. The 1 replaces any inherited value.
  setenv("TARVIK_ROOT", root.c_str(), 1);
  setenv("TARVIK_RUN", run.c_str(), 1);
}

Sandbox::~Sandbox() { fattest::run({"/bin/rm", "-rf", root, run}); }

void Sandbox::log(const std::string& name, const std::string& bytes) const {
  EXPECT_TRUE(fattest::writeHostFile(root + "/logs/" + name, bytes)) << name;
}

std::string combined(const Files& files) {
  std::string s;
  // A file "a.log" holding "hi" becomes a blank line, a row of stars, "a.log", another row of
  // stars, a blank line and "hi", with CR LF line ends throughout.
  for (const auto& f : files) s.append("\r\n\r\n**********\r\n").append(f.first).append("\r\n**********\r\n\r\n").append(f.second);
  return s;
}

int runTool(const std::vector<std::string>& args, const Ref<HeadlessTerminal>& terminal,
            const Ref<LogSaveTargets>& devices) {
  // The array only borrows the strings in args; both outlive the LogSave::run call below.
  std::vector<const char*> argv{"logsave"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  Binary::setArgs(static_cast<i32>(argv.size()), argv.data());
  return LogSave::run(Ref<TerminalMan>(terminal), devices);
}

Ref<LogSaveTargets> oneDevice(char kind, const char* description, const char* serviceName) {
  Ref<LogSaveTargets> list = LogSaveTargets::create();
  list->append(LogSaveTarget::create(kind, S(description), S(serviceName)));
  return list;
}

// The order matters, as tests pick kinds by index (0 is the floppy, 4 the FAT32 partition). Sizes
// suit the FAT width at one sector per cluster: 8 MiB of 512-byte sectors is at most 16384
// clusters, within FAT16, while FAT32 needs at least 65525, hence 40 MiB, or 300 MiB (76800
// sectors) at 4096 bytes.
std::vector<VolumeKind> volumeKinds() {
  return {
      {"floppy", {"-F", "12", "-M", "0xF0"}, 1474560, false},
      {"fat16", {"-F", "16", "-s", "1"}, 8 << 20, false},
      {"fat16_mbr", {"-F", "16", "-s", "1"}, 8 << 20, true},
      {"fat32", {"-F", "32", "-s", "1"}, 40 << 20, false},
      {"fat32_mbr", {"-F", "32", "-s", "1"}, 40 << 20, true},
      {"fat16_4k", {"-F", "16", "-S", "4096", "-s", "1"}, 40 << 20, false, 4096},
      {"fat32_4k_mbr", {"-F", "32", "-S", "4096", "-s", "1"}, 300 << 20, true, 4096},
  };
}

// Failure is reported through made alone, so a test must check it before using the volume.
Volume::Volume(const VolumeKind& kind) : img(kind.name), blockSize(kind.blockSize) {
  if (!kind.mbr) {
    made = img.create(kind.volumeBytes) && img.mkfs(kind.mkfs);
    return;
  }
  offset = 1 << 20;
  // The partition start in device sectors: 2048 for 512-byte sectors, 256 for 4096-byte ones.
  const u64 start = offset / kind.blockSize;
  const bool fat32 = kind.mkfs.size() > 1 && kind.mkfs[1] == "32";
  if (kind.blockSize != 512) {
    // sfdisk counts an image file in 512-byte sectors; a table of larger sectors is written here.
    std::string mbr(512, '\0');
    // The first of the four partition entries starts at byte 446. Its type is at byte 4, its first
    // sector at 8 and its sector count at 12, both counted in the device's own sectors.
    u8* e = reinterpret_cast<u8*>(mbr.data()) + 446;
    e[4] = fat32 ? 0x0C : 0x06;
    le::put32(e + 8, static_cast<u32>(start));
    le::put32(e + 12, static_cast<u32>(kind.volumeBytes / kind.blockSize));
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    made = img.create(offset + kind.volumeBytes + offset / 2) && img.mkfs(kind.mkfs, start, kind.volumeBytes / 1024);
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the volume just formatted.
    std::fstream f(img.path, std::ios::binary | std::ios::in | std::ios::out);
    f.write(mbr.data(), 512);
    made = made && static_cast<bool>(f);
    return;
  }
  const std::string script = std::string("label: dos\nstart=")
                                 .append(std::to_string(start))
                                 .append(", size=")
                                 .append(std::to_string(kind.volumeBytes / 512))
                                 .append(", type=")
                                 .append(fat32 ? "c" : "6")
                                 .append("\n");
  // The steps depend on their order: sfdisk needs the image at its full length, and mkfs then
  // formats from the partition's start, with the size given in KiB.
  made = img.create(offset + kind.volumeBytes + 512 * 1024) &&
         fattest::run({"/bin/sh", "-c", std::string("printf '").append(script).append("' | /usr/sbin/sfdisk -q '").append(img.path).append("'")}) == 0 &&
         img.mkfs(kind.mkfs, start, kind.volumeBytes / 1024);
}

Volume::~Volume() { std::remove((img.path + ".before").c_str()); }

Ref<BlockdevService> Volume::serve(const char* name) const {
  Ref<FileBlockDev> d = FileBlockDev::create(S(img.path.c_str()), true, blockSize);
  if (!d) return nullptr;
  d->setText(4, S("Tarvik Stick"));
  return BlockdevService::create2(S(name), Ref<BlockDevice>(d));
}

std::string Volume::snapshot() const {
  // The path is fixed, so a second snapshot replaces the first.
  const std::string copy = img.path + ".before";
  EXPECT_EQ(fattest::run({"/bin/cp", img.path, copy}), 0);
  return copy;
}

u64 Volume::freeBytes() const {
  // "                          1 457 152 bytes free": digits grouped by blanks.
  const std::string text = mdir();
  const size_t end = text.find(" bytes free");
  if (end == std::string::npos) return 0;
  std::string digits;
  // Without an earlier newline rfind gives npos, and adding 1 wraps to 0, the start of the text.
  // "1 457 152" yields 1457152.
  for (size_t i = text.rfind('\n', end) + 1; i < end; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  return std::strtoull(digits.c_str(), nullptr, 10);
}

bool Volume::put(const std::string& dosName, const std::string& contents) const {
  const std::string host = img.path + ".put";
  const bool ok = fattest::writeHostFile(host, contents) && img.mcopyIn(host, dosName, offset);
  std::remove(host.c_str());
  return ok;
}

std::vector<ByteRange> fileBytes(const Volume& v, const std::string& dosName, const std::string& entryName11) {
  std::vector<ByteRange> out;
  const std::string b = fattest::readHostBytes(v.img.path, v.offset, 512);
  if (b.size() < 512) return out;
  const u8* p = reinterpret_cast<const u8*>(b.data());
  const u64 bps = le::get16(p + 11), spc = p[13], reserved = le::get16(p + 14), fats = p[16];
  const u64 rootEntries = le::get16(p + 17);
  const u64 total = le::get16(p + 19) ? le::get16(p + 19) : le::get32(p + 32);
  const u64 spf = le::get16(p + 22) ? le::get16(p + 22) : le::get32(p + 36);
  // Root directory bytes are rounded up to whole sectors. With 1 reserved sector, two FATs of 9
  // and 224 entries at 512 bytes a sector, data starts at 1 + 18 + 14 = 33. FAT32 has no fixed
  // root entries, so that term is 0.
  const u64 firstData = reserved + fats * spf + (rootEntries * 32 + bps - 1) / bps;
  const u64 clusters = (total - firstData) / spc;
  // The cluster count alone determines the FAT width.
  const u32 width = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  // The chain as mshowfat reads it: "::/NAME <a-b> <c>".
  std::string text;
  fattest::run({"/usr/bin/mshowfat", "-i", v.img.mtoolsDrive(v.offset), std::string("::").append(dosName)}, &text, {"MTOOLS_SKIP_CHECK=1"});
  std::vector<u64> chain;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const u64 a = std::strtoull(text.c_str() + at + 1, nullptr, 10);
    const size_t dash = text.find_first_of("->", at + 1);
    // "<5-8>" adds clusters 5 to 8; "<12>" has no dash before its bracket and adds just 12.
    const u64 z = text[dash] == '-' ? std::strtoull(text.c_str() + dash + 1, nullptr, 10) : a;
    for (u64 c = a; c <= z; ++c) chain.push_back(c);
  }
  for (u64 c : chain) {
    out.push_back({v.offset + (firstData + (c - 2) * spc) * bps, spc * bps});
    // A FAT12 entry takes one and a half bytes: cluster 5 starts in byte 7, and the two bytes
    // allowed also hold half of a neighbour's entry. For FAT16 and FAT32 the offsets would be 10
    // and 20.
    const u64 entryOff = width == 12 ? c + c / 2 : c * width / 8;
    for (u64 i = 0; i < fats; ++i) out.push_back({v.offset + (reserved + i * spf) * bps + entryOff, width == 32 ? 4u : 2u});
  }
  // The directory entry: its name at an entry boundary of the root directory (the fixed region,
  // or the FAT32 root's chain as the first FAT holds it), its first cluster the chain's.
  std::vector<ByteRange> root;
  if (width != 32) {
    root.push_back({v.offset + (reserved + fats * spf) * bps, rootEntries * 32});
  } else {
    u64 c = le::get32(p + 44);
    // An end-of-chain mark or a failed read falls outside the cluster range and ends the walk; the
    // step limit stops a chain that loops.
    for (u32 steps = 0; c >= 2 && c < clusters + 2 && steps < 64; ++steps) {
      root.push_back({v.offset + (firstData + (c - 2) * spc) * bps, spc * bps});
      const std::string e = fattest::readHostBytes(v.img.path, v.offset + reserved * bps + c * 4, 4);
      c = e.size() == 4 ? le::get32(reinterpret_cast<const u8*>(e.data())) & 0x0FFFFFFF : 0;
    }
  }
  for (const ByteRange& r : root) {
    const std::string dir = fattest::readHostBytes(v.img.path, r.first, r.count);
    for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
      if (dir.compare(at, 11, entryName11) != 0) continue;
      const u8* e = reinterpret_cast<const u8*>(dir.data() + at);
      const u64 first = u64{le::get16(e + 20)} << 16 | le::get16(e + 26);
      // The first cluster must match too, so another entry with the same name bytes is not allowed
      // to change. An empty file has no chain and stores cluster 0.
      if (chain.empty() ? first == 0 : first == chain.front()) out.push_back({r.first + at, 32});
    }
  }
  // The FSInfo sector's free-cluster count and next-free hint are adjacent four-byte fields.
  if (width == 32) out.push_back({v.offset + le::get16(p + 48) * bps + 488, 8});
  return out;
}

std::string changedOutside(const std::string& beforePath, const std::string& afterPath,
                           const std::vector<ByteRange>& allowed) {
  std::string text;
  // cmp answers 0 for equal files, 1 for files that differ, 2 for trouble.
  const int rc = fattest::run({"/usr/bin/cmp", "-l", beforePath, afterPath}, &text);
  if (rc != 0 && rc != 1) return std::string("cmp failed: ").append(text);
  std::istringstream lines(text);
  std::string line, outside;
  u32 reported = 0;
  while (std::getline(lines, line) && reported < 8) {
    if (line.find("EOF") != std::string::npos) return std::string("the images differ in length: ").append(line);
    const u64 at = std::strtoull(line.c_str(), nullptr, 10) - 1;  // cmp counts from 1
    bool inside = false;
    // Testing the lower bound first keeps the unsigned subtraction from wrapping. A range of 32
    // bytes from 100 covers 100 to 131.
    for (const ByteRange& r : allowed) inside = inside || (at >= r.first && at - r.first < r.count);
    if (!inside) {
      outside.append("byte ").append(std::to_string(at)).append(" (").append(line).append(")\n");
      ++reported;
    }
  }
  return outside;
}

bool shows(const Ref<HeadlessTerminal>& t, const std::string& utf8) {
  return t->transcriptUtf8().find(utf8) != std::string::npos;
}

}  // namespace lstest
