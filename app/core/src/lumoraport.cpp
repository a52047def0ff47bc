// The program's own engine port: lib.lumora's entry points, forwarded as they stand.
#include "app/core/ports.h"
#include "engine/copy/MultiLumoraTask.h"
#include "engine/imaging/ImagingCopyTask.h"

namespace {

// Keeps no state: each operation goes to one static function of the engine, and its result goes
// back unchanged, null included. setupCopy() therefore tests the returned job for null and for a
// fatal error code itself.
class LumoraPort : public Object, public virtual EnginePort {
 public:
  // The device-to-device job. setupCopy() passes a limit of 0 when the write error limit is
  // switched off.
  Ref<CopyTask> createMultiCopy(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
                                bool retry, bool verify, bool overlap, const Ref<TList<AreaInfo>>& resize, bool noSkip,
                                bool gaps, u32 limit) override {
    return MultiLumoraTask::create(source, targets, bufferSize, retry, verify, overlap, resize, noSkip, gaps, limit);
  }
  Ref<CopyTask> createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                            const Ref<BackupSettings>& settings) override {
    return ImagingCopyTask::createImage(source, targets, settings);
  }
  // The W32 forms name the drive that holds the image by its number, where the others take a
  // Medium; the source to be imaged is a Medium in both.
  Ref<CopyTask> createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& drives,
                               const Ref<BackupSettings>& settings) override {
    return ImagingCopyTask::createImageW32(source, drives, settings);
  }
  Ref<CopyTask> restoreImage(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                             const Ref<RestoreSettings>& settings) override {
    return ImagingCopyTask::restoreImage(source, targets, settings);
  }
  Ref<TList<AreaInfo>> analyzeDeviceAreas(const Ref<Medium>& medium) override {
    return MultiLumoraTask::analyzeAreas(medium);
  }
  Ref<TList<AreaInfo>> analyzeImageAreas(const Ref<Medium>& medium, const Ref<String>& name) override {
    return ImagingCopyTask::analyzeAreas(medium, name);
  }
  Ref<TList<AreaInfo>> analyzeImageAreasW32(u32 drive, const Ref<String>& name) override {
    return ImagingCopyTask::analyzeAreasW32(drive, name);
  }
  // The wrapping Ref turns the concrete source into the CopySource interface that the port
  // returns.
  Ref<CopySource> createDeviceSource(const Ref<Medium>& medium) override {
    return Ref<CopySource>(CopySourceDevice::create(medium));
  }
  Ref<CopySource> createImageSource(const Ref<Medium>& medium, const Ref<String>& name) override {
    return Ref<CopySource>(CopySourceImage::create(medium, name));
  }
  // create() is overloaded: a drive number as first argument picks the hosted form, a Medium the
  // one above.
  Ref<CopySource> createImageSourceW32(u32 drive, const Ref<String>& name) override {
    return Ref<CopySource>(CopySourceImage::create(drive, name));
  }
};

}  // namespace

// Each call makes a new port; main() hands it to tarvikMain().
Ref<EnginePort> makeLumoraPort() { return Ref<EnginePort>(makeRef<LumoraPort>()); }
