// Files of the boot image (fonts, images, help pages, the language file, boot code). They come
// from the installed data folder (setting TARVIK_EMB). Names are flat: a name with "/", "\" or
// ".." opens nothing.
#pragma once
#include <vector>

#include "basekit/string.h"

class EmbFile : public Object {
 public:
  static Ref<EmbFile> open(const Ref<String>& name);
  u32 size() const { return static_cast<u32>(data_.size()); }
  // Copies up to len bytes from byte offset pos; answers the bytes copied.
  u32 read(u32 pos, void* buf, u32 len) const;
  const u8* data() const { return data_.data(); }

 private:
  EmbFile() = default;
  std::vector<u8> data_;
};
