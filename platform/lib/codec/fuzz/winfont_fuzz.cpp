// libFuzzer target: the FNT font reader.
#include "lib/codec/bitfont/winfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ref<Font> f = WinFont::parse(data, static_cast<u32>(size));
  if (f) {
    for (u32 c = 0; c < 256; ++c) (void)f->charWidth(static_cast<u8>(c));
  }
  return 0;
}
