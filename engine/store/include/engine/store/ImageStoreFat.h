// The image store on a FAT volume, through the FAT driver. Paths are '/'-separated and relative
// to the volume's root.
#pragma once
#include "engine/store/ImageStore.h"
#include "fs/fat/fat_file.h"
#include "svc/disk/blockdev.h"

class ImageStoreFat : public Object, public virtual ImageStore {
 public:
  // device, when given, is the device the volume is mounted on; sync also writes back what a
  // buffering layer there holds. Null when fs is null or memory runs out.
  [[nodiscard]] static Ref<ImageStoreFat> create(const Ref<FATFileSystem>& fs,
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
  // The new file's chain goes into the old file's directory entry in one entry write, after the
  // new data has been flushed; the old chain is freed afterwards. An interruption leaves the old
  // or the new file under the name, at worst with lost clusters.
  bool replaceFile(const Ref<String>& from, const Ref<String>& to) override;
  char separator() override { return '/'; }

  const Ref<FATFileSystem>& fileSystem() const { return fs_; }

 private:
  ImageStoreFat() = default;
  Ref<FATFileSystem> fs_;
  Ref<BlockDev> device_;
};
