// The copy options by id: the options screen (ui/wizard) holds their values, the controller
// reads and writes them through CopyWizard::getOption, setOption and setOptionEnabled. A check
// option is 1 when set and 0 when not; option 29 is a number. Ids without a control (25, 30
// and above) read as 0 and ignore what is written.
#pragma once
#include "basekit/types.h"

namespace CopyOption {
inline constexpr u32 kOverlappedIo = 0;      // the Velocan mode: overlapped input and output
inline constexpr u32 kRetryBadBlocks = 1;    // the Guardel mode
inline constexpr u32 kVerify = 2;            // verify after the copy
inline constexpr u32 kCopyGaps = 3;          // copy the sectors between and after the partitions
inline constexpr u32 kScreenSetting4 = 4;    // shown by the options screen; the set-up does not read it
inline constexpr u32 kScreenSetting5 = 5;    // likewise
inline constexpr u32 kProgressFlag = 6;      // handed to the progress display's flag at the start
inline constexpr u32 kShadowCopyAllowed = 7; // hosted: a source volume may be read through a shadow copy
inline constexpr u32 kShadowCopyFirst = 8;   // hosted: try the shadow copy before the lock
inline constexpr u32 kSourceFlagFirst = 9;   // 9-15: access flags of the source device
inline constexpr u32 kSourceRange = 16;      // copy only a sector range of the source (size range 1)
inline constexpr u32 kTargetFlagFirst = 17;  // 17-23: access flags of the target devices
inline constexpr u32 kTargetRange = 24;      // write only into a sector range of each target (range 2)
inline constexpr u32 kNoControl = 25;        // no control: reads as 0
inline constexpr u32 kUsedAreasOnly = 26;    // the Lumora mode: only the areas in use
inline constexpr u32 kClearSector3 = 27;     // after a disk-to-disk copy offer to clear sector 3
inline constexpr u32 kWriteErrorLimitOn = 28;
inline constexpr u32 kWriteErrorLimit = 29;  // the limit per target (a decimal number)
inline constexpr u32 kCount = 30;

// The device flag bit of access option kSourceFlagFirst + k and kTargetFlagFirst + k.
inline constexpr u32 kAccessFlagCount = 7;
inline constexpr u32 kAccessFlagBits[kAccessFlagCount] = {0x1, 0x2, 0x4, 0x8, 0x200, 0x100, 0x1000000};
}  // namespace CopyOption

// Copy kinds of source and target: 1 disk, 2 partition, 3 image file.
namespace CopyKind {
inline constexpr u32 kDisk = 1;
inline constexpr u32 kPartition = 2;
inline constexpr u32 kImage = 3;
}  // namespace CopyKind
