// Any bytes as a header file: the reader must refuse or accept them cleanly, and what it
// accepts must write out and read back to the same bytes.
#include <cstdlib>

#include "engine/image/imageheader.h"
#include "engine/base/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 0x100000) return 0;
  static const bool quiet = Logger::setOutput(0, MemOutStrm::create(0));  // no log lines
  (void)quiet;
  Ref<ImageHeader> h = ImageHeader::create();
  if (h->read(MemInStrm::create(data, static_cast<u32>(size)))) {
    Ref<MemOutStrm> once = MemOutStrm::create();
    if (!h->write(once)) std::abort();
    std::vector<u8> a = once->bytes();
    Ref<ImageHeader> back = ImageHeader::create();
    if (!back->read(MemInStrm::create(a.data(), static_cast<u32>(a.size())))) std::abort();
    Ref<MemOutStrm> twice = MemOutStrm::create();
    if (!back->write(twice) || twice->bytes() != a) std::abort();
  }
  return 0;
}
