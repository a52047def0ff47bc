// Test fixtures of the emulated Windows host: a folder of disk images made by sfdisk and the
// file systems' own mkfs tools, and the configuration (w32host.conf) that makes them the host's
// drives and volumes.
#pragma once
#include <string>

#include "basekit/basekit.h"

namespace w32fx {

// Runs a shell command made of fixed words and our own quoted paths; true when it exits 0.
bool run(const std::string& cmd);
std::string capture(const std::string& cmd);
std::string shq(const std::string& s);
// The number after "label" in a tool's output (the first digits after it); -1 when absent.
long long numberAfter(const std::string& text, const std::string& label);

// A host of its own for one test: a folder under the build folder, removed at the end, whose
// configuration file is the one the layer reads (TARVIK_W32_CONFIG) and whose root/ folder is
// the platform's root (TARVIK_ROOT: the shadow-copy store, the logs), and whose run/ folder is
// the runtime folder (TARVIK_RUN: channels and lock files). The test process is
// hosted (Sys::setHostedForTest) while the fixture lives.
class Host {
 public:
  explicit Host(const char* tag);
  ~Host();
  Host(const Host&) = delete;

  std::string dir;
  std::string config;
  std::string oldRoot, oldRun;

  // A sparse image of that many sectors with the table that sfdisk makes from the script;
  // empty on failure.
  std::string image(const std::string& name, u64 sectors, const std::string& script,
                    u32 sectorSize = 512);
  // Makes a file system ("fat" as mkfs.vfat chooses, "fat16", "fat32", "ext4", "ntfs") in the sectors of the image (sectors of
  // sectorSize), with the label; true on success.
  bool format(const std::string& image, u64 start, u64 count, const std::string& fs,
              const std::string& label, u32 sectorSize = 512);
  // Writes the configuration (the lines as given).
  void configure(const std::string& lines);

  // The standard disk of these tests: 128 MiB with an MBR of four volumes, each holding a file
  // system made by its own tool: partition 1 FAT32 (with 4096-byte sectors the FAT that
  // mkfs.vfat chooses) "CVOL" at 1 MiB, 40 MiB; partition 2 NTFS "DVOL" at 41 MiB, 16 MiB; an
  // extended partition from 57 MiB with logical partition 5 ext4 "EVOL" at 58 MiB, 8 MiB and 6
  // FAT "FVOL" at 67 MiB, 8 MiB.
  // Configured as drive `number` with the volumes C, D, E and F (appended to `extra`).
  struct Disk {
    std::string path;
    u32 sectorSize = 512;
    u64 start[4] = {};  // in sectors
    u64 count[4] = {};
    u32 partition[4] = {1, 2, 5, 6};
    const char* fileSystem[4] = {};
    const char* label[4] = {"CVOL", "DVOL", "EVOL", "FVOL"};
    bool ok = false;
  };
  Disk standardDisk(const std::string& name, u32 sectorSize = 512, u32 number = 0,
                    const std::string& extra = "");
  // Volume i of the disk copied into a file of its own (for the tools); its path.
  std::string extract(const Disk& d, u32 i, const std::string& name);
};

// The test program started again in a role of its own (W32FX_PEER=role), with pipes to its
// standard input and output: it writes one line when ready and ends when its input closes. A
// test program handles roles with peerRole() from a static initialiser.
class Peer {
 public:
  explicit Peer(const std::string& role);
  ~Peer();
  Peer(const Peer&) = delete;
  // The line the peer wrote when ready (empty when it ended first).
  std::string line;
  // Ends it at once, as a crash would.
  void kill();
  int pid = -1;

 private:
  int in_ = -1, out_ = -1;
};

// In a peer: the role asked for (empty in the test itself), then answer() writes the ready line
// and waitForEnd() waits until the test closes the pipe.
std::string peerRole();
void answer(const std::string& line);
void waitForEnd();

}  // namespace w32fx
