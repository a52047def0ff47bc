// Build options of the FAT code. lib.lumora builds everything; a reduced build (the log-saving
// tool's) turns features off with compile definitions on the fs_fat sources, so that both come
// from one source:
//   TARVIK_FAT_LONG_NAMES=0  new entries get 8.3 names only (no long-name entries written)
//   TARVIK_FAT_LOG=0         no diagnostic lines
//   TARVIK_FAT_RESIZE=0      no format and no resize: the build leaves out their translation
//                            units (fat_format.cpp, fat_resize.cpp, with the growth plan and the
//                            restore's mapper in fat_resizeplan.cpp and fat_resizemapper.cpp),
//                            and the volume refuses every resize
// The log-saving tool's build (fs_fat_logsave) sets all three to 0.
#pragma once

#ifndef TARVIK_FAT_LONG_NAMES
#define TARVIK_FAT_LONG_NAMES 1
#endif
#ifndef TARVIK_FAT_LOG
#define TARVIK_FAT_LOG 1
#endif
#ifndef TARVIK_FAT_RESIZE
#define TARVIK_FAT_RESIZE 1
#endif

namespace fat {
inline constexpr bool kLongNames = TARVIK_FAT_LONG_NAMES != 0;
inline constexpr bool kLogLines = TARVIK_FAT_LOG != 0;
}  // namespace fat
