// The accessor factories: what picks the image store of a target and makes the image readers and
// writers over it. FSImageAccessorFactory serves a FAT or NTFS volume on a block device (or a
// store given directly); ImageAccessorFactoryW32 serves a Windows host drive.
//
// Images lie in the store's folder kImageFolder, each in a folder of its own named like the image.
#pragma once
#include "engine/store/ImageStore.h"
#include "lib/hostwin/w32filesys.h"
#include "svc/disk/blockdev.h"

class ImageReader;
class ImageWriter;

inline constexpr char kImageFolder[] = "Tarvik Images";

class ImageAccessorFactory : public virtual RefCount {
 public:
  // The image of that name when its folder holds a readable header; null otherwise (also for a
  // name that is no single path component, and without a store).
  virtual Ref<ImageReader> openImage(const Ref<String>& name) = 0;
  // A new image's writer (its folder and decorations made); null without a store or for a name
  // that is no single path component.
  virtual Ref<ImageWriter> createImage(const Ref<String>& name, bool compress) = 0;
  // The store; null when the factory found none.
  virtual Ref<ImageStore> store() = 0;
  // A factory over the same place that only reads, and reads what the medium holds (a volume is
  // mounted afresh, read-only); null when there is none.
  virtual Ref<ImageAccessorFactory> reading() = 0;
};

class FSImageAccessorFactory : public Object, public virtual ImageAccessorFactory {
 public:
  // Mounts FAT on the partition, else the NTFS driver; writable false mounts read-only, so that
  // nothing on the partition ever changes. Without a file system the factory has no store (a
  // WARNING line). Null only when memory runs out.
  [[nodiscard]] static Ref<FSImageAccessorFactory> create(const Ref<BlockDev>& partition,
                                                          bool writable);
  // Over a store made elsewhere (the listings).
  [[nodiscard]] static Ref<FSImageAccessorFactory> create(const Ref<ImageStore>& store);

  Ref<ImageReader> openImage(const Ref<String>& name) override;
  Ref<ImageWriter> createImage(const Ref<String>& name, bool compress) override;
  Ref<ImageStore> store() override { return store_; }
  // Over the partition given at creation; a factory made over a store answers itself.
  Ref<ImageAccessorFactory> reading() override;

 private:
  FSImageAccessorFactory() = default;
  Ref<ImageStore> store_;
  Ref<BlockDev> partition_;
};

class ImageAccessorFactoryW32 : public Object, public virtual ImageAccessorFactory {
 public:
  // Null when fs is null or memory runs out; a drive index above 25 gives a factory whose every
  // call fails.
  [[nodiscard]] static Ref<ImageAccessorFactoryW32> create(const Ref<W32FileSys>& fs, u32 drive);

  // Each call works on a store made for it.
  Ref<ImageReader> openImage(const Ref<String>& name) override;
  Ref<ImageWriter> createImage(const Ref<String>& name, bool compress) override;
  Ref<ImageStore> store() override;
  // Itself: every call works on a store of its own already.
  Ref<ImageAccessorFactory> reading() override { return Ref<ImageAccessorFactory>(this); }
  u32 drive() const { return drive_; }

 private:
  ImageAccessorFactoryW32() = default;
  Ref<W32FileSys> fs_;
  u32 drive_ = 0;
};
