// The driver's inner objects. Every object is owned by the one driver object that made it and is
// used by that driver's thread only.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "engine/base/datetime.h"
#include "engine/base/logger.h"
#include "fs/ntfs/common/ntfs_common.h"
#include "fs/ntfs/common/ntfs_structures.h"
#include "ntfs/driver/ntfs_driver.h"
#include "textio/stdio.h"

class NTFSBitmap;
class MFT;

// Geometry and shared objects every object of the driver carries (copied by value).
struct NTFSContext {
  u32 sectorsPerCluster = 0;  // up to 4096 (2 MiB clusters of 512-byte sectors)
  u32 bytesPerSector = 0;
  u32 recordSize = 0;
  u32 clusterSize = 0;
  u64 totalClusters = 0;
  Ref<Storage> storage;
  Ref<NTFSBitmap> bitmap;       // null until the MFT has built it
  Ref<CharPrinter> debug;
  const u16* upcase = nullptr;  // 65,536 entries, owned by the MFT; null until loaded
};

// UTF-16 names and their narrow form in the project code page (one byte per unit).
using Name16 = std::vector<u16>;
bool textToName16(const Ref<String>& text, Name16& out);  // false only for a null text
// Units the code page lacks become its replacement byte.
Ref<String> name16ToText(const u16* units, u32 count);
Name16 readName16(const u8* p, u32 count);
// The file-name collation: up-cased code units, shorter first, then exact units.
i32 collateNames(const Name16& a, const Name16& b, const u16* upcase);
bool namesEqualIgnoreCase(const Name16& a, const Name16& b, const u16* upcase);

// Volume-wide damage and I/O reporting on the debug printer.
void ntfsNote(const NTFSContext& ctx, const char* what, u64 value = ~0ull);

// One decoded run: length clusters from VCN vcn at cluster lcn (none when sparse).
struct NTFSRun {
  u64 vcn = 0;
  u64 length = 0;
  u64 lcn = 0;
  bool sparse = false;
};

class NTFSRunList : public Object {
 public:
  // Decodes mapping pairs that start at startVcn. Null when a run's field sizes, its length or
  // its clusters fall outside the volume.
  static Ref<NTFSRunList> create(const NTFSContext& ctx, const u8* pairs, u32 size, u64 startVcn,
                                 bool compressed);
  static Ref<NTFSRunList> createEmpty(const NTFSContext& ctx);
  // Decodes a further extent whose first VCN must continue the list.
  bool appendExtent(const u8* pairs, u32 size, u64 startVcn);
  // The mapping pairs of the whole list, with the closing 0, padded to a multiple of 8 bytes.
  void encode(std::vector<u8>& out) const;
  u64 totalClusters() const { return total_; }
  u32 count() const { return static_cast<u32>(runs_.size()); }
  const NTFSRun* run(u32 i) const { return i < runs_.size() ? &runs_[i] : nullptr; }
  // Cluster transfers; the clusters done. Sparse runs read as zeros and stop writes.
  u64 read(u64 vcn, u64 count, u8* buf);
  u64 write(u64 vcn, u64 count, const u8* buf);
  // Grows (allocating through the bitmap) or shrinks (releasing); the clusters now covered.
  u64 setLength(u64 clusters, bool mftZone);
  bool compressed() const { return compressed_; }
  // The clusters of the 16 VCNs from vcn0, one LCN each (all ones where sparse); false when
  // the range is not mapped.
  bool unitMap(u64 vcn0, u64* lcns) const;
  // Maps the 16 VCNs from vcn0 anew (all ones: sparse), merging neighbouring runs.
  void replaceUnit(u64 vcn0, const u64* lcns);
  // Maps more VCNs, without clusters, up to the given total.
  void extendSparse(u64 clusters);
  u64 storedClusters() const;
  void setBitmap(const Ref<NTFSBitmap>& b) { ctx_.bitmap = b; }

