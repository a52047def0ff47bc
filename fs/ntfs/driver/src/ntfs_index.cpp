// The "$I30" directory index as an incremental B-tree (see ntfs_internal.h).
//
// Nodes are parsed into entry lists when an operation first reaches them and serialised again
// only when it changed them. Every block an insert or a remove enters keeps room for one more
// entry of the longest name with a child pointer (kMaxEntryBytes): a child with less is split
// before the descent goes on, its median raised into the parent. A root that has no room for a
// raised median is pushed down into a block of its own (or, when it holds no entry but the last,
// the child is split in place), so that the tree always grows at the top. A remove puts the
// in-order predecessor in the place of an entry with a child; a leaf that empties is released,
// the separator that led to it leaves the parent and is inserted again, and a parent left
// without entries takes over its one remaining child.
#include <algorithm>
#include <cstring>

#include "ntfs_internal.h"

using namespace ntfs;

namespace {
u32 round8(u64 v) { return static_cast<u32>((v + 7) & ~7ull); }
const Name16& i30() {
  static const Name16 n = {'$', 'I', '3', '0'};
  return n;
}
constexpr u32 kMaxDepth = 32;
constexpr u32 kRootHead = 0x10;   // $INDEX_ROOT head before the node header
constexpr u32 kNodeHead = 0x10;   // node header
constexpr u32 kBlockNode = 0x18;  // node header offset in an INDX block
constexpr u64 kNone = ~0ull;
// The longest key: a $FILE_NAME of 255 units.
constexpr u32 kMaxKey = kFnName + 2 * 255;
static_assert(16 + kMaxKey + 8 <= NTFSIndex::kMaxEntryBytes);

u32 entryLength(const NTFSEntryInfo& e, bool child) {
  return round8(16 + e.key.size()) + (child ? 8 : 0);
}
u32 endLength(bool child) { return child ? 24 : 16; }
u32 record48(u64 ref) { return static_cast<u32>(ref & 0xFFFFFFFFFFFFull); }

// Case-insensitive order alone (lookups): names equal but for case compare equal.
i32 compareIgnoringCase(const Name16& a, const Name16& b, const u16* upcase) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    u16 x = upcase ? upcase[a[i]] : a[i];
    u16 y = upcase ? upcase[b[i]] : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// The entries of a node, children as VCNs, then its last entry.
void putEntries(std::vector<u8>& out, const std::vector<NTFSEntryInfo>& entries, bool kids,
                u64 endChild) {
  for (const NTFSEntryInfo& e : entries) {
    u32 len = entryLength(e, kids);
    size_t at = out.size();
    out.resize(at + len, 0);
    le::put64(&out[at], e.fileRef);
    le::put16(&out[at + 8], static_cast<u16>(len));
    le::put16(&out[at + 10], static_cast<u16>(e.key.size()));
    le::put16(&out[at + 12], kids ? kEntryHasChild : 0);
    std::memcpy(&out[at + 16], e.key.data(), e.key.size());
    if (kids) le::put64(&out[at + len - 8], e.child);
  }
  size_t at = out.size();
  out.resize(at + endLength(kids), 0);
  le::put16(&out[at + 8], static_cast<u16>(endLength(kids)));
  le::put16(&out[at + 12], static_cast<u16>(kEntryLast | (kids ? kEntryHasChild : 0)));
  if (kids) le::put64(&out[at + 16], endChild);
}

// Whether a block laid out afresh holds what the block as read holds, up to the end of its
// index (bytes beyond it mean nothing). The update-sequence array is left out: the block as
// read keeps the saved ends of its strides there, a fresh layout does not.
bool sameBlock(const std::vector<u8>& fresh, const std::vector<u8>& read, u32 used) {
  if (fresh.size() != read.size() || used > fresh.size() || used < 0x20) return false;
  if (le::get32(&read[0x18 + 4]) != le::get32(&fresh[0x18 + 4])) return false;
  u32 off = 0, len = 0;
  updateSequenceArea(read.data(), static_cast<u32>(read.size()), &off, &len);
  if (off + len > used) return false;
  return std::memcmp(fresh.data(), read.data(), off) == 0 &&
         std::memcmp(fresh.data() + off + len, read.data() + off + len, used - off - len) == 0;
}
}  // namespace

