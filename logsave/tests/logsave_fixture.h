// Fixtures of the log-saving tool's tests: a platform root of the test's own with its "/logs/",
// FAT volumes made by mkfs.fat (with or without an MBR made by sfdisk), devices served from them,
// the tool run in this process on a headless terminal, and the judgement of what it changed.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "fat_test_util.h"
#include "lib/termui/terminal.h"
#include "logsave.h"

namespace lstest {

// TARVIK_ROOT and TARVIK_RUN of the test's own (made empty, removed afterwards), with ROOT/logs.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  // Writes ROOT/logs/name.
  void log(const std::string& name, const std::string& bytes) const;
  // The host path of a platform path.
  std::string host(const std::string& platformPath) const { return root + platformPath; }
  std::string root, run;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// The combined log of the files, in their order (the tool lists them sorted by name).
std::string combined(const Files& files);

// Runs the tool in this process with the arguments after argument 0, on the terminal, with the
// devices given (null: probed).
int runTool(const std::vector<std::string>& args, const Ref<HeadlessTerminal>& terminal,
            const Ref<LogSaveTargets>& devices = nullptr);
// A list of one device.
Ref<LogSaveTargets> oneDevice(char kind, const char* description, const char* serviceName);

// The kinds of volume the tests write on.
struct VolumeKind {
  const char* name;
  std::vector<std::string> mkfs;  // mkfs.fat's options
  u64 volumeBytes;
  bool mbr;  // inside a partition from byte 1 MiB of an MBR disk, else the whole device
  u32 blockSize = 512;  // the device's (and the volume's) sector size
};
std::vector<VolumeKind> volumeKinds();

// A volume image of a kind; offset is where the volume starts (bytes).
struct Volume {
  explicit Volume(const VolumeKind& kind);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  bool made = false;
  fattest::Image img;
  u64 offset = 0;
  u32 blockSize = 512;
  // Serves the image under the name (a USB mass-storage unit's).
  Ref<BlockdevService> serve(const char* name) const;
  // A copy of the image as it is now (removed with the volume).
  std::string snapshot() const;
  bool fsckClean(std::string* out) const { return img.fsckClean(out, offset); }
  bool read(const std::string& dosName, std::string* contents) const { return img.mcopyOut(dosName, contents, offset); }
  std::string mdir() const { return img.mdir("/", offset); }
  // The free bytes mdir counts.
  u64 freeBytes() const;
  bool put(const std::string& dosName, const std::string& contents) const;
};

struct ByteRange {
  u64 first, count;
};
// Where a file of the volume lies: its clusters' bytes (mshowfat's chain), the bytes of its FAT
// entries in every FAT copy, and its 32-byte directory entry (found by its 11-byte name in the
// root directory). FAT32 volumes add the FSInfo counts.
std::vector<ByteRange> fileBytes(const Volume& v, const std::string& dosName, const std::string& entryName11);
// Empty when the image at afterPath differs from the one at beforePath only inside the ranges
// (cmp -l); else the first bytes that differ outside them.
std::string changedOutside(const std::string& beforePath, const std::string& afterPath,
                           const std::vector<ByteRange>& allowed);

// True when the text was written to the terminal.
bool shows(const Ref<HeadlessTerminal>& t, const std::string& utf8);

}  // namespace lstest
