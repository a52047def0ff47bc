// The "$I30" directory index. Lookups descend the B-tree; every change lays the tree out anew
// from the ordered entries (leaves packed, separators raised a level at a time), reusing the
// blocks it had and writing only blocks whose content changed. The layout is always a valid,
// ordered B-tree whatever was inserted or removed, with no entry lost and every freed block
// cleared in the index bitmap.
#include <algorithm>
#include <cstring>
#include <map>

#include "ntfs_internal.h"

using namespace ntfs;

namespace {
u32 round8(u64 v) { return static_cast<u32>((v + 7) & ~7ull); }
const Name16& i30() {
  static const Name16 n = {'$', 'I', '3', '0'};
  return n;
}
constexpr u32 kMaxDepth = 32;
constexpr u32 kRootHead = 0x10;  // $INDEX_ROOT head before the node header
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
  return x;
}

bool NTFSIndex::load() {
  root_ = dir_->fullAttribute(kIndexRoot, &i30());
  if (!root_ || !root_->resident()) return false;
  u32 vl = root_->valueLength();
  const u8* v = root_->value();
  if (vl < kRootHead + 16 + 16) return false;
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
  if (b) bitmap_ = NTFSAttrBitmap::create(b, false);
  bool large = (v[kRootHead + 12] & 1) != 0;
  if (large && !alloc_) return false;
  return true;
}

bool NTFSIndex::parseNode(const u8* node, u32 nodeLen, std::vector<NTFSEntryInfo>& out,
                          bool& hasKids) {
  if (nodeLen < 16) return false;
  u32 eo = le::get32(node), il = le::get32(node + 4);
  if (eo < 16 || (eo & 7) != 0 || il > nodeLen || eo >= il) return false;
  hasKids = (node[12] & 1) != 0;
  u32 p = eo;
  while (true) {
    if (p + 16 > il) return false;
    const u8* e = node + p;
    u32 len = le::get16(e + 8), kl = le::get16(e + 10), fl = le::get16(e + 12);
    if (len < 16 || (len & 7) != 0 || len > il - p) return false;
    u32 room = len - 16 - ((fl & kEntryHasChild) ? 8 : 0);
    if ((fl & kEntryHasChild) && len < 24) return false;
    if (kl > room) return false;
    NTFSEntryInfo info;
    info.child = (fl & kEntryHasChild) ? le::get64(e + len - 8) : ~0ull;
    if (!(fl & kEntryLast)) {
      if (kl < kFnName) return false;
      u32 nl = e[16 + kFnNameLength];
      if (kFnName + 2 * nl > kl) return false;
      info.fileRef = le::get64(e);
      info.key.assign(e + 16, e + 16 + kl);
      info.nameSpace = e[16 + kFnNameSpace];
      info.name = readName16(e + 16 + kFnName, nl);
    }
    out.push_back(std::move(info));
    if (fl & kEntryLast) return true;
    p += len;
  }
}

bool NTFSIndex::readBlock(u64 vcn, std::vector<u8>& blk) {
  if (!alloc_) return false;
  blk.resize(blockSize_);
  if (vcn % vcnsPerBlock_ != 0 || vcn > (1ull << 40)) return false;
  u64 at = vcnToByte(vcn);
  if (at >= alloc_->dataSize() || alloc_->read(at, blockSize_, blk.data()) != blockSize_)
    return false;
  if (std::memcmp(blk.data(), "INDX", 4) != 0 || !ntfs::unprotectRecord(blk.data(), blockSize_) ||
      le::get64(&blk[0x10]) != vcn) {
    ntfsNote(ctx_, "damaged index block at VCN", vcn);
    return false;
  }
  return true;
}

