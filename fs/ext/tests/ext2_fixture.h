// Real ext2/3/4 images made by mke2fs at test time, with a populated tree of files.
#pragma once
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tooltest.h"

namespace extfix {

// Builds ext2/3/4 images with mke2fs and reads back through dumpe2fs which blocks are in use, so
// that tests have an independent reference. A test picks a Kind from kinds(), hands it to make()
// with an Image that then owns the files on disk, and may pass the image path to usage(). The
// order in kinds() matters: tests take index 2 as the ext3 entry and back() as the refused one.
struct Kind {
  const char* name;
  std::vector<std::string> mkfsArgs;  // between "mke2fs -q -F" and the image
  unsigned mib;                       // image size
  int type;                           // expected getType, -1 when the volume is refused
  std::vector<unsigned> badBlocks;    // handed to mke2fs -l
};

inline const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"Ext2Small", {"-t", "ext2", "-b", "1024"}, 24, 4, {}},
      {"Ext2BadBlocks", {"-t", "ext2", "-b", "1024"}, 24, 4, {3000, 3001, 3002, 9000, 15000}},
      {"Ext3", {"-t", "ext3", "-b", "4096", "-g", "2048"}, 32, 5, {}},
      {"Ext4No64", {"-t", "ext4", "-b", "4096", "-g", "2048", "-O", "^64bit"}, 40, 6, {}},
      {"Ext4NoCsum", {"-t", "ext4", "-b", "4096", "-g", "2048", "-O", "^64bit,^metadata_csum"},
       32, 6, {}},
      {"Ext4UninitBg",
       {"-t", "ext4", "-b", "4096", "-g", "2048", "-O", "^64bit,^metadata_csum,uninit_bg"}, 32, 6,
       {}},
      {"Ext4Small1k", {"-t", "ext4", "-b", "1024", "-O", "^64bit"}, 24, 6, {}},
      {"Ext4Default64", {"-t", "ext4"}, 32, -1, {}},
  };
  return k;
}

// A tree of files with fixed pseudo-random contents.
inline std::string makeTree(const std::string& root) {
  tooltest::run({"/bin/mkdir", "-p", root + "/dir/sub"});
  unsigned seed = 12345;
  // The seed is shared by these calls and restarts with each tree, so contents depend on the order
  // of the files below. The arithmetic wraps modulo 2^32, and bits 16 to 23 are taken because the
  // low bits of such a generator repeat quickly.
  auto data = [&](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      s[i] = static_cast<char>(seed >> 16);
    }
    return s;
  };
  const size_t sizes[] = {0, 1, 1023, 4096, 70000, 1500000, 333333};
  int n = 0;
  for (size_t sz : sizes) tooltest::writeFile(root + "/f" + std::to_string(n++), data(sz));
  for (int i = 0; i < 40; ++i) tooltest::writeFile(root + "/dir/s" + std::to_string(i), data(500 + 97 * i));
  tooltest::writeFile(root + "/dir/sub/big", data(900000));
  return root;
}

// Owns the image file and the source tree and deletes both when it goes out of scope. Pass it by
// reference: the destructor of a copy would delete files still in use.
struct Image {
  std::string path, tree;
  ~Image() {
    std::remove(path.c_str());
    if (!tree.empty()) tooltest::run({"/bin/rm", "-rf", tree});
  }
};

// Makes the image of a kind; false when mke2fs failed.
inline bool make(const Kind& kind, Image& img, bool populate = true) {
  img.path = tooltest::tempPath(std::string(kind.name) + ".img");
  if (!tooltest::makeSparse(img.path, static_cast<unsigned long long>(kind.mib) << 20)) return false;
  std::vector<std::string> argv = {"/sbin/mke2fs", "-q", "-F", "-U",
                                   "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "-L", "tarvik"};
  argv.insert(argv.end(), kind.mkfsArgs.begin(), kind.mkfsArgs.end());
  std::string badFile;
  if (!kind.badBlocks.empty()) {
    badFile = img.path + ".bad";
    std::string list;
    for (unsigned b : kind.badBlocks) list += std::to_string(b) + "\n";
    tooltest::writeFile(badFile, list);
    argv.push_back("-l");
    argv.push_back(badFile);
  }
  if (populate) {
    img.tree = makeTree(img.path + ".tree");
    argv.push_back("-d");
    argv.push_back(img.tree);
  }
  // No size follows the image name, so mke2fs takes it from the sparse file made above.
  argv.push_back(img.path);
  std::string out;
  int rc = tooltest::run(argv, &out);
  if (!badFile.empty()) std::remove(badFile.c_str());
  if (rc != 0) ADD_FAILURE() << "mke2fs failed: " << out;
  return rc == 0;
}

struct Usage {
  unsigned long long blockSize = 0, blockCount = 0, firstBlock = 0;
  std::set<unsigned long long> freeBlocks;
  std::set<unsigned long long> badBlocks;
  bool inUse(unsigned long long b) const { return b >= firstBlock && !freeBlocks.count(b); }
};

// The leading newline ties the name to the start of a line, so an indented or longer label that
// merely contains it does not match. A missing name gives 0.
inline unsigned long long field(const std::string& text, const std::string& name) {
  size_t p = text.find("\n" + name);
  if (p == std::string::npos) return 0;
  return std::stoull(text.substr(text.find(':', p) + 1));
}

// The block usage as dumpe2fs reports it.
inline bool usage(const std::string& image, Usage& u) {
  std::string out;
  if (tooltest::run({"/sbin/dumpe2fs", image}, &out) != 0) return false;
  u.blockSize = field(out, "Block size");
  u.blockCount = field(out, "Block count");
  u.firstBlock = field(out, "First block");
  std::istringstream in(out);
  std::string line;
  // The two leading spaces select the per-group lists; the superblock's own free count starts at
  // the margin.
  const std::string tag = "  Free blocks: ";
  while (std::getline(in, line)) {
    if (line.compare(0, tag.size(), tag) != 0) continue;
    std::istringstream items(line.substr(tag.size()));
    std::string item;
    while (std::getline(items, item, ',')) {
      if (item.find_first_of("0123456789") == std::string::npos) continue;
      size_t dash = item.find('-');
      // stoull stops at the dash: "8193-8200" gives a = 8193 and then b = 8200, while a lone
      // number is a range of one block.
      unsigned long long a = std::stoull(item), b = a;
      if (dash != std::string::npos) b = std::stoull(item.substr(dash + 1));
      for (unsigned long long x = a; x <= b; ++x) u.freeBlocks.insert(x);
    }
  }
  std::string bad;
  tooltest::run({"/sbin/dumpe2fs", "-b", image}, &bad);
  std::istringstream bin(bad);
  while (std::getline(bin, line))
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) u.badBlocks.insert(std::stoull(line));
  // firstBlock is not tested, as 0 is its proper value with blocks larger than 1 KiB.
  return u.blockSize != 0 && u.blockCount != 0;
}

}  // namespace extfix
