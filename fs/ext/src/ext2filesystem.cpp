/*
 * Recognises an ext2/3/4 volume and walks the sectors in use on it. Data go from open() through
 * recognize(), whose superblock checks make the later divisions, shifts and indexes valid, to
 * init(), which loads the group descriptors and then the bad-blocks list that depends on them.
 * After that next() works group by group: analyzeGroup() turns one bitmap into block ranges in
 * groupRanges_, and next() hands them out converted to device sectors. An unreadable or
 * implausible bitmap makes its whole group count as used. reset() restarts the walk but keeps the
 * descriptors and the bad-blocks list.
 */
#include "fs/ext/ext2filesystem.h"

#include <algorithm>
#include <cstring>

#include "engine/base/logger.h"

using namespace ext2;

namespace {

// Group descriptor tables of more groups than this are taken as damage: a volume with 32-bit
// block numbers and the usual group sizes never has more than 2^19 groups.
constexpr u32 kMaxGroups = 1u << 22;
// Bounds of the bad-blocks inode walk: real lists hold a handful of blocks. A list that names
// more blocks than the volume holds (counting repeats) is damaged as a whole.
constexpr u32 kMaxListReads = 4096;
constexpr u64 kMaxBadEntries = 1u << 20;
// Reported by getResizeLimits() for both maxima, whatever the size of the volume.
constexpr u64 kMaxResizeSectors = 0xFFFFFFFFF000ull;

// The checksums of group descriptors: CRC-16 (polynomial 0x8005, reflected) with gdt_csum,
// the low half of CRC-32C (polynomial 0x1EDC6F41, reflected) with metadata_csum; both without
// a final inversion, as the volume's own tools compute them.
u32 crc32cUpdate(u32 crc, const u8* p, size_t n) {
  while (n--) {
    crc ^= *p++;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch. The result can be passed in again as crc to continue over the next
    // piece of data.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
  }
  return crc;
}

u16 crc16Update(u16 crc, const u8* p, size_t n) {
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = static_cast<u16>((crc >> 1) ^ (0xA001u & (0u - (crc & 1))));
  }
  return crc;
}

// The checksum is the last two of the descriptor's 32 bytes, inside bg_rest, so nothing follows it
// that would still have to be summed.
constexpr u32 kDescChecksumOffset = 0x1E;

u32 g32(const void* p) { return le::get32(p); }
u16 g16(const void* p) { return le::get16(p); }

// The ext4 features are tested before the journal, because an ext4 volume usually has a journal
// too and would otherwise be taken for ext3.
i32 versionOf(const SuperBlock& sb) {
  if ((g32(&sb.s_feature_incompat) & kIncompatExt4) ||
      (g32(&sb.s_feature_ro_compat) & kRoCompatGdtCsum))
    return FileSystemType::kExt4;
  if (g32(&sb.s_feature_compat) & kCompatHasJournal) return FileSystemType::kExt3;
  return FileSystemType::kExt2;
}

Ref<String> labelOf(const SuperBlock& sb) {
  // A name of the full 16 characters has no terminating zero, so the length is tested before the
  // character is read.
  u32 n = 0;
  while (n < sizeof sb.s_volume_name && sb.s_volume_name[n] != 0) ++n;
  return String::create(sb.s_volume_name, n);
}

