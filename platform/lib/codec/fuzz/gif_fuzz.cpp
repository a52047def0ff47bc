// libFuzzer target: the GIF decoder, every frame.
#include "lib/codec/gif/gifcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ref<ImageFilterInt> r = GifFilterFactory::openBytes(RemoteBitmapFactory::create(), data, static_cast<u32>(size));
  if (r && r->read()) {
    for (int i = 0; i < 64 && r->hasNextFrame(); ++i) (void)r->nextFrame();
  }
  return 0;
}
