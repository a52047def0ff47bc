/*
 * Turns the host's configuration text into lists of folders, disks and volumes. load asks path for
 * the file name, reads the text and hands it to parse with the file's folder; parse splits each
 * line into words and adds a record only when the whole line checks out. The lookups on Config
 * also serve parse itself, which uses them to refuse a letter or number already taken. No state is
 * kept between calls.
 */
#include "lib/hostwin/hostconfig.h"

#include <cstdio>
#include <sstream>

#include "basekit/sys.h"

namespace W32HostConfig {
namespace {

// "C", "c" and "C:" all give 2; out is written only on success.
bool letter(const std::string& w, u32& out) {
  if (w.size() == 2 && w[1] == ':') return letter(w.substr(0, 1), out);
  if (w.size() != 1) return false;
  char c = w[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  out = static_cast<u32>(c - 'A');
  return true;
}

bool number(const std::string& w, u32 max, u32& out) {
  // Nine digits, at most 999999999, fit a u32, so the sum below cannot overflow.
  if (w.empty() || w.size() > 9) return false;
  u32 v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<u32>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

std::string absolute(const std::string& p, const std::string& dir) {
  if (p.empty() || p[0] == '/' || dir.empty()) return p;
  return std::string(dir).append("/").append(p);
}

void complain(u32 lineNo, const std::string& line) {
  std::string msg = std::string("w32host.conf: line ").append(std::to_string(lineNo));
  msg.append(" ignored: ").append(line).append("\n");
  Debug::out(msg.c_str());
}

}  // namespace

// The result points into the vector, so it holds only until the list changes.
const Folder* Config::folder(u32 drive) const {
  for (const Folder& f : folders)
    if (f.drive == drive) return &f;
  return nullptr;
}

const Disk* Config::disk(u32 n) const {
  for (const Disk& d : disks)
    if (d.number == n) return &d;
  return nullptr;
}

const Volume* Config::volume(u32 drive) const {
  for (const Volume& v : volumes)
    if (v.drive == drive) return &v;
  return nullptr;
}

Config parse(const std::string& text, const std::string& dir) {
  Config c;
  std::istringstream lines(text);
  std::string line;
  u32 lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    std::istringstream ws(line);
    std::vector<std::string> w;
    for (std::string x; ws >> x;) w.push_back(x);
    // "#" counts only at the start of the first word: "folder C /img # x" has five words and is
    // refused.
    if (w.empty() || w[0][0] == '#') continue;
    bool ok = false;
    if (w[0] == "folder" && w.size() == 3) {
      Folder f;
      if (letter(w[1], f.drive) && !c.folder(f.drive)) {
        f.path = absolute(w[2], dir);
        c.folders.push_back(f);
        ok = true;
      }
    } else if (w[0] == "disk" && (w.size() == 3 || w.size() == 4)) {
      Disk d;
      // blockSize stays 0 only when the fourth word is absent; a written 0 is refused.
      if (number(w[1], 63, d.number) && !c.disk(d.number) &&
          (w.size() == 3 || (number(w[3], 4096, d.blockSize) &&
                             (d.blockSize == 512 || d.blockSize == 4096)))) {
        d.path = absolute(w[2], dir);
        c.disks.push_back(d);
        ok = true;
      }
    } else if (w[0] == "volume" && (w.size() == 5 || w.size() == 6)) {
      Volume v;
      // The drive number is not matched against the disk lines, so a volume line may come before
      // its disk line.
      if (letter(w[1], v.drive) && !c.volume(v.drive) && number(w[2], 63, v.disk) &&
          number(w[3], 255, v.partition) && v.partition > 0 &&
          (w.size() == 5 || number(w[5], 6, v.driveType))) {
        v.fileSystem = w[4];
        c.volumes.push_back(v);
        ok = true;
      }
    }
    if (!ok) complain(lineNo, line);
  }
  return c;
}

std::string path() {
  Ref<String> p = Settings::get("TARVIK_W32_CONFIG");
  if (p && p->length() > 0) return p->chars();
  Ref<String> root = Settings::rootFolder();
  return root ? std::string(root->chars()).append("/w32host.conf") : std::string();
}

Config load() {
  std::string file = path();
  if (file.empty()) return {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return {};
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  std::fclose(f);
  size_t slash = file.rfind('/');
  return parse(text, slash == std::string::npos ? std::string() : file.substr(0, slash));
}

}  // namespace W32HostConfig