// Layered checks of the values that every later computation divides by, shifts by or indexes
// with. Answers the reason for refusing, or null when the superblock is usable.
const char* superBlockFault(const SuperBlock& sb) {
  u32 logBs = g32(&sb.s_log_block_size);
  // Must come before the shift below; the largest value, 6, gives 1024 << 6 = 65536 bytes.
  if (logBs > kMaxLogBlockSize) return "log block size out of range";
  u32 bs = 1024u << logBs;
  u32 bpg = g32(&sb.s_blocks_per_group);
  // A group's bitmap is a single block, so it can describe at most 8 * bs blocks, for example
  // 32768 with 4 KiB blocks. analyzeGroup() indexes its one-block buffer on the strength of this
  // limit.
  if (bpg < 8 || bpg > 8 * bs || bpg % 8 != 0) return "blocks per group out of range";
  u32 ipg = g32(&sb.s_inodes_per_group);
  if (ipg == 0 || ipg > 8 * bs) return "inodes per group out of range";
  u32 isz = g16(&sb.s_inode_size);
  // At least the 128 bytes of Inode, and a power of two no larger than a block, so that an inode
  // never straddles two blocks. readBadBlocks() relies on this when it copies an inode out of a
  // single block.
  if (isz < 128 || isz > bs || (isz & (isz - 1)) != 0) return "inode size out of range";
  u32 fdb = g32(&sb.s_first_data_block);
  // The superblock lies at byte 1024, which is block 1 with 1 KiB blocks and inside block 0 with
  // larger ones.
  if (fdb != (bs == 1024 ? 1u : 0u)) return "first data block out of place";
  u64 bc = g32(&sb.s_blocks_count);
  if (bc <= fdb + 1) return "block count too small";
  // Rounded up, since the last group may be short: 100000 blocks at 32768 per group make 4 groups,
  // the last with 1696 blocks.
  u64 groups = (bc - fdb + bpg - 1) / bpg;
  if (groups > kMaxGroups) return "too many block groups";
  // The inode count gives an independent check of the group count, on which the size of the
  // descriptor table and every group loop depend.
  if (static_cast<u64>(g32(&sb.s_inodes_count)) != groups * ipg)
    return "inode count disagrees with the group count";
  u64 descBlocks = (groups * kGroupDescSize + bs - 1) / bs;
  if (fdb + 1 + descBlocks > bc) return "group descriptors run past the volume";
  return nullptr;
}

}  // namespace

// A wrong magic is refused silently, since it only means another kind of volume; later refusals
// log their reason. info may be null and is written only once all checks have passed.
bool EXT2FileSystem::recognize(const u8* data, u32 length, FileSystemInfo* info) {
  if (!data || length < kSuperBlockOffset + kSuperBlockSize) return false;
  SuperBlock sb;
  std::memcpy(&sb, data + kSuperBlockOffset, sizeof sb);
  if (g16(&sb.s_magic) != kMagic) return false;
  // A refused volume is copied whole: the reason is logged at a level the log keeps, so that a
  // user learns why.
  if (g32(&sb.s_rev_level) != kDynamicRevision) {
    Logger::log(kLogError)->print("Refusing to mount ext2/3/4 of revision ")->print(g32(&sb.s_rev_level))
        ->newline();
    return false;
  }
  u32 incompat = g32(&sb.s_feature_incompat);
  // The 64-bit and MMP features make a volume ext4 for versionOf() but are not in the known set,
  // so a volume with either is refused here.
  if (incompat & ~kIncompatKnown) {
    Logger::log(kLogError)->print("Refusing to mount ext2/3/4 due to incompatibility flags ")->hex()->print(
        incompat)->newline();
    return false;
  }
  // Bitmap bits of a bigalloc volume stand for clusters; reading them as blocks would drop
  // data from the used areas.
  u32 roCompat = g32(&sb.s_feature_ro_compat);
  if (roCompat & kRoCompatBigalloc) {
    Logger::log(kLogError)->print("Refusing to mount ext2/3/4 due to read-only compatibility flags ")
        ->hex()->print(roCompat)->newline();
    return false;
  }
  if (const char* fault = superBlockFault(sb)) {
    Logger::log(kLogError)->print("Damaged ext2/3/4 superblock: ")->print(fault)->newline();
    return false;
  }
  // A recorded error state or a journal that still needs recovery is only a warning; the volume is
  // accepted all the same.
  if (g16(&sb.s_state) == kStateErrors) Logger::log(kLogWarning)->print("Ext2/3/4 unclean")->newline();
  if (incompat & kIncompatRecover) Logger::log(kLogWarning)->print("ext3/4 journal non-empty")->newline();
  if (info) {
    info->type = static_cast<u32>(versionOf(sb));
    info->totalUnits = g32(&sb.s_blocks_count);
    info->freeUnits = g32(&sb.s_free_blocks_count);
    info->unitSize = 1024u << g32(&sb.s_log_block_size);
    info->label = labelOf(sb);
    info->serial.assign(sb.s_uuid, sb.s_uuid + sizeof sb.s_uuid);
  }
  return true;
}

