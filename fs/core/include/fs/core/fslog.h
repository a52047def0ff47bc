// The file systems' log lines go to the engine log (engine/base/logger.h). FsLog is the name some
// file systems use for it; it adds nothing.
#pragma once
#include "engine/base/logger.h"

class FsLog {
 public:
  static Ref<CharPrinter> log(u32 level) { return Logger::log(level); }
  static bool setLevel(u32 level) { return Logger::setLevel(level); }
};
