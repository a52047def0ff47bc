// The image store on a Windows host drive, through the host's file API. Paths are '\'-separated
// and relative to the drive's root ("C:").
#pragma once
#include "engine/store/ImageStore.h"
#include "lib/hostwin/w32filesys.h"

class ImageStoreW32 : public Object, public virtual ImageStore {
 public:
  // Null when fs is null, the drive index is above 25 (no letter) or memory runs out.
  [[nodiscard]] static Ref<ImageStoreW32> create(const Ref<W32FileSys>& fs, u32 drive);

  Ref<InFilterBase> openFile(const Ref<String>& path) override;
  Ref<OutFilterBase> createFile(const Ref<String>& path, u32 limit) override;
  Ref<ImageDirLister> openDir(const Ref<String>& path) override;
  Ref<String> joinPath(const Ref<String>& a, const Ref<String>& b) override;
  bool exists(const Ref<String>& path) override;
  u64 freeSectors() override;
  bool setAttribute(const Ref<String>& path, const Ref<String>& key,
                    const Ref<String>& value) override;
  // Nothing is cached here: every piece is flushed when it ends.
  bool sync() override { return true; }
  bool replaceFile(const Ref<String>& from, const Ref<String>& to) override;
  char separator() override { return '\\'; }

  // "C:" and the like.
  const Ref<String>& root() const { return root_; }

 private:
  ImageStoreW32() = default;
  Ref<W32FileSys> fs_;
  Ref<String> root_;
};
