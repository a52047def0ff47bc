// Test fixtures of the disk model: image files made by sfdisk, devices of 512 and 4096-byte
// sectors holding the same table, and the tools that judge what was written.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "disk/mbr.h"
#include "svc/disk/devices.h"

namespace fx {

// A file name unique to this process and test, under the build folder; removed on destruction.
struct TempFile {
  explicit TempFile(const char* tag);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  std::string path;
};

// Runs a shell command made of fixed words and our own quoted paths; true when it exits 0.
bool run(const std::string& cmd);
std::string capture(const std::string& cmd);
std::string shq(const std::string& s);

// A sparse image of that many 512-byte sectors with the table sfdisk makes from the script.
bool makeTable(const std::string& path, unsigned long long sectors, const std::string& script);

struct SfPart {
  unsigned nr;  // 1-4 primary slots, 5 on logical
  unsigned long long start, size;
  unsigned type;
};
// What sfdisk --json reads from an image of 512-byte sectors.
std::vector<SfPart> sfdiskJson(const std::string& path);
bool sfdiskVerify(const std::string& path);

// A device over the image with the given sector size: the file itself for 512, an in-memory
// device holding every non-zero 512-byte sector k of the image at the start of its sector k for
// 4096 (the table then reads the same in sector units).
Ref<BlockDev> openAs(const std::string& path, unsigned blockSize, bool writable);
// Writes the first 512 bytes of every non-zero sector of dev to sector k of a 512-byte image, so
// that the tools can judge a table held by a 4096-byte device.
bool dumpTo512(const Ref<BlockDev>& dev, const std::string& path);
// The same for the listed sectors only (large devices).
bool dumpTo512(const Ref<BlockDev>& dev, const std::string& path, const std::vector<u64>& sectors);

// An image path for the table of dev: the file itself for FileBlockDev-backed 512-byte tests,
// else a dump.
std::string tableImage(const Ref<BlockDev>& dev, const std::string& original, TempFile& scratch);

MbrEntry entry(u8 type, u32 start, u32 count, u8 status = 0);
// Writes a table sector holding the entries (slot, entry) at lba of dev.
bool writeTable(const Ref<BlockDev>& dev, u64 lba, std::initializer_list<std::pair<u32, MbrEntry>> entries,
                bool signature = true);

// A test over a table made by sfdisk on a device of the parameter's sector size, behind a fault
// device that counts writes.
class SfdiskDisk : public ::testing::TestWithParam<unsigned> {
 protected:
  u32 bs() const { return GetParam(); }
  Ref<BlockDev> device(const std::string& script, unsigned long long sectors);
  std::string table() { return tableImage(fault, img.path, dump); }
  TempFile img{"disk"};
  TempFile dump{"dump"};
  Ref<FaultBlockDev> fault;
};

}  // namespace fx
