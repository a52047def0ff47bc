/*
 * Reads stored images back. ImageReader::create looks through an image's folder for its header and
 * parses it. openStream then passes a stream's descriptor to ImageStreamReader::create, which
 * stacks the recorded filters over the stream's file, so reads come out of the last filter. What a
 * stream says about its file system is found by decoding its first blocks on demand, without using
 * them up. The listing functions at the end do this for each image folder in a store.
 */
#include "engine/store/ImageReader.h"

#include "engine/image/blockstream.h"
#include "engine/store/ImageAccessorFactory.h"
#include "engine/store/ImageStoreFat.h"
#include "engine/store/ImageStoreNtfs.h"
#include "fs/fat/fat_geometry.h"
#include "fs/probe/registry.h"
#include "storelog.h"

// ---- ImageStreamReader -------------------------------------------------------------------------

u32 ImageStreamReader::kindOfType(u32 type) {
  // Type 5 has no kind of its own and becomes kStreamOther, as does any unlisted number. The
  // stream still opens, since create() rejects no type.
  switch (type) {
    case 1: return kStreamPartition;
    case 2: return kStreamBootArea;
    case 3: return kStreamRawArea;
    case 4: return kStreamRawImage;
    case 6: return kStreamBootPartition;
    default: return kStreamOther;
  }
}

Ref<ImageStreamReader> ImageStreamReader::create(const Ref<ImageStore>& store,
                                                 const Ref<String>& folder,
                                                 const Ref<StreamDescriptor>& d) {
  // Filters are applied in list order, each wrapping the result of the one before, so the first
  // sees the raw file and the last is what callers read. One missing or failing filter fails the
  // whole stream, since the data would come out undecoded.
  if (!store || !folder || !d || !d->name) return nullptr;
  Ref<ImageStreamReader> r(new (std::nothrow) ImageStreamReader());
  if (!r) return nullptr;
  Ref<InFilterBase> file = store->openFile(store->joinPath(folder, d->name));
  if (!file) {
    storelog::line(kLogError, "Missing image stream file ", d->name);
    return nullptr;
  }
  r->file_ = file.cast<ImageFileReader>();
  // This must be set before the first read. With it, a file that runs out early counts as failed
  // instead of simply ended.
  if (r->file_) r->file_->setExpectedLength(d->length);
  Ref<InStrm> input(file);
  for (const Ref<FilterFactory>& f : d->filters) {
    input = f ? f->create(input) : nullptr;
    if (!input) return nullptr;
  }
  // The outermost filter has to offer getData and consume, because probe() looks ahead through
  // them.
  r->input_ = input.cast<InFilterBase>();
  if (!r->input_) return nullptr;
  r->start_ = d->start;
  r->length_ = d->length;
  r->blockCount_ = d->blockCount;
  r->highestBlock_ = d->highestBlock;
  r->kind_ = kindOfType(d->streamType);
  return r;
}

Ref<MemInStream> ImageStreamReader::getDataImpl(u32 maximum) { return input_->getData(maximum); }
void ImageStreamReader::consumeImpl(u32 count) { input_->consume(count); }
u32 ImageStreamReader::readImpl(void* buf, u32 len) { return input_->read(buf, len); }

// Call this before anything is consumed: it examines whatever the chain holds next, and a file
// system is recognised only by its start. Only success is remembered, so after a failure each
// accessor call tries again and otherwise gives its fallback value.
void ImageStreamReader::probe() {
  if (probed_) return;
  Ref<BlockBuffer> blocks = BlockBuffer::create(4096, imgfmt::kImageBlockSize);
  Ref<BlockStreamDecoder> decoder = blocks ? BlockStreamDecoder::create(Ref<BlockSink>(blocks)) : nullptr;
  if (!decoder) return;
  Ref<MemInStream> data = input_->getData(0xFFFFFFFFu);
  if (!data) return;
  decoder->parse(*data);
  u8* run = nullptr;
  u64 first = 0;
  u32 count = 0;
  FileSystemInfo info;
  // Only the first run of decoded blocks is examined.
  if (blocks->nextRun(&run, &first, &count) &&
      FileSystemRegistry::recognize(run, count * imgfmt::kImageBlockSize, &info)) {
    // The total is the volume's whole extent, what a restore must give it: a FAT volume's
    // sectors (its clusters leave out the reserved area and the FATs), and an NTFS volume's
    // sectors with the backup boot sector behind them.
    FatGeometry g;
    // The FAT types hold the lowest enum values, so one comparison covers them. If the geometry
    // doesn't parse, the totals from recognize() stay as they are.
    if (info.type <= static_cast<u32>(FileSystemType::kFAT32) &&
        g.parse(run, count * imgfmt::kImageBlockSize)) {
      info.totalUnits = g.totalSectors;
      info.unitSize = g.bytesPerSector;
    } else if (info.type == static_cast<u32>(FileSystemType::kNTFS)) {
      info.totalUnits += 1;
    }
    info_ = info;
    probed_ = true;
  }
  // Nothing is consumed: a later reader of the stream sees it from its start.
  input_->consume(0);
}