Ref<NTFSAttribute> NTFSIndex::newRoot(const NTFSContext& ctx) {
  u8 v[48] = {};
  le::put32(v + 0, kFileName);
  le::put32(v + 4, 1);
  le::put32(v + 8, 4096);
  // Blocks of 4 KiB count in clusters when a cluster is not larger, else in 512-byte units.
  v[12] = static_cast<u8>(ctx.clusterSize <= 4096 ? 4096 / ctx.clusterSize : 4096 / 512);
  le::put32(v + 16, 16);
  le::put32(v + 20, 32);
  le::put32(v + 24, 32);
  le::put16(v + 32 + 8, 16);
  le::put16(v + 32 + 12, kEntryLast);
  return NTFSAttribute::createResident(kIndexRoot, i30(), v, sizeof v, ctx);
}

Ref<NTFSIndex> NTFSIndex::create(const Ref<MFTRecord>& dir) {
  if (!dir) return nullptr;
  Ref<NTFSIndex> x = Ref<NTFSIndex>(new (std::nothrow) NTFSIndex());
  if (!x) return nullptr;
  x->dir_ = dir;
  x->ctx_ = dir->mft()->context();
  if (!x->load()) {
    ntfsNote(x->ctx_, "damaged directory index in record", dir->number());
    return nullptr;
  }
  x->justLoaded_ = true;
  return x;
}

bool NTFSIndex::load() {
  blocks_.clear();
  attrsChanged_ = recordChanged_ = false;
  root_ = dir_->fullAttribute(kIndexRoot, &i30());
  if (!root_ || !root_->resident()) return false;
  u32 vl = root_->valueLength();
  const u8* v = root_->value();
  if (vl < kRootHead + kNodeHead + 16) return false;
  if (le::get32(v) != kFileName || le::get32(v + 4) != 1) return false;
  blockSize_ = le::get32(v + 8);
  if (blockSize_ < 1024 || blockSize_ > 65536 || (blockSize_ & (blockSize_ - 1)) != 0)
    return false;
  // Index block VCNs count clusters when a block fills at least one cluster, else 512-byte units.
  u32 unit = blockSize_ >= ctx_.clusterSize ? ctx_.clusterSize : 512;
  vcnShift_ = 0;
  while ((1u << vcnShift_) < unit) ++vcnShift_;
  vcnsPerBlock_ = blockSize_ / unit;
  Ref<NTFSAttribute> a = dir_->fullAttribute(kIndexAllocation, &i30());
  Ref<NTFSAttribute> b = dir_->fullAttribute(kBitmap, &i30());
  if (a && (a->resident() || !b)) return false;
  alloc_ = a;
  bitmap_ = b ? NTFSAttrBitmap::create(b, false) : nullptr;
  rootNode_ = Node{};
  rootNode_.root = true;
  if (!parseNode(v + kRootHead, vl - kRootHead, rootNode_)) return false;
  return !rootNode_.kids || alloc_;
}

bool NTFSIndex::refresh() {
  // The first operation works on the record the index was made from, read just before.
  if (justLoaded_) {
    justLoaded_ = false;
    return true;
  }
  Ref<MFTRecord> fresh = MFTRecord::load(dir_->mft(), dir_->number());
  if (!fresh) return false;
  dir_ = fresh;
  return load();
}

