/*
 * Loads a whole named file from the folder set by TARVIK_EMB into memory and serves bounded reads
 * from that copy, so reads after open touch no disk.
 */
#include "basekit/embfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "basekit/sys.h"

#ifndef TARVIK_EMB_DEFAULT
#define TARVIK_EMB_DEFAULT ""
#endif

Ref<EmbFile> EmbFile::open(const Ref<String>& name) {
  if (!name || name->length() == 0) return nullptr;
  const char* n = name->chars();
  // The name must be one path component. A strlen that differs from the length means an embedded
  // NUL, which would cut the path short.
  if (std::strchr(n, '/') || std::strchr(n, '\\') || std::strstr(n, "..") ||
      std::strlen(n) != name->length())
    return nullptr;
  Ref<String> dir = Settings::get("TARVIK_EMB", TARVIK_EMB_DEFAULT);
  if (!dir || dir->length() == 0) return nullptr;
  std::string path = std::string(dir->chars()) + "/" + n;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  Ref<EmbFile> e(new (std::nothrow) EmbFile());
  if (!e) {
    std::fclose(f);
    return nullptr;
  }
  u8 buf[4096];
  size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // 64u << 20 is 67108864 bytes: a file of exactly that size loads, one byte more fails as a
    // whole instead of being cut.
    if (e->data_.size() + k > (64u << 20)) {  // boot-image files are small
      std::fclose(f);
      return nullptr;
    }
    e->data_.insert(e->data_.end(), buf, buf + k);
  }
  std::fclose(f);
  return e;
}

// With 10 bytes held, read(8, buf, 4) copies 2 and returns 2; a pos at or past the end returns 0.
u32 EmbFile::read(u32 pos, void* buf, u32 len) const {
  if (pos >= data_.size()) return 0;
  size_t n = data_.size() - pos;
  if (n > len) n = len;
  std::memcpy(buf, data_.data() + pos, n);
  return static_cast<u32>(n);
}