// Use this together with fsUnitSize(). Both come from the recognised file system or both from the
// fallback, where the unit is an image block; mixing the two gives a wrong size.
u64 ImageStreamReader::fsTotalUnits() {
  probe();
  return probed_ ? info_.totalUnits : highestBlock_;
}

u32 ImageStreamReader::fsUnitSize() {
  probe();
  return probed_ ? info_.unitSize : imgfmt::kImageBlockSize;
}

u32 ImageStreamReader::fsType() {
  probe();
  return probed_ ? info_.type : 0xFFFFFFFFu;
}

Ref<String> ImageStreamReader::fsLabel() {
  probe();
  return probed_ && info_.label ? info_.label : S("RAW");
}

std::vector<u8> ImageStreamReader::fsSerial() {
  probe();
  return probed_ ? info_.serial : std::vector<u8>();
}

// ---- ImageReader -------------------------------------------------------------------------------

Ref<ImageReader> ImageReader::create(const Ref<ImageStore>& store, const Ref<String>& base,
                                     const Ref<String>& name) {
  // Null means only that allocation failed. With a bad name, a missing folder or an unreadable
  // header the reader is still returned, but without header_, and its other methods then answer
  // null or 0xFFFFFFFF.
  Ref<ImageReader> r(new (std::nothrow) ImageReader());
  if (!r) return nullptr;
  r->store_ = store;
  if (!store || !base || !imagestore::isValidImageName(name)) return r;
  r->folder_ = store->joinPath(base, name);
  Ref<ImageDirLister> dir = r->folder_ ? store->openDir(r->folder_) : nullptr;
  if (!dir) return r;
  Ref<String> header, replacement;
  // The bound ends the scan after 65536 entries even if the lister never reports an end.
  for (u32 guard = 0; guard < 0x10000; ++guard) {
    Ref<ImageDirEntry> e = dir->next();
    if (!e) break;
    Ref<String> n = e->name();
    if (!imagestore::isValidImageName(n)) continue;
    if (imagestore::hasImageSuffix(n)) header = n;
    // For "x.img.new" the last four characters are cut off and "x.img" is tested. The full name
    // fails the plain suffix test above, so it is never taken for the header itself.
    if (n->length() > 4 && n->substring(n->length() - 4)->equalsIgnoreCase(".new") &&
        imagestore::hasImageSuffix(n->substring(0, n->length() - 4)))
      replacement = n;
  }
  // Dropping the lister lets go of any folder handle it holds before the header is opened.
  dir = nullptr;
  // An interrupted header rewrite can leave only the new header, under its replacement name.
  if (!(header && r->readHeader(store->joinPath(r->folder_, header))) && replacement)
    r->readHeader(store->joinPath(r->folder_, replacement));
  return r;
}

