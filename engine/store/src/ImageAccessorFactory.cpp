/*
 * Opens and creates images by name inside the folder kImageFolder of some image store.
 * FSImageAccessorFactory mounts a partition as FAT or NTFS once and keeps the store, or is given a
 * ready one; ImageAccessorFactoryW32 makes a new store for each call. Both end in openIn and
 * createIn, which answer null when there is no store, so a failed mount shows up there.
 */
#include "engine/store/ImageAccessorFactory.h"

#include "basekit/sys.h"
#include "engine/store/ImageReader.h"
#include "engine/store/ImageStoreFat.h"
#include "engine/store/ImageStoreNtfs.h"
#include "engine/store/ImageStoreW32.h"
#include "engine/store/ImageWriter.h"
#include "storelog.h"

namespace {
Ref<ImageReader> openIn(const Ref<ImageStore>& store, const Ref<String>& name) {
  if (!store) return nullptr;
  // The name becomes one path component, so ".." or "a/b", which would lead out of the image
  // folder, is refused before any path is built.
  if (!imagestore::isValidImageName(name)) {
    storelog::line(kLogError, "Invalid image name: ", name);
    return nullptr;
  }
  Ref<ImageReader> r = ImageReader::create(store, S(kImageFolder), name);
  // A reader without a header is dropped, so callers get either a usable image or null.
  return r && r->hasHeader() ? r : nullptr;
}

Ref<ImageWriter> createIn(const Ref<ImageStore>& store, const Ref<String>& name, bool compress) {
  if (!store) return nullptr;
  // The last argument seeds the writer's random numbers, from which stream files get their names.
  return ImageWriter::create(store, S(kImageFolder), name, compress,
                             static_cast<u32>(Sys::info(0)));
}
}  // namespace

Ref<FSImageAccessorFactory> FSImageAccessorFactory::create(const Ref<BlockDev>& partition,
                                                           bool writable) {
  Ref<FSImageAccessorFactory> f(new (std::nothrow) FSImageAccessorFactory());
  if (!f) return nullptr;
  f->partition_ = partition;
  // Without a partition, or when no file system is recognised, the factory is still returned but
  // has no store: openImage and createImage then give null.
  if (!partition) return f;
  Ref<FATFileSystem> fat = FATFileSystem::mount(partition, !writable);
  if (fat) {
    f->store_ = ImageStoreFat::create(fat, partition);
    return f;
  }
  Ref<Storage> storage = StorageWrapper::create(partition, writable);
  Ref<NTFSFileSysImpl> ntfs = storage ? NTFSFileSysImpl::create(storage) : nullptr;
  if (ntfs && ntfs->mount()) {
    f->store_ = ImageStoreNtfs::create(ntfs, partition);
    return f;
  }
  storelog::line(kLogWarning, "FSImageAccessorFactory::FSImageAccessorFactory: unable to detect file system");
  return f;
}

Ref<FSImageAccessorFactory> FSImageAccessorFactory::create(const Ref<ImageStore>& store) {
  Ref<FSImageAccessorFactory> f(new (std::nothrow) FSImageAccessorFactory());
  if (f) f->store_ = store;
  return f;
}

// A factory made from a store has no partition to mount again and returns itself. Otherwise the
// partition gets a second, read-only mount, and null is returned if that yields no store.
Ref<ImageAccessorFactory> FSImageAccessorFactory::reading() {
  if (!partition_) return Ref<ImageAccessorFactory>(this);
  Ref<FSImageAccessorFactory> f = create(partition_, false);
  return f && f->store_ ? Ref<ImageAccessorFactory>(f) : nullptr;
}

Ref<ImageReader> FSImageAccessorFactory::openImage(const Ref<String>& name) {
  return openIn(store_, name);
}

Ref<ImageWriter> FSImageAccessorFactory::createImage(const Ref<String>& name, bool compress) {
  return createIn(store_, name, compress);
}

Ref<ImageAccessorFactoryW32> ImageAccessorFactoryW32::create(const Ref<W32FileSys>& fs, u32 drive) {
  if (!fs) return nullptr;
  Ref<ImageAccessorFactoryW32> f(new (std::nothrow) ImageAccessorFactoryW32());
  if (!f) return nullptr;
  f->fs_ = fs;
  // The drive index is not checked here: with 26, create succeeds, but store() gives null and so
  // do openImage and createImage.
  f->drive_ = drive;
  return f;
}

Ref<ImageStore> ImageAccessorFactoryW32::store() { return ImageStoreW32::create(fs_, drive_); }

Ref<ImageReader> ImageAccessorFactoryW32::openImage(const Ref<String>& name) {
  return openIn(store(), name);
}

Ref<ImageWriter> ImageAccessorFactoryW32::createImage(const Ref<String>& name, bool compress) {
  return createIn(store(), name, compress);
}