Ref<FileSystem> EXT2FileSystem::open(const Ref<BlockDev>& device) {
  if (!device) return nullptr;
  u32 ss = device->blockSize();
  if (ss < 512 || ss > 65536 || (ss & (ss - 1)) != 0) return nullptr;
  // The superblock ends at byte 2048, so this many bytes are read, rounded up to whole sectors: 4
  // sectors of 512 bytes or 1 of 4096.
  u32 sectors = (2048 + ss - 1) / ss;
  std::vector<u8> boot(static_cast<size_t>(sectors) * ss);
  if (device->read(0, sectors, boot.data()) != sectors) return nullptr;
  if (!recognize(boot.data(), static_cast<u32>(boot.size()), nullptr)) return nullptr;
  Ref<EXT2FileSystem> fs(new (std::nothrow) EXT2FileSystem());
  if (!fs || !fs->init(device, boot.data())) return nullptr;
  return fs;
}

EXT2FileSystem::~EXT2FileSystem() = default;

// Expects boot bytes that recognize() has accepted, as it divides and shifts by their values
// unchecked. The order matters: the geometry and groups_ must be set before readDescriptors(), and
// the descriptors must be loaded before readBadBlocks() looks up the inode table.
bool EXT2FileSystem::init(const Ref<BlockDev>& device, const u8* boot) {
  dev_ = device;
  std::memcpy(&sb_, boot + kSuperBlockOffset, sizeof sb_);
  sectorSize_ = device->blockSize();
  blockSize_ = 1024u << g32(&sb_.s_log_block_size);
  blockCount_ = g32(&sb_.s_blocks_count);
  // A free count larger than the volume is cut to the volume's size.
  freeBlocks_ = std::min<u64>(g32(&sb_.s_free_blocks_count), blockCount_);
  blocksPerGroup_ = g32(&sb_.s_blocks_per_group);
  inodesPerGroup_ = g32(&sb_.s_inodes_per_group);
  inodeSize_ = g16(&sb_.s_inode_size);
  firstDataBlock_ = g32(&sb_.s_first_data_block);
  groupCount_ =
      static_cast<u32>((blockCount_ - firstDataBlock_ + blocksPerGroup_ - 1) / blocksPerGroup_);
  descBlocks_ = static_cast<u32>(
      (static_cast<u64>(groupCount_) * kGroupDescSize + blockSize_ - 1) / blockSize_);
  groups_.reset(new (std::nothrow) Ext2GroupInfo[groupCount_]);
  if (!groups_) return false;
  valid_ = readDescriptors();
  if (!valid_) return false;
  // Trouble with this list does not fail the open: a block missing from it merely stays in the
  // used ranges.
  readBadBlocks();
  return true;
}

// With 4096-byte sectors a read of 1024 bytes at offset 1024 fetches sector 0 into scratch_ and
// copies from byte 1024 on. scratch_ is shared by all reads of the object and may move when it
// grows, so out must not point into it.
bool EXT2FileSystem::readBytes(u64 offset, u32 len, u8* out) {
  if (len == 0) return true;
  u64 firstSec = offset / sectorSize_;
  u64 lastSec = (offset + len - 1) / sectorSize_;
  u64 n64 = lastSec - firstSec + 1;
  if (n64 > 0xFFFFFFFFull) return false;
  u32 n = static_cast<u32>(n64);
  // Whole sectors go straight into the caller's buffer, without the copy through scratch_.
  if (offset % sectorSize_ == 0 && len % sectorSize_ == 0) return dev_->read(firstSec, n, out) == n;
  scratch_.resize(static_cast<size_t>(n) * sectorSize_);
  if (dev_->read(firstSec, n, scratch_.data()) != n) return false;
  std::memcpy(out, scratch_.data() + offset % sectorSize_, len);
  return true;
}

// The positions are checked against the volume and not against the group, because with flexible
// block groups a group's bitmaps and inode table may lie in another group. The whole inode table
// has to fit: 8192 inodes of 256 bytes take 512 blocks of 4 KiB.
bool EXT2FileSystem::descriptorSound(u32 g, const GroupDesc& d) const {
  (void)g;
  u64 itBlocks = (static_cast<u64>(inodesPerGroup_) * inodeSize_ + blockSize_ - 1) / blockSize_;
  u64 bb = g32(&d.bg_block_bitmap), ib = g32(&d.bg_inode_bitmap), it = g32(&d.bg_inode_table);
  auto inside = [&](u64 b) { return b >= firstDataBlock_ && b < blockCount_; };
  return inside(bb) && inside(ib) && inside(it) && it + itBlocks <= blockCount_;
}