// header_ is assigned only after a complete parse, so a failed attempt leaves it untouched and
// create() can try the other name.
bool ImageReader::readHeader(const Ref<String>& path) {
  Ref<InFilterBase> in = path ? store_->openFile(path) : nullptr;
  if (!in) return false;
  // The whole file first, within the largest size a writer makes.
  std::vector<u8> bytes;
  const u32 piece = 0x10000;
  // A short read marks the end: 70000 bytes arrive as 65536 and then 4464. A file of exactly 65536
  // bytes needs a second pass that reads 0. Checking the limit on each pass keeps the buffer
  // within one piece of it.
  for (;;) {
    size_t at = bytes.size();
    bytes.resize(at + piece);
    u32 got = readFully(*in, bytes.data() + at, piece);
    bytes.resize(at + got);
    if (bytes.size() > kMaxHeaderBytes) {
      storelog::line(kLogError, "Image header too large: ", path);
      return false;
    }
    if (got < piece) break;
  }
  Ref<ImageFileReader> file = in.cast<ImageFileReader>();
  // A read error also shows up as a short read, so a damaged header is told from a complete one
  // only here.
  if (file && file->failed()) return false;
  Ref<MemInStrm> mem = MemInStrm::create(bytes.data(), static_cast<u32>(bytes.size()));
  Ref<ImageHeader> h = ImageHeader::create();
  if (!mem || !h || !h->read(Ref<InStrm>(mem))) {
    storelog::line(kLogError, "Unreadable image header: ", path);
    return false;
  }
  header_ = h;
  return true;
}

Ref<ImageStreamReader> ImageReader::openStream(u32 index) {
  if (!header_) {
    storelog::line(kLogWarning, "Opening non-existent file");
    return nullptr;
  }
  Ref<StreamDescriptor> d = header_->stream(index);
  return d ? ImageStreamReader::create(store_, folder_, d) : nullptr;
}

// Gives the first stream that matches both values, or 0xFFFFFFFF when there is none or no header
// was read. The raw type number is compared, not the kind from kindOfType().
u32 ImageReader::findStream(u64 start, u32 streamType) const {
  for (u32 i = 0; header_ && i < header_->streamCount(); ++i) {
    Ref<StreamDescriptor> d = header_->stream(i);
    if (d->start == start && d->streamType == streamType) return i;
  }
  return 0xFFFFFFFFu;
}

Ref<ImageDescriptor> ImageReader::descriptor() {
  if (!header_) return nullptr;
  Ref<HeaderImageDescriptor> d = HeaderImageDescriptor::create(header_);
  if (!d) return nullptr;
  // Goes from the last stream to the first and stops at the first partition stream with a
  // recognised file system. Each candidate is opened and partly decoded, so this call reads from
  // the store. The unsigned countdown also copes with zero streams.
  for (u32 i = header_->streamCount(); i-- > 0;) {
    if (header_->stream(i)->streamType != 1) continue;
    Ref<ImageStreamReader> s = openStream(i);
    if (s && s->fsType() != 0xFFFFFFFFu) {
      d->setSizes(d->diskSize(1), ~u64{0}, ~u64{0});
      break;
    }
  }
  return d;
}

// ---- Listings ----------------------------------------------------------------------------------

Ref<TList<Ref<ImageDescriptor>>> listImagesIn(const Ref<ImageStore>& store) {
  // Failure to open the folder gives an empty list, not null.
  Ref<TList<Ref<ImageDescriptor>>> list = TList<Ref<ImageDescriptor>>::create();
  if (!list || !store) return list;
  Ref<ImageDirLister> dir = store->openDir(S(kImageFolder));
  Ref<FSImageAccessorFactory> factory = FSImageAccessorFactory::create(store);
  if (!dir || !factory) return list;
  for (u32 guard = 0; guard < 0x10000; ++guard) {
    Ref<ImageDirEntry> e = dir->next();
    if (!e) break;
    Ref<String> name = e->name();
    if (!imagestore::isValidImageName(name)) continue;
    Ref<ImageReader> r = factory->openImage(name);
    Ref<ImageDescriptor> d = r ? r->descriptor() : nullptr;
    // A folder without a readable header has no descriptor and is left out. The copy is given the
    // folder's name, the same one openImage() takes.
    Ref<ImageDescriptorCopy> copy = d ? ImageDescriptorCopy::create(d) : nullptr;
    if (!copy) continue;
    copy->setName(name);
    list->append(Ref<ImageDescriptor>(copy));
  }
  return list;
}

Ref<TList<Ref<ImageDescriptor>>> listImagesIn(const Ref<FATFileSystem>& fs) {
  // A null file system makes a null store, which the shared listing answers with an empty list.
  return listImagesIn(Ref<ImageStore>(ImageStoreFat::create(fs)));
}

Ref<TList<Ref<ImageDescriptor>>> listImagesIn(const Ref<NTFSFileSys>& fs) {
  return listImagesIn(Ref<ImageStore>(ImageStoreNtfs::create(fs)));
}
