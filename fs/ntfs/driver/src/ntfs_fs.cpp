// The handle-based file operations over one mounted volume.
//
// Settled points: a closed handle is stale and every operation on it fails (its table entry is
// kept only for reuse); directory listings are snapshots refreshed after any change made through
// this driver; the size of an open file is always that of its $DATA now; names compare ignoring
// case through the volume's $UpCase table, the same table that orders the index.
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

// One open-handle slot: what open found, the open state, and a listing snapshot.
struct NTFSHandleEntry {
  // Derived from the slot's position, as kFirst plus index, and kept when the slot is reused for
  // another item.
  u32 handle = 0;
  // 1 for a folder, 2 for a file; open compares it with the mode the caller asked for.
  u32 kind = 0;
  Ref<String> name;
  Ref<String> path;
  // Size taken from the index entry at open. getSize returns it for folders, while for files it
  // reads $DATA again.
  u64 realSize = 0;
  u32 parent = 0;
  u32 record = 0;
  // Clock value of the last close; insert gives up the closed slot with the smallest one.
  u64 stamp = 0;
  // Set for a file opened exclusively, in which case openCount stays 0. A slot counts as open when
  // either of the two says so.
  bool exclusive = false;
  u32 openCount = 0;
  // Set once write or setSize has changed the record on the volume; close then carries the new
  // times and sizes into the parent folders' indexes.
  bool modified = false;
  std::vector<NTFSEntryInfo> listing;
  // Table epoch at which the listing was read; ~0 marks that there is none, so the next count
  // reads the folder.
  u64 listingEpoch = ~0ull;
};

// Slots are appended or overwritten but not erased, so a handle keeps its index for the life of
// the table. The vector may move when insert appends, so an Entry pointer must not be kept across
// an insert.
class NTFSHandleTable : public Object {
 public:
  using Entry = NTFSHandleEntry;
  // Handle 101 is slot 0, and with 1000 slots the last possible handle is 1100.
  static constexpr u32 kFirst = 101, kCapacity = 1000;
  std::vector<Entry> entries;
  // Advances by one with each close, which puts closed slots in order of age.
  u64 clock = 0;
  u64 epoch = 0;  // advances with every change of any directory

  // The lower bound is tested first because h - kFirst is unsigned and would wrap for small
  // handles. A slot in range but closed also gives null, which is what makes a closed handle
  // stale.
  Entry* get(u32 h) {
    if (h < kFirst || h - kFirst >= entries.size()) return nullptr;
    Entry& e = entries[h - kFirst];
    return (e.exclusive || e.openCount > 0) ? &e : nullptr;
  }
  // Looks at open slots alone: remove uses it to refuse an item in use, and lookup to find the
  // handle of one already open.
  Entry* byRecord(u32 rec) {
    for (Entry& e : entries) {
      if (e.record == rec && (e.exclusive || e.openCount > 0)) return &e;
    }
    return nullptr;
  }
  // The entry for a path (or record), reusing old ones as the table fills.
  Entry* insert(const Entry& n) {
    // Open slots match here as well as closed ones, so opening a path twice yields the same
    // handle, and the sharing rules in open can see the earlier open.
    for (Entry& e : entries) {
      if (e.path && n.path && e.path->compare(*n.path) == 0) return refill(e, n);
    }
    // Another spelling of the path, or another link to the same file, ends up at the slot of the
    // same record and so shares its open state.
    for (Entry& e : entries) {
      if (e.record == n.record) return refill(e, n);
    }
    // The open state starts cleared; the caller raises openCount or sets exclusive once it has
    // accepted the open.
    if (entries.size() < kCapacity) {
      entries.push_back(n);
      entries.back().handle = kFirst + static_cast<u32>(entries.size() - 1);
      entries.back().exclusive = false;
      entries.back().openCount = 0;
      return &entries.back();
    }
    // The table is full, so the slot closed longest ago is taken over. With stamps 7, 3 and 9 the
    // one with 3 goes. If every slot is open there is no candidate and open fails.
    Entry* best = nullptr;
    for (Entry& e : entries) {
      if (e.openCount == 0 && !e.exclusive && (!best || e.stamp < best->stamp)) best = &e;
    }
    if (!best) return nullptr;
    // The handle is saved first because the copy overwrites it with the 0 of the new entry.
    u32 h = best->handle;
    *best = n;
    best->handle = h;
    best->exclusive = false;
    best->openCount = 0;
    return best;
  }

 private:
  // Replaces what describes the item and leaves handle, openCount, exclusive, modified, stamp and
  // the listing alone, since the slot may be open at this moment.
  Entry* refill(Entry& e, const Entry& n) {
    e.kind = n.kind;
    e.name = n.name;
    e.path = n.path;
    e.realSize = n.realSize;
    e.parent = n.parent;
    e.record = n.record;
    return &e;
  }
};

namespace {
Name16 noName;

// Applied to names about to be created. remove and lookup skip it, so an existing name with
// unusual characters can still be found and deleted. The limit of 255 counts UTF-16 units, because
// $FILE_NAME stores the length in one byte.
bool validName(const Ref<String>& name, Name16& out) {
  if (!name || name->length() == 0 || !textToName16(name, out)) return false;
  if (out.empty() || out.size() > 255) return false;
  if (name->equals(".") || name->equals("..")) return false;
  // Control characters and those Win32 forbids are refused; a slash would also be taken as a
  // separator when open splits a path.
  for (u16 c : out) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '|' || c == '<' || c == '>')
      return false;
  }
  return true;
}