// In-order walk (want == null) or a lookup by name (want set, stops at the first hit).
bool NTFSIndex::walk(u64 vcn, bool isRoot, u32 depth, std::vector<NTFSEntryInfo>* all,
                     const Name16* want, NTFSEntryInfo* found, bool& hit) {
  if (depth > kMaxDepth) return false;
  std::vector<NTFSEntryInfo> es;
  bool kids = false;
  std::vector<u8> blk;
  if (isRoot) {
    if (!parseNode(root_->value() + kRootHead, root_->valueLength() - kRootHead, es, kids))
      return false;
  } else {
    // A block reached twice is a cycle in the tree.
    if (std::find(visited_.begin(), visited_.end(), vcn) != visited_.end()) return false;
    visited_.push_back(vcn);
    if (!readBlock(vcn, blk)) return false;
    if (!parseNode(blk.data() + 0x18, blockSize_ - 0x18, es, kids)) return false;
  }
  for (NTFSEntryInfo& e : es) {
    bool last = e.key.empty();
    if (want && !last) {
      i32 c = 0;
      // Case-insensitive order alone: names equal but for case sit side by side.
      Name16 a = *want;
      size_t n = std::min(a.size(), e.name.size());
      for (size_t i = 0; i < n && c == 0; ++i) {
        u16 x = ctx_.upcase ? ctx_.upcase[a[i]] : a[i];
        u16 y = ctx_.upcase ? ctx_.upcase[e.name[i]] : e.name[i];
        if (x != y) c = x < y ? -1 : 1;
      }
      if (c == 0 && a.size() != e.name.size()) c = a.size() < e.name.size() ? -1 : 1;
      if (c == 0) {
        *found = e;
        hit = true;
        return true;
      }
      if (c > 0) continue;
    }
    if (e.child != ~0ull) {
      if (!kids || !walk(e.child, false, depth + 1, all, want, found, hit)) return false;
      if (hit) return true;
    }
    if (want) {
      if (!last || e.child == ~0ull) return true;
      return true;
    }
    if (!last) all->push_back(e);
  }
  return true;
}

bool NTFSIndex::find(const Name16& name, NTFSEntryInfo& out) {
  visited_.clear();
  bool hit = false;
  if (!walk(0, true, 0, nullptr, &name, &out, hit)) return false;
  if (hit) out.text = name16ToText(out.name.data(), static_cast<u32>(out.name.size()));
  return hit;
}

bool NTFSIndex::entries(std::vector<NTFSEntryInfo>& out) {
  visited_.clear();
  out.clear();
  bool hit = false;
  if (!walk(0, true, 0, &out, nullptr, nullptr, hit)) return false;
  for (NTFSEntryInfo& e : out)
    e.text = name16ToText(e.name.data(), static_cast<u32>(e.name.size()));
  return true;
}

bool NTFSIndex::insert(const NTFSEntryInfo& e) {
  std::vector<NTFSEntryInfo> all;
  if (!entries(all)) return false;
  auto pos = std::upper_bound(all.begin(), all.end(), e, [&](const NTFSEntryInfo& a,
                                                             const NTFSEntryInfo& b) {
    return collateNames(a.name, b.name, ctx_.upcase) < 0;
  });
  all.insert(pos, e);
  return rebuild(all);
}

bool NTFSIndex::remove(const Name16& name, u64 fileRef) {
  std::vector<NTFSEntryInfo> all;
  if (!entries(all)) return false;
  for (size_t i = 0; i < all.size(); ++i) {
    if ((all[i].fileRef & 0xFFFFFFFFFFFFull) == (fileRef & 0xFFFFFFFFFFFFull) &&
        namesEqualIgnoreCase(all[i].name, name, ctx_.upcase)) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return rebuild(all);
    }
  }
  return false;
}

bool NTFSIndex::update(const Name16& name, u64 fileRef, const u8* key) {
  std::vector<NTFSEntryInfo> all;
  if (!entries(all)) return false;
  for (NTFSEntryInfo& e : all) {
    if ((e.fileRef & 0xFFFFFFFFFFFFull) == (fileRef & 0xFFFFFFFFFFFFull) && e.name == name) {
      // Times and sizes change; parent, flags and name stay.
      std::memcpy(&e.key[kFnCreation], key + kFnCreation, 0x38 - kFnCreation);
      return rebuild(all);
    }
  }
  return false;
}

namespace {
struct Item {
  const NTFSEntryInfo* e;
  i64 left;  // node index of the left child, -1 for none
};
struct Node {
  std::vector<Item> items;
  i64 right = -1;  // node index of the end entry's child
  bool leaf = true;
};

u32 entryLength(const NTFSEntryInfo& e, bool child) {
  return round8(16 + e.key.size()) + (child ? 8 : 0);
}

// Serialises a node's entries (without node header) with children mapped to VCNs.
void putEntries(std::vector<u8>& out, const Node& n, const std::vector<u64>& vcns) {
  for (const Item& it : n.items) {
    bool child = it.left >= 0;
    u32 len = entryLength(*it.e, child);
    size_t at = out.size();
    out.resize(at + len, 0);
    le::put64(&out[at], it.e->fileRef);
    le::put16(&out[at + 8], static_cast<u16>(len));
    le::put16(&out[at + 10], static_cast<u16>(it.e->key.size()));
    le::put16(&out[at + 12], child ? kEntryHasChild : 0);
    std::memcpy(&out[at + 16], it.e->key.data(), it.e->key.size());
    if (child) le::put64(&out[at + len - 8], vcns[static_cast<size_t>(it.left)]);
  }
  bool child = n.right >= 0;
  size_t at = out.size();
  out.resize(at + (child ? 24 : 16), 0);
  le::put16(&out[at + 8], static_cast<u16>(child ? 24 : 16));
  le::put16(&out[at + 12], static_cast<u16>(kEntryLast | (child ? kEntryHasChild : 0)));
  if (child) le::put64(&out[at + 16], vcns[static_cast<size_t>(n.right)]);
}
}  // namespace

