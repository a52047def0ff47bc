// MbrHelperOptions: the value record of the boot-record fix-up. The interactive program fills it
// (which steps to run, the partition type and size to write, the CHS layouts), passes it by value
// to MbrHelper::process and gets it back by value with every step flag telling whether that step
// was done. One declaration, compiled alike into lib.lumora and the interactive program; it
// depends on nothing but the fixed-width types.
#pragma once
#include <type_traits>

#include "basekit/types.h"

struct MbrHelperOptions {
  static constexpr u32 kLayouts = 4;  // 0 Normal, 1 Large, 2 LBA, 3 User

  bool adjustPartitionType = false;   // step 1: write partitionType into the entry
  bool resizePartition = false;       // step 2: shrink the entry to newSize sectors
  bool adjustMBRCHS = false;          // step 3: CHS fields of the partition tables
  bool changeMBRWinIDAndBCD = false;  // step 4: new disk signature, boot configuration store
  u32 partitionType = 0;              // above 255 makes step 1 fail
  u64 newSize = 0;                    // sectors
  u32 chsIndex = 0;                   // which layout the CHS steps use
  u16 chsCylinders[kLayouts] = {0, 0, 0, 0};
  u8 chsHeads[kLayouts] = {0, 0, 0, 0};
  u8 chsSectors[kLayouts] = {0, 0, 0, 0};
  bool adjustBSOffset = false;        // step 5: hidden-sectors field of the boot sectors
  bool adjustBSCHS = false;           // step 7: geometry fields of the boot sectors
  bool patchLBA = false;              // step 6: the boot code's LBA check
  bool changeTargetVolumeID = false;  // step 8: boot store signature, new volume serials
};

static_assert(std::is_trivially_copyable_v<MbrHelperOptions> &&
                  std::is_standard_layout_v<MbrHelperOptions>,
              "MbrHelperOptions crosses between deliverables by value");