 private:
  NTFSRunList() = default;
  bool decode(const u8* pairs, u32 size, u64 startVcn);
  u64 transfer(u64 vcn, u64 count, u8* buf, bool writing);
  NTFSContext ctx_;
  std::vector<NTFSRun> runs_;
  u64 total_ = 0;  // clusters, VCN 0 to total - 1 are mapped
  bool compressed_ = false;
};

// One attribute record (an owned copy) with its data access.
class NTFSAttribute : public Object {
 public:
  // Null when the record is damaged (lengths, name, value or run list out of bounds).
  static Ref<NTFSAttribute> create(const u8* rec, u32 len, const NTFSContext& ctx);
  // A new resident attribute of a type with an optional UTF-16 name and an empty value.
  static Ref<NTFSAttribute> createResident(u32 type, const Name16& name, const u8* value,
                                           u32 valueLen, const NTFSContext& ctx);
  u32 type() const { return le::get32(&rec_[0]); }
  bool resident() const { return rec_[ntfs::kAttrNonResident] == 0; }
  Name16 name() const;
  u16 id() const { return le::get16(&rec_[ntfs::kAttrId]); }
  void setId(u16 id) { le::put16(&rec_[ntfs::kAttrId], id); }
  u16 flags() const { return le::get16(&rec_[ntfs::kAttrFlags]); }
  // Compressed data carries the flag; a sparse file may have a compression unit without it.
  bool compressed() const {
    return !resident() && le::get16(&rec_[ntfs::kAttrCompUnit]) != 0 &&
           (flags() & ntfs::kAttrFlagCompressed) != 0;
  }
  bool encryptedOrSparse() const {
    return (flags() & (ntfs::kAttrFlagEncrypted | ntfs::kAttrFlagSparse)) != 0;
  }
  u64 dataSize() const;
  u64 allocatedSize() const;
  u64 initializedSize() const;
  u64 startVcn() const { return resident() ? 0 : le::get64(&rec_[ntfs::kAttrStartVcn]); }
  u64 lastVcn() const { return resident() ? 0 : le::get64(&rec_[ntfs::kAttrLastVcn]); }
  // The resident value (null when non-resident).
  u8* value();
  u32 valueLength() const;
  const std::vector<u8>& record() const { return rec_; }
  Ref<NTFSRunList> runList() const { return runs_; }
  // Adds the runs of a further extent of the same attribute (read-only afterwards).
  bool appendExtent(const u8* rec, u32 len);
  bool multiExtent() const { return extents_ > 1; }
  // The record that holds the attribute (its first extent); all ones when not from a record.
  u32 holder() const { return holder_; }
  void setHolder(u32 r) { holder_ = r; }

  // Byte transfers: bounded by the data size; bytes past the initialized size read as zeros.
  u32 read(u64 offset, u64 length, u8* buf);
  // Writes inside the data size (callers grow first); moves the initialized size up as needed.
  u32 write(u64 offset, u64 length, const u8* buf);
  // Rewrites the compression units of a compressed attribute that the range touches, while the
  // re-encoded record copy grows by no more than room bytes (room shrinks by the growth). The
  // bytes written; the record copy must then be put back.
  u32 writeCompressed(u64 offset, u64 length, const u8* buf, u32& room);
  // Changes the data size, turning the attribute non-resident when it grows beyond what a
  // record can hold; the size reached (below the request when the volume is full).
  u64 setLength(u64 bytes, bool mftZone);
  bool makeNonResident();
  // Re-encodes the run list and sizes into the record copy; false when it cannot be encoded.
  bool syncRecord();
  // Replaces the resident value (the record copy grows or shrinks with it).
  bool setResidentValue(const u8* v, u32 len);

 private:
  NTFSAttribute() = default;
  bool validate() const;
  bool readUnit(u64 unit, u8* plain);
  u64 setCompressedLength(u64 bytes);
  std::vector<u8> rec_;
  Ref<NTFSRunList> runs_;
  NTFSContext ctx_;
  u32 extents_ = 1;
  u32 holder_ = ~0u;
};