bool NTFSIndex::parseNode(const u8* node, u32 nodeLen, Node& out) {
  if (nodeLen < kNodeHead) return false;
  u32 eo = le::get32(node), il = le::get32(node + 4);
  if (eo < kNodeHead || (eo & 7) != 0 || il > nodeLen || eo >= il) return false;
  out.kids = (node[12] & 1) != 0;
  out.entries.clear();
  u32 p = eo;
  while (true) {
    if (p + 16 > il) return false;
    const u8* e = node + p;
    u32 len = le::get16(e + 8), kl = le::get16(e + 10), fl = le::get16(e + 12);
    if (len < 16 || (len & 7) != 0 || len > il - p) return false;
    bool child = (fl & kEntryHasChild) != 0;
    // Every entry of an inner node has a child, no entry of a leaf has one.
    if (child != out.kids || (child && len < 24)) return false;
    u32 room = len - 16 - (child ? 8 : 0);
    if (kl > room) return false;
    u64 vcn = child ? le::get64(e + len - 8) : kNone;
    if (fl & kEntryLast) {
      out.endChild = vcn;
      return true;
    }
    if (kl < kFnName || kl > kMaxKey) return false;
    u32 nl = e[16 + kFnNameLength];
    if (kFnName + 2 * nl > kl) return false;
    NTFSEntryInfo info;
    info.child = vcn;
    info.fileRef = le::get64(e);
    info.key.assign(e + 16, e + 16 + kl);
    info.nameSpace = e[16 + kFnNameSpace];
    info.name = readName16(e + 16 + kFnName, nl);
    out.entries.push_back(std::move(info));
    p += len;
  }
}

NTFSIndex::Node* NTFSIndex::loadBlock(u64 vcn) {
  auto it = blocks_.find(vcn);
  if (it != blocks_.end()) return it->second->released ? nullptr : it->second.get();
  if (!alloc_ || vcn % vcnsPerBlock_ != 0 || vcn > (1ull << 40)) return nullptr;
  u64 at = vcnToByte(vcn);
  std::vector<u8> blk(blockSize_);
  if (at >= alloc_->dataSize() || alloc_->read(at, blockSize_, blk.data()) != blockSize_)
    return nullptr;
  ++blocksRead_;
  auto n = std::make_unique<Node>();
  if (std::memcmp(blk.data(), "INDX", 4) != 0 || !unprotectRecord(blk.data(), blockSize_) ||
      le::get64(&blk[0x10]) != vcn ||
      !parseNode(blk.data() + kBlockNode, blockSize_ - kBlockNode, *n)) {
    ntfsNote(ctx_, "damaged index block at VCN", vcn);
    return nullptr;
  }
  n->vcn = vcn;
  n->image = std::move(blk);
  Node* p = n.get();
  blocks_[vcn] = std::move(n);
  return p;
}

u64 NTFSIndex::childOf(const Node& n, size_t at) const {
  return at < n.entries.size() ? n.entries[at].child : n.endChild;
}

void NTFSIndex::setChild(Node& n, size_t at, u64 vcn) {
  if (at < n.entries.size()) n.entries[at].child = vcn;
  else n.endChild = vcn;
}

u32 NTFSIndex::nodeBytes(const Node& n) const {
  u32 bytes = endLength(n.kids);
  for (const NTFSEntryInfo& e : n.entries) bytes += entryLength(e, n.kids);
  return bytes;
}

u32 NTFSIndex::capacity(const Node& n) const {
  u32 eo = le::get32(&n.image[kBlockNode]);
  return blockSize_ - kBlockNode - eo;
}

u32 NTFSIndex::rootRoom() const {
  // The root grows only in its own record (an attribute list would have to follow it).
  return root_->holder() == dir_->number() ? dir_->freeSpace() : 0;
}

bool NTFSIndex::hasRoom(const Node& n, u32 bytes) const {
  if (n.root) return bytes <= rootRoom();
  return nodeBytes(n) + bytes <= capacity(n);
}

bool NTFSIndex::putRoot() {
  std::vector<u8> value(root_->value(), root_->value() + kRootHead);
  std::vector<u8> body;
  putEntries(body, rootNode_.entries, rootNode_.kids, rootNode_.endChild);
  value.resize(kRootHead + kNodeHead, 0);
  u32 il = kNodeHead + static_cast<u32>(body.size());
  le::put32(&value[kRootHead], kNodeHead);
  le::put32(&value[kRootHead + 4], il);
  le::put32(&value[kRootHead + 8], il);
  value[kRootHead + 12] = rootNode_.kids ? 1 : 0;
  value.insert(value.end(), body.begin(), body.end());
  rootNode_.dirty = false;
  if (value.size() == root_->valueLength() &&
      std::memcmp(value.data(), root_->value(), value.size()) == 0)
    return true;  // the root did not change
  bool other = false;
  if (!root_->setResidentValue(value.data(), static_cast<u32>(value.size())) ||
      !dir_->putBack(*root_, other))
    return false;
  recordChanged_ = true;
  return true;
}