// The table starts in the block after the superblock's. With 4 KiB blocks each table block holds
// 128 descriptors, so block b begins with group b * 128. A single unreadable or unsound descriptor
// fails the whole load, whereas a wrong checksum only makes the flags unbelieved.
bool EXT2FileSystem::readDescriptors() {
  std::vector<u8> block(blockSize_);
  u64 start = firstDataBlock_ + 1;
  u32 perBlock = blockSize_ / kGroupDescSize;
  for (u32 b = 0; b < descBlocks_; ++b) {
    u32 firstIndex = b * perBlock;
    if (!readBlock(start + b, block.data())) {
      Logger::log(kLogError)->print("Failed to read group descriptor #")->hex()->print(firstIndex)->newline();
      return false;
    }
    for (u32 k = 0; k < perBlock && firstIndex + k < groupCount_; ++k) {
      u32 g = firstIndex + k;
      GroupDesc d;
      std::memcpy(&d, block.data() + k * kGroupDescSize, sizeof d);
      if (!descriptorSound(g, d)) {
        Logger::log(kLogError)->print("Damaged ext2/3/4 group descriptor #")->hex()->print(g)->newline();
        return false;
      }
      Ext2GroupInfo& gi = groups_[g];
      gi.blockBitmap = g32(&d.bg_block_bitmap);
      gi.inodeBitmap = g32(&d.bg_inode_bitmap);
      gi.inodeTable = g32(&d.bg_inode_table);
      gi.freeBlocks = g16(&d.bg_free_blocks_count);
      const u8* raw = block.data() + k * kGroupDescSize;
      gi.checksumOk = descriptorChecksum(g, raw) == g16(raw + kDescChecksumOffset);
      u16 flags = g16(&d.bg_flags);
      // Only a descriptor that checks out may say its group was never initialised.
      gi.blockBitmapInit = (flags & kBgBlockUninit) == 0 || !gi.checksumOk;
      gi.inodeTableInit = (flags & kBgInodeUninit) == 0 || !gi.checksumOk;
    }
  }
  return true;
}

bool EXT2FileSystem::addInodeBlocks(u64 start, u64 count) {
  if (badListDamaged_) return false;
  // Blocks outside the volume name nothing; they must not hide a used one.
  u64 first = std::max<u64>(start, firstDataBlock_);
  // The comparison is made against blockCount_ - start because start + count could overflow. In a
  // volume of 100 blocks, start 90 with count 20 ends at 100.
  u64 end = start > blockCount_ || count > blockCount_ - start ? blockCount_ : start + count;
  if (first >= end) return true;
  // Counting repeats as well stops a list that names the same blocks over and over, even though
  // such ranges would later merge to almost nothing.
  badListed_ += end - first;
  if (badListed_ > blockCount_ || badBlocks_.size() >= kMaxBadEntries) {
    badListDamaged_ = true;
    return false;
  }
  // Joins only with the range added last; ranges that arrive out of order are left for the
  // coalesce() in readBadBlocks().
  if (!badBlocks_.empty() && badBlocks_.back().last + 1 == first) {
    badBlocks_.back().last = end - 1;
  } else {
    badBlocks_.push_back(BlockRange{first, end - 1});
  }
  return true;
}

// reads is shared by the whole walk, so the budget also ends a list whose blocks point back to one
// another. The buffer is local because the recursion reads further blocks while this one is still
// being gone through.
void EXT2FileSystem::walkIndirect(u64 block, u32 level, u32& reads) {
  if (block < firstDataBlock_ || block >= blockCount_ || reads >= kMaxListReads) return;
  ++reads;
  std::vector<u8> buf(blockSize_);
  if (!readBlock(block, buf.data())) {
    Logger::log(kLogError)->print("Couldn't read indirect block list block #")->hex()->print(
        blocksToSectors(block))->newline();
    return;
  }
  for (u32 i = 0; i < blockSize_ / 4 && !badListDamaged_; ++i) {
    u32 v = g32(buf.data() + 4 * i);
    if (v == 0) break;
    // At level 1 the entries are the listed blocks themselves; above that they are indirect blocks
    // one level lower.
    if (level == 1) addInodeBlocks(v, 1);
    else walkIndirect(v, level - 1, reads);
  }
}