// The times are held in NTFS form and converted at each call: getTime1 is modification, getTime2
// access and getTime3 creation. getNtfsModificationTime gives the unconverted value.
class DirEntryImpl : public Object, public virtual NTFSDirEntry {
 public:
  u64 size = 0, mod = 0, acc = 0, cre = 0;
  Ref<String> name;
  u32 kind = 2;
  u64 getSize() override { return size; }
  u64 getTime2() override { return ntfsTimeToPacked(acc); }
  u64 getTime3() override { return ntfsTimeToPacked(cre); }
  u64 getTime1() override { return ntfsTimeToPacked(mod); }
  Ref<String> getName() override { return name; }
  u32 getKind() override { return kind; }
  u64 getNtfsModificationTime() override { return mod; }
};

// The size is a separate argument because stat passes the current $DATA size of a file, while a
// listing passes the one stored in the index entry.
Ref<NTFSDirEntry> makeDirEntry(const NTFSEntryInfo& e, u64 size) {
  Ref<DirEntryImpl> d = makeRef<DirEntryImpl>();
  if (!d) return nullptr;
  d->name = e.text ? e.text : name16ToText(e.name.data(), static_cast<u32>(e.name.size()));
  d->size = size;
  // A key too short to hold the fixed fields leaves all three times at 0.
  if (e.key.size() >= 0x40) {
    d->cre = le::get64(&e.key[kFnCreation]);
    d->mod = le::get64(&e.key[kFnModification]);
    d->acc = le::get64(&e.key[kFnAccess]);
  }
  d->kind = (e.fileFlags() & kFileFlagDirectory) ? 1 : 2;
  return Ref<NTFSDirEntry>(d);
}

// Starts before the first run, so next must succeed once before the getters mean anything. Before
// that, and after the end, offsets and length read ~0.
class ExtentIteratorImpl : public Object, public virtual NTFSExtentIterator {
 public:
  Ref<NTFSRunList> runs;
  // Bytes per cluster, the factor from run units to bytes: with 4096, a run at vcn 4 starts at
  // file offset 16384.
  u32 cs = 0;
  i64 index = -1;
  const NTFSRun* cur() {
    return index >= 0 ? runs->run(static_cast<u32>(index)) : nullptr;
  }
  u64 getFileOffset() override { return cur() ? cur()->vcn * cs : ~0ull; }
  // A sparse run has no place on disk and reports 0, so a caller must ask isSparse before using
  // the offset.
  u64 getDiskOffset() override { return cur() ? (cur()->sparse ? 0 : cur()->lcn * cs) : ~0ull; }
  u64 getLength() override { return cur() ? cur()->length * cs : ~0ull; }
  bool isSparse() override { return cur() ? cur()->sparse : false; }
  // Kind 0 stops at allocated runs, 1 at sparse ones and 2 at both; another value matches nothing
  // and runs to the end.
  bool next(u32 kind) override {
    while (true) {
      ++index;
      // Past the last run the index is pinned to the count, so repeated calls keep returning false
      // without moving it further.
      if (!cur()) {
        index = runs->count();
        return false;
      }
      if (kind == 2 || (kind == 0 && !cur()->sparse) || (kind == 1 && cur()->sparse)) return true;
    }
  }
  void reset() override { index = -1; }
};

// The $STANDARD_INFORMATION value with the four times set to now.
std::vector<u8> newStdInfo(u32 flags) {
  // 72 bytes is the longer form of the value, with room for the security id at 0x34 that create
  // fills in.
  std::vector<u8> v(72, 0);
  u64 now = ntfsNow();
  // Offsets 0, 8, 16 and 24 get the same instant, so a new item's four times are equal.
  for (u32 o = 0; o < 32; o += 8) le::put64(&v[o], now);
  le::put32(&v[kSiFlags], flags);
  return v;
}

// A $FILE_NAME value for a name under a parent.
std::vector<u8> newFileName(const Name16& name, u64 parentRef, const u8* si, u64 alloc, u64 real,
                            u32 flags) {
  // 0x42 fixed bytes plus two per UTF-16 unit: a name of 5 units gives 66 + 10 = 76 bytes. The
  // caller must supply at least 32 readable bytes in si.
  std::vector<u8> v(kFnName + 2 * name.size(), 0);
  le::put64(&v[kFnParent], parentRef);
  // The four times have the same order in both values, so one copy moves offsets 0x00 to 0x1F of
  // $STANDARD_INFORMATION to 0x08 to 0x27 here.
  std::memcpy(&v[kFnCreation], si, 32);
  le::put64(&v[kFnAllocSize], alloc);
  le::put64(&v[kFnRealSize], real);
  le::put32(&v[kFnFlags], flags);
  v[kFnNameLength] = static_cast<u8>(name.size());
  // 0 is the POSIX name space: the name stands alone without a DOS twin, so unlinkName has no
  // second name to look for.
  v[kFnNameSpace] = 0;
  for (size_t i = 0; i < name.size(); ++i) le::put16(&v[kFnName + 2 * i], name[i]);
  return v;
}
}  // namespace

// ---- NTFSFileSysImpl ----

Ref<NTFSFileSysImpl> NTFSFileSysImpl::create(const Ref<Storage>& storage) {
  Ref<NTFSFileSysImpl> f(new (std::nothrow) NTFSFileSysImpl());
  if (!f) return nullptr;
  f->storage_ = storage;
  f->handles_ = makeRef<NTFSHandleTable>();
  if (!f->handles_) return nullptr;
  // A volume that can't be built does not make create fail; the object is returned and mount
  // reports the failure.
  f->buildVolume();
  return f;
}

NTFSFileSysImpl::~NTFSFileSysImpl() {
  if (volume_) volume_->flush();
}