// Bit allocator over a $BITMAP attribute (the $MFT bitmap and the index bitmaps). The attribute
// copy changes; the caller puts it back into its record.
class NTFSAttrBitmap : public Object {
 public:
  static Ref<NTFSAttrBitmap> create(const Ref<NTFSAttribute>& attr, bool skipFirst);
  // The first clear bit below limit (bits 0 to 23 skipped for the $MFT bitmap); all ones when
  // none. The bitmap does not grow here.
  u64 findClear(u64 limit);
  bool setBit(u64 bit, bool value);
  bool bit(u64 bit, bool& value);
  // Grows the bitmap to hold at least bits bits (in whole 8-byte steps).
  bool growTo(u64 bits);
  u64 bits() const { return attr_->dataSize() * 8; }
  Ref<NTFSAttribute> attribute() const { return attr_; }

 private:
  NTFSAttrBitmap() = default;
  Ref<NTFSAttribute> attr_;
  bool skipFirst_ = false;
};

// The volume's cluster bitmap ($Bitmap data), seen through a 32 KiB window.
class NTFSBitmap : public Object {
 public:
  static Ref<NTFSBitmap> create(const Ref<NTFSAttribute>& data, const NTFSContext& ctx,
                                u64 zoneStart, u64 zoneEnd);
  bool free(u64 first, u64 count);
  bool mark(u64 first, u64 count);
  // All clear; false also when the bitmap cannot be read.
  bool isFree(u64 first, u64 count);
  struct Extent {
    u64 first = 0;
    u64 length = 0;
  };
  // A run of count clusters inside [low, high) from start, or the longest shorter one.
  Extent findRun(u64 low, u64 high, u64 start, u64 count);
  // Marks and answers up to count clusters (length 0 when none); never past the volume's end.
  Extent allocate(u64 count, bool mftZone);
  u64 usedClusters();
  u64 freeClusters();
  // Writes the window back; false when the write failed (the window stays dirty).
  bool flush();
  bool failed() const { return failed_; }
  ~NTFSBitmap() override;

 private:
  NTFSBitmap() = default;
  // Makes the window cover cluster c; false when it cannot be read.
  bool cover(u64 c);
  bool get(u64 c, bool& used);
  bool set(u64 c, bool used);
  Ref<NTFSAttribute> data_;
  NTFSContext ctx_;
  u64 zoneStart_ = 0, zoneEnd_ = 0;
  u64 nextFit_ = 0;
  static constexpr u32 kWindowBytes = 32768;
  std::vector<u8> window_;
  u64 windowStart_ = ~0ull;  // byte offset of the window in $Bitmap
  u32 windowLen_ = 0;
  bool dirty_ = false;
  bool failed_ = false;
};

// Parsed $ATTRIBUTE_LIST.
struct NTFSAttrListEntry {
  u32 type = 0;
  Name16 name;
  u64 startVcn = 0;
  u32 record = 0;
  u16 sequence = 0;
  u16 id = 0;
};

class MFTRecord;

// The master file table: its data, the record cache, record allocation.
class MFT : public Object {
 public:
  static Ref<MFT> create(const NTFSContext& ctx, u64 mftCluster, u64 mirrCluster);
  bool valid() const { return valid_; }
  bool getRecord(u32 number, u8* buf);
  bool putRecord(u32 number, const u8* buf);
  // Writes back every changed record (and $MFTMirr for records 0 to 3); true when all reached
  // the volume.
  bool flush();
  // A free record number, marked used; 0 when the table cannot give one.
  u32 getFreeRecNum();
  // Clears the record's bit, marks it unused and advances its sequence number.
  bool freeRecord(u32 number);
  const NTFSContext& context() const { return ctx_; }
  Ref<String> label() const { return label_; }
  u16 volumeFlags() const { return volumeFlags_; }
  u64 recordCount() const;
  Ref<NTFSBitmap> bitmap() const { return ctx_.bitmap; }
  bool hasBitmapData() const { return bitmapData_; }
  ~MFT() override;

