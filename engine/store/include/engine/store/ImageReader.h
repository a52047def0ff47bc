// Reading images back: ImageReader finds and parses the header of an image folder and opens its
// streams; ImageStreamReader is one stream's bytes with its descriptor's values and what file
// system its first blocks hold; listImagesIn lists the images of a store's image folder.
//
// Threads: one thread uses a reader and its stream readers.
#pragma once
#include "disk/containers.h"
#include "engine/image/imageheader.h"
#include "engine/imaging/imagedescriptor.h"
#include "engine/store/ImageStore.h"
#include "fs/core/filesystem.h"
#include "fs/fat/fat_file.h"
#include "ntfs/driver/ntfs_driver.h"

// The kind of a stream, from its descriptor's stream type: 0 boot area, 1 raw area (both stored
// as type 5 and read back as 5), 2 partition, 3 boot partition, 4 raw image data.
enum ImageStreamKind : u32 {
  kStreamBootArea = 0,
  kStreamRawArea = 1,
  kStreamPartition = 2,
  kStreamBootPartition = 3,
  kStreamRawImage = 4,
  kStreamOther = 5,
};

class ImageStreamReader : public InFilterBase {
 public:
  // Null when the stream's file does not open or its filters cannot be made (a compressed
  // stream: this build has no compression).
  [[nodiscard]] static Ref<ImageStreamReader> create(const Ref<ImageStore>& store,
                                                     const Ref<String>& folder,
                                                     const Ref<StreamDescriptor>& descriptor);

  u64 start() const { return start_; }
  u64 length() const { return length_; }
  u64 blockCount() const { return blockCount_; }
  bool isPartition() const { return kind_ == kStreamPartition || kind_ == kStreamBootPartition; }
  u64 highestBlock() const { return highestBlock_; }
  bool isRawKind() const { return kind_ == kStreamRawImage; }
  // What the first blocks hold; before answering, the stream is probed (once successfully).
  u64 fsTotalUnits();
  u32 fsUnitSize();
  u32 fsType();  // a FileSystemType code, all ones when none was recognised
  Ref<String> fsLabel();  // "RAW" when none was recognised
  std::vector<u8> fsSerial();
  u32 kind() const { return kind_; }
  // The stream's file could not be read to its end (a missing or short piece, a read error):
  // what it delivered is not the whole stream.
  bool failed() const { return file_ && file_->failed(); }

  static u32 kindOfType(u32 streamType);

 protected:
  Ref<MemInStream> getDataImpl(u32 maximum) override;
  void consumeImpl(u32 count) override;
  u32 readImpl(void* buf, u32 len) override;

 private:
  ImageStreamReader() = default;
  void probe();
  Ref<InFilterBase> input_;
  Ref<ImageFileReader> file_;
  u64 start_ = 0, length_ = 0, blockCount_ = 0, highestBlock_ = 0;
  u32 kind_ = kStreamOther;
  FileSystemInfo info_;
  bool probed_ = false;
};

class ImageReader : public Object {
 public:
  // Reads the header of the image folder base/name: the entry ending in ".img" (any case; the
  // last listed), else a left-over replacement "....img.new" of an interrupted header rewrite.
  // The reader is made also when there is no header (hasHeader false). Null only when memory runs
  // out.
  [[nodiscard]] static Ref<ImageReader> create(const Ref<ImageStore>& store, const Ref<String>& base,
                                               const Ref<String>& name);

  bool hasHeader() const { return header_ != nullptr; }
  // A new reader of the stream at that position in the header; null past the end or when its
  // file does not open (without a header: a WARNING line).
  Ref<ImageStreamReader> openStream(u32 index);
  // The position of the first stream of that start sector and stream type (how streams are
  // matched: their order in the header changes as they finish); all ones when there is none.
  u32 findStream(u64 start, u32 streamType) const;
  Ref<String> folderPath() const { return folder_; }
  // A live descriptor over the header with its sizes set from the last recognised partition
  // stream; null without a header.
  Ref<ImageDescriptor> descriptor();
  const Ref<ImageHeader>& header() const { return header_; }
  const Ref<ImageStore>& store() const { return store_; }
  u32 streamCount() const { return header_ ? header_->streamCount() : 0; }

  // Larger header files are refused: no writer makes one (4096 streams of the largest
  // descriptor and the four texts stay below it).
  static constexpr u32 kMaxHeaderBytes = 2u << 20;

 private:
  ImageReader() = default;
  bool readHeader(const Ref<String>& path);
  Ref<ImageHeader> header_;
  Ref<ImageStore> store_;
  Ref<String> folder_;
};

// The images of the store's image folder, as descriptor copies named after their folders; empty
// when there is no image folder. Entries that are no image (no readable header, or a name that
// is no single path component) are skipped. Null only when memory runs out.
Ref<TList<Ref<ImageDescriptor>>> listImagesIn(const Ref<ImageStore>& store);
Ref<TList<Ref<ImageDescriptor>>> listImagesIn(const Ref<FATFileSystem>& fs);
Ref<TList<Ref<ImageDescriptor>>> listImagesIn(const Ref<NTFSFileSys>& fs);