// mounted_ says that the attempt was made, and volume_ says whether it succeeded, which is why
// mount tests both.
void NTFSFileSysImpl::buildVolume() {
  volume_ = NTFSVolume::create(storage_, StdIO::stdOutPrinter());
  mounted_ = true;
}

bool NTFSFileSysImpl::mount() {
  if (!mounted_) buildVolume();
  if (!mounted_ || !volume_) return false;
  return volume_->check();
}

bool NTFSFileSysImpl::isDirty() {
  if (volume_) volume_->check();
  return volume_ && volume_->dirty();
}

bool NTFSFileSysImpl::isHibernatedOrUnclean() { return volume_ && volume_->hibernatedOrUnclean(); }
Ref<String> NTFSFileSysImpl::getLabel() {
  return volume_ && volume_->getMFT() ? volume_->getMFT()->label() : nullptr;
}
u64 NTFSFileSysImpl::getSerial() { return volume_ ? volume_->serial() : 0; }

// Declares mft in the calling function and returns the given value when there is no usable volume.
// Code after it may use volume_ without a null test, so it has to stand before the first such use.
#define NTFS_MFT_OR(fail)                                         \
  Ref<MFT> mft = volume_ ? volume_->getMFT() : nullptr;           \
  if (!mft || !mft->valid()) return fail;

// Returns 0 on failure. The mode doubles as the expected kind, 1 for a folder and 2 for a file,
// while the volume mode gives a fixed handle that takes no table slot.
u32 NTFSFileSysImpl::open(const Ref<String>& pathIn, u32 mode, bool exclusive) {
  if (mode == kModeVolume) return kVolumeHandle;
  NTFS_MFT_OR(0);
  if (!pathIn) return 0;
  Ref<String> path = pathIn;
  // One trailing slash is dropped, so "/a/" is walked as "/a"; the length test keeps "/" itself
  // whole.
  if (path->length() > 1 && path->charAt(path->length() - 1) == '/')
    path = path->substring(0, path->length() - 1);
  // A doubled leading slash is reduced to one: "//a/b" becomes "/a/b".
  if (path && path->length() > 1 && path->charAt(1) == '/') path = path->substring(1);
  if (!path) return 0;
  NTFSHandleEntry n;
  // No walk leads to the root, so its entry is filled in by hand with itself as parent. It is
  // opened shared, by count.
  if (path->length() <= 1) {
    n.kind = 1;
    n.name = S("/");
    n.path = S("/");
    n.record = kRecRoot;
    n.parent = kRecRoot;
    NTFSHandleEntry* e = handles_->insert(n);
    if (!e) return 0;
    ++e->openCount;
    return e->handle;
  }
  if (path->charAt(0) != '/') return 0;
  u32 cur = kRecRoot, parent = kRecRoot;
  NTFSEntryInfo found;
  u32 pos = 1;
  // Each round resolves one component. For "/a/b" the first takes "a" from positions 1 to 2 and
  // the second takes "b" from 3 to the end, with the record found becoming the next folder to
  // search.
  for (u32 guard = 0; pos <= path->length() && guard < 4096; ++guard) {
    u32 slash = path->indexOf('/', pos);
    u32 end = slash == 0xFFFFFFFFu ? path->length() : slash;
    // An empty component, as in "/a//b", fails the open.
    if (end == pos) return 0;
    Name16 comp;
    if (!textToName16(path->substring(pos, end - pos), comp)) return 0;
    Ref<MFTRecord> dir = MFTRecord::load(mft, cur);
    if (!dir || !dir->inUse() || !dir->isDirectory()) return 0;
    Ref<NTFSIndex> idx = NTFSIndex::create(dir);
    if (!idx || !idx->find(comp, found)) return 0;
    // parent trails cur by one step, so at the end it is the folder holding the item, which stat
    // and rename search later.
    parent = cur;
    cur = found.record();
    if (slash == 0xFFFFFFFFu) break;
    pos = slash + 1;
  }
  u32 kind = (found.fileFlags() & kFileFlagDirectory) ? 1 : 2;
  if (kind != mode) return 0;
  // The entry must lead to the record it names (sequence numbers match).
  Ref<MFTRecord> item = MFTRecord::load(mft, cur);
  if (!item || !item->inUse() || item->sequence() != static_cast<u16>(found.fileRef >> 48))
    return 0;
  n.kind = kind;
  n.name = found.text;
  // The path is stored as the caller gave it. "/a" and "/a/" thus differ as paths, but insert
  // still brings them together through the record number.
  n.path = pathIn;
  n.realSize = found.realSize();
  n.parent = parent;
  n.record = cur;
  NTFSHandleEntry* e = handles_->insert(n);
  if (!e) return 0;
  // Folders are opened shared even when exclusive is asked for.
  if (kind == 1) {
    ++e->openCount;
  } else if (exclusive) {
    // An exclusive open needs a file nobody has open, and below, a shared one needs a file not
    // held exclusively. On refusal the slot keeps the state of the earlier open.
    if (e->openCount != 0 || e->exclusive) return 0;
    e->exclusive = true;
  } else {
    if (e->exclusive) return 0;
    ++e->openCount;
  }
  return e->handle;
}

u32 NTFSFileSysImpl::getType(u32 handle) {
  if (handle == kVolumeHandle) return kModeVolume;
  NTFSHandleEntry* e = handles_->get(handle);
  return e ? e->kind : 0;
}

bool NTFSFileSysImpl::flush(u32 handle) {
  if (handle != kVolumeHandle || !volume_) return false;
  return volume_->flush();
}

u64 NTFSFileSysImpl::getVolumeSize(u32 handle) {
  if (handle != kVolumeHandle || !volume_) return 0;
  return volume_->totalClusters() * volume_->clusterSize();
}