bool NTFSIndex::rebuild(std::vector<NTFSEntryInfo>& all) {
  // In a record with an attribute list the index attributes are rewritten where they are; new
  // attributes would need new list entries, which this driver does not make.
  if (dir_->hasAttrList() && (!alloc_ || alloc_->multiExtent())) return false;
  const u32 nodeHead = 16;
  // The small form: everything in the root, when the record has room for it.
  u32 entriesBytes = 0;
  for (const NTFSEntryInfo& e : all) entriesBytes += entryLength(e, false);
  u32 rootLen = static_cast<u32>(root_->record().size());
  u32 rootValueOfs = le::get16(&root_->record()[kAttrValueOffset]);
  u64 roomForValue = static_cast<u64>(dir_->freeSpace()) + rootLen - rootValueOfs;
  if (root_->holder() != dir_->number()) roomForValue = 0;  // stays large where it is
  u32 blockHead = round8(0x28 + 2 * (blockSize_ / kFixupStride + 1));  // entries in a block
  std::vector<u8> rootValue(root_->value(), root_->value() + kRootHead);
  if (!alloc_ && kRootHead + nodeHead + entriesBytes + 16 <= roomForValue) {
    Node n;
    for (const NTFSEntryInfo& e : all) n.items.push_back(Item{&e, -1});
    std::vector<u8> body;
    putEntries(body, n, {});
    rootValue.resize(kRootHead + nodeHead, 0);
    u32 il = nodeHead + static_cast<u32>(body.size());
    le::put32(&rootValue[kRootHead], nodeHead);
    le::put32(&rootValue[kRootHead + 4], il);
    le::put32(&rootValue[kRootHead + 8], il);
    rootValue[kRootHead + 12] = 0;
    rootValue.insert(rootValue.end(), body.begin(), body.end());
    bool other = false;
    if (!root_->setResidentValue(rootValue.data(), static_cast<u32>(rootValue.size())) ||
        !dir_->putBack(*root_, other))
      return false;
    return dir_->write();
  }
  // The large form: pack levels bottom-up until one node remains under the root.
  u32 cap = blockSize_ - blockHead;
  std::vector<Node> nodes;
  std::vector<Item> level;
  for (const NTFSEntryInfo& e : all) {
    if (entryLength(e, true) + 24 > cap) return false;
    level.push_back(Item{&e, -1});
  }
  i64 rightmost = -1;
  bool leaf = true;
  while (true) {
    std::vector<Item> up;
    size_t first = nodes.size();
    nodes.push_back(Node{});
    nodes.back().leaf = leaf;
    u32 used = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      Item it = level[i];
      u32 len = entryLength(*it.e, it.left >= 0);
      if (used + len + 24 <= cap) {
        nodes.back().items.push_back(it);
        used += len;
        continue;
      }
      Node& cur = nodes.back();
      Item sep = it;
      bool carry = false;
      if (i + 1 == level.size() && !cur.items.empty()) {
        // The last entry would leave an empty node behind: raise the one before it instead.
        sep = cur.items.back();
        cur.items.pop_back();
        carry = true;
      }
      cur.right = sep.left;
      up.push_back(Item{sep.e, static_cast<i64>(nodes.size() - 1)});
      nodes.push_back(Node{});
      nodes.back().leaf = leaf;
      used = 0;
      if (carry) {
        nodes.back().items.push_back(it);
        used = len;
      }
    }
    nodes.back().right = rightmost;
    if (nodes.size() - first == 1) break;
    rightmost = static_cast<i64>(nodes.size() - 1);
    level = up;
    leaf = false;
  }
  // Blocks: keep the ones in use, take clear bits for more, release the rest.
  std::vector<u64> old = visited_;
  std::sort(old.begin(), old.end());
  bool created = false;
  if (!alloc_) {
    Ref<NTFSAttribute> a = NTFSAttribute::createResident(kIndexAllocation, i30(), nullptr, 0, ctx_);
    u8 zero8[8] = {};
    Ref<NTFSAttribute> b = NTFSAttribute::createResident(kBitmap, i30(), zero8, 8, ctx_);
    if (!a || !b || !a->makeNonResident()) return false;
    alloc_ = a;
    bitmap_ = NTFSAttrBitmap::create(b, false);
    if (!bitmap_) {
      a->runList()->setLength(0, false);
      return false;
    }
    created = true;
  }
  // Clusters taken for the allocation go back when the rewrite fails: nothing on the volume
  // refers to them then.
  u64 oldClusters = created ? 0 : alloc_->runList()->totalClusters();
  auto fail = [&]() {
    alloc_->runList()->setLength(oldClusters, false);
    if (created) {
      alloc_ = nullptr;
      bitmap_ = nullptr;
    }
    return false;
  };
  std::vector<u64> vcns(nodes.size());
  std::vector<u64> freeBits;
  size_t reuse = 0;
  u64 nextBit = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (reuse < old.size()) {
      vcns[i] = old[reuse++];
      continue;
    }
    // The lowest block number neither in use before nor taken now.
    while (true) {
      bool set = false;
      if (nextBit < bitmap_->bits() && !bitmap_->bit(nextBit, set)) return false;
      u64 v = nextBit * vcnsPerBlock_;
      bool taken = set || std::find(vcns.begin(), vcns.begin() + static_cast<std::ptrdiff_t>(i),
                                    v) != vcns.begin() + static_cast<std::ptrdiff_t>(i) ||
                   std::binary_search(old.begin(), old.end(), v);
      ++nextBit;
      if (!taken) {
        vcns[i] = v;
        break;
      }
    }
  }
  u64 maxBlock = 0;
  for (u64 v : vcns) maxBlock = std::max(maxBlock, v / vcnsPerBlock_ + 1);
  u64 needBytes = maxBlock * blockSize_;
  if (alloc_->dataSize() < needBytes && alloc_->setLength(needBytes, false) != needBytes)
    return fail();
  u64 blocks = alloc_->dataSize() / blockSize_;
  if (!bitmap_->growTo(blocks)) return fail();
  for (size_t i = reuse; i < old.size(); ++i) {
    if (!bitmap_->setBit(old[i] / vcnsPerBlock_, false)) return fail();
  }
  for (u64 v : vcns) {
    if (!bitmap_->setBit(v / vcnsPerBlock_, true)) return fail();
  }
  // Write every block but the root's child list.
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::vector<u8> blk(blockSize_, 0);
    std::memcpy(blk.data(), "INDX", 4);
    u32 count = blockSize_ / kFixupStride + 1;
    le::put16(&blk[4], 0x28);
    le::put16(&blk[6], static_cast<u16>(count));
    le::put64(&blk[0x10], vcns[i]);
    std::vector<u8> body;
    putEntries(body, nodes[i], vcns);
    u32 eo = blockHead - 0x18;
    le::put32(&blk[0x18], eo);
    le::put32(&blk[0x18 + 4], eo + static_cast<u32>(body.size()));
    le::put32(&blk[0x18 + 8], blockSize_ - 0x18);
    blk[0x18 + 12] = nodes[i].leaf ? 0 : 1;
    std::memcpy(&blk[blockHead], body.data(), body.size());
    std::vector<u8> prev;
    bool had = std::binary_search(old.begin(), old.end(), vcns[i]) && readBlock(vcns[i], prev);
    if (had) {
      le::put16(&blk[0x28], le::get16(&prev[0x28]));
      if (prev == blk) continue;
    }
    if (!ntfs::protectRecord(blk.data(), blockSize_) ||
        alloc_->write(vcnToByte(vcns[i]), blockSize_, blk.data()) != blockSize_)
      return fail();
  }
  // The root: one end entry pointing at the top node.
  Node top;
  top.right = static_cast<i64>(nodes.size() - 1);
  std::vector<u8> body;
  putEntries(body, top, vcns);
  rootValue.resize(kRootHead + nodeHead, 0);
  u32 il = nodeHead + static_cast<u32>(body.size());
  le::put32(&rootValue[kRootHead], nodeHead);
  le::put32(&rootValue[kRootHead + 4], il);
  le::put32(&rootValue[kRootHead + 8], il);
  rootValue[kRootHead + 12] = 1;
  rootValue.insert(rootValue.end(), body.begin(), body.end());
  if (!root_->setResidentValue(rootValue.data(), static_cast<u32>(rootValue.size())))
    return fail();
  alloc_->syncRecord();
  Ref<NTFSAttribute> bm = bitmap_->attribute();
  bool other = false;
  if (!dir_->putBack(*root_, other) || !dir_->putBack(*alloc_, other) ||
      !dir_->putBack(*bm, other))
    return fail();
  visited_ = vcns;
  return dir_->write();
}
