// Fixtures of the fix-up tests: partitioned disk images of 512 or 4096-byte blocks made with
// sfdisk, mkfs.fat, mkntfs and mke2fs, the real tools that judge them afterwards, and registry
// hives made with hivex's own tools.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "svc/disk/devices.h"

namespace fixup {

// One partition of a layout; numbers are blocks of the disk's block size.
struct PartSpec {
  u64 start = 0;
  u64 size = 0;
  u8 type = 0;
  std::string fs;  // "fat32", "fat16", "ntfs", "ext4", "" (zeros) or "extended"
  bool active = false;
  u64 hidden = ~u64{0};  // the boot sector's hidden sectors; all ones: the start
  u32 serial = 0x1234ABCD;
  u64 volumeBlocks = 0;  // the file system's size; 0: the whole partition
  u32 fatBackup = 6;     // FAT32: where mkfs.fat puts the backup boot sector
  // NTFS: host files copied onto the volume by ntfscp, as (host path, volume path); the
  // folders of a volume path are made first.
  std::vector<std::pair<std::string, std::string>> files;
};

// Puts a host file onto an NTFS volume image: the folders of the path are made (by the NTFS
// driver, which the volume's checker then judges with the rest), the file is written by ntfscp.
bool ntfsPut(const std::string& volume, u32 blockSize, const std::string& hostFile, const std::string& path);
// ntfscat of a file of an NTFS volume image into a host file.
bool ntfsGet(const std::string& volume, const std::string& path, const std::string& hostFile);

struct Layout {
  u64 blocks = 0;
  u32 signature = 0x7A3E1D05;
  std::vector<PartSpec> parts;  // the extended container before its logical partitions
};

// Primary FAT32 (active) and NTFS, an extended container with FAT16 and NTFS logical
// partitions, laid out for the block size. The hidden-sectors fields name the places a copy's
// source had (start + 63), so that they need the fix-up.
Layout standardLayout(u32 blockSize);

// Builds the disk image; true when every tool succeeded. tableBlocks (when given) receives the
// blocks that hold the MBR and the extended boot records.
bool buildDisk(const std::string& path, u32 blockSize, const Layout& layout,
               std::vector<u64>* tableBlocks = nullptr);

// A device that fails the reads of one block once it has been read `allowed` times (so that a
// table scan can pass and a later read fails), and fails every write of a second block; it
// counts the blocks written.
class LateFaultDev : public BlockDevBase {
 public:
  static Ref<LateFaultDev> create(const Ref<BlockDev>& inner, u64 failRead, u32 allowed,
                                  u64 failWrite = ~u64{0});
  u32 blockSize() override { return inner_->blockSize(); }
  u64 blockCount() override { return inner_->blockCount(); }
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  u64 written() const { return written_; }

 private:
  Ref<BlockDev> inner_;
  u64 failRead_ = 0, failWrite_ = 0;
  u32 allowed_ = 0, seen_ = 0;
  u64 written_ = 0;
};

// Runs a command line of fixed words and quoted paths, collecting standard output and error.
int run(const std::string& cmd, std::string* out = nullptr);

// The bytes of block lba (one block of blockSize).
std::string readBlock(const std::string& path, u32 blockSize, u64 lba);
// A sparse copy of the blocks [start, start + count) into out.
bool extract(const std::string& path, u32 blockSize, u64 start, u64 count, const std::string& out);
bool copyFile(const std::string& from, const std::string& to);

// The byte offsets (from 0) at which two images differ, by cmp -l.
std::vector<u64> differingBytes(const std::string& a, const std::string& b);

// A 512-byte-sector image holding the first 512 bytes of the listed blocks, for the tools that
// read a table (sfdisk) of a disk with larger blocks; the disk itself for 512.
std::string tableView(const std::string& path, u32 blockSize, const std::vector<u64>& tableBlocks,
                      fx::TempFile& scratch);

// The checkers: true when the volume in the image file is clean.
bool fsckFatClean(const std::string& part, std::string* out = nullptr);
bool ntfsfixClean(const std::string& part, std::string* out = nullptr);
bool e2fsckClean(const std::string& part, std::string* out = nullptr);
// "key=value" lines of blkid -p -o export; empty when nothing is found.
std::string blkid(const std::string& path);
std::string minfo(const std::string& part);
std::string fileS(const std::string& part);
// The number after "key" in a text ("key: 63", "key 63", "key=63"); -1 when missing.
long long numberAfter(const std::string& text, const std::string& key);

// hivexregedit, hivexget and hivexsh are installed (Debian's libhivex-bin and libwin-hivex-perl).
bool haveHivexTools();
#define SKIP_WITHOUT_HIVEX() \
  if (!fixup::haveHivexTools()) GTEST_SKIP() << "hivexregedit, hivexget or hivexsh is not installed"

// A registry hive holding the boot configuration's device records.
struct DeviceRecord {
  std::string key;  // e.g. "\\Objects\\{a}\\Elements\\11000001"
  u32 signature;
  u64 offset;       // bytes
};
// The minimal hive (header, one bin, root key and its security cell) that hivex's tools grow.
std::vector<u8> minimalHive();
// hivexregedit --merge of the records (and, when bigValueBytes is set, a binary value of that
// many bytes before them, which makes hivex allocate a bin larger than 4096 bytes) into a fresh
// minimal hive at path.
bool buildHive(const std::string& path, const std::vector<DeviceRecord>& records, u32 bigValueBytes = 0);
// The record's value as hivexget reads it: false when hivexget fails.
bool readRecord(const std::string& hive, const std::string& key, u32* signature, u64* offset);
// The record reads back through hivexget with that signature and offset.
::testing::AssertionResult recordIs(const std::string& hive, const std::string& key, u32 signature, u64 offset);
// hivexregedit --export of the whole hive.
std::string exportHive(const std::string& hive);
// hivexsh opens the hive and lists its root.
bool hivexshOpens(const std::string& hive);

std::vector<u8> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<u8>& bytes);

}  // namespace fixup