namespace {
// Brings the index entries of an item in all its parents up to its current times and sizes.
bool updateParents(const Ref<MFT>& mft, u32 record) {
  // Works from the record as it now stands, so the caller must have written it first. Each
  // $FILE_NAME is copied, patched and used as the key for its own parent's index; the attributes
  // in the item stay as they are.
  Ref<MFTRecord> item = MFTRecord::load(mft, record);
  if (!item) return false;
  Ref<NTFSAttribute> si = item->attribute(kStandardInformation);
  // Folders have no $DATA to measure, so their keys keep the sizes already in $FILE_NAME.
  Ref<NTFSAttribute> data = item->isDirectory() ? nullptr : item->fullAttribute(kData, &noName);
  bool ok = true;
  for (u32 i = 0;; ++i) {
    Ref<NTFSAttribute> fn = item->attribute(kFileName, i);
    if (!fn) break;
    if (!fn->resident() || fn->valueLength() < kFnName) continue;
    std::vector<u8> key(fn->value(), fn->value() + fn->valueLength());
    // Without a usable $STANDARD_INFORMATION the key keeps the times of $FILE_NAME.
    if (si && si->resident() && si->valueLength() >= 48) {
      std::memcpy(&key[kFnCreation], si->value(), 32);
    }
    if (data) {
      le::put64(&key[kFnAllocSize], data->allocatedSize());
      le::put64(&key[kFnRealSize], data->dataSize());
    }
    u32 nl = key[kFnNameLength];
    // The name must lie inside the value before it is read: 10 units need 66 + 20 = 86 bytes.
    if (kFnName + 2 * nl > key.size()) continue;
    Name16 name = readName16(&key[kFnName], nl);
    Ref<MFTRecord> parent = MFTRecord::load(mft, static_cast<u32>(le::get64(&key[0]) &
                                                                  0xFFFFFFFFull));
    Ref<NTFSIndex> idx = parent ? NTFSIndex::create(parent) : nullptr;
    // One failed parent does not stop the loop; the others are still brought up to date and the
    // failure is returned at the end.
    if (!idx || !idx->update(name, item->reference(), key.data())) ok = false;
  }
  return ok;
}
}  // namespace

// Index entries are brought up to date here rather than on each write, so that many small writes
// cost one update per parent. A shared handle does this on any close, not just the last.
void NTFSFileSysImpl::close(u32 handle) {
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e) return;
  Ref<MFT> mft = volume_ ? volume_->getMFT() : nullptr;
  if (e->modified && mft && volume_->writable()) {
    if (updateParents(mft, e->record)) ++handles_->epoch;
    e->modified = false;
  }
  // The slot may still be open through another count; that user's next getEntryCount reads the
  // folder again.
  e->listing.clear();
  e->listingEpoch = ~0ull;
  if (e->exclusive) {
    e->exclusive = false;
  } else if (e->openCount > 0) {
    --e->openCount;
  }
  e->stamp = handles_->clock++;
}

// Returns 0 on success, 0xFFFFFFFF for a stale handle and 64 for other failures. The first byte of
// value decides: nonzero sets the flag, zero clears it.
u32 NTFSFileSysImpl::setAttribute(u32 handle, const Ref<String>& name, const void* value, u32) {
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e) return 0xFFFFFFFFu;
  NTFS_MFT_OR(64);
  if (!name || !value || !volume_->writable()) return 64;
  u32 flag = name->equals("system") ? 0x4 : name->equals("hidden") ? 0x2 : 0;
  if (!flag) return 64;
  Ref<MFTRecord> rec = MFTRecord::load(mft, e->record);
  Ref<NTFSAttribute> si = rec ? rec->attribute(kStandardInformation) : nullptr;
  // 0x24 is the end of the four-byte flags field at 0x20.
  if (!si || !si->resident() || si->valueLength() < 0x24) return 64;
  u32 f = le::get32(si->value() + kSiFlags);
  f = *static_cast<const u8*>(value) ? (f | flag) : (f & ~flag);
  le::put32(si->value() + kSiFlags, f);
  // The edit is made in the attribute object, so it must be put back into the record, and the
  // record written, before it counts.
  if (!rec->putAttribute(*si) || !rec->write()) return 64;
  return 0;
}

u32 NTFSFileSysImpl::read(u32 handle, IoBuffer buffer, u64 position, u32 length) {
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e || e->kind != 2 || buffer.kind != 1 || !buffer.data) return 0;
  NTFS_MFT_OR(0);
  // The record is loaded on each call, so a read sees what earlier writes and resizes through this
  // or another handle have stored.
  Ref<MFTRecord> rec = MFTRecord::load(mft, e->record);
  Ref<NTFSAttribute> data = rec ? rec->fullAttribute(kData, &noName) : nullptr;
  if (!data) return 0;
  return data->read(position, length, static_cast<u8*>(buffer.data) + buffer.offset);
}