 private:
  MFT() = default;
  bool bootstrap(u64 mftCluster, u64 mirrCluster);
  bool writeBack(u32 number, std::vector<u8>& buf);
  bool growData(u64 records);
  bool saveRecord0();
  NTFSContext ctx_;
  Ref<NTFSAttribute> data_;   // $MFT $DATA with every extent
  Ref<NTFSAttribute> mirr_;   // $MFTMirr $DATA
  Ref<NTFSAttrBitmap> recBitmap_;
  bool mftHasList_ = false;
  std::vector<u16> upcase_;
  struct Entry {
    u64 tick = 0;
    bool dirty = false;
    std::vector<u8> buf;
  };
  std::map<u32, Entry> cache_;
  u64 tick_ = 0;
  static constexpr u32 kCacheCapacity = 128;
  Ref<String> label_;
  u16 volumeFlags_ = 0;
  bool valid_ = false;
  bool bitmapData_ = false;
};

// One record as a view with attribute operations; changes reach the cache with write().
class MFTRecord : public Object {
 public:
  // Null when the record cannot be read or its header or attributes are damaged.
  static Ref<MFTRecord> load(const Ref<MFT>& mft, u32 number);
  // A new record (flags 1 or 3), not yet written; null when the table is full.
  static Ref<MFTRecord> createNew(const Ref<MFT>& mft, u16 flags);
  u32 number() const { return number_; }
  u16 sequence() const { return le::get16(&buf_[ntfs::kRecSequence]); }
  u64 reference() const { return (static_cast<u64>(sequence()) << 48) | number_; }
  u16 flags() const { return le::get16(&buf_[ntfs::kRecFlags]); }
  bool inUse() const { return (flags() & ntfs::kRecInUse) != 0; }
  bool isDirectory() const { return (flags() & ntfs::kRecDirectory) != 0; }
  u16 linkCount() const { return le::get16(&buf_[ntfs::kRecLinks]); }
  void setLinkCount(u16 n) { le::put16(&buf_[ntfs::kRecLinks], n); }
  bool isBase() const { return le::get64(&buf_[ntfs::kRecBase]) == 0; }
  bool hasAttrList() const { return !list_.empty() || hasListAttr_; }
  const std::vector<NTFSAttrListEntry>& attrList() const { return list_; }

  // Offset of the index-th attribute of the type (with the name when given) in this record; 0
  // when none.
  u32 find(u32 type, u32 index = 0, const Name16* name = nullptr) const;
  Ref<NTFSAttribute> attribute(u32 type, u32 index = 0, const Name16* name = nullptr) const;
  // Every extent of an attribute joined (following $ATTRIBUTE_LIST); null when missing or damaged.
  Ref<NTFSAttribute> fullAttribute(u32 type, const Name16* name = nullptr);
  // Replaces the attribute with the same type, name and id, or inserts it in type order with a
  // fresh id; false when the record has no room.
  bool putAttribute(NTFSAttribute& attr, bool mayInsert = true);
  // Puts an attribute back into the record that holds it: this one, or one of its extension
  // records (where it must already be, so that the attribute list stays true).
  bool putBack(NTFSAttribute& attr, bool& wroteOther);
  bool removeAttribute(u32 offset);
  u32 freeSpace() const;
  u16 takeAttrId();
  bool write();
  const u8* data() const { return buf_.data(); }
  u8* data() { return buf_.data(); }
  u32 attrOffset() const { return le::get16(&buf_[ntfs::kRecAttrOffset]); }
  u32 endOffset() const;  // offset of the end marker
  Ref<MFT> mft() const { return mft_; }

 private:
  MFTRecord() = default;
  bool validate();
  Ref<MFT> mft_;
  std::vector<u8> buf_;
  u32 number_ = 0;
  bool hasListAttr_ = false;
  std::vector<NTFSAttrListEntry> list_;
};