bool NTFSIndex::putAttributes() {
  if (!alloc_ || !bitmap_) return true;
  alloc_->syncRecord();
  bool other = false;
  Ref<NTFSAttribute> bm = bitmap_->attribute();
  if (!dir_->putBack(*alloc_, other) || !dir_->putBack(*bm, other)) return false;
  attrsChanged_ = false;
  recordChanged_ = true;
  return true;
}

bool NTFSIndex::modifiable() {
  // In a record with an attribute list the index attributes are rewritten where they are; new
  // attributes would need new list entries, which this driver does not make. Blocks must hold
  // a node of three entries of the longest name to be split.
  if (dir_->hasAttrList() && (!alloc_ || alloc_->multiExtent())) return false;
  return blockSize_ >= 2048;
}

NTFSIndex::Node* NTFSIndex::newBlock(bool kids) {
  if (!alloc_ || !bitmap_) return nullptr;
  // The lowest clear bit that no block of this operation holds (a block released now is not
  // taken again before the operation has ended).
  u64 bit = bitmap_->findClear(bitmap_->bits());
  if (bit == kNone) bit = bitmap_->bits();
  while (blocks_.count(bit * vcnsPerBlock_)) {
    bool set = true;
    for (++bit; bit < bitmap_->bits() && bitmap_->bit(bit, set) && set;) ++bit;
  }
  u64 vcn = bit * vcnsPerBlock_;
  u64 need = (bit + 1) * blockSize_;
  u64 oldSize = alloc_->dataSize();
  if (oldSize < need && alloc_->setLength(need, false) != need) {
    alloc_->setLength(oldSize, false);
    return nullptr;
  }
  if (!bitmap_->growTo(bit + 1) || !bitmap_->setBit(bit, true) || !putAttributes()) {
    ntfsNote(ctx_, "no room for another index block in record", dir_->number());
    bitmap_->setBit(bit, false);
    alloc_->setLength(oldSize, false);
    return nullptr;
  }
  auto n = std::make_unique<Node>();
  n->vcn = vcn;
  n->kids = kids;
  n->onVolume = false;
  n->dirty = true;
  std::vector<u8>& b = n->image;
  b.assign(blockSize_, 0);
  std::memcpy(b.data(), "INDX", 4);
  u32 count = blockSize_ / kFixupStride + 1;
  le::put16(&b[4], 0x28);
  le::put16(&b[6], static_cast<u16>(count));
  le::put64(&b[0x10], vcn);
  u32 eo = round8(0x28 + 2 * count) - kBlockNode;
  le::put32(&b[kBlockNode], eo);
  le::put32(&b[kBlockNode + 4], eo + 16);
  le::put32(&b[kBlockNode + 8], blockSize_ - kBlockNode);
  Node* p = n.get();
  blocks_[vcn] = std::move(n);
  return p;
}

bool NTFSIndex::release(Node* n) {
  n->released = true;
  n->dirty = false;
  attrsChanged_ = true;
  return bitmap_ && bitmap_->setBit(n->vcn / vcnsPerBlock_, false);
}