u32 NTFSFileSysImpl::write(u32 handle, IoBuffer buffer, u64 position, u32 length) {
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e || e->kind != 2 || buffer.kind != 1 || !buffer.data) return 0;
  NTFS_MFT_OR(0);
  if (!volume_->writable()) return 0;
  Ref<MFTRecord> rec = MFTRecord::load(mft, e->record);
  // A record with an attribute list is refused for writing, though read and getSize accept one.
  if (!rec || rec->hasAttrList()) return 0;
  Ref<NTFSAttribute> data = rec->attribute(kData, 0, &noName);
  Ref<NTFSAttribute> si = rec->attribute(kStandardInformation);
  if (!data || !si || !si->resident() || si->valueLength() < 0x20) return 0;
  const u8* src = static_cast<const u8*>(buffer.data) + buffer.offset;
  // The run list of a compressed file has to fit back into this record, so writeCompressed is told
  // how many bytes are free.
  u32 room = rec->freeSpace();
  u32 n = data->compressed() ? data->writeCompressed(position, length, src, room)
                             : data->write(position, length, src);
  u64 now = ntfsNow();
  le::put64(si->value() + kSiModification, now);
  le::put64(si->value() + kSiMftChange, now);
  le::put64(si->value() + kSiAccess, now);
  // $DATA goes back first, as its form or run list may have changed, then the times, and one write
  // stores both. Any failure reports 0 bytes, even if content had already been written.
  if (!rec->putAttribute(*data) || !rec->putAttribute(*si) || !rec->write()) return 0;
  e->modified = true;
  return n;
}

u64 NTFSFileSysImpl::getSize(u32 handle) {
  // For the volume this is the space in use; getVolumeSize gives the whole.
  if (handle == kVolumeHandle) return volume_ ? volume_->usedClusters() * volume_->clusterSize() : 0;
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e) return 0;
  if (e->kind != 2) return e->realSize;
  NTFS_MFT_OR(0);
  Ref<MFTRecord> rec = MFTRecord::load(mft, e->record);
  Ref<NTFSAttribute> data = rec ? rec->fullAttribute(kData, &noName) : nullptr;
  return data ? data->dataSize() : 0;
}

u64 NTFSFileSysImpl::setSize(u32 handle, u64 size) {
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e || e->kind != 2) return 0;
  NTFS_MFT_OR(0);
  if (!volume_->writable()) return 0;
  Ref<MFTRecord> rec = MFTRecord::load(mft, e->record);
  if (!rec || rec->hasAttrList()) return 0;
  Ref<NTFSAttribute> data = rec->attribute(kData, 0, &noName);
  if (!data) return 0;
  u64 old = data->dataSize();
  bool wasResident = data->resident();
  // Remembered for the undo below; resident data holds no clusters and counts as 0.
  u64 oldClusters = wasResident ? 0 : data->runList()->totalClusters();
  u64 got = data->setLength(size, false);
  if (!rec->putAttribute(*data)) {
    // No room in the record: move resident data out of it and try once more. A run list that
    // no longer fits gives back what it just took; the record on the volume still holds the old.
    bool ok = data->resident() && data->makeNonResident() && rec->putAttribute(*data);
    if (!ok) {
      // Growing a file from 10 to 15 clusters and failing cuts the run list back to 10, which
      // releases the 5 new ones. Data that was resident before goes back to 0.
      if (!data->resident()) data->runList()->setLength(wasResident ? 0 : oldClusters, false);
      StdIO::stdOutPrinter()
          ->print("Resizing the Data-Region failed, tried to make Data non-Resident failed");
      return 0;
    }
  }
  if (!rec->write()) {
    StdIO::stdOutPrinter()->print("Could not Write rec to disk!!");
    return 0;
  }
  // An unchanged length leaves modified alone, so close has no parents to update on its account.
  if (got != old) e->modified = true;
  return got;
}

// The order is record, attributes, write, then index entry, so a name becomes visible once it has
// a complete record behind it.
bool NTFSFileSysImpl::create(u32 dirHandle, const Ref<String>& name, u32 kind) {
  Name16 nm;
  if (!validName(name, nm) || (kind != 1 && kind != 2)) return false;
  NTFSHandleEntry* d = handles_->get(dirHandle);
  if (!d || d->kind != 1) return false;
  NTFS_MFT_OR(false);
  if (!volume_->writable()) return false;
  const NTFSContext& ctx = mft->context();
  Ref<MFTRecord> dir = MFTRecord::load(mft, d->record);
  if (!dir || !dir->isDirectory()) return false;
  Ref<NTFSIndex> idx = NTFSIndex::create(dir);
  NTFSEntryInfo found;
  // The search ignores case, so "Readme" can't be created beside "README".
  if (!idx || idx->find(nm, found)) return false;
  // 3 is in use plus directory, 1 is in use alone.
  Ref<MFTRecord> item = MFTRecord::createNew(mft, kind == 1 ? 3 : 1);
  if (!item) return false;
  std::vector<u8> si = newStdInfo(0);
  // The new item takes its folder's security id, which refers to a descriptor in $Secure.
  // (A folder without one, like the root of a fresh mkntfs volume, passes nothing on.)
  Ref<NTFSAttribute> dirSi = dir->attribute(kStandardInformation);
  if (dirSi && dirSi->resident() && dirSi->valueLength() >= 72)
    std::memcpy(&si[0x34], dirSi->value() + 0x34, 4);
  u32 fnFlags = kind == 1 ? kFileFlagDirectory : 0;
  std::vector<u8> fn = newFileName(nm, dir->reference(), si.data(), 0, 0, fnFlags);
  Ref<NTFSAttribute> siA =
      NTFSAttribute::createResident(kStandardInformation, noName, si.data(), 72, ctx);
  Ref<NTFSAttribute> fnA = NTFSAttribute::createResident(kFileName, noName, fn.data(),
                                                         static_cast<u32>(fn.size()), ctx);
  // A folder starts with an empty index root, a file with empty resident $DATA that takes no
  // clusters.
  Ref<NTFSAttribute> body = kind == 1 ? NTFSIndex::newRoot(ctx)
                                      : NTFSAttribute::createResident(kData, noName, nullptr, 0, ctx);
  bool ok = siA && fnA && body && item->putAttribute(*siA) && item->putAttribute(*fnA) &&
            item->putAttribute(*body);
  if (ok) {
    item->setLinkCount(1);
    ok = item->write();
  }
  NTFSEntryInfo ne;
  ne.name = nm;
  ne.fileRef = item->reference();
  // The index key is the same bytes as the item's $FILE_NAME, so the two agree from the start.
  ne.key = fn;
  // The index entry goes in after the record is sound; a failed insert frees the record again.
  if (ok) ok = idx->insert(ne);
  if (!ok) {
    mft->freeRecord(item->number());
    return false;
  }
  ++handles_->epoch;
  return true;
}

