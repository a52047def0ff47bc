// The image store on an NTFS volume, through the NTFS driver. Paths are '/'-separated; the store
// makes them absolute.
#pragma once
#include "engine/store/ImageStore.h"
#include "ntfs/driver/ntfs_driver.h"
#include "svc/disk/blockdev.h"

class ImageStoreNtfs : public Object, public virtual ImageStore {
 public:
  // device as for ImageStoreFat. Null when fs is null or memory runs out.
  [[nodiscard]] static Ref<ImageStoreNtfs> create(const Ref<NTFSFileSys>& fs,
                                                  const Ref<BlockDev>& device = nullptr);

  Ref<InFilterBase> openFile(const Ref<String>& path) override;
  Ref<OutFilterBase> createFile(const Ref<String>& path, u32 limit) override;
  Ref<ImageDirLister> openDir(const Ref<String>& path) override;
  Ref<String> joinPath(const Ref<String>& a, const Ref<String>& b) override;
  bool exists(const Ref<String>& path) override;
  u64 freeSectors() override;
  bool setAttribute(const Ref<String>& path, const Ref<String>& key,
                    const Ref<String>& value) override;
  bool sync() override;
  // After a flush the old file is removed and the new one renamed into its place; between the
  // two only the new file exists, which the image reader takes as the header.
  bool replaceFile(const Ref<String>& from, const Ref<String>& to) override;
  char separator() override { return '/'; }

  // "/" and the path (which may already start with it).
  static Ref<String> absolute(const Ref<String>& path);
  const Ref<NTFSFileSys>& fileSystem() const { return fs_; }

 private:
  ImageStoreNtfs() = default;
  Ref<NTFSFileSys> fs_;
  Ref<BlockDev> device_;
};