bool NTFSIndex::writeBlock(Node& n) {
  // The block is laid out afresh: its header as it was (magic, update-sequence offset and count,
  // log sequence number, VCN), the sequence number the array holds, the node header and the
  // entries; the rest of the block is zero.
  std::vector<u8> buf(blockSize_, 0);
  std::memcpy(buf.data(), n.image.data(), kBlockNode);
  u32 usaOff = 0, usaLen = 0;
  updateSequenceArea(n.image.data(), blockSize_, &usaOff, &usaLen);
  if (usaLen >= 2) std::memcpy(&buf[usaOff], &n.image[usaOff], 2);
  u32 eo = le::get32(&n.image[kBlockNode]);
  std::vector<u8> body;
  putEntries(body, n.entries, n.kids, n.endChild);
  if (body.size() > capacity(n)) return false;
  u32 il = eo + static_cast<u32>(body.size());
  le::put32(&buf[kBlockNode], eo);
  le::put32(&buf[kBlockNode + 4], il);
  le::put32(&buf[kBlockNode + 8], blockSize_ - kBlockNode);
  buf[kBlockNode + 12] = n.kids ? 1 : 0;
  std::memcpy(&buf[kBlockNode + eo], body.data(), body.size());
  // A block whose content did not change is not written again.
  if (n.onVolume && sameBlock(buf, n.image, kBlockNode + il)) {
    n.dirty = false;
    return true;
  }
  if (!protectRecord(buf.data(), blockSize_) ||
      alloc_->write(vcnToByte(n.vcn), blockSize_, buf.data()) != blockSize_)
    return false;
  ++blocksWritten_;
  unprotectRecord(buf.data(), blockSize_);
  n.image = std::move(buf);
  n.onVolume = true;
  n.dirty = false;
  return true;
}

bool NTFSIndex::flush() {
  bool ok = true;
  // New blocks first, then the changed ones that may point at them.
  const u64 initialized = alloc_ ? alloc_->initializedSize() : 0;
  for (bool fresh : {true, false}) {
    for (auto& [vcn, n] : blocks_) {
      if (n->dirty && !n->released && n->onVolume != fresh) ok = writeBlock(*n) && ok;
    }
  }
  // A block written past the initialized size moved it up: the record must say so.
  if (alloc_ && alloc_->initializedSize() != initialized) attrsChanged_ = true;
  if (rootNode_.dirty) ok = putRoot() && ok;
  if (attrsChanged_) ok = putAttributes() && ok;
  if (recordChanged_) {
    ok = dir_->write() && ok;
    recordChanged_ = false;
  }
  return ok;
}

bool NTFSIndex::descend(const NTFSEntryInfo& key, bool exact, bool split, std::vector<Step>& path,
                        bool& found) {
  path.clear();
  found = false;
  Node* x = &rootNode_;
  const u16* up = ctx_.upcase;
  for (u32 guard = 0; guard < 4 * kMaxDepth && path.size() <= kMaxDepth; ++guard) {
    size_t i = 0;
    for (; i < x->entries.size(); ++i) {
      const Name16& n = x->entries[i].name;
      i32 c = exact ? collateNames(key.name, n, up) : compareIgnoringCase(key.name, n, up);
      if (c == 0) {
        found = true;
        path.push_back(Step{x, i});
        return true;
      }
      if (c < 0) break;
    }
    if (!x->kids) {
      path.push_back(Step{x, i});
      return true;
    }
    Node* c = loadBlock(childOf(*x, i));
    if (!c || c == x) return false;
    for (const Step& s : path)
      if (s.node == c) return false;  // a cycle in the tree
    if (split && !hasRoom(*c, kMaxEntryBytes)) {
      // The parent takes the median (or the root moves down): look at it again.
      if (!splitChild(*x, i, *c, key.name)) return false;
      continue;
    }
    path.push_back(Step{x, i});
    x = c;
  }
  ntfsNote(ctx_, "directory index too deep in record", dir_->number());
  return false;
}

