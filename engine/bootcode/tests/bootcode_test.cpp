// The master boot record's boot code, booted in an emulator (qemu-system-i386, headless, the
// BIOS's screen output on the serial console): it starts the active partition's boot sector, and
// prints its message when there is none, the sector does not read, or it lacks its signature.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "disk/mbr.h"
#include "qemu_boot.h"

namespace {

using qemuboot::boot;
using qemuboot::kMarker;
using qemuboot::kQemu;

std::vector<u8> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<u8> bootCode() {
  Ref<EmbFile> f = EmbFile::open(S("__bootload.mbr.13.com"));
  return f ? std::vector<u8>(f->data(), f->data() + f->size()) : std::vector<u8>();
}

struct Entry {
  u8 status;
  u32 start;
};

// A disk of 16 MiB: the boot code and a table of entries (type 0x83, 4,096 sectors each), and the
// test boot sector at each entry's start that lies on the disk (without its signature when asked).
std::string makeDisk(const std::string& tag, const std::vector<Entry>& entries, bool signature = true) {
  std::string path = std::string(TARVIK_BINARY_DIR) + "/bootcode-" + tag + "-" + std::to_string(getpid()) + ".img";
  std::vector<u8> disk(16u << 20, 0);
  std::vector<u8> code = bootCode();
  std::copy(code.begin(), code.end(), disk.begin());
  std::vector<u8> sector = slurp(TARVIK_TEST_BOOT_SECTOR);
  if (sector.size() != 512) return "";
  if (!signature) sector[510] = sector[511] = 0;
  for (u32 i = 0; i < entries.size(); ++i) {
    MbrEntry e{};
    e.status = entries[i].status;
    e.type = 0x83;
    mbr::encodeChs(entries[i].start, 16, 63, false, e.startChs);
    mbr::encodeChs(entries[i].start + 4095, 16, 63, false, e.endChs);
    e.setStart(entries[i].start);
    e.setCount(4096);
    mbr::writeEntry(disk.data(), i, e);
    if (u64{entries[i].start} * 512 + 512 <= disk.size())
      std::copy(sector.begin(), sector.end(), disk.begin() + u64{entries[i].start} * 512);
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()),
                                                static_cast<std::streamsize>(disk.size()));
  return path;
}

struct Case {
  const char* name;
  std::vector<Entry> entries;
  bool signature;
  const char* shows;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BootCode : public ::testing::TestWithParam<Case> {};

TEST(BootCodeFile, FitsBeforeTheDiskSignature) {
  std::vector<u8> code = bootCode();
  ASSERT_FALSE(code.empty()) << "the build did not make __bootload.mbr.13.com";
  EXPECT_LE(code.size(), 440u);
}

TEST_P(BootCode, StartsTheActivePartitionOrSaysWhyNot) {
  const Case& c = GetParam();
  if (::access(kQemu, X_OK) != 0) GTEST_SKIP() << kQemu << " is not installed: the boot code is not booted";
  ASSERT_FALSE(bootCode().empty());
  std::string disk = makeDisk(c.name, c.entries, c.signature);
  ASSERT_FALSE(disk.empty());
  bool started = false;
  std::string shown = boot(disk, c.shows, &started);
  std::remove(disk.c_str());
  if (!started) GTEST_SKIP() << "qemu did not boot here (no BIOS output on its serial console): " << shown;
  EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
  // Only the active partition's sector runs, and only once the code found it.
  if (std::string(c.shows).find(kMarker) == std::string::npos) {
    EXPECT_EQ(shown.find(kMarker), std::string::npos) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BootCode,
    ::testing::Values(
        Case{"active_first", {{0x80, 2048}}, true, "TARVIK-TEST-BOOT-SECTOR flag=80"},
        // The second entry is active; the first points at a sector of zeros.
        Case{"active_second", {{0x00, 20000}, {0x80, 2048}}, true, "TARVIK-TEST-BOOT-SECTOR flag=80"},
        Case{"active_last", {{0x00, 2048}, {0x00, 8192}, {0x00, 12288}, {0x80, 16384}}, true,
             "TARVIK-TEST-BOOT-SECTOR flag=80"},
        Case{"none_active", {{0x00, 2048}, {0x00, 8192}}, true, "No active partition"},
        Case{"empty_table", {}, true, "No active partition"},
        // The active entry starts far past the disk's end.
        Case{"unreadable", {{0x80, 0x40000000u}}, true, "Error reading the boot sector"},
        Case{"no_signature", {{0x80, 2048}}, false, "Missing boot signature"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
