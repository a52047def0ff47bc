// CopyReport: the record of the last copy run. The controller creates it at start-up and fills it
// when a task has finished; the copy status report and its details table (ui/dialogs/report.h)
// read it. Texts are null where they do not apply.
//
// Threads: written on the event thread when the task has finished, read by the report dialogs
// on the event thread or under the application lock.
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"
#include "engine/fixup/MbrHelperOptions.h"

class CopyReport : public Object {
 public:
  static Ref<CopyReport> create() { return makeRef<CopyReport>(); }

  bool copyDone = false;       // the task finished its copy phase
  bool verifyEnabled = false;  // the task verifies
  bool verifyDone = false;     // the task finished its verify phase
  u64 readErrors = 0;          // the task's totals
  u64 writeErrors = 0;
  u64 verifyErrors = 0;
  u32 elapsedSeconds = 0;  // from the (pause-corrected) start to the end
  u64 sectorsWritten = 0;  // the sum of the sectors written per target
  u32 srcKind = 0;         // 1 disk, 2 partition, 3 image
  u32 dstKind = 0;
  Ref<String> sourceText;           // the source disk, as the report shows it
  Ref<String> sourcePartitionText;  // the source partition or host volume
  Ref<String> sourceRangeText;      // the sector range of the source (option 16)
  Ref<String> targetRangeText;      // the sector range of the targets (option 24)
  Ref<String> sourceImageName;      // without ".IMG"
  Ref<String> targetImageName;
  bool severalTargets = false;
  u32 targetCount = 0;
  TArray<u32> targetDevices;     // device-list indexes
  TArray<u32> targetPartitions;  // partition indexes, all ones for a whole device
  // How the boot-record fix-up went: skipped (first), the options were shown (then), else the
  // automatic fix-up ran.
  bool noFixup = false;
  bool fixupDialog = false;
  u64 sectorsWrittenTotal = 0;  // the same sum as sectorsWritten (the report shows it in MiB)
  TArray<u64> targetWriteErrors;  // one entry per target
  TArray<u64> targetVerifyErrors;
  TArray<u64> targetSectorsWritten;
  TArray<u8> targetFailed;  // non-zero: the task gave the target up
  // The boot-record fix-up's steps, one record per target in target order (empty when no fix-up
  // ran): the step flags it was asked for (the options given to MbrHelper::process) and those
  // the engine reports done (the options it returned). Written by the fix-up's completion.
  TArray<MbrHelperOptions> fixupAsked;
  TArray<MbrHelperOptions> fixupDone;
};