bool NTFSIndex::splitChild(Node& parent, size_t at, Node& c, const Name16& key) {
  size_t n = c.entries.size();
  if (n < 3) {
    ntfsNote(ctx_, "index block too full to split at VCN", c.vcn);
    return false;
  }
  // The median: the first entry at or beyond half of the node's bytes; both halves keep one.
  // A key past every entry of the node (names added in ascending order) leaves the left half
  // full and the right half nearly empty, a key before every entry the other way round, so
  // that such runs fill their blocks instead of leaving each half empty.
  u32 total = 0;
  for (const NTFSEntryInfo& e : c.entries) total += entryLength(e, c.kids);
  u32 acc = 0;
  size_t m = 0;
  while (m < n && acc + entryLength(c.entries[m], c.kids) <= total / 2) {
    acc += entryLength(c.entries[m], c.kids);
    ++m;
  }
  if (collateNames(key, c.entries.back().name, ctx_.upcase) > 0) m = n - 2;
  else if (collateNames(key, c.entries.front().name, ctx_.upcase) < 0) m = 1;
  m = std::clamp<size_t>(m, 1, n - 2);
  NTFSEntryInfo median = c.entries[m];
  if (parent.root && (parent.entries.empty() || !hasRoom(parent, entryLength(median, true)))) {
    // A root with entries of its own but no room for one more goes down into a block first.
    if (!parent.entries.empty()) return pushDownRoot();
    // The root holds nothing but its last entry, which leads here: the child keeps only the
    // median, its halves go one level down (the whole tree grows by one level). The root stays
    // as small as it is, leaving its record's room to the allocation's run list and bitmap.
    Node* left = newBlock(c.kids);
    Node* right = left ? newBlock(c.kids) : nullptr;
    if (!right) {
      if (left) release(left);
      return false;
    }
    left->entries.assign(c.entries.begin(), c.entries.begin() + static_cast<std::ptrdiff_t>(m));
    left->endChild = median.child;
    right->entries.assign(c.entries.begin() + static_cast<std::ptrdiff_t>(m) + 1, c.entries.end());
    right->endChild = c.endChild;
    median.child = left->vcn;
    c.entries.assign(1, median);
    c.endChild = right->vcn;
    c.kids = true;
    c.dirty = true;
    return true;
  }
  Node* right = newBlock(c.kids);
  if (!right) return false;
  if (!parent.root && ctx_.debug) ctx_.debug->print("!rootSet-doing 2 buffers!")->newline();
  right->entries.assign(c.entries.begin() + static_cast<std::ptrdiff_t>(m) + 1, c.entries.end());
  right->endChild = c.endChild;
  // The left half stays in the child's block; the median leads to it, and the parent's entry
  // that led to the child now leads to the right half.
  c.endChild = median.child;
  c.entries.resize(m);
  c.dirty = true;
  median.child = c.vcn;
  setChild(parent, at, right->vcn);
  parent.entries.insert(parent.entries.begin() + static_cast<std::ptrdiff_t>(at), median);
  parent.dirty = true;
  return !parent.root || putRoot();
}

bool NTFSIndex::createAllocation() {
  Ref<NTFSAttribute> a = NTFSAttribute::createResident(kIndexAllocation, i30(), nullptr, 0, ctx_);
  u8 zero8[8] = {};
  Ref<NTFSAttribute> b = NTFSAttribute::createResident(kBitmap, i30(), zero8, 8, ctx_);
  if (!a || !b || !a->makeNonResident()) return false;
  Ref<NTFSAttrBitmap> bm = NTFSAttrBitmap::create(b, false);
  alloc_ = a;
  bitmap_ = bm;
  if (!bm || !putAttributes()) {
    // Nothing refers to the cluster just taken: it goes back.
    a->runList()->setLength(0, false);
    alloc_ = nullptr;
    bitmap_ = nullptr;
    return false;
  }
  return true;
}

bool NTFSIndex::pushDownRoot() {
  // The root's entries go into a block of their own and the root keeps only its last entry,
  // leading there. The record gets the root's room back first: the allocation may need it.
  std::vector<NTFSEntryInfo> moved;
  moved.swap(rootNode_.entries);
  const bool kids = rootNode_.kids;
  const u64 endChild = rootNode_.endChild;
  auto undo = [&]() {
    rootNode_.entries.swap(moved);
    rootNode_.kids = kids;
    rootNode_.endChild = endChild;
    putRoot();
    return false;
  };
  if (!putRoot() || (!alloc_ && !createAllocation())) return undo();
  Node* b = newBlock(kids);
  if (!b) return undo();
  b->entries = moved;
  b->endChild = endChild;
  if (nodeBytes(*b) > capacity(*b)) {
    b->entries.clear();
    release(b);
    return undo();
  }
  rootNode_.kids = true;
  rootNode_.endChild = b->vcn;
  return putRoot();
}