// The root node sits in the inode's 60 bytes and so has room for (60 - 12) / 12 = 4 entries. A
// depth of 0xFFFFFFFF marks the root, which may state any depth up to the limit.
void EXT2FileSystem::walkExtents(const u8* node, u32 nodeBytes, u32 depth, u32& reads) {
  ExtentHeader h;
  if (nodeBytes < sizeof h) return;
  std::memcpy(&h, node, sizeof h);
  u32 entries = g16(&h.eh_entries), max = g16(&h.eh_max), d = g16(&h.eh_depth);
  // A node names its own depth; a child must be exactly one level below its parent, so the
  // walk ends after at most kMaxExtentDepth levels.
  if (g16(&h.eh_magic) != kExtentMagic || entries > max || max > (nodeBytes - 12) / 12 ||
      d > kMaxExtentDepth || (depth != 0xFFFFFFFFu && d != depth))
    return;
  for (u32 i = 0; i < entries && !badListDamaged_; ++i) {
    const u8* e = node + 12 + 12 * i;
    if (d > 0) {
      ExtentIndex ix;
      std::memcpy(&ix, e, sizeof ix);
      // Block numbers in the tree have 48 bits, so the high half can point far beyond a volume
      // with a 32-bit block count; the range check below catches that.
      u64 child = static_cast<u64>(g16(&ix.ei_leaf_hi)) << 32 | g32(&ix.ei_leaf_lo);
      if (child < firstDataBlock_ || child >= blockCount_ || reads >= kMaxListReads) return;
      ++reads;
      std::vector<u8> buf(blockSize_);
      if (!readBlock(child, buf.data())) return;
      walkExtents(buf.data(), blockSize_, d - 1, reads);
    } else {
      ExtentLeaf lf;
      std::memcpy(&lf, e, sizeof lf);
      u64 start = static_cast<u64>(g16(&lf.ee_start_hi)) << 32 | g32(&lf.ee_start_lo);
      u32 len = g16(&lf.ee_len);
      // A length of 32770 means an uninitialised extent of 2 blocks; exactly 32768 is still an
      // ordinary length.
      if (len > 32768) len -= 32768;
      if (!addInodeBlocks(start, len)) return;
    }
  }
}

void EXT2FileSystem::readBadBlocks() {
  u32 index = kBadBlocksInode - 1;
  u32 g = index / inodesPerGroup_;
  // An inode table that was never initialised holds no usable inode, so the list stays empty.
  if (g >= groupCount_ || !groups_[g].inodeTableInit) return;
  u64 byteInTable = static_cast<u64>(index % inodesPerGroup_) * inodeSize_;
  u64 block = groups_[g].inodeTable + byteInTable / blockSize_;
  std::vector<u8> buf(blockSize_);
  if (!readBlock(block, buf.data())) {
    Logger::log(kLogError)->print("Couldn't read inode #")->hex()->print(index)->newline();
    return;
  }
  Inode ino;
  std::memcpy(&ino, buf.data() + byteInTable % blockSize_, sizeof ino);
  u32 reads = 0;
  // Both the inode's flag and the volume's feature are needed to read i_block as an extent tree;
  // otherwise it is taken as a block map.
  if ((g32(&ino.i_flags) & kInodeFlagExtents) &&
      (g32(&sb_.s_feature_incompat) & kIncompatExtents)) {
    walkExtents(reinterpret_cast<const u8*>(ino.i_block), kInodeBlockMapBytes, 0xFFFFFFFFu,
                reads);
  } else {
    for (u32 i = 0; i < 12; ++i) {
      u32 v = g32(&ino.i_block[i]);
      if (v == 0) break;
      addInodeBlocks(v, 1);
    }
    // Entries 12, 13 and 14 lead to the single, double and triple indirect blocks. They are looked
    // at even when a zero ended the direct entries early.
    for (u32 level = 1; level <= 3; ++level) {
      u32 v = g32(&ino.i_block[11 + level]);
      if (v != 0) walkIndirect(v, level, reads);
    }
  }
  if (badListDamaged_) {
    // Nothing of such a list is trusted: every block it would hide stays in the used areas.
    Logger::log(kLogError)->print("Damaged ext2/3/4 bad-blocks list not used")->newline();
    badBlocks_.clear();
    return;
  }
  // isBad() searches by halving and needs the ranges sorted and free of overlaps.
  badBlocks_.coalesce();
}