namespace {
// Releases every cluster of a record's non-resident attributes.
bool releaseRecordClusters(const Ref<MFTRecord>& rec) {
  // Walks the raw record from attribute to attribute by length until the end mark. The attributes
  // themselves stay in place, because the caller frees the whole record next. It covers this
  // record alone, which is enough as remove refuses items with an attribute list.
  bool ok = true;
  for (u32 p = rec->attrOffset(); le::get32(rec->data() + p) != kEnd;
       p += le::get32(rec->data() + p + kAttrLength)) {
    if (rec->data()[p + kAttrNonResident] == 0) continue;
    // The second argument is what remains of the record from p, the most an attribute starting
    // there can occupy.
    Ref<NTFSAttribute> a = NTFSAttribute::create(rec->data() + p, rec->mft()->context().recordSize - p,
                                                 rec->mft()->context());
    if (!a) {
      ok = false;
      continue;
    }
    a->runList()->setLength(0, false);
  }
  return ok;
}

// Removes the item's $FILE_NAMEs under a parent that match the name (and its DOS twin).
u32 dropNames(const Ref<MFTRecord>& item, u32 parent, const Name16& name, const u16* upcase,
              bool& hadWin32) {
  u32 dropped = 0;
  // i advances just when nothing was removed: taking out name 1 of 0, 1, 2 turns the old 2 into
  // the new 1, which would otherwise be skipped.
  for (u32 i = 0;;) {
    u32 off = item->find(kFileName, i);
    // Offset 0 is the record header, so it can stand for "no such attribute".
    if (off == 0) break;
    const u8* a = item->data() + off;
    const u8* v = a + le::get16(a + kAttrValueOffset);
    u32 vl = le::get32(a + kAttrValueLength);
    bool match = false;
    if (a[kAttrNonResident] == 0 && vl >= kFnName &&
        (le::get64(v) & 0xFFFFFFFFFFFFull) == parent) {
      Name16 n = readName16(v + kFnName, v[kFnNameLength]);
      if (kFnName + 2u * v[kFnNameLength] <= vl && namesEqualIgnoreCase(n, name, upcase)) {
        match = true;
        // Name space 1 means the DOS name is stored as a separate $FILE_NAME, which the caller
        // must remove too. Name space 3 holds both in one and needs nothing more.
        if (v[kFnNameSpace] == 1) hadWin32 = true;
      }
    }
    if (match) {
      item->removeAttribute(off);
      ++dropped;
    } else {
      ++i;
    }
  }
  return dropped;
}

// Removes the DOS names of an item under a parent (their index entries too).
bool dropDosNames(const Ref<MFTRecord>& item, const Ref<NTFSIndex>& idx, u32 parent, u32& dropped) {
  bool ok = true;
  for (u32 i = 0;;) {
    u32 off = item->find(kFileName, i);
    if (off == 0) break;
    const u8* a = item->data() + off;
    const u8* v = a + le::get16(a + kAttrValueOffset);
    if (a[kAttrNonResident] == 0 && le::get32(a + kAttrValueLength) >= kFnName &&
        v[kFnNameSpace] == 2 && (le::get64(v) & 0xFFFFFFFFFFFFull) == parent) {
      // The name is read and its index entry removed before the attribute goes, because v points
      // into the record that removeAttribute changes.
      Name16 n = readName16(v + kFnName, v[kFnNameLength]);
      ok = idx->remove(n, item->reference()) && ok;
      item->removeAttribute(off);
      ++dropped;
    } else {
      ++i;
    }
  }
  return ok;
}

// Takes a name of an item out of a directory: the index entry and the item's $FILE_NAME.
bool unlinkName(const Ref<MFT>& mft, const Ref<MFTRecord>& dir, const Ref<MFTRecord>& item,
                const Name16& name, u32& linksLeft) {
  // The index entry goes first; if that fails the item is untouched. Changes to the item are made
  // in memory, and the caller has to write it.
  Ref<NTFSIndex> idx = NTFSIndex::create(dir);
  if (!idx || !idx->remove(name, item->reference())) return false;
  bool win32 = false;
  u32 dropped = dropNames(item, dir->number(), name, mft->context().upcase, win32);
  bool ok = true;
  if (win32) {
    // The first removal may have changed the folder's record, so it is loaded again before a
    // second index works on it.
    Ref<MFTRecord> fresh = MFTRecord::load(mft, dir->number());
    Ref<NTFSIndex> idx2 = fresh ? NTFSIndex::create(fresh) : nullptr;
    ok = idx2 && dropDosNames(item, idx2, dir->number(), dropped);
  }
  u16 links = item->linkCount();
  // A Win32 and DOS pair with a link count of 2 drops 2 and leaves 0. The comparison keeps a count
  // that was too low from wrapping.
  links = links > dropped ? static_cast<u16>(links - dropped) : 0;
  // With no $FILE_NAME left nothing can reach the item, whatever the stored count said.
  if (item->find(kFileName) == 0) links = 0;
  item->setLinkCount(links);
  linksLeft = links;
  return ok;
}
}  // namespace