bool NTFSIndex::insertEntry(NTFSEntryInfo e) {
  if (e.key.size() < kFnName || e.key.size() > kMaxKey) return false;
  e.child = kNone;
  std::vector<Step> path;
  bool found = false;
  if (!rootNode_.kids) {
    if (!descend(e, true, false, path, found) || found) return false;
    if (hasRoom(rootNode_, entryLength(e, false))) {
      rootNode_.entries.insert(rootNode_.entries.begin() + static_cast<std::ptrdiff_t>(path[0].at),
                               e);
      return putRoot();
    }
    // The root no longer fits its record: its entries move into the first block.
    if (!pushDownRoot()) return false;
  }
  if (!descend(e, true, true, path, found) || found) return false;
  Step leaf = path.back();
  if (!hasRoom(*leaf.node, entryLength(e, false))) return false;
  leaf.node->entries.insert(leaf.node->entries.begin() + static_cast<std::ptrdiff_t>(leaf.at), e);
  leaf.node->dirty = true;
  return !leaf.node->root || putRoot();
}

bool NTFSIndex::foldEmptyLeaf(std::vector<Step>& path, std::vector<NTFSEntryInfo>& reinsert) {
  for (size_t k = path.size() - 1; k > 0;) {
    Node* leaf = path[k].node;
    Node* q = path[k - 1].node;
    size_t j = path[k - 1].at;
    if (!release(leaf)) return false;
    q->dirty = true;
    if (j < q->entries.size()) {
      // The separator before the emptied leaf leaves; the entry after it keeps leading to the
      // leaf's right sibling, and the separator itself is inserted again.
      NTFSEntryInfo e = q->entries[j];
      q->entries.erase(q->entries.begin() + static_cast<std::ptrdiff_t>(j));
      e.child = kNone;
      reinsert.push_back(std::move(e));
    } else if (!q->entries.empty()) {
      // The leaf hung under the last entry: the last separator's child takes its place.
      NTFSEntryInfo e = q->entries.back();
      q->entries.pop_back();
      q->endChild = e.child;
      e.child = kNone;
      reinsert.push_back(std::move(e));
    } else {
      // The parent's only child went: the parent is an empty leaf itself.
      q->kids = false;
      q->endChild = kNone;
      if (q->root) return putRoot();
      --k;
      continue;
    }
    if (q->root) return putRoot();
    if (q->entries.empty()) {
      // A block with nothing but its last entry takes over the one child left.
      Node* s = loadBlock(q->endChild);
      if (!s) return false;
      q->entries = s->entries;
      q->endChild = s->endChild;
      q->kids = s->kids;
      if (!release(s)) return false;
      if (q->entries.empty() && !q->kids) {
        --k;
        continue;
      }
    }
    return true;
  }
  return true;
}

bool NTFSIndex::walk(Node& n, u32 depth, std::vector<NTFSEntryInfo>& all) {
  if (depth > kMaxDepth) return false;
  for (size_t i = 0; i <= n.entries.size(); ++i) {
    if (n.kids) {
      u64 vcn = childOf(n, i);
      // A block reached twice is a cycle in the tree.
      if (std::find(visited_.begin(), visited_.end(), vcn) != visited_.end()) return false;
      visited_.push_back(vcn);
      Node* c = loadBlock(vcn);
      if (!c || !walk(*c, depth + 1, all)) return false;
    }
    if (i < n.entries.size()) all.push_back(n.entries[i]);
  }
  return true;
}

NTFSEntryInfo* NTFSIndex::lookup(const Name16& name, bool exact, std::vector<Step>& path) {
  if (!refresh()) return nullptr;
  NTFSEntryInfo key;
  key.name = name;
  bool found = false;
  if (!descend(key, exact, false, path, found) || !found) return nullptr;
  return &path.back().node->entries[path.back().at];
}

bool NTFSIndex::find(const Name16& name, NTFSEntryInfo& out) {
  std::vector<Step> path;
  NTFSEntryInfo* hit = lookup(name, false, path);
  if (!hit) return false;
  out = *hit;
  out.child = kNone;
  out.text = name16ToText(out.name.data(), static_cast<u32>(out.name.size()));
  return true;
}

