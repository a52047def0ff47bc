/*
 * Finds the areas of a stored image named on a medium or a drive number: both entries build a
 * CopySourceImage for one helper, which logs a warning and returns null when the source or its
 * reader is missing.
 */
#include "engine/base/logger.h"
#include "engine/copy/CopySource.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "engine/store/ImageReader.h"

namespace {
Ref<TList<AreaInfo>> areasOf(const Ref<CopySourceImage>& source) {
  if (!source || !source->reader()) {
    Logger::log(kLogWarning)->print("Couldn't analyze image")->newline();
    return nullptr;
  }
  return source->areas();
}
}  // namespace

Ref<TList<AreaInfo>> ImagingCopyTask::analyzeAreas(const Ref<Medium>& medium,
                                                   const Ref<String>& name) {
  return areasOf(CopySourceImage::create(medium, name));
}

Ref<TList<AreaInfo>> ImagingCopyTask::analyzeAreasW32(u32 drive, const Ref<String>& name) {
  return areasOf(CopySourceImage::create(drive, name));
}
