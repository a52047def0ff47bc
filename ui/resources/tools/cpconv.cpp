// tarvik-cpconv: converts the build's generated data files between UTF-8 and the project code
// page, so that the data generators share the code page of basekit instead of a copy of it.
//
//   tarvik-cpconv encode IN OUT   UTF-8 to the code page; fails (exit 1) when a line holds a
//                                 character the code page lacks or malformed UTF-8
//   tarvik-cpconv decode IN OUT   the code page to UTF-8 (every byte has a character)
//
// OUT is written only when the conversion succeeded.
#include <cstdio>
#include <string>

#include "basekit/codepage.h"

namespace {

bool readFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeFile(const char* path, const std::string& data) {
  std::string tmp = std::string(path).append(".tmp");
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// Encodes line by line so that a failure names its line.
bool encode(const std::string& in, std::string& out, const char* name) {
  size_t pos = 0;
  u32 line = 1;
  while (pos < in.size()) {
    size_t end = in.find('\n', pos);
    size_t stop = end == std::string::npos ? in.size() : end + 1;
    bool exact = false;
    Ref<String> s = CodePage::fromUtf8(in.data() + pos, static_cast<u32>(stop - pos), &exact);
    if (!s) {
      std::fprintf(stderr, "%s: out of memory\n", name);
      return false;
    }
    if (!exact) {
      std::fprintf(stderr, "%s:%u: a character has no byte in the project code page: %.*s\n", name,
                   line, static_cast<int>(stop - pos), in.data() + pos);
      return false;
    }
    out.append(s->chars(), s->length());
    pos = stop;
    ++line;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tarvik-cpconv encode|decode IN OUT\n");
    return 2;
  }
  std::string mode = argv[1];
  std::string in;
  if (!readFile(argv[2], in)) {
    std::fprintf(stderr, "%s: cannot read\n", argv[2]);
    return 1;
  }
  std::string out;
  if (mode == "encode") {
    if (!encode(in, out, argv[2])) return 1;
  } else if (mode == "decode") {
    out = CodePage::toUtf8(in.data(), static_cast<u32>(in.size()));
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  if (!writeFile(argv[3], out)) {
    std::fprintf(stderr, "%s: cannot write\n", argv[3]);
    return 1;
  }
  return 0;
}
