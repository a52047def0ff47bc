// The imaging entry points of lib.lumora: image backup, restore and listing, the size questions
// and the area analysis of an image. All are static and run on the caller's thread.
#pragma once
#include "disk/containers.h"
#include "disk/medium.h"
#include "engine/areas/AreaInfo.h"

class ImagingCopyTask {
 public:
  // The areas of the image of that name in the image folder of the medium's volume, or of a
  // Windows host drive: one per stream, ascending by where the stream began on the source. Null
  // (with a WARNING line) when the image does not open. The log output is not touched.
  static Ref<TList<AreaInfo>> analyzeAreas(const Ref<Medium>& medium, const Ref<String>& name);
  static Ref<TList<AreaInfo>> analyzeAreasW32(u32 drive, const Ref<String>& name);
};