// Finds the first range that starts after the block; only the one before it can contain the block.
// With ranges 10-12 and 20-20, block 11 steps back to 10-12 and is bad, while block 15 steps back
// to the same range and is not.
bool EXT2FileSystem::isBad(u64 block) const {
  auto it = std::upper_bound(badBlocks_.begin(), badBlocks_.end(), block,
                             [](u64 b, const BlockRange& r) { return b < r.first; });
  if (it == badBlocks_.begin()) return false;
  --it;
  return block <= it->last;
}

// With sparse superblocks the copies are in groups 0 and 1 and in the powers of 3, 5 and 7, such
// as 3, 5, 7, 9, 25, 27 and 49. The sparse_super2 feature is tested first and replaces that rule
// by the two groups named in the superblock. With neither feature every group has a copy.
bool EXT2FileSystem::groupHasSuperBackup(u32 g) const {
  if (g == 0) return true;
  if (g32(&sb_.s_feature_compat) & kCompatSparseSuper2)
    return g == g32(&sb_.s_backup_bgs[0]) || g == g32(&sb_.s_backup_bgs[1]);
  if (!(g32(&sb_.s_feature_ro_compat) & kRoCompatSparseSuper)) return true;
  if (g == 1) return true;
  for (u32 base : {3u, 5u, 7u}) {
    u64 p = base;
    while (p < g) p *= base;
    if (p == g) return true;
  }
  return false;
}

// The metadata of all groups is gathered once and then cut to the blocks of group g, since a group
// can hold bitmaps and inode tables that belong to other groups.
void EXT2FileSystem::groupMetadata(u32 g, BlockRangeVector& out) {
  if (!metadataBuilt_) {
    u64 itBlocks = (static_cast<u64>(inodesPerGroup_) * inodeSize_ + blockSize_ - 1) / blockSize_;
    metadata_.reserve(static_cast<size_t>(groupCount_) * 3);
    for (u32 i = 0; i < groupCount_; ++i) {
      metadata_.push_back({groups_[i].blockBitmap, groups_[i].blockBitmap});
      metadata_.push_back({groups_[i].inodeBitmap, groups_[i].inodeBitmap});
      metadata_.push_back({groups_[i].inodeTable, groups_[i].inodeTable + itBlocks - 1});
    }
    metadata_.coalesce();
    metadataBuilt_ = true;
  }
  u64 first = firstDataBlock_ + static_cast<u64>(g) * blocksPerGroup_;
  u64 last = std::min<u64>(first + blocksPerGroup_, blockCount_) - 1;
  if (groupHasSuperBackup(g)) {
    u64 reserved = (g32(&sb_.s_feature_compat) & kCompatResizeInode)
                       ? g16(&sb_.s_reserved_gdt_blocks)
                       : 0;
    // The last block is included, so the superblock copy is counted by first itself: from 32768,
    // with 1 descriptor block and 100 reserved ones, the range is 32768-32869, which is 102
    // blocks.
    u64 end = std::min(last, first + descBlocks_ + reserved);
    out.push_back({first, end});
  }
  auto it = std::upper_bound(metadata_.begin(), metadata_.end(), first,
                             [](u64 b, const BlockRange& r) { return b < r.first; });
  // The range before the found one starts at or before this group and may reach into it; the loop
  // skips it if it ends too early.
  if (it != metadata_.begin()) --it;
  for (; it != metadata_.end() && it->first <= last; ++it) {
    if (it->last < first) continue;
    out.push_back({std::max(it->first, first), std::min(it->last, last)});
  }
  out.coalesce();
}

// Covers the volume's UUID, the group number in little-endian order and the descriptor up to its
// checksum field. The CRC-32C form also runs over two zero bytes in place of that field, and it
// takes precedence when both features are set.
u16 EXT2FileSystem::descriptorChecksum(u32 g, const u8* desc) const {
  u32 roCompat = g32(&sb_.s_feature_ro_compat);
  u8 group[4];
  le::put32(group, g);
  const u8 zero[2] = {0, 0};
  if (roCompat & kRoCompatMetadataCsum) {
    u32 c = crc32cUpdate(~0u, sb_.s_uuid, sizeof sb_.s_uuid);
    c = crc32cUpdate(c, group, 4);
    c = crc32cUpdate(c, desc, kDescChecksumOffset);
    c = crc32cUpdate(c, zero, 2);
    return static_cast<u16>(c & 0xFFFF);
  }
  if (roCompat & kRoCompatGdtCsum) {
    u16 c = crc16Update(0xFFFF, sb_.s_uuid, sizeof sb_.s_uuid);
    c = crc16Update(c, group, 4);
    return crc16Update(c, desc, kDescChecksumOffset);
  }
  // No checksums kept: whatever the field holds is taken as matching.
  return g16(desc + kDescChecksumOffset);
}

