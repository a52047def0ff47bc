// Resizing an ext2/3/4 volume through the outside resize2fs program.
//
// The program is started by name ("resize2fs.exe", the install's bin folder) with an argument
// vector: the device text, the new size in sectors, "offset=" and the volume's first sector,
// "sectorsize=" and the device's sector size, and "channel=" and the name of the progress
// channel it must serve. The name is made new for every call, so that programs resizing several
// targets at once never answer each other's callers.
//
// On the channel each request (code 0) is answered with a state word: bits 0-15 the percentage
// done (0-100), kResizeFinished once the program has finished, and with it kResizeFailed when
// the resize did not succeed. A call succeeds only when the program reported a finished resize
// without failure and then ended with exit status 0. A program that does not start, offers no
// channel within kResizeChannelWaitMs, goes away without a final state or ends with another
// status is a failure.
#pragma once
#include "basekit/basekit.h"

inline constexpr u32 kResizeFinished = 0x10000;
inline constexpr u32 kResizeFailed = 0x20000;
inline constexpr u32 kResizeChannelWaitMs = 20000;
inline constexpr u32 kResizePollMs = 500;
// How long a program may take to end once its channel is gone (the resize itself runs while the
// channel answers, however long it takes).
inline constexpr u32 kResizeEndWaitMs = 600000;
// The largest progress total, so that total × 100 fits in 32 bits.
inline constexpr u32 kResizeMaxTotal = 42949672;

class Ext2Resize {
 public:
  // Blocks until the program has ended. newSize and offset in sectors of sectorSize bytes.
  // done/total (each may be null) report the progress: total = min(newSize, kResizeMaxTotal),
  // done = percentage × total / 100 but below total while the call may still fail; done = total
  // only after a success.
  static bool run(u64 newSize, u32* done, u32* total, const Ref<String>& device, u64 offset,
                  u32 sectorSize);
  // A device text that can only be a path: not empty, no leading "-" (an option), no "?" (the
  // program's I/O-option separator), no control characters.
  static bool deviceTextSafe(const Ref<String>& device);
  // A channel name that no other call of any process uses at the same time.
  static Ref<String> uniqueChannelName();
};
