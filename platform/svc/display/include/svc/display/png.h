// PNG files of images: the screenshots of the headless display and the reference pictures the
// tests compare them with. Paths are host paths (tests and tools), not platform paths.
#pragma once
#include "svc/display/image.h"

class Png {
 public:
  // Writes the image as 8-bit RGB (alpha dropped: screenshots are opaque). False, with a line
  // on the debug output, when the file cannot be written.
  static bool write(const Image& img, const char* path);
  // Reads an 8-bit or 16-bit PNG of any colour type into opaque pixels (transparent where the
  // file's alpha is 0). Null, with a line on the debug output, for a missing or damaged file or
  // one larger than Image's limits.
  static Ref<Image> read(const char* path);
};