bool EXT2FileSystem::bitmapBelievable(u32 g, u64 first, u32 count, const std::vector<u8>& bitmap,
                                      const BlockRangeVector& meta) {
  // Bit 0 of byte 0 stands for the group's first block, so block numbers are made relative to
  // first before the lookup.
  auto bit = [&](u64 i) { return (bitmap[i / 8] >> (i % 8)) & 1; };
  for (const BlockRange& r : meta)
    for (u64 b = r.first; b <= r.last; ++b)
      if (!bit(b - first)) {
        Logger::log(kLogError)->print("Block bitmap of group #")->hex()->print(g)
            ->print(" leaves the group's metadata free: the whole group counts as used")->newline();
        return false;
      }
  u32 free = 0;
  // Only count bits are looked at, because in a short last group the bits after them stand for no
  // block.
  for (u32 i = 0; i < count; ++i) free += !bit(i);
  if (free != groups_[g].freeBlocks) {
    Logger::log(kLogError)->print("Block bitmap of group #")->hex()->print(g)->print(" holds ")->print(free)
        ->print(" free blocks, its descriptor ")->print(groups_[g].freeBlocks)
        ->print(": the whole group counts as used")->newline();
    return false;
  }
  return true;
}

// Fills groupRanges_ with block numbers, not sectors, and rewinds its cursor. The only false
// answer is for a bitmap that cannot be read, and next() then puts the whole group in its place.
bool EXT2FileSystem::analyzeGroup(u32 g) {
  groupRanges_.clear();
  groupCursor_ = 0;
  u64 first = firstDataBlock_ + static_cast<u64>(g) * blocksPerGroup_;
  if (first >= blockCount_) return true;
  u32 count = static_cast<u32>(std::min<u64>(blocksPerGroup_, blockCount_ - first));
  std::vector<u8> bitmap(blockSize_, 0);
  u32 roCompat = g32(&sb_.s_feature_ro_compat);
  // The group's own metadata (superblock copy, descriptors, reserved descriptor blocks, bitmaps
  // and inode tables) is used whatever any bitmap says.
  BlockRangeVector meta;
  groupMetadata(g, meta);
  if (!groups_[g].blockBitmapInit && (roCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum))) {
    // The bitmap was never written: the group's only used blocks are its metadata.
  } else if (!readBlock(groups_[g].blockBitmap, bitmap.data())) {
    return false;
  } else if (!bitmapBelievable(g, first, count, bitmap, meta)) {
    // Setting every bit makes the whole group count as used; blocks on the bad list are still left
    // out below.
    std::fill(bitmap.begin(), bitmap.end(), 0xFF);
  }
  for (const BlockRange& r : meta)
    for (u64 b = r.first; b <= r.last; ++b) bitmap[(b - first) / 8] |= 1u << ((b - first) % 8);
  auto bit = [&](u32 i) { return (bitmap[i / 8] >> (i % 8)) & 1; };
  bool anyBad = !badBlocks_.empty();
  u32 i = 0;
  while (i < count) {
    // Skips eight free blocks at once. In a short last group this may carry i past count, which
    // simply ends the loop.
    if (bitmap[i / 8] == 0 && i % 8 == 0) {
      i += 8;
      continue;
    }
    if (!bit(i) || (anyBad && isBad(first + i))) {
      ++i;
      continue;
    }
    // Free gaps shorter than maxGap_ are taken into the range, which always ends at a used block.
    // With a gap of 3 and blocks 0, 1, 4 and 8 used, the two free blocks 2-3 are bridged, the
    // third free block in 5-7 ends the search, and the ranges are 0-4 and 8-8.
    u32 last = i, free = 0, j = i + 1;
    for (; j < count; ++j) {
      if (bit(j)) {
        // A used block on the bad list always ends the range, whatever the gap setting.
        if (anyBad && isBad(first + j)) break;
        last = j;
        free = 0;
      } else if (++free >= maxGap_) {
        break;
      }
    }
    groupRanges_.push_back({first + i, first + last});
    // Block j was either free or bad, so it cannot start a range and is passed over.
    i = j + 1;
  }
  // With 1 KiB blocks block 0 lies before the first group: it is no block of the file system,
  // but the volume's boot record (boot loaders live there), so it is copied with the volume.
  if (g == 0 && firstDataBlock_ == 1) {
    if (!groupRanges_.empty() && groupRanges_.front().first == 1) groupRanges_.front().first = 0;
    else groupRanges_.insert(groupRanges_.begin(), BlockRange{0, 0});
  }
  return true;
}