// Checks a record image: header, fix-ups removed already, every attribute inside the record.
bool validateRecordImage(const u8* buf, u32 size, u32 number);

// One entry of a directory index in memory.
struct NTFSEntryInfo {
  Name16 name;
  Ref<String> text;
  u64 fileRef = 0;
  std::vector<u8> key;  // the $FILE_NAME value
  u64 child = ~0ull;    // child VCN in a tree walk
  u8 nameSpace = 0;
  u32 fileFlags() const { return key.size() >= 0x40 ? le::get32(&key[ntfs::kFnFlags]) : 0; }
  u64 realSize() const { return key.size() >= 0x40 ? le::get64(&key[ntfs::kFnRealSize]) : 0; }
  u32 record() const { return static_cast<u32>(fileRef & 0xFFFFFFFFFFFFull); }
};

// The "$I30" B-tree of one directory: a root node in $INDEX_ROOT and, once the root no longer
// fits its record, nodes in the INDX blocks of $INDEX_ALLOCATION, tracked by the $BITMAP "$I30".
// Lookups, inserts, removes and updates descend from the root and read only the blocks on their
// way; a change writes only the blocks whose content it changed. Inserts split full nodes on the
// way down; removes take the in-order predecessor and fold emptied leaves into their parents.
//
// Each public operation starts from the directory record as the record cache holds it now and
// ends with every changed block on the volume and the index attributes back in the record (in
// the cache), so that two index objects of one folder never lose each other's changes.
class NTFSIndex : public Object {
 public:
  static Ref<NTFSIndex> create(const Ref<MFTRecord>& dir);
  // Finds the first entry whose name equals (ignoring case) the name.
  bool find(const Name16& name, NTFSEntryInfo& out);
  // Every entry in key order (DOS names and records below 24 included); false when damaged.
  bool entries(std::vector<NTFSEntryInfo>& out);
  bool insert(const NTFSEntryInfo& e);
  // Removes the entry of exactly that name whose file reference names fileRef's record.
  bool remove(const Name16& name, u64 fileRef);
  // Replaces times and sizes of the entry for fileRef with that name.
  bool update(const Name16& name, u64 fileRef, const u8* key);
  static Ref<NTFSAttribute> newRoot(const NTFSContext& ctx);

  // What the last operations moved (for tests): index blocks read from and written to the volume.
  u64 blocksRead() const { return blocksRead_; }
  u64 blocksWritten() const { return blocksWritten_; }

  // Room kept free in every block that an insert or remove passes on its way down: one entry of
  // the longest name (255 units) with a child pointer, so a separator raised from below or a
  // predecessor put in a target's place always fits.
  static constexpr u32 kMaxEntryBytes = 600;

 private:
  // One node in memory: its real entries in key order (child VCNs in NTFSEntryInfo::child) and
  // the child of its last entry.
  struct Node {
    bool root = false;
    u64 vcn = ~0ull;             // blocks only
    std::vector<u8> image;       // the block as on the volume, fix-ups removed
    std::vector<NTFSEntryInfo> entries;
    u64 endChild = ~0ull;
    bool kids = false;           // the node's entries have children
    bool dirty = false;
    bool released = false;
    bool onVolume = true;        // false for a block made by this operation, not yet written
  };
  // Where a descent went: the node and the entry whose child it took (entries.size() for the
  // last entry's child) or where it stopped.
  struct Step {
    Node* node;
    size_t at;
  };