bool NTFSIndex::entries(std::vector<NTFSEntryInfo>& out) {
  out.clear();
  if (!refresh()) return false;
  visited_.clear();
  if (!walk(rootNode_, 0, out)) return false;
  for (NTFSEntryInfo& e : out) {
    e.child = kNone;
    e.text = name16ToText(e.name.data(), static_cast<u32>(e.name.size()));
  }
  return true;
}

bool NTFSIndex::insert(const NTFSEntryInfo& e) {
  if (!refresh() || !modifiable()) return false;
  bool ok = insertEntry(e);
  // Splits made on the way down are sound on their own: they reach the volume either way.
  return flush() && ok;
}

bool NTFSIndex::remove(const Name16& name, u64 fileRef) {
  if (!refresh() || !modifiable()) return false;
  if (ctx_.debug) {
    ctx_.debug->print("delElement: ")
        ->print(name16ToText(name.data(), static_cast<u32>(name.size())))
        ->newline();
  }
  NTFSEntryInfo key;
  key.name = name;
  std::vector<Step> path;
  bool found = false;
  if (!descend(key, true, rootNode_.kids, path, found)) {
    flush();
    return false;
  }
  Step t = path.back();
  if (!found || record48(t.node->entries[t.at].fileRef) != record48(fileRef)) {
    flush();
    return false;
  }
  Node* n = t.node;
  std::vector<NTFSEntryInfo> reinsert;
  bool ok = true;
  if (!n->kids) {
    n->entries.erase(n->entries.begin() + static_cast<std::ptrdiff_t>(t.at));
    n->dirty = true;
    if (n->root) ok = putRoot();
    else if (n->entries.empty()) ok = foldEmptyLeaf(path, reinsert);
  } else {
    // The in-order predecessor: the last entry of the rightmost leaf under the target's child.
    NTFSEntryInfo target = n->entries[t.at];
    std::vector<Step> sub = path;
    Node* x = loadBlock(target.child);
    while (x && x->kids && sub.size() <= kMaxDepth) {
      sub.push_back(Step{x, x->entries.size()});
      x = loadBlock(x->endChild);
      for (const Step& s : sub)
        if (s.node == x) x = nullptr;  // a cycle in the tree
    }
    if (!x || x->kids || x->entries.empty()) {
      ntfsNote(ctx_, "no predecessor in directory index of record", dir_->number());
      flush();
      return false;
    }
    sub.push_back(Step{x, x->entries.size()});
    NTFSEntryInfo pred = x->entries.back();
    pred.child = target.child;
    u32 predLen = entryLength(pred, true), targetLen = entryLength(target, true);
    u32 grow = predLen > targetLen ? predLen - targetLen : 0;
    if (n->root && !hasRoom(*n, grow)) {
      // No room in the record for the longer predecessor: the root goes down first, and the
      // remove starts again from there.
      if (!pushDownRoot() || !flush()) return false;
      return remove(name, fileRef);
    }
    x->entries.pop_back();
    x->dirty = true;
    n->entries[t.at] = pred;
    n->dirty = true;
    if (n->root) ok = putRoot();
    if (ok && x->entries.empty()) ok = foldEmptyLeaf(sub, reinsert);
  }
  for (const NTFSEntryInfo& e : reinsert) ok = ok && insertEntry(e);
  return flush() && ok;
}

bool NTFSIndex::update(const Name16& name, u64 fileRef, const u8* key) {
  std::vector<Step> path;
  NTFSEntryInfo* hit = lookup(name, true, path);
  if (!hit || record48(hit->fileRef) != record48(fileRef) || hit->name != name) return false;
  Node* n = path.back().node;
  NTFSEntryInfo& e = *hit;
  // Times and sizes change; parent, flags and name stay. A node that comes out as it was is not
  // written (see writeBlock).
  std::memcpy(&e.key[kFnCreation], key + kFnCreation, 0x38 - kFnCreation);
  n->dirty = true;
  return flush();
}
