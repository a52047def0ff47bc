// Linux's own use of the drives: mounted file systems (/proc/self/mountinfo) and swap
// (/proc/swaps), followed through partitions, loop devices and their backing files, and the
// devices under device-mapper and md devices (sysfs), to byte ranges of the drives' files.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "internal.h"

namespace W32Host {
namespace {
// gLock guards the three paths, gSeen and gCache. linuxUse and setLinuxFilesForTest take it; the
// helpers below read gSys with it already held, so they must not lock it again, as std::mutex is
// not recursive.
std::mutex gLock;
std::string gMountinfo = "/proc/self/mountinfo", gSwaps = "/proc/swaps", gSys = "/sys";
std::string gSeen;             // the files' contents the cache was made from
std::vector<std::pair<std::string, Busy>> gCache;  // drive key → busy range

// Reads in pieces until the stream fails or max is reached, because files in /proc give no useful
// size beforehand. A file that cannot be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path, size_t max = 1 << 20) {
  std::ifstream f(path, std::ios::binary);
  std::string s;
  char buf[4096];
  while (f && s.size() < max) {
    f.read(buf, sizeof buf);
    // The last read is usually short and sets the stream's fail state, yet its bytes count, so the
    // append comes before the loop tests the stream again.
    s.append(buf, static_cast<size_t>(f.gcount()));
  }
  return s;
}

std::string firstLine(const std::string& path) {
  std::string s = slurp(path, 4096);
  size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

// The text must be used up to its end, so "12x" fails. On failure *out stays as it was; resolve
// relies on this for its zero loop offset.
bool number(const std::string& s, u64* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (!end || *end) return false;
  *out = v;
  return true;
}

// Mount points print blanks and backslashes as octal escapes.
std::string unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte: "\040" gives 0 * 64 + 4 * 8 + 0
    // = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      o.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      o.push_back(s[i]);
    }
  }
  return o;
}

// An empty key means the path could not be opened. O_NONBLOCK keeps the open from waiting on
// special files such as a FIFO.
std::string keyOfPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string k = fileKey(fd);
  ::close(fd);
  return k;
}

// Device 8:1 becomes "b8-1". linuxUse compares these keys as plain text with the caller's
// driveKey, so the spelling matters.
std::string devKey(unsigned maj, unsigned mnr) {
  char k[32];
  std::snprintf(k, sizeof k, "b%u-%u", maj, mnr);
  return k;
}

// The byte ranges of drive files that the block device (its sysfs folder) stands on.
void resolve(const std::string& dir, const std::string& what, int depth,
             std::vector<std::pair<std::string, Busy>>* out) {
  // Bounds the recursion through stacked devices; resolveDev starts it at 0.
  if (depth > 4) return;
  // Devices over other devices (device-mapper, md): every device below is in use whole.
  if (DIR* d = ::opendir((dir + "/slaves").c_str())) {
    // A slaves folder may exist and be empty. Only a device that really has others below it ends
    // here; otherwise it is handled as a disk, partition or loop device.
    bool any = false;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      any = true;
      char real[PATH_MAX];
      // The entries are symbolic links. The real path is needed because a partition's disk is
      // found below by cutting off the last part of the path.
      if (::realpath((dir + "/slaves/" + e->d_name).c_str(), real))
        resolve(real, what, depth + 1, out);
    }
    ::closedir(d);
    if (any) return;
  }
  // sysfs counts size and start in 512-byte units whatever the drive's block size, so a start of
  // 2048 is byte 1048576.
  u64 size = 0, start = 0;
  if (!number(firstLine(dir + "/size"), &size)) return;
  std::string base = dir;
  bool partition = ::access((dir + "/partition").c_str(), F_OK) == 0;
  if (partition) {
    if (!number(firstLine(dir + "/start"), &start)) return;
    // A partition's folder lies inside its disk's folder, and loop/ and dev are wanted from the
    // disk: ".../sda/sda1" becomes ".../sda".
    base = dir.substr(0, dir.rfind('/'));
  }
  Busy b;
  b.what = what;
  b.offset = start * 512;
  b.length = size * 512;
  std::string backing = firstLine(base + "/loop/backing_file");
  if (!backing.empty()) {
    u64 loopOffset = 0;
    (void)number(firstLine(base + "/loop/offset"), &loopOffset);
    // The partition's start within the loop device and the loop's offset within its file add up:
    // start 2048 and loop offset 4096 give 1048576 + 4096 = 1052672.
    b.offset += loopOffset;
    std::string key = keyOfPath(backing);
    if (!key.empty()) out->push_back({key, b});
    return;
  }
  std::string dev = firstLine(base + "/dev");
  unsigned maj = 0, mnr = 0;
  if (std::sscanf(dev.c_str(), "%u:%u", &maj, &mnr) == 2) out->push_back({devKey(maj, mnr), b});
}