  NTFSIndex() = default;
  bool load();
  bool refresh();
  bool parseNode(const u8* node, u32 nodeLen, Node& out);
  Node* loadBlock(u64 vcn);
  Node* newBlock(bool kids);
  bool release(Node* n);
  u32 nodeBytes(const Node& n) const;    // entries and last entry, without the node header
  u32 capacity(const Node& n) const;     // bytes for entries and last entry in the node
  u32 rootRoom() const;                  // bytes the root may still grow by in its record
  bool hasRoom(const Node& n, u32 bytes) const;
  bool writeBlock(Node& n);
  bool putRoot();
  bool putAttributes();
  bool flush();
  bool modifiable();
  u64 childOf(const Node& n, size_t at) const;
  void setChild(Node& n, size_t at, u64 vcn);
  // The descent of every operation: from the root towards the key's name; with split, every
  // child whose free room is below kMaxEntryBytes is split before the descent enters it. exact:
  // names compare by the full collation (else ignoring case). Ends at the entry found (found
  // set) or in a leaf at the place of the key.
  bool descend(const NTFSEntryInfo& key, bool exact, bool split, std::vector<Step>& path,
               bool& found);
  // Splits a child that lacks room; key is the name the descent is looking for.
  bool splitChild(Node& parent, size_t at, Node& child, const Name16& key);
  // The entry of that name after a fresh start from the record (descend without splits); null
  // when there is none or the index is damaged.
  NTFSEntryInfo* lookup(const Name16& name, bool exact, std::vector<Step>& path);
  bool createAllocation();
  bool pushDownRoot();
  bool insertEntry(NTFSEntryInfo e);
  bool foldEmptyLeaf(std::vector<Step>& path, std::vector<NTFSEntryInfo>& reinsert);
  bool walk(Node& n, u32 depth, std::vector<NTFSEntryInfo>& all);
  u64 vcnToByte(u64 vcn) const { return vcn << vcnShift_; }

  Ref<MFTRecord> dir_;
  NTFSContext ctx_;
  Ref<NTFSAttribute> root_;
  Ref<NTFSAttribute> alloc_;
  Ref<NTFSAttrBitmap> bitmap_;
  u32 blockSize_ = 0;
  u32 vcnShift_ = 0;      // bytes per VCN as a shift
  u64 vcnsPerBlock_ = 0;
  Node rootNode_;
  std::map<u64, std::unique_ptr<Node>> blocks_;  // the blocks this operation read or made
  std::vector<u64> visited_;                     // the blocks of one walk (cycles)
  bool attrsChanged_ = false;   // the allocation or the bitmap changed
  bool recordChanged_ = false;  // the directory record must be written
  bool justLoaded_ = false;     // made from the caller's record and not used yet
  u64 blocksRead_ = 0, blocksWritten_ = 0;
};

// NTFS times (100 ns since 1601) and packed calendar values.
u64 ntfsNow();
u64 ntfsTimeToPacked(u64 t);

class NTFSVolume : public Object {
 public:
  static Ref<NTFSVolume> create(const Ref<Storage>& storage, const Ref<CharPrinter>& debug);
  bool check();
  bool dirty() const { return dirty_; }
  bool hibernatedOrUnclean() const { return hibernated_ || logUnclean_; }
  Ref<MFT> getMFT() const { return mft_; }
  u64 totalClusters() const;
  u32 clusterSize() const { return ctx_.clusterSize; }
  u64 serial() const { return serial_; }
  bool flush();
  u64 usedClusters();
  const NTFSContext& context() const { return ctx_; }
  bool writable() const { return writable_; }

 private:
  NTFSVolume() = default;
  void checkHibernation();
  NTFSContext ctx_;
  Ref<MFT> mft_;
  u64 serial_ = 0;
  bool read_ = false;  // a boot sector that passed the checks
  bool dirty_ = false;
  bool hibernated_ = false, logUnclean_ = false;
  bool writable_ = false;
};

// LZNT1 compression units of 16 clusters.
// Decompresses src (srcLen bytes) into dst (dstLen bytes, zero-filled past the data); false when
// a chunk is damaged. Never reads or writes outside the two buffers.
bool lznt1Decompress(const u8* src, u32 srcLen, u8* dst, u32 dstLen);
// Compresses src into dst (capacity dstCap); the compressed length, or 0 when it did not fit.
u32 lznt1Compress(const u8* src, u32 srcLen, u8* dst, u32 dstCap);