// Rounds up, so that a partly filled last sector is counted: 5 blocks of 1 KiB on 4 KiB sectors
// need 2 sectors.
u64 EXT2FileSystem::blocksToSectors(u64 blocks) const {
  return (blocks * blockSize_ + sectorSize_ - 1) / sectorSize_;
}

// The start is rounded down and the end up, so the sectors cover the blocks completely. Blocks 5-6
// of 1 KiB lie in bytes 5120-7167, which is sector 1 alone on 4 KiB sectors.
BlockRange EXT2FileSystem::toSectors(u64 first, u64 last) const {
  return BlockRange{first * blockSize_ / sectorSize_, blocksToSectors(last + 1) - 1};
}

// Groups are analysed only when the walk reaches them, so one bitmap at a time is held in memory.
// In used-only mode out keeps its old value when the walk has ended.
bool EXT2FileSystem::next(BlockRange& out) {
  if (!usedOnly_) {
    // Every sector of the device, also those past the file system's last block.
    if (wholeDone_) return false;
    wholeDone_ = true;
    u64 sectors = std::max(dev_->blockCount(), blocksToSectors(blockCount_));
    out = BlockRange{0, sectors - 1};
    return true;
  }
  // A loop and not a single test, because a group may yield no ranges at all.
  while (groupCursor_ >= groupRanges_.size()) {
    if (nextGroup_ >= groupCount_) return false;
    // The group number advances before the analysis, so a group that fails is not tried again.
    u32 g = nextGroup_++;
    if (!analyzeGroup(g)) {
      // A bitmap that cannot be read is no proof that the group is free: the whole group
      // counts as used.
      Logger::log(kLogError)->print("Couldn't analyze block group #")->hex()->print(g + 1)->newline();
      u64 first = firstDataBlock_ + static_cast<u64>(g) * blocksPerGroup_;
      u64 last = std::min<u64>(first + blocksPerGroup_, blockCount_) - 1;
      groupRanges_.assign(1, BlockRange{first, last});
      groupCursor_ = 0;
    }
  }
  const BlockRange& r = groupRanges_[groupCursor_++];
  out = toSectors(r.first, r.last);
  return true;
}

// The group metadata and the bad-blocks list are kept, but each bitmap is read again. The gap
// setting stays as well.
void EXT2FileSystem::reset(bool usedOnly) {
  nextGroup_ = 0;
  groupRanges_.clear();
  groupCursor_ = 0;
  usedOnly_ = usedOnly;
  wholeDone_ = false;
}

// The result is in device sectors, not in blocks of the file system.
u64 EXT2FileSystem::getTotalBlocks() { return blocksToSectors(blockCount_); }

// Rounds down, so that a partly free sector is not counted as free.
u64 EXT2FileSystem::getFreeBlocks() { return freeBlocks_ * blockSize_ / sectorSize_; }

bool EXT2FileSystem::getSerial(void* buffer, u32 size) {
  // The size must match exactly; a larger buffer is refused as well.
  if (!buffer || size != sizeof sb_.s_uuid) return false;
  std::memcpy(buffer, sb_.s_uuid, sizeof sb_.s_uuid);
  return true;
}

bool EXT2FileSystem::getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
  // The current size is the minimum, so the limits allow growing but not shrinking.
  if (minimum) *minimum = getTotalBlocks();
  if (maximum) *maximum = kMaxResizeSectors;
  if (hardMaximum) *hardMaximum = kMaxResizeSectors;
  return true;
}

// The progress pointers are left untouched, so a caller finds in them what it had stored before.
bool EXT2FileSystem::resize(u64, u32*, u32*) {
  Logger::log(kLogWarning)->print("EXT2FileSystem::resize unsupported without external executable")
      ->newline();
  return false;
}

i32 EXT2FileSystem::getType() { return versionOf(sb_); }

Ref<String> EXT2FileSystem::getLabel() { return labelOf(sb_); }
