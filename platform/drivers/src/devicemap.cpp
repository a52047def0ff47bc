/*
 * Builds the list of native devices from a map text or, where no map is found, from the names of
 * image files in a folder. Loading settles on one source and never merges the two. Map text goes
 * line by line through word splitting, name parsing and option checks, while a folder entry needs
 * only the right suffix and a name that parses. Each entry handed out has a valid address and a
 * path that is not empty, but no path is opened or examined here.
 */
#include "drivers/devicemap.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {
// Bounds the memory a map can take, since load reads the file whole.
constexpr size_t kMaxMapBytes = 1 << 20;
constexpr const char* kImageSuffix = ".img";

// Splits a line into words; a word in double quotes may hold blanks. False when a quote is not
// closed.
bool words(const std::string& line, std::vector<std::string>* out) {
  // A quote or a # counts only where a word begins: a#1.img stays one word, and "a b"c gives the
  // two words a b and c.
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      out->push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = line.find_first_of(" \t\r", i);
    if (end == std::string::npos) end = line.size();
    out->push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

std::string absolute(const std::string& path, const std::string& folder) {
  if (!path.empty() && path[0] == '/') return path;
  return folder.empty() ? path : std::string(folder).append("/").append(path);
}

void problem(std::vector<std::string>* problems, const std::string& text) {
  // With a null list the caller gets the same entries, just without the reasons.
  if (problems) problems->push_back(text);
}

std::string rootFolder() {
  Ref<String> r = Settings::rootFolder();
  return r ? r->chars() : std::string();
}
}  // namespace

std::string DeviceMap::mapPath() {
  Ref<String> p = Settings::get("TARVIK_DEVICE_MAP");
  if (p) return p->chars();
  std::string root = rootFolder();
  return root.empty() ? std::string() : root + "/devices.map";
}

std::vector<DeviceMapEntry> DeviceMap::parse(const std::string& text, const std::string& folder,
                                             std::vector<std::string>* problems) {
  std::vector<DeviceMapEntry> out;
  std::set<std::string> seen;
  std::istringstream lines(text);
  std::string line;
  u32 number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Blank and comment lines are counted too, so the number agrees with what a text editor shows.
    std::string where = std::string("line ").append(std::to_string(number)).append(": ");
    std::vector<std::string> w;
    if (!words(line, &w)) {
      problem(problems, where + "a quote is not closed");
      continue;
    }
    if (w.empty()) continue;
    if (w.size() < 2) {
      problem(problems, where + "a name and a path are needed");
      continue;
    }
    DeviceMapEntry e;
    e.name = String::create(w[0].c_str());
    e.line = number;
    e.listed = true;
    if (!parseNativeBlockDevName(e.name, &e.address)) {
      problem(problems, where + w[0] + " is not a device name of the native drivers");
      continue;
    }
    if (w[1].empty()) {
      problem(problems, where + "the path is empty");
      continue;
    }
    e.path = absolute(w[1], folder);
    bool good = true;
    for (size_t i = 2; i < w.size() && good; ++i) {
      // A block size of 0 means that none was given yet, so in "512 4096" the second size falls
      // through to the unknown words. Repeating ro changes nothing.
      if (w[i] == "ro") {
        e.readOnly = true;
      } else if ((w[i] == "512" || w[i] == "4096") && e.blockSize == 0) {
        e.blockSize = w[i] == "512" ? 512 : 4096;
      } else {
        problem(problems, where + "unknown word " + w[i]);
        good = false;
      }
    }
    if (!good) continue;
    // The name is taken only once the rest of the line has passed, so a faulty line does not block
    // a later good one: "AHCI000 x.img rw" followed by "AHCI000 y.img" yields y.img.
    if (!seen.insert(w[0]).second) {
      problem(problems, where + w[0] + " is named twice; the first line holds");
      continue;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<DeviceMapEntry> DeviceMap::scanFolder(const std::string& folder) {
  std::vector<DeviceMapEntry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  const size_t suffix = std::char_traits<char>::length(kImageSuffix);
  while (dirent* e = ::readdir(d)) {
    std::string file = e->d_name;
    // The size test comes first so that the subtraction cannot wrap below zero; a file called just
    // .img is passed over by it.
    if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kImageSuffix) != 0)
      continue;
    DeviceMapEntry m;
    m.name = String::create(file.substr(0, file.size() - suffix).c_str());
    // listed stays false, so DriverDevice::open refuses the entry if its path leads to a block
    // device, for instance through a symbolic link.
    if (!parseNativeBlockDevName(m.name, &m.address)) continue;
    m.path = std::string(folder).append("/").append(file);
    out.push_back(m);
  }
  ::closedir(d);
  // readdir promises no order. The names are compared as bytes, which puts SCSI090 before SCSI0A0.
  std::sort(out.begin(), out.end(), [](const DeviceMapEntry& a, const DeviceMapEntry& b) {
    return std::string(a.name->chars()) < b.name->chars();
  });
  return out;
}

std::vector<DeviceMapEntry> DeviceMap::load(std::vector<std::string>* problems) {
  std::string path = mapPath();
  struct stat st;
  // A path that stat cannot reach counts as no map, even when the setting names it, and no problem
  // is reported.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    std::string root = rootFolder();
    return root.empty() ? std::vector<DeviceMapEntry>() : scanFolder(root + "/disks");
  }
  // A map that exists but is unusable yields no devices at all instead of falling back to the
  // folder. Exactly 1048576 bytes still pass.
  if (!S_ISREG(st.st_mode) || static_cast<u64>(st.st_size) > kMaxMapBytes) {
    problem(problems, path + ": not a map file of at most 1 MiB");
    return {};
  }
  std::ifstream f(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The iterators read the stream buffer directly and leave the stream's flags alone, so what
  // shows here is an open that failed.
  if (!f.good() && !f.eof()) {
    problem(problems, path + ": cannot be read");
    return {};
  }
  // /etc/devices.map gives the folder /etc, /devices.map gives /, and a bare devices.map gives the
  // working folder.
  size_t slash = path.rfind('/');
  std::string folder(".");
  if (slash == 0) folder.assign(1, '/');
  else if (slash != std::string::npos) folder = path.substr(0, slash);
  return parse(text, folder, problems);
}
