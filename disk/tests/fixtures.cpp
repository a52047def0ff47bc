/*
 * Makes partition tables with sfdisk, offers them to the tests as devices, and gives the edited
 * result back to command-line tools to judge. An image always has 512-byte sectors. For a larger
 * sector size its sectors are spread over a memory device under the same sector numbers, and later
 * dumped back for the tools. The fixture puts a fault device in front, which tests use to count
 * writes and to make reads fail. device() has to run before table(), since the latter reads
 * through that fault device.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace fx {

TempFile::TempFile(const char* tag) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "none";
  // Names of parameterized tests contain slashes, which would be taken for folders in the path.
  for (char& c : name)
    if (c == '/') c = '_';
  path = std::string(TARVIK_BINARY_DIR) + "/disk-test-" + std::to_string(getpid()) + "-" + name + "-" + tag + ".img";
  // A process that ended early may have left a file under the same process id, and makeTable and
  // dumpTo512 keep the contents of an existing file.
  std::remove(path.c_str());
}
TempFile::~TempFile() { std::remove(path.c_str()); }

// Nothing inside s is escaped, so it must not contain a single quote.
std::string shq(const std::string& s) { return "'" + s + "'"; }

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The exit status is dropped and a failed start gives an empty string, so callers have to judge by
// the text.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool makeTable(const std::string& path, unsigned long long sectors, const std::string& script) {
  std::string scriptPath = path + ".sfdisk";
  {
    // The inner block closes the stream, so the script is fully on disk before sfdisk reads it.
    std::ofstream f(scriptPath);
    f << script;
  }
  bool ok = run("/usr/bin/truncate -s " + std::to_string(sectors * 512) + " " + shq(path)) &&
            run("/usr/sbin/sfdisk -q --no-reread --no-tell-kernel " + shq(path) + " < " + shq(scriptPath) +
                " > /dev/null 2>&1");
  std::remove(scriptPath.c_str());
  return ok;
}

std::vector<SfPart> sfdiskJson(const std::string& path) {
  std::string j = capture("/usr/sbin/sfdisk --json " + shq(path) + " 2>/dev/null");
  std::vector<SfPart> v;
  // The lazy match leaves all trailing digits of the node name to the group: "disk.img12" gives
  // 12, where a greedy one would leave just 2. The pattern also needs start, size and type to
  // follow in that order.
  std::regex re("\"node\": \"[^\"]*?(\\d+)\",\\s*\"start\": (\\d+),\\s*\"size\": (\\d+),\\s*\"type\": \"([0-9a-fA-F]+)\"");
  for (auto it = std::sregex_iterator(j.begin(), j.end(), re); it != std::sregex_iterator(); ++it) {
    SfPart p;
    p.nr = static_cast<unsigned>(std::stoul((*it)[1]));
    p.start = std::stoull((*it)[2]);
    p.size = std::stoull((*it)[3]);
    // sfdisk prints the type in hex without a prefix, so "f" becomes 15.
    p.type = static_cast<unsigned>(std::stoul((*it)[4], nullptr, 16));
    v.push_back(p);
  }
  return v;
}

bool sfdiskVerify(const std::string& path) {
  std::string out = capture("/usr/sbin/sfdisk --verify " + shq(path) + " 2>&1");
  bool ok = out.find("No errors detected") != std::string::npos;
  // The tool's own output goes into the test log, as the false result alone would not tell what is
  // wrong with the table.
  if (!ok) ADD_FAILURE() << out;
  return ok;
}

Ref<BlockDev> openAs(const std::string& path, unsigned blockSize, bool writable) {
  if (blockSize == 512) return Ref<BlockDev>(FileBlockDev::create(S(path.c_str()), writable));
  // The image is only read here. Writes go to the memory device, so the file keeps the original
  // table and the writable argument has no effect.
  Ref<FileBlockDev> src = FileBlockDev::create(S(path.c_str()), false);
  if (!src) return nullptr;
  u64 n = src->blockCount();
  // The sector count stays the same while sectors grow: 32768 sectors of 512 bytes become 32768 of
  // 4096, so each start and size in the table keeps its meaning.
  Ref<MemBlockDev> mem = MemBlockDev::create(blockSize, n);
  if (!mem) return nullptr;
  std::vector<u8> s(512), big(blockSize);
  static const u8 zero[512] = {};
  for (u64 k = 0; k < n; ++k) {
    if (src->read(k, 1, s.data()) != 1) return nullptr;
    if (std::memcmp(s.data(), zero, 512) == 0) continue;
    std::fill(big.begin(), big.end(), 0);
    std::memcpy(big.data(), s.data(), 512);
    if (mem->write(k, 1, big.data()) != 1) return nullptr;
  }
  return Ref<BlockDev>(mem);
}

bool dumpTo512(const Ref<BlockDev>& dev, const std::string& path) {
  u64 n = dev->blockCount();
  if (!run("/usr/bin/truncate -s " + std::to_string(n * 512) + " " + shq(path))) return false;
  Ref<FileBlockDev> out = FileBlockDev::create(S(path.c_str()), true);
  if (!out) return false;
  std::vector<u8> big(dev->blockSize());
  static const u8 zero[512] = {};
  for (u64 k = 0; k < n; ++k) {
    if (dev->read(k, 1, big.data()) != 1) return false;
    if (std::memcmp(big.data(), zero, 512) == 0) continue;
    if (out->write(k, 1, big.data()) != 1) return false;
  }
  return true;
}

bool dumpTo512(const Ref<BlockDev>& dev, const std::string& path, const std::vector<u64>& sectors) {
  if (!run("/usr/bin/truncate -s " + std::to_string(dev->blockCount() * 512) + " " + shq(path))) return false;
  Ref<FileBlockDev> out = FileBlockDev::create(S(path.c_str()), true);
  if (!out) return false;
  std::vector<u8> big(dev->blockSize());
  // Listed sectors are written even when they are zero, so a cleared sector replaces whatever the
  // image held.
  for (u64 k : sectors)
    if (dev->read(k, 1, big.data()) != 1 || out->write(k, 1, big.data()) != 1) return false;
  return true;
}

std::string tableImage(const Ref<BlockDev>& dev, const std::string& original, TempFile& scratch) {
  // With 512-byte sectors the device writes straight to the image, so no dump is needed.
  if (dev->blockSize() == 512) return original;
  EXPECT_TRUE(dumpTo512(dev, scratch.path));
  return scratch.path;
}

MbrEntry entry(u8 type, u32 start, u32 count, u8 status) {
  // The CHS bytes stay zero, which tests of the modified mark rely on.
  MbrEntry e{};
  e.status = status;
  e.type = type;
  e.setStart(start);
  e.setCount(count);
  return e;
}

bool writeTable(const Ref<BlockDev>& dev, u64 lba, std::initializer_list<std::pair<u32, MbrEntry>> entries,
                bool signature) {
  std::vector<u8> b(dev->blockSize(), 0);
  for (auto& [slot, e] : entries) mbr::writeEntry(b.data(), slot, e);
  // The signature sits at offset 510 for every sector size, not at the end of a 4096-byte sector.
  if (signature) le::put16(b.data() + 510, 0xAA55);
  return dev->write(lba, 1, b.data()) == 1;
}

Ref<BlockDev> SfdiskDisk::device(const std::string& script, unsigned long long sectors) {
  // A failure here is recorded but does not stop the test; callers check the opened disk with
  // ASSERT_TRUE.
  EXPECT_TRUE(makeTable(img.path, sectors, script));
  Ref<BlockDev> base = openAs(img.path, bs(), true);
  if (!base) return nullptr;
  fault = FaultBlockDev::create(base);
  return Ref<BlockDev>(fault);
}

}  // namespace fx
