// The copy's log lines go to the engine logger.
#pragma once
#include "engine/base/logger.h"

inline Ref<CharPrinter> clog(u32 level) { return Logger::log(level); }
