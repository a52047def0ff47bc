// The imaging entry points of lib.lumora: image backup, restore and listing, the size questions
// and the area analysis of an image. All are static and run on the caller's thread; all but the
// area analyses install "imaging.log" as the engine log first.
#pragma once
#include "disk/containers.h"
#include "disk/medium.h"
#include "engine/areas/AreaInfo.h"
#include "engine/copy/CopySource.h"
#include "engine/devices/copytask.h"
#include "engine/imaging/imagedescriptor.h"
#include "engine/imaging/settings.h"

class ImagingCopyTask {
 public:
  // A backup of the source medium (a whole disk or one partition) into an image of the settings'
  // name (made a file name first) in the image folder of every target medium's FAT or NTFS
  // volume: an image task, for a raw image a multi-target copy into split files, or an
  // ErrorCopyTask whose errorCode tells why it could not be set up (0x80001004 no transfer memory
  // or no image storage, 0x80001002 the image exists, 0x80001001 too little room). Never null
  // unless memory runs out.
  static Ref<CopyTask> createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                   const Ref<BackupSettings>& settings);
  // The same into the image folders of Windows host drives (indexes, 0 for "A").
  static Ref<CopyTask> createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& drives,
                                      const Ref<BackupSettings>& settings);
  // A restore of an image source onto the targets (whole drives or partitions): an image task, for
  // a raw image a multi-target copy from its split files, or an ErrorCopyTask with 0x80001003
  // when it cannot be set up. Null when the source is no image source.
  static Ref<CopyTask> restoreImage(const Ref<CopySource>& source,
                                    const Ref<TList<Ref<Medium>>>& targets,
                                    const Ref<RestoreSettings>& settings);
  // The images of the image folder on the medium's FAT or NTFS volume (read-only); empty when
  // there is none. Never null unless memory runs out.
  static Ref<TList<Ref<ImageDescriptor>>> listImages(const Ref<Medium>& medium);
  static Ref<TList<Ref<ImageDescriptor>>> listImagesW32(u32 drive);
  // Whether the host answered the free-space query of the drive; *freeSectors (may be null)
  // receives the free bytes / 512.
  static bool canStoreImagesW32(u32 drive, u64* freeSectors);
  // The sectors an image of the medium will take, with 1/200 to spare.
  static u64 estimateImageSize(const Ref<Medium>& medium, bool usedAreasOnly, bool withGaps);
  // Writes an empty FAT32 file system on the medium's volume; true when it was written.
  static bool format(const Ref<Medium>& medium);

  // The areas of the image of that name in the image folder of the medium's volume, or of a
  // Windows host drive: one per stream, ascending by where the stream began on the source. Null
  // (with a WARNING line) when the image does not open. The log output is not touched.
  static Ref<TList<AreaInfo>> analyzeAreas(const Ref<Medium>& medium, const Ref<String>& name);
  static Ref<TList<AreaInfo>> analyzeAreasW32(u32 drive, const Ref<String>& name);
};
