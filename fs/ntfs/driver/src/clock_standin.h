// Temporary: the wall clock of the engine's date and time support, with its call shape, until
// that component joins the build. Kept in a namespace of its own so that it can never clash with
// it; removed when it arrives.
#pragma once
#include <ctime>

#include "basekit/basekit.h"

namespace ntfs_standin {
// Seconds since 1970-01-01 00:00 UTC.
inline u64 currentTimeSeconds() { return static_cast<u64>(std::time(nullptr)); }
}  // namespace ntfs_standin

using ntfs_standin::currentTimeSeconds;