bool NTFSFileSysImpl::remove(u32 dirHandle, const Ref<String>& name) {
  NTFSHandleEntry* d = handles_->get(dirHandle);
  Name16 nm;
  if (!d || d->kind != 1 || !name || name->length() == 0 || !textToName16(name, nm)) return false;
  NTFS_MFT_OR(false);
  if (!volume_->writable()) return false;
  Ref<MFTRecord> dir = MFTRecord::load(mft, d->record);
  Ref<NTFSIndex> idx = dir ? NTFSIndex::create(dir) : nullptr;
  NTFSEntryInfo found;
  if (!idx || !idx->find(nm, found)) return false;
  u32 rec = found.record();
  // Records below 24 belong to the file system. An open item is refused because its slot holds the
  // record number, which could be given to another file once freed.
  if (rec < kRecFirstUser || handles_->byRecord(rec)) return false;
  Ref<MFTRecord> item = MFTRecord::load(mft, rec);
  // An entry whose sequence number is not the record's names an older file of that record.
  if (!item || !item->inUse() || item->hasAttrList() ||
      item->sequence() != static_cast<u16>(found.fileRef >> 48))
    return false;
  if (item->isDirectory()) {
    // A folder goes only when empty: its children would be left without a parent.
    Ref<NTFSIndex> sub = NTFSIndex::create(item);
    std::vector<NTFSEntryInfo> kids;
    if (!sub || !sub->entries(kids) || !kids.empty()) return false;
  }
  u32 links = 0;
  // Passes the name as stored in the index, not the caller's spelling of it.
  bool ok = unlinkName(mft, dir, item, found.name, links);
  // With the last name gone, the clusters are released while the record still lists them, then the
  // record is written and freed. Each call stands before "&& ok", so a failed step does not skip
  // the later ones.
  if (links == 0) {
    ok = releaseRecordClusters(item) && ok;
    ok = item->write() && ok;
    ok = mft->freeRecord(rec) && ok;
  } else {
    ok = item->write() && ok;
  }
  // Advanced on failure too, since part of the removal may already be on the volume.
  ++handles_->epoch;
  return ok;
}

// Opens nothing: it returns the handle of an item that is already open, and 0 both when the name
// is missing and when the item is closed.
u32 NTFSFileSysImpl::lookup(u32 dirHandle, const Ref<String>& name) {
  NTFSHandleEntry* d = handles_->get(dirHandle);
  Name16 nm;
  if (!d || !name || name->length() == 0 || !textToName16(name, nm)) return 0;
  NTFS_MFT_OR(0);
  Ref<MFTRecord> dir = MFTRecord::load(mft, d->record);
  Ref<NTFSIndex> idx = dir ? NTFSIndex::create(dir) : nullptr;
  NTFSEntryInfo found;
  if (!idx || !idx->find(nm, found)) return 0;
  NTFSHandleEntry* e = handles_->byRecord(found.record());
  return e ? e->handle : 0;
}

bool NTFSFileSysImpl::rename(u32 targetDirHandle, const Ref<String>& newName, u32 itemHandle) {
  NTFSHandleEntry* t = handles_->get(targetDirHandle);
  NTFSHandleEntry* it = handles_->get(itemHandle);
  Name16 nm, oldName;
  if (!t || !it || t->kind != 1 || !validName(newName, nm)) return false;
  if (it->record < kRecFirstUser || !textToName16(it->name, oldName)) return false;
  NTFS_MFT_OR(false);
  if (!volume_->writable()) return false;
  const NTFSContext& ctx = mft->context();
  u32 itemRec = it->record, oldParent = it->parent, target = t->record;
  Ref<MFTRecord> item = MFTRecord::load(mft, itemRec);
  if (!item || item->hasAttrList()) return false;
  // A folder never moves into its own subtree.
  if (item->isDirectory()) {
    // Climbs from the target to the root through the first $FILE_NAME of each folder. Moving /a
    // into /a/b starts at b, reaches a, which is the item, and refuses. The guard ends the climb
    // when damaged parent links form a loop.
    u32 cur = target;
    for (u32 guard = 0; cur != kRecRoot; ++guard) {
      if (cur == itemRec || guard > 1024) return false;
      Ref<MFTRecord> r = MFTRecord::load(mft, cur);
      Ref<NTFSAttribute> fn = r ? r->attribute(kFileName) : nullptr;
      if (!fn || !fn->resident() || fn->valueLength() < 8) return false;
      cur = static_cast<u32>(le::get64(fn->value()) & 0xFFFFFFFFull);
    }
  }
  Ref<MFTRecord> tdir = MFTRecord::load(mft, target);
  Ref<NTFSIndex> tidx = tdir ? NTFSIndex::create(tdir) : nullptr;
  NTFSEntryInfo found;
  if (!tidx) return false;
  // True for a change such as "readme" to "README" in one folder. The search below then finds the
  // item itself, which is no conflict.
  bool sameSlot = target == oldParent && namesEqualIgnoreCase(nm, oldName, ctx.upcase);
  if (tidx->find(nm, found) && !(sameSlot && found.record() == itemRec)) return false;
  // Out of the old place first when only the case changes, else into the new place first.
  Ref<NTFSAttribute> si = item->attribute(kStandardInformation);
  Ref<NTFSAttribute> data = item->isDirectory() ? nullptr : item->attribute(kData, 0, &noName);
  // newFileName copies the first 32 bytes of this value, so its length is checked beforehand.
  if (!si || !si->resident() || si->valueLength() < 48) return false;
  u32 flags = item->isDirectory() ? kFileFlagDirectory : 0;
  std::vector<u8> fn = newFileName(nm, tdir->reference(), si->value(),
                                   data ? data->allocatedSize() : 0, data ? data->dataSize() : 0,
                                   flags);
  Ref<NTFSAttribute> fnA =
      NTFSAttribute::createResident(kFileName, noName, fn.data(), static_cast<u32>(fn.size()), ctx);
  if (!fnA) return false;
  // Loads the folder and the item anew, as linkNew may have rewritten both since the copies above
  // were read.
  auto unlinkOld = [&]() -> bool {
    Ref<MFTRecord> odir = MFTRecord::load(mft, oldParent);
    Ref<MFTRecord> fresh = MFTRecord::load(mft, itemRec);
    if (!odir || !fresh) return false;
    u32 links = 0;
    bool ok = unlinkName(mft, odir, fresh, oldName, links);
    return fresh->write() && ok;
  };
  // The item gets its new $FILE_NAME and a higher link count before the index entry is inserted.
  // In a move the count goes from 1 to 2 and back to 1; in a case change it goes from 1 to 0 and
  // back, and the record is not freed in between.
  auto linkNew = [&]() -> bool {
    Ref<MFTRecord> fresh = MFTRecord::load(mft, itemRec);
    Ref<MFTRecord> td = MFTRecord::load(mft, target);
    Ref<NTFSIndex> ti = td ? NTFSIndex::create(td) : nullptr;
    if (!fresh || !ti || !fresh->putAttribute(*fnA)) return false;
    fresh->setLinkCount(static_cast<u16>(fresh->linkCount() + 1));
    if (!fresh->write()) return false;
    NTFSEntryInfo ne;
    ne.name = nm;
    ne.fileRef = fresh->reference();
    ne.key = fn;
    return ti->insert(ne);
  };
  // Names compare ignoring case, so in a case change removing the old name second would take the
  // new one with it. In a move, adding first keeps the item reachable if the second step fails.
  bool ok = sameSlot ? (unlinkOld() && linkNew()) : (linkNew() && unlinkOld());
  ++handles_->epoch;
  if (ok) {
    // stat and a later rename look the item up by this name and parent, so both must follow the
    // move.
    it->name = newName;
    it->parent = target;
  }
  return ok;
}