// Turns a device number into its sysfs folder through the link dev/block/MAJOR:MINOR. A device
// without such a link adds nothing.
void resolveDev(dev_t dev, const std::string& what, std::vector<std::pair<std::string, Busy>>* out) {
  char link[64];
  std::snprintf(link, sizeof link, "/dev/block/%u:%u", major(dev), minor(dev));
  char real[PATH_MAX];
  if (::realpath((gSys + link).c_str(), real)) resolve(real, what, 0, out);
}

std::vector<std::pair<std::string, Busy>> compute(const std::string& mountinfo,
                                                  const std::string& swaps) {
  std::vector<std::pair<std::string, Busy>> all;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string id, parent, majmin, root, point;
    if (!(w >> id >> parent >> majmin >> root >> point)) continue;
    unsigned maj = 0, mnr = 0;
    if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &mnr) != 2) continue;
    std::string what = cat("mounted on ", unescape(point));
    // Major number 0 marks an anonymous device, which has no block device folder to follow.
    if (maj != 0) {
      resolveDev(makedev(maj, mnr), what, &all);
      continue;
    }
    // File systems on anonymous devices (btrfs) name their device as the source.
    size_t dash = line.find(" - ");
    // The number of optional fields before the separator varies, so the type and source are found
    // from " - " and not by counting words.
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    struct stat st;
    if (tail >> type >> source && source[0] == '/' && ::stat(unescape(source).c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode))
      resolveDev(st.st_rdev, what, &all);
  }
  std::istringstream sw(swaps);
  std::getline(sw, line);  // the heading
  while (std::getline(sw, line)) {
    std::istringstream w(line);
    std::string file;
    if (!(w >> file)) continue;
    file = unescape(file);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) continue;
    // A swap device is followed like a mounted one, while a swap file is itself the file in use,
    // from byte 0 over its whole size.
    if (S_ISBLK(st.st_mode)) {
      resolveDev(st.st_rdev, "swap", &all);
    } else if (S_ISREG(st.st_mode)) {
      std::string key = keyOfPath(file);
      if (!key.empty()) all.push_back({key, Busy{0, static_cast<u64>(st.st_size), "swap"}});
    }
  }
  return all;
}
}  // namespace

// Both files are read again on each call; the cache only spares the walk through sysfs. The result
// is a copy, so a later rebuild does not touch what the caller holds.
std::vector<Busy> linuxUse(const std::string& driveKey) {
  std::lock_guard<std::mutex> g(gLock);
  std::string mi = slurp(gMountinfo), sw = slurp(gSwaps);
  std::string seen = mi + '\0' + sw;
  // seen holds at least the NUL between the two texts, so it never equals an empty gSeen and the
  // first call computes the ranges.
  if (seen != gSeen) {
    gCache = compute(mi, sw);
    gSeen = seen;
  }
  std::vector<Busy> out;
  for (const auto& [key, b] : gCache)
    if (key == driveKey) out.push_back(b);
  return out;
}

// Ranges are half open: 0 to 100 and 100 to 150 touch but do not overlap. A zero length on either
// side never overlaps, and the first match in list order is returned.
std::optional<Busy> overlapping(const std::vector<Busy>& busy, u64 offset, u64 length) {
  for (const Busy& b : busy)
    if (length && b.length && offset < b.offset + b.length && b.offset < offset + length) return b;
  return std::nullopt;
}

void setLinuxFilesForTest(const std::string& mountinfo, const std::string& swaps,
                          const std::string& sys) {
  std::lock_guard<std::mutex> g(gLock);
  gMountinfo = mountinfo.empty() ? "/proc/self/mountinfo" : mountinfo;
  gSwaps = swaps.empty() ? "/proc/swaps" : swaps;
  gSys = sys.empty() ? "/sys" : sys;
  // gSeen does not cover the sysfs path, so without this a new sys folder with unchanged mount and
  // swap texts would keep the old ranges.
  gSeen.clear();
  gCache.clear();
}

}  // namespace W32Host
