// MbrHelper: the boot-record fix-up of a copy target and the two clean-ups of copy targets,
// lib.lumora's exported operations for the interactive program.
//
// process runs the steps the options ask for, in a fixed order, each directly on sectors of the
// target: 1 partition type, 2 partition size, 3 CHS fields of the partition tables, 4 a new disk
// signature and the Windows boot configuration store, 5 the boot sectors' hidden-sectors field,
// 6 the boot code's LBA check, 7 the boot sectors' geometry fields, 8 new volume serial numbers.
// A step writes no sector that it has not read whole, checks every write, and its flag comes
// back true only when it was done: on a whole disk, when it was done on at least one partition
// it applies to and failed on none. A step that was not asked for stays false. When the target
// cannot be examined at all every field of the result is zero.
//
// Log lines go to the engine logger (process raises its level to 4). One thread at a time: the
// interactive program runs one fix-up after another on its background job.
#pragma once
#include "disk/medium.h"
#include "engine/copy/CopySource.h"
#include "engine/fixup/MbrHelperOptions.h"

class MbrHelper {
 public:
  // Repairs the boot records of the target (a whole device, or the partition starting at the
  // medium's start sector) after a copy from source.
  static MbrHelperOptions process(const Ref<CopySource>& source, const Ref<Medium>& target,
                                  MbrHelperOptions options);

  // The partition type and size recommended for the target: the MBR type of the file system
  // found on the target partition (or on the whole device when no partition starts at the
  // medium's start), for LBA addressing when it starts at or beyond sector 0x1000000, and 0xBA
  // for an unrecognised one; the size is the file system's sector count (an NTFS volume's
  // including its backup boot sector), or for an unrecognised one the partition's current count.
  // A null pointer is skipped; the size is left as it was when nothing gives one.
  static void getRecommendedSettings(const Ref<CopySource>& source, const Ref<Medium>& target,
                                     u32* partitionType, u64* size);

  // Writes one zeroed block at block 3 of a whole-device medium. False for a partition medium
  // (nothing written) and when the write fails.
  static bool removeMediaDirect(const Ref<Medium>& medium);

  // Makes the medium's structures unrecognisable: the boot structures of every file system on it
  // (the backup boot sectors of FAT32 and NTFS included), then its partition table (a GUID
  // partition table's first and last 34 blocks). Write failures are logged; the wipe goes on.
  static void annihilateDiskStructures(const Ref<Medium>& medium);
};