// Also fills the snapshot that getEntry indexes. An empty folder and a failed read both give 0.
u64 NTFSFileSysImpl::getEntryCount(u32 dirHandle) {
  NTFSHandleEntry* d = handles_->get(dirHandle);
  if (!d || d->kind != 1) return 0;
  NTFS_MFT_OR(0);
  if (d->listingEpoch != handles_->epoch) {
    d->listing.clear();
    Ref<MFTRecord> dir = MFTRecord::load(mft, d->record);
    Ref<NTFSIndex> idx = dir ? NTFSIndex::create(dir) : nullptr;
    std::vector<NTFSEntryInfo> all;
    if (!idx || !idx->entries(all)) return 0;
    for (NTFSEntryInfo& e : all) {
      // Leaves out the file system's own records, and DOS names so that an item with a Win32 and
      // DOS pair is listed once.
      if (e.record() >= kRecFirstUser && e.nameSpace != 2) d->listing.push_back(std::move(e));
    }
    // Recorded after a complete read, so a failed one is tried again on the next call.
    d->listingEpoch = handles_->epoch;
  }
  return d->listing.size();
}

Ref<NTFSDirEntry> NTFSFileSysImpl::getEntry(u32 dirHandle, u64 index) {
  // The count may refresh the snapshot first, so an index can mean another entry after a change to
  // any folder. An index below the count also proves the handle is open, which is why the next
  // line needs no null test.
  if (index >= getEntryCount(dirHandle)) return nullptr;
  NTFSHandleEntry* d = handles_->get(dirHandle);
  const NTFSEntryInfo& e = d->listing[index];
  return makeDirEntry(e, e.realSize());
}

Ref<NTFSDirEntry> NTFSFileSysImpl::stat(u32 handle) {
  NTFSHandleEntry* e = handles_->get(handle);
  if (!e) return nullptr;
  NTFS_MFT_OR(nullptr);
  NTFSEntryInfo info;
  Name16 nm;
  // The root is described by a blank key with just the directory flag set, so its times and size
  // read 0.
  if (e->record == kRecRoot) {
    info.text = S("/");
    info.key.assign(kFnName, 0);
    le::put32(&info.key[kFnFlags], kFileFlagDirectory);
  } else {
    Ref<MFTRecord> dir = MFTRecord::load(mft, e->parent);
    Ref<NTFSIndex> idx = dir ? NTFSIndex::create(dir) : nullptr;
    if (!idx || !textToName16(e->name, nm) || !idx->find(nm, info)) return nullptr;
  }
  // A file reports its current $DATA size, as its index entry may lag behind until close.
  return makeDirEntry(info, e->kind == 2 ? getSize(handle) : info.realSize());
}

Ref<NTFSExtentIterator> NTFSFileSysImpl::getExtents(u32 fileHandle) {
  NTFSHandleEntry* e = handles_->get(fileHandle);
  if (!e || e->kind != 2) return nullptr;
  NTFS_MFT_OR(nullptr);
  Ref<MFTRecord> rec = MFTRecord::load(mft, e->record);
  Ref<NTFSAttribute> data = rec ? rec->fullAttribute(kData, &noName) : nullptr;
  // Resident data lies inside the record and has no clusters to list, so it gives null just as a
  // failure does.
  if (!data || data->resident()) return nullptr;
  Ref<ExtentIteratorImpl> it = makeRef<ExtentIteratorImpl>();
  if (!it) return nullptr;
  // The iterator holds its own reference to the run list and stays usable after the attribute and
  // the record loaded here are gone.
  it->runs = data->runList();
  it->cs = mft->context().clusterSize;
  return Ref<NTFSExtentIterator>(it);
}
