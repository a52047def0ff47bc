// The factories: which kind of volume a device holds, and the bounded probe on a thread of its
// own that the interactive program runs for every partition it shows.
#include "engine/base/logger.h"
#include "engine/base/threadpool.h"
#include "engine/devices/blockdevslice.h"
#include "fs/ntfs/volume/ntfs_volume.h"
#include "lib/logsink/filelog.h"
#include "volumeinfo_impl.h"

namespace {

Ref<VolumeInfo> probeNtfs(const Ref<BlockDev>& device, bool* dirty) {
  // Read-only storage: no probe may write, not even the driver's own bookkeeping.
  Ref<Storage> storage = StorageWrapper::create(device, false);
  Ref<NTFSFileSysImpl> ntfs = storage ? NTFSFileSysImpl::create(storage) : nullptr;
  if (!ntfs) return nullptr;
  // A read-only mount also takes hibernated volumes and unclean logs, on which nothing may be
  // written; they are left to the general probe, as a writable mount would refuse them.
  if (ntfs->mount() && !ntfs->isHibernatedOrUnclean()) {
    return Ref<VolumeInfo>(VolumeInfoNtfs::create(ntfs, device->blockSize()));
  }
  *dirty = ntfs->isDirty();
  return nullptr;
}

// What RunOnce calls on the probe thread.
class VolumeProbe : public Object {
 public:
  Ref<VolumeInfo> run(Ref<BlockDev> device) { return VolumeInfo::createFromDevice(device); }
};

}  // namespace

Ref<VolumeInfo> VolumeInfo::createFromDevice(const Ref<BlockDev>& device) {
  if (!device) return nullptr;
  const u32 blockSize = device->blockSize();
  bool ntfsDirty = false;
  if (Ref<VolumeInfo> v = probeNtfs(device, &ntfsDirty)) return v;
  if (ntfsDirty) return Ref<VolumeInfo>(makeRef<VolumeInfoDirtyNtfs>(S("NTFS")));
  if (Ref<FATFileSystem> fat = FATFileSystem::mount(device, true)) {
    return Ref<VolumeInfo>(makeRef<VolumeInfoFat>(fat, blockSize));
  }
  if (Ref<FileSystem> fs = FileSystem::detect(device)) {
    return Ref<VolumeInfo>(makeRef<VolumeInfoProbed>(fs, blockSize));
  }
  return nullptr;
}

Ref<VolumeInfo> VolumeInfo::create(const Ref<BlockDev>& device) {
  Logger::setOutput(0, FileLog::out("lumora.log", true, 0x80000));
  if (!device) return nullptr;
  Ref<BlockDev> view = BlockDevSlice::create(device, false, 0, BlockDevSlice::kAll);
  Ref<VolumeProbe> probe = makeRef<VolumeProbe>();
  if (!view || !probe) return nullptr;
  // The thread holds the job, and through it the probe and the view, until the call ends; when
  // the wait gives up, the late answer is released with the job and reaches nobody.
  auto job = RunOnce<VolumeProbe, Ref<BlockDev>, Ref<VolumeInfo>>::create(
      probe, &VolumeProbe::run, view);
  if (!job) return nullptr;
  if (!job->wait(kProbeTimeoutMs)) {
    Logger::log(kLogWarning)->print("Creation of VolumeInfo probably failed")->newline();
    return nullptr;
  }
  return job->result();
}
